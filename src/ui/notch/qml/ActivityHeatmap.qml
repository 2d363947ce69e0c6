import QtQuick
import Halcyra.Panel
import Halcyra.Notch
import Halcyra.Theme

// 4 × 5 cells twinkling green, more often and brighter with more active
// sessions; a lit cell above 0.3 glows. The cells follow the clock, which
// ticks only while the grid is on screen and something is active.
Item {
    id: heatmap
    property real intensity: 0
    readonly property bool twinkling: intensity > 0.05 && visible
    readonly property real twinkleTime: clock.ms
    implicitWidth: 34
    implicitHeight: 23
    clip: true

    FrameClock { id: clock; running: heatmap.twinkling; interval: 33 }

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
                // the Repeater puts the cells in this heatmap's grid
                readonly property ActivityHeatmap map: parent ? parent.parent as ActivityHeatmap : null
                readonly property real b: map && map.twinkling
                                         ? NotchVisuals.heatmapBrightness(index, map.intensity, map.twinkleTime) : 0
                width: 6
                height: 5
                SoftGlow {
                    visible: cell.b > 0.3
                    x: -3; y: -3
                    width: 12; height: 11
                    radius: 3
                    cornerRadius: 1
                    color: Theme.statusWorking
                    opacity: cell.b * 0.4
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 1
                    color: cell.b > 0.1 ? Theme.withOpacity(Theme.statusWorking, cell.b * 0.7 + 0.15)
                                        : Theme.white(0.03)
                }
            }
        }
    }
}
