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
            TickWheel {
                objectName: "processingWheel"
                anchors.centerIn: parent
                running: root.visible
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
