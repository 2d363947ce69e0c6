#pragma once

#include "platform/appsettings.h"
#include "platform/clock.h"
#include "ui/panel/notchgeometry.h"
#include "ui/panel/notchtypes.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <utility>

namespace halcyra::platform {
class MotionPreference;
class PointerMonitor;
} // namespace halcyra::platform

namespace halcyra::ui::panel {

// What the view model needs from the rest of the application.
struct NotchEnvironment
{
    platform::Clock *clock = nullptr;
    platform::AppSettings *settings = nullptr;
    // Global pointer positions and left presses; may be null (then only the
    // panel's own actions open and close the notch).
    platform::PointerMonitor *pointer = nullptr;
    // Records a usage event (name and parameters); may be empty.
    std::function<void(const QString &, const QMap<QString, QString> &)> track;
    // True while a walkthrough step gates pointer input.
    std::function<bool()> onboardingGated;
    // A click the walkthrough kept from the notch.
    std::function<void()> onboardingRefused;
    // The desktop's reduce-motion preference; may be null (read as off).
    platform::MotionPreference *motion = nullptr;
    // True when the panel must not close on its own once the pointer leaves;
    // empty: while reduce motion is on or a screen reader runs.
    std::function<bool()> autoCloseSuppressed;
    // Starts one integration health check; the report comes back through setHealthReport.
    std::function<void()> startHealthCheck;
};

// State of one notch panel and the one place through which it opens and closes.
class NotchViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the window manager")
    Q_PROPERTY(halcyra::ui::panel::NotchStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(halcyra::ui::panel::NotchOpenReason openReason READ openReason NOTIFY openReasonChanged)
    Q_PROPERTY(halcyra::ui::panel::NotchContentKind contentKind READ contentKind NOTIFY contentChanged)
    Q_PROPERTY(QString contentIdentifier READ contentIdentifier NOTIFY contentChanged)
    Q_PROPERTY(bool isHovering READ isHovering NOTIFY isHoveringChanged)
    Q_PROPERTY(QSizeF openedSize READ openedSize NOTIFY openedSizeChanged)
    Q_PROPERTY(QSizeF notchSize READ notchSize CONSTANT)
    Q_PROPERTY(bool hasPhysicalNotch READ hasPhysicalNotch CONSTANT)
    Q_PROPERTY(
        qreal menuContentHeight READ menuContentHeight WRITE setMenuContentHeight NOTIFY openedSizeChanged)
    Q_PROPERTY(QVariant healthReport READ healthReport NOTIFY healthReportChanged)
    Q_PROPERTY(QSizeF drawnSize READ drawnSize WRITE setDrawnSize NOTIFY drawnSizeChanged)
    Q_PROPERTY(
        QVariant postUpdateToast READ postUpdateToast WRITE setPostUpdateToast NOTIFY postUpdateToastChanged)
    Q_PROPERTY(
        bool authCardRendered READ authCardRendered WRITE setAuthCardRendered NOTIFY authCardRenderedChanged)

public:
    static constexpr std::chrono::milliseconds kHoverDelay{300};
    static constexpr std::chrono::milliseconds kPointerThrottle{50};
    static constexpr std::chrono::milliseconds kBootAutocloseDelay{1000};
    static constexpr qint64 kHealthCheckSpacingMs = 30'000;

    NotchViewModel(const NotchGeometry &geometry, bool hasPhysicalNotch, NotchEnvironment env,
                   QObject *parent = nullptr);
    ~NotchViewModel() override;

    NotchStatus status() const { return m_status; }
    NotchOpenReason openReason() const { return m_openReason; }
    const NotchContent &content() const { return m_content; }
    NotchContentKind contentKind() const { return m_content.kind; }
    QString contentIdentifier() const { return m_content.identifier(); }
    // What the opened panel draws: the content, or the view standing in for it.
    NotchContentKind shownKind() const { return m_cover.value_or(m_content.kind); }
    // A view drawn in place of the content; the panel then takes the larger
    // of both sizes, so neither is cut off.
    void setCover(std::optional<NotchContentKind> kind);
    bool isHovering() const { return m_isHovering; }
    QSizeF openedSize() const;
    QSizeF notchSize() const { return m_geometry.deviceNotchRect.size(); }
    bool hasPhysicalNotch() const { return m_hasPhysicalNotch; }
    const NotchGeometry &geometry() const { return m_geometry; }
    const std::optional<NotchContent> &rememberedChat() const { return m_currentChat; }

    bool isOnboardingActive() const { return m_onboardingActive; }
    void setOnboardingActive(bool active) { m_onboardingActive = active; }

    qreal menuContentHeight() const { return m_menuContentHeight; }
    void setMenuContentHeight(qreal height);
    std::optional<QSizeF> inputRequestOverrideSize() const { return m_inputRequestOverride; }
    void setInputRequestOverrideSize(std::optional<QSizeF> size);
    // The size of the notch as the root view draws it (centred at the top),
    // which may be wider than the notch itself: the closed header's dots.
    QSizeF drawnSize() const { return m_drawnSize; }
    void setDrawnSize(QSizeF size)
    {
        if (size == m_drawnSize)
            return;
        m_drawnSize = size;
        Q_EMIT drawnSizeChanged();
    }
    QVariant healthReport() const { return m_healthReport; }
    void setHealthReport(const QVariant &report);
    QVariant postUpdateToast() const { return m_postUpdateToast; }
    void setPostUpdateToast(const QVariant &toast);
    bool authCardRendered() const { return m_authCardRendered; }
    void setAuthCardRendered(bool rendered);

    // The pointer rules; normally fed by the pointer monitor. pressTime is the
    // X server's time of the press (0: not known).
    void handleMouseMove(QPointF globalPosition);
    void handleMouseDown(QPointF globalPosition, quint64 pressTime = 0);
    // A left press the panel window itself received, with the X server's time
    // of it: the press of the tap its release may make.
    void notePanelPress(quint64 pressTime) { m_panelPressTime = pressTime; }
    void cancelHoverTimers();

    void notchOpen(NotchOpenReason reason);
    void notchClose(NotchCloseReason reason);
    // An open the user asked for, not by a tap on the panel (the hotkey): a
    // press that has just closed the notch by a tap opens nothing.
    Q_INVOKABLE void open(halcyra::ui::panel::NotchOpenReason reason) { openFor(reason, 0, false); }
    // The panel's own tap on the closed notch, handled at its release: the
    // press the panel window noted last is the tap's. Like any click on the
    // closed notch it opens the session list, never a chat it remembers.
    Q_INVOKABLE void openByTap()
    {
        openFor(NotchOpenReason::Click, std::exchange(m_panelPressTime, 0), true);
    }
    static constexpr qint64 kTapReleaseWindowMs = 600;
    Q_INVOKABLE void close(halcyra::ui::panel::NotchCloseReason reason)
    {
        if (gated())
            refuseForWalkthrough();
        else
            notchClose(reason);
    }
    Q_INVOKABLE void toggleMenu();
    // A plain switch of the content (no opening, closing or analytics).
    Q_INVOKABLE void showContent(halcyra::ui::panel::NotchContentKind kind)
    {
        setContent(NotchContent::of(kind));
    }
    Q_INVOKABLE void exitChat();
    void setContent(const NotchContent &content);
    void showChat(const QString &sessionId, const QVariant &session = {});
    // Flashes the notch open at launch, or shows the analytics opt-in card once.
    void showTelemetryPromptOnFirstLaunch();

Q_SIGNALS:
    // Emitted on every assignment, also when the value does not change.
    void statusChanged();
    void openReasonChanged();
    void contentChanged();
    void isHoveringChanged();
    void openedSizeChanged();
    void healthReportChanged();
    void drawnSizeChanged();
    void postUpdateToastChanged();
    void authCardRenderedChanged();

private:
    // One click on the notch reaches the app twice: as the panel window's own
    // press and release (a tap) and as the pointer monitor's report of the
    // press. Which is handled first, and how long after the other, is up to
    // how busy the app is; both carry the X server's time of the press. The
    // window's copy can be stamped a little later than the monitor's (a
    // window manager that held the press for itself passes it on), never
    // earlier.
    struct ClickMark
    {
        quint64 pressTime = 0; // the X server's time of the press; 0: not known
        qint64 atMs = 0;       // when the app handled it, monotonic
    };
    // Whether the monitor's press at pressTime is the click whose tap opened
    // the panel (marked with the window's press time): not later than it.
    bool isOpeningClick(const ClickMark &tap, quint64 pressTime) const;
    // Whether the tap whose window press came at pressTime is the release of
    // the monitor's press that closed the panel: no press came after that one.
    bool isClosingClick(const ClickMark &press, quint64 pressTime) const;
    // `onTheNotch`: a click on the closed notch, which opens on the list.
    void openFor(NotchOpenReason reason, quint64 pressTime, bool onTheNotch);
    // A click on the closed notch: the list, whatever chat was shown last.
    void openByClick();
    void deliverPointer();
    bool gated() const;
    void refuseForWalkthrough();
    void sendEvent(const QString &name, const QMap<QString, QString> &params);
    void setStatus(NotchStatus status);

    NotchGeometry m_geometry;
    bool m_hasPhysicalNotch;
    NotchEnvironment m_env;

    NotchStatus m_status = NotchStatus::Closed;
    NotchOpenReason m_openReason = NotchOpenReason::Unknown;
    NotchContent m_content;
    bool m_isHovering = false;
    bool m_onboardingActive = false;
    bool m_authCardRendered = false;
    QVariant m_healthReport;
    QSizeF m_drawnSize;
    std::optional<QSizeF> m_inputRequestOverride;
    std::optional<NotchContentKind> m_cover;
    qreal m_menuContentHeight = 600;
    QVariant m_postUpdateToast;
    std::optional<qint64> m_lastHealthCheckMs;
    std::optional<qint64> m_openedAtMs;
    std::optional<ClickMark> m_tapClosed; // the press on the notch that last closed the panel
    std::optional<ClickMark> m_tapOpened; // the click whose tap last opened it
    quint64 m_panelPressTime = 0;         // the panel window's latest left press, not yet a tap
    quint64 m_latestPressTime = 0;        // the monitor's latest press
    std::optional<NotchContent> m_currentChat;

    platform::ScheduledTask m_hoverOpen;
    platform::ScheduledTask m_hoverClose;
    platform::ScheduledTask m_pointerFlush;
    std::optional<QPointF> m_pendingPointer;
    std::optional<qint64> m_lastPointerDeliveryMs;
};

} // namespace halcyra::ui::panel
