import QtQuick
import Halcyra.Theme

// One option of a picker: a dot (green when chosen), the label, an optional
// second line and a checkmark when chosen.
Rectangle {
    id: option
    property string label
    property string sublabel
    property bool selected: false
    signal clicked()

    readonly property bool hovered: hover.hovered

    implicitHeight: texts.implicitHeight + 12
    radius: 6
    color: hovered ? Theme.white(0.06) : "transparent"
    Accessible.role: Accessible.RadioButton
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: option.clicked()

    HoverHandler { id: hover }
    Rectangle {
        id: dot
        x: 10
        width: 6
        height: 6
        radius: 3
        anchors.verticalCenter: parent.verticalCenter
        color: option.selected ? Theme.green : Theme.white(0.2)
    }
    Column {
        id: texts
        anchors.left: dot.right
        anchors.leftMargin: 8
        anchors.right: check.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            objectName: "optionLabel"
            width: parent.width
            text: option.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Theme.labelSize
            font.weight: Font.Medium
            color: Theme.white(option.hovered ? 1.0 : 0.7)
        }
        Text {
            objectName: "optionSublabel"
            visible: option.sublabel.length > 0
            width: parent.width
            text: option.sublabel
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Theme.smallSize
            color: Theme.secondaryText
        }
    }
    Text {
        id: check
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: option.selected ? "\u2713" : ""
        textFormat: Text.PlainText
        font.pixelSize: Theme.smallSize
        font.bold: true
        color: Theme.green
    }
    TapHandler { onTapped: option.clicked() }
}
