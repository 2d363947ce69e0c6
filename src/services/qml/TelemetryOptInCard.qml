import QtQuick
import QtQuick.Layouts
import Halcyra.Theme
import Halcyra.Services

// "Help improve Halcyra?": asked once at first launch. Both answers go to
// `model` (TelemetryOptInModel), which writes the answer and turns the panel
// to the session list.
Item {
    id: root
    // As a content view of the panel: the registered view model and the
    // panel's navigation (unused: the models say where the panel goes).
    property TelemetryOptInModel viewModel: null
    property QtObject navigation: null
    property TelemetryOptInModel model: viewModel
    property color accentColor: Theme.green

    implicitWidth: 480
    implicitHeight: 200

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            spacing: 8
            // Three bars of a chart.
            Row {
                spacing: 2
                Layout.alignment: Qt.AlignVCenter
                Repeater {
                    model: [6, 12, 9]
                    Rectangle {
                        required property int modelData
                        width: 3; height: modelData; radius: 1
                        anchors.bottom: parent.bottom
                        // in the chart's row, in the card's top row and column
                        color: parent ? (parent.parent.parent.parent as TelemetryOptInCard).accentColor : "transparent"
                    }
                }
            }
            Text {
                text: "Help improve Halcyra?"
                textFormat: Text.PlainText
                font.pixelSize: Theme.titleSize
                font.weight: Font.DemiBold
                color: "white"
            }
            Item { Layout.fillWidth: true }
        }

        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: root.model && !root.model.available
                  ? "We collect anonymous usage data \u2014 which features you use, how long actions take, and crash reports. We never collect your code, file paths, or what you're working on. (This build sends nothing: no analytics address is set.)"
                  : "We collect anonymous usage data \u2014 which features you use, how long actions take, and crash reports. We never collect your code, file paths, or what you're working on."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            lineHeightMode: Text.FixedHeight
            lineHeight: 12 + 2 + 4
            font.pixelSize: Theme.labelSize
            color: Theme.white(0.7)
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            spacing: 10

            Rectangle {
                objectName: "declineButton"
                Layout.fillWidth: true
                implicitHeight: declineLabel.implicitHeight + 16
                radius: 8
                color: Theme.white(0.08)
                Accessible.role: Accessible.Button
                Accessible.name: declineLabel.text
                Accessible.onPressAction: root.model.decline()
                Text {
                    id: declineLabel
                    anchors.centerIn: parent
                    text: "Not now"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.labelSize
                    font.weight: Font.Medium
                    color: Theme.white(0.5)
                }
                MouseArea { anchors.fill: parent; onClicked: root.model.decline() }
            }
            Rectangle {
                objectName: "acceptButton"
                Layout.fillWidth: true
                implicitHeight: acceptLabel.implicitHeight + 16
                radius: 8
                color: Theme.withOpacity(root.accentColor, 0.8)
                Accessible.role: Accessible.Button
                Accessible.name: acceptLabel.text
                Accessible.onPressAction: root.model.accept()
                Text {
                    id: acceptLabel
                    anchors.centerIn: parent
                    text: "Yes, help improve"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.labelSize
                    font.weight: Font.DemiBold
                    color: "white"
                }
                MouseArea { anchors.fill: parent; onClicked: root.model.accept() }
            }
        }
    }
}
