import QtQuick
import Halcyra.Theme
import Halcyra.ToolResults

// One tool call: its status dot, name and subtitle; a Task's subagent calls;
// the result view (an Edit's at once, others on a tap).
Rectangle {
    id: root
    property var tool: ({})
    property var result: ({})
    property var editInput: ({})
    property bool expanded: false
    signal toggle()

    readonly property bool showResult: !!tool.resultAlways || (expanded && !!tool.resultOnExpand)
    implicitHeight: column.implicitHeight
    radius: Theme.cardRadius
    color: tool.expandable && hover.containsMouse ? Theme.white(0.05) : "transparent"
    Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }

    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        onClicked: if (root.tool.expandable) root.toggle()
    }

    Column {
        id: column
        width: parent.width
        spacing: 4

        Item {
            width: parent.width
            height: Math.max(name.implicitHeight, 14)
            Rectangle {
                id: dot
                width: 6
                height: 6
                radius: 3
                anchors.verticalCenter: parent.verticalCenter
                color: root.tool.dotColor || "white"
                opacity: root.tool.dotOpacity || 0.6
                SequentialAnimation on opacity {
                    running: !!root.tool.pulsing && dot.visible
                    loops: Animation.Infinite
                    NumberAnimation { from: 0.6; to: 0.15; duration: 600; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 0.15; to: 0.6; duration: 600; easing.type: Easing.InOutQuad }
                }
            }
            Text {
                id: name
                objectName: "toolName"
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                text: root.tool.name || ""
                textFormat: Text.PlainText
                color: root.tool.nameColor || "white"
                font.pixelSize: Theme.labelSize
                font.weight: Font.Medium
            }
            Text {
                objectName: "toolSubtitle"
                anchors.left: name.right
                anchors.leftMargin: 6
                anchors.right: chevron.visible ? chevron.left : parent.right
                anchors.rightMargin: chevron.visible ? 6 : 4
                anchors.verticalCenter: parent.verticalCenter
                text: root.tool.subtitle || ""
                textFormat: Text.PlainText
                color: root.tool.subtitleColor || "white"
                font.pixelSize: Theme.bodySmallSize
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                id: chevron
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                // Its width is its text's: bound to its own visibility, it
                // looped each time the row changed.
                visible: !!root.tool.chevron
                text: "\u203A"
                textFormat: Text.PlainText
                color: Theme.white(0.3)
                font.pixelSize: Theme.labelSize
                font.weight: Font.Medium
                rotation: root.expanded ? 90 : 0
                Behavior on rotation { SpringAnimation { spring: 6; damping: 0.5 } }
            }
        }

        SubagentList {
            visible: (root.tool.subagents || []).length > 0
            x: 12
            width: parent.width - 12
            topPadding: 2
            moreText: root.tool.moreText || ""
            rows: root.tool.subagents || []
        }

        Loader {
            active: root.showResult
            visible: active
            x: 12
            width: parent.width - 12
            sourceComponent: ToolResultContent {
                width: parent ? parent.width : 0
                view: (parent.parent.parent as ToolCallRow).result // in a Loader of this row's column
            }
            opacity: active ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }

        Loader {
            active: !!root.tool.editInput
            visible: active
            x: 12
            width: parent.width - 12
            sourceComponent: ToolResultContent {
                width: parent ? parent.width : 0
                view: (parent.parent.parent as ToolCallRow).editInput // in a Loader of this row's column
            }
        }
    }
}
