import QtQuick
import Halcyra.Panel
import QtQuick.Layouts
import Halcyra.Theme
import Halcyra.Services

// The sign-in card: sign-in buttons while idle, the attempt with a spinner and
// Cancel while it runs, the confirmation after it, and the failure with Try
// again, the other provider and Dismiss. Every action goes to `model`
// (SignInCardModel); the card only tells it whether it is on screen.
FocusScope {
    id: root
    // As a content view of the panel: the registered view model and the
    // panel's navigation (unused: the models say where the panel goes).
    property SignInCardModel viewModel: null
    property QtObject navigation: null
    property SignInCardModel model: viewModel
    property bool reduceMotion: false
    readonly property int face: model ? model.face : SignInCardModel.Idle

    implicitWidth: 480
    implicitHeight: 200
    focus: true

    // Its keys (Return: Try again, Escape: Cancel or Dismiss) need the
    // keyboard focus, which the panel's loaders do not pass on.
    Component.onCompleted: {
        if (model)
            model.rendered = true
        forceActiveFocus()
    }
    Component.onDestruction: if (model) model.rendered = false
    onVisibleChanged: if (model) model.rendered = visible

    Keys.onEscapePressed: {
        if (root.face === SignInCardModel.Progress && !root.model.succeeded) root.model.cancel()
        else if (root.face === SignInCardModel.Failure) root.model.dismiss()
    }
    Keys.onReturnPressed: if (root.face === SignInCardModel.Failure) root.model.tryAgain()

    component Badge: Item {
        property bool gitHub: false
        implicitWidth: 32
        implicitHeight: 32
        GitHubMark { visible: parent.gitHub; anchors.centerIn: parent; width: 24; height: 24; color: "white" }
        Text {
            visible: !parent.gitHub
            anchors.centerIn: parent
            text: "G"
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.bold: true
            color: "white"
        }
    }

    component Link: Text {
        signal activated()
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySmallSize
        Accessible.role: Accessible.Button
        Accessible.onPressAction: activated()
        MouseArea { anchors.fill: parent; anchors.margins: -4; onClicked: parent.activated() }
    }

    Item {
        anchors.fill: parent
        anchors.topMargin: 16

        // Idle: the provider buttons and Skip.
        ColumnLayout {
            objectName: "idleFace"
            visible: root.face === SignInCardModel.Idle
            opacity: visible ? 1 : 0
            Behavior on opacity { enabled: !root.reduceMotion; NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            anchors.centerIn: parent
            spacing: 8

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 10
                enabled: root.model && root.model.signInAvailable

                Rectangle {
                    objectName: "googleButton"
                    implicitWidth: googleRow.implicitWidth + 32
                    implicitHeight: googleRow.implicitHeight + 16
                    radius: 8
                    color: Theme.white(0.06)
                    opacity: parent.enabled ? 1 : 0.4
                    Accessible.role: Accessible.Button
                    Accessible.name: "Sign in with Google"
                    Accessible.onPressAction: root.model.signIn(AuthProvider.Google)
                    Row {
                        id: googleRow
                        anchors.centerIn: parent
                        spacing: 6
                        Text { text: "G"; textFormat: Text.PlainText; font.pixelSize: Theme.labelSize; font.bold: true; color: Theme.white(0.7) }
                        Text { text: "Google"; textFormat: Text.PlainText; font.pixelSize: Theme.labelSize; font.weight: Font.Medium; color: Theme.white(0.7) }
                    }
                    MouseArea { anchors.fill: parent; enabled: parent.parent.enabled; onClicked: root.model.signIn(AuthProvider.Google) }
                }
                Rectangle {
                    objectName: "githubButton"
                    implicitWidth: githubRow.implicitWidth + 32
                    implicitHeight: githubRow.implicitHeight + 16
                    radius: 8
                    color: "white"
                    opacity: parent.enabled ? 1 : 0.4
                    Accessible.role: Accessible.Button
                    Accessible.name: "Sign in with GitHub"
                    Accessible.onPressAction: root.model.signIn(AuthProvider.GitHub)
                    Row {
                        id: githubRow
                        anchors.centerIn: parent
                        spacing: 6
                        GitHubMark { width: 12; height: 12; color: "black"; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: "GitHub"; textFormat: Text.PlainText; font.pixelSize: Theme.labelSize; font.weight: Font.Medium; color: "black" }
                    }
                    MouseArea { anchors.fill: parent; enabled: parent.parent.enabled; onClicked: root.model.signIn(AuthProvider.GitHub) }
                }
                Link {
                    objectName: "skipButton"
                    text: "Skip"
                    color: Theme.white(0.3)
                    Accessible.name: "Skip sign-in"
                    onActivated: root.model.skip()
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                visible: text !== ""
                text: !root.model ? ""
                      : !root.model.signInAvailable ? "Sign-in is not available in this build."
                      : !root.model.remembered ? "No keyring found: you will be signed out when Halcyra quits."
                      : ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySmallSize
                color: Theme.white(0.4)
            }
        }

        // In progress and succeeded.
        ColumnLayout {
            objectName: "progressFace"
            visible: root.face === SignInCardModel.Progress
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            anchors.topMargin: 16
            anchors.bottomMargin: 16
            spacing: 10
            Accessible.role: Accessible.Grouping
            Accessible.name: root.model ? root.model.accessibleName : ""

            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                Badge { gitHub: root.model ? root.model.badgeIsGitHub : false }
                ColumnLayout {
                    spacing: 4
                    Text {
                        objectName: "progressTitle"
                        text: root.model ? root.model.title : ""
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.titleSize
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                    Text {
                        text: root.model ? root.model.subtitle : ""
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.bodySmallSize
                        color: Theme.white(0.4)
                    }
                }
                Item { Layout.fillWidth: true }
                Item {
                    implicitWidth: 18
                    implicitHeight: 18
                    // The checkmark after success, a small spinner before it.
                    Rectangle {
                        objectName: "successMark"
                        anchors.fill: parent
                        radius: 9
                        color: Theme.green
                        visible: root.model ? root.model.succeeded : false
                        scale: visible ? 1 : 0.00001
                        Behavior on scale { enabled: !root.reduceMotion; SpringAnimation { spring: 4; damping: 0.7 } }
                        Text { anchors.centerIn: parent; text: "\u2713"; textFormat: Text.PlainText; font.pixelSize: Theme.labelSize; font.bold: true; color: "black" }
                    }
                    Item {
                        id: spinner
                        anchors.fill: parent
                        visible: root.model ? !root.model.succeeded : false
                        Repeater {
                            model: 8
                            Rectangle {
                                required property int index
                                x: parent.width / 2 - 1 + Math.cos(index * Math.PI / 4) * 6
                                y: parent.height / 2 - 1 + Math.sin(index * Math.PI / 4) * 6
                                width: 2.5; height: 2.5; radius: 1.25
                                color: Theme.white(0.5 * (index + 1) / 8)
                            }
                        }
                        // A turn a second, stepped by the app's frame clock.
                        FrameClock { id: clock; running: spinner.visible && !root.reduceMotion; interval: 33 }
                        rotation: clock.ms % 1000 / 1000 * 360
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                visible: root.model ? !root.model.succeeded : false
                Item { Layout.fillWidth: true }
                Link {
                    objectName: "cancelButton"
                    text: "Cancel"
                    color: Theme.white(0.5)
                    leftPadding: 10; rightPadding: 10; topPadding: 5; bottomPadding: 5
                    Accessible.name: "Cancel sign-in"
                    onActivated: root.model.cancel()
                }
            }
            Item { Layout.fillHeight: true }
        }

        // Failed.
        ColumnLayout {
            objectName: "failureFace"
            visible: root.face === SignInCardModel.Failure
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            anchors.topMargin: 16
            anchors.bottomMargin: 16
            spacing: 12
            Accessible.role: Accessible.Grouping
            Accessible.name: root.model ? root.model.accessibleName : ""

            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                Badge { gitHub: root.model ? root.model.badgeIsGitHub : false }
                ColumnLayout {
                    spacing: 4
                    Text {
                        text: root.model ? root.model.title : ""
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.titleSize
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                    Text {
                        text: root.model ? root.model.subtitle : ""
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.bodySmallSize
                        color: Theme.white(0.4)
                    }
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    implicitWidth: 18
                    implicitHeight: 18
                    radius: 9
                    color: Theme.amber
                    Text { anchors.centerIn: parent; text: "!"; textFormat: Text.PlainText; font.pixelSize: Theme.labelSize; font.bold: true; color: "black" }
                }
            }
            Rectangle {
                objectName: "tryAgainButton"
                Layout.fillWidth: true
                implicitHeight: tryRow.implicitHeight + 20
                radius: 10
                color: "white"
                Accessible.role: Accessible.Button
                Accessible.name: root.model ? root.model.tryAgainAccessibleName : ""
                Accessible.onPressAction: root.model.tryAgain()
                Row {
                    id: tryRow
                    anchors.centerIn: parent
                    spacing: 8
                    GitHubMark {
                        visible: root.model ? root.model.retryIsGitHub : false
                        width: 14; height: 14; color: "black"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        visible: root.model ? !root.model.retryIsGitHub : true
                        text: "G"; textFormat: Text.PlainText; font.pixelSize: Theme.bodySize; font.bold: true; color: "black"
                    }
                    Text {
                        text: root.model ? root.model.tryAgainLabel : ""
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.DemiBold
                        color: "black"
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: root.model.tryAgain() }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Link {
                    objectName: "useOtherButton"
                    text: root.model ? root.model.useOtherLabel : ""
                    color: Theme.white(0.55)
                    Accessible.name: root.model ? root.model.useOtherAccessibleName : ""
                    onActivated: root.model.useOther()
                }
                Item { Layout.fillWidth: true }
                Link {
                    objectName: "dismissButton"
                    text: "Dismiss"
                    color: Theme.white(0.3)
                    Accessible.name: "Dismiss sign-in failure"
                    onActivated: root.model.dismiss()
                }
            }
        }
    }
}
