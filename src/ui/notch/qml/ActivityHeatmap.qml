import QtQuick
import Halcyra.Notch

// 4 × 5 cells twinkling green, more often and brighter with more active sessions.
Item {
    id: heatmap
    property real intensity: 0
    property real now: Date.now()
    implicitWidth: 34
    implicitHeight: 23
    clip: true

    Timer {
        interval: 33
        repeat: true
        running: heatmap.intensity > 0 && heatmap.visible
        onTriggered: heatmap.now = Date.now()
    }

    Grid {
        anchors.centerIn: parent
        rows: 4
        columns: 5
        spacing: 1
        Repeater {
            model: 20
            Rectangle {
                required property int index
                readonly property real b: heatmap.intensity > 0
                                         ? NotchVisuals.heatmapBrightness(index, heatmap.intensity, heatmap.now) : 0
                width: 6
                height: 5
                radius: 1
                color: b > 0.1 ? Qt.rgba(NotchVisuals.green.r, NotchVisuals.green.g, NotchVisuals.green.b, b * 0.7 + 0.15)
                               : Qt.rgba(1, 1, 1, 0.03)
            }
        }
    }
}
