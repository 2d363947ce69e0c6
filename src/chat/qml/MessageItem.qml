import QtQuick
import Halcyra.Theme
import Halcyra.Chat

// One chat item, by its kind: the user's bubble, an assistant message, a tool
// call, a thinking block, an interruption, a quiet line (a background agent
// that finished) or a compaction, whose summary opens on a tap.
Item {
    id: root
    // The list model's roles.
    required property string kind
    required property string text
    required property var thinking
    required property var tool
    required property var result
    required property var editInput
    required property bool expanded
    // What of this item is on screen, in its own coordinates (all of it
    // unless told): a long message makes only its rows near it.
    property real shownTop: -Infinity
    property real shownBottom: Infinity
    signal toggle()
    // A long message laid out one more of its parts in place of a guess.
    signal guessReplaced()

    implicitHeight: loader.item ? (loader.item as Item).implicitHeight : 0
    // The content stands on the item's bottom: 0 unless a list holds the
    // item at another height for a while.
    readonly property real contentTop: loader.y

    Loader {
        id: loader
        y: root.height - root.implicitHeight
        width: root.width
        sourceComponent: {
            switch (root.kind) {
            case "user": return userView
            case "assistant": return assistantView
            case "toolCall": return toolView
            case "thinking": return thinkingView
            case "interrupted": return interruptedView
            case "line": return lineView
            case "compacted": return compactedView
            }
            return null
        }
    }

    // Each view reads this item through the loader it is loaded into.
    Component {
        id: userView
        Item {
            id: userItem
            readonly property MessageItem message: parent.parent as MessageItem // in the loader
            implicitHeight: bubble.height
            // Hugs short text; never closer than 60 to the leading edge.
            Text {
                id: measure
                visible: false
                text: userItem.message.text.slice(0, 2000) // enough to fill the widest bubble
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
            }
            Rectangle {
                id: bubble
                objectName: "userBubble"
                anchors.right: parent.right
                width: Math.min(parent.width - 60, measure.implicitWidth + 28 + 4)
                height: markdown.implicitHeight + 20
                radius: 18
                color: Theme.white(0.15)
                MarkdownText {
                    id: markdown
                    x: 14
                    y: 10
                    width: parent.width - 28
                    text: userItem.message.text
                    directives: false // the user's own words: "@file" opens a mention
                    shownTop: userItem.message.shownTop - userItem.message.contentTop - y
                    shownBottom: userItem.message.shownBottom - userItem.message.contentTop - y
                    onGuessReplaced: userItem.message.guessReplaced()
                    baseColor: "white"
                    fontSize: 13
                }
            }
        }
    }

    Component {
        id: assistantView
        Item {
            id: assistantItem
            readonly property MessageItem message: parent.parent as MessageItem // in the loader
            implicitHeight: Math.max(markdown.implicitHeight, 11)
            Rectangle {
                y: 5
                width: 6
                height: 6
                radius: 3
                color: Theme.white(0.6)
            }
            MarkdownText {
                id: markdown
                x: 12
                width: parent.width - 12 - 60
                text: assistantItem.message.text
                shownTop: assistantItem.message.shownTop - assistantItem.message.contentTop
                shownBottom: assistantItem.message.shownBottom - assistantItem.message.contentTop
                onGuessReplaced: assistantItem.message.guessReplaced()
                baseColor: Theme.white(0.9)
                fontSize: 13
            }
        }
    }

    Component {
        id: toolView
        ToolCallRow {
            id: toolItem
            readonly property MessageItem message: parent.parent as MessageItem // in the loader
            tool: toolItem.message.tool
            result: toolItem.message.result
            editInput: toolItem.message.editInput
            expanded: toolItem.message.expanded
            onToggle: toolItem.message.toggle()
        }
    }

    Component {
        id: thinkingView
        Item {
            id: thinkingItem
            readonly property MessageItem message: parent.parent as MessageItem // in the loader
            readonly property bool expandable: !!thinkingItem.message.thinking.expandable
            implicitHeight: label.implicitHeight + 4
            Rectangle {
                y: 6
                width: 6
                height: 6
                radius: 3
                color: Qt.rgba(0.5, 0.5, 0.5, 0.5)
            }
            Text {
                id: label
                objectName: "thinkingText"
                x: 12
                y: 2
                width: parent.width - 12 - (chevron.visible ? chevron.width + 6 : 0)
                text: thinkingItem.message.expanded ? thinkingItem.message.text : (thinkingItem.message.thinking.collapsed || "")
                textFormat: Text.PlainText
                color: "gray"
                font.pixelSize: Theme.bodySmallSize
                font.italic: true
                wrapMode: thinkingItem.message.expanded ? Text.Wrap : Text.NoWrap
                maximumLineCount: thinkingItem.message.expanded ? 100000 : 1
                elide: thinkingItem.message.expanded ? Text.ElideNone : Text.ElideRight
            }
            Text {
                id: chevron
                visible: parent.expandable
                anchors.right: parent.right
                y: 3
                text: "\u203A"
                textFormat: Text.PlainText
                color: Qt.rgba(0.5, 0.5, 0.5, 0.5)
                font.pixelSize: Theme.bodySmallSize
                rotation: thinkingItem.message.expanded ? 90 : 0
                Behavior on rotation { SpringAnimation { spring: 6; damping: 0.5 } }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: if (parent.expandable) thinkingItem.message.toggle()
            }
        }
    }

    Component {
        id: interruptedView
        Text {
            text: "Interrupted"
            textFormat: Text.PlainText
            color: Theme.red
            font.pixelSize: Theme.bodySize
        }
    }

    Component {
        id: compactedView
        Item {
            id: compactedItem
            readonly property MessageItem message: parent.parent as MessageItem // in the loader
            implicitHeight: compactedLabel.implicitHeight + (summary.visible ? summary.implicitHeight + 6 : 0)
            Text {
                id: compactedLabel
                objectName: "compactedLine"
                width: parent.width - compactedChevron.width - 6
                text: qsTr("Conversation compacted")
                textFormat: Text.PlainText
                color: Theme.faintText
                font.pixelSize: Theme.bodySmallSize
                elide: Text.ElideRight
            }
            Text {
                id: compactedChevron
                anchors.right: parent.right
                anchors.verticalCenter: compactedLabel.verticalCenter
                text: "\u203A"
                textFormat: Text.PlainText
                color: Theme.white(0.3)
                font.pixelSize: Theme.bodySmallSize
                rotation: compactedItem.message.expanded ? 90 : 0
                Behavior on rotation { SpringAnimation { spring: 6; damping: 0.5 } }
            }
            MouseArea {
                width: parent.width
                height: compactedLabel.implicitHeight
                cursorShape: Qt.PointingHandCursor
                onClicked: compactedItem.message.toggle()
            }
            MarkdownText {
                id: summary
                objectName: "compactedSummary"
                visible: compactedItem.message.expanded
                x: 12
                y: compactedLabel.implicitHeight + 6
                width: parent.width - 12
                text: visible ? compactedItem.message.text : ""
                shownTop: compactedItem.message.shownTop - compactedItem.message.contentTop - y
                shownBottom: compactedItem.message.shownBottom - compactedItem.message.contentTop - y
                onGuessReplaced: compactedItem.message.guessReplaced()
                baseColor: Theme.white(0.5)
                fontSize: 12
            }
        }
    }

    Component {
        id: lineView
        Text {
            id: lineItem
            readonly property MessageItem message: parent.parent as MessageItem // in the loader
            objectName: "noticeLine"
            text: lineItem.message.text
            textFormat: Text.PlainText
            color: Theme.white(0.4)
            font.pixelSize: Theme.bodySmallSize
            wrapMode: Text.Wrap
        }
    }
}
