import QtQuick
import Halcyra.App
import Halcyra.Notch
import Halcyra.Approvals
import Halcyra.Chat
import Halcyra.Menu
import Halcyra.Services

// Root item of the notch panel: the root view over the panel's view model,
// with the approval card and the approval queue as its content pieces. A
// panel built without the root view's controller (the window's own tests)
// shows the bare notch shape.
Item {
    id: root
    required property NotchViewModel viewModel
    property NotchRootController controller: null
    property SessionListController sessionList: null
    property InputRequestViewModel inputRequest: null
    property ApprovalQueueViewModel approvalQueue: null
    property ChatScreenHost chat: null
    // The plan-usage footer's model (Halcyra.Services, loaded by address so a
    // build without that module still shows the panel).
    property QtObject planUsageFooter: null
    // The post-update toast's close action (Halcyra.Updates, loaded by address
    // like the footer); the toast shows while the view model's
    // postUpdateToast holds a value.
    property QtObject updateToast: null
    // The settings menu, shown for the content kind "menu".
    property MenuViewModel menu: null
    // The analytics question and the sign-in card (Halcyra.Services); both
    // go back to the session list when they are done.
    property QtObject telemetryOptIn: null
    property QtObject signIn: null

    readonly property bool opened: viewModel.status === Notch.Opened
    readonly property bool hasRootView: controller !== null && sessionList !== null

    function contentName(kind) {
        switch (kind) {
        case Notch.Chat: return "chat"
        case Notch.Instances: return "instances"
        case Notch.Menu: return "menu"
        case Notch.ApprovalQueue: return "approvalQueue"
        case Notch.InputRequest: return "inputRequest"
        case Notch.TelemetryOptIn: return "telemetryOptIn"
        case Notch.Auth: return "auth"
        }
        return "instances"
    }

    Loader {
        id: rootView
        objectName: "rootView"
        anchors.fill: parent
        active: root.hasRootView
        sourceComponent: NotchRootView {
            controller: root.controller
            sessionList: root.sessionList
            status: root.viewModel.status
            notchSize: root.viewModel.notchSize
            openedSize: root.viewModel.openedSize
            // While a sign-in is under way, failed or just done, its card stands
            // in for any content but the menu (the panel keeps that content's size).
            contentKind: root.signIn && root.signIn.face !== "idle" && root.viewModel.contentKind !== Notch.Menu
                         ? "auth" : root.contentName(root.viewModel.contentKind)
            inputRequestContent: root.inputRequest ? inputRequestCard : null
            approvalQueueContent: root.approvalQueue ? approvalQueueList : null
            chatContent: root.chat ? chatScreen : null
            sessionListFooter: root.planUsageFooter ? usageFooter : null
            menuContent: root.menu ? menuView : null
            telemetryOptInContent: root.telemetryOptIn ? telemetryOptInCard : null
            authContent: root.signIn ? signInCard : null
            onTapped: root.viewModel.open(Notch.Click)
            onAttentionTapped: root.viewModel.showContent(Notch.ApprovalQueue)
            onMenuToggled: root.viewModel.toggleMenu()
        }
    }

    // The panel takes the pointer wherever the notch is drawn, the toast under it included.
    Binding {
        target: root.viewModel
        property: "drawnSize"
        when: rootView.item !== null
        value: rootView.item
               ? Qt.size(Math.max(rootView.item.shapeWidth, toast.shown ? toast.width : 0),
                         toast.shown ? toast.y + toast.height : rootView.item.shapeHeight)
               : Qt.size(0, 0)
    }

    Loader {
        id: toast
        objectName: "postUpdateToast"
        readonly property bool shown: item !== null && item.shown
        active: root.updateToast !== null
        anchors.horizontalCenter: parent.horizontalCenter
        y: (rootView.item ? rootView.item.shapeHeight : root.viewModel.notchSize.height) + 8
        width: 300
        source: "qrc:/qt/qml/Halcyra/Updates/PostUpdateToast.qml"
        onLoaded: {
            item.width = Qt.binding(() => toast.width)
            item.info = Qt.binding(() => root.viewModel.postUpdateToast)
            item.dismissed.connect(() => root.updateToast.dismiss())
        }
    }

    Component {
        id: inputRequestCard
        InputRequestView { viewModel: root.inputRequest }
    }
    Component {
        id: usageFooter
        Loader {
            source: "qrc:/qt/qml/Halcyra/Services/PlanUsageFooter.qml"
            onLoaded: item.model = Qt.binding(() => root.planUsageFooter)
        }
    }
    Component {
        id: chatScreen
        // A new screen (another session) gets a new view.
        Loader {
            id: chatLoader
            property ChatScreenModel screen: root.chat.screen
            onScreenChanged: {
                active = false
                active = screen !== null
            }
            active: screen !== null
            sourceComponent: Component {
                ChatView { screen: chatLoader.screen }
            }
        }
    }
    Component {
        id: menuView
        NotchMenu { viewModel: root.menu }
    }
    Component {
        id: telemetryOptInCard
        TelemetryOptInCard {
            viewModel: root.telemetryOptIn
            Connections {
                target: root.telemetryOptIn
                function onSessionListRequested() { root.viewModel.showContent(Notch.Instances) }
            }
        }
    }
    Component {
        id: signInCard
        SignInCard {
            viewModel: root.signIn
            Connections {
                target: root.signIn
                function onSkipRequested() { root.viewModel.showContent(Notch.Instances) }
            }
        }
    }
    Component {
        id: approvalQueueList
        ApprovalQueueView { viewModel: root.approvalQueue }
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
