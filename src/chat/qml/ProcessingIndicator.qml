import QtQuick
import Halcyra.Panel
import Halcyra.Theme

// "Processing." / "Working.." below the newest item while Claude Code works:
// one to three full stops, one more every 0.4 s.
Item {
    id: root
    property string baseText: "Processing"
    property int dotCount: 1
    implicitHeight: label.implicitHeight

    Timer {
        interval: 400
        repeat: true
        running: root.visible
        onTriggered: root.dotCount = root.dotCount % 3 + 1
    }

    Row {
        spacing: 6
        anchors.verticalCenter: parent.verticalCenter
        Item {
            width: 6
            height: label.height
            Item {
                id: wheel
                width: 10
                height: 10
                anchors.centerIn: parent
                Repeater {
                    model: 8
                    Rectangle {
                        id: tick
                        required property int index
                        x: 4
                        width: 2
                        height: 3
                        radius: 1
                        color: Theme.white(0.4)
                        opacity: 1 - index / 9
                        transform: Rotation { origin.x: 1; origin.y: 5; angle: -tick.index * 45 }
                    }
                }
                // A turn a second, stepped by the app's frame clock.
                FrameClock { id: clock; running: root.visible; interval: 33 }
                rotation: clock.ms % 1000 / 1000 * 360
            }
        }
        Text {
            id: label
            objectName: "processingText"
            text: root.baseText + ".".repeat(root.dotCount)
            textFormat: Text.PlainText
            color: Theme.terracotta
            font.pixelSize: Theme.bodySize
        }
    }
}
