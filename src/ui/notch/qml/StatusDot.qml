import QtQuick
import Halcyra.Notch
import Halcyra.Theme

// One counter of the closed and opened headers: a capsule with the count,
// popping when the count grows; the attention dot throbs and glows in step
// with the clock. The glows are drawn once and breathe by opacity and scale;
// the clock ticks only while an attention dot is on screen and not popping.
Item {
    id: dot
    required property int count
    required property string category // "completed", "running", "attention"
    property bool springAnimating: false
    readonly property bool attention: category === "attention"
    readonly property bool throbbing: attention && !springAnimating && visible
    readonly property real p: throbbing ? clock.throb : 0
    // the capsule's shape, which the glows follow
    readonly property real capsuleWidth: capsule.width
    readonly property real capsuleHeight: capsule.height
    readonly property real capsuleRadius: capsule.radius

    implicitWidth: capsule.width
    implicitHeight: 18

    ThrobClock { id: clock; running: dot.throbbing }

    property int previousCount: count
    onCountChanged: {
        if (count > previousCount) {
            springAnimating = true
            popReset.restart()
        }
        previousCount = count
    }
    Timer { id: popReset; interval: 250; onTriggered: dot.springAnimating = false }

    Item {
        id: body
        width: capsule.width
        height: capsule.height
        opacity: dot.attention && !dot.springAnimating ? 0.6 + 0.4 * dot.p : 1.0
        scale: dot.springAnimating ? 1.2 : 1.0
        Behavior on scale {
            SpringAnimation {
                spring: NotchVisuals.spring(dot.springAnimating ? 0.5 : 0.6)
                damping: NotchVisuals.damping(dot.springAnimating ? 0.5 : 0.6, dot.springAnimating ? 0.7 : 0.8)
                epsilon: 0.002
            }
        }
        // Outer and inner glow: radius 12 + 8p at 0.1 + 0.15p, 6 + 4p at 0.3 + 0.3p.
        Repeater {
            model: dot.attention ? [{ rest: 12, grow: 8, base: 0.1, gain: 0.15 }, { rest: 6, grow: 4, base: 0.3, gain: 0.3 }] : []
            SoftGlow {
                required property var modelData
                // the Repeater puts the glows in this dot's body
                readonly property StatusDot owner: parent ? parent.parent as StatusDot : null
                readonly property real capsuleWidth: owner ? owner.capsuleWidth : 0
                readonly property real capsuleHeight: owner ? owner.capsuleHeight : 0
                readonly property real throb: owner ? owner.p : 0
                readonly property real full: modelData.rest + modelData.grow
                objectName: "attentionGlow"
                x: (capsuleWidth - width) / 2
                y: (capsuleHeight - height) / 2
                width: capsuleWidth + 2 * full
                height: capsuleHeight + 2 * full
                radius: full
                cornerRadius: owner ? owner.capsuleRadius : 0
                color: Theme.statusAttention
                scale: (capsuleHeight + 2 * (modelData.rest + modelData.grow * throb)) / height
                opacity: modelData.base + modelData.gain * throb
            }
        }
        Rectangle {
            id: capsule
            width: Math.max(18, label.implicitWidth) + (dot.count > 9 ? 10 : 0)
            height: 18
            radius: 9
            color: dot.category === "completed" ? Theme.white(0.35)
                 : dot.category === "running" ? Theme.statusWorking : Theme.statusAttention
            Text {
                id: label
                anchors.centerIn: parent
                text: NotchVisuals.dotLabel(dot.count)
                textFormat: Text.PlainText
                font.pixelSize: Theme.smallSize
                font.bold: true
                color: dot.attention ? "white" : "black"
            }
        }
    }
}
