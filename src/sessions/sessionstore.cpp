#include "sessionstore.h"

#include "platform/logging.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionstore_record.h"
#include "sessions/summarycache.h"
#include "terminal/tmux/tmux.h"
#include "transcripts/conversationparser.h"
#include "transcripts/toolresults.h"
#include "transcripts/transcriptfiles.h"

#include "model/sessionidentity.h"
#include "model/sparse.h"
#include "model/text.h"
#include "model/tooldisplay.h"

#include <QMetaObject>

#include <malloc.h>

#include <algorithm>
#include <utility>

HALCYRA_DEFINE_LOG(lcSession, "Session")

namespace halcyra::sessions {

using model::ChatHistoryItem;
using model::HookEvent;
using model::HookEventKind;
using model::SessionPhase;
using model::SessionState;
using model::ToolCallItem;
using model::ToolStatus;

namespace {

// A tool input as texts: strings as they are, integers and Booleans written
// out; anything else is left out.
model::StringMap inputTexts(const std::optional<model::AnyCodableMap> &input)
{
    model::StringMap texts;
    if (!input)
        return texts;
    for (auto it = input->cbegin(); it != input->cend(); ++it) {
        if (auto text = it->toString())
            texts.insert(it.key(), *text);
        else if (auto number = it->toInteger())
            texts.insert(it.key(), QString::number(*number));
        else if (auto flag = it->toBool())
            texts.insert(it.key(), *flag ? QStringLiteral("true") : QStringLiteral("false"));
    }
    texts.squeeze();
    return texts;
}

std::shared_ptr<const SessionPlaces> placesOf(const SessionList &sessions)
{
    auto places = std::make_shared<SessionPlaces>();
    places->reserve(sessions.size());
    for (qsizetype i = 0; i < sessions.size(); ++i)
        places->insert(sessions.at(i).sessionId, i);
    return places;
}

} // namespace

// --- Record -----------------------------------------------------------------

SessionStore::Record::Record(SessionState session)
    : state(std::move(session)), sortKey(sortKeyOf(state.projectName))
{
    reindex();
}

void SessionStore::noteTmuxSocket(SessionState &session, const std::optional<QString> &socket)
{
    if (session.tmuxSocket == socket)
        return;
    session.tmuxSocket = socket;
    const QString why = socket ? terminal::tmuxSocketRefusal(*socket).value_or(QString()) : QString();
    if (!why.isEmpty() && why != session.tmuxSocketRefusal)
        qCWarning(lcSession).noquote()
            << "The tmux server of" << platform::shortSessionId(session.sessionId) << "is not used:" << why
            << "; its panes are neither read nor typed into";
    session.tmuxSocketRefusal = why;
}

void SessionStore::Record::noteAnswered(const QString &toolUseId)
{
    if (toolUseId.isEmpty() || answeredCalls.contains(toolUseId))
        return;
    answeredCalls.append(toolUseId);
    if (answeredCalls.size() > AnsweredKept)
        answeredCalls.removeFirst();
}

QString SessionStore::Record::sortKeyOf(const QString &projectName)
{
    // Canonical ordering sorts each run of combining marks, which costs the
    // square of the run's length. Real text has short runs; a hostile name
    // gets a combining grapheme joiner (a starter, invisible, as the
    // stream-safe text format prescribes) after every 30 marks, so no run is
    // longer and the cost stays linear.
    constexpr int MaxRun = 30;
    QString text;
    int run = 0;
    bool changed = false;
    for (qsizetype i = 0; i < projectName.size(); ++i) {
        char32_t c = projectName.at(i).unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < projectName.size() &&
            projectName.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(projectName.at(i), projectName.at(i + 1));
            width = 2;
        }
        if (QChar::combiningClass(c) == 0) {
            run = 0;
        } else if (++run > MaxRun) {
            if (!changed) {
                text.reserve(projectName.size() + projectName.size() / MaxRun + 1);
                text = projectName.left(i);
                changed = true;
            }
            text += QChar(0x034F);
            run = 1;
        }
        if (changed)
            text += QStringView(projectName).sliced(i, width);
        i += width - 1;
    }
    return (changed ? text : projectName).normalized(QString::NormalizationForm_C);
}

