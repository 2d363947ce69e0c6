import QtQuick
import Halcyra.Theme
import Halcyra.Updates

// The menu's update row: where the update pipeline stands, and its action.
// All state comes from `model` (UpdateRowModel); hover is the row's own.
Item {
    id: root
    property UpdateRowModel model: null
    readonly property int state_: model ? model.state : UpdateRowModel.Off
    readonly property bool hovered: mouse.containsMouse

    implicitWidth: 280
    implicitHeight: row.implicitHeight + 20

    // The colour of the icon (base 0.7) and the text (base 0.9).
    function tint(base) {
        switch (state_) {
        case UpdateRowModel.Ready: return Theme.green
        case UpdateRowModel.Failed: return Theme.destructiveRed
        case UpdateRowModel.Idle: return Theme.white(hovered ? 1.0 : 0.7)
        case UpdateRowModel.Off: return Theme.secondaryText
        default: return Theme.white(base)
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.rowRadius
        color: root.hovered && root.state_ !== UpdateRowModel.Checking && root.state_ !== UpdateRowModel.Off
               ? Theme.white(0.08) : "transparent"
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    Row {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10

        // The icon: a ring with the state's mark, or a filled disc when ready.
        Item {
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.centerIn: parent
                width: 13
                height: 13
                radius: 6.5
                color: root.state_ === UpdateRowModel.Ready ? root.tint(0.7) : "transparent"
                border.width: root.state_ === UpdateRowModel.Ready ? 0 : 1.2
                border.color: root.tint(0.7)
            }
            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                font.pixelSize: root.state_ === UpdateRowModel.Failed ? Theme.smallSize : Theme.captionSize
                font.bold: true
                text: root.state_ === UpdateRowModel.Ready ? "\u2713" : root.state_ === UpdateRowModel.Failed ? "!" : "\u2193"
                color: root.state_ === UpdateRowModel.Ready ? "black" : root.tint(0.7)
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 16 - trailing.width - 2 * row.spacing
            spacing: 1
            Text {
                width: parent.width
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
                text: root.model ? root.model.text : ""
                color: root.tint(0.9)
            }
            Text {
                visible: root.state_ === UpdateRowModel.Off && text !== ""
                width: parent.width
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.bodySmallSize
                text: root.model ? root.model.offReason : ""
                color: Theme.secondaryText
            }
        }

        Item {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            width: trailingContent.width
            height: 16
            Item {
                id: trailingContent
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: root.state_ === UpdateRowModel.Checking ? 12 : root.state_ === UpdateRowModel.Ready ? readyBadge.width
                                                                                 : label.implicitWidth
                height: 12

                // The small indeterminate progress indicator.
                Item {
                    visible: root.state_ === UpdateRowModel.Checking
                    anchors.fill: parent
                    Repeater {
                        model: 8
                        Rectangle {
                            required property int index
                            x: 6 + 4 * Math.cos(index * Math.PI / 4) - 1
                            y: 6 + 4 * Math.sin(index * Math.PI / 4) - 1
                            width: 2
                            height: 2
                            radius: 1
                            color: Theme.white(0.25 + 0.6 * (index / 7))
                        }
                    }
                    NumberAnimation on rotation {
                        running: root.state_ === UpdateRowModel.Checking && root.visible
                        from: 0; to: 360; duration: 1000; loops: Animation.Infinite
                    }
                }

                Row {
                    id: readyBadge
                    visible: root.state_ === UpdateRowModel.Ready
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 6
                        height: 6
                        radius: 3
                        color: Theme.green
                    }
                    Text {
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.bodySmallSize
                        text: "v" + (root.model ? root.model.readyVersion : "")
                        color: Theme.green
                    }
                }

                Text {
                    id: label
                    visible: root.state_ !== UpdateRowModel.Checking && root.state_ !== UpdateRowModel.Ready
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.bodySmallSize
                    text: root.state_ === UpdateRowModel.Failed ? "Retry" : (root.model ? root.model.appVersionLabel : "")
                    color: Theme.white(root.state_ === UpdateRowModel.Failed ? 0.5 : 0.4)
                }
            }
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.model ? root.model.enabled : false
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.model.performAction()
    }
}
