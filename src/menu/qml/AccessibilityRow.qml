import QtQuick
import Halcyra.Theme

// Whether the desktop's accessibility bus is on (the panel reads terminal
// text through it): a green dot and "On", else the "Enable" pill. Only the
// pill is a button; the row highlights on hover either way.
Rectangle {
    id: row
    property string icon
    property bool on: false
    signal enableClicked()

    readonly property bool hovered: hover.hovered
    readonly property color textColour: Theme.white(hovered ? 1.0 : 0.7)

    implicitHeight: Math.max(iconText.implicitHeight, title.implicitHeight, pill.height) + 20
    radius: Theme.rowRadius
    color: hovered ? Theme.white(0.08) : "transparent"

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
    Text {
        id: title
        anchors.left: iconText.right
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: "Accessibility"
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySize
        font.weight: Font.Medium
        color: row.textColour
    }
    Row {
        visible: row.on
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Rectangle {
            width: 6
            height: 6
            radius: 3
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.green
        }
        Text {
            objectName: "stateText"
            anchors.verticalCenter: parent.verticalCenter
            text: "On"
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySmallSize
            color: Theme.secondaryText
        }
    }
    Rectangle {
        id: pill
        objectName: "enableButton"
        visible: !row.on
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: pillText.implicitWidth + 20
        height: pillText.implicitHeight + 8
        radius: 5
        color: "white"
        Accessible.role: Accessible.Button
        Accessible.name: "Enable accessibility"
        Accessible.onPressAction: row.enableClicked()
        Text {
            id: pillText
            anchors.centerIn: parent
            text: "Enable"
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySmallSize
            font.weight: Font.DemiBold
            color: "black"
        }
        TapHandler { onTapped: row.enableClicked() }
    }
}
