import QtQuick
import Halcyra.Theme
import Halcyra.Chat

// One chat message rendered from Markdown: a column of blocks, or the raw
// text as one plain run when the message has no blocks (empty or blank text,
// link reference definitions only).
Item {
    id: root
    property string text
    property color baseColor: "white"
    property int fontSize: Theme.bodySize

    implicitHeight: document.empty ? raw.implicitHeight : column.implicitHeight

    MarkdownModel {
        id: document
        text: root.text
        codePixelSize: root.fontSize
    }

    Text {
        id: raw
        visible: document.empty
        width: parent.width
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.baseColor
        font.pixelSize: root.fontSize
    }

    Column {
        id: column
        visible: !document.empty
        width: parent.width
        spacing: 12
        Repeater {
            model: document.blocks
            MarkdownBlock {
                required property var modelData
                width: column.width
                block: modelData
                baseColor: root.baseColor
                fontSize: root.fontSize
            }
        }
    }
}