void SessionStore::Record::reindex()
{
    firstPosition.rebuild(state.chatItems);
}

void SessionStore::Record::appendItem(ChatHistoryItem item)
{
    state.chatItems.append(std::move(item));
    firstPosition.add(state.chatItems, state.chatItems.size() - 1);
}

qsizetype SessionStore::Record::find(const QString &id) const
{
    return firstPosition.find(state.chatItems, id);
}

// --- Chat item index ----------------------------------------------------------

void ChatItemIndex::growFor(const model::ChatItemList &items, qsizetype count)
{
    std::size_t size = std::max<std::size_t>(m_slots.size(), 16);
    while (size < std::size_t(count) * 2)
        size *= 2;
    if (size == m_slots.size())
        return;
    std::vector<quint32> table(size, 0);
    const std::size_t mask = size - 1;
    for (const quint32 slot : m_slots) {
        if (slot == 0)
            continue;
        std::size_t at = qHash(items.at(slot - 1).id) & mask;
        while (table[at] != 0)
            at = (at + 1) & mask;
        table[at] = slot;
    }
    m_slots = std::move(table);
}

void ChatItemIndex::add(const model::ChatItemList &items, qsizetype position)
{
    growFor(items, m_count + 1);
    const QString &id = items.at(position).id;
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = qHash(id) & mask;
    for (; m_slots[at] != 0; at = (at + 1) & mask) {
        if (items.at(m_slots[at] - 1).id == id)
            return; // an earlier item has the id
    }
    m_slots[at] = quint32(position + 1);
    ++m_count;
}

qsizetype ChatItemIndex::find(const model::ChatItemList &items, const QString &id) const
{
    if (m_slots.empty())
        return -1;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = qHash(id) & mask; m_slots[at] != 0; at = (at + 1) & mask) {
        const qsizetype position = qsizetype(m_slots[at]) - 1;
        if (items.at(position).id == id)
            return position;
    }
    return -1;
}

void ChatItemIndex::removeFrom(const model::ChatItemList &items, qsizetype position)
{
    if (m_slots.empty())
        return;
    const std::size_t mask = m_slots.size() - 1;
    for (qsizetype removed = items.size() - 1; removed >= position; --removed) {
        std::size_t at = qHash(items.at(removed).id) & mask;
        for (; m_slots[at] != 0 && m_slots[at] != quint32(removed + 1); at = (at + 1) & mask) {
        }
        if (m_slots[at] == 0)
            continue; // an earlier item has the id
        // Backward-shift deletion: later slots of the run move up where their
        // probe may start, so no lookup meets a hole before its item.
        m_slots[at] = 0;
        --m_count;
        for (std::size_t next = (at + 1) & mask; m_slots[next] != 0; next = (next + 1) & mask) {
            const std::size_t home = qHash(items.at(m_slots[next] - 1).id) & mask;
            const bool reachable = at <= next ? (home <= at || home > next) : (home <= at && home > next);
            if (reachable) {
                m_slots[at] = m_slots[next];
                m_slots[next] = 0;
                at = next;
            }
        }
    }
}

