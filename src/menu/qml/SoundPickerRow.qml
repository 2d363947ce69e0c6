import QtQuick
import Halcyra.Menu
import Halcyra.Theme

// The notification sound: unfolds to every sound in a list at most 96 tall
// (with the screen picker unfolded too, the menu's own rows stay in view on
// the panel), which fades where it goes on; a choice plays it and the list
// stays open.
Column {
    id: root
    required property SoundPickerModel picker
    spacing: 0

    PickerHeader {
        objectName: "soundPickerHeader"
        width: root.width
        icon: "\u266A"
        label: "Notification Sound"
        value: root.picker ? root.picker.currentLabel : ""
        expanded: root.picker ? root.picker.expanded : false
        onClicked: root.picker?.toggle()
    }
    Item {
        visible: root.picker ? root.picker.expanded : false
        x: 28
        width: root.width - 28
        height: visible ? Math.min(96, list.contentHeight) + 4 : 0
        ScrollFades { z: 1; anchors.fill: list; flickable: list; size: 16 }
        ListView {
            id: list
            objectName: "soundOptions"
            anchors.fill: parent
            anchors.topMargin: 4
            clip: true
            spacing: 2
            boundsBehavior: Flickable.StopAtBounds
            model: root.picker ? root.picker.options : null
            delegate: PickerOption {
                id: option
                required property int index
                required label
                required selected
                width: ListView.view ? ListView.view.width - 6 : 0
                // the list sits in this row's box of options
                onClicked: (option.ListView.view?.parent?.parent as SoundPickerRow)?.picker?.choose(index)
            }
            // The scroll indicator.
            Rectangle {
                z: 1
                visible: list.contentHeight > list.height
                anchors.right: parent.right
                width: 3
                radius: 1.5
                color: Theme.white(0.25)
                y: list.visibleArea.yPosition * list.height
                height: list.visibleArea.heightRatio * list.height
            }
        }
    }
}
