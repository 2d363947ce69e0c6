pragma Singleton
import QtQuick

// The drop shadow of the row's usage card, for the scene graphs that draw
// layers through shaders. Its module brings a shader compiler along, so it
// loads in the background when first asked for (load()), never with the
// panel's first frame; it is null until it is ready. (The notch's outline
// draws its own shadow.)
QtObject {
    id: shadows
    property Component tooltip: null

    function load() {
        if (tooltip === null)
            whenReady(Qt.createComponent("TooltipShadow.qml", Component.Asynchronous), c => { if (shadows) shadows.tooltip = c })
    }

    // A load still under way when the engine goes (the app quitting) finds
    // this object gone and sets nothing.
    function whenReady(component: Component, take) {
        if (component.status === Component.Ready) {
            take(component)
            return
        }
        component.statusChanged.connect(() => {
            if (component.status === Component.Ready)
                take(component)
            else if (component.status === Component.Error)
                console.warn(component.errorString())
        })
    }
}
