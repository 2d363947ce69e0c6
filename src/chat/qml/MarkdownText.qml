import QtQuick
import Halcyra.Theme
import Halcyra.Chat

// One chat message rendered from Markdown: its rows (paragraphs, headings,
// pieces of code, dividers, each beside the bars of its quotes and the markers
// of its list items), or the raw text as one plain run when the message has no
// blocks (empty or blank text, link reference definitions only). A message
// longer than `shownLength` shows its first `shownLength` characters and says
// how many more there are.
//
// The rows come in parts of a few rows each. A part is made once it comes
// within `nearMargin` of what is on screen (`shownTop` to `shownBottom`, in this
// item's coordinates: all of it unless told) and is kept from then on; until
// then it takes a guessed height, and `guessReplaced` tells a view that keeps
// what it shows in place (the chat's list) when a guess is about to go. A
// long message costs what its part on screen costs. A long text new to the
// document cache is parsed off the GUI thread: until its rows come the text
// stands at a guessed height (or keeps the rows of the text before it).
MarkdownTextBase {
    id: root
    property string text
    // Off for a user's own prompt: a line that opens with "@" stays its text.
    property bool directives: true
    document: blocks
    partsPlaced: rows.placed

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

    // Nothing to show until a long text's rows come from the worker.
    readonly property bool waiting: blocks.pending && blocks.partCount === 0
    readonly property real bodyHeight: waiting ? blocks.pendingHeight(width, fontSize)
                                               : blocks.empty ? raw.implicitHeight : rows.implicitHeight
    implicitHeight: bodyHeight + (more.visible ? more.implicitHeight + 4 : 0)

    MarkdownModel {
        id: blocks
        text: root.moreCharacters > 0 ? root.text.slice(0, root.shownEnd) : root.text
        codePixelSize: root.fontSize
        directives: root.directives
        onRowsArriving: root.guessReplaced()
    }

    Text {
        id: raw
        visible: blocks.empty && !root.waiting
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
        visible: !blocks.empty && !root.waiting
        width: parent.width
        // New parts all start at the top, so none is near anything until
        // the column has placed them.
        property bool placed: false
        onPositioningComplete: placed = true
        Repeater {
            model: blocks.partCount
            onItemAdded: rows.placed = false
            delegate: MarkdownTextPart {}
        }
    }

    Text {
        id: more
        objectName: "markdownMore"
        visible: root.moreCharacters > 0
        y: root.bodyHeight + 4
        width: parent.width
        text: "\u2026 " + root.moreCharacters + " more characters"
        textFormat: Text.PlainText
        color: Theme.white(0.45)
        font.pixelSize: Theme.smallSize
    }
}
