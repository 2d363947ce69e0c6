#include "notchwindow.h"

#include "app/screenselector.h"
#include "platform/keymonitor.h"
#include "platform/logging.h"
#include "platform/pointermonitor.h"
#include "platform/windowhints.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// The root item's views come from these two static QML modules.
Q_IMPORT_QML_PLUGIN(Halcyra_NotchPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ApprovalsPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ToolResultsPlugin)

HALCYRA_DEFINE_LOG(lcWindow, "Window")
HALCYRA_DEFINE_LOG(lcPanel, "Panel")

namespace halcyra::app {

NotchPanel::NotchPanel(QWindow *parent) : QQuickView(parent)
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
             Qt::NoDropShadowWindowHint);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setTitle(QStringLiteral("Halcyra"));
    // The panel is the user's to focus: mapped (at start, or rebuilt on
    // another screen while a card shows) it asks the window manager not to
    // give it the focus (_NET_WM_USER_TIME 0), as it asks to take none at all
    // (WM_HINTS input) until the user gives it the keyboard.
    setProperty("_q_showWithoutActivating", true);
    // Our QML modules are compiled in under this prefix, which Qt 6.4 does not search by itself.
    engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

void NotchPanel::keyPressEvent(QKeyEvent *event)
{
    // Never which character: what is typed into the chat's input bar stays out of the log.
    qCInfo(lcPanel).noquote() << "Key down:" << platform::keyNameForLog(*event) << "isKey=" << isActive();
    QQuickView::keyPressEvent(event);
}

void NotchPanel::focusInEvent(QFocusEvent *event)
{
    qCInfo(lcPanel) << "Panel became key window";
    QQuickView::focusInEvent(event);
}

void NotchPanel::focusOutEvent(QFocusEvent *event)
{
    qCInfo(lcPanel) << "Panel resigned key window";
    QQuickView::focusOutEvent(event);
}

void PanelActivationTarget::setPolicy(platform::ActivationPolicy policy)
{
    m_policy = policy;
    if (policy != platform::ActivationPolicy::Regular)
        giveKeyboardBack();
    if (m_panel)
        m_panel->setFlag(Qt::WindowDoesNotAcceptFocus, policy != platform::ActivationPolicy::Regular);
}

void PanelActivationTarget::takeKeyboard()
{
    if (!m_panel)
        return;
    // Every ask, whichever path it comes by: the window in front is the one
    // to hand back to, unless it is the panel itself or none (then the one
    // remembered stays).
    m_focusReturn.remember();
    m_panel->requestActivate();
    // With no window manager Qt focuses the panel itself, stamped with the
    // time of the last event its own connection saw; a focus given since at
    // the server's time (a hand-back, another client's) is newer, and the X
    // server ignores the older request. The panel is focused directly too.
    if (m_windows && m_windows->windowManagerWindow() == 0 && m_windows->isViewable(m_panel->winId()))
        m_windows->setInputFocus(m_panel->winId());
}

bool PanelActivationTarget::giveKeyboardBack()
{
    // The answering key still down: its repeats stay with the panel, and
    // whoever keeps the keyboard gives it back at the key's release.
    if (m_kept)
        return false;
    // A panel that still has the keyboard hands it on; one that lost it to
    // another window (the user clicked there) leaves it where the user put
    // it, one that lost it to no window (a click on the bare desktop) hands
    // it on as well.
    return m_focusReturn.giveUp(m_panel && m_panel->isActive());
}

void PanelActivationTarget::gateKeys(bool cardKeys, quint32 keepKeycode)
{
    if (!m_gate || !m_panel)
        return;
    // The window the keyboard came from, as last remembered (a hand-back
    // forgets it: the gate keeps it).
    if (const std::optional<platform::FocusReturn::Target> from = m_focusReturn.remembered())
        m_gateTarget = from->focus ? from->focus : from->client;
    m_gate->arm(quint64(m_panel->winId()), m_gateTarget, cardKeys, keepKeycode);
}

void PanelActivationTarget::ungateKeys()
{
    if (m_gate)
        m_gate->disarm();
}

void PanelActivationTarget::notePress()
{
    // A press on the panel may have the window manager activate it before
    // it reports the change: the window in front at the press had the keyboard.
    if (m_windows)
        if (const std::optional<platform::DesktopWindow> front = m_windows->activeWindow())
            m_focusReturn.noteActiveWindow(*front);
}

void PanelActivationTarget::setPanel(QWindow *panel)
{
    QObject::disconnect(m_activeConnection);
    m_panel = panel;
    if (panel)
        m_activeConnection = QObject::connect(panel, &QWindow::activeChanged, panel, [this, panel] {
            if (m_keyboardMoved && panel == m_panel)
                m_keyboardMoved(panel->isActive());
        });
    setPolicy(m_policy);
}

