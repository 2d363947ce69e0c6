import QtQuick
import Halcyra.Theme
import Halcyra.Services

// The menu's Claude account section: which account the usage belongs to, and
// Disconnect. The menu shows it while `model.available`.
Column {
    id: root
    property ClaudeAccountModel model: null
    spacing: 4

    Text {
        leftPadding: 12
        rightPadding: 12
        topPadding: 4
        text: "CLAUDE ACCOUNT"
        textFormat: Text.PlainText
        font.family: Theme.monoFamily
        font.pixelSize: Theme.captionSize
        font.weight: Font.Medium
        font.letterSpacing: 0.4
        color: Theme.white(0.4)
    }
    Text {
        width: root.width
        leftPadding: 12
        rightPadding: 12
        bottomPadding: 4
        text: root.model ? root.model.accountLine : ""
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySmallSize
        color: Theme.white(0.7)
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    Rectangle {
        id: row
        width: root.width
        height: 16 + Math.max(icon.implicitHeight, label.implicitHeight)
        radius: Theme.rowRadius
        color: hover.hovered ? Theme.white(0.08) : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: "Disconnect Claude account"
        Accessible.description: "Stops reading Claude Code's credentials and hides the plan usage"
        Accessible.onPressAction: root.model.disconnectAccount()

        HoverHandler { id: hover }
        Row {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Text {
                id: icon
                width: 16
                horizontalAlignment: Text.AlignHCenter
                text: "\u2298"
                textFormat: Text.PlainText
                font.pixelSize: Theme.labelSize
                color: Theme.white(hover.hovered ? 0.85 : 0.6)
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: label
                text: "Disconnect"
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
                color: Theme.white(hover.hovered ? 0.85 : 0.7)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.model.disconnectAccount()
        }
    }
}
