#pragma once

// Stand-ins for what the chat screen uses of the session layers: histories
// and sessions published by hand, and a record of every request it makes.

#include "chat/qml/chatscreenports.h"

#include <QHash>
#include <QPointer>
#include <QSet>

namespace halcyra::testing {

class FakeChatServices final : public chat::ChatSessionServices
{
public:
    QHash<QString, model::ChatItemList> histories;
    QSet<QString> loaded;
    QHash<QString, model::SessionState> sessions;
    QHash<QString, QString> agents; // agent id -> description
    QStringList loadRequests;
    std::function<void()> pendingLoad;
    std::optional<qint64> clickPressedAt; // the click handled now was pressed then (monotonic)
    QList<model::PermissionReply> answers;
    QList<std::pair<QString, QString>> sent; // (session id, text)
    std::function<void(std::expected<void, QString>)> pendingSend;
    QList<QString> focused;

    std::optional<model::ChatItemList> history(const QString &id) const override
    {
        const auto it = histories.constFind(id);
        return it == histories.cend() ? std::nullopt : std::optional(*it);
    }
    bool isHistoryLoaded(const QString &id) const override { return loaded.contains(id); }
    void loadHistory(const QString &id, const QString &, QObject *, std::function<void()> done) override
    {
        loadRequests << id;
        loaded << id;
        pendingLoad = std::move(done);
    }
    std::optional<QString> agentDescription(const QString &, const QString &agentId) const override
    {
        const auto it = agents.constFind(agentId);
        return it == agents.cend() ? std::nullopt : std::optional(*it);
    }
    std::optional<model::SessionState> session(const QString &id) const override
    {
        const auto it = sessions.constFind(id);
        return it == sessions.cend() ? std::nullopt : std::optional(*it);
    }
    std::optional<chat::HeldRequest> oldestHeldElsewhere(const QString &id) const override
    {
        std::optional<chat::HeldRequest> oldest;
        for (const model::SessionState &s : sessions) {
            if (s.sessionId == id)
                continue;
            for (const model::PermissionContext &context : s.heldPermissions)
                if (!oldest || context.receivedAt < oldest->context.receivedAt)
                    oldest = chat::HeldRequest{s, context};
        }
        return oldest;
    }
    std::optional<qint64> clickPressedAtMs() const override { return clickPressedAt; }
    void answer(const model::PermissionReply &reply, QObject *) override { answers << reply; }
    // The outcome reaches `done` only while its context lives, as the
    // monitor's typing queue delivers it.
    void sendText(const QString &id, const QString &text, QObject *context,
                  std::function<void(std::expected<void, QString>)> done) override
    {
        sent.append({id, text});
        pendingSend = [guard = QPointer<QObject>(context), done = std::move(done)](auto outcome) {
            if (guard)
                done(outcome);
        };
    }
    void focusTerminal(const model::SessionState &s) override { focused << s.sessionId; }

    // Publishing, as the chat-history manager and the monitor do.
    void publishHistory(const QString &id, const model::ChatItemList &items)
    {
        histories.insert(id, items);
        emit historiesChanged();
    }
    void dropHistory(const QString &id)
    {
        histories.remove(id);
        emit historiesChanged();
    }
    void publishSession(const model::SessionState &s)
    {
        sessions.insert(s.sessionId, s);
        emit sessionsChanged();
    }
};

class FakeChatNavigation final : public chat::ChatNavigation
{
public:
    int exits = 0;
    int closes = 0;
    QStringList cards; // "session tool-use id" of each card opened
    void exitChat() override { ++exits; }
    void closePanel() override { ++closes; }
    void openCard(const QString &sessionId, const QString &toolUseId) override
    {
        cards << sessionId + u' ' + toolUseId;
    }
};

} // namespace halcyra::testing
