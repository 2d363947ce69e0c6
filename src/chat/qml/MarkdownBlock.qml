import QtQuick
import Halcyra.Theme

// One block of a rendered message; the delegate is chosen by the block's kind.
// Runs are rich text built in C++ with every character of the message escaped.
Loader {
    id: root
    property var block
    property color baseColor: "white"
    property int fontSize: Theme.bodySize

    function dimmed(a) { return Qt.rgba(baseColor.r, baseColor.g, baseColor.b, baseColor.a * a) }
    function run(html) { return "<span style=\"white-space:pre-wrap\">" + html + "</span>" }

    sourceComponent: {
        switch (block ? block.kind : "") {
        case "paragraph": return paragraph
        case "heading": return heading
        case "code": return codeBlock
        case "quote": return quote
        case "list": return list
        case "divider": return divider
        }
        return null
    }

    Component {
        id: paragraph
        Text {
            width: root.width
            text: root.run(root.block.html)
            objectName: "markdownRun" // built from escaped parts by the document layer
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            color: root.baseColor
            font.pixelSize: root.fontSize
            lineHeightMode: Text.FixedHeight
            lineHeight: root.block.inListItem ? fontInfo.pixelSize * 1.2 : fontInfo.pixelSize * 1.2 + 4
            onLinkActivated: {} // links are shown, never followed
        }
    }

    Component {
        id: heading
        Text {
            width: root.width
            text: root.run(root.block.html)
            objectName: "markdownRun" // built from escaped parts by the document layer
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            color: root.block.level <= 2 ? root.baseColor : root.dimmed(0.7)
            font.pixelSize: root.fontSize
            font.bold: true
            font.italic: root.block.level === 1
            font.underline: root.block.level === 1
        }
    }

    Component {
        id: codeBlock
        Rectangle {
            width: root.width
            height: code.implicitHeight + 20
            radius: Theme.cardRadius
            color: Theme.codeBackground
            clip: true
            Flickable {
                anchors.fill: parent
                anchors.margins: 10
                contentWidth: code.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Text {
                    id: code
                    text: root.block.code
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: Theme.bodySmallSize
                    color: Theme.white(0.85)
                }
            }
        }
    }

    Component {
        id: quote
        Item {
            width: root.width
            implicitHeight: quoteColumn.implicitHeight + 4
            Rectangle {
                x: 0; y: 2
                width: 2
                height: quoteColumn.implicitHeight
                color: root.dimmed(0.4)
            }
            Column {
                id: quoteColumn
                x: 10; y: 2
                width: parent.width - 10
                spacing: 4
                Repeater {
                    model: root.block.runs
                    Text {
                        required property string modelData
                        width: quoteColumn.width
                        text: root.run(modelData)
                        objectName: "markdownRun" // built from escaped parts by the document layer
                        textFormat: Text.RichText
                        wrapMode: Text.Wrap
                        color: root.dimmed(0.7)
                        font.pixelSize: root.fontSize
                        font.italic: true
                    }
                }
            }
        }
    }

    Component {
        id: list
        Column {
            id: items
            width: root.width
            spacing: 4
            Repeater {
                model: root.block.items
                Row {
                    id: entry
                    required property var modelData
                    spacing: 6
                    Text {
                        width: root.block.ordered ? 20 : 12
                        horizontalAlignment: root.block.ordered ? Text.AlignRight : Text.AlignHCenter
                        text: entry.modelData.marker
                        textFormat: Text.PlainText
                        font.pixelSize: root.fontSize
                        color: root.dimmed(0.6)
                    }
                    Column {
                        id: content
                        width: items.width - (root.block.ordered ? 20 : 12) - 6
                        spacing: 4
                        Repeater {
                            model: entry.modelData.blocks
                            Loader {
                                id: nested
                                required property var modelData
                                width: content.width
                                height: nested.item ? nested.item.implicitHeight : 0
                                source: "MarkdownBlock.qml"
                                onLoaded: {
                                    nested.item.block = nested.modelData
                                    nested.item.baseColor = Qt.binding(() => root.baseColor)
                                    nested.item.fontSize = Qt.binding(() => root.fontSize)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: divider
        Item {
            width: root.width
            implicitHeight: 9
            Rectangle { y: 4; width: parent.width; height: 1; color: root.dimmed(0.3) }
        }
    }
}
