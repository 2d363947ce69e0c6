import QtQuick
import Halcyra.Theme

// The folded line of a picker: icon, title, the current choice and a chevron.
Rectangle {
    id: header
    property string icon
    property string label
    property string value
    property bool expanded: false
    signal clicked()

    readonly property bool hovered: hover.hovered
    readonly property color textColour: Theme.white(hovered ? 1.0 : 0.7)

    implicitHeight: Math.max(iconText.implicitHeight, title.implicitHeight) + 20
    radius: Theme.rowRadius
    color: hovered ? Theme.white(0.08) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: label + ": " + value

    HoverHandler { id: hover }
    Text {
        id: iconText
        x: 12
        width: 16
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignHCenter
        text: header.icon
        textFormat: Text.PlainText
        font.pixelSize: Theme.labelSize
        color: header.textColour
    }
    Text {
        id: title
        anchors.left: iconText.right
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: header.label
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySize
        font.weight: Font.Medium
        color: header.textColour
    }
    Text {
        id: valueText
        objectName: "pickerValue"
        anchors.left: title.right
        anchors.leftMargin: 10
        anchors.right: chevron.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignRight
        text: header.value
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: Theme.bodySmallSize
        color: Theme.secondaryText
    }
    Text {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: header.expanded ? "\u2303" : "\u2304"
        textFormat: Text.PlainText
        font.pixelSize: Theme.smallSize
        color: Theme.white(0.4)
    }
    TapHandler { onTapped: header.clicked() }
}
