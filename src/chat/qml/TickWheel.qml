import QtQuick
import Halcyra.Panel
import Halcyra.Theme

// The desktop's busy wheel: eight ticks fading round it, whose highlight
// moves one tick at a time, a turn a second. It changes eight times a second
// while it runs and is visible, each time on a frame of the one frame clock
// (about every fourth), so beside the attention dot's throb it draws no
// frame of its own.
Item {
    id: wheel
    property real tickLength: 3
    property bool running: true
    property int step: 0
    implicitWidth: 10
    implicitHeight: 10
    rotation: step * 45

    Repeater {
        model: 8
        Rectangle {
            id: tick
            required property int index
            // the Repeater puts its ticks in the wheel
            readonly property TickWheel wheel: parent as TickWheel
            x: wheel ? wheel.width / 2 - 1 : 0
            width: 2
            height: wheel ? wheel.tickLength : 0
            radius: 1
            color: Theme.white(0.4)
            opacity: 1 - index / 9
            transform: Rotation {
                origin.x: 1
                origin.y: tick.wheel ? tick.wheel.height / 2 : 0
                angle: -tick.index * 45
            }
        }
    }
    FrameClock {
        interval: 125
        running: wheel.running && wheel.visible
        onMsChanged: wheel.step = (wheel.step + 1) % 8
    }
}
