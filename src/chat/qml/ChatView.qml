import QtQuick
import Halcyra.Panel
import Halcyra.Theme
import Halcyra.Chat

// One session's conversation: a header with the way back, the items with the
// newest at the bottom, and the bar of the session's phase. The state lives in
// the ChatScreenModel; this lays it out and animates it.
Item {
    id: root
    required property ChatScreenModel screen
    readonly property bool textFieldFocused: (barLoader.item as ChatInputBar)?.fieldFocused ?? false
    // a busy wheel turns: loading the messages, or under the newest while
    // Claude Code works
    readonly property bool animating: screen.loading || screen.processing

    Component.onCompleted: screen.appear()
    Component.onDestruction: screen.disappear()

    // ---- header ----
    Rectangle {
        id: header
        z: 1
        width: parent.width
        height: headerRow.height + 8
        color: Qt.rgba(0, 0, 0, 0.2)

        Rectangle {
            id: headerRow
            x: 8
            y: 4
            width: parent.width - 16
            height: 44
            radius: Theme.rowRadius
            color: headerMouse.containsMouse ? Theme.white(0.08) : "transparent"
            Text {
                id: back
                x: 12
                width: 24
                height: 24
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: "\u2039"
                textFormat: Text.PlainText
                color: headerMouse.containsMouse ? "white" : Theme.white(0.6)
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "chatTitle"
                anchors.left: back.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: root.screen.title
                textFormat: Text.PlainText
                color: headerMouse.containsMouse ? "white" : Theme.white(0.85)
                font.pixelSize: Theme.titleSize
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            MouseArea {
                id: headerMouse
                objectName: "backButton"
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.screen.exitChat()
            }
        }
        FadeGradient {
            width: parent.width
            y: parent.height
            topOpacity: 0.7
            bottomOpacity: 0
        }
    }

    // ---- middle ----
    Item {
        id: middle
        anchors.top: header.bottom
        anchors.bottom: barSlot.top
        width: parent.width

        Column {
            visible: root.screen.loading
            anchors.centerIn: parent
            spacing: 8
            TickWheel {
                width: 16
                height: 16
                tickLength: 4
                anchors.horizontalCenter: parent.horizontalCenter
                running: root.screen.loading
            }
            Text {
                text: "Loading messages…"
                textFormat: Text.PlainText
                color: Theme.white(0.4)
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
            }
        }

        Column {
            visible: !root.screen.loading && root.screen.historyEmpty
            anchors.centerIn: parent
            spacing: 8
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "\u2026"
                textFormat: Text.PlainText
                color: Theme.white(0.2)
                font.pixelSize: 24
            }
            Text {
                text: "No messages yet"
                textFormat: Text.PlainText
                color: Theme.white(0.4)
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
            }
        }

        Loader {
            id: listLoader
            anchors.fill: parent
            active: !root.screen.loading && !root.screen.historyEmpty
            opacity: active ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
            sourceComponent: messageList
        }
    }

    NewMessagesPill {
        objectName: "newMessagesPill"
        z: 2 // over the bar's fade
        anchors.horizontalCenter: middle.horizontalCenter
        anchors.bottom: middle.bottom
        anchors.bottomMargin: root.screen.pillShown ? 16 : -height
        opacity: root.screen.pillShown ? 1 : 0
        visible: opacity > 0
        Behavior on anchors.bottomMargin { SpringAnimation { spring: 4; damping: 0.4 } }
        Behavior on opacity { NumberAnimation { duration: 200 } }
        text: root.screen.pillText
        onTapped: (listLoader.item as MessageList)?.scrollToNewest(() => root.screen.resumeAutoscroll())
    }

    Component {
        id: messageList
        MessageList {
            // loaded into listLoader, in the middle of this view
            screen: (parent.parent.parent as ChatView).screen
        }
    }

    // ---- bar ----
    Item {
        id: barSlot
        z: 1
        anchors.bottom: parent.bottom
        width: parent.width
        height: (otherLoader.item ? (otherLoader.item as Item).implicitHeight : 0)
                + (barLoader.item ? (barLoader.item as Item).implicitHeight : 0)
        Behavior on height { SpringAnimation { spring: 4; damping: 0.45 } }

        FadeGradient {
            width: parent.width
            y: -height
            topOpacity: 0
            bottomOpacity: 0.7
            visible: root.screen.bar === ChatScreenModel.Input
        }
        // Another session's request, above the input bar: the draft and
        // its focus stay where they are.
        Loader {
            id: otherLoader
            objectName: "otherApproval"
            width: parent.width
            active: root.screen.otherApproval
            sourceComponent: otherApprovalBar
        }
        Loader {
            id: barLoader
            width: parent.width
            y: otherLoader.item ? (otherLoader.item as Item).implicitHeight : 0
            sourceComponent: {
                switch (root.screen.bar) {
                case ChatScreenModel.Approval: return approvalBar
                case ChatScreenModel.Prompt: return promptBar
                case ChatScreenModel.Terminal: return terminalBar
                }
                return inputBar
            }
            onLoaded: {
                item.opacity = 0
                fadeIn.target = item
                fadeIn.start()
            }
        }
        NumberAnimation { id: fadeIn; property: "opacity"; to: 1; duration: 250 }
    }
    Component {
        id: approvalBar
        ChatApprovalBar {
            readonly property ChatView view: parent.parent.parent as ChatView // in barLoader, in barSlot
            tool: view.screen.approvalTool
            toolInput: view.screen.approvalInput
            onApprove: view.screen.approve()
            onDeny: view.screen.deny()
        }
    }
    Component {
        id: otherApprovalBar
        ChatApprovalBar {
            readonly property ChatView view: parent.parent.parent as ChatView // in otherLoader, in barSlot
            tool: view.screen.otherApprovalTool
            toolInput: view.screen.otherApprovalInput
            onApprove: view.screen.approveOther()
            onDeny: view.screen.denyOther()
        }
    }
    Component {
        id: promptBar
        ChatPromptBar {
            readonly property ChatView view: parent.parent.parent as ChatView // in barLoader, in barSlot
            inTmux: view.screen.inTmux
            answeredOnCard: view.screen.answeredOnCard
            onGoToTerminal: view.screen.focusTerminal()
            onOpenCard: view.screen.openCard()
        }
    }
    Component {
        id: terminalBar
        ChatPromptBar {
            readonly property ChatView view: parent.parent.parent as ChatView // in barLoader, in barSlot
            title: view.screen.approvalTool
            message: "The request waits in the terminal"
            inTmux: view.screen.inTmux
            answeredOnCard: view.screen.answeredOnCard
            onGoToTerminal: view.screen.focusTerminal()
            onOpenCard: view.screen.openCard()
        }
    }
    Component {
        id: inputBar
        ChatInputBar {
            readonly property ChatView view: parent.parent.parent as ChatView // in barLoader, in barSlot
            screen: view.screen
        }
    }
}
