import QtQuick
import Halcyra.ToolResults

// A fetched page: status code and address, then the start of what it gave.
Column {
    id: root
    property var view
    spacing: 6
    Row {
        width: root.width
        spacing: 6
        StyledLabel { id: code; fill: false; label: root.view ? root.view.code : null }
        StyledLabel { width: root.width - code.width - 6; label: root.view ? root.view.url : null }
    }
    StyledLabel { width: root.width; label: root.view ? root.view.result : null }
}
