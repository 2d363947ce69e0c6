import QtQuick
import Halcyra.ToolResults

// An Edit call's change as a line diff, and a note when the user modified it.
Column {
    id: root
    property var view
    spacing: 6
    LineDiffView { width: root.width; visible: !!root.view && !!root.view.diff; view: root.view ? root.view.diff : null }
    StyledLabel { width: root.width; label: root.view ? root.view.note : null }
}
