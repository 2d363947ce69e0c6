import QtQuick
import QtQuick.Shapes
import Halcyra.Notch
import Halcyra.Theme

// One session of the list: title, status line, detail while it waits for the
// user, the context meter behind, the accent bar and the action buttons.
Item {
    id: row
    objectName: "sessionRow"
    required property int index
    required property string rowId
    required property string title
    required property bool titleDimmed
    required property string statusText
    required property int statusTone // a SessionRowLook.StatusTone
    required property string detail
    required property int accent // a SessionRowLook.Accent
    required property bool needsUser
    required property bool hookMissing
    required property int meter // a SessionRowLook.Meter
    required property real meterFraction
    required property real meterOpacity
    required property bool hasTooltip
    required property string tooltipModel
    required property string tooltipContext
    required property string tooltipCacheRead
    required property string accessibilityValue
    property bool isFocused: false
    signal action(int kind) // a SessionListController.RowAction
    signal clicked() // one click on the row, outside its buttons

    // One accessible element for the row: its texts combined, the context
    // use (or the missing hook) as its value.
    Accessible.role: Accessible.ListItem
    Accessible.name: {
        let name = ""
        for (const part of [title, statusText, needsUser ? detail.split("\n")[0] : ""]) {
            if (part.length > 0)
                name += (name.length > 0 ? ", " : "") + part
        }
        return name
    }
    Accessible.description: accessibilityValue
    Accessible.focused: isFocused

    readonly property real vpad: needsUser ? 10 : 8
    implicitHeight: content.implicitHeight + 2 * vpad
    width: ListView.view ? ListView.view.width : implicitWidth

    // Context meter.
    Item {
        anchors.fill: parent
        clip: true
        Rectangle {
            objectName: "meterStub"
            visible: row.meter === SessionRowLook.Meter.Stub
            x: 2; width: 20; height: parent.height
            color: Theme.white(row.meterOpacity)
        }
        Rectangle {
            id: bar
            objectName: "meterBar"
            visible: row.meter === SessionRowLook.Meter.Bar
            x: 2
            width: Math.max(0, row.meterFraction * (row.width - 2))
            height: parent.height
            radius: Theme.rowRadius
            readonly property real stop: NotchVisuals.meterGradientStop(width)
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.white(row.meterOpacity) }
                GradientStop { position: bar.stop; color: Theme.white(row.meterOpacity) }
                GradientStop { position: 1; color: Theme.white(0) }
            }
        }
        Shape {
            objectName: "meterDashed"
            visible: row.meter === SessionRowLook.Meter.Dashed
            anchors.fill: parent
            anchors.margins: 2
            ShapePath {
                strokeColor: Theme.white(0.12)
                strokeWidth: 1
                strokeStyle: ShapePath.DashLine
                dashPattern: [4, 4]
                fillColor: "transparent"
                PathSvg {
                    readonly property real w: row.width - 4
                    readonly property real h: row.height - 4
                    path: "M 8 0 L " + (w - 8) + " 0 Q " + w + " 0 " + w + " 8 L " + w + " " + (h - 8)
                          + " Q " + w + " " + h + " " + (w - 8) + " " + h + " L 8 " + h + " Q 0 " + h + " 0 " + (h - 8)
                          + " L 0 8 Q 0 0 8 0 Z"
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.rowRadius
        color: "transparent"
        border.width: row.isFocused ? 1 : 0
        border.color: Theme.white(0.14)
    }
    Rectangle {
        objectName: "accentBar"
        visible: row.accent !== SessionRowLook.Accent.None
        x: 0; y: 4; width: 2; height: row.height - 8
        radius: 1
        color: row.accent === SessionRowLook.Accent.Amber ? Theme.statusAttention : Theme.statusWorking
    }

    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        // A click waits out the desktop's double-click interval: a second
        // click makes it the double click that opens the chat, not a click
        // that shows the row's card first.
        onClicked: singleClick.restart()
        onDoubleClicked: {
            singleClick.stop()
            row.action(SessionListController.Chat)
        }
        onContainsMouseChanged: {
            if (containsMouse) tooltipDelay.restart()
            else { tooltipDelay.stop(); tooltip.shown = false }
        }
    }
    Timer { id: singleClick; interval: Application.styleHints.mouseDoubleClickInterval; onTriggered: row.clicked() }
    Timer { id: tooltipDelay; interval: 300; onTriggered: tooltip.shown = true }

    Row {
        id: content
        x: 12
        y: row.vpad
        width: row.width - 22
        spacing: 10
        Column {
            width: content.width - buttons.width - (badge.visible ? badge.width + 10 : 0) - 10
            spacing: 2
            Text {
                Accessible.ignored: true
                width: parent.width
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Theme.leadingAlignment
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
                color: Theme.white(row.titleDimmed ? 0.4 : 0.85)
            }
            Text {
                Accessible.ignored: true
                width: parent.width
                text: row.statusText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Theme.leadingAlignment
                font.pixelSize: Theme.bodySmallSize
                // What a working session does ("Processing…") is read: 4.5:1 at
                // least; a resting one's "Idle" stays faint.
                color: row.statusTone === SessionRowLook.StatusTone.Amber ? Theme.withOpacity(Theme.statusAttention, 0.8)
                     : row.statusTone === SessionRowLook.StatusTone.Dim ? Theme.faintText : Theme.white(0.25)
            }
            Text {
                Accessible.ignored: true
                visible: row.needsUser && row.detail.length > 0
                width: parent.width
                text: row.detail.split("\n")[0]
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Theme.leadingAlignment
                font.pixelSize: Theme.smallSize
                color: Theme.attentionText
            }
        }
        Rectangle {
            id: badge
            visible: row.hookMissing
            anchors.verticalCenter: parent.verticalCenter
            width: badgeText.implicitWidth + 10
            height: badgeText.implicitHeight + 4
            radius: 3
            color: "transparent"
            border.color: Theme.white(0.12)
            Text {
                Accessible.ignored: true
                id: badgeText
                anchors.centerIn: parent
                text: "no hook"
                textFormat: Text.PlainText
                font.pixelSize: Theme.captionSize
                font.weight: Font.Medium
                font.family: Theme.monoFamily
                color: Theme.white(0.35)
            }
        }
        Row {
            id: buttons
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            // The buttons stay made; the card's button shows while the session
            // waits for the user (a model that changed with it would make
            // the buttons again at each change).
            Repeater {
                model: [SessionListController.GoToCard, SessionListController.Chat, SessionListController.Terminal]
                Item {
                    required property int modelData
                    // the Repeater puts the buttons in their row, in this row's row
                    readonly property SessionRow session: parent ? parent.parent.parent as SessionRow : null
                    visible: modelData !== SessionListController.GoToCard || (session !== null && session.needsUser)
                    width: 28; height: 28
                    Text {
                        Accessible.ignored: true
                        anchors.centerIn: parent
                        text: parent.modelData === SessionListController.GoToCard ? "\u2691"
                              : parent.modelData === SessionListController.Chat ? "\u270E" : ">_"
                        textFormat: Text.PlainText
                        font.pixelSize: parent.modelData === SessionListController.Terminal ? Theme.bodySmallSize : Theme.bodySize
                        font.weight: parent.modelData === SessionListController.Terminal ? Font.DemiBold : Font.Normal
                        font.family: parent.modelData === SessionListController.Terminal ? Theme.monoFamily : ""
                        color: Theme.white(0.4)
                    }
                    MouseArea { anchors.fill: parent; onClicked: parent.session.action(parent.modelData) }
                }
            }
        }
    }

    // Usage card, after the pointer rested 300 ms on the row.
    Rectangle {
        id: tooltip
        property bool shown: false
        z: 10
        visible: opacity > 0
        opacity: shown && row.hasTooltip ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
        anchors.right: parent.right
        anchors.rightMargin: 10
        y: 36
        width: tips.implicitWidth + 20
        height: tips.implicitHeight + 16
        radius: 6
        color: Qt.rgba(0.12, 0.12, 0.12, 1)
        border.color: Theme.white(0.08)
        readonly property bool shaded: visible && GraphicsInfo.api !== GraphicsInfo.Software
        onShadedChanged: if (shaded) Shadows.load()
        layer.enabled: shaded && Shadows.tooltip !== null
        layer.effect: Shadows.tooltip
        Column {
            id: tips
            x: 10; y: 8
            spacing: 3
            // The labels are the model; the values are read by place, so a
            // change of the context's use (each answer) re-binds one text
            // instead of making the card's rows again.
            Repeater {
                model: ["model", "context", "cache read"]
                Row {
                    required property string modelData
                    required property int index
                    // in the card's column, in the card, in the session's row
                    readonly property SessionRow session: parent ? parent.parent.parent as SessionRow : null
                    spacing: 12
                    Text { width: 66; text: parent.modelData; textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; font.family: Theme.monoFamily; color: Theme.white(0.4) }
                    Text {
                        text: !parent.session ? "" : parent.index === 0 ? parent.session.tooltipModel
                              : parent.index === 1 ? parent.session.tooltipContext : parent.session.tooltipCacheRead
                        textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; font.family: Theme.monoFamily; font.weight: Font.Medium; color: Theme.white(0.75)
                    }
                }
            }
        }
    }
}
