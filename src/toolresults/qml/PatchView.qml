import QtQuick
import Halcyra.Theme

// A structured patch: up to three hunks under their range headers.
Column {
    id: root
    property var view
    spacing: 2
    Repeater {
        model: root.view ? root.view.hunks : []
        Column {
            id: hunk
            required property var modelData
            width: parent.width
            spacing: 1
            Text { text: hunk.modelData.header; textFormat: Text.PlainText; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; color: Theme.withOpacity(Theme.cyan, 0.7) }
            Repeater {
                model: hunk.modelData.lines
                Rectangle {
                    required property var modelData
                    width: parent.width
                    height: lineText.implicitHeight + 2
                    color: modelData.tint
                    Text {
                        id: lineText
                        x: 4; y: 1; width: parent.width - 8
                        text: parent.modelData.text; textFormat: Text.PlainText; wrapMode: Text.WrapAnywhere
                        font.family: Theme.monoFamily; font.pixelSize: Theme.bodySmallSize; color: parent.modelData.color
                    }
                }
            }
            Text {
                visible: !!hunk.modelData.footer
                text: hunk.modelData.footer || ""
                textFormat: Text.PlainText
                font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; color: Theme.white(0.3)
            }
        }
    }
    Text {
        visible: !!root.view && !!root.view.footer
        text: root.view && root.view.footer ? root.view.footer : ""
        textFormat: Text.PlainText
        font.pixelSize: Theme.smallSize; color: Theme.white(0.3)
    }
}
