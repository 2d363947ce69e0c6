import QtQuick
import Halcyra.Approvals
import Halcyra.Theme

// Every held permission request, oldest first, with Deny and Allow (Review
// for a risky one), batch approval of the low-risk ones, and the other
// sessions below for context. Logic lives in ApprovalQueueViewModel.
Item {
    id: root
    required property ApprovalQueueViewModel viewModel

    Component.onCompleted: { viewModel.appear(); focusTimer.start() }
    Component.onDestruction: viewModel.disappear()

    // Takes the keyboard shortly after coming on screen; the keys themselves
    // are answered by the application's key router.
    Timer { id: focusTimer; interval: 100; onTriggered: root.forceActiveFocus() }

    // The allow button's width on every row: the widest of "Review" and
    // "Allow ↵" in its font, and its padding.
    TextMetrics { id: reviewMetrics; font.pixelSize: Theme.captionSize; font.weight: Font.DemiBold; text: qsTr("Review") }
    TextMetrics { id: allowMetrics; font.pixelSize: Theme.captionSize; font.weight: Font.DemiBold; text: qsTr("Allow") }
    TextMetrics { id: enterMetrics; font.pixelSize: 8; text: "↵" }
    readonly property real allowWidth: Math.ceil(Math.max(reviewMetrics.advanceWidth, allowMetrics.advanceWidth + 2 + enterMetrics.advanceWidth)) + 16

    // Counted up as the list makes, moves or resizes a row, so what depends
    // on where the rows are is read again once the list has laid them out
    // (the list makes its rows later than its count and size change), and
    // before each frame is drawn: the list counts a row in only after it
    // has placed it, a moment after the row moves, and only the next frame
    // is sure to come after that.
    property int rowLayouts: 0
    function rowMoved() { ++rowLayouts }
    Connections {
        target: root.Window.window
        function onAfterAnimating() { root.rowMoved() }
    }

    // The requests whose rows end below `edge` (in the list's content): cut
    // there or not made yet, as the list makes only the rows it shows; and
    // where the last row above the edge ends (-1: none). Only the rows the
    // list has counted in are read: one it makes beyond those shown is made
    // a little at a time between frames (for several frames on a loaded
    // machine) and stands in its content meanwhile, at the top and not
    // drawn. Nothing before any row is made.
    function rowsEndingBelow(edge: real): var {
        let below = 0
        let lastMade = -1
        let lastEnd = -1
        const items = list.contentItem.children
        for (let i = 0; i < items.length; ++i) {
            // A row by its name: `as` does not see an inline component's type in this Qt.
            const row = items[i]
            if (row.objectName !== "queueRow" || !row.visible)
                continue // the header, the footer, a row let go
            if (list.itemAtIndex(row["index"]) !== row)
                continue // still being made or placed
            lastMade = Math.max(lastMade, row["index"])
            const end = row.y + row.height
            if (end > edge + 0.5)
                ++below
            else
                lastEnd = Math.max(lastEnd, end)
        }
        if (lastMade < 0)
            return { count: 0, lastEnd: -1 }
        return { count: below + list.count - 1 - lastMade, lastEnd: lastEnd }
    }
    // "N more": the requests not wholly shown, the pill's own room at the
    // foot taken from the list when it shows; the pill sits below the last
    // whole row, over the one cut there.
    readonly property var morePill: {
        rowLayouts; list.contentY; list.height; list.count; list.contentItem.children
        const bottom = list.contentY + list.height
        if (rowsEndingBelow(bottom).count === 0)
            return { count: 0, y: 0 }
        const pill = moreText.implicitHeight + 6
        const above = rowsEndingBelow(bottom - pill - 4)
        const foot = list.y + list.height - pill - 4
        return { count: above.count, y: above.lastEnd < 0 ? foot : Math.min(foot, list.y + above.lastEnd - list.contentY + 2) }
    }
    readonly property int moreBelow: morePill.count

    // One held request: its session, what Allow runs, its age, Deny and Allow.
    component QueueRow: Rectangle {
        id: row
        objectName: "queueRow"
        readonly property ApprovalQueueView queue: ListView.view ? ListView.view.parent.parent as ApprovalQueueView : null
        required property int index
        required property string toolUseId
        required property string sessionId
        required property string title
        required property string summary
        required property string age
        required property bool highRisk
        required property string command
        required property string commandMore
        required property bool focused
        // Both buttons start hidden; when the row comes on screen Deny
        // enters on a spring (response 0.3 s, damping 0.7), Allow 50 ms
        // later, each growing from 0.9 while it fades in.
        property bool showDeny: false
        property bool showApprove: false
        Component.onCompleted: { showDeny = true; approveDelay.start(); queue?.rowMoved() }
        onYChanged: queue?.rowMoved()
        onHeightChanged: queue?.rowMoved()
        Timer { id: approveDelay; interval: 50; onTriggered: row.showApprove = true }
        width: ListView.view.width
        height: rowContent.implicitHeight + 12
        radius: Theme.rowRadius
        color: focused ? Theme.white(0.06) : "transparent"
        Row {
            id: rowContent
            x: 8; y: 6
            width: row.width - 16
            spacing: 8
            Column {
                width: rowContent.width - buttons.width - 8
                spacing: 1
                Text { objectName: "requestTitle"; width: parent.width; text: row.title; textFormat: Text.PlainText; horizontalAlignment: Theme.leadingAlignment; font.pixelSize: Theme.bodySmallSize; font.weight: Font.Medium; color: "white"; elide: Text.ElideRight; maximumLineCount: 1 }
                // One line: what Allow runs (a command's first line,
                // coloured, and how many lines follow) or what the
                // request is, then its age and the risk.
                Row {
                    id: detailLine
                    objectName: "requestLine"
                    width: parent.width
                    spacing: 4
                    readonly property real besides: age.implicitWidth + spacing
                        + (more.visible ? more.implicitWidth + spacing : 0)
                        + (riskMark.visible ? riskMark.width + spacing : 0)
                    Text {
                        objectName: "requestSummary"
                        visible: row.command.length === 0
                        text: row.summary; textFormat: Text.PlainText; horizontalAlignment: Theme.leadingAlignment
                        font.pixelSize: Theme.captionSize; color: Theme.secondaryText
                        elide: Text.ElideRight; maximumLineCount: 1
                        width: Math.min(implicitWidth, detailLine.width - detailLine.besides)
                    }
                    // Coloured from escaped runs by CommandText, on one row.
                    Text {
                        objectName: "requestCommand"
                        visible: row.command.length > 0
                        text: CommandText.styled(row.command, Theme.captionSize, 0)
                        textFormat: Text.StyledText
                        horizontalAlignment: Theme.leadingAlignment
                        font.family: Theme.monoFamily; font.pixelSize: Theme.captionSize
                        color: Theme.white(0.75)
                        wrapMode: Text.NoWrap; elide: Text.ElideRight; maximumLineCount: 1
                        width: Math.min(implicitWidth, detailLine.width - detailLine.besides)
                    }
                    Text {
                        id: more
                        objectName: "requestCommandMore"
                        visible: row.commandMore.length > 0
                        text: row.commandMore; textFormat: Text.PlainText
                        font.pixelSize: Theme.captionSize; color: Theme.secondaryText
                    }
                    Text { id: age; objectName: "requestAge"; text: "· " + row.age; textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; color: Theme.orange }
                    Rectangle {
                        id: riskMark
                        visible: row.highRisk
                        anchors.verticalCenter: parent.verticalCenter
                        width: risky.implicitWidth + 8; height: risky.implicitHeight + 2; radius: 3
                        color: Theme.withOpacity(Theme.orange, 0.15)
                        Text { id: risky; anchors.centerIn: parent; text: qsTr("⚠ risky"); textFormat: Text.PlainText; font.pixelSize: 8; font.weight: Font.DemiBold; color: Theme.orange }
                    }
                }
            }
            Row {
                id: buttons
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    objectName: "denyButton"
                    opacity: row.showDeny ? 1 : 0
                    scale: row.showDeny ? 1 : 0.9
                    Behavior on opacity { SpringAnimation { spring: 7.02; damping: 0.47; epsilon: 0.005 } }
                    Behavior on scale { SpringAnimation { spring: 7.02; damping: 0.47; epsilon: 0.001 } }
                    width: denyText.implicitWidth + 16; height: denyText.implicitHeight + 8; radius: Theme.buttonRadius; color: Theme.white(0.06)
                    Text { id: denyText; anchors.centerIn: parent; text: qsTr("Deny"); textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; font.weight: Font.DemiBold; color: "#ff3b30" }
                    MouseArea { anchors.fill: parent; onClicked: row.queue.viewModel.deny(row.sessionId, row.toolUseId) }
                }
                Rectangle {
                    objectName: "allowButton"
                    opacity: row.showApprove ? 1 : 0
                    scale: row.showApprove ? 1 : 0.9
                    Behavior on opacity { SpringAnimation { spring: 7.02; damping: 0.47; epsilon: 0.005 } }
                    Behavior on scale { SpringAnimation { spring: 7.02; damping: 0.47; epsilon: 0.001 } }
                    // One width for Allow and Review, so the rows' Deny buttons line up.
                    width: row.queue ? row.queue.allowWidth : 0; height: allowText.implicitHeight + 8; radius: 5
                    color: row.highRisk ? Theme.withOpacity(Theme.orange, 0.15) : Theme.green
                    Row {
                        id: allowText; anchors.centerIn: parent
                        spacing: 2
                        Text {
                            text: row.highRisk ? qsTr("Review") : qsTr("Allow")
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.captionSize; font.weight: Font.DemiBold; color: row.highRisk ? Theme.orange : "black"
                        }
                        Text {
                            visible: row.focused && !row.highRisk
                            anchors.verticalCenter: parent.verticalCenter
                            text: "↵"; textFormat: Text.PlainText
                            font.pixelSize: 8; opacity: 0.6; color: "black"
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: row.queue.viewModel.approve(row.sessionId, row.toolUseId) }
                }
            }
        }
    }

    Column {
        anchors.fill: parent
        spacing: 0

        Item {
            width: parent.width
            height: summary.implicitHeight + 8
            Text { id: summary; objectName: "queueSummary"; text: root.viewModel.summaryText; textFormat: Text.PlainText; horizontalAlignment: Theme.leadingAlignment; font.pixelSize: Theme.smallSize; color: Theme.secondaryText }
        }

        Item {
            visible: root.viewModel.empty
            width: parent.width
            height: parent.height - y
            Column {
                anchors.centerIn: parent
                spacing: 8
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("No pending approvals"); textFormat: Text.PlainText; font.pixelSize: Theme.bodySize; font.weight: Font.Medium; color: Theme.white(0.4) }
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("Sessions are running smoothly"); textFormat: Text.PlainText; font.pixelSize: Theme.bodySmallSize; color: Theme.white(0.25) }
            }
        }

        ListView {
            id: list
            visible: !root.viewModel.empty
            width: parent.width
            height: parent.height - y
            clip: true
            spacing: 2
            model: root.viewModel.requests
            // The header, rows and footer sit in the list's content item.
            header: Item {
                id: listHeader
                readonly property ApprovalQueueView queue: parent ? parent.parent.parent.parent as ApprovalQueueView : null
                readonly property ApprovalQueueViewModel viewModel: queue ? queue.viewModel : null
                width: parent ? parent.width : 0
                height: headerRow.implicitHeight + 8
                Row {
                    id: headerRow
                    width: parent.width
                    Text { id: title; text: qsTr("Approval Queue"); textFormat: Text.PlainText; font.pixelSize: Theme.labelSize; font.weight: Font.DemiBold; color: "white" }
                    Item { width: headerRow.width - title.width - batch.width; height: 1 }
                    Item {
                        id: batch
                        width: (listHeader.viewModel?.showBatchConfirm ?? false) ? confirm.implicitWidth : ((listHeader.viewModel?.safeCount ?? 0) >= 2 ? batchButton.width : 0)
                        height: Math.max(confirm.implicitHeight, batchButton.height)
                        Rectangle {
                            id: batchButton
                            visible: !(listHeader.viewModel?.showBatchConfirm ?? false) && (listHeader.viewModel?.safeCount ?? 0) >= 2
                            width: batchText.implicitWidth + 20; height: batchText.implicitHeight + 8
                            radius: 6; color: Theme.green
                            Text { id: batchText; anchors.centerIn: parent; text: qsTr("Approve All (%1)").arg((listHeader.viewModel?.safeCount ?? 0)); textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; font.weight: Font.DemiBold; color: "black" }
                            MouseArea { anchors.fill: parent; onClicked: listHeader.viewModel?.requestBatch() }
                        }
                        Row {
                            id: confirm
                            visible: (listHeader.viewModel?.showBatchConfirm ?? false)
                            spacing: 6
                            Text {
                                readonly property int count: listHeader.viewModel?.batchConfirmCount ?? 0
                                text: count === 1 ? qsTr("Approve 1 tool?") : qsTr("Approve %1 tools?").arg(count)
                                textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; font.weight: Font.Medium; color: Theme.orange; anchors.verticalCenter: parent.verticalCenter
                            }
                            Rectangle {
                                width: confirmText.implicitWidth + 16; height: confirmText.implicitHeight + 6; radius: Theme.buttonRadius; color: Theme.green
                                Text { id: confirmText; anchors.centerIn: parent; text: qsTr("Confirm"); textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; font.weight: Font.DemiBold; color: "black" }
                                MouseArea { anchors.fill: parent; onClicked: listHeader.viewModel?.confirmBatch() }
                            }
                            Text {
                                text: qsTr("Cancel"); font.pixelSize: Theme.smallSize; color: Theme.white(0.5); anchors.verticalCenter: parent.verticalCenter
                                textFormat: Text.PlainText
                                MouseArea { anchors.fill: parent; onClicked: listHeader.viewModel?.cancelBatch() }
                            }
                        }
                    }
                }
            }
            delegate: QueueRow {}
            footer: Column {
                id: listFooter
                readonly property ApprovalQueueView queue: parent ? parent.parent.parent.parent as ApprovalQueueView : null
                width: parent ? parent.width : 0
                Item { visible: contextRepeater.count > 0; width: parent.width; height: 13; Rectangle { y: 6; width: parent.width; height: 1; color: Theme.white(0.06) } }
                Repeater {
                    id: contextRepeater
                    model: listFooter.queue ? listFooter.queue.viewModel.contextSessions : null
                    delegate: Item {
                        id: contextItem
                        // in the footer, in the list's content item
                        readonly property ApprovalQueueView queue: parent ? parent.parent.parent.parent.parent as ApprovalQueueView : null
                        required property string sessionId
                        required property string title
                        required property string detail
                        required property color dotColor
                        required property bool dotGlow
                        width: parent.width
                        height: contextRow.implicitHeight + 8
                        Row {
                            id: contextRow
                            x: 8; y: 4
                            width: parent.width - 16
                            spacing: 8
                            SessionIdentityView {
                                anchors.verticalCenter: parent.verticalCenter
                                width: contextRow.width - focusButton.width - 8
                                title: contextItem.title
                                detail: contextItem.detail
                                dotColor: contextItem.dotColor
                                dotGlow: contextItem.dotGlow
                            }
                            Rectangle {
                                id: focusButton
                                anchors.verticalCenter: parent.verticalCenter
                                width: focusText.implicitWidth + 16; height: focusText.implicitHeight + 8; radius: Theme.buttonRadius; color: Theme.white(0.06)
                                Text { id: focusText; anchors.centerIn: parent; text: qsTr("Focus"); textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; font.weight: Font.Medium; color: Theme.white(0.5) }
                                MouseArea { anchors.fill: parent; onClicked: contextItem.queue.viewModel.focusSession(contextItem.sessionId) }
                            }
                        }
                    }
                }
                // the last row clear of the panel's edge once scrolled to
                Item { width: parent.width; height: 8 }
            }
        }
    }

    // More rows than fit say so at the cut edges (the column fills this view),
    // and how many requests are below.
    ScrollFades { x: list.x; y: list.y; width: list.width; height: list.height; visible: list.visible; flickable: list }
    Rectangle {
        objectName: "moreRequests"
        visible: list.visible && root.moreBelow > 0
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.morePill.y
        width: moreText.implicitWidth + 16; height: moreText.implicitHeight + 6; radius: height / 2
        color: Theme.white(0.12)
        Text { id: moreText; anchors.centerIn: parent; text: qsTr("%1 more").arg(root.moreBelow); textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; font.weight: Font.Medium; color: "white" }
    }
}