void ChatItemIndex::rebuild(const model::ChatItemList &items)
{
    clear();
    if (items.isEmpty())
        return;
    growFor(items, items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        add(items, i);
}

// --- Intake and publication -------------------------------------------------------

SessionStore::SessionStore(SessionStoreServices services, QObject *parent)
    : QObject(parent), m_services(services)
{
    qRegisterMetaType<SessionList>();
}

SessionStore::~SessionStore()
{
    for (PendingSync &pending : m_pendingSyncs)
        pending.task.cancel();
}

SessionStore::PublicationScope::~PublicationScope()
{
    if (--m_store.m_depth == 0) {
        m_store.publishState();
        m_store.storeNotedFocus();
    }
}

void SessionStore::process(const model::SessionEvent &event)
{
    PublicationScope scope(*this);
    apply(event);
}

void SessionStore::apply(const model::SessionEvent &event)
{
    using Kind = model::SessionEventKind;
    qCDebug(lcSession).noquote() << "Processing:" << event.description();
    switch (event.kind()) {
    case Kind::hookReceived:
        handleHookEvent(event.get<model::events::HookReceived>()->event);
        break;
    case Kind::permissionApproved: {
        const auto *e = event.get<model::events::PermissionApproved>();
        handlePermissionAnswer(e->sessionId, e->toolUseId, Answer::approved);
        break;
    }
    case Kind::permissionDenied: {
        const auto *e = event.get<model::events::PermissionDenied>();
        handlePermissionAnswer(e->sessionId, e->toolUseId, Answer::denied);
        break;
    }
    case Kind::permissionSocketFailed: {
        const auto *e = event.get<model::events::PermissionSocketFailed>();
        handlePermissionAnswer(e->sessionId, e->toolUseId, Answer::socketFailed);
        break;
    }
    case Kind::permissionExpired: {
        const auto *e = event.get<model::events::PermissionExpired>();
        handlePermissionExpired(e->sessionId, e->toolUseId);
        break;
    }
    case Kind::fileUpdated:
        handleFileUpdated(event.get<model::events::FileUpdated>()->payload);
        break;
    case Kind::toolCompleted: {
        const auto *e = event.get<model::events::ToolCompleted>();
        handleToolCompleted(e->sessionId, e->toolUseId, e->result);
        break;
    }
    case Kind::interruptDetected:
        handleInterruptDetected(event.get<model::events::InterruptDetected>()->sessionId);
        break;
    case Kind::subagentStarted:
    case Kind::subagentToolExecuted:
    case Kind::subagentToolCompleted:
    case Kind::subagentStopped:
        handleSubagentEvent(event);
        break;
    case Kind::agentFileUpdated:
        break; // only leads to the publication
    case Kind::clearDetected:
        handleClearDetected(event.get<model::events::ClearDetected>()->sessionId);
        break;
    case Kind::sessionEnded:
        handleSessionEnded(event.get<model::events::SessionEnded>()->sessionId);
        break;
    case Kind::sessionDiscovered:
        handleSessionDiscovered(*event.get<model::events::SessionDiscovered>());
        break;
    case Kind::loadHistory: {
        // A session that has ended has no history to read (the parser would
        // keep what it read of it).
        const auto *e = event.get<model::events::LoadHistory>();
        if (m_sessions.contains(e->sessionId))
            loadHistory(e->sessionId, e->cwd);
        break;
    }
    case Kind::historyLoaded:
        handleHistoryLoaded(*event.get<model::events::HistoryLoaded>());
        break;
    case Kind::terminalDialogRead:
        handleTerminalDialogRead(*event.get<model::events::TerminalDialogRead>());
        break;
    case Kind::terminalDialogGone: {
        const auto *e = event.get<model::events::TerminalDialogGone>();
        handleTerminalDialogGone(e->sessionId, e->toolUseId);
        break;
    }
    case Kind::dialogPickSettled:
        handleDialogPickSettled(*event.get<model::events::DialogPickSettled>());
        break;
    }
    touch(event.sessionId());
    // Whatever the event was, a held request keeps its session waiting.
    if (const auto it = m_sessions.constFind(event.sessionId()); it != m_sessions.cend())
        settleHeldPhase((*it)->state);
}

bool SessionStore::publicationLess(const Record &a, const Record &b)
{
    // Code-point order of the composed names: every upper-case ASCII letter
    // before every lower-case one, and an emoji after a full-width letter.
    // Sessions of one project in the order of their ids, so that a session
    // keeps its place for as long as it lives.
    if (model::codePointLess(a.sortKey, b.sortKey))
        return true;
    if (model::codePointLess(b.sortKey, a.sortKey))
        return false;
    return model::codePointLess(a.state.sessionId, b.state.sessionId);
}

SessionList SessionStore::sortedSessions() const
{
    QList<const Record *> records;
    records.reserve(m_sessions.size());
    for (const auto &record : m_sessions)
        records.append(record.get());
    std::sort(records.begin(), records.end(),
              [](const Record *a, const Record *b) { return publicationLess(*a, *b); });
    SessionList list;
    list.reserve(records.size());
    for (const Record *record : records)
        list.append(record->state);
    return list;
}

void SessionStore::followNamedSessions(SessionList &list, const SessionPlaces &before,
                                       const SessionChanges &named) const
{
    // Out at their old places, last first, so the places left do not move.
    QList<qsizetype> out;
    QList<const Record *> in;
    for (const QString &id : named.ids()) {
        if (const auto at = before.constFind(id); at != before.cend())
            out.append(*at);
        if (const auto it = m_sessions.constFind(id); it != m_sessions.cend())
            in.append(it->get());
    }
    std::sort(out.begin(), out.end(), std::greater<>());
    for (const qsizetype at : std::as_const(out))
        list.removeAt(at);
    // The rest keep their order (a session that sorts elsewhere is named):
    // each named one goes in where it sorts among them.
    std::sort(in.begin(), in.end(), [](const Record *a, const Record *b) { return publicationLess(*a, *b); });
    qsizetype from = 0;
    for (const Record *record : std::as_const(in)) {
        const auto at =
            std::lower_bound(list.cbegin() + from, list.cend(), record,
                             [this](const model::SessionState &state, const Record *r) {
                                 return publicationLess(**m_sessions.constFind(state.sessionId), *r);
                             });
        from = at - list.cbegin();
        list.insert(from, record->state);
        ++from;
    }
}

void SessionStore::publishState()
{
    SessionChanges changes;
    const SessionPlaces &places = *m_publication.places;
    for (const QString &id : std::as_const(m_touched)) {
        const bool before = places.contains(id);
        const auto record = m_sessions.constFind(id);
        const bool now = record != m_sessions.cend();
        // Its title and a waiting session's last message made plain here,
        // once, not by each view for each list.
        if (now) {
            model::keepPlainTitle((*record)->state);
            model::keepPlainLastMessage((*record)->state);
        }
        if (before && now) {
            changes.changed.insert(id);
            // Replaced under another project name: no longer in its place.
            const QString &name = m_publication.sessions.at(places.value(id)).projectName;
            changes.reordered = changes.reordered || m_sessions.value(id)->state.projectName != name;
        } else if (now)
            changes.added.insert(id);
        else if (before)
            changes.removed.insert(id);
    }
    m_touched.clear();

    // The list before the last publication is brought up to date when no
    // receiver holds it any more, else the last one is copied (whole, at its
    // first write): either way only the sessions named since are copied in,
    // and a session that came or went is taken out or put in at its place.
    // Sessions that arrive one by one each cost a few moves, not a sort and
    // a copy of every session.
    SessionList list;
    SessionChanges behind = changes;
    std::shared_ptr<const SessionPlaces> before = m_publication.places;
    if (m_spareValid && m_spare.isDetached()) {
        list = std::exchange(m_spare, {});
        behind = std::exchange(m_spareBehind, {});
        behind.append(changes);
        before = std::move(m_sparePlaces);
    } else {
        list = m_publication.sessions;
    }
    if (behind.keepsPlaces()) {
        for (const QString &id : std::as_const(behind.changed))
            list[before->value(id)] = m_sessions.value(id)->state;
    } else {
        followNamedSessions(list, *before, behind);
        model::shrinkWhenSparse(list);
    }
    // (A session that came and went since the spare was made leaves it as
    // it was, and the last publication's places behind.)
    std::shared_ptr<const SessionPlaces> after =
        changes.keepsPlaces() ? m_publication.places : placesOf(list);
    m_spare = std::exchange(m_publication.sessions, std::move(list));
    m_sparePlaces = std::exchange(m_publication.places, std::move(after));
    m_spareBehind = changes;
    // A list that still holds sessions that ended would keep their chats
    // alive until the next publication: none is kept then.
    m_spareValid = changes.removed.isEmpty();
    if (!m_spareValid) {
        m_spare = {};
        m_sparePlaces.reset();
    }
    m_publication.changes = std::move(changes);

    const SessionList &published = m_publication.sessions;
    emit sessionsPublished(published);
    m_subscribers.removeIf(
        [this](const std::shared_ptr<PublicationMailbox> &mailbox) { return !mailbox->post(m_publication); });
    if (m_log) {
        if (std::exchange(m_logTookList, true)) {
            m_log->persistChanges(m_publication);
        } else {
            SessionPublication whole = m_publication;
            whole.changes = {};
            whole.changes.everything = true;
            m_log->persistChanges(whole);
        }
    }
}

void SessionStore::restoreSessions(const QList<model::events::SessionDiscovered> &sessions,
                                   const std::function<bool(const QString &sessionId)> &endedMeanwhile)
{
    PublicationScope scope(*this);
    m_queueHistories = true;
    for (const model::events::SessionDiscovered &session : sessions) {
        if (endedMeanwhile && endedMeanwhile(session.sessionId)) {
            qCInfo(lcSession).noquote()
                << "Not restoring" << platform::shortSessionId(session.sessionId) << "- it ended meanwhile";
            continue;
        }
        apply(model::SessionEvent(session));
    }
    m_queueHistories = false;
}

void SessionStore::requestHistory(const QString &sessionId, const QString &cwd)
{
    if (!m_queueHistories) {
        loadHistory(sessionId, cwd);
        return;
    }
    m_historyQueue.append({sessionId, cwd});
    if (!std::exchange(m_historyTurnQueued, true))
        QMetaObject::invokeMethod(this, &SessionStore::loadNextHistory, Qt::QueuedConnection);
}

void SessionStore::loadNextHistory()
{
    m_historyTurnQueued = false;
    if (!m_historyQueue.isEmpty()) {
        const auto [sessionId, cwd] = m_historyQueue.takeFirst();
        // A session that ended meanwhile has nothing to load.
        if (m_sessions.contains(sessionId))
            process(model::events::LoadHistory{sessionId, cwd});
    }
    if (!m_historyQueue.isEmpty()) {
        m_historyTurnQueued = true;
        QMetaObject::invokeMethod(this, &SessionStore::loadNextHistory, Qt::QueuedConnection);
        return;
    }
    for (const std::function<void()> &done : std::exchange(m_afterHistories, {}))
        done();
}

void SessionStore::whenHistoriesLoaded(std::function<void()> done)
{
    if (m_historyQueue.isEmpty())
        done();
    else
        m_afterHistories.append(std::move(done));
}

void SessionStore::addSubscriber(std::shared_ptr<PublicationMailbox> mailbox)
{
    // A new receiver holds nothing yet: its first list is everything, as
    // the sessions are now (later publications name whatever differs).
    SessionPublication first;
    first.changes.everything = true;
    if (m_touched.isEmpty()) {
        first.sessions = m_publication.sessions;
        first.places = m_publication.places;
    } else {
        first.sessions = sortedSessions();
        first.places = placesOf(first.sessions);
    }
    if (mailbox->post(first))
        m_subscribers.append(std::move(mailbox));
}

std::optional<SessionState> SessionStore::session(const QString &sessionId) const
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend())
        return std::nullopt;
    return (*it)->state;
}

