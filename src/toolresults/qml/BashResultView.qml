import QtQuick
import Halcyra.ToolResults

// A Bash call: background task, meaning of the exit code, output, error output.
Column {
    id: root
    property var view
    spacing: 4
    StyledLabel { width: root.width; label: root.view ? root.view.backgroundTask : null }
    StyledLabel { width: root.width; label: root.view ? root.view.interpretation : null }
    CodePreview { width: root.width; visible: !!root.view && !!root.view.output; view: root.view ? root.view.output : null }
    Column {
        visible: !!root.view && !!root.view.errorText
        width: root.width
        spacing: 2
        StyledLabel { width: root.width; label: root.view ? root.view.errorTitle : null }
        StyledLabel { width: root.width; label: root.view ? root.view.errorText : null }
    }
    StyledLabel { width: root.width; label: root.view ? root.view.placeholder : null }
}
