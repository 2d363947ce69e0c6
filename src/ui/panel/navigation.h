#pragma once

#include "ui/panel/notchtypes.h"

#include <QObject>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halcyra::ui::panel {

// The one way a view moves the panel: open it, close it with a reason, show a
// content, and ask what it shows at the moment. The application gives every
// view the same PanelNavigator (it follows the panel of the selected screen);
// tests give a fake or a navigator over a view model of their own.
//
// Without a panel (no screen yet) every query answers "closed, showing the
// session list" and every command does nothing.
class Navigation : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(PanelNavigation)
    QML_UNCREATABLE("Given by the application")
    Q_PROPERTY(halcyra::ui::panel::NotchStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(halcyra::ui::panel::NotchContentKind contentKind READ contentKind NOTIFY contentChanged)
    Q_PROPERTY(QString contentSessionId READ contentSessionId NOTIFY contentChanged)

public:
    using QObject::QObject;

    virtual bool exists() const = 0;
    virtual NotchStatus status() const = 0;
    virtual NotchContent content() const = 0;
    // Why the panel was last opened (Unknown before the first open).
    virtual NotchOpenReason openReason() const { return NotchOpenReason::Unknown; }
    // What the opened panel draws: the content, or a view that stands in for
    // it (a cover, see PanelViews).
    virtual NotchContentKind shownKind() const { return content().kind; }
    // Tells the panel which view stands in for its content (none: the content
    // itself is drawn).
    virtual void setCover(std::optional<NotchContentKind> kind) { Q_UNUSED(kind) }
    // The walkthrough runs on this panel: views leave pointer and keys to it.
    virtual bool isOnboardingActive() const = 0;
    // The walkthrough's start and end.
    virtual void setOnboardingActive(bool active) = 0;
    // The screen's housing: whether the panel hangs from a physical notch.
    virtual bool hasPhysicalNotch() const { return false; }
    // The size the current input-request card asks for (none: the usual one).
    virtual void setInputRequestOverrideSize(std::optional<QSizeF> size) { Q_UNUSED(size) }

    Q_INVOKABLE virtual void open(halcyra::ui::panel::NotchOpenReason reason) = 0;
    Q_INVOKABLE virtual void close(halcyra::ui::panel::NotchCloseReason reason) = 0;
    // A plain switch of the content: no opening, closing or usage event.
    virtual void showContent(const NotchContent &content) = 0;
    Q_INVOKABLE void showContent(halcyra::ui::panel::NotchContentKind kind)
    {
        showContent(NotchContent::of(kind));
    }
    // The session's chat (nothing when it already shows).
    Q_INVOKABLE void showChat(const QString &sessionId)
    {
        const NotchContent now = content();
        if (!(now.isChat() && now.sessionId == sessionId))
            showContent(NotchContent::chat(sessionId));
    }

    // Opened (not closed, not popping).
    bool isOpen() const { return status() == NotchStatus::Opened; }
    bool isClosed() const { return status() == NotchStatus::Closed; }
    NotchContentKind contentKind() const { return content().kind; }
    QString contentSessionId() const { return content().sessionId; }
    // Opened and drawing this kind of content: keys meant for a view answer
    // only while it is drawn, never under a cover.
    bool isShowing(NotchContentKind kind) const { return isOpen() && shownKind() == kind; }

Q_SIGNALS:
    void statusChanged();
    void contentChanged();
};

} // namespace halcyra::ui::panel
