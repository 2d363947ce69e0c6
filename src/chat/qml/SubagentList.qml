import QtQuick
import Halcyra.Theme

// The last tool calls a Task's subagent made: "+N more tool uses" and the two
// most recent rows.
Column {
    id: root
    property string moreText
    property var rows: []
    spacing: 2

    Text {
        visible: root.moreText.length > 0
        text: root.moreText
        textFormat: Text.PlainText
        color: Theme.white(0.4)
        font.pixelSize: Theme.smallSize
    }
    Repeater {
        model: root.rows
        Row {
            id: agent
            required property var modelData
            spacing: 4
            width: parent.width
            Rectangle {
                id: dot
                width: 4
                height: 4
                radius: 2
                anchors.verticalCenter: parent.verticalCenter
                color: agent.modelData.dotColor
                opacity: agent.modelData.dotOpacity
                SequentialAnimation on opacity {
                    running: agent.modelData.pulsing && dot.visible
                    loops: Animation.Infinite
                    NumberAnimation { from: 0.5; to: 0.2; duration: 500; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 0.2; to: 0.5; duration: 500; easing.type: Easing.InOutQuad }
                }
            }
            Text {
                id: name
                text: agent.modelData.name
                textFormat: Text.PlainText
                color: Theme.white(0.6)
                font.pixelSize: Theme.smallSize
                font.weight: Font.Medium
            }
            Text {
                width: agent.width - name.width - 16
                text: agent.modelData.status
                textFormat: Text.PlainText
                color: Theme.white(0.5)
                font.pixelSize: Theme.smallSize
                elide: Text.ElideMiddle
            }
        }
    }
}
