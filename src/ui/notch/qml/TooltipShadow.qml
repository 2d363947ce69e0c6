import Qt5Compat.GraphicalEffects

// The shadow under a row's usage card.
DropShadow { radius: 18; verticalOffset: 6; color: Qt.rgba(0, 0, 0, 0.6); cached: true }
