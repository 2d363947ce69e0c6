import QtQuick
import Halcyra.Notch
import Halcyra.Theme

// The sessions of the opened panel, most urgent first, with the completed
// ones behind a collapsible header; Up, Down, Return and Escape drive it.
FocusScope {
    id: list
    required property SessionListController controller
    readonly property SessionListModel rows: controller.model
    readonly property int focusedIndex: controller.keyboard ? controller.keyboard.focusedIndex : 0

    Component.onCompleted: { controller.appear(); forceActiveFocus() }
    Component.onDestruction: controller.disappear()
    Keys.onPressed: (event) => { event.accepted = controller.keyboard.handleKey(event.key, event.modifiers) }

    Column {
        visible: !list.rows.hasSessions
        anchors.centerIn: parent
        spacing: 8
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No sessions"; textFormat: Text.PlainText; font.pixelSize: Theme.bodySize; font.weight: Font.Medium; color: Theme.white(0.4) }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Run claude in terminal"; textFormat: Text.PlainText; font.pixelSize: Theme.bodySmallSize; color: Theme.white(0.25) }
    }

    // Rows past the list's edges (above the plan-usage footer) say so.
    ScrollFades { z: 1; anchors.fill: view; flickable: view; visible: view.visible }

    ListView {
        id: view
        objectName: "sessionListView"
        visible: list.rows.hasSessions
        anchors.fill: parent
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        clip: true
        spacing: 2
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        model: list.rows
        currentIndex: list.focusedIndex
        highlightFollowsCurrentItem: false
        onCurrentIndexChanged: if (currentIndex >= 0 && currentIndex < count) positionViewAtIndex(currentIndex, ListView.Center)

        delegate: SessionRow {
            id: row
            readonly property SessionList sessions: ListView.view ? ListView.view.parent as SessionList : null
            isFocused: sessions !== null && index === sessions.focusedIndex
            onAction: (kind) => row.sessions.controller.rowAction(index, kind)
            onClicked: row.sessions.controller.rowClicked(index)
        }
        add: Transition { ParallelAnimation { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 } NumberAnimation { property: "scale"; from: 0.95; to: 1; duration: 200 } } }
        remove: Transition { NumberAnimation { property: "opacity"; to: 0; duration: 200 } }
        displaced: Transition { SpringAnimation { properties: "y"; spring: 3; damping: 0.3 } }
        move: Transition { SpringAnimation { properties: "y"; spring: 3; damping: 0.3 } }

        // The completed header: under the active rows while the group is
        // collapsed, above the completed rows while it is expanded.
        section.property: "completed"
        // The section headers and the footer sit in the list's content item.
        section.delegate: Loader {
            required property string section
            active: section === "true"
            width: parent && parent.parent ? parent.parent.width : 0 // the list view's width
            height: active ? 24 : 0
            // in this Loader, in the list view's content item
            sourceComponent: CompletedHeader { rows: parent ? (parent.parent.parent.parent as SessionList).rows : null }
        }
        footer: Loader {
            readonly property SessionList sessions: parent ? parent.parent.parent as SessionList : null
            active: sessions !== null && !sessions.rows.showCompleted && sessions.rows.completedCount > 0
            width: parent && parent.parent ? parent.parent.width : 0 // the list view's width
            height: active ? 24 : 0
            // in this Loader, in the list view's content item
            sourceComponent: CompletedHeader { rows: parent ? (parent.parent.parent.parent as SessionList).rows : null }
        }
    }
}
