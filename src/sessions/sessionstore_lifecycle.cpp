// Sessions as a whole: /clear, discovery, end, transcript sync scheduling,
// tab titles and sessions built elsewhere.
#include "sessionstore.h"

#include "platform/logging.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionstore_record.h"
#include "sessions/summarycache.h"
#include "transcripts/conversationparser.h"
#include "transcripts/transcriptfiles.h"

#include "model/text.h"

#include <QTextBoundaryFinder>

namespace halcyra::sessions {

using model::SessionState;

void SessionStore::handleClearDetected(const QString &sessionId)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend())
        return;
    qCInfo(lcSession).noquote() << "Processing /clear for session" << platform::shortSessionId(sessionId);
    (*it)->state.needsClearReconciliation = true;
    qCInfo(lcSession).noquote() << "/clear processed for session" << platform::shortSessionId(sessionId)
                                << "- marked for reconciliation";
}

void SessionStore::handleSessionDiscovered(const model::events::SessionDiscovered &event)
{
    if (m_sessions.contains(event.sessionId)) {
        qCDebug(lcSession).noquote() << "Discovery skipped" << platform::shortSessionId(event.sessionId)
                                     << "- already tracked";
        return;
    }
    SessionState session = SessionState::create(event.sessionId, event.cwd, m_services.clock.now());
    switch (event.phase) {
    case model::SessionPhase::Kind::processing:
        session.phase = model::SessionPhase::processing();
        break;
    case model::SessionPhase::Kind::compacting:
        session.phase = model::SessionPhase::compacting();
        break;
    case model::SessionPhase::Kind::waitingForInput:
        session.phase = model::SessionPhase::waitingForInput();
        break;
    case model::SessionPhase::Kind::waitingForApproval:
        // Claude Code asks in its own dialog: nothing holds the request here.
        if (event.request)
            session.phase = model::SessionPhase::waitingForApproval(*event.request);
        break;
    case model::SessionPhase::Kind::idle:
    case model::SessionPhase::Kind::ended:
        break;
    }
    std::optional<Record::TmuxCheck> tmuxCheck;
    if (event.pid && *event.pid > 0) {
        session.pid = event.pid;
        const platform::ProcessSnapshot lineage = m_services.processes.lineage(*event.pid);
        session.isInTmux = platform::isInTmux(*event.pid, lineage);
        // The terminal and tmux server it runs in, until its hooks tell them:
        // what the chat's input needs to reach it.
        if (const auto row = lineage.constFind(*event.pid); row != lineage.cend() && row->tty)
            session.tty = row->tty;
        noteTmuxSocket(session, event.tmuxSocket);
        tmuxCheck = Record::TmuxCheck{*event.pid, session.tty};
    }
    session.enrichedFocus = m_services.focusCache.get(event.sessionId);
    session.runtimeTabTitle = m_services.summaries.read(event.sessionId);
    const QString projectName = session.projectName;
    auto record = std::make_shared<Record>(std::move(session));
    record->tmuxCheck = std::move(tmuxCheck);
    m_sessions.insert(event.sessionId, std::move(record));
    qCInfo(lcSession).noquote() << "Discovered session" << platform::shortSessionId(event.sessionId) << "in"
                                << projectName;
    requestHistory(event.sessionId, event.cwd);
}

void SessionStore::handleSessionEnded(const QString &sessionId)
{
    removeSession(sessionId);
    forgetFocus(sessionId);
    transcripts::forgetTranscriptPath(sessionId);
    if (m_log)
        m_log->remove(sessionId);
}

// --- Transcript syncs --------------------------------------------------------------

void SessionStore::syncTranscriptIfTracked(const QString &sessionId, const QString &cwd)
{
    if (m_sessions.contains(sessionId))
        scheduleFileSync(sessionId, cwd);
}

void SessionStore::scheduleFileSync(const QString &sessionId, const QString &cwd)
{
    if (qEnvironmentVariableIsSet("HALCYRA_DISABLE_JSONL_SYNC"))
        return;
    PendingSync &pending = m_pendingSyncs[sessionId];
    pending.cwd = cwd;
    pending.dueMs = m_services.clock.monotonicMs() + SyncDebounce.count();
    // A timer already waiting keeps waiting: one a request, each holding its
    // closure until it fires, would pile up under a stream of hook events.
    if (!pending.task.isActive())
        armFileSync(sessionId, SyncDebounce);
}

