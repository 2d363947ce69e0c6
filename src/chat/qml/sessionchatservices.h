#pragma once

#include "chat/qml/chatscreenports.h"

#include <QHash>

#include <functional>

namespace halcyra::sessions {
class SessionMonitor;
class SessionStoreThread;
} // namespace halcyra::sessions
namespace halcyra::transcripts {
class ChatHistoryManager;
}

namespace halcyra::chat {

// The chat screen's services over the real session layers: the chat-history
// manager's histories, the monitor's sessions, its one answer path and its
// tmux typing queue.
class SessionChatServices final : public ChatSessionServices
{
    Q_OBJECT

public:
    using FocusTerminal = std::function<void(const model::SessionState &)>;

    // All must outlive this object.
    SessionChatServices(sessions::SessionMonitor &monitor, transcripts::ChatHistoryManager &histories,
                        sessions::SessionStoreThread &store, FocusTerminal focusTerminal,
                        QObject *parent = nullptr);

    std::optional<model::ChatItemList> history(const QString &sessionId) const override;
    bool isHistoryLoaded(const QString &sessionId) const override;
    void loadHistory(const QString &sessionId, const QString &cwd, QObject *context,
                     std::function<void()> done) override;
    std::optional<QString> agentDescription(const QString &sessionId, const QString &agentId) const override;
    std::optional<model::SessionState> session(const QString &sessionId) const override;
    std::optional<HeldRequest> oldestHeldElsewhere(const QString &sessionId) const override;
    // The press time of the click being handled comes from `clickPressedAt`.
    void setClickPressedAt(std::function<qint64()> clickPressedAt)
    {
        m_clickPressedAt = std::move(clickPressedAt);
    }
    std::optional<qint64> clickPressedAtMs() const override
    {
        return m_clickPressedAt ? std::optional(m_clickPressedAt()) : std::nullopt;
    }
    void answer(const model::PermissionReply &reply, QObject *context) override;
    void sendText(const QString &sessionId, const QString &text, QObject *context,
                  std::function<void(std::expected<void, QString>)> done) override;
    void focusTerminal(const model::SessionState &session) override;

private:
    // The debug log's account of every chat whose rows changed.
    void logChangedRows();

    sessions::SessionMonitor &m_monitor;
    std::function<qint64()> m_clickPressedAt;
    transcripts::ChatHistoryManager &m_histories;
    sessions::SessionStoreThread &m_store;
    FocusTerminal m_focusTerminal;
    QHash<QString, QString> m_loggedRows; // by session id
};

} // namespace halcyra::chat
