import QtQuick
import Halcyra.Notch

// 4 × 5 cells twinkling green, more often and brighter with more active
// sessions; a lit cell above 0.3 glows. The clock ticks only while the grid
// is on screen and something is active; the grid is one item, painted again
// when a cell's brightness changed.
Item {
    id: heatmap
    property real intensity: 0
    readonly property bool twinkling: intensity > 0.05 && visible
    readonly property HeatmapClock clock: heatmapClock
    implicitWidth: grid.implicitWidth
    implicitHeight: grid.implicitHeight

    HeatmapClock { id: heatmapClock; running: heatmap.twinkling; intensity: heatmap.intensity }

    HeatmapGrid {
        id: grid
        objectName: "heatmapGrid"
        anchors.centerIn: parent
        width: implicitWidth
        height: implicitHeight
        clock: heatmapClock
    }
}
