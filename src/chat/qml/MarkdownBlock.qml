import QtQuick
import Halcyra.Theme

// One row of a rendered message: a paragraph, heading, piece of code or
// divider, after the bars of the quotes and the markers of the list items it
// sits in (its gutter, outermost first). The gutter is room (`inset`) plus an
// item for each thing it draws on this row: every quote's bar, and a text for
// the markers of the items the row starts (`MarkdownModel::markerTexts`: a
// few at most); however deep the row sits, a list item's column on the
// item's later rows makes nothing. Runs are rich text built in C++ with every
// character of the message escaped.
Item {
    id: root
    required property string kind
    required property string html
    required property var plain // the paragraph's text where it has no styles, else null
    required property int level
    required property string code
    required property bool inListItem
    required property bool continued
    required property bool lastPiece
    required property int gap
    required property int inset
    required property bool quoted
    required property var bars    // [{x, first}]
    required property var markers // [{x, width, align, text, marker, count, pitch[, first, last]}]
    property color baseColor: "white"
    property int fontSize: Theme.bodySize
    readonly property color barColor: dimmed(0.4)
    readonly property color markerColor: dimmed(0.6)

    function dimmed(a) { return Qt.rgba(baseColor.r, baseColor.g, baseColor.b, baseColor.a * a) }
    // The extra space after each word of a text of several markers: a
    // column apart, or for a spread text, what puts its first and last
    // markers where they stand in their columns and the others evenly
    // between (`metrics`: the markers' font).
    property FontMetrics metrics: null
    function markerSpacing(markers) {
        if (!metrics)
            return 0
        if (markers.pitch > 0)
            return markers.pitch - metrics.advanceWidth(markers.marker) - metrics.advanceWidth(" ")
        const inner = markers.width - spreadRoom(markers.first, true) - spreadRoom(markers.last, false)
        return (inner - metrics.advanceWidth(markers.text)) / (markers.count - 1)
    }
    // The room beside a spread text's end marker in its column: before it
    // (`before`) or after it.
    function spreadRoom(end, before) {
        if (!metrics || !end)
            return 0
        const room = end.slot - metrics.advanceWidth(end.marker)
        if (end.align === Text.AlignHCenter)
            return room / 2
        return (end.align === Text.AlignRight) === before ? room : 0
    }
    function run(html) { return "<span style=\"white-space:pre-wrap\">" + html + "</span>" }

    // A paragraph or heading is one run of text, made with the row (its
    // width known, so laid out once); code and dividers come by a Loader.
    readonly property bool isRun: kind === "paragraph" || kind === "heading"
    readonly property bool isHeading: kind === "heading"

    implicitHeight: gap + (isRun ? runText.implicitHeight : content.item ? (content.item as Item).implicitHeight : 0)
    height: implicitHeight

    // the Repeaters put their items in this block
    Repeater {
        model: root.bars
        Rectangle {
            required property var modelData
            readonly property MarkdownBlock block: parent as MarkdownBlock
            x: modelData.x
            y: modelData.first && block ? block.gap + 2 : 0
            width: 2
            height: (block ? block.height : 0) - y
            color: block ? block.barColor : "transparent"
        }
    }
    Repeater {
        model: root.markers
        Text {
            required property var modelData
            readonly property MarkdownBlock block: parent as MarkdownBlock
            // a spread text starts at its first marker
            x: modelData.x + (modelData.pitch > 0 || !block ? 0 : block.spreadRoom(modelData.first, true))
            y: block ? block.gap : 0
            width: modelData.x + modelData.width - x
            horizontalAlignment: modelData.align
            text: modelData.text
            textFormat: Text.PlainText
            font.pixelSize: block ? block.fontSize : Theme.bodySize
            font.wordSpacing: modelData.count > 1 && block ? block.markerSpacing(modelData) : 0
            color: block ? block.markerColor : "transparent"
        }
    }

    Text {
        id: runText
        objectName: "markdownRun" // built from escaped parts by the document layer
        visible: root.isRun
        x: root.inset
        y: root.gap
        width: root.width - root.inset
        readonly property bool isPlain: typeof root.plain === "string"
        text: !root.isRun ? "" : isPlain ? root.plain : root.run(root.html)
        textFormat: isPlain ? Text.PlainText : Text.RichText
        wrapMode: Text.Wrap
        color: root.isHeading ? (root.level <= 2 ? root.baseColor : root.dimmed(0.7))
                              : root.quoted ? root.dimmed(0.7) : root.baseColor
        font.pixelSize: root.fontSize
        font.bold: root.isHeading
        font.italic: root.isHeading ? root.level === 1 : root.quoted
        font.underline: root.isHeading && root.level === 1
        lineHeightMode: root.isHeading ? Text.ProportionalHeight : Text.FixedHeight
        // From the size asked for: a rich text's fontInfo gives the default
        // font's, not this one's.
        lineHeight: root.isHeading ? 1.0
                                   : root.inListItem || root.quoted ? root.fontSize * 1.2 : root.fontSize * 1.2 + 4
        onLinkActivated: {} // links are shown, never followed
    }

    Loader {
        id: content
        x: root.inset
        y: root.gap
        width: root.width - root.inset
        active: !root.isRun
        sourceComponent: root.kind === "code" ? codeBlock : root.kind === "divider" ? divider : null
    }

    // Each piece reads its block through the Loader it is loaded into; while it
    // is being unloaded it has no block and shows nothing.
    Component {
        id: codeBlock
        // A piece of a code block: the pieces of one block join into one box.
        Item {
            id: piece
            readonly property MarkdownBlock block: parent ? parent.parent as MarkdownBlock : null
            readonly property bool continued: block ? block.continued : false
            readonly property bool lastPiece: block ? block.lastPiece : true
            readonly property int topPadding: continued ? 0 : 10
            readonly property int bottomPadding: lastPiece ? 10 : 0
            implicitHeight: code.implicitHeight + topPadding + bottomPadding
            clip: true
            Rectangle {
                y: piece.continued ? -radius : 0
                width: parent.width
                height: parent.height + (piece.continued ? radius : 0) + (piece.lastPiece ? 0 : radius)
                radius: Theme.cardRadius
                color: Theme.codeBackground
            }
            Flickable {
                x: 10
                y: parent.topPadding
                width: parent.width - 20
                height: code.implicitHeight
                contentWidth: code.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Text {
                    id: code
                    readonly property string source: piece.block ? piece.block.code : ""
                    // a piece that goes on ends at its line break
                    text: !piece.lastPiece && source.endsWith("\n") ? source.slice(0, -1) : source
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: Theme.bodySmallSize
                    color: Theme.white(0.85)
                }
            }
        }
    }

    Component {
        id: divider
        Item {
            id: rule
            readonly property MarkdownBlock block: parent ? parent.parent as MarkdownBlock : null
            implicitHeight: 9
            Rectangle { y: 4; width: parent.width; height: 1; color: rule.block ? rule.block.dimmed(0.3) : "transparent" }
        }
    }
}
