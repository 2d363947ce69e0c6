import QtQuick
import Halcyra.Theme

// The signed-in account: "Signed in" above the account (one line, cut at the
// end), "Sign Out" at the right; a click anywhere signs out.
Rectangle {
    id: row
    property string icon
    property string account
    signal clicked()

    readonly property bool hovered: hover.hovered

    implicitHeight: Math.max(iconText.implicitHeight, titles.implicitHeight) + 16
    radius: Theme.rowRadius
    color: hovered ? Theme.white(0.08) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: "Sign Out " + account

    HoverHandler { id: hover }
    Text {
        id: iconText
        x: 12
        width: 16
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignHCenter
        text: row.icon
        textFormat: Text.PlainText
        font.pixelSize: Theme.labelSize
        color: Theme.white(0.5)
    }
    Column {
        id: titles
        anchors.left: iconText.right
        anchors.leftMargin: 10
        anchors.right: signOut.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            text: "Signed in"
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySmallSize
            color: Theme.secondaryText
        }
        Text {
            objectName: "accountText"
            width: parent.width
            text: row.account
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
            color: Theme.white(row.hovered ? 1.0 : 0.7)
        }
    }
    Text {
        id: signOut
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: "Sign Out"
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySmallSize
        color: Theme.white(row.hovered ? 0.8 : 0.4)
    }
    TapHandler { onTapped: row.clicked() }
}
