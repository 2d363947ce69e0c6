import QtQuick
import Halcyra.Theme

// The pill over the list's foot while items arrived out of sight.
Item {
    id: root
    property string text
    signal tapped()
    implicitWidth: pill.width
    implicitHeight: pill.height

    Rectangle {
        // the shadow: black at 30 %, 4 below
        x: pill.x
        y: pill.y + 4
        width: pill.width
        height: pill.height
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.3)
        scale: pill.scale
    }
    Rectangle {
        id: pill
        width: row.implicitWidth + 28
        height: row.implicitHeight + 16
        radius: height / 2
        color: Theme.terracotta
        scale: mouse.containsMouse ? 1.05 : 1.0
        Behavior on scale { SpringAnimation { spring: 5; damping: 0.35 } }
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Text {
                text: "\u2304"
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: Theme.smallSize
                font.bold: true
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "pillText"
                text: root.text
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: Theme.labelSize
                font.weight: Font.Medium
            }
        }
        MouseArea {
            id: mouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.tapped()
        }
    }
}
