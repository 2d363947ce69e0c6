import QtQuick
import Halcyra.Panel
import QtQuick.Shapes
import Halcyra.Theme

// A 70 % arc turning clockwise once every 1.2 s while it is on screen.
Item {
    id: root
    implicitWidth: 12
    implicitHeight: 12

    Shape {
        anchors.fill: parent
        antialiasing: true
        ShapePath {
            strokeColor: Theme.white(0.55)
            strokeWidth: 1.5
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: root.width / 2
                centerY: root.height / 2
                radiusX: root.width / 2 - 1
                radiusY: root.height / 2 - 1
                startAngle: -90
                sweepAngle: 252
            }
        }
        // A turn in 1.2 s, stepped by the app's frame clock.
        FrameClock { id: clock; running: root.visible; interval: 33 }
        rotation: clock.ms % 1200 / 1200 * 360
    }
}
