import QtQuick
import Halcyra.Theme

// One row of a rendered message: a paragraph, heading, piece of code or
// divider, after the bars of the quotes and the markers of the list items it
// sits in (its gutter, outermost first). Runs are rich text built in C++ with
// every character of the message escaped.
Item {
    id: root
    required property string kind
    required property string html
    required property int level
    required property string code
    required property bool inListItem
    required property bool continued
    required property bool lastPiece
    required property int gap
    required property var gutter
    property color baseColor: "white"
    property int fontSize: Theme.bodySize

    function dimmed(a) { return Qt.rgba(baseColor.r, baseColor.g, baseColor.b, baseColor.a * a) }
    function run(html) { return "<span style=\"white-space:pre-wrap\">" + html + "</span>" }
    function levelWidth(level) { return level.quote ? 10 : (level.ordered ? 20 : 12) + 6 }
    function offsetOf(index) {
        let x = 0
        for (let i = 0; i < index; ++i)
            x += levelWidth(gutter[i])
        return x
    }
    readonly property real inset: offsetOf(gutter.length)
    readonly property bool quoted: {
        for (let i = 0; i < gutter.length; ++i) {
            if (gutter[i].quote)
                return true
        }
        return false
    }

    implicitHeight: gap + (content.item ? (content.item as Item).implicitHeight : 0)
    height: implicitHeight

    Repeater {
        model: root.gutter
        Item {
            id: level
            required property var modelData
            required property int index
            x: root.offsetOf(index)
            width: root.levelWidth(modelData)
            height: root.height
            Rectangle {
                visible: level.modelData.quote
                y: level.modelData.first ? root.gap + 2 : 0
                width: 2
                height: root.height - y
                color: root.dimmed(0.4)
            }
            Text {
                visible: !level.modelData.quote && level.modelData.marker !== ""
                y: root.gap
                width: level.width - 6
                horizontalAlignment: level.modelData.ordered ? Text.AlignRight : Text.AlignHCenter
                text: level.modelData.marker
                textFormat: Text.PlainText
                font.pixelSize: root.fontSize
                color: root.dimmed(0.6)
            }
        }
    }

    Loader {
        id: content
        x: root.inset
        y: root.gap
        width: root.width - root.inset
        sourceComponent: {
            switch (root.kind) {
            case "paragraph": return paragraph
            case "heading": return heading
            case "code": return codeBlock
            case "divider": return divider
            }
            return null
        }
    }

    Component {
        id: paragraph
        Text {
            text: root.run(root.html)
            objectName: "markdownRun" // built from escaped parts by the document layer
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            color: root.quoted ? root.dimmed(0.7) : root.baseColor
            font.pixelSize: root.fontSize
            font.italic: root.quoted
            lineHeightMode: Text.FixedHeight
            lineHeight: root.inListItem || root.quoted ? fontInfo.pixelSize * 1.2 : fontInfo.pixelSize * 1.2 + 4
            onLinkActivated: {} // links are shown, never followed
        }
    }

    Component {
        id: heading
        Text {
            text: root.run(root.html)
            objectName: "markdownRun" // built from escaped parts by the document layer
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            color: root.level <= 2 ? root.baseColor : root.dimmed(0.7)
            font.pixelSize: root.fontSize
            font.bold: true
            font.italic: root.level === 1
            font.underline: root.level === 1
        }
    }

    Component {
        id: codeBlock
        // A piece of a code block: the pieces of one block join into one box.
        Item {
            readonly property int topPadding: root.continued ? 0 : 10
            readonly property int bottomPadding: root.lastPiece ? 10 : 0
            implicitHeight: code.implicitHeight + topPadding + bottomPadding
            clip: true
            Rectangle {
                y: root.continued ? -radius : 0
                width: parent.width
                height: parent.height + (root.continued ? radius : 0) + (root.lastPiece ? 0 : radius)
                radius: Theme.cardRadius
                color: Theme.codeBackground
            }
            Flickable {
                x: 10
                y: parent.topPadding
                width: parent.width - 20
                height: code.implicitHeight
                contentWidth: code.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Text {
                    id: code
                    // a piece that goes on ends at its line break
                    text: !root.lastPiece && root.code.endsWith("\n") ? root.code.slice(0, -1) : root.code
                    textFormat: Text.PlainText
                    font.family: Theme.monoFamily
                    font.pixelSize: Theme.bodySmallSize
                    color: Theme.white(0.85)
                }
            }
        }
    }

    Component {
        id: divider
        Item {
            implicitHeight: 9
            Rectangle { y: 4; width: parent.width; height: 1; color: root.dimmed(0.3) }
        }
    }
}
