import QtQuick
import Halcyra.Panel
import Halcyra.Notch

// Root item of the notch panel: the root view over the panel's view model.
// The session list is the root view's own content; every other content kind
// is the view registered for it in `views`. A panel built without the root
// view's controller (the window's own tests) shows the bare notch shape.
Item {
    id: root
    required property NotchViewModel viewModel
    property NotchRootController controller: null
    property SessionListController sessionList: null
    property PanelViews views: null
    property PanelNavigation navigation: null
    // The plan-usage footer's model (Halcyra.Services, loaded by address so a
    // build without that module still shows the panel).
    property QtObject planUsageFooter: null
    // The post-update toast's close action (Halcyra.Updates, loaded by address
    // like the footer); the toast shows while the view model's
    // postUpdateToast holds a value.
    property QtObject updateToast: null

    readonly property bool opened: viewModel.status === Notch.Opened
    // The desktop's reduce-motion preference, for the footer and the toast.
    readonly property bool reduceMotion: views !== null && views.reduceMotion
    readonly property bool hasRootView: controller !== null && sessionList !== null
    readonly property Component sessionListFooter: planUsageFooter ? usageFooter : null

    Loader {
        id: rootView
        objectName: "rootView"
        anchors.fill: parent
        active: root.hasRootView
        sourceComponent: NotchRootView {
            id: view
            readonly property NotchRoot notchRoot: parent.parent as NotchRoot // in rootView
            controller: notchRoot.controller
            sessionList: notchRoot.sessionList
            status: notchRoot.viewModel.status
            notchSize: notchRoot.viewModel.notchSize
            openedSize: notchRoot.viewModel.openedSize
            contentKind: notchRoot.views ? notchRoot.views.shownKind : notchRoot.viewModel.contentKind
            views: notchRoot.views
            navigation: notchRoot.navigation
            sessionListFooter: notchRoot.sessionListFooter
            onTapped: view.notchRoot.viewModel.open(Notch.Click)
            onAttentionTapped: view.notchRoot.viewModel.showContent(Notch.ApprovalQueue)
            onMenuToggled: view.notchRoot.viewModel.toggleMenu()
        }
    }

    // The panel takes the pointer wherever the notch is drawn, the toast under it included.
    Binding {
        target: root.viewModel
        property: "drawnSize"
        when: rootView.item !== null
        value: rootView.item
               ? PanelShapes.drawnSize((rootView.item as NotchRootView).shapeSize, toast.shown,
                                       Qt.rect(toast.x, toast.y, toast.width, toast.height))
               : Qt.size(0, 0)
    }

    // The toast's view is loaded once there is a toast to show, not with the panel.
    property bool toastWanted: false
    readonly property var pendingToast: viewModel.postUpdateToast
    onPendingToastChanged: if (pendingToast !== undefined && pendingToast !== null) toastWanted = true
    Component.onCompleted: if (pendingToast !== undefined && pendingToast !== null) toastWanted = true

    Loader {
        id: toast
        objectName: "postUpdateToast"
        // whether the loaded toast shows (its type is not known here)
        property bool shown: false
        active: root.updateToast !== null && root.toastWanted
        anchors.horizontalCenter: parent.horizontalCenter
        z: 100
        // 8 under the opened panel's top edge, or 8 under the closed notch;
        // 12 in from the outline's sides and at most 360 wide.
        y: root.opened ? 8 : root.viewModel.notchSize.height + 8
        width: Math.min(360, (rootView.item ? (rootView.item as NotchRootView).shapeWidth : root.viewModel.notchSize.width) - 24)
        source: "qrc:/qt/qml/Halcyra/Updates/PostUpdateToast.qml"
        onLoaded: {
            item.width = Qt.binding(() => toast.width)
            if ("reduceMotion" in item)
                item.reduceMotion = Qt.binding(() => root.reduceMotion)
            item.info = Qt.binding(() => root.viewModel.postUpdateToast)
            item.dismissed.connect(() => root.updateToast.dismiss())
            shown = Qt.binding(() => toast.item !== null && toast.item.shown)
        }
    }

    Component {
        id: usageFooter
        Loader {
            source: "qrc:/qt/qml/Halcyra/Services/PlanUsageFooter.qml"
            onLoaded: {
                item.model = Qt.binding(() => root.planUsageFooter)
                item.reduceMotion = Qt.binding(() => root.reduceMotion)
            }
        }
    }

    // Square top corners, rounded bottom ones: a rounded rectangle whose top
    // part is hidden above the panel's edge.
    Item {
        id: shape
        objectName: "notchShape"
        visible: !root.hasRootView
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        width: root.opened ? root.viewModel.openedSize.width : root.viewModel.notchSize.width
        height: root.opened ? root.viewModel.openedSize.height : root.viewModel.notchSize.height
        clip: true
        readonly property real bottomRadius: root.opened ? 24 : 10

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.height + shape.bottomRadius
            radius: shape.bottomRadius
            color: "black"
        }

        Behavior on width { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
        Behavior on height { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
    }
}