bool SessionStore::hasPendingSync(const QString &sessionId) const
{
    const auto it = m_pendingSyncs.constFind(sessionId);
    return it != m_pendingSyncs.cend() && it->task.isActive();
}

void SessionStore::removeSession(const QString &sessionId)
{
    touch(sessionId);
    m_sessions.remove(sessionId);
    model::shrinkWhenSparse(m_sessions);
    m_services.parser.forget(sessionId);
    if (auto it = m_pendingSyncs.find(sessionId); it != m_pendingSyncs.end()) {
        it->task.cancel();
        m_pendingSyncs.erase(it);
        model::shrinkWhenSparse(m_pendingSyncs);
    }
    scheduleMemoryTrim();
}

void SessionStore::scheduleMemoryTrim()
{
    if (m_memoryTrim.isActive())
        return;
    // The allocator keeps freed memory for reuse, in every thread's arena:
    // what a long chat brought in stays resident after it ended unless the
    // free pages are handed back. A task that has run stays "active" (it was
    // not cancelled): it is let go when it runs, so the next ends trim again.
    m_memoryTrim = m_services.clock.schedule(MemoryTrimDelay, this, [this] {
        m_memoryTrim = {};
        ::malloc_trim(0);
    });
}

void SessionStore::storeNotedFocus()
{
    const QHash<QString, model::EnrichedFocus> noted = std::exchange(m_notedFocus, {});
    bool behind = false;
    for (auto it = noted.cbegin(); it != noted.cend(); ++it)
        behind = m_services.focusCache.set(*it, it.key()) || behind; // only what changed
    if (behind)
        scheduleFocusWrite();
}

