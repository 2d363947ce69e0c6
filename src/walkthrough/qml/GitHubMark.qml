import QtQuick
import QtQuick.Shapes

// The mark on the GitHub buttons: a ring around a small branch, in the
// foreground colour it is given.
Item {
    id: mark
    property color color: "black"
    implicitWidth: 16
    implicitHeight: 16

    Shape {
        anchors.fill: parent
        antialiasing: true
        ShapePath {
            strokeColor: mark.color
            strokeWidth: mark.width / 9
            fillColor: "transparent"
            PathAngleArc {
                centerX: mark.width / 2; centerY: mark.height / 2
                radiusX: mark.width / 2 - mark.width / 18; radiusY: radiusX
                startAngle: 0; sweepAngle: 360
            }
        }
        ShapePath {
            strokeColor: mark.color
            strokeWidth: mark.width / 10
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            startX: mark.width * 0.4; startY: mark.height * 0.28
            PathLine { x: mark.width * 0.4; y: mark.height * 0.72 }
            PathMove { x: mark.width * 0.4; y: mark.height * 0.56 }
            PathQuad { x: mark.width * 0.64; y: mark.height * 0.36; controlX: mark.width * 0.64; controlY: mark.height * 0.52 }
        }
    }
}
