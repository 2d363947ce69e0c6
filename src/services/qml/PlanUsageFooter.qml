import QtQuick
import Halcyra.Theme
import Halcyra.Services

// The strip under the session list: the plan usage once it is loaded, until
// then where connecting stands. All state comes from `model`
// (PlanUsageFooterModel); the buttons call back into it.
Item {
    id: root
    property PlanUsageFooterModel model: null
    property bool reduceMotion: false
    readonly property string stateName: model ? model.stateName : "idle"

    implicitHeight: content.implicitHeight + 12

    // Hairline across the top.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: Theme.white(0.04)
    }

    // A new state or figure fades the content in again.
    readonly property string animationKey: model ? model.animationKey : ""
    onAnimationKeyChanged: appear.restart()
    NumberAnimation {
        id: appear
        target: content
        property: "opacity"
        from: 0.3
        to: 1
        duration: 350
        easing.type: Easing.OutBack
    }

    component Label: Text {
        property real alpha: 0.85
        property bool mono: false
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySmallSize
        font.family: mono ? Theme.monoFamily : Application.font.family
        color: Theme.white(alpha)
    }
    component StatusDot: Rectangle {
        width: 6
        height: 6
        radius: 3
        color: Qt.rgba(1.0, 0.3, 0.3, 0.6)
    }

    Item {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 2
        anchors.rightMargin: 2
        anchors.topMargin: 10
        implicitHeight: 26

        // ok: one gauge per window, then the routines count, the summary and
        // the extra-usage mark at the right end.
        Row {
            id: usageRow
            visible: root.stateName === "ok"
            anchors.verticalCenter: parent.verticalCenter
            // Never under the summary on a narrow panel.
            width: Math.min(implicitWidth, parent.width - (summaryRow.visible ? summaryRow.width + 10 : 0))
            clip: true
            spacing: root.model && root.model.compact ? 10 : 14
            Repeater {
                model: root.model ? root.model.bars : []
                delegate: Row {
                    id: bar
                    required property var modelData
                    // the Repeater puts the bars in their row, in this footer's body
                    readonly property PlanUsageFooter footer: parent ? parent.parent.parent as PlanUsageFooter : null
                    spacing: 6
                    Label { textFormat: Text.PlainText; text: bar.modelData.label; mono: true; font.pixelSize: Theme.captionSize; font.weight: Font.Medium; font.letterSpacing: 0.5; alpha: 0.4; anchors.verticalCenter: parent.verticalCenter }
                    Label { textFormat: Text.PlainText; text: bar.modelData.percentText; mono: true; font.pixelSize: Theme.smallSize; alpha: 0.55; anchors.verticalCenter: parent.verticalCenter }
                    Rectangle {
                        width: 36
                        height: 2
                        radius: 1
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.white(0.1)
                        Rectangle {
                            width: bar.modelData.fillWidth
                            height: parent.height
                            radius: 1
                            color: Theme.white(bar.modelData.fillOpacity)
                        }
                    }
                    Label { textFormat: Text.PlainText; visible: bar.footer !== null && bar.footer.model !== null && !bar.footer.model.compact && text !== ""; text: bar.modelData.resetLabel; mono: true; font.pixelSize: Theme.captionSize; alpha: 0.28; anchors.verticalCenter: parent.verticalCenter }
                }
            }
            Row {
                visible: root.model && root.model.routinesText !== ""
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter
                Label { textFormat: Text.PlainText; text: "ROUTINES"; mono: true; font.pixelSize: Theme.captionSize; font.weight: Font.Medium; font.letterSpacing: 0.5; alpha: 0.4 }
                Label { textFormat: Text.PlainText; text: root.model ? root.model.routinesText : ""; mono: true; font.pixelSize: Theme.smallSize; alpha: 0.55 }
            }
        }
        Row {
            id: summaryRow
            visible: root.stateName === "ok"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14
            Label { textFormat: Text.PlainText; visible: text !== ""; text: root.model ? root.model.resetsSummary : ""; mono: true; font.pixelSize: Theme.captionSize; alpha: 0.28; anchors.verticalCenter: parent.verticalCenter }
            Label {
                textFormat: Text.PlainText
                visible: root.model && root.model.extraUsage
                text: "\u00B7"
                mono: true
                font.pixelSize: Theme.labelSize
                alpha: 0.35
                anchors.verticalCenter: parent.verticalCenter
                HoverHandler { id: extraHover }
                ToolTipText { visible: extraHover.hovered }
            }
        }

        // Every other state: a status on the left, its buttons on the right.
        Row {
            visible: root.stateName !== "ok"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            StatusDot { visible: root.stateName === "denied" || root.stateName === "error"; anchors.verticalCenter: parent.verticalCenter }
            Item {
                visible: root.stateName === "prompting"
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                UsageSpinner { objectName: "usageSpinner"; anchors.centerIn: parent; visible: !root.reduceMotion && parent.visible }
                Label { objectName: "usageStillMark"; textFormat: Text.PlainText; anchors.centerIn: parent; visible: root.reduceMotion; text: "\u21BB"; font.pixelSize: Theme.labelSize; alpha: 0.55 }
            }
            Column {
                spacing: 1
                anchors.verticalCenter: parent.verticalCenter
                Label {
                    textFormat: Text.PlainText
                    text: ({
                        idle: "See your Claude usage here",
                        previewing: "Halcyra will read Claude Code's credentials",
                        prompting: "reading Claude Code's credentials\u2026",
                        denied: "Credentials file not readable",
                        reconnectRequired: "Claude Code session expired",
                        error: root.model ? root.model.errorText : "",
                        cliMissing: "Install Claude Code to see usage"
                    })[root.stateName] || ""
                    alpha: root.stateName === "idle" || root.stateName === "reconnectRequired" ? 0.7
                         : root.stateName === "cliMissing" ? 0.55 : 0.85
                }
                Row {
                    spacing: 4
                    visible: root.stateName === "previewing" || root.stateName === "prompting"
                    Label { textFormat: Text.PlainText; text: "from"; font.pixelSize: Theme.smallSize; alpha: 0.55 }
                    Label { textFormat: Text.PlainText; text: root.model ? root.model.credentialsPath : ""; mono: true; font.pixelSize: Theme.smallSize; alpha: 0.7 }
                }
                Label { textFormat: Text.PlainText; visible: root.stateName === "reconnectRequired"; text: "run: claude"; mono: true; font.pixelSize: Theme.smallSize; alpha: 0.55 }
                Row {
                    spacing: 4
                    visible: root.stateName === "cliMissing"
                    Label { textFormat: Text.PlainText; text: "run:"; font.pixelSize: Theme.smallSize; alpha: 0.55; anchors.baseline: cmd.baseline }
                    Label { textFormat: Text.PlainText; id: cmd; text: "claude"; mono: true; font.pixelSize: Theme.bodySmallSize; alpha: 0.85 }
                }
            }
        }
        Row {
            visible: root.stateName !== "ok"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            // Cancel: plain text, no fill.
            Item {
                visible: root.stateName === "previewing"
                implicitWidth: cancelLabel.implicitWidth + 16
                implicitHeight: 26
                Accessible.role: Accessible.Button
                Accessible.name: "Cancel"
                Accessible.description: "Cancels the connect flow, returns to idle"
                Label { textFormat: Text.PlainText; id: cancelLabel; anchors.centerIn: parent; text: "Cancel"; font.pixelSize: Theme.bodySmallSize; alpha: 0.55 }
                MouseArea { anchors.fill: parent; onClicked: root.model.cancel() }
            }
            PillButton {
                visible: root.stateName === "previewing"
                text: "Continue"
                hint: "Reads Claude Code's credentials file once; nothing is written"
                onClicked: root.model.continueConnect()
            }
            PillButton {
                visible: root.stateName === "idle" || root.stateName === "denied" || root.stateName === "error"
                         || root.stateName === "reconnectRequired"
                text: root.stateName === "idle" ? "Connect" : root.stateName === "reconnectRequired" ? "Reconnect" : "Retry"
                hint: root.stateName === "idle" ? "Reads your Claude Code credentials file"
                    : root.stateName === "denied" ? "Tries to re-read your Claude Code credentials"
                    : root.stateName === "error" ? "Retries reading your Claude Code credentials"
                    : "After running claude in a terminal, click to re-read your credentials"
                onClicked: root.model.connectAccount()
            }
        }
    }

    component ToolTipText: Rectangle {
        y: -height - 4
        x: -width + 8
        width: tip.implicitWidth + 12
        height: tip.implicitHeight + 6
        radius: 4
        color: Theme.cardGrey
        Text {
            id: tip
            anchors.centerIn: parent
            text: "Extra usage enabled \u2014 billing overflow is active"
            textFormat: Text.PlainText
            font.pixelSize: Theme.smallSize
            color: Theme.white(0.85)
        }
    }
}