NotchWindowController::NotchWindowController(const platform::ScreenInfo &screen,
                                             const NotchWindowEnvironment &env, QObject *parent)
    : QObject(parent), m_screen(screen), m_env(env)
{
    const ui::panel::NotchGeometry geometry = ui::panel::NotchGeometry::forScreen(screen);
    // Before the view model connects, so a close the press causes knows of it.
    if (env.notch.pointer)
        connect(env.notch.pointer, &platform::PointerMonitor::leftPressed, this,
                [this] { m_lastPressMs = m_env.notch.clock->monotonicMs(); });
    m_viewModel =
        std::make_unique<ui::panel::NotchViewModel>(geometry, platform::hasHousing(screen), env.notch);
    m_panel = std::make_unique<NotchPanel>();
    m_panel->installEventFilter(this);
    m_frame = m_needed = neededFrame();
    m_panel->setGeometry(m_frame.translated(geometry.panelFrame().topLeft()));
    QVariantMap properties = env.rootProperties ? env.rootProperties() : QVariantMap();
    properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(m_viewModel.get()));
    m_panel->setInitialProperties(properties);
    m_panel->setSource(env.rootItem);
    for (const auto &error : m_panel->errors())
        qCWarning(lcWindow) << "Root item:" << error.toString();
    if (m_env.activationTarget)
        m_env.activationTarget->setPanel(m_panel.get());

    connect(m_viewModel.get(), &ui::panel::NotchViewModel::statusChanged, this,
            &NotchWindowController::onStatus);
    connect(m_viewModel.get(), &ui::panel::NotchViewModel::openedSizeChanged, this,
            &NotchWindowController::updateFrame);
    connect(m_viewModel.get(), &ui::panel::NotchViewModel::drawnSizeChanged, this,
            &NotchWindowController::updateFrame);
    onStatus();

    m_env.notch.clock->schedule(kBootDelay, this,
                                [this] { m_viewModel->showTelemetryPromptOnFirstLaunch(); });
}

bool NotchWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // The press of a tap on the notch, before the view sees it: the tap (at
    // the release) and the pointer monitor's report of the same press are
    // matched by the X server's time both carry.
    if (watched == m_panel.get() && event->type() == QEvent::MouseButtonPress) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::LeftButton)
            m_viewModel->notePanelPress(press->timestamp());
    }
    return QObject::eventFilter(watched, event);
}

NotchWindowController::~NotchWindowController()
{
    if (m_panel) {
        m_panel->hide();
        m_panel->close();
    }
}

