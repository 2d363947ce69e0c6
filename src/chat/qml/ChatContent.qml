import QtQuick
import Halcyra.Chat

// The chat as the panel's content: the screen of the session it shows, a new
// view for each screen (another session).
Loader {
    id: root
    required property ChatScreenHost viewModel
    property ChatScreenModel screen: viewModel.screen
    // a busy wheel turns in it (the panel then keeps no texture of it)
    readonly property bool animating: (item as ChatView)?.animating ?? false
    onScreenChanged: {
        active = false
        active = screen !== null
    }
    active: screen !== null
    sourceComponent: Component {
        ChatView { screen: (parent as ChatContent).screen } // loaded into this Loader
    }
}
