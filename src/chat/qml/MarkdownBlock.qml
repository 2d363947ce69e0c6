import QtQuick
import Halcyra.Theme

// One row of a rendered message: a paragraph, heading, piece of code or
// divider, after the bars of the quotes and the markers of the list items it
// sits in (its gutter, outermost first). The gutter is room (`inset`), an
// item for every quote's bar it draws on this row, and one text for the
// markers of the items the row starts (`MarkdownModel::markersOf`), however
// many: a marker to a line, each line placed in its column. However deep the
// row sits, a list item's column on the item's later rows makes nothing.
// Runs are rich text built in C++ with every character of the message
// escaped.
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
    required property string markers // the markers of the items the row starts, one to a line
    required property var markerPlaces // [at, share] a marker: see the markers' text below
    property color baseColor: "white"
    property int fontSize: Theme.bodySize
    readonly property color barColor: dimmed(0.4)
    readonly property color markerColor: dimmed(0.6)

    function dimmed(a) { return Qt.rgba(baseColor.r, baseColor.g, baseColor.b, baseColor.a * a) }
    function run(html) { return "<span style=\"white-space:pre-wrap\">" + html + "</span>" }

    // A paragraph or heading is one run of text, made with the row (its
    // width known, so laid out once); code and dividers come by a Loader.
    readonly property bool isRun: kind === "paragraph" || kind === "heading"
    readonly property bool isHeading: kind === "heading"

    implicitHeight: gap + (isRun ? runText.implicitHeight : content.item ? (content.item as Item).implicitHeight : 0)
    height: implicitHeight

    // the Repeater puts the bars in this block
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
    // The row's markers, a line each, every line in its column: the point
    // the marker aligns on (a bullet's centre, a number's right end) less
    // the share of its width before that point, all on the row's first line.
    // One text however many markers, and none measured by script.
    Text {
        y: root.gap
        text: root.markers
        textFormat: Text.PlainText
        font.pixelSize: root.fontSize
        color: root.markerColor
        onLineLaidOut: line => {
            const place = 2 * line.number
            line.x = root.markerPlaces[place] - line.implicitWidth * root.markerPlaces[place + 1]
            line.y = 0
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
