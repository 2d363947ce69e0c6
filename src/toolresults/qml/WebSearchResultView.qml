import QtQuick
import Halcyra.ToolResults

// A web search: the first results' titles and snippets.
Column {
    id: root
    property var view
    spacing: 6
    StyledLabel { width: root.width; label: root.view ? root.view.placeholder : null }
    Repeater {
        model: root.view ? root.view.results : []
        Column {
            required property var modelData
            width: parent.width
            spacing: 2
            StyledLabel { width: parent.width; label: parent.modelData.title }
            StyledLabel { width: parent.width; label: parent.modelData.snippet }
        }
    }
    StyledLabel { width: root.width; label: root.view ? root.view.more : null }
}
