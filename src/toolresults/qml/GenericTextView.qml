import QtQuick
import Halcyra.ToolResults

// A plain result text.
StyledLabel {
    property var view
    label: view ? view.text : null
}
