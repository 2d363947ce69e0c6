import QtQuick
import Halcyra.Theme

// File names with a symbol each, and a "more files" note.
Column {
    id: root
    property var view
    spacing: 2
    Repeater {
        model: root.view ? root.view.names : []
        Row {
            id: entry
            required property string modelData
            spacing: 4
            Text { text: "\u25AF"; textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; color: Theme.white(0.3); anchors.verticalCenter: parent.verticalCenter }
            Text {
                width: Math.min(implicitWidth, entry.parent.width - 14)
                text: entry.modelData; textFormat: Text.PlainText; elide: Text.ElideRight; maximumLineCount: 1
                font.family: Theme.monoFamily; font.pixelSize: Theme.bodySmallSize; color: Theme.white(0.6)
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
