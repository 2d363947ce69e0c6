import QtQuick
import Halcyra.Panel
import Halcyra.Notch

// The root view over the notch root's view model and parts, as the notch
// root loads it (by address, once the panel's first frame is drawn).
NotchRootView {
    id: view
    readonly property NotchRoot notchRoot: parent.parent as NotchRoot // in the root's Loader
    controller: notchRoot.controller
    sessionList: notchRoot.sessionList
    status: notchRoot.viewModel.status
    notchSize: notchRoot.viewModel.notchSize
    openedSize: notchRoot.viewModel.openedSize
    hovering: notchRoot.viewModel.isHovering
    contentKind: notchRoot.views ? notchRoot.views.shownKind : notchRoot.viewModel.contentKind
    views: notchRoot.views
    navigation: notchRoot.navigation
    sessionListFooter: notchRoot.sessionListFooter
    onTapped: view.notchRoot.viewModel.openByTap()
    onAttentionTapped: view.notchRoot.viewModel.showContent(Notch.ApprovalQueue)
    onMenuToggled: view.notchRoot.viewModel.toggleMenu()

    Binding {
        target: view.notchRoot
        property: "rootShapeSize"
        value: view.shapeSize
    }
}
