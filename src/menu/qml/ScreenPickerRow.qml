import QtQuick
import Halcyra.Menu

// Which screen carries the panel: "Auto" or the chosen screen's name; unfolds
// to "Automatic" and one option per screen.
Column {
    id: root
    required property ScreenPickerModel picker
    spacing: 0

    PickerHeader {
        objectName: "screenPickerHeader"
        width: root.width
        icon: "\u25AD"
        label: "Screen"
        value: root.picker ? root.picker.currentLabel : ""
        expanded: root.picker ? root.picker.expanded : false
        onClicked: root.picker?.toggle()
    }
    Column {
        objectName: "screenOptions"
        visible: root.picker ? root.picker.expanded : false
        x: 28
        width: root.width - 28
        topPadding: 4
        spacing: 2
        Repeater {
            model: root.picker ? root.picker.options : null
            delegate: PickerOption {
                required property int index
                required label
                required sublabel
                required selected
                width: parent ? parent.width : 0
                // the Repeater puts the options in this row's column of options
                onClicked: (parent?.parent as ScreenPickerRow)?.picker?.choose(index)
            }
        }
    }
}
