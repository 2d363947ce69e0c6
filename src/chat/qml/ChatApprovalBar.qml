import QtQuick
import Halcyra.Theme

// The foot of the chat while a tool waits for the user: its name and input,
// "Deny" and "Allow".
Rectangle {
    id: root
    property string tool
    property string toolInput
    signal approve()
    signal deny()
    property bool showContent: false
    property bool showDenyButton: false
    property bool showAllowButton: false

    implicitHeight: Math.max(44, content.implicitHeight) + 24
    color: Qt.rgba(0, 0, 0, 0.2)

    Component.onCompleted: entrance.start()
    SequentialAnimation {
        id: entrance
        PauseAnimation { duration: 50 }
        PropertyAction { target: root; property: "showContent"; value: true }
        PauseAnimation { duration: 50 }
        PropertyAction { target: root; property: "showDenyButton"; value: true }
        PauseAnimation { duration: 50 }
        PropertyAction { target: root; property: "showAllowButton"; value: true }
    }

    Column {
        id: content
        spacing: 2
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: buttons.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        opacity: root.showContent ? 1 : 0
        transform: Translate { x: root.showContent ? 0 : -10; Behavior on x { SpringAnimation { spring: 4; damping: 0.3 } } }
        Behavior on opacity { NumberAnimation { duration: 250 } }
        Text {
            objectName: "approvalTool"
            width: parent.width
            text: root.tool
            textFormat: Text.PlainText
            color: Theme.amber
            font.family: Theme.monoFamily
            font.pixelSize: Theme.labelSize
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
        Text {
            visible: root.toolInput.length > 0
            width: parent.width
            text: root.toolInput
            textFormat: Text.PlainText
            color: Theme.white(0.5)
            font.pixelSize: Theme.bodySmallSize
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }

    Row {
        id: buttons
        spacing: 12
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        CapsuleButton {
            objectName: "denyButton"
            text: "Deny"
            textColor: Theme.white(0.7)
            fill: Theme.white(0.1)
            shown: root.showDenyButton
            onClicked: root.deny()
        }
        CapsuleButton {
            objectName: "allowButton"
            text: "Allow"
            textColor: "black"
            fill: Theme.white(0.95)
            shown: root.showAllowButton
            onClicked: root.approve()
        }
    }
}
