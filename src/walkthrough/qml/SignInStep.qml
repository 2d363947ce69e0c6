import QtQuick
import Halcyra.Theme
import Halcyra.Walkthrough

// The last step: sign in with Google or GitHub, or skip; the analytics box
// is recorded either way (through the same setter as the menu's). A build
// without the sign-in service offers no sign-in: the analytics box and
// Continue.
Column {
    id: step

    required property Coordinator coordinator
    property bool telemetryEnabled: true
    readonly property color accent: Theme.terracotta
    readonly property bool signInOffered: step.coordinator.signInAvailable

    spacing: 8

    function gated(target, action) {
        if (step.coordinator.allowClick(target))
            action()
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("One last thing")
        textFormat: Text.PlainText
        font.pixelSize: 22
        font.bold: true
        font.letterSpacing: -0.5
        color: "white"
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, 300)
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Halcyra gets better when it knows you.")
        textFormat: Text.PlainText
        font.pixelSize: Theme.titleSize
        color: Theme.secondaryText
    }
    Item { width: 1; height: 12 }

    Rectangle {
        objectName: "googleButton"
        visible: step.signInOffered
        anchors.horizontalCenter: parent.horizontalCenter
        width: 260
        height: googleRow.implicitHeight + 24
        radius: 10
        color: Theme.white(googleArea.containsMouse ? 0.08 : 0.05)
        border.color: Theme.white(0.08)
        border.width: 1
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Sign in with Google")
        Accessible.onPressAction: step.gated(Coordinator.AuthButton, () => step.coordinator.startSignIn(AuthProvider.Google, step.telemetryEnabled))
        Row {
            id: googleRow
            anchors.centerIn: parent
            spacing: 10
            Text { text: "G"; textFormat: Text.PlainText; font.pixelSize: Theme.titleSize; font.bold: true; color: Theme.white(0.75) }
            Text { text: qsTr("Sign in with Google"); textFormat: Text.PlainText; font.pixelSize: Theme.titleSize; font.weight: Font.DemiBold; color: Theme.white(0.75) }
        }
        MouseArea {
            id: googleArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: step.gated(Coordinator.AuthButton, () => step.coordinator.startSignIn(AuthProvider.Google, step.telemetryEnabled))
        }
    }

    Rectangle {
        objectName: "githubButton"
        visible: step.signInOffered
        anchors.horizontalCenter: parent.horizontalCenter
        width: 260
        height: githubRow.implicitHeight + 24
        radius: 10
        color: githubArea.containsMouse ? Qt.rgba(0.92, 0.92, 0.92, 1) : "white"
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Sign in with GitHub")
        Accessible.onPressAction: step.gated(Coordinator.AuthButton, () => step.coordinator.startSignIn(AuthProvider.GitHub, step.telemetryEnabled))
        Row {
            id: githubRow
            anchors.centerIn: parent
            spacing: 10
            GitHubMark { anchors.verticalCenter: parent.verticalCenter; width: 16; height: 16; color: "black" }
            Text { text: qsTr("Sign in with GitHub"); textFormat: Text.PlainText; font.pixelSize: Theme.titleSize; font.weight: Font.DemiBold; color: "black" }
        }
        MouseArea {
            id: githubArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: step.gated(Coordinator.AuthButton, () => step.coordinator.startSignIn(AuthProvider.GitHub, step.telemetryEnabled))
        }
    }

    Item { width: 1; height: 12 }

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: checkRow.implicitWidth + 28
        height: checkRow.implicitHeight + 18
        radius: 8
        color: Theme.white(0.025)
        Row {
            id: checkRow
            anchors.centerIn: parent
            spacing: 7
            // Only the box toggles; the text beside it does not.
            Rectangle {
                id: box
                objectName: "telemetryBox"
                anchors.verticalCenter: parent.verticalCenter
                width: 14; height: 14; radius: 3
                color: step.telemetryEnabled ? step.accent : "transparent"
                border.width: step.telemetryEnabled ? 0 : 1
                border.color: Theme.white(0.35)
                Accessible.role: Accessible.CheckBox
                Accessible.name: qsTr("Anonymous usage data")
                Accessible.checkable: true
                Accessible.checked: step.telemetryEnabled
                Accessible.onToggleAction: step.gated(Coordinator.TelemetryCheckbox, () => step.telemetryEnabled = !step.telemetryEnabled)
                Text {
                    anchors.centerIn: parent
                    visible: step.telemetryEnabled
                    text: "✓"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.bodySmallSize
                    font.bold: true
                    color: "white"
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -3
                    cursorShape: Qt.PointingHandCursor
                    onClicked: step.gated(Coordinator.TelemetryCheckbox, () => step.telemetryEnabled = !step.telemetryEnabled)
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Anonymous usage data")
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySmallSize
                color: Theme.secondaryText
            }
        }
    }

    Item { width: 1; height: 10 }

    Text {
        objectName: "skipButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: step.signInOffered ? qsTr("Skip for now") : qsTr("Continue")
        textFormat: Text.PlainText
        font.pixelSize: step.signInOffered ? Theme.bodySmallSize : Theme.titleSize
        color: Theme.white(skipArea.containsMouse ? 0.35 : step.signInOffered ? 0.18 : 0.6)
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: step.gated(Coordinator.SkipButton, () => step.coordinator.skipSignIn(step.telemetryEnabled))
        MouseArea {
            id: skipArea
            anchors.fill: parent
            anchors.margins: -6
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: step.gated(Coordinator.SkipButton, () => step.coordinator.skipSignIn(step.telemetryEnabled))
        }
    }
}