void NotchWindowController::show()
{
    m_panel->create();
    platform::applyPanelWindowHints(m_panel.get());
    // Once, from the thread that renders: when the panel's first frame is on screen.
    connect(
        m_panel.get(), &QQuickWindow::frameSwapped, this,
        [panel = m_panel.get()] {
            const QSGRendererInterface *renderer = panel->rendererInterface();
            const auto api = renderer ? renderer->graphicsApi() : QSGRendererInterface::Unknown;
            qCDebug(lcWindow).noquote() << "First frame swapped"
                                        << (api == QSGRendererInterface::Software ? "(software)"
                                            : api == QSGRendererInterface::OpenGL ? "(OpenGL)"
                                                                                  : "(another API)");
        },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    m_panel->show();
    qCInfo(lcWindow) << "Notch panel shown on" << m_screen.connector << m_panel->geometry();
}

namespace {
// What the notch takes the pointer in and draws, in strip coordinates: the
// interactive rectangle of its state and whatever the root view reports
// drawn (the dots beside the closed notch, the opened shape).
QRegion notchRegion(const ui::panel::NotchViewModel &vm)
{
    const QRectF rect = interactiveRect(vm.status(), vm.geometry(), vm.openedSize());
    const qreal stripWidth = vm.geometry().screenRect.width();
    const QSizeF drawn = vm.drawnSize();
    QRegion region(rect.toAlignedRect());
    if (!drawn.isEmpty())
        region += QRectF((stripWidth - drawn.width()) / 2, 0, drawn.width(), drawn.height()).toAlignedRect();
    return region;
}
} // namespace

QRegion NotchWindowController::inputMask() const
{
    return notchRegion(*m_viewModel)
        .translated(-m_frame.topLeft())
        .intersected(QRect(QPoint(), m_frame.size()));
}

QRect NotchWindowController::neededFrame() const
{
    const ui::panel::NotchGeometry &g = m_viewModel->geometry();
    const QRect strip(QPoint(0, 0), g.panelFrame().size());
    QRect needed = notchRegion(*m_viewModel).boundingRect();
    if (m_viewModel->status() == ui::panel::NotchStatus::Opened) {
        const QSizeF opened =
            ui::panel::shapeSize(ui::panel::NotchStatus::Opened, {}, m_viewModel->openedSize(), 0);
        needed |=
            QRectF((strip.width() - opened.width()) / 2, 0, opened.width(), opened.height()).toAlignedRect();
    }
    needed.adjust(-kDrawMargin, 0, kDrawMargin, kDrawMargin);
    // Symmetric about the screen's centre, so the centred notch stays in place.
    const int half = std::max(strip.width() / 2 - needed.left(), needed.right() + 1 - strip.width() / 2);
    const int left = std::max(0, strip.width() / 2 - half);
    const QRect frame(left, 0, strip.width() - 2 * left, std::max(needed.bottom() + 1, 1));
    return frame.intersected(strip);
}

void NotchWindowController::updateFrame()
{
    const QRect needed = neededFrame();
    const QRect grown = m_frame.united(needed);
    if (grown != m_frame)
        applyFrame(grown);
    else
        updateMask();
    if (needed == m_needed)
        return;
    // The springs run from the latest change: shrink a while after it.
    m_needed = needed;
    m_shrink.cancel();
    if (grown != needed) {
        m_shrink = m_env.notch.clock->schedule(kShrinkDelay, this, [this] {
            const QRect now = neededFrame();
            if (now != m_frame)
                applyFrame(now);
        });
    }
}

void NotchWindowController::applyFrame(const QRect &frame)
{
    m_frame = frame;
    m_panel->setGeometry(frame.translated(m_viewModel->geometry().panelFrame().topLeft()));
    updateMask();
}

void NotchWindowController::updateMask()
{
    platform::setInputRegion(m_panel.get(), inputMask());
}

void NotchWindowController::onStatus()
{
    updateFrame();
    const bool opened = m_viewModel->status() == ui::panel::NotchStatus::Opened;
    if (!opened) {
        // Closed, the panel has no more use for the keyboard: the window it
        // came from gets it back at once (the walkthrough's overlay takes it
        // while that runs).
        if (!m_viewModel->isOnboardingActive()) {
            if (m_env.activationTarget)
                giveKeyboardBack();
            if (m_env.activation)
                m_env.activation->release(kActivationHold);
        }
        return;
    }
    m_handBack.cancel();
    // The approval queue's keys and, after an open by click, the list's keys
    // (Up, Down, Return, Escape) need the keyboard at once.
    if (m_viewModel->contentKind() == ui::panel::NotchContentKind::ApprovalQueue ||
        m_viewModel->openReason() == ui::panel::NotchOpenReason::Click) {
        if (m_env.activation)
            m_env.activation->acquire(kActivationHold);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_env.activationTarget && m_env.activationTarget->panel() == m_panel.get())
                    m_env.activationTarget->takeKeyboard();
                else
                    m_panel->requestActivate();
                if (m_panel->contentItem())
                    m_panel->contentItem()->forceActiveFocus();
            },
            Qt::QueuedConnection);
        return;
    }
    // A card that opens the panel by itself leaves the keyboard where it is
    // (the user gives it through the card keys: a Control tap, a click), and
    // so does the launch flash, which asks nothing of the user.
    if (m_viewModel->openReason() == ui::panel::NotchOpenReason::Notification ||
        m_viewModel->openReason() == ui::panel::NotchOpenReason::Boot)
        return;
    // Take the keyboard only where a hold allows it; otherwise the panel stays unfocused.
    if (m_env.activationTarget && m_env.activationTarget->policy() == platform::ActivationPolicy::Regular) {
        if (m_env.activationTarget->panel() == m_panel.get())
            m_env.activationTarget->takeKeyboard();
        else
            m_panel->requestActivate();
    }
}

void NotchWindowController::giveKeyboardBack()
{
    m_handBack.cancel();
    PanelActivationTarget *target = m_env.activationTarget;
    if (!target || target->panel() != m_panel.get())
        return;
    // A click elsewhere closed the panel: the window manager gives the
    // keyboard to the window clicked, if any, a moment later. Only a panel
    // that still has it then hands it back (a click on the bare desktop).
    if (m_lastPressMs >= 0 && m_env.notch.clock->monotonicMs() - m_lastPressMs < kClickCloseWindow.count()) {
        m_handBack = m_env.notch.clock->schedule(kClickFocusDelay, this, [this] {
            if (m_viewModel->status() != ui::panel::NotchStatus::Opened && !m_viewModel->isOnboardingActive())
                m_env.activationTarget->giveKeyboardBack();
        });
        return;
    }
    target->giveKeyboardBack();
}

WindowManager::WindowManager(ScreenSelector &selector, NotchWindowEnvironment env, QObject *parent)
    : QObject(parent), m_selector(selector), m_env(std::move(env))
{
}

WindowManager::~WindowManager() = default;

NotchWindowController *WindowManager::setupNotchWindow()
{
    m_selector.refreshScreens();
    const auto screen = m_selector.selectedScreen();
    if (!screen) {
        qCCritical(lcWindow) << "No screen found";
        return nullptr;
    }
    m_controller.reset();
    m_controller = std::make_unique<NotchWindowController>(*screen, m_env);
    m_controller->show();
    Q_EMIT windowControllerChanged();
    return m_controller.get();
}

ScreenObserver::ScreenObserver(platform::ScreenProvider &screens, std::function<void()> onScreenChange,
                               QObject *parent)
    : QObject(parent)
{
    connect(&screens, &platform::ScreenProvider::screensChanged, this, std::move(onScreenChange));
}

} // namespace halcyra::app
