import QtQuick
import Halcyra.Theme

// A plain menu row: icon, title, flexible space. Destructive rows are red;
// a tinted icon keeps its tint whether hovered or not.
Rectangle {
    id: row
    property string icon
    property string label
    property bool destructive: false
    property color iconTint: "transparent"
    signal clicked()

    readonly property bool hovered: hover.hovered
    readonly property color textColour: destructive ? Theme.destructiveRed : Theme.white(hovered ? 1.0 : 0.7)

    implicitHeight: Math.max(iconText.implicitHeight, title.implicitHeight) + 20
    radius: Theme.rowRadius
    color: hovered ? Theme.white(0.08) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: row.clicked()

    HoverHandler { id: hover }
    Text {
        id: iconText
        x: 12
        width: 16
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignHCenter
        text: row.icon
        textFormat: Text.PlainText
        font.pixelSize: Theme.labelSize
        color: row.iconTint.a > 0 ? row.iconTint : row.textColour
    }
    Text {
        id: title
        objectName: "rowTitle"
        anchors.left: iconText.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: Theme.bodySize
        font.weight: Font.Medium
        color: row.textColour
    }
    TapHandler { onTapped: row.clicked() }
}
