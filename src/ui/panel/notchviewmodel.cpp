#include "notchviewmodel.h"

#include "platform/logging.h"
#include "platform/motionpreference.h"
#include "platform/pointermonitor.h"

HALCYRA_DEFINE_LOG(lcNotch, "Notch")

namespace halcyra::ui::panel {

NotchViewModel::NotchViewModel(const NotchGeometry &geometry, bool hasPhysicalNotch, NotchEnvironment env,
                               QObject *parent)
    : QObject(parent), m_geometry(geometry), m_hasPhysicalNotch(hasPhysicalNotch), m_env(std::move(env))
{
    Q_ASSERT(m_env.clock && m_env.settings);
    if (!m_env.autoCloseSuppressed)
        m_env.autoCloseSuppressed = [motion = QPointer<platform::MotionPreference>(m_env.motion)] {
            return motion && (motion->reduceMotion() || motion->screenReader());
        };
    if (m_env.pointer) {
        connect(m_env.pointer, &platform::PointerMonitor::moved, this, [this](QPointF position) {
            m_pendingPointer = position;
            deliverPointer();
        });
        connect(m_env.pointer, &platform::PointerMonitor::leftPressed, this,
                [this](QPointF position, quint64 pressTime) { handleMouseDown(position, pressTime); });
    }
}

NotchViewModel::~NotchViewModel()
{
    cancelHoverTimers();
    m_pointerFlush.cancel();
}

// At most one position per 50 ms reaches the hover rule; the latest one wins.
void NotchViewModel::deliverPointer()
{
    if (m_pointerFlush.isActive())
        return;
    const qint64 now = m_env.clock->monotonicMs();
    const qint64 due = m_lastPointerDeliveryMs ? *m_lastPointerDeliveryMs + kPointerThrottle.count() : now;
    if (due > now) {
        m_pointerFlush = m_env.clock->schedule(std::chrono::milliseconds(due - now), this, [this] {
            m_pointerFlush = {};
            deliverPointer();
        });
        return;
    }
    if (!m_pendingPointer)
        return;
    m_lastPointerDeliveryMs = now;
    const QPointF position = *std::exchange(m_pendingPointer, std::nullopt);
    handleMouseMove(position);
}

bool NotchViewModel::gated() const
{
    return m_onboardingActive && m_env.onboardingGated && m_env.onboardingGated();
}

QSizeF NotchViewModel::openedSize() const
{
    const OpenedSizeInputs inputs{m_geometry.screenRect.width(), m_geometry.deviceNotchRect.height(),
                                  m_menuContentHeight, m_inputRequestOverride};
    const QSizeF size = panel::openedSize(m_content, inputs);
    if (!m_cover || *m_cover == m_content.kind)
        return size;
    return size.expandedTo(panel::openedSize(NotchContent::of(*m_cover), inputs));
}

void NotchViewModel::setCover(std::optional<NotchContentKind> kind)
{
    if (kind == m_cover)
        return;
    m_cover = kind;
    Q_EMIT openedSizeChanged();
}

void NotchViewModel::setMenuContentHeight(qreal height)
{
    m_menuContentHeight = height;
    Q_EMIT openedSizeChanged();
}

void NotchViewModel::setInputRequestOverrideSize(std::optional<QSizeF> size)
{
    m_inputRequestOverride = size;
    Q_EMIT openedSizeChanged();
}

void NotchViewModel::setHealthReport(const QVariant &report)
{
    m_healthReport = report;
    Q_EMIT healthReportChanged();
}

void NotchViewModel::setPostUpdateToast(const QVariant &toast)
{
    m_postUpdateToast = toast;
    Q_EMIT postUpdateToastChanged();
}

void NotchViewModel::setAuthCardRendered(bool rendered)
{
    m_authCardRendered = rendered;
    Q_EMIT authCardRenderedChanged();
}

void NotchViewModel::setStatus(NotchStatus status)
{
    m_status = status;
    Q_EMIT statusChanged();
}

void NotchViewModel::setContent(const NotchContent &content)
{
    m_content = content;
    Q_EMIT contentChanged();
    Q_EMIT openedSizeChanged();
}

void NotchViewModel::cancelHoverTimers()
{
    m_hoverOpen.cancel();
    m_hoverOpen = {};
    m_hoverClose.cancel();
    m_hoverClose = {};
}

void NotchViewModel::handleMouseMove(QPointF location)
{
    if (gated()) {
        m_isHovering = false;
        Q_EMIT isHoveringChanged();
        cancelHoverTimers();
        return;
    }
    const bool opened = m_status == NotchStatus::Opened;
    const bool hovering = rectContains(m_geometry.hoverArea(), location) ||
                          (opened && rectContains(m_geometry.panelArea(openedSize()), location));
    if (hovering == m_isHovering)
        return;
    m_isHovering = hovering;
    Q_EMIT isHoveringChanged();
    cancelHoverTimers();

    if (hovering) {
        if (!opened) {
            m_hoverOpen = m_env.clock->schedule(kHoverDelay, this, [this] {
                if (m_isHovering)
                    notchOpen(NotchOpenReason::Hover);
            });
        }
        return;
    }
    const bool autoClose = m_env.settings->hoverAutoCloseEnabled();
    if (opened && autoClose && m_openReason == NotchOpenReason::Hover && !m_env.autoCloseSuppressed()) {
        m_hoverClose = m_env.clock->schedule(kHoverDelay, this, [this] {
            const bool listOrMenu =
                m_content.kind == NotchContentKind::Instances || m_content.kind == NotchContentKind::Menu;
            if (!m_isHovering && m_status == NotchStatus::Opened && m_openReason == NotchOpenReason::Hover &&
                listOrMenu)
                notchClose(NotchCloseReason::HoverLeave);
        });
    }
}

namespace {
// Server times are 32-bit milliseconds that wrap after 49 days.
qint32 serverTimeAfter(quint64 time, quint64 since)
{
    return static_cast<qint32>(static_cast<quint32>(time) - static_cast<quint32>(since));
}
} // namespace

bool NotchViewModel::isOpeningClick(const ClickMark &tap, quint64 pressTime) const
{
    if (tap.pressTime && pressTime)
        return serverTimeAfter(pressTime, tap.pressTime) <= 0;
    return m_env.clock->monotonicMs() - tap.atMs < kTapReleaseWindowMs;
}

bool NotchViewModel::isClosingClick(const ClickMark &press, quint64 pressTime) const
{
    // A later click's press reaches the monitor before its tap can; were its
    // report late, it opens the closed panel itself.
    if (press.pressTime && pressTime)
        return m_latestPressTime == press.pressTime && serverTimeAfter(pressTime, press.pressTime) >= 0;
    return m_env.clock->monotonicMs() - press.atMs < kTapReleaseWindowMs;
}

void NotchViewModel::handleMouseDown(QPointF position, quint64 pressTime)
{
    if (pressTime)
        m_latestPressTime = pressTime;
    if (gated()) {
        refuseForWalkthrough();
        return;
    }
    if (m_status != NotchStatus::Opened) {
        if (rectContains(m_geometry.hoverArea(), position))
            openByClick();
        return;
    }
    if (rectContains(m_geometry.panelArea(openedSize()), position)) {
        // The desktop's report of a press can come after the panel's own tap
        // on the closed notch (at its release) has opened it, however long
        // after on a busy machine: that is the click that opened the panel,
        // not a tap on the open notch.
        const std::optional<ClickMark> tapOpened = std::exchange(m_tapOpened, std::nullopt);
        const bool openingClick = tapOpened && isOpeningClick(*tapOpened, pressTime);
        if (rectContains(m_geometry.notchArea(), position) && !m_content.isChat() && !openingClick) {
            notchClose(NotchCloseReason::NotchTap);
            m_tapClosed = ClickMark{pressTime, m_env.clock->monotonicMs()};
        }
        return;
    }
    // Outside the panel. The press itself already went to the window under the
    // pointer: the panel's input mask never covered that point.
    notchClose(NotchCloseReason::ClickOutside);
}

void NotchViewModel::sendEvent(const QString &name, const QMap<QString, QString> &params)
{
    if (m_env.track)
        m_env.track(name, params);
}

void NotchViewModel::refuseForWalkthrough()
{
    if (m_env.onboardingRefused)
        m_env.onboardingRefused();
}

void NotchViewModel::openByClick()
{
    const bool wasOpen = m_status == NotchStatus::Opened;
    // The chat shown when the panel closed comes back on the hotkey or a
    // hover; a click asks for the panel itself, the list.
    if (!wasOpen)
        m_currentChat.reset();
    notchOpen(NotchOpenReason::Click);
}

void NotchViewModel::openFor(NotchOpenReason reason, quint64 pressTime, bool onTheNotch)
{
    // Taps on the notch while a walkthrough step keeps the pointer out.
    if (gated()) {
        refuseForWalkthrough();
        return;
    }
    // The release of the press that closed the panel reaches the view as a
    // tap on the now closed notch: it must not open it again.
    // The closing click's one release: once.
    if (reason == NotchOpenReason::Click && m_tapClosed && isClosingClick(*m_tapClosed, pressTime)) {
        m_tapClosed.reset();
        return;
    }
    const bool wasOpen = m_status == NotchStatus::Opened;
    if (onTheNotch)
        openByClick();
    else
        notchOpen(reason);
    if (reason == NotchOpenReason::Click && !wasOpen)
        m_tapOpened = ClickMark{pressTime, m_env.clock->monotonicMs()};
}

void NotchViewModel::notchOpen(NotchOpenReason reason)
{
    // An open the user asked for (a click or tap on the notch, the hotkey)
    // within the hover delay stays theirs: the hover's pending open would
    // open the panel again as a hover, which closes as the pointer leaves.
    // A launch's or a card's open still becomes the hover's.
    if (reason == NotchOpenReason::Click) {
        m_hoverOpen.cancel();
        m_hoverOpen = {};
    }
    const qint64 now = m_env.clock->monotonicMs();
    if (!m_lastHealthCheckMs || now - *m_lastHealthCheckMs > kHealthCheckSpacingMs) {
        m_lastHealthCheckMs = now;
        if (m_env.startHealthCheck)
            m_env.startHealthCheck();
    }
    m_openReason = reason;
    Q_EMIT openReasonChanged();
    m_openedAtMs = now;
    setStatus(NotchStatus::Opened);
    sendEvent(QStringLiteral("notch.opened"), {{QStringLiteral("open_reason"), analyticsText(reason)},
                                               {QStringLiteral("content_type"), m_content.identifier()}});
    if (reason == NotchOpenReason::Notification) {
        m_currentChat.reset();
        return;
    }
    if (m_currentChat && !(m_content.isChat() && m_content.sessionId == m_currentChat->sessionId))
        setContent(*m_currentChat);
}

void NotchViewModel::notchClose(NotchCloseReason reason)
{
    if (m_content.isChat())
        m_currentChat = m_content;
    const qint64 duration = m_openedAtMs ? m_env.clock->monotonicMs() - *m_openedAtMs : 0;
    sendEvent(QStringLiteral("notch.closed"), {{QStringLiteral("duration_ms"), QString::number(duration)},
                                               {QStringLiteral("close_reason"), analyticsText(reason)}});
    m_openedAtMs.reset();
    m_tapOpened.reset();
    cancelHoverTimers();
    setStatus(NotchStatus::Closed);
    setContent(NotchContent::of(NotchContentKind::Instances));
}

void NotchViewModel::toggleMenu()
{
    setContent(NotchContent::of(m_content.kind == NotchContentKind::Menu ? NotchContentKind::Instances
                                                                         : NotchContentKind::Menu));
}

void NotchViewModel::exitChat()
{
    m_currentChat.reset();
    setContent(NotchContent::of(NotchContentKind::Instances));
}

void NotchViewModel::showChat(const QString &sessionId, const QVariant &session)
{
    if (m_content.isChat() && m_content.sessionId == sessionId)
        return;
    setContent(NotchContent::chat(sessionId, session));
}

void NotchViewModel::showTelemetryPromptOnFirstLaunch()
{
    if (m_onboardingActive)
        return;
    // A card that came in the launch's first moments has the panel: no flash
    // over it (and no analytics question in its place, until a later launch).
    if (m_status == NotchStatus::Opened) {
        qCInfo(lcNotch) << "No launch flash: the panel is open on" << m_content.identifier();
        return;
    }
    const bool shownBefore = m_env.settings->telemetryPromptShown();
    notchOpen(NotchOpenReason::Boot);
    if (!shownBefore) {
        // Until the analytics question was answered, the launch opens on it
        // and stays open.
        setContent(NotchContent::of(NotchContentKind::TelemetryOptIn));
        return;
    }
    // The flash closes only what it opened: a card that took the panel
    // meanwhile keeps it open.
    m_env.clock->schedule(kBootAutocloseDelay, this, [this] {
        if (m_status == NotchStatus::Opened && m_openReason == NotchOpenReason::Boot &&
            m_content.kind == NotchContentKind::Instances)
            notchClose(NotchCloseReason::BootAutoclose);
    });
}

} // namespace halcyra::ui::panel
