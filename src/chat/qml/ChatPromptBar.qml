import QtQuick
import Halcyra.Theme

// The foot of the chat while Claude Code waits for an answer given in the
// terminal (a question, or a request nothing here holds), which the button
// brings forward (only inside tmux). A question held here, or a request
// Claude Code's dialog asks in a tmux pane, is answered on its card, which
// "Answer" opens.
Rectangle {
    id: root
    property bool inTmux: false
    property bool answeredOnCard: false
    signal openCard()
    property string title: "Question"
    property string message: "Claude Code needs your input"
    signal goToTerminal()
    property bool showContent: false
    property bool showButton: false

    implicitHeight: Math.max(44, content.implicitHeight) + 24
    color: Qt.rgba(0, 0, 0, 0.2)

    Component.onCompleted: entrance.start()
    SequentialAnimation {
        id: entrance
        PauseAnimation { duration: 50 }
        PropertyAction { target: root; property: "showContent"; value: true }
        PauseAnimation { duration: 50 }
        PropertyAction { target: root; property: "showButton"; value: true }
    }

    Column {
        id: content
        spacing: 2
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: answer.visible ? answer.left : button.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        opacity: root.showContent ? 1 : 0
        transform: Translate { x: root.showContent ? 0 : -10; Behavior on x { SpringAnimation { spring: 4; damping: 0.3 } } }
        Behavior on opacity { NumberAnimation { duration: 250 } }
        Text {
            objectName: "promptTitle"
            width: parent.width
            text: root.title
            elide: Text.ElideRight
            textFormat: Text.PlainText
            color: Theme.amber
            font.family: Theme.monoFamily
            font.pixelSize: Theme.labelSize
            font.weight: Font.Medium
        }
        Text {
            width: parent.width
            objectName: "promptMessage"
            text: root.message
            textFormat: Text.PlainText
            color: Theme.white(0.5)
            font.pixelSize: Theme.bodySmallSize
            elide: Text.ElideRight
        }
    }

    CapsuleButton {
        id: answer
        objectName: "answerButton"
        visible: root.answeredOnCard
        anchors.right: button.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: "Answer"
        textColor: "black"
        fill: Theme.white(0.95)
        shown: root.showButton
        onClicked: root.openCard()
    }
    CapsuleButton {
        id: button
        objectName: "terminalButton"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        glyph: ">_"
        text: "Terminal"
        textColor: root.inTmux ? "black" : Theme.white(0.4)
        fill: root.inTmux ? Theme.white(0.95) : Theme.white(0.1)
        shown: root.showButton
        enabled: root.inTmux
        onClicked: root.goToTerminal()
    }
}
