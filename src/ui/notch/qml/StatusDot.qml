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
        // Two plain items of the dot's own: each beat re-evaluates their scale
        // and opacity as arithmetic on the throb, nothing looked up.
        SoftGlow {
            objectName: "attentionGlow"
            visible: dot.attention
            x: (capsule.width - width) / 2
            y: (capsule.height - height) / 2
            width: capsule.width + 2 * 20
            height: capsule.height + 2 * 20
            radius: 20
            cornerRadius: capsule.radius
            color: Theme.statusAttention
            scale: (capsule.height + 2 * (12 + 8 * dot.p)) / height
            opacity: 0.1 + 0.15 * dot.p
        }
        SoftGlow {
            objectName: "attentionGlow"
            visible: dot.attention
            x: (capsule.width - width) / 2
            y: (capsule.height - height) / 2
            width: capsule.width + 2 * 10
            height: capsule.height + 2 * 10
            radius: 10
            cornerRadius: capsule.radius
            color: Theme.statusAttention
            scale: (capsule.height + 2 * (6 + 4 * dot.p)) / height
            opacity: 0.3 + 0.3 * dot.p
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
