/*
 * Adapts the chat screen's service interface to the session monitor, the chat-history manager and
 * the session store thread. The constructor relays the manager's and the monitor's change signals
 * as the interface's own signals, and also routes history changes to a debug log of row shapes.
 * Reads of histories, agent descriptions, sessions and held permission requests go straight to the
 * current state of the manager and the monitor. Answers and typed text go through the monitor.
 * loadHistory pairs a load request with a round trip through the store thread, so its callback
 * runs only after the load has been applied.
 */
#include "chat/qml/sessionchatservices.h"

#include "chat/qml/chatrows.h"
#include "model/heldorder.h"

#include "sessions/sessionmonitor.h"
#include "sessions/sessionstore.h"
#include "transcripts/chathistorymanager.h"

#include "platform/logging.h"

#include <QPointer>

HALCYRA_DEFINE_LOG(lcChatRows, "ChatRows")

namespace halcyra::chat {

SessionChatServices::SessionChatServices(sessions::SessionMonitor &monitor,
                                         transcripts::ChatHistoryManager &histories,
                                         sessions::SessionStoreThread &store, FocusTerminal focusTerminal,
                                         QObject *parent)
    : ChatSessionServices(parent), m_monitor(monitor), m_histories(histories), m_store(store),
      m_focusTerminal(std::move(focusTerminal))
{
    connect(&m_histories, &transcripts::ChatHistoryManager::historiesChanged, this,
            &ChatSessionServices::historiesChanged);
    // The row log listens to the same change signal, so it sees every history update that the
    // screen is told about.
    connect(&m_histories, &transcripts::ChatHistoryManager::historiesChanged, this,
            &SessionChatServices::logChangedRows);
    connect(&m_monitor, &sessions::SessionMonitor::instancesChanged, this,
            &ChatSessionServices::sessionsChanged);
}

void SessionChatServices::logChangedRows()
{
    // While debug output is off, m_loggedRows is neither updated nor pruned.
    if (!lcChatRows().isDebugEnabled())
        return;
    const auto &histories = m_histories.histories();
    for (auto it = histories.cbegin(); it != histories.cend(); ++it) {
        const QString &sessionId = it.key();
        const QString line = chatRowShapes(*it, [this, &sessionId](const QString &agentId) {
                                 return agentDescription(sessionId, agentId);
                             }).join(QStringLiteral(" | "));
        // operator[] inserts an empty entry for a session it has not seen. A first shape line that
        // is itself empty therefore counts as unchanged and is not logged.
        QString &logged = m_loggedRows[sessionId];
        if (line == logged)
            continue;
        logged = line;
        qCDebug(lcChatRows).noquote() << "Chat rows" << sessionId + QLatin1Char(':') << line;
    }
    // A chat whose history went (its session ended) says so: a later line
    // tells whether it came back.
    m_loggedRows.removeIf([&histories](const auto &entry) {
        if (histories.contains(entry.key()))
            return false;
        qCDebug(lcChatRows).noquote() << "Chat rows" << entry.key() + QLatin1Char(':') << "(gone)";
        return true;
    });
}

std::optional<model::ChatItemList> SessionChatServices::history(const QString &sessionId) const
{
    // Returns a copy of the session's history, or nullopt when the manager has no entry for that
    // session.
    const auto it = m_histories.histories().constFind(sessionId);
    if (it == m_histories.histories().cend())
        return std::nullopt;
    return *it;
}

bool SessionChatServices::isHistoryLoaded(const QString &sessionId) const
{
    return m_histories.loadedSessions().contains(sessionId);
}

void SessionChatServices::loadHistory(const QString &sessionId, const QString &cwd, QObject *context,
                                      std::function<void()> done)
{
    m_histories.loadHistory(sessionId, cwd);
    // The store applies its work in order: once this runs on its thread the
    // load was applied, and its publication waits for this thread ahead of
    // the answer (taken before it, should it wait for the frame's end).
    QPointer<QObject> self(this);
    // Both pointers are guarded. This object may be destroyed before the store thread reaches the
    // job, and the caller's context may be destroyed before the queued step runs. The first case
    // drops the whole step; the second skips only the callback.
    QPointer<QObject> target(context);
    m_store.invoke([self, target, monitor = &m_monitor, done = std::move(done)](sessions::SessionStore &) {
        if (self.isNull())
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [target, monitor, done] {
                // The waiting publication is taken even when the caller's context is gone, so a
                // caller that went away does not leave it pending.
                monitor->takeWaitingPublication();
                if (target)
                    done();
            },
            Qt::QueuedConnection);
    });
}

std::optional<QString> SessionChatServices::agentDescription(const QString &sessionId,
                                                             const QString &agentId) const
{
    // An unknown session gives nullopt. Otherwise the result is whatever the session's description
    // table's find returns for the agent.
    const auto session = m_histories.agentDescriptions().constFind(sessionId);
    if (session == m_histories.agentDescriptions().cend())
        return std::nullopt;
    return session->find(agentId);
}

std::optional<model::SessionState> SessionChatServices::session(const QString &sessionId) const
{
    return m_monitor.session(sessionId);
}

std::optional<HeldRequest> SessionChatServices::oldestHeldElsewhere(const QString &sessionId) const
{
    // The next decision elsewhere, in the order of held requests.
    std::optional<HeldRequest> oldest;
    std::optional<model::HeldOrder> oldestOrder;
    const sessions::SessionList &list = m_monitor.publication().sessions;
    // The session's position in the published list goes into the order key, together with the
    // received time and the tool-use id. If no other session holds a request, oldest stays empty
    // and nullopt is returned.
    for (qsizetype place = 0; place < list.size(); ++place) {
        const model::SessionState &s = list.at(place);
        if (s.sessionId == sessionId)
            continue;
        for (const model::PermissionContext &context : s.heldPermissions) {
            const model::HeldOrder order = model::HeldOrder::of(context.receivedAt, place, context.toolUseId);
            // Strict less-than keeps the first request seen when two keys compare equal.
            if (!oldestOrder || order < *oldestOrder) {
                oldest = HeldRequest{s, context};
                oldestOrder = order; // views the list's own tool-use id, which outlives the loop
            }
        }
    }
    return oldest;
}

void SessionChatServices::answer(const model::PermissionReply &reply, QObject *context)
{
    // The monitor's third argument is passed empty here.
    m_monitor.answer(reply, context, {});
}

void SessionChatServices::sendText(const QString &sessionId, const QString &text, QObject *context,
                                   std::function<void(std::expected<void, QString>)> done)
{
    m_monitor.typeText(sessionId, text, context, std::move(done));
}

void SessionChatServices::focusTerminal(const model::SessionState &session)
{
    // A service built without a focus callback ignores the request.
    if (m_focusTerminal)
        m_focusTerminal(session);
}

} // namespace halcyra::chat
