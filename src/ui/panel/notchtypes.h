#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace halcyra::ui::panel {

Q_NAMESPACE
QML_NAMED_ELEMENT(Notch)

// Whether the notch is closed or shows its panel. Popping behaves like closed.
enum class NotchStatus { Closed, Opened, Popping };
Q_ENUM_NS(NotchStatus)

enum class NotchOpenReason { Click, Hover, Notification, Boot, Unknown };
Q_ENUM_NS(NotchOpenReason)

enum class NotchCloseReason {
    ClickOutside,
    NotchTap,
    BootAutoclose,
    HoverLeave,
    Explicit,
    Onboarding,
    Hotkey
};
Q_ENUM_NS(NotchCloseReason)

// What the opened panel shows. A new kind is added here, in
// NotchContent::identifier() and in openedSize() (notchgeometry.cpp); the root
// view then loads the view registered for it (PanelViews).
enum class NotchContentKind { Chat, Instances, Menu, ApprovalQueue, InputRequest, TelemetryOptIn, Auth };
Q_ENUM_NS(NotchContentKind)

QString analyticsText(NotchOpenReason reason);
QString analyticsText(NotchCloseReason reason);

// What the opened panel shows. A chat carries its session's id (the chat's
// views look the session up by it) and, where the caller gives one, a value
// of the session that equality compares too.
struct NotchContent
{
    NotchContentKind kind = NotchContentKind::Instances;
    QString sessionId;
    QVariant session;

    static NotchContent chat(QString sessionId, QVariant session = {})
    {
        return {NotchContentKind::Chat, std::move(sessionId), std::move(session)};
    }
    static NotchContent of(NotchContentKind kind) { return {kind, {}, {}}; }

    bool isChat() const { return kind == NotchContentKind::Chat; }
    // "chat-<sessionId>", "instances", "menu", "approvalQueue", ...
    QString identifier() const;

    // Chats are equal only when their whole session values are.
    friend bool operator==(const NotchContent &a, const NotchContent &b)
    {
        if (a.kind != b.kind)
            return false;
        return a.kind != NotchContentKind::Chat || (a.sessionId == b.sessionId && a.session == b.session);
    }
};

} // namespace halcyra::ui::panel
