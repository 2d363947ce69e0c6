import QtQuick
import Halcyra.App

// Scaffolding root item of the notch panel: the closed notch shape and, when
// opened, an empty panel of the size the view model asks for.
Item {
    id: root
    required property NotchViewModel viewModel

    readonly property bool opened: viewModel.status === Notch.Opened
    readonly property real shapeWidth: opened ? viewModel.openedSize.width : viewModel.notchSize.width
    readonly property real shapeHeight: opened ? viewModel.openedSize.height : viewModel.notchSize.height
    readonly property real bottomRadius: opened ? 24 : 10

    // Square top corners, rounded bottom ones: a rounded rectangle whose top
    // part is hidden above the panel's edge.
    Item {
        id: shape
        objectName: "notchShape"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        width: root.shapeWidth
        height: root.shapeHeight
        clip: true

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.height + root.bottomRadius
            radius: root.bottomRadius
            color: "black"
        }

        Behavior on width { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
        Behavior on height { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
    }
}
