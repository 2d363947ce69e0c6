import QtQuick
import Halcyra.ToolResults

// The plan Claude presented: its file and the start of its text.
Column {
    id: root
    property var view
    spacing: 4
    StyledLabel { width: root.width; label: root.view ? root.view.file : null }
    StyledLabel { width: root.width; label: root.view ? root.view.plan : null }
}
