import QtQuick

// A content view as the panel loads one: it shows the name of its view model.
Item {
    objectName: "contentProbe"
    property QtObject viewModel
    property QtObject navigation
    property bool reduceMotion: false
}
