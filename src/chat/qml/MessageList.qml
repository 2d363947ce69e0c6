import QtQuick
import Halcyra.Theme
import Halcyra.Chat

// The items of one session's conversation, newest at the bottom, over the
// session's ChatScreenModel. It follows the newest item while the user is near
// it and scrolls there on request.
ListView {
    id: list
    required property ChatScreenModel screen
    objectName: "messageList"
    // Row 0 (the newest item) at the bottom; the header below it holds
    // the processing indicator.
    verticalLayoutDirection: ListView.BottomToTop
    // The rows come once the list has its size: a row whose height changed
    // while the list had none would keep a wrong place (the list moves a row
    // that grows outside its view by the growth, and a list without a size
    // has every row outside its view).
    readonly property bool hasSize: width > 0 && height > 0
    property bool sized: false
    onHasSizeChanged: sized = sized || hasSize
    model: sized ? list.screen.messages : null
    // Rows beyond the view come once the first rows are drawn, as they do
    // when the list starts with its model (a model set later fills them at once).
    Connections {
        target: list.Window.window
        enabled: list.sized && list.cacheBuffer === 0
        function onFrameSwapped() { list.cacheBuffer = 200 }
    }
    spacing: 16
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 0
    reuseItems: false

    // Distance from the newest end, measured from the content's true
    // bottom edge (the built rows), not from estimated row heights.
    readonly property real distanceFromNewest: originY + contentHeight - (contentY + height)
    readonly property bool nearNewest: distanceFromNewest < 50
    onNearNewestChanged: list.screen.setNearNewestEnd(nearNewest)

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
            const callback = done
            if (callback) callback()
            done = null
        }
    }
    Connections {
        target: list.screen
        function onScrollPendingChanged() {
            if (list.screen.scrollPending)
                list.scrollToNewest(() => list.screen.scrollServed())
        }
    }
    Component.onCompleted: {
        sized = sized || hasSize // made at its size
        positionViewAtBeginning()
        if (list.screen.scrollPending)
            list.screen.scrollServed()
    }

    // The header and footer sit in the list's content item.
    header: Item {
        id: listHeader
        readonly property MessageList view: parent ? parent.parent as MessageList : null
        width: view ? view.width : 0
        height: 20 + (indicator.visible ? indicator.height + 16 : 0)
        ProcessingIndicator {
            id: indicator
            objectName: "processingIndicator"
            visible: listHeader.view ? listHeader.view.screen.processing : false
            x: 16
            y: 16
            width: parent.width - 32
            baseText: listHeader.view ? listHeader.view.screen.processingText : ""
        }
    }
    footer: Item {
        readonly property MessageList view: parent ? parent.parent as MessageList : null
        width: view ? view.width : 0
        height: 20
    }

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
        id: message
        required property int index
        // A row is made at the list's top edge and placed after: what it
        // shows is told once the list has moved it to its place (rows sit
        // above the newest end, never at 0; the list has its size by then).
        property bool placed: false
        onYChanged: {
            placed = true
            keepBottom()
        }
        onHeightChanged: keepBottom()
        x: 16
        width: ListView.view.width - 32
        shownTop: placed ? ListView.view.contentY - y : Infinity
        shownBottom: placed ? ListView.view.contentY - y + ListView.view.height : -Infinity

        // A long message's part that replaces its guessed height by its laid-out
        // one keeps the row's bottom where it stands on screen (the list itself
        // moves the lowest row it holds when that row's height changes), so
        // the correction shows above what is read: until the frame is drawn,
        // the list's position follows the row's bottom. While the list moves
        // (a drag or a flick sets its position at every step) the row keeps its
        // height instead, its content standing on its bottom, and takes the
        // new height, held the same way, once the list stops.
        property real heldBottom: NaN
        property real keptHeight: NaN
        height: isNaN(keptHeight) ? implicitHeight : keptHeight
        onGuessReplaced: {
            if (!placed)
                return
            if (ListView.view.moving) {
                if (isNaN(keptHeight))
                    keptHeight = height
            } else if (isNaN(heldBottom)) {
                holdBottom()
            }
        }
        function holdBottom() { heldBottom = y + height - ListView.view.contentY }
        function keepBottom() {
            if (isNaN(heldBottom) || ListView.view.moving)
                return
            const drift = y + height - ListView.view.contentY - heldBottom
            if (Math.abs(drift) > 0.01)
                ListView.view.contentY += drift
        }
        Connections {
            target: message.Window.window
            enabled: !isNaN(message.heldBottom)
            function onFrameSwapped() { message.heldBottom = NaN }
        }
        Connections {
            target: message.ListView.view
            enabled: !isNaN(message.keptHeight)
            function onMovingChanged() {
                if (message.ListView.view.moving)
                    return
                message.holdBottom()
                message.keptHeight = NaN
            }
        }
        onToggle: (message.ListView.view as MessageList).screen.messages.toggleExpanded(index)
    }
}
