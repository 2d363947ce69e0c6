import QtQuick
import Halcyra.Panel

// A small indeterminate progress indicator: eight ticks around a circle, the
// brightest one turning. It turns only while it is on screen.
Item {
    id: spinner
    objectName: "progressSpinner"
    property color color: "white"
    implicitWidth: 20
    implicitHeight: 20

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                id: tick
                required property int index
                // The wheel fills the spinner: its size is the spinner's.
                x: (parent.width - width) / 2
                y: 0
                width: 2
                height: parent.height * 0.28
                radius: 1
                color: parent ? (parent.parent as ProgressSpinner).color : "transparent" // in the wheel
                opacity: 1 - index / 9
                transform: Rotation { origin.x: 1; origin.y: tick.parent.height / 2; angle: -tick.index * 45 }
            }
        }
        // A turn a second, stepped by the app's frame clock.
        FrameClock { id: clock; running: spinner.visible; interval: 33 }
        rotation: clock.ms % 1000 / 1000 * 360
    }
}