void SessionStore::forgetFocus(const QString &sessionId)
{
    m_notedFocus.remove(sessionId);
    if (m_services.focusCache.remove(sessionId))
        scheduleFocusWrite();
}

void SessionStore::scheduleFocusWrite()
{
    if (m_focusWrite.isActive())
        return;
    // Every change in the next second rides on this write: sessions that
    // arrive in numbers rewrite the file a few times, not once each.
    m_focusWrite = m_services.clock.schedule(FocusWriteDelay, this, [this] {
        m_focusWrite = {};
        m_services.focusCache.flush();
    });
}

// --- Hook events --------------------------------------------------------------

SessionState SessionStore::createSession(const HookEvent &event) const
{
    SessionState session = SessionState::create(event.sessionId, event.cwd, m_services.clock.now());
    session.pid = event.pid;
    if (event.tty)
        session.tty = model::ttyWithoutDevPrefix(*event.tty);
    session.runtimeTabTitle = m_services.summaries.read(event.sessionId);
    return session;
}

void SessionStore::handleHookEvent(const HookEvent &event)
{
    const QDateTime now = m_services.clock.now();
    // Reading /proc: at most once per event, only for a new session or a
    // changed process, and only the event's process and its ancestors (the
    // whole table costs milliseconds, per new session).
    std::optional<platform::ProcessSnapshot> snapshot;
    auto processes = [&]() -> const platform::ProcessSnapshot & {
        if (!snapshot)
            snapshot = m_services.processes.lineage(event.pid.value_or(0));
        return *snapshot;
    };
    std::shared_ptr<Record> record = m_sessions.value(event.sessionId);
    const bool isNew = !record;
    if (isNew) {
        record = std::make_shared<Record>(createSession(event));
        record->state.enrichedFocus = m_services.focusCache.get(event.sessionId);
        const QString terminalApp = event.pid ? platform::terminalApplicationName(*event.pid, processes())
                                              : QStringLiteral("unknown");
        emit sessionDetected(terminalApp, int(m_sessions.size()) + 1);
    }
    SessionState &session = record->state;
    record->endedRequest.clear();
    record->settledPick.reset();

    if (event.tty)
        session.tty = model::ttyWithoutDevPrefix(*event.tty);
    // An event without a pid says nothing about the process: keep the last one.
    if (event.pid && *event.pid > 0) {
        session.pid = event.pid;
        // The hook script names the tmux server from the process's own
        // environment, with every event that names the process.
        noteTmuxSocket(session, event.tmuxSocket());
        const Record::TmuxCheck check{*event.pid, session.tty};
        if (record->tmuxCheck != check) {
            session.isInTmux = platform::isInTmux(*event.pid, processes());
            record->tmuxCheck = check;
        }
    }
    if (auto focus = model::EnrichedFocus::fromHookEvent(event, now)) {
        // The hook script asks tmux for its client only when the session
        // starts (a process start on every event would hold Claude Code up):
        // the same process on the same terminal keeps the client told then.
        if (!focus->tmuxClientTty && session.enrichedFocus && session.enrichedFocus->tmuxClientTty &&
            session.enrichedFocus->claudePid == focus->claudePid && session.enrichedFocus->tty == focus->tty)
            focus->tmuxClientTty = session.enrichedFocus->tmuxClientTty;
        session.enrichedFocus = focus;
        m_notedFocus.insert(event.sessionId, *focus);
    }
    session.lastActivity = now;
    // A new turn: the decision card is built only from what comes after it.
    if (event.kind == HookEventKind::userPromptSubmit)
        session.turnStartedAt = now;

    // Claude Code names the folder it writes the transcript in: every reader
    // of the session's transcript takes it from there.
    if (event.transcriptPath)
        transcripts::noteTranscriptPath(event.sessionId, *event.transcriptPath);

    SessionPhase next = model::determinePhase(event, now, session.phase);
    if (next.kind() == SessionPhase::Kind::ended) {
        // Logged even for a session not (yet) in the list, so that neither the
        // start-up restore nor a later start brings it back.
        handleSessionEnded(event.sessionId);
        return;
    }

    const bool held = event.isHeldRequest();
    if (held) {
        model::PermissionContext request{*event.toolUseId,
                                         event.tool.value_or(QStringLiteral("unknown")),
                                         event.toolInput,
                                         now,
                                         event.permissionSuggestions,
                                         event.agentType};
        fillInPlan(session, request);
        holdPermission(session, request);
        next = SessionPhase::waitingForApproval(request);
    } else if (event.kind == HookEventKind::postToolUse && event.toolUseId) {
        releasePermission(session, *event.toolUseId); // the server closes it: the tool ran
    }
    if (const model::PermissionContext *asked = next.permissionContext(); asked && asked->inTerminalDialog)
        next = terminalDialogPhase(session, *asked, record->answeredCalls);
    // What Claude Code asks (a request the app holds, or its own dialog) is
    // a decision whatever the session was doing: a background agent asks
    // after the main turn has ended, while the session waits at its prompt.
    const bool asks = next.kind() == SessionPhase::Kind::waitingForApproval &&
                      (event.asksApproval() || event.isPermissionPrompt() || event.isAgentNeedsInput());
    if (session.phase.canTransition(next) || (asks && session.phase.kind() != SessionPhase::Kind::ended))
        session.phase = next;
    else
        qCDebug(lcSession).noquote() << "Invalid transition:" << session.phase.description() << "->"
                                     << next.description() << ", ignoring";
    settleHeldPhase(session);

    if (held) {
        qCDebug(lcSession).noquote() << "Setting tool" << idPrefix(*event.toolUseId, 12)
                                     << "status to waitingForApproval";
        updateToolStatus(*record, *event.toolUseId, ToolStatus::waitingForApproval);
    }
    processToolTracking(event, *record);
    processSubagentTracking(event, session);
    if (event.kind == HookEventKind::stop)
        endSubagentTracking(session.subagentState);

    m_sessions.insert(event.sessionId, record);
    if (event.kind == HookEventKind::stop &&
        record->state.phase.kind() == SessionPhase::Kind::waitingForInput)
        syncFileNow(event.sessionId, event.cwd);
    else if (model::shouldSyncTranscript(event))
        scheduleFileSync(event.sessionId, event.cwd);
}

