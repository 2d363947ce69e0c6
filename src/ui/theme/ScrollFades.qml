import QtQuick

// Laid over a scrolling view (anchors.fill on it): a fade to the panel's black
// at each edge its content goes on past, the sign that there is more to
// scroll to. It takes no clicks.
Item {
    id: fades
    required property Flickable flickable
    property real size: 24
    enabled: false
    readonly property bool moreAbove: flickable.visibleArea.yPosition > 0.001
    readonly property bool moreBelow: flickable.visibleArea.yPosition + flickable.visibleArea.heightRatio < 0.999
    FadeGradient {
        objectName: "fadeAbove"
        visible: fades.moreAbove
        width: fades.width
        height: fades.size
        topOpacity: 0.9
        bottomOpacity: 0
    }
    FadeGradient {
        objectName: "fadeBelow"
        visible: fades.moreBelow
        y: fades.height - height
        width: fades.width
        height: fades.size
        topOpacity: 0
        bottomOpacity: 0.9
    }
}
