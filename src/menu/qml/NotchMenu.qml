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
            delegate: Item {
                id: entry
                required property int index
                required property int kind // a MenuRowKind
                required property string key
                required property string icon
                required property string label
                required property bool on
                required property bool destructive
                required property bool attention
                required property bool busy
                required property string detail

                objectName: "menuRow-" + key
                width: parent.width
                implicitHeight: loader.item ? (loader.item as Item).implicitHeight : 0

                Loader {
                    id: loader
                    width: parent.width
                    sourceComponent: {
                        switch (entry.kind) {
                        case MenuRowKind.Divider: return divider
                        case MenuRowKind.ScreenPicker: return screenPicker
                        case MenuRowKind.SoundPicker: return soundPicker
                        case MenuRowKind.Toggle: return toggleRow
                        case MenuRowKind.Accessibility: return accessibilityRow
                        case MenuRowKind.ClaudeAccount: return claudeAccount
                        case MenuRowKind.SignedIn: return signedInRow
                        case MenuRowKind.Update: return updateRow
                        default: return plainRow
                        }
                    }
                }

                Component {
                    id: plainRow
                    MenuRowView {
                        icon: entry.icon
                        label: entry.label
                        destructive: entry.destructive
                        iconTint: entry.attention ? Theme.amber : "transparent"
                        onClicked: root.viewModel.activate(entry.index)
                    }
                }
                Component {
                    id: toggleRow
                    MenuToggleRow {
                        icon: entry.icon
                        label: entry.label
                        on: entry.on
                        busy: entry.busy
                        detail: entry.detail
                        onClicked: root.viewModel.activate(entry.index)
                    }
                }
                Component {
                    id: signedInRow
                    SignedInRow {
                        icon: entry.icon
                        account: entry.detail
                        onClicked: root.viewModel.activate(entry.index)
                    }
                }
                Component {
                    id: accessibilityRow
                    AccessibilityRow {
                        icon: entry.icon
                        on: entry.on
                        onEnableClicked: root.viewModel.activate(entry.index)
                    }
                }
                Component {
                    id: divider
                    MenuDivider {}
                }
                Component {
                    id: screenPicker
                    ScreenPickerRow { picker: root.viewModel.screenPicker }
                }
                Component {
                    id: soundPicker
                    SoundPickerRow { picker: root.viewModel.soundPicker }
                }
                Component {
                    id: claudeAccount
                    ClaudeAccountSection { model: root.viewModel.claudeAccount }
                }
                Component {
                    id: updateRow
                    UpdateRow { model: root.viewModel.updateRow }
                }
            }
        }
    }
}
