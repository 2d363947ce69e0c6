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

    // on the one frame clock, as the wheel beside it
    FrameClock {
        interval: 400
        running: root.visible
        // its first tick is the start's: the first full stop stays its time
        property bool started: false
        onRunningChanged: if (!running) started = false
        onMsChanged: {
            if (started)
                root.dotCount = root.dotCount % 3 + 1
            started = true
        }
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
