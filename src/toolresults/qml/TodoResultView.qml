import QtQuick
import Halcyra.ToolResults

// The to-do list after a TodoWrite call, one row per item with its status symbol.
Column {
    id: root
    property var view
    spacing: 4
    Repeater {
        model: root.view ? root.view.rows : []
        StyledLabel { required property var modelData; width: parent.width; spacing: 6; label: modelData }
    }
}
