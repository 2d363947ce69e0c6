import QtQuick
import Halcyra.Theme
import Halcyra.Walkthrough

// The notch step: title, subtitle, the legend of session states once the
// notch has shown the demo sessions, and the instruction line.
Column {
    id: panel

    required property Coordinator coordinator
    property bool reduceMotion: false

    spacing: 16

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Your sessions live up here"
        textFormat: Text.PlainText
        font.pixelSize: 22
        font.bold: true
        font.letterSpacing: -0.5
        color: "white"
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, 380)
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        text: "The notch is always a double-tap away."
        textFormat: Text.PlainText
        font.pixelSize: Theme.titleSize
        color: Theme.white(0.55)
    }
    Row {
        id: legend
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 16
        topPadding: 8
        // Single-tap and Return sub-steps: the notch has shown the demo sessions.
        visible: opacity > 0
        opacity: panel.coordinator.subStep === 1 || panel.coordinator.subStep === 2 ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: panel.reduceMotion ? 0 : 300; easing.type: Easing.InOutQuad } }
        Repeater {
            model: [
                { label: "Running", color: Theme.statusWorking },
                { label: "Needs you", color: Theme.statusAttention },
                { label: "Idle", color: Theme.white(0.35) }
            ]
            Row {
                id: legendEntry
                required property var modelData
                spacing: 5
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7; height: 7; radius: 3.5
                    color: legendEntry.modelData.color
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: legendEntry.modelData.label
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.bodySmallSize
                    color: Theme.secondaryText // the dots' meaning: read, 4.5:1 at least
                }
            }
        }
    }
    InstructionLine {
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 8
        content: panel.coordinator.stepPanelInstruction
        canSkip: true
        reduceMotion: panel.reduceMotion
        onSkip: panel.coordinator.skipToNextStep()
    }
}
