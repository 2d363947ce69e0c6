import QtQuick
import QtQuick.Shapes

// A monochrome cat-head mark for GitHub, drawn in `color`: a head with two
// ears inside a ring.
Item {
    id: root
    property color color: "white"
    implicitWidth: 12
    implicitHeight: 12

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: root.color
            strokeWidth: Math.max(1, root.width / 12)
            fillColor: "transparent"
            PathAngleArc {
                centerX: root.width / 2; centerY: root.height / 2
                radiusX: root.width / 2 - root.width / 24; radiusY: root.height / 2 - root.height / 24
                startAngle: 0; sweepAngle: 360
            }
        }
        ShapePath {
            strokeColor: "transparent"
            fillColor: root.color
            startX: root.width * 0.28; startY: root.height * 0.62
            PathLine { x: root.width * 0.30; y: root.height * 0.24 }
            PathLine { x: root.width * 0.42; y: root.height * 0.34 }
            PathLine { x: root.width * 0.58; y: root.height * 0.34 }
            PathLine { x: root.width * 0.70; y: root.height * 0.24 }
            PathLine { x: root.width * 0.72; y: root.height * 0.62 }
            PathQuad { x: root.width * 0.28; y: root.height * 0.62; controlX: root.width * 0.5; controlY: root.height * 0.84 }
        }
    }
}
