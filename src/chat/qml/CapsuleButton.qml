import QtQuick
import Halcyra.Theme

// A text button on a capsule, popping in when `shown` turns true.
Rectangle {
    id: root
    property string text
    property string glyph
    property color textColor: "white"
    property color fill: Theme.white(0.1)
    property bool shown: true
    signal clicked()

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 16
    radius: height / 2
    color: fill
    opacity: shown ? 1 : 0
    scale: shown ? 1 : 0.8
    Behavior on opacity { NumberAnimation { duration: 250 } }
    Behavior on scale { SpringAnimation { spring: 4; damping: 0.3 } }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            visible: root.glyph.length > 0
            text: root.glyph
            textFormat: Text.PlainText
            color: root.textColor
            font.pixelSize: Theme.bodySmallSize
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.text
            textFormat: Text.PlainText
            color: root.textColor
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
