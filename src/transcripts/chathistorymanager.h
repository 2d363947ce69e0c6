#pragma once

#include "model/chathistory.h"
#include "model/chatitemlist.h"
#include "model/sessionstate.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

namespace halcyra::transcripts {

// Mirrors, on the main thread, the chat items of every session the session
// store publishes, as the chat views want them: per session id, without the
// tool calls a subagent made (they are shown under their Task call). Also
// keeps each session's agent descriptions and asks the store, once per
// session, to load a session's history.
//
// Wiring: the store's publication goes to updateFromSessions(), or, when it
// names the sessions it changed since the one before, to updateSessions();
// the store turns historyLoadRequested() into its loadHistory event.
class ChatHistoryManager final : public QObject
{
    Q_OBJECT

public:
    using AgentDescriptions = model::SharedTexts; // agent id -> description

    explicit ChatHistoryManager(QObject *parent = nullptr);

    const QHash<QString, model::ChatItemList> &histories() const { return m_histories; }
    // The session's items; empty when it has none or is unknown.
    model::ChatItemList history(const QString &sessionId) const { return m_histories.value(sessionId); }
    const QHash<QString, AgentDescriptions> &agentDescriptions() const { return m_agentDescriptions; }
    QString agentDescription(const QString &sessionId, const QString &agentId) const
    {
        return m_agentDescriptions.value(sessionId).value(agentId);
    }
    // Sessions whose history was requested or that the store has published.
    const QSet<QString> &loadedSessions() const { return m_loadedSessions; }

    // Asks for the session's history unless it was asked for or published
    // before; the items arrive through a later publication.
    void loadHistory(const QString &sessionId, const QString &cwd);

    // The items without those listed as subagent tools of a Task call.
    static model::ChatItemList removingSubagentDuplicates(const model::ChatItemList &items);

    // Where each session id is in a published list.
    using Places = QHash<QString, qsizetype>;

public slots:
    void updateFromSessions(const QList<halcyra::model::SessionState> &sessions);
    // The same result as updateFromSessions(sessions), looking only at the
    // sessions named in `touched`: those that changed, came or went since the
    // list taken before (the rest must be as they were then).
    void updateSessions(const QList<halcyra::model::SessionState> &sessions, const Places &places,
                        const QSet<QString> &touched);

signals:
    // Both are emitted after every publication, changed or not.
    void historiesChanged();
    void agentDescriptionsChanged();
    void historyLoadRequested(const QString &sessionId, const QString &cwd);

private:
    // A session's chat as last published, with the subagent tool ids of each
    // of its chunks: a later publication looks only into the chunks it does
    // not share with this one, and an unchanged chat not at all.
    // Both hashes are updated in place: most sessions stay as they were.
    // The mirrored chat (the items without the subagents' own tool calls)
    // is kept with how many of its items come from the chunks before each
    // chunk of `items`: when the subagent ids stay as they were, only the
    // chunks after the shared ones are filtered again.
    struct Published
    {
        model::ChatItemList items;
        QList<QSet<QString>> subagentToolIds; // per chunk of `items`
        QSet<QString> allSubagentToolIds;     // their union
        QList<qsizetype> keptBefore;          // per chunk of `items`, then the whole count
        quint64 round = 0;                    // the last publication that held it
    };
    void mirror(const QString &sessionId, const model::ChatItemList &items);
    // The tables keep no room for sessions that have left.
    void shrinkAfterRemovals();

    QHash<QString, model::ChatItemList> m_histories;
    QHash<QString, Published> m_published;
    quint64 m_round = 0;
    QHash<QString, AgentDescriptions> m_agentDescriptions;
    QSet<QString> m_loadedSessions;
};

} // namespace halcyra::transcripts
