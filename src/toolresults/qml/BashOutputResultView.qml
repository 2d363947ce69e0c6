import QtQuick
import Halcyra.ToolResults

// A BashOutput call: status and exit code, then output and error output.
Column {
    id: root
    property var view
    spacing: 4
    Row {
        spacing: 6
        StyledLabel { fill: false; label: root.view ? root.view.status : null }
        StyledLabel { fill: false; label: root.view ? root.view.exitCode : null }
    }
    CodePreview { width: root.width; visible: !!root.view && !!root.view.output; view: root.view ? root.view.output : null }
    StyledLabel { width: root.width; label: root.view ? root.view.errorText : null }
}