void SessionStore::processToolTracking(const HookEvent &event, Record &record)
{
    SessionState &session = record.state;
    const QDateTime now = m_services.clock.now();
    if (event.kind == HookEventKind::preToolUse) {
        if (!event.toolUseId || !event.tool)
            return;
        session.toolTracker.startTool(*event.toolUseId, *event.tool, now);
        if (!session.subagentState.activeTasks.isEmpty() && !transcripts::isSubagentTool(*event.tool))
            return; // a subagent's tool: shown under its Task or Agent call, not as an item of its own
        if (record.find(*event.toolUseId) >= 0)
            return;
        ToolCallItem call;
        call.name = *event.tool;
        call.input = inputTexts(event.toolInput);
        call.status = ToolStatus::running;
        record.appendItem(ChatHistoryItem{*event.toolUseId, call, now});
        record.placeholders.insert(*event.toolUseId);
        qCDebug(lcSession).noquote() << "Created placeholder tool entry for"
                                     << idPrefix(*event.toolUseId, 16);
    } else if (event.kind == HookEventKind::postToolUse) {
        if (!event.toolUseId)
            return;
        session.toolTracker.inProgress.remove(*event.toolUseId);
        const qsizetype position = record.findToolCall(*event.toolUseId, [](const ToolCallItem &call) {
            return call.status == ToolStatus::running || call.status == ToolStatus::waitingForApproval;
        });
        if (position >= 0)
            record.toolCallAt(position).status = ToolStatus::success;
        // A call of the chat's own (not a subagent's) that ran: one of the
        // recent tools until a transcript read shows its result.
        if (event.tool &&
            record.findToolCall(*event.toolUseId, [](const ToolCallItem &) { return true; }) >= 0 &&
            std::none_of(record.ranRecently.cbegin(), record.ranRecently.cend(),
                         [&event](const auto &ran) { return ran.first == *event.toolUseId; })) {
            record.ranRecently.append(
                {*event.toolUseId,
                 model::ToolContext{*event.tool, model::toolSummary(*event.tool, event.toolInput), true}});
            updateRecentTools(record);
        }
    }
}

