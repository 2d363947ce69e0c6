import Qt5Compat.GraphicalEffects

// The notch outline's shadow, blurred once per change of the outline, not per frame.
DropShadow { radius: 6; samples: 13; color: Qt.rgba(0, 0, 0, 0.7); cached: true }
