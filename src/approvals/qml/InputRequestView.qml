import QtQuick
import Halcyra.Approvals
import Halcyra.Theme
import Halcyra.ToolResults

// The input-request card: the presenter's current card with numbered options.
// Logic lives in InputRequestViewModel; this file only lays it out. Agent text
// is shown as plain text; only the Bash command is styled, from escaped runs.
Item {
    id: root
    required property InputRequestViewModel viewModel

    readonly property int content: viewModel.content
    // The card's items are built off the frame, between the panel's frames,
    // and the card comes on screen once they are all there. Until then no
    // key or click answers it.
    readonly property bool cardReady: cardLoader.status === Loader.Ready
    // The card on screen has come whole: its entrance ran to its end.
    property bool cardEntered: false

    Component.onCompleted: {
        viewModel.entranceStarted()
        viewModel.appear()
    }
    Component.onDestruction: viewModel.disappear()

    // A new card comes on screen fading in and growing from 0.95 about the
    // top centre, like a spring of response 0.35 s and damping 0.8
    // (SpringAnimation serves only behaviours: an ease-out of its settling
    // time); with reduce motion, an ease-out of 0.15 s.
    property bool reduceMotion: false
    property string shownCardId: ""

    // "Show all" under a command or a plan cut short.
    component ShowAllLink: Text {
        signal activated()
        height: visible ? 17 : 0
        text: qsTr("Show all"); textFormat: Text.PlainText
        font.pixelSize: Theme.bodySmallSize; font.underline: true
        color: Theme.withOpacity(Theme.statusAttention, 0.8)
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: parent.activated() }
    }

    function cardArrived() {
        // Built yet? Its loading comes back here once it is.
        const block = cardLoader.item as Item
        if (!block || viewModel.cardId === shownCardId)
            return
        shownCardId = viewModel.cardId
        if (shownCardId === "")
            return
        block.opacity = 0
        block.scale = 0.95
        cardEntered = false
        viewModel.entranceStarted()
        cardEntrance.restart()
    }
    Connections { target: root.viewModel; function onCardChanged() { root.cardArrived() } }
    // The card on screen at the end of its entrance at once (the panel's
    // card sample, drawn as a card that has come whole).
    function finishEntrance() {
        cardEntrance.complete()
    }
    // Until the entrance ends, no key or click answers the card.
    ParallelAnimation {
        id: cardEntrance
        onFinished: {
            root.cardEntered = true
            root.viewModel.entranceEnded()
        }
        NumberAnimation { target: cardLoader.item; property: "opacity"; to: 1; duration: root.reduceMotion ? 150 : 350; easing.type: root.reduceMotion ? Easing.OutQuad : Easing.OutCubic }
        NumberAnimation { target: cardLoader.item; property: "scale"; to: 1; duration: root.reduceMotion ? 150 : 350; easing.type: root.reduceMotion ? Easing.OutQuad : Easing.OutCubic }
    }

    Column {
        visible: root.content === InputRequestViewModel.Empty
        anchors.centerIn: parent
        spacing: 8
        Text { text: qsTr("No pending requests"); textFormat: Text.PlainText; font.pixelSize: Theme.bodySize; font.weight: Font.Medium; color: Theme.white(0.4) }
    }

    // A card's items (its texts laid out, its rows, a change's lines) are
    // made a slice at a time between frames, so that the panel keeps moving
    // while a card comes; the card enters once they are all made.
    Loader {
        id: cardLoader
        objectName: "cardLoader"
        anchors.fill: parent
        asynchronous: true
        sourceComponent: cardBlock
        onLoaded: root.cardArrived()
    }

    Component {
        id: cardBlock
        Column {
            id: block
            // the view it is made for (the Loader's parent), whose properties
            // the card reads
            readonly property InputRequestView owner: (parent ? parent.parent : null) as InputRequestView
            visible: block.owner.content !== InputRequestViewModel.Empty
            spacing: 0
            transformOrigin: Item.Top

            Rectangle {
                objectName: "cardHeader"
                width: block.width
                height: headerRow.implicitHeight + 12
                color: Qt.rgba(0, 0, 0, 0.15)
                Row {
                    id: headerRow
                    x: 2; y: 6
                    width: parent.width - 4 - counter.implicitWidth - 4
                    spacing: 4
                    Text {
                        text: block.owner.viewModel.sessionName; textFormat: Text.PlainText
                        font.pixelSize: Theme.labelSize; font.weight: Font.DemiBold; color: "white"
                        elide: Text.ElideRight; maximumLineCount: 1
                        width: Math.min(implicitWidth, headerRow.width * 0.6)
                    }
                    Text { visible: block.owner.viewModel.branch.length > 0; text: "·"; textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; color: Theme.white(0.2); anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        visible: block.owner.viewModel.branch.length > 0
                        text: block.owner.viewModel.branch; textFormat: Text.PlainText
                        font.pixelSize: Theme.bodySmallSize; color: Theme.faintText; elide: Text.ElideRight; maximumLineCount: 1
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                Text {
                    id: counter
                    anchors.right: parent.right; anchors.rightMargin: 2; anchors.verticalCenter: parent.verticalCenter
                    text: block.owner.viewModel.counterText
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.bodySmallSize; font.weight: Font.Medium; color: Theme.faintText
                }
            }

            Item {
                id: cardBody
                width: block.width
                height: block.height - y

                // An actionable card: what it asks, scrolling when it is long,
                // and under it the answers, always on the card (they scroll on
                // their own only when they alone are taller than it).
                Item {
                    id: optionsContent
                    anchors.fill: parent
                    visible: block.owner.content === InputRequestViewModel.Options
                    // The room above the key hint, and what the answers take of it:
                    // all they need, less at most what leaves the text four rows.
                    readonly property real room: keyHint.y
                    readonly property real answersShown: Math.min(answerColumn.implicitHeight,
                        Math.max(room - Math.min(scroller.contentHeight, 4 + 4 * 17 + 4), room / 2))
                    Flickable {
                        id: scroller
                        objectName: "cardScroller"
                        anchors { left: parent.left; right: parent.right; top: parent.top }
                        height: Math.min(contentHeight, optionsContent.room - optionsContent.answersShown)
                        contentHeight: optionColumn.implicitHeight + 8
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        Column {
                            id: optionColumn
                            x: 2; y: 4
                            width: scroller.width - 4
                            spacing: 4
                            Row {
                                spacing: 6
                                Text {
                                    text: block.owner.viewModel.toolLabel; textFormat: Text.PlainText
                                    font.pixelSize: Theme.smallSize; font.weight: Font.Medium
                                    color: Theme.withOpacity(Theme.statusAttention, 0.75)
                                }
                                // Found anywhere in the whole command, shown or not.
                                Rectangle {
                                    objectName: "riskMark"
                                    visible: block.owner.viewModel.highRisk
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: riskText.implicitWidth + 8; height: riskText.implicitHeight + 2; radius: 3
                                    color: Theme.withOpacity(Theme.orange, 0.15)
                                    Text { id: riskText; anchors.centerIn: parent; text: qsTr("⚠ risky"); textFormat: Text.PlainText; font.pixelSize: 8; font.weight: Font.DemiBold; color: Theme.orange }
                                }
                            }
                            Row {
                                visible: block.owner.viewModel.recentTools.length > 0
                                spacing: 2
                                Repeater {
                                    model: block.owner.viewModel.recentTools
                                    Row {
                                        id: recentTool
                                        required property int index
                                        required property var modelData
                                        spacing: 2
                                        Text { visible: recentTool.index > 0; text: "→"; textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; color: Theme.white(0.15) }
                                        Text { text: recentTool.modelData.name; textFormat: Text.PlainText; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; color: Theme.secondaryText }
                                        Text { visible: recentTool.modelData.succeeded; text: "✓"; textFormat: Text.PlainText; font.pixelSize: 8; color: Theme.withOpacity(Theme.green, 0.4) }
                                    }
                                }
                            }
                            Row {
                                visible: block.owner.viewModel.lastTool.shown
                                spacing: 4
                                Text { text: block.owner.viewModel.lastTool.name; textFormat: Text.PlainText; font.family: Theme.monoFamily; font.pixelSize: Theme.bodySmallSize; font.weight: Font.Medium; color: Theme.secondaryText }
                                Text { visible: block.owner.viewModel.lastTool.succeeded; text: "✓"; textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; color: Theme.withOpacity(Theme.green, 0.6) }
                                Text {
                                    visible: !!block.owner.viewModel.lastTool.summary
                                    text: block.owner.viewModel.lastTool.summary; textFormat: Text.PlainText
                                    font.pixelSize: Theme.bodySmallSize; color: Theme.secondaryText; elide: Text.ElideRight; maximumLineCount: 1
                                    width: Math.min(implicitWidth, optionColumn.width * 0.7)
                                }
                            }
                            // A command is coloured and broken into rows at its
                            // spaces by CommandText, from escaped runs.
                            Text {
                                objectName: "cardMessage"
                                visible: block.owner.viewModel.messageText.length > 0
                                readonly property bool command: block.owner.viewModel.messageMonospace
                                width: optionColumn.width
                                text: command ? CommandText.styled(block.owner.viewModel.messageText, Theme.bodySize, width)
                                              : block.owner.viewModel.messageText
                                textFormat: command || block.owner.viewModel.messageStyled ? Text.StyledText : Text.PlainText
                                font.family: command ? Theme.monoFamily : Application.font.family
                                font.pixelSize: Theme.bodySize
                                color: Theme.white(command ? 0.9 : block.owner.viewModel.messageOpacity)
                                lineHeightMode: Text.FixedHeight
                                lineHeight: command ? 17 : 13 + block.owner.viewModel.messageLineSpacing
                                wrapMode: command ? Text.NoWrap : Text.WrapAtWordBoundaryOrAnywhere
                            }
                            // The rest of a command or a plan cut short, before
                            // answering; a click only, so no key can reach it by accident.
                            ShowAllLink { objectName: "showWholeCommand"; visible: block.owner.viewModel.commandCut; onActivated: block.owner.viewModel.showWholeCommand() }
                            // An edit's change, or a new file's first lines.
                            EditInputDiffView {
                                objectName: "cardChange"
                                visible: !!block.owner.viewModel.changeDiff
                                width: optionColumn.width
                                view: block.owner.viewModel.changeDiff ? { diff: block.owner.viewModel.changeDiff } : null
                            }
                            FileCodeView {
                                objectName: "cardNewFile"
                                visible: !!block.owner.viewModel.newFile
                                width: optionColumn.width
                                view: block.owner.viewModel.newFile ? block.owner.viewModel.newFile : null
                            }
                        }
                    }
                    ScrollFades { anchors.fill: scroller; flickable: scroller }
                    Flickable {
                        id: answers
                        objectName: "cardAnswers"
                        anchors { left: parent.left; right: parent.right; top: scroller.bottom }
                        height: optionsContent.answersShown
                        contentHeight: answerColumn.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        // The highlighted row is always in view, clear of the
                        // fades: the keys move it (Down onto Submit scrolls
                        // to it), and a card's next question starts at its top.
                        function keepHighlightInView() {
                            answerColumn.forceLayout()
                            optionRows.forceLayout()
                            const row = optionRepeater.itemAt(block.owner.viewModel.highlightedIndex)
                            if (!row || height <= 0)
                                return
                            const top = row.mapToItem(answerColumn, 0, 0).y
                            const bottom = top + row.height
                            const margin = answerFades.size
                            let y = contentY
                            if (top - margin < y)
                                y = top - margin
                            else if (bottom + margin > y + height)
                                y = bottom + margin - height
                            contentY = Math.max(0, Math.min(contentHeight - height, y))
                        }
                        // Once the rows are laid out: a turn later.
                        Timer { id: highlightKeeper; interval: 0; onTriggered: answers.keepHighlightInView() }
                        onHeightChanged: highlightKeeper.restart()
                        // Another card, or the card's next question: read from the top.
                        property string shownCard: ""
                        property bool newPart: false
                        Connections {
                            target: block.owner.viewModel
                            function onHighlightedIndexChanged() { highlightKeeper.restart() }
                            function onPartChanged() { answers.newPart = true }
                            function onCardChanged() {
                                if (answers.newPart || answers.shownCard !== block.owner.viewModel.cardId) {
                                    answers.newPart = false
                                    answers.shownCard = block.owner.viewModel.cardId
                                    scroller.contentY = 0
                                    answers.contentY = 0
                                }
                                highlightKeeper.restart()
                            }
                        }
                        Column {
                            id: answerColumn
                            x: 2
                            width: answers.width - 4
                            // The gap above the answers; the column's padding below.
                            topPadding: 14 + 4; bottomPadding: 4
                            spacing: 4
                            // On the option column: the star where the rows' marker
                            // is, the line where their labels start.
                            Row {
                                objectName: "recommendationRow"
                                visible: block.owner.viewModel.recommendation.length > 0
                                leftPadding: 6; rightPadding: 6; topPadding: 6; bottomPadding: 6
                                spacing: 6
                                Text { width: 12; text: "★"; textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; color: Theme.withOpacity(Theme.statusAttention, 0.5) }
                                Text { objectName: "recommendation"; text: block.owner.viewModel.recommendation; textFormat: Text.PlainText; font.pixelSize: Theme.bodySmallSize; color: Theme.secondaryText; wrapMode: Text.Wrap; width: answerColumn.width - 30 }
                            }
                            Column {
                                id: optionRows
                                width: answerColumn.width
                                spacing: 2
                                Repeater {
                                    id: optionRepeater
                                    model: block.owner.viewModel.options
                                    delegate: Rectangle {
                                        id: option
                                        // the view this option sits in, some levels up
                                        function requestView(): InputRequestView {
                                            for (let item = parent; item; item = item.parent) {
                                                const view = item as InputRequestView
                                                if (view)
                                                    return view
                                            }
                                            return null
                                        }
                                        required property int number
                                        required property string label
                                        required property string description
                                        required property bool highlighted
                                        required property bool isDefault
                                        // a choice of a question that takes several: ticked or not
                                        required property bool checkable
                                        required property bool checked
                                        width: parent.width
                                        height: optionRow.implicitHeight + 10
                                        radius: 6
                                        color: option.highlighted ? Theme.white(0.08) : "transparent"
                                        Behavior on color { ColorAnimation { duration: 150 } }
                                        Row {
                                            id: optionRow
                                            x: 6; y: 5
                                            width: parent.width - 12
                                            spacing: 6
                                            Text { width: 12; text: option.highlighted ? "▸" : " "; textFormat: Text.PlainText; font.pixelSize: Theme.bodySmallSize; font.bold: true; color: Theme.statusAttention }
                                            Column {
                                                width: optionRow.width - 12 - star.width - 12
                                                spacing: 2
                                                Text {
                                                    width: parent.width
                                                    text: option.number + ") " + (option.checkable ? (option.checked ? "☑ " : "☐ ") : "") + option.label
                                                    textFormat: Text.PlainText
                                                    font.pixelSize: Theme.bodySize; font.weight: option.highlighted ? Font.Medium : Font.Normal
                                                    color: option.highlighted ? "white" : Theme.white(0.55)
                                                    wrapMode: Text.Wrap
                                                    // A long rule ("don't ask again for: ...") ends elided.
                                                    maximumLineCount: 3; elide: Text.ElideRight
                                                }
                                                Text {
                                                    visible: option.description.length > 0
                                                    width: parent.width
                                                    text: option.description; textFormat: Text.PlainText
                                                    font.pixelSize: Theme.bodySmallSize; color: Theme.secondaryText; wrapMode: Text.Wrap
                                                    maximumLineCount: 4; elide: Text.ElideRight
                                                }
                                            }
                                            Text { id: star; text: option.isDefault ? "★" : ""; textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; color: Theme.withOpacity(Theme.statusAttention, 0.5) }
                                        }
                                        MouseArea { anchors.fill: parent; onClicked: option.requestView().viewModel.tapOption(option.number) }
                                    }
                                }
                            }
                            Text {
                                objectName: "moreOptions"
                                visible: text.length > 0
                                x: 24
                                text: block.owner.viewModel.moreOptionsText; textFormat: Text.PlainText
                                font.pixelSize: Theme.bodySmallSize; color: Theme.secondaryText
                            }
                        }
                    }
                    ScrollFades { id: answerFades; anchors.fill: answers; flickable: answers }
                    Text {
                        id: keyHint
                        objectName: "keyHint"
                        anchors { right: parent.right; rightMargin: 14; bottom: parent.bottom; bottomMargin: 4 }
                        // Without the keyboard the card says how to give it;
                        // holding it, plainly so, in full contrast: the keys
                        // that answer, and that Escape gives them back.
                        text: block.owner.viewModel.keysGiven ? qsTr("Keys here: ↑↓ 1-9 ↵ · Esc gives them back")
                                                              : qsTr("Double-tap ⌃ ctrl or click for the keys")
                        font.pixelSize: Theme.captionSize
                        font.weight: block.owner.viewModel.keysGiven ? Font.DemiBold : Font.Normal
                        color: block.owner.viewModel.keysGiven ? Theme.white(1.0) : Theme.secondaryText
                        textFormat: Text.PlainText
                    }
                }

                // Processing and failure contents fade in and out over 0.2 s.
                Column {
                    objectName: "processingContent"
                    anchors.centerIn: parent
                    width: parent.width
                    spacing: 12
                    opacity: block.owner.content === InputRequestViewModel.Processing ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    ProgressSpinner {
                        anchors.horizontalCenter: parent.horizontalCenter
                        scale: 0.7
                        color: Theme.white(0.4)
                    }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; objectName: "processingText"; text: qsTr("Processing…"); textFormat: Text.PlainText; font.pixelSize: Theme.labelSize; color: Theme.faintText }
                }
                Column {
                    objectName: "errorContent"
                    anchors.centerIn: parent
                    width: parent.width
                    spacing: 12
                    opacity: block.owner.content === InputRequestViewModel.Failed ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("Couldn't send response"); textFormat: Text.PlainText; font.pixelSize: Theme.bodySize; font.weight: Font.Medium; color: Theme.white(0.5) }
                    TerminalButton { anchors.horizontalCenter: parent.horizontalCenter; onClicked: block.owner.viewModel.goToTerminal() }
                }
                // The message and "Go to terminal" under it, centred; a message
                // taller than the card scrolls within it, the button stays in view.
                // A plan reads as on the card that answers it: from the left, its
                // Markdown drawn, cut at about a dozen rows with "Show all".
                Column {
                    id: terminalOnly
                    anchors.centerIn: parent
                    width: parent.width
                    spacing: 16
                    visible: block.owner.content === InputRequestViewModel.TerminalOnly
                    readonly property bool plan: block.owner.viewModel.messageProse
                    // A text that scrolls says so with a fade where it goes on.
                    Item {
                        width: parent.width
                        height: plainScroller.height
                        Flickable {
                            id: plainScroller
                            objectName: "plainMessageScroller"
                            width: parent.width
                            height: Math.min(contentHeight, cardBody.height - 16 - terminalOnly.spacing - terminalButton.height)
                            contentHeight: messageColumn.implicitHeight
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            Column {
                                id: messageColumn
                                // beside a plan, on the option column's edges
                                x: terminalOnly.plan ? 2 : 16
                                width: parent.width - 2 * x
                                spacing: 10
                                Text {
                                    id: plainText
                                    objectName: "plainMessage"
                                    visible: text.length > 0
                                    width: parent.width
                                    text: block.owner.viewModel.plainMessage; textFormat: Text.PlainText
                                    // A paragraph that must scroll, or stands over a plan, reads from the left.
                                    horizontalAlignment: terminalOnly.plan || implicitHeight > plainScroller.height ? Text.AlignLeft : Text.AlignHCenter
                                    wrapMode: Text.Wrap
                                    font.pixelSize: Theme.bodySize; color: Theme.white(0.85)
                                    lineHeightMode: Text.FixedHeight; lineHeight: 19
                                }
                                Column {
                                    visible: terminalOnly.plan
                                    width: parent.width
                                    spacing: 4
                                    Text {
                                        objectName: "terminalPlan"
                                        width: parent.width
                                        text: terminalOnly.plan ? block.owner.viewModel.messageText : ""
                                        textFormat: Text.StyledText
                                        horizontalAlignment: Theme.leadingAlignment
                                        font.pixelSize: Theme.bodySize
                                        color: Theme.white(block.owner.viewModel.messageOpacity)
                                        lineHeightMode: Text.FixedHeight
                                        lineHeight: 13 + block.owner.viewModel.messageLineSpacing
                                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                    }
                                    ShowAllLink { objectName: "showWholePlan"; visible: block.owner.viewModel.commandCut; onActivated: block.owner.viewModel.showWholeCommand() }
                                }
                            }
                        }
                        ScrollFades { anchors.fill: plainScroller; flickable: plainScroller }
                    }
                    TerminalButton {
                        id: terminalButton
                        objectName: "goToTerminal"
                        anchors.horizontalCenter: parent.horizontalCenter
                        onClicked: block.owner.viewModel.goToTerminal()
                    }
                }
            }
        }
    }
}
