import QtQuick
import Halcyra.Theme
import Halcyra.Chat

// A few rows of a MarkdownText: made once they come near the screen, then
// kept; until then they take the height the document guesses for them.
Item {
    id: part
    required property int index
    // the Repeater puts the parts in the text's rows
    readonly property MarkdownTextBase markdown: parent ? parent.parent as MarkdownTextBase : null
    readonly property MarkdownModel document: markdown ? markdown.document : null
    readonly property real guessedHeight: document && document.revision >= 0
                                          ? document.partHeight(index, width, markdown.fontSize) : 0
    readonly property bool near: markdown !== null && markdown.partsPlaced && width > 0
                                 && markdown.shownBottom > markdown.shownTop
                                 && y + height > markdown.shownTop - markdown.nearMargin
                                 && y < markdown.shownBottom + markdown.nearMargin
    // A text of one part makes it at once.
    property bool made: document !== null && document.partCount <= 1
    onNearChanged: {
        if (near && !made) {
            made = true
            markdown.guessReplaced()
        }
    }
    width: markdown ? markdown.width : 0
    // Its guess until its rows are laid out.
    height: made && partRows.implicitHeight > 0 ? partRows.implicitHeight : guessedHeight

    MarkdownPart {
        id: partModel
        document: part.made ? part.document : null
        part: part.index
    }
    Column {
        id: partRows
        width: parent.width
        Repeater {
            model: partModel
            delegate: MarkdownBlock {
                // the Repeater puts the blocks in this part's rows
                readonly property MarkdownTextPart part: parent ? parent.parent as MarkdownTextPart : null
                width: parent.width
                baseColor: part && part.markdown ? part.markdown.baseColor : "white"
                fontSize: part && part.markdown ? part.markdown.fontSize : Theme.bodySize
            }
        }
    }
}
