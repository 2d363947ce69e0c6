import QtQuick
import Halcyra.Menu
import Halcyra.Services
import Halcyra.Theme
import Halcyra.Updates

// The panel's settings menu: one column of rows over the menu's view model.
// It reports its height (padding included) so the panel gives it exactly the
// room it needs, and loads the settings each time it comes on screen.
Item {
    id: root
    required property MenuViewModel viewModel

    // Measured only once the rows exist: a half-built column is no height.
    property bool measured: false
    implicitHeight: column.implicitHeight + 16
    onImplicitHeightChanged: if (measured) viewModel.reportContentHeight(implicitHeight)
    Component.onCompleted: {
        viewModel.load()
        measured = true
        viewModel.reportContentHeight(implicitHeight)
    }

    Column {
        id: column
        objectName: "menuRows"
        x: 8
        y: 8
        width: root.width - 16
        spacing: 4

        Repeater {
            model: root.viewModel.rows
            delegate: MenuEntry {
                // the Repeater puts its entries in the menu's column
                viewModel: parent ? (parent.parent as NotchMenu).viewModel : null
            }
        }
    }
}
