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

    // The root view is made once the panel's first frame is on screen: that
    // frame shows the closed notch at rest (the stand-in below), and the root
    // view takes over from the next one.
    property bool firstFrameDrawn: false
    Connections {
        target: root.Window.window
        enabled: !root.firstFrameDrawn
        function onFrameSwapped() { afterFirstFrame.start() }
    }
    // Not in the middle of the frame's signal: on the next turn of the event loop.
    Timer {
        id: afterFirstFrame
        interval: 0
        onTriggered: root.firstFrameDrawn = true
    }

    Loader {
        id: rootView
        objectName: "rootView"
        anchors.fill: parent
        // By address: its types load with it, after the first frame.
        source: root.hasRootView && root.firstFrameDrawn ? "qrc:/qt/qml/Halcyra/App/qml/PanelRootView.qml" : ""
    }
    // What the root view draws, for the pointer area and the toast (set by the root view).
    property size rootShapeSize: Qt.size(0, 0)

    // The panel takes the pointer wherever the notch is drawn, the toast under it included.
    Binding {
        target: root.viewModel
        property: "drawnSize"
        when: rootView.item !== null
        value: rootView.item
               ? PanelShapes.drawnSize(root.rootShapeSize, toast.shown,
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
        width: Math.min(360, (rootView.item ? root.rootShapeSize.width : root.viewModel.notchSize.width) - 24)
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

    // Until the root view is made: the closed notch as the root view draws it at rest.
    NotchShape {
        objectName: "notchStandIn"
        visible: root.hasRootView && rootView.status !== Loader.Ready && root.controller.isVisible
        readonly property size restSize: PanelShapes.shapeSize(Notch.Closed, root.viewModel.notchSize,
                                                                root.viewModel.openedSize,
                                                                PanelShapes.closedWidth(root.viewModel.notchSize, 0, false))
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        width: restSize.width
        height: restSize.height
        topRadius: 6
        bottomRadius: 14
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