void SessionStore::syncFileNow(const QString &sessionId, const QString &cwd)
{
    if (qEnvironmentVariableIsSet("HALCYRA_DISABLE_JSONL_SYNC"))
        return;
    if (auto it = m_pendingSyncs.find(sessionId); it != m_pendingSyncs.end()) {
        it->task.cancel();
        m_pendingSyncs.erase(it);
    }
    runFileSync(sessionId, cwd);
    // And the usual one after: lines written late are read then (an
    // unchanged transcript costs a look at its size).
    scheduleFileSync(sessionId, cwd);
}

void SessionStore::armFileSync(const QString &sessionId, std::chrono::milliseconds delay)
{
    m_pendingSyncs[sessionId].task = m_services.clock.schedule(delay, this, [this, sessionId] {
        const auto it = m_pendingSyncs.find(sessionId);
        if (it == m_pendingSyncs.end())
            return;
        const qint64 left = it->dueMs - m_services.clock.monotonicMs();
        if (left > 0) {
            armFileSync(sessionId, std::chrono::milliseconds(left)); // requested again since
            return;
        }
        const QString cwd = it->cwd;
        m_pendingSyncs.erase(it); // a request from now on starts a new wait
        runFileSync(sessionId, cwd);
    });
}

void SessionStore::runFileSync(const QString &sessionId, const QString &cwd)
{
    const transcripts::IncrementalParseResult result =
        m_services.parser.parseIncrementalUpdate(sessionId, cwd);
    if (!result.fileChanged && !result.clearDetected) {
        // Nothing new in the transcript: nothing to merge or publish.
        refreshSubagentTools(sessionId, cwd);
        return;
    }
    model::FileUpdatePayload payload;
    payload.sessionId = sessionId;
    payload.cwd = cwd;
    payload.messages = result.newMessages;
    payload.isIncremental = !result.clearDetected && !result.replaced;
    payload.replacesHistory = result.replaced;
    // The results this read found (every current one after a /clear): the
    // calls they complete are settled now, the parser keeps none of them.
    payload.completedToolIds = completedIds(result.toolResults);
    payload.newlyCompletedToolIds = payload.completedToolIds;
    payload.toolResults = result.toolResults;
    payload.structuredResults = result.structuredResults;
    // One publication for the whole sync.
    PublicationScope scope(*this);
    if (result.clearDetected)
        process(model::events::ClearDetected{sessionId});
    process(model::events::FileUpdated{std::move(payload)});
}

void SessionStore::refreshSubagentTools(const QString &sessionId, const QString &cwd)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend() || (*it)->followedAgents.isEmpty())
        return;
    // The parser answers unchanged subagent transcripts from memory.
    if (populateSubagentTools(**it, cwd)) {
        // Published with the event it may be part of, or now.
        PublicationScope scope(*this);
        touch(sessionId);
    }
}

void SessionStore::updateRuntimeTabTitle(const QString &sessionId, const QString &title)
{
    const QString trimmed = title.trimmed();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    int characters = 0;
    while (characters < 3 && graphemes.toNextBoundary() > 0)
        ++characters;
    if (characters < 3 || trimmed == QStringLiteral("Claude Code"))
        return;
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend())
        return;
    SessionState &session = (*it)->state;
    if (session.runtimeTabTitle == trimmed)
        return;
    session.runtimeTabTitle = trimmed;
    touch(sessionId);
    publishState();
    m_services.summaries.write(sessionId, trimmed);
}

// --- Sessions built elsewhere ----------------------------------------------------

void SessionStore::putSession(SessionState session)
{
    const QString id = session.sessionId;
    touch(id);
    m_sessions.insert(id, std::make_shared<Record>(std::move(session)));
}

void SessionStore::putStandaloneSession(SessionState session)
{
    const QString id = session.sessionId;
    touch(id);
    auto record = std::make_shared<Record>(std::move(session));
    record->standalone = true;
    m_sessions.insert(id, std::move(record));
}

bool SessionStore::isStandalone(const QString &sessionId) const
{
    const auto it = m_sessions.constFind(sessionId);
    return it != m_sessions.cend() && (*it)->standalone;
}

void SessionStore::removeSessions(const std::function<bool(const QString &sessionId)> &which)
{
    // Their end is recorded so that the log never brings them back after a restart.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (which(it.key())) {
            if (m_log)
                m_log->remove(it.key());
            touch(it.key());
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace halcyra::sessions
