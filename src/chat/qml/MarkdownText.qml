import QtQuick
import Halcyra.Theme
import Halcyra.Chat

// One chat message rendered from Markdown: its rows (paragraphs, headings,
// pieces of code, dividers, each beside the bars of its quotes and the markers
// of its list items), or the raw text as one plain run when the message has no
// blocks (empty or blank text, link reference definitions only). A message
// longer than `shownLength` shows its first `shownLength` characters and says
// how many more there are: what one message lays out is bounded, and every row
// of it is made at once, so its height is known before it is placed.
Item {
    id: root
    property string text
    property color baseColor: "white"
    property int fontSize: Theme.bodySize
    // Off for a user's own prompt: a line that opens with "@" stays its text.
    property bool directives: true

    readonly property int rawLength: 4000
    readonly property int shownLength: 65536
    // The characters left out past `shownLength` (a pair of UTF-16 units is
    // never split).
    readonly property int shownEnd: {
        if (text.length <= shownLength)
            return text.length
        const last = text.charCodeAt(shownLength - 1)
        return last >= 0xD800 && last <= 0xDBFF ? shownLength - 1 : shownLength
    }
    readonly property int moreCharacters: text.length - shownEnd

    implicitHeight: (document.empty ? raw.implicitHeight : rows.implicitHeight) + (more.visible ? more.implicitHeight + 4 : 0)

    MarkdownModel {
        id: document
        text: root.moreCharacters > 0 ? root.text.slice(0, root.shownEnd) : root.text
        codePixelSize: root.fontSize
        directives: root.directives
    }

    Text {
        id: raw
        visible: document.empty
        width: parent.width
        text: !visible ? "" : root.text.length > root.rawLength ? root.text.slice(0, root.rawLength) + "\u2026"
                                                                 : root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.baseColor
        font.pixelSize: root.fontSize
    }

    Column {
        id: rows
        objectName: "markdownRows"
        visible: !document.empty
        width: parent.width
        Repeater {
            model: document
            delegate: MarkdownBlock {
                // the Repeater puts the blocks in this text's rows
                readonly property MarkdownText markdown: parent ? parent.parent as MarkdownText : null
                width: parent.width
                baseColor: markdown ? markdown.baseColor : "white"
                fontSize: markdown ? markdown.fontSize : Theme.bodySize
            }
        }
    }

    Text {
        id: more
        objectName: "markdownMore"
        visible: root.moreCharacters > 0
        y: (document.empty ? raw.implicitHeight : rows.implicitHeight) + 4
        width: parent.width
        text: "\u2026 " + root.moreCharacters + " more characters"
        textFormat: Text.PlainText
        color: Theme.white(0.45)
        font.pixelSize: Theme.smallSize
    }
}
