import QtQuick
import Qt5Compat.GraphicalEffects
import Halcyra.Notch

// One counter of the closed and opened headers: a capsule with the count,
// popping when the count grows; the attention dot throbs and glows in step
// with the clock.
Item {
    id: dot
    required property int count
    required property string category // "completed", "running", "attention"
    property bool springAnimating: false
    property real throb: 0
    readonly property bool attention: category === "attention"
    readonly property real p: attention && !springAnimating ? throb : 0

    implicitWidth: capsule.width
    implicitHeight: 18
    opacity: attention && !springAnimating ? 0.6 + 0.4 * p : 1.0
    scale: springAnimating ? 1.2 : 1.0
    Behavior on scale { SpringAnimation { spring: 4; damping: 0.35 } }

    property int previousCount: count
    onCountChanged: {
        if (count > previousCount) {
            springAnimating = true
            popReset.restart()
        }
        previousCount = count
    }
    Timer { id: popReset; interval: 250; onTriggered: dot.springAnimating = false }
    Timer {
        interval: 33
        repeat: true
        running: dot.attention && !dot.springAnimating && dot.visible
        triggeredOnStart: true
        onTriggered: dot.throb = NotchVisuals.throb(Date.now())
    }

    RectangularGlow {
        anchors.fill: capsule
        visible: dot.attention
        glowRadius: 6 + 4 * dot.p
        spread: 0.1
        cornerRadius: capsule.radius + glowRadius
        color: Qt.rgba(NotchVisuals.amber.r, NotchVisuals.amber.g, NotchVisuals.amber.b, 0.3 + 0.3 * dot.p)
    }
    Rectangle {
        id: capsule
        width: Math.max(18, label.implicitWidth) + (dot.count > 9 ? 10 : 0)
        height: 18
        radius: 9
        color: dot.category === "completed" ? Qt.rgba(1, 1, 1, 0.35)
             : dot.category === "running" ? NotchVisuals.green : NotchVisuals.amber
        Text {
            id: label
            anchors.centerIn: parent
            text: NotchVisuals.dotLabel(dot.count)
            font.pixelSize: 10
            font.bold: true
            color: dot.attention ? "white" : "black"
        }
    }
}
