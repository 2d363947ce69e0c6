import QtQuick
import Halcyra.ToolResults
import Halcyra.Theme

// A numbered excerpt of a file as one card: header, optional "..." row, the
// lines and the "more lines" footer.
Column {
    id: root
    property var view
    spacing: 0

    Item {
        width: root.width
        height: header.implicitHeight + 12
        CornerRect { anchors.fill: parent; color: Theme.cardGrey; radius: Theme.cardRadius; corners: 3 }
        Row {
            id: header
            x: 8; anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text { text: "\u2630"; textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; color: Theme.white(0.4); anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: root.view ? root.view.filename : ""; textFormat: Text.PlainText
                font.family: Theme.monoFamily; font.pixelSize: Theme.bodySmallSize; font.weight: Font.Medium; color: Theme.white(0.7)
            }
        }
    }
    Rectangle {
        visible: !!root.view && root.view.startsLater
        width: root.width; height: visible ? startDots.implicitHeight + 6 : 0
        color: Theme.cardGrey
        Text { id: startDots; x: 46; y: 3; text: "…"; textFormat: Text.PlainText; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; color: Theme.faintText }
    }
    Repeater {
        model: root.view ? root.view.lines : []
        Item {
            id: line
            required property var modelData
            width: parent.width
            height: lineText.implicitHeight + 4
            CornerRect { anchors.fill: parent; color: Theme.cardGrey; radius: Theme.cardRadius; corners: line.modelData.corners }
            Text {
                id: number
                width: 28; anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: line.modelData.number
                textFormat: Text.PlainText
                font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; color: Theme.faintText
            }
            Text {
                id: lineText
                x: 36; width: parent.width - x - 4; anchors.verticalCenter: parent.verticalCenter
                text: line.modelData.text; textFormat: Text.PlainText
                font.family: Theme.monoFamily; font.pixelSize: Theme.bodySmallSize; color: Theme.white(0.7)
                elide: Text.ElideRight; maximumLineCount: 1
            }
        }
    }
    Item {
        visible: !!root.view && root.view.footer !== undefined && root.view.footer !== null
        width: root.width; height: visible ? footer.implicitHeight + 6 : 0
        CornerRect { anchors.fill: parent; color: Theme.cardGrey; radius: Theme.cardRadius; corners: 12 }
        Text {
            id: footer; x: 46; y: 3
            text: root.view && root.view.footer ? root.view.footer : ""
            textFormat: Text.PlainText
            font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; color: Theme.faintText
        }
    }
}
