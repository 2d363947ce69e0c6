import QtQuick
import Halcyra.Menu
import Halcyra.Services
import Halcyra.Theme
import Halcyra.Updates

// One row of the settings menu, as its kind of row, over the row's roles.
// Each kind of row reads this entry through the Loader it is loaded into.
Item {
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
    required property bool actionable // a press does something
    // the menu's view model, which the rows act on
    property MenuViewModel viewModel: null

    objectName: "menuRow-" + key
    width: parent ? parent.width : 0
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
            readonly property MenuEntry row: parent.parent as MenuEntry
            icon: row.icon
            label: row.label
            destructive: row.destructive
            iconTint: row.attention ? Theme.amber : "transparent"
            onClicked: row.viewModel?.activate(row.index)
        }
    }
    Component {
        id: toggleRow
        MenuToggleRow {
            readonly property MenuEntry row: parent.parent as MenuEntry
            icon: row.icon
            label: row.label
            on: row.on
            busy: row.busy
            detail: row.detail
            onClicked: row.viewModel?.activate(row.index)
        }
    }
    Component {
        id: signedInRow
        SignedInRow {
            readonly property MenuEntry row: parent.parent as MenuEntry
            icon: row.icon
            account: row.detail
            onClicked: row.viewModel?.activate(row.index)
        }
    }
    Component {
        id: accessibilityRow
        AccessibilityRow {
            readonly property MenuEntry row: parent.parent as MenuEntry
            icon: row.icon
            on: row.on
            detail: row.detail
            canSwitchOff: row.on && row.actionable
            onPillClicked: row.viewModel?.activate(row.index)
        }
    }
    Component {
        id: divider
        MenuDivider {}
    }
    Component {
        id: screenPicker
        ScreenPickerRow {
            readonly property MenuEntry row: parent.parent as MenuEntry
            picker: row.viewModel?.screenPicker ?? null
        }
    }
    Component {
        id: soundPicker
        SoundPickerRow {
            readonly property MenuEntry row: parent.parent as MenuEntry
            picker: row.viewModel?.soundPicker ?? null
        }
    }
    Component {
        id: claudeAccount
        ClaudeAccountSection {
            readonly property MenuEntry row: parent.parent as MenuEntry
            model: row.viewModel?.claudeAccount ?? null
        }
    }
    Component {
        id: updateRow
        UpdateRow {
            readonly property MenuEntry row: parent.parent as MenuEntry
            model: row.viewModel?.updateRow ?? null
        }
    }
}
