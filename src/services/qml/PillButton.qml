import QtQuick
import Halcyra.Theme

// The footer's pill: medium 11 px text on a faint rounded fill with a hairline.
Rectangle {
    id: root
    property string text
    property string hint
    signal clicked()

    implicitWidth: label.implicitWidth + 20
    implicitHeight: 26
    radius: 6
    color: Theme.white(0.1)
    border.color: Theme.white(0.06)
    border.width: 1

    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.description: root.hint
    Accessible.onPressAction: root.clicked()

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySmallSize
        font.weight: Font.Medium
        color: Theme.white(0.85)
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
