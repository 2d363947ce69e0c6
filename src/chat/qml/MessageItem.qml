import QtQuick
import Halcyra.Theme
import Halcyra.Chat

// One chat item, by its kind: the user's bubble, an assistant message, a tool
// call, a thinking block, an interruption or a quiet line (a background
// agent that finished).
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
    signal toggle()

    implicitHeight: loader.item ? (loader.item as Item).implicitHeight : 0

    Loader {
        id: loader
        width: root.width
        sourceComponent: {
            switch (root.kind) {
            case "user": return userView
            case "assistant": return assistantView
            case "toolCall": return toolView
            case "thinking": return thinkingView
            case "interrupted": return interruptedView
            case "line": return lineView
            }
            return null
        }
    }

    Component {
        id: userView
        Item {
            implicitHeight: bubble.height
            // Hugs short text; never closer than 60 to the leading edge.
            Text {
                id: measure
                visible: false
                text: root.text.slice(0, 2000) // enough to fill the widest bubble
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
                    text: root.text
                    directives: false // the user's own words: "@file" opens a mention
                    baseColor: "white"
                    fontSize: 13
                }
            }
        }
    }

    Component {
        id: assistantView
        Item {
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
                text: root.text
                baseColor: Theme.white(0.9)
                fontSize: 13
            }
        }
    }

    Component {
        id: toolView
        ToolCallRow {
            tool: root.tool
            result: root.result
            editInput: root.editInput
            expanded: root.expanded
            onToggle: root.toggle()
        }
    }

    Component {
        id: thinkingView
        Item {
            readonly property bool expandable: !!root.thinking.expandable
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
                text: root.expanded ? root.text : (root.thinking.collapsed || "")
                textFormat: Text.PlainText
                color: "gray"
                font.pixelSize: Theme.bodySmallSize
                font.italic: true
                wrapMode: root.expanded ? Text.Wrap : Text.NoWrap
                maximumLineCount: root.expanded ? 100000 : 1
                elide: root.expanded ? Text.ElideNone : Text.ElideRight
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
                rotation: root.expanded ? 90 : 0
                Behavior on rotation { SpringAnimation { spring: 6; damping: 0.5 } }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: if (parent.expandable) root.toggle()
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
        id: lineView
        Text {
            objectName: "noticeLine"
            text: root.text
            textFormat: Text.PlainText
            color: Theme.white(0.4)
            font.pixelSize: Theme.bodySmallSize
            wrapMode: Text.Wrap
        }
    }
}
