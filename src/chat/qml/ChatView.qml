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
    readonly property bool textFieldFocused: barLoader.item !== null && !!barLoader.item.fieldFocused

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
            Item {
                width: 16
                height: 16
                anchors.horizontalCenter: parent.horizontalCenter
                Repeater {
                    model: 8
                    Rectangle {
                        id: tick
                        required property int index
                        x: 7
                        width: 2
                        height: 4
                        radius: 1
                        color: Theme.white(0.4)
                        opacity: 1 - index / 9
                        transform: Rotation { origin.x: 1; origin.y: 8; angle: -tick.index * 45 }
                    }
                }
                // A turn a second, stepped by the app's frame clock.
                FrameClock { id: loadingClock; running: root.screen.loading && root.visible; interval: 33 }
                rotation: loadingClock.ms % 1000 / 1000 * 360
            }
            Text {
                text: "Loading messages..."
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
        onTapped: if (listLoader.item) listLoader.item.scrollToNewest(() => root.screen.resumeAutoscroll())
    }

    Component {
        id: messageList
        ListView {
            id: list
            objectName: "messageList"
            // Row 0 (the newest item) at the bottom; the header below it holds
            // the processing indicator.
            verticalLayoutDirection: ListView.BottomToTop
            model: root.screen.messages
            spacing: 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            cacheBuffer: 200
            reuseItems: false

            // Distance from the newest end, measured from the content's true
            // bottom edge (the built rows), not from estimated row heights.
            readonly property real distanceFromNewest: originY + contentHeight - (contentY + height)
            readonly property bool nearNewest: distanceFromNewest < 50
            onNearNewestChanged: root.screen.setNearNewestEnd(nearNewest)

            function newestContentY() { return originY + contentHeight - height }
            function scrollToNewest(done) {
                scroller.stop()
                if (distanceFromNewest > height * 3)
                    positionViewAtBeginning()
                scroller.from = contentY
                scroller.to = Qt.binding(() => list.newestContentY())
                scroller.done = done
                scroller.start()
            }
            NumberAnimation {
                id: scroller
                property var done: null
                target: list
                property: "contentY"
                duration: 300
                easing.type: Easing.OutQuad
                onFinished: {
                    list.contentY = list.newestContentY()
                    if (done) done()
                    done = null
                }
            }
            Connections {
                target: root.screen
                function onScrollPendingChanged() {
                    if (root.screen.scrollPending)
                        list.scrollToNewest(() => root.screen.scrollServed())
                }
            }
            Component.onCompleted: {
                positionViewAtBeginning()
                if (root.screen.scrollPending)
                    root.screen.scrollServed()
            }

            header: Item {
                width: list.width
                height: 20 + (indicator.visible ? indicator.height + 16 : 0)
                ProcessingIndicator {
                    id: indicator
                    objectName: "processingIndicator"
                    visible: root.screen.processing
                    x: 16
                    y: 16
                    width: parent.width - 32
                    baseText: root.screen.processingText
                }
            }
            footer: Item { width: list.width; height: 20 }

            add: Transition {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
                NumberAnimation { property: "scale"; from: 0.98; to: 1; duration: 200 }
            }
            remove: Transition {
                NumberAnimation { property: "opacity"; to: 0; duration: 150 }
            }
            displaced: Transition {
                NumberAnimation { property: "y"; duration: 200; easing.type: Easing.OutQuad }
            }

            delegate: MessageItem {
                required property int index
                x: 16
                width: ListView.view.width - 32
                onToggle: root.screen.messages.toggleExpanded(index)
            }
        }
    }

    // ---- bar ----
    Item {
        id: barSlot
        z: 1
        anchors.bottom: parent.bottom
        width: parent.width
        height: barLoader.item ? (barLoader.item as Item).implicitHeight : 0
        Behavior on height { SpringAnimation { spring: 4; damping: 0.45 } }

        FadeGradient {
            width: parent.width
            y: -height
            topOpacity: 0
            bottomOpacity: 0.7
            visible: root.screen.bar === ChatScreenModel.Input
        }
        Loader {
            id: barLoader
            width: parent.width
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
            tool: root.screen.approvalTool
            toolInput: root.screen.approvalInput
            onApprove: root.screen.approve()
            onDeny: root.screen.deny()
        }
    }
    Component {
        id: promptBar
        ChatPromptBar {
            inTmux: root.screen.inTmux
            onGoToTerminal: root.screen.focusTerminal()
        }
    }
    Component {
        id: terminalBar
        ChatPromptBar {
            title: root.screen.approvalTool
            message: "The request waits in the terminal"
            inTmux: root.screen.inTmux
            onGoToTerminal: root.screen.focusTerminal()
        }
    }
    Component {
        id: inputBar
        ChatInputBar {
            screen: root.screen
        }
    }
}
