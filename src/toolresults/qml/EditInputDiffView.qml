import QtQuick
import Halcyra.ToolResults
import Halcyra.Theme

// The change an Edit call's input proposes, as a line diff; marked as not
// applied when the call failed or never ran (the file is as it was): the
// label says so and the rows lose their tint, their text kept readable.
Column {
    id: root
    property var view
    readonly property bool notApplied: !!root.view && !!root.view.notApplied
    spacing: 6
    Text {
        objectName: "editNotApplied"
        visible: root.notApplied
        text: qsTr("Not applied")
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySmallSize
        font.weight: Font.Medium
        color: Theme.red
    }
    LineDiffView {
        width: root.width
        visible: !!root.view && !!root.view.diff
        view: root.view ? root.view.diff : null
        muted: root.notApplied
    }
}
