import QtQuick
import Halcyra.ToolResults

// A Write call: "Created" or "Wrote" and the file name, then the new file's
// first lines or the patch.
Column {
    id: root
    property var view
    spacing: 6
    Row {
        spacing: 4
        StyledLabel { fill: false; label: root.view ? root.view.verb : null }
        StyledLabel { fill: false; label: root.view ? root.view.filename : null }
    }
    CodePreview { width: root.width; visible: !!root.view && !!root.view.preview; view: root.view ? root.view.preview : null }
    PatchView { width: root.width; visible: !!root.view && !!root.view.patch; view: root.view ? root.view.patch : null }
}
