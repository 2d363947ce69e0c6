import QtQuick
import Halcyra.ToolResults

// A Read call's excerpt as numbered code; nothing for an empty excerpt.
Item {
    id: root
    property var view
    implicitHeight: code.visible ? code.implicitHeight : 0
    FileCodeView { id: code; width: root.width; visible: !!root.view && !!root.view.code; view: root.view ? root.view.code : null }
}
