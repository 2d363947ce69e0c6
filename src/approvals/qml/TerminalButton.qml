import QtQuick
import Halcyra.Theme

// The white capsule that brings the session's terminal forward.
Rectangle {
    id: button
    signal clicked()
    width: label.implicitWidth + 24
    height: label.implicitHeight + 12
    radius: height / 2
    color: Theme.white(0.9)
    Text {
        id: label
        anchors.centerIn: parent
        text: ">_  " + qsTr("Go to terminal")
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySmallSize; font.weight: Font.Medium; color: "black"
    }
    MouseArea { anchors.fill: parent; onClicked: button.clicked() }
}
