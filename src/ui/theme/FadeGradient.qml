import QtQuick

// A vertical fade from `topOpacity` to `bottomOpacity` of black, 24 high,
// laid over the edge of the list; it takes no clicks.
Rectangle {
    id: fade
    property real topOpacity: 0
    property real bottomOpacity: 0
    height: 24
    enabled: false
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.rgba(0, 0, 0, fade.topOpacity) }
        GradientStop { position: 1; color: Qt.rgba(0, 0, 0, fade.bottomOpacity) }
    }
}
