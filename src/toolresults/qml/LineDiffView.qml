import QtQuick
import Halcyra.ToolResults
import Halcyra.Theme

// The changed lines of an edit as one card: header, "..." rows and the
// numbered, tinted rows, all worked out in C++.
Column {
    id: root
    property var view
    // A change that was not applied: its rows untinted, their text as
    // readable as ever (the label above says what happened).
    property bool muted: false
    spacing: 0

    Item {
        visible: !!root.view && root.view.filename !== undefined && root.view.filename !== null
        width: root.width; height: visible ? header.implicitHeight + 12 : 0
        CornerRect { anchors.fill: parent; color: Theme.cardGrey; radius: Theme.cardRadius; corners: 3 }
        Row {
            id: header
            x: 8; anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text { text: "\u2630"; textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; color: Theme.white(0.4); anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: root.view && root.view.filename ? root.view.filename : ""; textFormat: Text.PlainText
                font.family: Theme.monoFamily; font.pixelSize: Theme.bodySmallSize; font.weight: Font.Medium; color: Theme.white(0.7)
            }
        }
    }
    Item {
        visible: !!root.view && root.view.upperEllipsis
        width: root.width; height: visible ? upper.implicitHeight + 6 : 0
        CornerRect { anchors.fill: parent; color: Theme.cardGrey; radius: Theme.cardRadius; corners: root.view ? root.view.upperCorners : 0 }
        Text { id: upper; x: 46; y: 3; text: "…"; textFormat: Text.PlainText; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; color: Theme.faintText }
    }
    Repeater {
        model: root.view ? root.view.rows : []
        Item {
            id: row
            required property var modelData
            readonly property bool muted: (row.parent as LineDiffView)?.muted ?? false // in the view's column
            width: parent.width
            height: rowText.implicitHeight + 4
            CornerRect { anchors.fill: parent; color: row.muted ? Theme.cardGrey : row.modelData.tint; radius: Theme.cardRadius; corners: row.modelData.corners }
            Text {
                objectName: "diffLineNumber"
                width: 28; anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: row.modelData.number // empty where the line is not known
                textFormat: Text.PlainText
                font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; color: row.modelData.numberColor
            }
            Text {
                x: 32; width: 14; anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignHCenter
                text: row.modelData.marker
                textFormat: Text.PlainText
                font.family: Theme.monoFamily; font.pixelSize: Theme.bodySmallSize; font.weight: Font.Medium; color: row.modelData.color
            }
            Text {
                id: rowText
                x: 46; width: parent.width - x - 4; anchors.verticalCenter: parent.verticalCenter
                text: row.modelData.text; textFormat: Text.PlainText
                font.family: Theme.monoFamily; font.pixelSize: Theme.bodySmallSize; color: row.modelData.color
                elide: Text.ElideRight; maximumLineCount: 1
            }
        }
    }
    Item {
        visible: !!root.view && root.view.lowerEllipsis
        width: root.width; height: visible ? lower.implicitHeight + 6 : 0
        CornerRect { anchors.fill: parent; color: Theme.cardGrey; radius: Theme.cardRadius; corners: 12 }
        Text { id: lower; x: 46; y: 3; text: "…"; textFormat: Text.PlainText; font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize; color: Theme.faintText }
    }
}
