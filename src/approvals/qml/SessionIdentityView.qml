import QtQuick
import Qt5Compat.GraphicalEffects
import Halcyra.Theme

// The compact identity line of one session: a dot in the colour of its phase,
// its title, and an optional second line. Stateless; every value comes from
// the caller's model (the title rule and the dot's colour and glow are worked
// out in C++). It sets no width of its own: the caller frames it.
Item {
    id: root
    objectName: "sessionIdentity"
    property string title
    property string detail // the second line; none when empty
    property color dotColor: "transparent"
    property bool dotGlow: false

    implicitWidth: lines.x + Math.max(titleText.implicitWidth, detailText.visible ? detailText.implicitWidth : 0)
    implicitHeight: Math.max(dot.height, lines.implicitHeight)

    // The dot casts a centred shadow in its own colour at 0.3 of its opacity.
    // The effect draws the dot itself too, so it stands in for the plain
    // drawing; the software renderer has no shader effects and goes without.
    Rectangle {
        id: dot
        objectName: "identityDot"
        anchors.verticalCenter: parent.verticalCenter
        width: 7
        height: 7
        radius: 3.5
        color: root.dotColor
        layer.enabled: root.dotGlow && GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: DropShadow {
            cached: true
            transparentBorder: true
            radius: 4
            samples: 9
            // the layer puts its effect beside the dot, in this view
            readonly property color dotColor: (parent as SessionIdentityView).dotColor
            color: Qt.rgba(dotColor.r, dotColor.g, dotColor.b, 0.3)
        }
    }
    Column {
        id: lines
        anchors.verticalCenter: parent.verticalCenter
        x: dot.width + 8
        width: Math.max(0, root.width - x)
        spacing: 1
        Text {
            id: titleText
            objectName: "identityTitle"
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            horizontalAlignment: Theme.leadingAlignment
            font.pixelSize: Theme.bodySmallSize
            font.weight: Font.Medium
            color: "white"
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            id: detailText
            objectName: "identityDetail"
            visible: root.detail.length > 0
            width: parent.width
            text: root.detail
            textFormat: Text.PlainText
            horizontalAlignment: Theme.leadingAlignment
            font.pixelSize: Theme.captionSize
            color: Theme.faintText // what the session does ("Processing… Read"): 4.5:1 at least
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
