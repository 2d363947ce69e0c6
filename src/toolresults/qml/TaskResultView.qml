import QtQuick
import Halcyra.ToolResults

// A subagent's outcome: status, duration, tool count and the start of its answer.
Column {
    id: root
    property var view
    spacing: 6
    Row {
        spacing: 8
        StyledLabel { fill: false; label: root.view ? root.view.status : null }
        StyledLabel { fill: false; label: root.view ? root.view.duration : null }
        StyledLabel { fill: false; label: root.view ? root.view.toolCount : null }
    }
    StyledLabel { width: root.width; label: root.view ? root.view.content : null }
}
