import QtQuick
import Halcyra.Walkthrough
import Halcyra.Panel
import Halcyra.Theme

// The walkthrough's full-screen view: the entrance (a dot rises into the
// notch and hands over to a glow around the screen's edges), the notch
// decorations of the first two steps, what the current step asks, the
// acknowledgment line and the step dots. It handles no keys: the coordinator
// gets them through the key router.
Item {
    id: root

    required property Coordinator coordinator
    property bool reduceMotion: false
    readonly property color accent: Theme.terracotta

    // The edge glow breathes in and out every 4 s on the panel's one frame
    // clock (30 frames a second, on the beats the notch's animations share).
    // The software scene graph repaints what changes, and a breathing glow
    // changes four strips the length of the screen on every frame: there, as
    // where shadows are dropped, it holds still.
    property bool glowHeldStill: GraphicsInfo.api === GraphicsInfo.Software
    readonly property bool glowBreathes: root.effectsVisible && !root.reduceMotion && !root.glowHeldStill
    readonly property real edgeGlowOpacity: glowBreathes ? root.breath(glowClock.ms - root.glowSince) : 0.2
    property real glowSince: 0 // each breathing starts from no glow
    onGlowBreathesChanged: if (glowBreathes) glowSince = Date.now()
    // 0 to 0.35 and back over 4 s, easing in and out at both ends.
    function breath(ms: real): real {
        const half = (ms % 4000) / 2000
        const t = half < 1 ? half : 2 - half
        const eased = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t)
        return 0.35 * eased
    }
    property bool entranceComplete: false
    property bool dotVisible: false
    property bool dotAtNotch: false
    property bool effectsVisible: false
    property bool contentVisible: false

    readonly property real midX: width * 0.5
    readonly property real midY: height * 0.5
    readonly property real notchY: 20
    readonly property real contentY: height * 0.55
    readonly property int step: coordinator.currentStep

    function finishEntrance() {
        root.entranceComplete = true
        root.effectsVisible = true
        root.contentVisible = true
        root.coordinator.entranceComplete = true
    }

    Component.onCompleted: {
        if (root.reduceMotion)
            finishEntrance()
        else
            entrance.start()
    }
    onReduceMotionChanged: if (reduceMotion && !entranceComplete) { entrance.stop(); finishEntrance() }

    SequentialAnimation {
        id: entrance
        PauseAnimation { duration: 500 }
        PropertyAction { target: root; property: "dotVisible"; value: true }
        PauseAnimation { duration: 700 }
        PropertyAction { target: root; property: "dotAtNotch"; value: true }
        PauseAnimation { duration: 700 }
        PropertyAction { target: root; property: "effectsVisible"; value: true }
        PauseAnimation { duration: 600 }
        ScriptAction { script: root.finishEntrance() }
    }

    // Entrance dot
    Rectangle {
        visible: !root.entranceComplete && !root.reduceMotion
        width: 20; height: 20; radius: 10
        color: root.accent
        x: root.midX - width / 2
        y: (root.dotAtNotch ? root.notchY : root.midY) - height / 2
        opacity: !root.dotVisible || root.effectsVisible ? 0 : 1
        Behavior on y { SpringAnimation { spring: 3; damping: 0.3; epsilon: 0.5 } }
        Behavior on opacity { NumberAnimation { duration: 400 } }
        Rectangle {
            anchors.centerIn: parent
            width: 52; height: 52; radius: 26
            color: Theme.withOpacity(root.accent, 0.18)
        }
    }

    // Edge glow: the accent fading inwards from every edge.
    Item {
        id: edgeGlow
        anchors.fill: parent
        visible: !root.reduceMotion
        opacity: root.effectsVisible ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
        readonly property real depth: 70
        readonly property real inner: root.edgeGlowOpacity
        Rectangle {
            width: parent.width; height: edgeGlow.depth
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.withOpacity(root.accent, edgeGlow.inner) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            y: parent.height - height; width: parent.width; height: edgeGlow.depth
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Theme.withOpacity(root.accent, edgeGlow.inner) }
            }
        }
        Rectangle {
            width: edgeGlow.depth; height: parent.height
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.withOpacity(root.accent, edgeGlow.inner) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            x: parent.width - width; width: edgeGlow.depth; height: parent.height
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Theme.withOpacity(root.accent, edgeGlow.inner) }
            }
        }
    }
    FrameClock { id: glowClock; running: root.glowBreathes && root.visible }

    // Notch radar, on the intro.
    Item {
        visible: opacity > 0
        opacity: root.step === 0 && root.effectsVisible && !root.reduceMotion ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 300 } }
        width: 500; height: 300
        x: root.midX - width / 2
        y: 40 - height / 2
        RadarRing {
            anchors.fill: parent
            downwardOnly: true
            intensity: 0.8
            notchSize: 80
            showNotchShape: false
            ringInterval: 1.5
            maxRings: 3
            ringColor: root.accent
        }
    }

    // Notch gradient, on the hotkey step.
    Rectangle {
        width: parent.width; height: 60
        visible: opacity > 0
        opacity: root.step === 1 && root.effectsVisible && !root.reduceMotion ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 300 } }
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.withOpacity(root.accent, 0.5) }
            GradientStop { position: 1; color: "transparent" }
        }
    }

    // Step content
    Loader {
        id: stepContent
        active: root.contentVisible && root.step !== 4
        x: root.midX - width / 2
        y: root.contentY - height / 2
        sourceComponent: root.step === 0 ? introContent : root.step === 1 ? notchStep : cardStep
        onLoaded: if (!root.reduceMotion) fadeIn.restart()
        NumberAnimation { id: fadeIn; target: stepContent.item; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad }
    }
    // The loaded steps read this view through the Loader they are loaded into.
    Component {
        id: introContent
        Column {
            id: intro
            readonly property OverlayView overlay: parent.parent as OverlayView // in a Loader of this view
            function glowing(key: string): bool {
                const keys = overlay.coordinator.glowingKeys
                for (let i = 0; i < keys.length; ++i) {
                    if (keys[i] === key)
                        return true
                }
                return false
            }
            spacing: 0
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Halcyra")
                textFormat: Text.PlainText
                font.pixelSize: 36
                font.bold: true
                font.letterSpacing: -1.5
                color: "white"
            }
            Item { width: 1; height: 10 }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Your remote control for Claude Code.")
                textFormat: Text.PlainText
                font.pixelSize: 16
                color: Theme.secondaryText
            }
            Item { width: 1; height: 24 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6
                Text { anchors.verticalCenter: parent.verticalCenter; text: qsTr("Press"); textFormat: Text.PlainText; font.pixelSize: Theme.titleSize; font.weight: Font.Medium; color: Theme.white(0.2) }
                KeyCap {
                    anchors.verticalCenter: parent.verticalCenter
                    label: "⏎"
                    capState: intro.glowing("⏎") ? 2 : intro.overlay.coordinator.nudgedKey === "⏎" ? 3 : 1
                    reduceMotion: intro.overlay.reduceMotion
                }
                Text { anchors.verticalCenter: parent.verticalCenter; text: qsTr("to begin"); textFormat: Text.PlainText; font.pixelSize: Theme.titleSize; font.weight: Font.Medium; color: Theme.white(0.2) }
            }
        }
    }
    Component {
        id: notchStep
        StepPanel {
            readonly property OverlayView overlay: parent.parent as OverlayView // in a Loader of this view
            coordinator: overlay.coordinator
            reduceMotion: overlay.reduceMotion
        }
    }
    Component {
        id: cardStep
        InstructionLine {
            id: instruction
            readonly property OverlayView overlay: parent.parent as OverlayView // in a Loader of this view
            content: instruction.overlay.coordinator.instruction
            canSkip: true
            reduceMotion: instruction.overlay.reduceMotion
            onSkip: instruction.overlay.coordinator.skipToNextStep()
        }
    }

    // Acknowledgment line
    Text {
        x: root.midX - width / 2
        y: root.contentY + 50 - height / 2
        text: root.coordinator.acknowledgment
        textFormat: Text.PlainText
        font.pixelSize: Theme.titleSize
        font.weight: Font.Medium
        color: Theme.white(0.4)
        opacity: text.length > 0 ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 250 } }
    }

    // Sign-in step
    Loader {
        active: root.contentVisible && root.step === 4
        x: root.midX - width / 2
        y: root.contentY - height / 2
        sourceComponent: SignInStep {
            readonly property OverlayView overlay: parent.parent as OverlayView // in a Loader of this view
            coordinator: overlay.coordinator
        }
    }

    // Step dots
    Row {
        visible: root.contentVisible
        spacing: 8
        x: root.midX - width / 2
        y: root.height - 48 - height / 2
        Repeater {
            model: 5
            Rectangle {
                id: dot
                required property int index
                // in the row of dots
                readonly property OverlayView overlay: parent ? parent.parent as OverlayView : null
                readonly property int step: overlay ? overlay.step : 0
                anchors.verticalCenter: parent.verticalCenter
                width: index === step ? 20 : 6
                height: 6
                radius: 3
                color: index <= step ? (overlay ? overlay.accent : "transparent") : Theme.white(0.15)
                Behavior on width { NumberAnimation { duration: dot.overlay?.reduceMotion ? 0 : 300; easing.type: Easing.OutBack } }
            }
        }
    }

    // The question before a quit while the walkthrough runs, on an opaque
    // card of its own so the step's heading beneath never shows through.
    Rectangle {
        anchors.fill: parent
        visible: root.coordinator.leaveQuestion
        color: Qt.rgba(0, 0, 0, 0.6)
        MouseArea { anchors.fill: parent } // nothing underneath takes the click
        Rectangle {
            objectName: "leaveQuestionCard"
            anchors.centerIn: parent
            width: question.width + 64
            height: question.height + 56
            radius: 16
            color: "black"
            border.width: 1
            border.color: Theme.white(0.15)
        }
        Column {
            id: question
            anchors.centerIn: parent
            spacing: 14
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Leave the walkthrough?")
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                color: "white"
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("The walkthrough will not come back.")
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
                color: Theme.white(0.5)
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 12
                Repeater {
                    model: [{ label: qsTr("Keep Exploring"), leave: false }, { label: qsTr("Quit"), leave: true }]
                    Rectangle {
                        id: answer
                        required property var modelData
                        // in the row of answers, in the question's column and rectangle
                        readonly property OverlayView overlay: parent ? parent.parent.parent.parent as OverlayView : null
                        width: Math.max(96, answerLabel.implicitWidth + 32)
                        height: 32
                        radius: 8
                        color: modelData.leave || !overlay ? Theme.white(0.08) : overlay.accent
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                        Accessible.onPressAction: answer.overlay.coordinator.answerLeave(answer.modelData.leave)
                        Text {
                            id: answerLabel
                            anchors.centerIn: parent
                            text: parent.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.bodySize
                            font.weight: Font.DemiBold
                            color: "white"
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: answer.overlay.coordinator.answerLeave(answer.modelData.leave)
                        }
                    }
                }
            }
        }
    }

    // What the walkthrough last announced, for screen readers that follow name changes.
    Item {
        objectName: "announcement"
        width: 1; height: 1
        Accessible.role: Accessible.StatusBar
        Accessible.name: root.coordinator.announcement
    }
}
