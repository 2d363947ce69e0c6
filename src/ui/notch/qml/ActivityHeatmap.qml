import QtQuick
import Halcyra.Notch
import Halcyra.Theme

// 4 × 5 cells twinkling green, more often and brighter with more active
// sessions; a lit cell above 0.3 glows. The cells follow the clock, which
// ticks only while the grid is on screen and something is active, and sets
// each cell's colour and glow itself on its beats.
Item {
    id: heatmap
    property real intensity: 0
    readonly property bool twinkling: intensity > 0.05 && visible
    readonly property HeatmapClock clock: heatmapClock
    implicitWidth: 34
    implicitHeight: 23
    clip: true

    HeatmapClock { id: heatmapClock; running: heatmap.twinkling; intensity: heatmap.intensity }

    Grid {
        anchors.centerIn: parent
        rows: 4
        columns: 5
        spacing: 1
        Repeater {
            model: 20
            Item {
                id: cell
                required property int index
                // the Repeater puts the cells in this heatmap's grid; once
                // there, the cell hands its items to the clock
                readonly property ActivityHeatmap map: parent ? parent.parent as ActivityHeatmap : null
                onMapChanged: if (map) map.clock.addCell(index, fill, glow)
                width: 6
                height: 5
                SoftGlow {
                    id: glow
                    visible: false
                    x: -3; y: -3
                    width: 12; height: 11
                    radius: 3
                    cornerRadius: 1
                    color: Theme.statusWorking
                    opacity: 0
                }
                Rectangle {
                    id: fill
                    anchors.fill: parent
                    radius: 1
                    color: Theme.white(0.03)
                }
            }
        }
    }
}
