import QtQuick
import Halcyra.Theme

// One key of an instruction: waiting, active, done (the accent colour) or nudged (pops).
Rectangle {
    id: cap

    required property string label
    property int capState: 1 // 0 waiting, 1 active, 2 completed, 3 nudged
    property bool reduceMotion: false
    readonly property color accent: Theme.terracotta
    readonly property int blank: label.indexOf(" ")
    readonly property color textColor: capState === 0 ? Theme.white(0.2)
                                      : capState === 1 ? Theme.white(0.5)
                                      : capState === 2 ? accent : Theme.white(1)

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 16
    radius: 6
    border.width: 1
    color: capState === 0 ? "transparent"
         : capState === 1 ? Theme.white(0.04)
         : capState === 2 ? Theme.withOpacity(accent, 0.12) : Theme.white(0.08)
    border.color: capState === 0 ? Theme.white(0.06)
                : capState === 1 ? Theme.white(0.12)
                : capState === 2 ? Theme.withOpacity(accent, 0.4) : Theme.white(0.35)
    scale: capState === 3 && !reduceMotion ? 1.08 : 1

    Behavior on scale {
        NumberAnimation { duration: cap.capState === 3 ? 220 : 200; easing.type: cap.capState === 3 ? Easing.OutBack : Easing.OutQuad }
    }
    Behavior on color { ColorAnimation { duration: 200 } }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: cap.blank >= 0 ? cap.label.substring(0, cap.blank) : cap.label
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.weight: Font.DemiBold
            font.family: Theme.monoFamily
            color: cap.textColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: cap.blank >= 0
            text: cap.blank >= 0 ? cap.label.substring(cap.blank + 1) : ""
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
            font.family: Theme.monoFamily
            color: cap.textColor
            opacity: 0.85
        }
    }
}
