import QtQuick
import Halcyra.Theme

// After an update: "Updated to v<version>", the first line of the release
// notes, a close button. `info` is the panel view model's postUpdateToast (a
// map with version and notesLine, or nothing); it slides in from the top edge
// and fades (0.25 s in, 0.2 s out). `dismissed` is the close button.
Item {
    id: root
    property var info
    // The desktop asks for less motion: it comes and goes without sliding or fading.
    property bool reduceMotion: false
    signal dismissed()

    readonly property bool shown: holds(info)
    // The contents stay while the toast leaves.
    property var last: ({ version: "", notesLine: "" })
    onInfoChanged: if (holds(info)) last = info

    function holds(value) { return value !== undefined && value !== null && value.version !== undefined }

    implicitWidth: 300
    implicitHeight: card.height + 12
    clip: false

    Item {
        id: card
        width: parent.width
        height: content.implicitHeight + 20
        y: root.shown ? 0 : -height
        opacity: root.shown ? 1 : 0
        visible: opacity > 0
        Behavior on y { enabled: !root.reduceMotion; NumberAnimation { duration: root.shown ? 250 : 200; easing.type: root.shown ? Easing.OutQuad : Easing.InQuad } }
        Behavior on opacity { enabled: !root.reduceMotion; NumberAnimation { duration: root.shown ? 250 : 200; easing.type: root.shown ? Easing.OutQuad : Easing.InQuad } }

        // Shadow: black 40 %, 8 soft, 4 down.
        Repeater {
            model: 4
            Rectangle {
                required property int index
                x: -index * 2
                y: 4 - index * 2
                width: parent.width + index * 4
                height: parent.height + index * 4
                radius: 10 + index * 2
                color: Qt.rgba(0, 0, 0, 0.10)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Qt.rgba(0, 0, 0, 0.85)
            border.width: 1
            border.color: Theme.withOpacity(Theme.green, 0.3)
        }

        Row {
            id: content
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 10

            Text {
                width: 16
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                font.pixelSize: Theme.labelSize
                font.weight: Font.Medium
                text: "\u2726"
                color: Theme.green
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: content.width - 16 - 18 - 2 * content.spacing
                spacing: 2
                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.labelSize
                    font.weight: Font.DemiBold
                    text: "Updated to v" + root.last.version
                    color: Theme.white(0.95)
                }
                Text {
                    visible: text !== ""
                    width: parent.width
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                    font.pixelSize: Theme.bodySmallSize
                    text: root.last.notesLine || ""
                    color: Theme.white(0.7)
                }
            }
            Item {
                width: 18
                height: 18
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.captionSize
                    font.bold: true
                    text: "\u2715"
                    color: Theme.white(0.5)
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.dismissed()
                }
            }
        }
    }
}
