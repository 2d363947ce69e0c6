import QtQuick
import Halcyra.ToolResults

// A Glob call's file names, or that none were found.
Column {
    id: root
    property var view
    spacing: 6
    FileListView { width: root.width; visible: !!root.view && !!root.view.files; view: root.view ? root.view.files : null }
    StyledLabel { width: root.width; label: root.view ? root.view.note : null }
}
