import QtQuick
import Halcyra.Theme

// Unnumbered lines of text and a "more lines" note.
Column {
    id: root
    property var view
    spacing: 0
    Repeater {
        model: root.view ? root.view.lines : []
        Text {
            required property string modelData
            width: parent.width
            text: modelData; textFormat: Text.PlainText; wrapMode: Text.Wrap
            font.family: Theme.monoFamily; font.pixelSize: Theme.bodySmallSize; color: Theme.white(0.5)
        }
    }
    Text {
        visible: !!root.view && !!root.view.footer
        topPadding: 2
        text: root.view && root.view.footer ? root.view.footer : ""
        textFormat: Text.PlainText
        font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; color: Theme.white(0.3)
    }
}
