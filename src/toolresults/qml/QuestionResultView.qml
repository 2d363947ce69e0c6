import QtQuick
import Halcyra.ToolResults

// The questions Claude asked, each with the user's answer when there is one.
Column {
    id: root
    property var view
    spacing: 6
    Repeater {
        model: root.view ? root.view.questions : []
        Column {
            required property var modelData
            width: parent.width
            spacing: 4
            StyledLabel { width: parent.width; label: parent.modelData.question }
            StyledLabel { width: parent.width; label: parent.modelData.answer }
        }
    }
}
