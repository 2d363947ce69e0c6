import QtQuick
import Halcyra.Theme

// "Press [key] to ...": an optional context line, the key row, and a faint
// "skip" that comes up after 8 s on the same instruction.
Column {
    id: line

    required property var content // {id, contextLine, prefixText, keys: [{label, state}], suffixText}
    property bool canSkip: false
    property bool reduceMotion: false
    property bool skipVisible: false
    readonly property string contentId: content ? content.id : ""
    signal skip()

    spacing: 16

    onContentIdChanged: {
        skipVisible = false
        skipTimer.restart()
    }
    Component.onCompleted: skipTimer.start()

    Timer {
        id: skipTimer
        interval: 8000
        onTriggered: line.skipVisible = true
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: text.length > 0
        text: line.content ? line.content.contextLine : ""
        textFormat: Text.PlainText
        font.pixelSize: 15
        color: Theme.secondaryText
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: line.content ? line.content.prefixText : ""
            textFormat: Text.PlainText
            font.pixelSize: 24
            font.weight: Font.DemiBold
            color: Theme.white(0.6)
        }
        Repeater {
            model: line.content ? line.content.keys : []
            KeyCap {
                required property var modelData
                anchors.verticalCenter: parent.verticalCenter
                label: modelData.label
                capState: modelData.state
                reduceMotion: parent ? (parent.parent as InstructionLine).reduceMotion : false // in the row of this line
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: line.content ? line.content.suffixText : ""
            textFormat: Text.PlainText
            font.pixelSize: 24
            font.weight: Font.DemiBold
            color: Theme.white(0.6)
        }
    }

    Text {
        id: skipLink
        anchors.horizontalCenter: parent.horizontalCenter
        visible: line.skipVisible && line.canSkip
        text: qsTr("skip")
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySmallSize
        color: Theme.white(skipArea.containsMouse || activeFocus ? 0.3 : 0.12)
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Skip onboarding")
        Accessible.description: qsTr("Skips the rest of the walkthrough and takes you to sign in.")
        Accessible.onPressAction: line.skip()
        MouseArea {
            id: skipArea
            anchors.fill: parent
            anchors.margins: -6
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: line.skip()
        }
    }
}
