import QtQuick
import Halcyra.ToolResults

// A call to an MCP server's tool: server and tool, then the first entries.
Column {
    id: root
    property var view
    spacing: 4
    StyledLabel { width: root.width; label: root.view ? root.view.header : null }
    Repeater {
        model: root.view ? root.view.entries : []
        Row {
            id: entry
            required property var modelData
            width: parent.width
            spacing: 4
            StyledLabel { id: key; fill: false; label: entry.modelData.key }
            StyledLabel { width: entry.width - key.width - 4; label: entry.modelData.value }
        }
    }
}
