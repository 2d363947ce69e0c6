import QtQuick
import Halcyra.Menu
import Halcyra.Services
import Halcyra.Theme
import Halcyra.Updates

// The panel's settings menu: one column of rows over the menu's view model.
// It reports its height (padding included) so the panel gives it the room it
// needs, and loads the settings each time it comes on screen. The panel is
// no taller than its window: a taller column (both pickers unfolded) scrolls.
Item {
    id: root
    required property MenuViewModel viewModel

    // Measured only once the rows exist: a half-built column is no height.
    property bool measured: false
    implicitHeight: column.implicitHeight + 16
    onImplicitHeightChanged: if (measured && viewModel) viewModel.reportContentHeight(implicitHeight)
    Component.onCompleted: {
        viewModel.load()
        measured = true
        viewModel.reportContentHeight(implicitHeight)
    }

    Flickable {
        id: scroller
        objectName: "menuScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: root.implicitHeight
        interactive: contentHeight > height
        clip: interactive
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            objectName: "menuRows"
            x: 8
            y: 8
            width: scroller.width - 16
            spacing: 4

            Repeater {
                // none once the view model has gone (the application quits)
                model: root.viewModel ? root.viewModel.rows : null
                delegate: MenuEntry {
                    // the Repeater puts its entries in the menu's column, in
                    // the scroller's content; an entry on its way out has none
                    viewModel: (parent?.parent?.parent?.parent as NotchMenu)?.viewModel ?? null
                }
            }
        }
    }
    // Rows past the panel's edges say so.
    ScrollFades { objectName: "menuFades"; anchors.fill: scroller; flickable: scroller; visible: scroller.interactive }
    // The scroll indicator.
    Rectangle {
        visible: scroller.interactive
        anchors.right: parent.right
        anchors.rightMargin: 2
        width: 3
        radius: 1.5
        color: Theme.white(0.25)
        y: scroller.visibleArea.yPosition * scroller.height
        height: scroller.visibleArea.heightRatio * scroller.height
    }
}
