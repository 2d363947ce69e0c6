#pragma once

// What the chat screen needs from the layers around it, as small interfaces:
// the application implements them over the chat-history manager, the session
// monitor, the terminal integration and the panel; tests use fakes.

#include "model/chatitemlist.h"
#include "model/permissionreply.h"
#include "model/sessionstate.h"

#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace halcyra::chat {

// A request the app holds, with the session that asks it.
struct HeldRequest
{
    model::SessionState session;
    model::PermissionContext context;
};

// The session data the screen follows, and the ways it acts on a session.
// Every callback runs on the thread of `context`, unless it is gone by then.
class ChatSessionServices : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The session's chat items, oldest first; absent when the chat-history
    // manager holds no entry for it.
    virtual std::optional<model::ChatItemList> history(const QString &sessionId) const = 0;
    // Whether the session's history was loaded or asked for before.
    virtual bool isHistoryLoaded(const QString &sessionId) const = 0;
    // Asks for the session's history; `done` runs once the request was handled
    // (its items, if any, have been published by then).
    virtual void loadHistory(const QString &sessionId, const QString &cwd, QObject *context,
                             std::function<void()> done) = 0;
    // The description a "Task" call of the session gave its agent.
    virtual std::optional<QString> agentDescription(const QString &sessionId,
                                                    const QString &agentId) const = 0;
    // The session as last published; absent when the monitor does not list it.
    virtual std::optional<model::SessionState> session(const QString &sessionId) const = 0;
    // The oldest request the app holds for a session other than this one;
    // absent when there is none.
    virtual std::optional<HeldRequest> oldestHeldElsewhere(const QString &sessionId) const
    {
        Q_UNUSED(sessionId);
        return std::nullopt;
    }

    // When the click being handled now was pressed, on the clock's
    // monotonic time (the window system's time of its press); absent: not
    // known, and it counts as pressed now.
    virtual std::optional<qint64> clickPressedAtMs() const { return std::nullopt; }

    // The one answer path for a held permission request.
    virtual void answer(const model::PermissionReply &reply, QObject *context) = 0;
    // Puts `text` into the session's tmux pane as one paste, then Enter;
    // `done` tells whether it all went in, or why not (words for the user).
    virtual void sendText(const QString &sessionId, const QString &text, QObject *context,
                          std::function<void(std::expected<void, QString>)> done) = 0;
    // Brings the session's terminal forward; the outcome is not reported.
    virtual void focusTerminal(const model::SessionState &session) = 0;

signals:
    void historiesChanged();
    void sessionsChanged();
};

// The panel the chat is shown in.
class ChatNavigation
{
public:
    virtual ~ChatNavigation() = default;
    // Forgets the chat to return to and shows the session list.
    virtual void exitChat() = 0;
    // Closes the panel (the user went to the terminal, or pressed Escape).
    virtual void closePanel() = 0;
    // Shows the card of the session's held request `toolUseId` (a question
    // or a plan, answered there).
    virtual void openCard(const QString &sessionId, const QString &toolUseId)
    {
        Q_UNUSED(sessionId);
        Q_UNUSED(toolUseId);
    }

    // The object a send's outcome is delivered on: one that outlives the
    // screens (and lives as long as this navigation), so a failure that comes
    // after its screen went still reaches keepUnsent. None (the default): the
    // outcome goes with the screen.
    virtual QObject *unsentKeeper() { return nullptr; }
    // A failed send's text and the words for the user: back into the
    // session's screen when it shows, else kept in the session's draft until
    // its chat opens again.
    virtual void keepUnsent(const QString &sessionId, const QString &text, const QString &error)
    {
        Q_UNUSED(sessionId);
        Q_UNUSED(text);
        Q_UNUSED(error);
    }
};

} // namespace halcyra::chat
