import QtQuick
import Halcyra.Theme

// Whether the desktop's accessibility bus is on (the panel reads terminal
// text through it): a green dot and "On", else the "Enable" pill. Switching
// it on changes the whole desktop, so the second line says so before the
// press; once on through this pill, an "Off" pill undoes it. Only the pill is
// a button; the row highlights on hover either way.
Rectangle {
    id: row
    property string icon
    property bool on: false
    property string detail
    property bool canSwitchOff: false // on through Enable here
    signal pillClicked()

    readonly property bool hovered: hover.hovered
    readonly property color textColour: Theme.white(hovered ? 1.0 : 0.7)
    readonly property bool pillShown: !row.on || row.canSwitchOff

    // A second line needs less air around it: the menu must keep fitting the panel.
    implicitHeight: Math.max(iconText.implicitHeight, titles.implicitHeight, pill.height) + (detail.length > 0 ? 12 : 20)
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
    Column {
        id: titles
        anchors.left: iconText.right
        anchors.leftMargin: 10
        anchors.right: trailing.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            id: title
            width: parent.width
            text: "Accessibility"
            textFormat: Text.PlainText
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
            font.pixelSize: Theme.smallSize
            color: Theme.secondaryText
        }
    }
    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Rectangle {
            visible: row.on
            width: 6
            height: 6
            radius: 3
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.green
        }
        Text {
            objectName: "stateText"
            visible: row.on
            anchors.verticalCenter: parent.verticalCenter
            text: "On"
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySmallSize
            color: Theme.secondaryText
        }
        Rectangle {
            id: pill
            objectName: row.on ? "offButton" : "enableButton"
            visible: row.pillShown
            anchors.verticalCenter: parent.verticalCenter
            width: pillText.implicitWidth + 20
            height: pillText.implicitHeight + 8
            radius: 5
            color: row.on ? Theme.white(0.16) : "white"
            Accessible.role: Accessible.Button
            Accessible.name: row.on ? "Switch accessibility off" : "Enable accessibility"
            Accessible.description: row.detail
            Accessible.onPressAction: row.pillClicked()
            Text {
                id: pillText
                anchors.centerIn: parent
                text: row.on ? "Turn off" : "Enable"
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySmallSize
                font.weight: Font.DemiBold
                color: row.on ? "white" : "black"
            }
            TapHandler { onTapped: row.pillClicked() }
        }
    }
}
