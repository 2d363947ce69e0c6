import QtQuick
import Halcyra.ToolResults

// The change an Edit call's input proposes, as a line diff.
Column {
    id: root
    property var view
    spacing: 6
    LineDiffView { width: root.width; visible: !!root.view && !!root.view.diff; view: root.view ? root.view.diff : null }
}
