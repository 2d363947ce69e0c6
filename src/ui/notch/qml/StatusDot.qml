import QtQuick
import Halcyra.Notch
import Halcyra.Theme

// One counter of the closed and opened headers: a capsule with the count,
// popping when the count grows; the attention dot throbs and glows in step
// with the clock. The attention dot is one picture (AttentionCapsule), its
// glows and its fading capsule drawn together, a picture for each step of the
// breath; its clock ticks only while it is on screen and not popping.
Item {
    id: dot
    required property int count
    required property string category // "completed", "running", "attention"
    property bool springAnimating: false
    readonly property bool attention: category === "attention"
    readonly property bool throbbing: attention && !springAnimating && visible

    implicitWidth: capsule.width
    implicitHeight: 18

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
        scale: dot.springAnimating ? 1.2 : 1.0
        Behavior on scale {
            SpringAnimation {
                spring: NotchVisuals.spring(dot.springAnimating ? 0.5 : 0.6)
                damping: NotchVisuals.damping(dot.springAnimating ? 0.5 : 0.6, dot.springAnimating ? 0.7 : 0.8)
                epsilon: 0.002
            }
        }
        // The capsule fades between 0.6 and 1 with the throb; its outer glow
        // reaches 12 + 8p beyond it at 0.1 + 0.15p, the inner 6 + 4p at 0.3 + 0.3p.
        AttentionCapsule {
            objectName: "attentionCapsule"
            visible: dot.attention
            width: capsule.width
            height: capsule.height
            radius: capsule.radius
            color: Theme.statusAttention
            textColor: "white"
            text: label.text
            font: label.font
            breathing: dot.throbbing
        }
        // The other dots' capsule; the attention dot's measure.
        Rectangle {
            id: capsule
            visible: !dot.attention
            width: Math.max(18, label.implicitWidth) + (dot.count > 9 ? 10 : 0)
            height: 18
            radius: 9
            color: dot.category === "completed" ? Theme.white(0.35) : Theme.statusWorking
            Text {
                id: label
                anchors.centerIn: parent
                text: NotchVisuals.dotLabel(dot.count)
                textFormat: Text.PlainText
                font.pixelSize: Theme.smallSize
                font.bold: true
                color: "black"
            }
        }
    }
}
