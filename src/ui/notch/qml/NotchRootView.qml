import QtQuick
import Halcyra.Notch
import Halcyra.Panel
import Halcyra.Theme

// The panel's root view: the notch hanging from the top edge, its closed
// header with the status dots and the heatmap, and, while opened, the header
// with the dots and the menu button above the content of the view model's
// content kind. The reactions live in NotchRootController.
Item {
    id: root
    required property NotchRootController controller
    required property SessionListController sessionList
    // 0 closed, 1 opened, 2 popping
    property int status: 0
    property size notchSize: Qt.size(200, 32)
    property size openedSize: Qt.size(600, 400)
    // What the opened panel shows (a Notch content kind).
    property int contentKind: Notch.Instances
    // The views registered for the other content kinds and the navigation
    // they are given (absent in tests of the root view alone).
    property PanelViews views: null
    property PanelNavigation navigation: null
    // Shown under the session list (the plan-usage footer); none when null.
    property Component sessionListFooter: null
    // The pointer is over the notch (the view model's hover, from the
    // pointer monitor; a HoverHandler here would be handed a made-up hover
    // at every frame the pointer rests over the panel, and Qt 6.4 keeps a
    // pointer to the handler for each of them until the pointer moves).
    property bool hovering: false
    // whether the opened content moves by itself now (a chat's busy wheel):
    // then every frame is one where the content changed, and a texture of it
    // would be drawn again on each as well as the window
    property bool contentAnimating: false
    // The desktop asks for less motion: the sign-in warning mark stands still.
    readonly property bool reduceMotion: views !== null && views.reduceMotion

    signal tapped()
    signal attentionTapped()
    signal menuToggled()

    readonly property bool opened: status === 1
    // What the opened body shows and at which size: the content of the
    // moment while opened, kept as it was while it fades out after a close
    // (the view model has already gone back to the session list by then).
    property bool bodyShown: opened
    property int bodyKind: contentKind
    property size bodySize: openedSize
    onContentKindChanged: if (opened) bodyKind = contentKind
    onOpenedSizeChanged: if (opened) bodySize = openedSize
    onOpenedChanged: {
        if (opened) {
            // Opened again while the old content fades: it goes, and the
            // content of the moment comes anew, as after any open.
            if (contentLeaving.running) {
                contentLeaving.stop()
                bodyShown = false
            }
            bodyKind = contentKind
            bodySize = openedSize
            bodyShown = true
        } else if (bodyShown && content.item && !reduceMotion) {
            contentEntrance.stop()
            contentLeaving.target = content.item
            contentLeaving.restart()
        } else {
            bodyShown = false
        }
    }
    readonly property real sideWidth: controller.hasClosedStatus ? controller.closedSideWidth : 0
    readonly property real closedWidth: PanelShapes.closedWidth(notchSize, sideWidth, controller.isBouncing)
    readonly property size shapeSize: PanelShapes.shapeSize(status, notchSize, openedSize, closedWidth)
    readonly property real shapeWidth: shapeSize.width
    readonly property real shapeHeight: shapeSize.height
    // the outline stands at the size the status asks for (no spring under way)
    readonly property bool settled: Math.abs(notch.width - shapeWidth) < 0.5 && Math.abs(notch.height - shapeHeight) < 0.5
    // the opened content's texture holds the panel's black and is drawn opaque
    readonly property bool contentOpaque: content.layer.enabled && opened && settled

    // Hidden, it draws nothing and nothing in it ticks.
    opacity: controller.isVisible ? 1 : 0
    visible: controller.isVisible

    Item {
        id: notch
        objectName: "notch"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        width: root.shapeWidth
        height: root.shapeHeight
        // Opening and size changes: spring 0.42 s / 0.8; closing: 0.45 s / 1.0.
        readonly property real response: root.opened ? 0.42 : 0.45
        readonly property real dampingFraction: root.opened ? 0.8 : 1.0
        Behavior on width { SpringAnimation { spring: NotchVisuals.spring(notch.response); damping: NotchVisuals.damping(notch.response, notch.dampingFraction); epsilon: 0.25 } }
        Behavior on height { SpringAnimation { spring: NotchVisuals.spring(notch.response); damping: NotchVisuals.damping(notch.response, notch.dampingFraction); epsilon: 0.25 } }

        NotchShape {
            id: outline
            objectName: "outline"
            anchors.fill: parent
            topRadius: root.opened ? 19 : 6
            bottomRadius: root.opened ? 24 : 14
            Behavior on topRadius { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
            Behavior on bottomRadius { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
            // Opened or under the pointer, a soft shadow lies around it where
            // the scene graph draws through shaders; it is part of the
            // outline's own small picture, so the spring moves it with the
            // pieces and nothing is blurred per frame, and the inside stays one
            // opaque rectangle that hides what lies under it.
            shadowed: (root.opened || root.hovering) && GraphicsInfo.api !== GraphicsInfo.Software
            // The opened content's opaque texture hides the inside under it:
            // the outline does not draw it there too.
            covered: root.contentOpaque ? Qt.rect(openedClip.x + openedBody.x + content.x, openedClip.y + openedBody.y + content.y, content.width, content.height)
                                        : Qt.rect(0, 0, 0, 0)
        }

        // A black strip along the top edge, inset like the outline's flares.
        Rectangle {
            x: outline.topRadius
            width: parent.width - 2 * outline.topRadius
            height: 1
            color: "black"
        }

        // Closed header: the dots left of the housing, the heatmap right of it.
        Item {
            id: closedStatus
            objectName: "closedStatus"
            visible: !root.opened && root.controller.signIn === NotchRootController.None
            x: 14
            width: root.closedWidth
            height: root.notchSize.height
            Row {
                anchors.left: parent.left
                anchors.leftMargin: 20 - 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                // The health dot comes and goes growing from nothing while it fades.
                Rectangle {
                    objectName: "healthDot"
                    opacity: root.controller.healthProblem ? 1 : 0
                    scale: root.controller.healthProblem ? 1 : 0.00001
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
                    Behavior on scale { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
                    width: 6; height: 6; radius: 3; color: Qt.rgba(1, 0, 0, 0.85); anchors.verticalCenter: parent.verticalCenter
                }
                StatusDot { visible: count > 0; count: root.controller.completedCount; category: "completed" }
                StatusDot { visible: count > 0; count: root.controller.runningCount; category: "running" }
                StatusDot {
                    visible: count > 0; count: root.controller.attentionCount; category: "attention"
                    TapHandler { onTapped: root.attentionTapped() }
                }
            }
            ActivityHeatmap {
                anchors.right: parent.right
                anchors.rightMargin: 20 - 14
                anchors.verticalCenter: parent.verticalCenter
                intensity: root.controller.heatmapIntensity
            }
        }

        // The closed notch during a sign-in: the provider's badge left of the
        // housing; right of it the loading dots, a check mark once it
        // succeeded, or the breathing warning mark after it failed.
        Item {
            id: signInStatus
            objectName: "signInStatus"
            readonly property int indicator: root.controller.signIn
            visible: !root.opened && indicator !== NotchRootController.None
            x: 14
            width: root.closedWidth
            height: root.notchSize.height
            Rectangle {
                objectName: "signInBadge"
                anchors.left: parent.left
                anchors.leftMargin: 20 - 14
                anchors.verticalCenter: parent.verticalCenter
                width: 18; height: 18; radius: 9
                color: Theme.white(0.1)
                GitHubMark {
                    visible: root.controller.signInBadgeIsGitHub
                    anchors.centerIn: parent
                    width: 12; height: 12
                    color: Theme.white(0.85)
                }
                Text {
                    visible: !root.controller.signInBadgeIsGitHub
                    anchors.centerIn: parent
                    text: "G"
                    textFormat: Text.PlainText
                    font.pixelSize: 11; font.bold: true
                    color: Theme.white(0.85)
                }
            }
            Item {
                id: signInMark
                anchors.right: parent.right
                anchors.rightMargin: 20 - 14
                anchors.verticalCenter: parent.verticalCenter
                width: 18; height: 18
                Row {
                    id: loadingDots
                    objectName: "signInLoadingDots"
                    visible: signInStatus.visible && signInStatus.indicator === NotchRootController.InProgress
                    anchors.centerIn: parent
                    spacing: 3
                    FrameClock { id: dotsClock; running: loadingDots.visible && root.controller.isVisible; interval: 33 }
                    Rectangle { width: 4; height: 4; radius: 2; color: "white"; opacity: NotchVisuals.authDotOpacity(0, dotsClock.ms) }
                    Rectangle { width: 4; height: 4; radius: 2; color: "white"; opacity: NotchVisuals.authDotOpacity(1, dotsClock.ms) }
                    Rectangle { width: 4; height: 4; radius: 2; color: "white"; opacity: NotchVisuals.authDotOpacity(2, dotsClock.ms) }
                }
                Text {
                    objectName: "signInCheck"
                    visible: signInStatus.indicator === NotchRootController.Succeeded
                    anchors.centerIn: parent
                    text: "\u2713"
                    textFormat: Text.PlainText
                    font.pixelSize: 9; font.bold: true
                    color: Theme.green
                }
                // Amber, 0.65 with a faint glow at rest, 1.0 with a wider one
                // at the top of each 2 s breath; steady at the top with reduce motion.
                Item {
                    id: warning
                    objectName: "signInWarning"
                    visible: signInStatus.visible && signInStatus.indicator === NotchRootController.Failed
                    anchors.centerIn: parent
                    width: 11; height: 11
                    property real appearedAt: 0
                    onVisibleChanged: if (visible) appearedAt = Date.now()
                    FrameClock { id: breathClock; running: warning.visible && !root.reduceMotion && root.controller.isVisible; interval: 33 }
                    readonly property real breath: root.reduceMotion ? 1 : NotchVisuals.signInBreath(breathClock.ms - appearedAt)
                    opacity: 0.65 + 0.35 * breath
                    Accessible.role: Accessible.Indicator
                    Accessible.name: "Sign-in needs your attention"
                    Accessible.description: "Tap the notch to see retry options"
                    Rectangle {
                        readonly property real glow: 1 + 2 * warning.breath
                        anchors.centerIn: parent
                        width: parent.width + 2 * glow; height: width; radius: width / 2
                        color: Theme.withOpacity(Theme.amber, 0.15 + 0.35 * warning.breath)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: Theme.amber
                        Text {
                            anchors.centerIn: parent
                            text: "!"
                            textFormat: Text.PlainText
                            font.pixelSize: 9; font.bold: true
                            color: "black"
                        }
                    }
                }
            }
        }

        // Opened header and content, 19 in from the outline's sides. As the
        // panel closes the header goes at once and the content fades out over
        // 0.15 s, cut to the shrinking outline.
        Item {
            id: openedClip
            visible: root.bodyShown
            x: 19
            width: Math.max(0, notch.width - 2 * 19)
            height: Math.max(0, notch.height - 12)
            clip: !root.opened
        Column {
            id: openedBody
            width: root.bodySize.width
            height: root.bodySize.height
            Item {
                id: openedHeader
                opacity: root.opened ? 1 : 0
                width: parent.width
                height: Math.max(root.notchSize.height, 24)
                Row {
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    StatusDot { visible: count > 0; count: root.controller.completedCount; category: "completed" }
                    StatusDot { visible: count > 0; count: root.controller.runningCount; category: "running" }
                    StatusDot {
                        visible: count > 0; count: root.controller.attentionCount; category: "attention"
                        TapHandler { onTapped: root.attentionTapped() }
                    }
                }
                Text {
                    objectName: "menuButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22
                    height: 22
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: root.contentKind === Notch.Menu ? "\u2715" : "\u2630"
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.bodySmallSize
                    color: Theme.white(0.4)
                    TapHandler { onTapped: root.menuToggled() }
                }
            }
            // The first integration problem, or an answer that did not reach
            // Claude Code: what went wrong and, where there is one, the fix,
            // each said whole, wrapped to the panel's width.
            Item {
                id: banner
                objectName: "healthBanner"
                readonly property string reason: root.controller.notice !== "" ? root.controller.notice : root.controller.healthReason
                readonly property string fix: root.controller.notice !== "" ? "" : root.controller.healthFix
                visible: reason !== ""
                opacity: root.opened ? 1 : 0
                width: parent.width
                height: visible ? bannerRow.implicitHeight + 12 + 6 : 0
                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.bottomMargin: 6
                    radius: 6
                    color: Qt.rgba(1, 0.6, 0, 0.15)
                    Row {
                        id: bannerRow
                        // What the texts may take of the banner's width.
                        readonly property real textRoom: Math.max(0, parent.width - 16 - bannerMark.width - spacing)
                        anchors.centerIn: parent
                        spacing: 8
                        Text { id: bannerMark; text: "\u26A0"; textFormat: Text.PlainText; font.pixelSize: Theme.labelSize; color: "orange"; anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text {
                                objectName: "healthReason"
                                width: Math.min(implicitWidth, bannerRow.textRoom)
                                text: banner.reason
                                textFormat: Text.PlainText
                                font.family: Theme.monoFamily; font.pixelSize: Theme.bodySmallSize
                                color: Theme.white(0.85)
                                wrapMode: Text.Wrap
                            }
                            Text {
                                objectName: "healthFix"
                                visible: banner.fix !== ""
                                width: Math.min(implicitWidth, bannerRow.textRoom)
                                text: banner.fix
                                textFormat: Text.PlainText
                                font.family: Theme.monoFamily; font.pixelSize: Theme.smallSize
                                color: Theme.white(0.55)
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
            Loader {
                id: content
                objectName: "panelContent"
                // The content is 12 in from each side of the opened panel.
                x: 12
                width: parent.width - 24
                height: parent.height - openedHeader.height - banner.height
                active: root.bodyShown
                // While the header's attention dot throbs, the content is drawn
                // into a texture, so a frame that only moves the dot does not
                // draw every row's text again. Once the opened panel has
                // settled, the texture has the panel's black behind the content
                // and is drawn without blending: an opaque copy, which the
                // OpenGL scene graph draws first and then skips the outline
                // under it. Without a throbbing dot, or while the content moves
                // by itself (a chat's busy wheel, which steps on the dot's
                // frames), every frame is one where the content itself changed,
                // and the texture would only add its own pass. The software
                // renderer repaints only what changed and needs no such cache.
                // A closed panel lets the texture go.
                layer.enabled: root.bodyShown && root.controller.attentionCount > 0
                               && !root.contentAnimating
                               && GraphicsInfo.api !== GraphicsInfo.Software
                layer.effect: root.contentOpaque ? opaqueCopy : null
                // The panel's black behind the content, inside its texture:
                // only while the outline stands still at its opened size, the
                // content then lying wholly inside the outline's black.
                Rectangle {
                    id: contentBackdrop
                    objectName: "contentBackdrop"
                    z: -1
                    anchors.fill: parent
                    color: "black"
                    visible: root.contentOpaque
                }
                sourceComponent: root.bodyKind === Notch.Instances ? sessionListContent
                               : root.views && root.views.has(root.bodyKind) ? registeredContent
                               : null
                // New content fades in growing from 0.8 about its top, like a
                // critically damped spring of response 0.35 s (SpringAnimation
                // serves only behaviours, so an ease-out of the same settling time).
                onLoaded: enter(item)
                function enter(item) {
                    contentEntrance.stop()
                    item.transformOrigin = Item.Top
                    item.opacity = 0
                    item.scale = 0.8
                    entranceOpacity.target = item
                    entranceScale.target = item
                    contentEntrance.start()
                }
                NumberAnimation {
                    id: contentLeaving
                    property: "opacity"
                    to: 0
                    duration: 150
                    easing.type: Easing.OutQuad
                    onFinished: if (!root.opened) root.bodyShown = false
                }
                ParallelAnimation {
                    id: contentEntrance
                    NumberAnimation { id: entranceOpacity; property: "opacity"; to: 1; duration: 350; easing.type: Easing.OutCubic }
                    NumberAnimation { id: entranceScale; property: "scale"; to: 1; duration: 350; easing.type: Easing.OutCubic }
                }
            }
        }
        }

        TapHandler { onTapped: if (!root.opened) root.tapped() }
    }

    // Lets a content view that loads its own view (a registered one) enter like the rest.
    function enterContent(item: Item) {
        content.enter(item)
    }

    // The content's texture drawn as it is, without blending (over the panel's black).
    Component {
        id: opaqueCopy
        ShaderEffect { blending: false }
    }

    // The card view's first making (its types, its inline components, its
    // texts' fonts) costs several times any later one: made for the first
    // held request, it held that card's frame. It is made once instead, out
    // of sight, with a card of its own (`views.sampleFor`), as soon as the
    // panel has drawn its first frame: through an asynchronous Loader, a
    // slice at a time between frames, its card block as the view makes it,
    // laid out in two frames and let go. Nothing of it shows, answers or
    // stays.
    property bool cardViewSampled: false
    property int cardViewSampleFrames: 0
    readonly property var cardViewSampleModel: root.views ? root.views.sampleFor(Notch.InputRequest) : null
    Connections {
        target: !root.cardViewSampled && root.cardViewSampleModel ? root.Window.window : null
        function onFrameSwapped() {
            root.cardViewSampled = true
            cardViewSample.setSource(root.views.viewFor(Notch.InputRequest),
                                     { viewModel: root.cardViewSampleModel })
        }
    }
    // Where the drivers compile what they first draw (llvmpipe), the sample
    // is drawn in turn as the opened panel draws its content, two frames
    // each: fading and growing over the window as a card enters, then so
    // into a texture (the content's while the attention dot throbs), then,
    // once its card has come whole, at rest into that texture, and last,
    // as an opened panel that has settled, over the panel's black in a
    // texture drawn as an opaque copy. The card view grows its own card in
    // too: until that ends its texts are drawn one by one; at rest (or
    // while a card with many items grows) they are drawn together, which
    // the drivers compile apart, and into a texture only a card does. The
    // sample's own card is brought to the end of its entrance for that.
    readonly property bool cardViewSampleLayered: GraphicsInfo.api !== GraphicsInfo.Software
    readonly property bool cardViewSampleInTexture: root.cardViewSampleFrames >= 2
    readonly property bool cardViewSampleEntered: root.cardViewSampleFrames >= 4
    readonly property bool cardViewSampleSettled: root.cardViewSampleFrames >= 6
    // the opened outline, its shadow and the inside it leaves to the content
    NotchShape {
        x: -4 * Math.max(root.width, root.openedSize.width) - 31
        y: 4 * Math.max(root.height, root.openedSize.height) - 24
        width: root.openedSize.width + 14
        height: root.openedSize.height + 36
        visible: cardViewSample.ready && root.cardViewSampleLayered
        topRadius: 19
        bottomRadius: 24
        shadowed: true
        covered: root.cardViewSampleSettled ? Qt.rect(31, 24, root.openedSize.width - 24, root.openedSize.height)
                                            : Qt.rect(0, 0, 0, 0)
        // the opened header's attention dot, popping as its count grows
        StatusDot {
            x: 33
            y: 3
            visible: parent.visible
            count: cardViewSample.ready ? 1 : 0
            category: "attention"
        }
    }
    Item {
        x: -4 * Math.max(root.width, root.openedSize.width)
        y: 4 * Math.max(root.height, root.openedSize.height)
        width: root.openedSize.width - 24
        height: root.openedSize.height
        enabled: false
        layer.enabled: root.cardViewSampleInTexture && root.cardViewSampleLayered
        layer.effect: root.cardViewSampleSettled ? opaqueCopy : null
        Rectangle {
            anchors.fill: parent
            color: "black"
            visible: root.cardViewSampleSettled
        }
        Loader {
            id: cardViewSample
            objectName: "cardViewSample"
            asynchronous: true
            width: parent.width
            height: parent.height
            opacity: root.cardViewSampleEntered || !root.cardViewSampleLayered ? 1 : 0.5
            scale: root.cardViewSampleEntered || !root.cardViewSampleLayered ? 1 : 0.9
            transformOrigin: Item.Top
            // read untyped: the view's own property
            readonly property var view: item
            readonly property bool ready: view ? view.cardReady === true : false
            readonly property bool entered: view ? view.cardEntered === true : false
        }
    }
    Connections {
        target: cardViewSample.ready ? root.Window.window : null
        function onFrameSwapped() {
            // the frames at rest are drawn once the sample's card has come
            // whole: its entrance is brought to its end, and the next frame
            // asked for as it ends
            if (root.cardViewSampleFrames === 4 && root.cardViewSampleLayered && !cardViewSample.entered) {
                cardViewSample.view.finishEntrance()
                return
            }
            if (++root.cardViewSampleFrames >= (root.cardViewSampleLayered ? 8 : 2))
                cardViewSample.source = ""
            else
                root.Window.window.update() // a resting notch draws no frame of its own
        }
    }
    // The first frame may be drawn before the views are given: one asked for.
    Timer {
        interval: 100
        repeat: true
        running: !root.cardViewSampled && root.cardViewSampleModel !== null && root.Window.window !== null
        onTriggered: root.Window.window.update()
    }
    Connections {
        target: cardViewSample
        function onReadyChanged() {
            if (cardViewSample.ready && root.Window.window)
                root.Window.window.update()
        }
        function onEnteredChanged() {
            if (cardViewSample.entered && cardViewSample.ready && root.Window.window)
                root.Window.window.update()
        }
    }

    // What an opened card draws for the first time costs the OpenGL drivers
    // that compile their shaders as they first draw (llvmpipe) a long frame,
    // paid once in the app's life as its first card comes. A sample of it is
    // drawn once instead, as soon as the notch comes to rest closed after
    // start-up (its opening flash over), outside the window's area where
    // nothing of it shows: the card's fonts and shapes drawn over the window
    // and, like the content, into a texture drawn as it is and as an opaque
    // copy. It goes again after three frames, leaving nothing that ticks.
    property bool firstUseSampled: false
    property int firstUseFrames: 0
    Timer {
        interval: 250
        running: !root.firstUseSampled && root.status === 0 && root.settled
                 && root.GraphicsInfo.api !== GraphicsInfo.Software
        onTriggered: {
            root.firstUseSampled = true
            firstUseSample.active = true
        }
    }
    Loader {
        id: firstUseSample
        objectName: "firstUseSample"
        active: false
        x: -4 * Math.max(root.width, root.openedSize.width)
        y: -4 * Math.max(root.height, root.openedSize.height)
        sourceComponent: Column {
            component Sample: Item {
                width: 320
                height: sampleColumn.implicitHeight
                Rectangle { anchors.fill: parent; color: "black" }
                // fading and growing inside a clip, as a card enters a list
                Column {
                    id: sampleColumn
                    width: parent.width
                    height: implicitHeight - 1
                    clip: true
                    opacity: 0.5
                    scale: 0.95
                    Repeater {
                        model: [
                            [Theme.bodySize, Font.Normal, false], [Theme.bodySize, Font.Medium, false],
                            [Theme.bodySize, Font.DemiBold, false], [Theme.bodySmallSize, Font.Normal, false],
                            [Theme.bodySmallSize, Font.Medium, false], [Theme.bodySmallSize, Font.Bold, false],
                            [Theme.captionSize, Font.Normal, false], [Theme.labelSize, Font.Medium, false],
                            [Theme.smallSize, Font.Normal, false], [Theme.bodySmallSize, Font.Normal, true],
                            [11, Font.Bold, true]
                        ]
                        Text {
                            required property var modelData
                            text: "Aa Bb Cc Dd Ee Ff Gg 0123456789 ./-_>:"
                            textFormat: Text.PlainText
                            font.pixelSize: modelData[0]
                            font.weight: modelData[1]
                            font.family: modelData[2] ? Theme.monoFamily : Application.font.family
                            font.underline: modelData[1] === Font.Normal && !modelData[2]
                            color: Theme.withOpacity(Theme.statusAttention, 0.8)
                        }
                    }
                    Rectangle {
                        width: 120; height: 28; radius: 14
                        color: Theme.white(0.9)
                        border.width: 1; border.color: Theme.white(0.2)
                    }
                    FadeGradient { width: parent.width; topOpacity: 0.9; bottomOpacity: 0 }
                }
            }
            // over the window
            Sample {}
            // into a texture, drawn as it is and as an opaque copy
            Sample { layer.enabled: true }
            Sample { layer.enabled: true; layer.effect: Component { ShaderEffect { blending: false } } }
        }
    }
    Connections {
        target: firstUseSample.active ? root.Window.window : null
        function onFrameSwapped() {
            if (++root.firstUseFrames >= 3)
                firstUseSample.active = false
            else
                root.Window.window.update() // a resting notch draws no frame of its own
        }
    }

    Component {
        id: sessionListContent
        Item {
            id: sessionListPage
            // in the content Loader, in the opened body
            readonly property NotchRootView rootView: parent.parent.parent.parent.parent as NotchRootView
            SessionList {
                controller: sessionListPage.rootView.sessionList
                focus: true
                width: parent.width
                height: parent.height - footer.height
            }
            Loader {
                id: footer
                anchors.bottom: parent.bottom
                width: parent.width
                height: item ? (item as Item).implicitHeight : 0
                sourceComponent: sessionListPage.rootView.sessionListFooter
            }
        }
    }

    // A view registered for the content kind, given its view model as it is
    // created and the panel's navigation when it takes one. A switch to
    // another registered kind loads the other view, entering like any content.
    Component {
        id: registeredContent
        Loader {
            id: registered
            // in the content Loader, in the opened body
            readonly property NotchRootView rootView: parent.parent.parent.parent.parent as NotchRootView
            objectName: "registeredContent"
            readonly property int kind: registered.rootView.bodyKind
            // a view that moves by itself says so by its `animating`
            // (read untyped: each registered view declares its own properties)
            readonly property var loadedView: registered.item
            readonly property bool animating: registered.loadedView ? registered.loadedView.animating === true : false
            Binding {
                target: registered.rootView
                property: "contentAnimating"
                value: registered.animating
            }
            function load() {
                setSource(registered.rootView.views.viewFor(kind), { viewModel: registered.rootView.views.viewModelFor(kind) })
            }
            onLoaded: {
                if ("navigation" in item)
                    item.navigation = Qt.binding(() => registered.rootView.navigation)
                if ("reduceMotion" in item)
                    item.reduceMotion = Qt.binding(() => registered.rootView.reduceMotion)
            }
            onKindChanged: {
                if (!registered.rootView.views.has(kind))
                    return
                load()
                registered.rootView.enterContent(registered)
            }
            Component.onCompleted: load()
        }
    }
}
