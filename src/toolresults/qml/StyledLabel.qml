import QtQuick
import Halcyra.Theme

// One text element of a result view, drawn as the C++ label says (plain text,
// never markup): optional symbol, type, colour, line limit, strike-through.
// With `fill` (the default) the text wraps to the label's width, which its
// parent sets; without, the label takes the text's own width (header rows).
Row {
    id: root
    property var label
    property bool fill: true
    visible: !!label
    spacing: 4

    Text {
        id: symbol
        visible: !!root.label && root.label.symbol !== ""
        anchors.verticalCenter: parent.verticalCenter
        width: root.label && root.label.symbolFrame > 0 ? root.label.symbolFrame : implicitWidth
        horizontalAlignment: Text.AlignHCenter
        text: root.label ? root.label.symbol : ""
        textFormat: Text.PlainText
        font.pixelSize: root.label ? root.label.symbolSize : Theme.smallSize
        color: root.label ? root.label.symbolColor : "white"
    }
    Text {
        id: body
        readonly property real room: root.width - (symbol.visible ? symbol.width + root.spacing : 0)
        width: root.fill ? Math.max(room, 0) : implicitWidth
        anchors.verticalCenter: parent.verticalCenter
        text: root.label ? root.label.text : ""
        textFormat: Text.PlainText
        font.family: root.label && root.label.mono ? Theme.monoFamily : Qt.application.font.family
        font.pixelSize: root.label ? root.label.size : Theme.bodySmallSize
        font.weight: root.label && root.label.medium ? Font.Medium : Font.Normal
        font.strikeout: !!root.label && root.label.strike
        color: root.label ? root.label.color : "white"
        wrapMode: root.label && root.label.singleLine ? Text.NoWrap : Text.Wrap
        maximumLineCount: !root.label ? 1 : root.label.singleLine ? 1 : (root.label.maxLines > 0 ? root.label.maxLines : 100000)
        elide: root.label && (root.label.singleLine || root.label.maxLines > 0) ? Text.ElideRight : Text.ElideNone
    }
}
