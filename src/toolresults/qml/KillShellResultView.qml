import QtQuick
import Halcyra.ToolResults

// A KillShell call: its message, or which shell ended.
StyledLabel {
    property var view
    spacing: 6
    label: view ? view.text : null
}