void SessionStore::setConversationInfo(Record &record, const model::ConversationInfo &info)
{
    record.state.conversationInfo = info;
    record.readRecentTools = info.recentTools;
    // The calls whose result a read has shown are in the digest's own list.
    record.ranRecently.removeIf([&record](const auto &ran) {
        const qsizetype position = record.findToolCall(ran.first, [](const ToolCallItem &) { return true; });
        if (position < 0)
            return true;
        const ToolCallItem &call = *record.state.chatItems.at(position).toolCall();
        return call.result.has_value() || call.structuredResult.has_value();
    });
    updateRecentTools(record);
}

void SessionStore::updateRecentTools(Record &record)
{
    QList<model::ToolContext> recent = record.readRecentTools;
    for (const auto &ran : std::as_const(record.ranRecently))
        recent.append(ran.second);
    if (recent.size() > transcripts::DigestBuilder::RecentToolCount)
        recent = recent.sliced(recent.size() - transcripts::DigestBuilder::RecentToolCount);
    if (std::as_const(record.state.conversationInfo)->recentTools != recent)
        record.state.conversationInfo->recentTools = std::move(recent);
}

void SessionStore::processSubagentTracking(const HookEvent &event, SessionState &session)
{
    const bool subagentTool = event.tool && transcripts::isSubagentTool(*event.tool);
    if (event.kind == HookEventKind::preToolUse && subagentTool && event.toolUseId) {
        model::TaskContext task;
        task.taskToolId = *event.toolUseId;
        task.startTime = m_services.clock.now();
        if (event.toolInput) {
            if (auto description = event.toolInput->value(QStringLiteral("description")).toString())
                task.description = *description;
        }
        session.subagentState.activeTasks.insert(*event.toolUseId, task);
        qCDebug(lcSession).noquote() << "Started" << *event.tool
                                     << "subagent tracking:" << idPrefix(*event.toolUseId, 12);
    } else if (event.kind == HookEventKind::postToolUse && subagentTool) {
        qCDebug(lcSession).noquote() << "PostToolUse for" << *event.tool
                                     << "received (subagent still running)";
    } else if (event.kind == HookEventKind::subagentStop) {
        qCDebug(lcSession) << "SubagentStop received";
    }
}

