import QtQuick
import Halcyra.Theme
import Halcyra.Chat

// What the parts of a MarkdownText read of it: its look, its document and
// the stretch of it on screen.
Item {
    id: base
    property color baseColor: "white"
    property int fontSize: Theme.bodySize
    // What of the text is on screen, in its own coordinates: all of it unless told.
    property real shownTop: -Infinity
    property real shownBottom: Infinity
    readonly property int nearMargin: 300
    property MarkdownModel document: null
    // Whether the parts stand where their column put them.
    property bool partsPlaced: false
    // A part made near the screen is about to take its laid-out height in
    // place of its guess.
    signal guessReplaced()
}
