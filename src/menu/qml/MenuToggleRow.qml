import QtQuick
import Halcyra.Theme

// A setting with its on/off state: a green dot and "On", or a dim dot and
// "Off". The row shows `on` as given; a click asks the menu to switch it.
// `detail` is a second line (why the last switch failed).
Rectangle {
    id: row
    property string icon
    property string label
    property bool on: false
    property bool busy: false
    property string detail
    signal clicked()

    readonly property bool hovered: hover.hovered
    readonly property color textColour: Theme.white(hovered ? 1.0 : 0.7)

    implicitHeight: Math.max(iconText.implicitHeight, titles.implicitHeight) + 20
    radius: Theme.rowRadius
    color: hovered ? Theme.white(0.08) : "transparent"
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: on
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
        color: row.textColour
    }
    Column {
        id: titles
        anchors.left: iconText.right
        anchors.leftMargin: 10
        anchors.right: state.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            objectName: "rowTitle"
            width: parent.width
            text: row.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
            color: row.textColour
        }
        Text {
            objectName: "rowDetail"
            visible: row.detail.length > 0
            width: parent.width
            text: row.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.pixelSize: Theme.smallSize
            color: Theme.amber
        }
    }
    Row {
        id: state
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Rectangle {
            objectName: "stateDot"
            width: 6
            height: 6
            radius: 3
            anchors.verticalCenter: parent.verticalCenter
            color: row.on ? Theme.green : Theme.white(0.3)
            opacity: row.busy ? 0.4 : 1
        }
        Text {
            objectName: "stateText"
            anchors.verticalCenter: parent.verticalCenter
            text: row.busy ? "\u2026" : (row.on ? "On" : "Off")
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySmallSize
            color: Theme.secondaryText
        }
    }
    TapHandler { onTapped: row.clicked() }
}
