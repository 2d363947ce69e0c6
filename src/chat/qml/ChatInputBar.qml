import QtQuick
import Halcyra.Theme
import Halcyra.Chat

// The foot of the chat in every phase but a held request: one line typed into
// the session's tmux pane, followed by Return.
Rectangle {
    id: root
    required property ChatScreenModel screen
    readonly property bool fieldFocused: field.activeFocus

    implicitHeight: column.implicitHeight + 24
    color: Qt.rgba(0, 0, 0, 0.2)

    Connections {
        target: root.screen
        function onInputFocusedChanged() {
            if (root.screen.inputFocused && !field.activeFocus)
                field.forceActiveFocus()
        }
    }

    Column {
        id: column
        spacing: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter

        Text {
            objectName: "sendError"
            visible: root.screen.sendError.length > 0
            width: parent.width
            text: root.screen.sendError
            textFormat: Text.PlainText
            color: Theme.red
            font.pixelSize: Theme.bodySmallSize
            elide: Text.ElideRight
        }

        Row {
            spacing: 10
            width: parent.width

            Rectangle {
                width: parent.width - send.width - 10
                height: field.implicitHeight + 20
                anchors.verticalCenter: parent.verticalCenter
                radius: 20
                color: root.screen.canSend ? Theme.white(0.08) : Theme.white(0.04)
                border.width: 1
                border.color: Theme.white(0.1)

                TextInput {
                    id: field
                    objectName: "inputField"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: root.screen.canSend
                    text: root.screen.inputText
                    color: root.screen.canSend ? "white" : Theme.white(0.4)
                    selectionColor: Theme.white(0.3)
                    font.pixelSize: Theme.bodySize
                    clip: true
                    onTextEdited: root.screen.inputText = text
                    onAccepted: root.screen.sendMessage()
                    onActiveFocusChanged: root.screen.inputFocused = activeFocus

                    Text {
                        objectName: "placeholder"
                        anchors.fill: parent
                        visible: field.text.length === 0
                        text: root.screen.placeholder
                        textFormat: Text.PlainText
                        color: Theme.white(0.4)
                        font.pixelSize: Theme.bodySize
                        elide: Text.ElideRight
                    }
                }
            }

            Rectangle {
                id: send
                objectName: "sendButton"
                width: 28
                height: 28
                radius: 14
                anchors.verticalCenter: parent.verticalCenter
                color: root.screen.sendEnabled ? Theme.white(0.9) : Theme.white(0.2)
                Text {
                    anchors.centerIn: parent
                    text: "\u2191"
                    textFormat: Text.PlainText
                    color: "black"
                    font.pixelSize: 16
                    font.bold: true
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: root.screen.sendEnabled
                    onClicked: root.screen.sendMessage()
                }
            }
        }
    }
}
