import QtQuick
import Halcyra.Theme

// A thin separator with 4 points above and below.
Item {
    implicitHeight: 9
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 1
        color: Theme.white(0.08)
    }
}