// --- Thread holder ---------------------------------------------------------------

SessionStoreThread::SessionStoreThread(SessionStoreServices services) : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("SessionStore"));
    m_store = new SessionStore(services);
    m_store->moveToThread(m_thread.get());
    m_thread->start();
}

SessionStoreThread::~SessionStoreThread()
{
    // The store is destroyed on its own thread, after the events queued before.
    QMetaObject::invokeMethod(
        m_store, [store = m_store] { delete store; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void SessionStoreThread::post(model::SessionEvent event)
{
    QMetaObject::invokeMethod(
        m_store, [store = m_store, event = std::move(event)] { store->process(event); },
        Qt::QueuedConnection);
}

void SessionStoreThread::invoke(std::function<void(SessionStore &)> work)
{
    QMetaObject::invokeMethod(
        m_store, [store = m_store, work = std::move(work)] { work(*store); }, Qt::QueuedConnection);
}

std::shared_ptr<PublicationMailbox> SessionStoreThread::subscribe(QObject *context,
                                                                  PublicationMailbox::Receive receive)
{
    auto mailbox = PublicationMailbox::create(context, std::move(receive));
    invoke([mailbox](SessionStore &store) { store.addSubscriber(mailbox); });
    return mailbox;
}

} // namespace halcyra::sessions
