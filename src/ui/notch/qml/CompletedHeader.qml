import QtQuick
import Halcyra.Notch
import Halcyra.Theme

// The header of the session list's completed group: how many there are and
// whether they show; a click shows or hides them. Its label says how many
// sessions are there, so it is drawn readably (faintText, 4.5:1 at least).
Item {
    id: header
    property SessionListModel rows: null
    width: parent ? parent.width : 0
    height: 24
    Row {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 8
        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: parent.width - toggle.width - 8; height: 1; color: Theme.white(0.06) }
        Row {
            id: toggle
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text { text: header.rows ? header.rows.completedCount : 0; textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; font.family: Theme.monoFamily; color: Theme.faintText }
            Text { text: "COMPLETED"; textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; font.family: Theme.monoFamily; font.letterSpacing: 1; color: Theme.faintText }
            Text { text: header.rows && header.rows.showCompleted ? "\u25BE" : "\u25B8"; textFormat: Text.PlainText; font.pixelSize: Theme.captionSize; color: Theme.faintText }
        }
    }
    MouseArea { anchors.fill: parent; onClicked: header.rows.toggleCompleted() }
}
