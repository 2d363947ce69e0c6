import QtQuick
import Halcyra.Theme
import Halcyra.Chat

// One chat message rendered from Markdown: its rows (paragraphs, headings,
// pieces of code, dividers, each beside the bars of its quotes and the markers
// of its list items), or the raw text as one plain run when the message has no
// blocks (empty or blank text, link reference definitions only). Only the rows
// in or near the part of the window this message covers are made, so a long
// message costs what it shows, wherever it scrolls.
Item {
    id: root
    property string text
    property color baseColor: "white"
    property int fontSize: Theme.bodySize
    // Off for a user's own prompt: a line that opens with "@" stays its text.
    property bool directives: true
    readonly property bool pending: document.pending

    // The part of the rows made: from `windowTop`, `windowHeight` tall.
    property real windowTop: 0
    property real windowHeight: 0
    readonly property int rawLength: 4000

    implicitHeight: document.pending ? 0 : document.empty ? raw.implicitHeight : rows.contentHeight

    MarkdownModel {
        id: document
        text: root.text
        codePixelSize: root.fontSize
        directives: root.directives
    }

    Text {
        id: raw
        visible: document.empty && !document.pending
        width: parent.width
        text: !visible ? "" : root.text.length > root.rawLength ? root.text.slice(0, root.rawLength) + "\u2026"
                                                                 : root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.baseColor
        font.pixelSize: root.fontSize
    }

    // What the window shows of this message, with a margin: the rows there
    // are made, the rest are not.
    property bool placing: false
    function place() {
        const window = root.Window.window
        if (!window || document.empty || placing)
            return
        placing = true
        const margin = 200
        const top = -root.mapToItem(null, 0, 0).y
        const from = Math.max(0, Math.min(top - margin, rows.contentHeight))
        const to = Math.max(from, Math.min(top + window.height + margin, rows.contentHeight))
        if (from !== windowTop)
            windowTop = from
        if (to - from !== windowHeight)
            windowHeight = to - from
        // The list's content at `from` lies at `from` here too.
        if (rows.contentY !== rows.originY + from)
            rows.contentY = rows.originY + from
        placing = false
    }
    Connections {
        target: root.Window.window
        function onAfterAnimating() { root.place() }
        function onHeightChanged() { root.place() }
    }
    Component.onCompleted: place()

    ListView {
        id: rows
        objectName: "markdownRows"
        visible: !document.empty && !document.pending
        width: parent.width
        y: root.windowTop
        height: root.windowHeight
        interactive: false
        cacheBuffer: 0
        model: document
        onContentHeightChanged: root.place()
        onOriginYChanged: root.place()
        delegate: MarkdownBlock {
            width: rows.width
            baseColor: root.baseColor
            fontSize: root.fontSize
        }
    }
}
