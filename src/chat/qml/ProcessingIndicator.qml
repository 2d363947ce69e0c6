import QtQuick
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
                objectName: "processingWheel"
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
                // The highlight moves one tick at a time, a turn a second, like
                // the desktop's own busy wheel: the wheel changes eight times a
                // second, and only then is a frame drawn.
                property int step: 0
                Timer {
                    interval: 125
                    repeat: true
                    running: root.visible
                    onTriggered: wheel.step = (wheel.step + 1) % 8
                }
                rotation: step * 45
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
