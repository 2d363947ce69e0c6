import QtQuick
import Halcyra.ToolResults

// A Grep call: file names, matching lines or a count, by its output mode.
Column {
    id: root
    property var view
    spacing: 6
    FileListView { width: root.width; visible: !!root.view && !!root.view.files; view: root.view ? root.view.files : null }
    CodePreview { width: root.width; visible: !!root.view && !!root.view.content; view: root.view ? root.view.content : null }
    StyledLabel { width: root.width; label: root.view ? root.view.text : null }
}
