import QtQuick
import Halcyra.ToolResults

// Any other tool: its text, or "Completed".
Column {
    id: root
    property var view
    StyledLabel { width: root.width; label: root.view ? root.view.text : null }
    StyledLabel { width: root.width; label: root.view ? root.view.placeholder : null }
}
