#include "sessionmonitor.h"

#include "hooks/hooksocketserver.h"
#include "platform/logging.h"
#include "services/analyticstracker.h"
#include "sessions/calloutcome.h"
#include "sessions/dialogcalls.h"
#include "terminal/tmux/dialogpick.h"
#include "transcripts/interruptwatcher.h"
#include "transcripts/transcriptfiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

HALCYRA_DEFINE_LOG(lcMonitor, "Monitor")

namespace halcyra::sessions {

using model::SessionPhase;

namespace {

// Every decoded hook event: to the store, to the interrupt watchers, and back
// to the server for the held requests it makes moot. Runs on the server's thread.
void forwardHookEvent(const model::HookEvent &event, SessionStoreThread &store,
                      hooks::HookSocketServer &server, transcripts::InterruptWatcherManager &watchers,
                      platform::Clock &clock)
{
    // Where Claude Code writes the transcript, known before its watcher looks.
    if (event.transcriptPath)
        transcripts::noteTranscriptPath(event.sessionId, *event.transcriptPath);
    store.post(model::events::HookReceived{event});
    // Watched while Claude Code works or asks: an interrupt, or a "No" in
    // its own dialog, shows only in the transcript.
    const SessionPhase phase = model::determinePhase(event, clock.now());
    if (model::watchesForInterrupt(phase) && !qEnvironmentVariableIsSet("HALCYRA_DISABLE_DISCOVERY")) {
        QMetaObject::invokeMethod(
            &watchers, [w = &watchers, id = event.sessionId, cwd = event.cwd] { w->startWatching(id, cwd); },
            Qt::QueuedConnection);
    }
    const bool ended = phase.kind() == SessionPhase::Kind::ended;
    if (ended) {
        QMetaObject::invokeMethod(
            &watchers, [w = &watchers, id = event.sessionId] { w->stopWatching(id); }, Qt::QueuedConnection);
    }
    // A Stop ends a turn, not the requests the server holds: a background
    // task's request may still wait, and a request whose hook Claude Code gave
    // up on is noticed by the server itself. Only the session's end closes them.
    if (ended)
        server.cleanUpSessionPermissions(event.sessionId);
    if (event.kind == model::HookEventKind::postToolUse && event.toolUseId)
        server.closeCompletedPermission(event.sessionId, *event.toolUseId);
}

// A held request that ended without an answer reaching Claude Code: the store
// learns of it however it ended.
void postPermissionFailure(SessionStoreThread &store, const QString &sessionId, const QString &toolUseId,
                           hooks::PermissionEndReason reason)
{
    // Every end is a failed socket to the store for now; a displaced request
    // is followed by the request that displaced it, which the store holds anew.
    (void)reason;
    store.post(model::events::PermissionSocketFailed{sessionId, toolUseId});
}

} // namespace

SessionMonitor::SessionMonitor(Services services, QObject *parent)
    : QObject(parent), m_services(services),
      m_dialogs({[this](const DialogFollower::Key &key, const terminal::TerminalDialog &dialog) {
                     if (!answerableDialog(key, dialog))
                         return;
                     m_dialogsShown.insert(key, dialog);
                     qCInfo(lcMonitor).noquote() << "Read Claude Code's dialog in the tmux pane of"
                                                 << platform::shortSessionId(key.first) << "with"
                                                 << dialog.options.size() << "options";
                     postDialogRead(key, dialog, false);
                 },
                 [this](const DialogFollower::Key &key) {
                     qCInfo(lcMonitor).noquote() << "Claude Code's dialog left the tmux pane of"
                                                 << platform::shortSessionId(key.first);
                     m_services.store.post(model::events::TerminalDialogGone{key.first, key.second});
                 },
                 [this](const DialogFollower::Key &key, bool hidden) {
                     const auto it = m_dialogsShown.constFind(key);
                     if (it == m_dialogsShown.cend())
                         return;
                     qCInfo(lcMonitor).noquote()
                         << "Claude Code's dialog in the tmux pane of" << platform::shortSessionId(key.first)
                         << (hidden ? "is hidden for the moment" : "shows again");
                     postDialogRead(key, *it, hidden);
                 },
                 [this](const DialogFollower::Key &key, const terminal::TerminalDialog &dialog) {
                     qCInfo(lcMonitor).noquote()
                         << "Another dialog of Claude Code's stands in the tmux pane of"
                         << platform::shortSessionId(key.first);
                     postDialogReplaced(key, dialog);
                 },
                 [this](const DialogFollower::Key &key, const QString &why) {
                     qCInfo(lcMonitor).noquote() << "The tmux pane of" << platform::shortSessionId(key.first)
                                                 << "is not read:" << why;
                     m_dialogsShown.remove(key);
                     model::events::TerminalDialogRead read{key.first, key.second, {}, {}};
                     read.unread = why;
                     m_services.store.post(std::move(read));
                 }},
                m_services.tmuxPaths, this)
{
    SessionStore *store = m_services.store.store();
    connect(
        store, &SessionStore::sessionDetected, this,
        [this](const QString &terminalApp, int sessionCount) {
            const QString count = QString::number(sessionCount);
            m_services.analytics.track(
                QStringLiteral("app.session_detected"),
                {{QStringLiteral("session_count"), count}, {QStringLiteral("terminal_app"), terminalApp}});
            m_services.analytics.setContextProperty(QStringLiteral("session_count"), count);
        },
        Qt::QueuedConnection);
    connect(&m_services.watchers, &transcripts::InterruptWatcherManager::interruptDetected, this,
            &SessionMonitor::didDetectInterrupt);
    connect(&m_services.watchers, &transcripts::InterruptWatcherManager::fileChangeDetected, this,
            &SessionMonitor::didDetectFileChange);
    // The current list arrives first, then every later one; while this thread
    // is busy only the newest list waits.
    m_publications = m_services.store.subscribe(
        this, [this](const SessionPublication &publication) { updateFromSessions(publication); });
}

void SessionMonitor::takeWaitingPublication()
{
    m_publications->deliver();
}

SessionMonitor::~SessionMonitor() = default;

void SessionMonitor::updateFromSessions(const SessionPublication &publication)
{
    m_publication = publication;
    updatePending(publication);
    // A session that changed (a hook event, an answer) has its dialog read
    // at every tick again.
    if (publication.changes.keepsPlaces())
        for (const qsizetype at : publication.changedPlaces())
            m_dialogs.nudge(publication.sessions.at(at).sessionId);
    followTerminalDialogs();
    emit instancesChanged();
    emit pendingInstancesChanged();
}

void SessionMonitor::updatePending(const SessionPublication &publication)
{
    const SessionList &sessions = publication.sessions;
    if (!publication.changes.keepsPlaces()) {
        SessionList pending;
        for (const model::SessionState &session : sessions) {
            if (session.phase.needsUser())
                pending.append(session);
        }
        m_pendingInstances = std::move(pending);
        return;
    }
    // Only the changed sessions join, leave or change; the rest keep their
    // places, so the waiting ones stay in the store's order.
    const SessionPlaces &places = *publication.places;
    for (const qsizetype at : publication.changedPlaces()) {
        const model::SessionState &session = sessions.at(at);
        const auto it = std::lower_bound(m_pendingInstances.cbegin(), m_pendingInstances.cend(), at,
                                         [&places](const model::SessionState &s, qsizetype place) {
                                             return places.value(s.sessionId) < place;
                                         });
        const qsizetype i = it - m_pendingInstances.cbegin();
        const bool listed =
            i < m_pendingInstances.size() && m_pendingInstances.at(i).sessionId == session.sessionId;
        if (session.phase.needsUser()) {
            if (listed)
                m_pendingInstances[i] = session;
            else
                m_pendingInstances.insert(i, session);
        } else if (listed) {
            m_pendingInstances.remove(i);
        }
    }
}

SessionMonitor::PaneRoute SessionMonitor::paneRoute(const model::SessionState &session) const
{
    return {&m_services.runner,
            &m_services.tmuxPaths,
            &m_services.processes,
            m_services.tmuxServerArgs,
            session.tmuxSocket,
            session.tty.value_or(QString()),
            session.pid};
}

std::function<void(const SessionMonitor::Typed &)> SessionMonitor::whileAlive(QObject *context,
                                                                              std::function<void(Typed)> done)
{
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    return [guard, hasContext, done = std::move(done)](const Typed &typed) {
        if (done && (!hasContext || guard))
            done(typed);
    };
}

void SessionMonitor::followTerminalDialogs()
{
    QSet<DialogFollower::Key> asked;
    QSet<DialogFollower::Key> waiting;
    for (const model::SessionState &session : std::as_const(m_pendingInstances)) {
        const model::PermissionContext *request = session.phase.permissionContext();
        if (request)
            waiting.insert({session.sessionId, request->toolUseId});
        if (!request || request->toolUseId.isEmpty() ||
            !(request->inTerminalDialog || request->toolName == QLatin1String("ExitPlanMode")) ||
            !session.isInTmux || !session.tty || session.tty->isEmpty())
            continue;
        const DialogFollower::Key key{session.sessionId, request->toolUseId};
        asked.insert(key);
        if (m_dialogs.follows(key))
            continue;
        // Asked from another request's pane read: that dialog is the one its
        // card shows, until the pane is read for it.
        if (const auto replaced = m_replacedBy.constFind(session.sessionId);
            replaced != m_replacedBy.cend() && !m_dialogsShown.contains(key) &&
            replaced->question == request->dialogQuestion && replaced->labels() == request->dialogOptions &&
            replaced->command == request->dialogCommand && answerableDialog(key, *replaced))
            m_dialogsShown.insert(key, *replaced);
        // The pane is found once (tmux never gives a pane's id to another),
        // and again only when it cannot be read.
        m_dialogs.follow(key, [route = paneRoute(session)]() -> std::optional<DialogFollower::Pane> {
            // Never another server in place of a refused one: the card says why.
            if (const auto use = terminal::ServerUse::open(route.serverArgs()); !use)
                return DialogFollower::Pane{
                    route.serverArgs(),
                    {},
                    QStringLiteral("the app does not use the tmux server it runs in, since ") + use.error()};
            terminal::Tmux tmux = route.tmux();
            const auto pane = route.pane(tmux);
            if (!pane)
                return std::nullopt;
            return DialogFollower::Pane{route.serverArgs(), pane->paneId};
        });
    }
    // Only requests still waiting are followed.
    m_dialogs.keepOnly(asked);
    m_dialogsShown.removeIf([&](const auto &shown) { return !waiting.contains(shown.key()); });
    m_replacedBy.removeIf([&](const auto &replaced) {
        return std::none_of(asked.cbegin(), asked.cend(),
                            [&](const DialogFollower::Key &key) { return key.first == replaced.key(); });
    });
}

std::optional<model::SessionState> SessionMonitor::session(const QString &sessionId) const
{
    if (const model::SessionState *found = m_publication.find(sessionId))
        return *found;
    return std::nullopt;
}

void SessionMonitor::startMonitoring()
{
    // The handlers refer to long-lived services only, never to the monitor.
    SessionStoreThread *store = &m_services.store;
    hooks::HookSocketServer *server = &m_services.server;
    transcripts::InterruptWatcherManager *watchers = &m_services.watchers;
    platform::Clock *clock = &m_services.clock;
    m_services.server.start(
        [store, server, watchers, clock](const model::HookEvent &event) {
            forwardHookEvent(event, *store, *server, *watchers, *clock);
        },
        [store](const QString &sessionId, const QString &toolUseId, hooks::PermissionEndReason reason) {
            postPermissionFailure(*store, sessionId, toolUseId, reason);
        });
    // Start-up may start the socket early (before the panel loads); the restore follows once.
    if (m_monitoringStarted)
        return;
    m_monitoringStarted = true;
    emit monitoringStarted();
}

void SessionMonitor::receiveHookEvent(const model::HookEvent &event)
{
    forwardHookEvent(event, m_services.store, m_services.server, m_services.watchers, m_services.clock);
}

void SessionMonitor::receivePermissionFailure(const QString &sessionId, const QString &toolUseId,
                                              hooks::PermissionEndReason reason)
{
    postPermissionFailure(m_services.store, sessionId, toolUseId, reason);
}

void SessionMonitor::answer(const model::PermissionReply &reply, QObject *context, ReplyDone done)
{
    using Decision = model::PermissionReply::Decision;
    SessionStoreThread *store = &m_services.store;
    // Runs on this thread once the server has dealt with the reply.
    auto finish = [self = QPointer<SessionMonitor>(this), guard = QPointer<QObject>(context),
                   hasContext = context != nullptr, reply,
                   done = std::move(done)](hooks::ReplyOutcome outcome) {
        if (self) {
            switch (outcome) {
            case hooks::ReplyOutcome::Written:
                break;
            case hooks::ReplyOutcome::NotHeld:
                qCInfo(lcMonitor).noquote() << "Answer for" << platform::shortSessionId(reply.sessionId)
                                            << "found no waiting request; nothing sent";
                break;
            case hooks::ReplyOutcome::Failed:
                emit self->answerFailed(
                    reply.sessionId, QStringLiteral("Claude Code stopped waiting before the answer arrived"));
                break;
            }
        }
        if (done && (!hasContext || guard))
            done(outcome);
    };
    m_services.server.sendPermissionResponse(
        reply.sessionId, reply.toolUseId, reply.hookResponse(),
        [store, reply, finish = std::move(finish)](hooks::ReplyOutcome outcome) {
            // On the server's thread: record what was written, in order with
            // the hook events that follow it, then report on the main thread.
            if (outcome == hooks::ReplyOutcome::Written) {
                if (reply.decision == Decision::Deny)
                    store->post(
                        model::events::PermissionDenied{reply.sessionId, reply.toolUseId, reply.reason});
                else
                    store->post(model::events::PermissionApproved{reply.sessionId, reply.toolUseId});
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [finish, outcome] { finish(outcome); }, Qt::QueuedConnection);
        });
}

void SessionMonitor::typeAnswer(const QString &sessionId, const QString &answer)
{
    // An option key is pressed, not pasted: Claude Code's choice prompt takes keys.
    typeInto(sessionId, answer, Typing::Keys, this, [this, sessionId](const Typed &typed) {
        if (typed)
            return;
        emit inputRequestSendFailed(sessionId);
        emit answerFailed(sessionId,
                          QStringLiteral("The answer could not be typed into the session's tmux pane"));
    });
}

void SessionMonitor::typeText(const QString &sessionId, const QString &text, QObject *context,
                              std::function<void(Typed)> done)
{
    typeInto(sessionId, text, Typing::Paste, context, std::move(done));
}

void SessionMonitor::postDialogRead(const DialogFollower::Key &key, const terminal::TerminalDialog &dialog,
                                    bool hidden)
{
    QList<int> fields;
    for (qsizetype i = 0; i < dialog.options.size(); ++i)
        if (dialog.options.at(i).textField)
            fields << int(i);
    m_services.store.post(model::events::TerminalDialogRead{
        key.first, key.second, dialog.question, dialog.labels(), std::max(0, dialog.pointer), dialog.toolLine,
        dialog.description, dialog.command, fields, hidden});
}

void SessionMonitor::postDialogReplaced(const DialogFollower::Key &key,
                                        const terminal::TerminalDialog &dialog)
{
    QList<int> fields;
    for (qsizetype i = 0; i < dialog.options.size(); ++i)
        if (dialog.options.at(i).textField)
            fields << int(i);
    // The call it shows, where its command names exactly one; the store
    // names the call otherwise.
    const model::SessionState *session = m_publication.find(key.first);
    model::events::TerminalDialogRead read{
        key.first,       key.second,         dialog.question, dialog.labels(), std::max(0, dialog.pointer),
        dialog.toolLine, dialog.description, dialog.command,  fields,          false};
    read.replaced = true;
    read.askedCall = session ? callShownBy(*session, dialog, key.second) : QString();
    m_replacedBy.insert(key.first, dialog);
    m_services.store.post(std::move(read));
}

bool SessionMonitor::answerableDialog(const DialogFollower::Key &key,
                                      const terminal::TerminalDialog &dialog) const
{
    // Several open calls its command could be about: an answer could go to
    // another call than the card's.
    const model::SessionState *session = m_publication.find(key.first);
    if (!session || dialog.command.isEmpty() || callsShowing(*session, dialog).shown <= 1)
        return true;
    qCWarning(lcMonitor).noquote()
        << "Claude Code's dialog in the tmux pane of" << platform::shortSessionId(key.first)
        << "shows a command several open calls run; it is answered in the terminal";
    return false;
}

void SessionMonitor::chooseInDialog(const QString &sessionId, const QStringList &questions,
                                    const QString &label, bool wholeLabel, QObject *context,
                                    std::function<void(Typed)> done)
{
    // An option that says no is a refusal, made as Claude Code's own refusal
    // is: a key of the user's arriving with the pick cannot turn it into a run.
    const bool refuses = label == u"No" || label.startsWith(u"No,") || label.startsWith(u"No ");
    answerInDialog(sessionId, questions, label, wholeLabel ? DialogPick::Whole : DialogPick::Starting,
                   refuses, context, std::move(done));
}

void SessionMonitor::refuseInDialog(const QString &sessionId, const QStringList &questions,
                                    const QString &label, QObject *context, std::function<void(Typed)> done)
{
    answerInDialog(sessionId, questions, label, DialogPick::Starting, true, context, std::move(done));
}

void SessionMonitor::pickLanded(const AnsweredCall &call, bool refusal, bool hidden,
                                const terminal::PickOutcome &outcome,
                                const std::function<void(const Typed &)> &done)
{
    using Reason = terminal::PickFailure::Reason;
    // No key pressed for a reason of the pane's own: said at once. A dialog
    // that went before the keys (or before the first read) may have been
    // answered in the terminal: Claude Code's record tells.
    if (!outcome &&
        (hidden || (outcome.error().reason != Reason::Gone && outcome.error().reason != Reason::NotShown))) {
        // An answer left to the terminal is told where the user sees it,
        // whether or not the card still shows.
        if (outcome.error().reason == Reason::Busy)
            emit answerFailed(call.sessionId, outcome.error().message);
        done(std::unexpected(outcome.error().message));
        return;
    }
    auto watch = std::make_shared<PickWatch>();
    watch->call = call;
    watch->refusal = refusal;
    if (outcome)
        watch->landing = *outcome;
    else
        watch->failure = outcome.error().message;
    watch->since = m_services.clock.monotonicMs();
    watch->done = done;
    if (call.toolUseId.isEmpty() || call.transcript.isEmpty() || !QFileInfo::exists(call.transcript)) {
        judge(watch, CallOutcome::Open);
        return;
    }
    readRecord(watch);
}

void SessionMonitor::readRecord(const std::shared_ptr<PickWatch> &watch)
{
    // The answer comes back on this thread, and never once the monitor went
    // (the queue is its member, and waits for the read that runs).
    m_outcomeReads.post<CallOutcome>(
        this,
        [transcript = watch->call.transcript, id = watch->call.toolUseId] {
            return callOutcome(transcript, id);
        },
        [this, watch](CallOutcome outcome) {
            const qint64 waited = m_services.clock.monotonicMs() - watch->since;
            if (outcome == CallOutcome::Open && waited < DialogAnswerWait.count()) {
                m_services.clock.schedule(std::chrono::milliseconds(250), this,
                                          [this, watch] { readRecord(watch); });
                return;
            }
            judge(watch, outcome);
        });
}

void SessionMonitor::judge(const std::shared_ptr<PickWatch> &watch, CallOutcome outcome)
{
    const PickVerdict verdict =
        judgePick(watch->refusal, watch->landing ? &*watch->landing : nullptr, outcome);
    const std::optional<model::SessionState> session = this->session(watch->call.sessionId);
    if (!verdict.takeBack || !session || !session->tty || session->tty->isEmpty()) {
        tell(watch, outcome, verdict);
        return;
    }
    // The record shows the dialog answered otherwise, and the keys' digit
    // went to the prompt: the picker takes it back out only where it finds
    // everything so.
    m_tmuxJobs.post<bool>(
        this,
        [route = paneRoute(*session), landing = *watch->landing,
         hands = terminal::Hands{m_desktopKeys, 0}]() -> bool {
            terminal::Tmux tmux = route.tmux();
            const auto pane = route.pane(tmux);
            if (!pane)
                return false;
            terminal::DialogPicker picker(tmux, *route.processes, pane->paneId, route.pid);
            picker.setHands(hands);
            return picker.takeBack(landing);
        },
        [this, watch, outcome, verdict](bool takenBack) {
            watch->landing->takenBack = takenBack;
            tell(watch, outcome, verdict);
        });
}

void SessionMonitor::tell(const std::shared_ptr<PickWatch> &watch, CallOutcome outcome,
                          const PickVerdict &verdict)
{
    // What Claude Code did sets the phase, whether or not a hook tells it.
    if (verdict.settled)
        m_services.store.post(
            model::events::DialogPickSettled{watch->call.sessionId, watch->call.toolUseId, verdict.refused});
    const terminal::PickLanding *landing = watch->landing ? &*watch->landing : nullptr;
    const QString said = pickNotice(verdict, watch->refusal, outcome, watch->call.toolName, landing);
    const QString who = platform::shortSessionId(watch->call.sessionId);
    if (verdict.counted)
        qCInfo(lcMonitor).noquote() << "The card's answer in Claude Code's dialog for" << who << "counted";
    else
        qCWarning(lcMonitor).noquote() << "The card's answer in Claude Code's dialog for" << who
                                       << "did not count:" << (said.isEmpty() ? watch->failure : said);
    if (!said.isEmpty())
        emit answerFailed(watch->call.sessionId, said);
    // Nothing pressed and the terminal's answer the card's: nothing failed.
    const bool asAnswered = verdict.counted || (!landing && outcome != CallOutcome::Open &&
                                                (outcome == CallOutcome::Refused) == watch->refusal);
    if (asAnswered)
        watch->done({});
    else
        watch->done(std::unexpected(said.isEmpty() ? watch->failure : said));
}

void SessionMonitor::answerInDialog(const QString &sessionId, const QStringList &questions,
                                    const QString &label, DialogPick pick, bool refusal, QObject *context,
                                    std::function<void(Typed)> done)
{
    // The card's answer is given now: the user's hands are asked about from
    // this moment back.
    const qint64 answeredAt = terminal::KeyTimes::nowMs();
    auto finish = whileAlive(context, std::move(done));
    const std::optional<model::SessionState> session = this->session(sessionId);
    if (!session || !session->tty || session->tty->isEmpty()) {
        finish(std::unexpected(QStringLiteral("the session's tmux pane could not be reached")));
        return;
    }
    // The dialog as read for the card, where it was read from the pane: the
    // answer goes only into that very dialog (the same command, not merely
    // the same question and options).
    std::optional<terminal::TerminalDialog> shown;
    bool hidden = false; // hidden for the moment, as last seen
    AnsweredCall call{sessionId, {}, {}, {}};
    if (const model::PermissionContext *request = session->phase.permissionContext()) {
        const auto it = m_dialogsShown.constFind({sessionId, request->toolUseId});
        if (it != m_dialogsShown.cend())
            shown = *it;
        hidden = request->dialogHidden;
        call.toolUseId = request->toolUseId;
        call.toolName = request->toolName;
        if (!request->toolUseId.isEmpty())
            call.transcript =
                callTranscript(transcripts::sessionTranscriptPath(session->cwd, sessionId), request->agentId);
    }
    // Where several calls are open, the dialog must show the command of
    // exactly one of them: else a key could answer another call than the
    // card shows.
    if (shown && !shown->command.isEmpty() && !refusal) {
        const CallsShown calls = callsShowing(*session, *shown);
        if (calls.open > 1 && calls.shown != 1) {
            finish(std::unexpected(QStringLiteral("Claude Code's dialog could be about another of the "
                                                  "session's calls: answer it in the terminal")));
            return;
        }
    }
    m_tmuxJobs.post<terminal::PickOutcome>(
        this,
        [answer = terminal::CardAnswer{shown, questions, label, pick == DialogPick::Whole, refusal, hidden},
         route = paneRoute(*session), beforeKeys = m_beforeDialogKeys, afterKeys = m_afterDialogKeys,
         hands = terminal::Hands{m_desktopKeys, answeredAt}]() -> terminal::PickOutcome {
            terminal::Tmux tmux = route.tmux();
            const auto pane = route.pane(tmux);
            if (!pane)
                return std::unexpected(
                    terminal::PickFailure{terminal::PickFailure::Reason::Tmux,
                                          tmux.lastError().isEmpty()
                                              ? QStringLiteral("the session's tmux pane could not be reached")
                                              : tmux.lastError()});
            terminal::DialogPicker picker(tmux, *route.processes, pane->paneId, route.pid);
            picker.setGoneWait(DialogAnswerWait);
            picker.setStillWait(DialogAnswerWait);
            picker.setHands(hands);
            if (beforeKeys)
                picker.setBeforeKeys(beforeKeys);
            if (afterKeys)
                picker.setAfterKeys(afterKeys);
            return picker.answer(answer);
        },
        [this, call, refusal, hidden, finish = std::move(finish)](terminal::PickOutcome outcome) {
            pickLanded(call, refusal, hidden, outcome, finish);
        });
}

void SessionMonitor::typeInto(const QString &sessionId, const QString &text, Typing typing, QObject *context,
                              std::function<void(Typed)> done)
{
    auto finish = whileAlive(context, std::move(done));
    const QString unreachable = QStringLiteral("the session's tmux pane could not be reached");
    const std::optional<model::SessionState> session = this->session(sessionId);
    if (!session || !session->tty || session->tty->isEmpty()) {
        finish(std::unexpected(unreachable));
        return;
    }
    const auto cachedIt = m_tmuxTargetCache.constFind(sessionId);
    const std::optional<terminal::TmuxPane> cached =
        cachedIt == m_tmuxTargetCache.cend() ? std::nullopt : std::optional(*cachedIt);
    struct Outcome
    {
        std::optional<terminal::TmuxPane> pane;
        Typed typed;
    };
    m_tmuxJobs.post<Outcome>(
        this,
        [=, route = paneRoute(*session)]() -> Outcome {
            terminal::Tmux tmux = route.tmux();
            auto pane = route.pane(tmux, cached);
            if (!pane) {
                const QString why = tmux.lastError();
                return {std::nullopt, std::unexpected(why.isEmpty() ? unreachable : why)};
            }
            const bool went = typing == Typing::Paste ? tmux.pasteText(pane->paneId, text)
                                                      : tmux.sendText(pane->paneId, text, true);
            if (!went)
                return {std::nullopt, std::unexpected(tmux.lastError())};
            return {pane, {}};
        },
        [this, sessionId, finish = std::move(finish)](Outcome outcome) {
            if (outcome.pane)
                m_tmuxTargetCache.insert(sessionId, *outcome.pane);
            else
                m_tmuxTargetCache.remove(sessionId);
            finish(outcome.typed);
        });
}

void SessionMonitor::sessionsGone(const QStringList &sessionIds)
{
    for (const QString &id : sessionIds) {
        m_services.server.cleanUpSessionPermissions(id);
        m_services.watchers.stopWatching(id);
    }
}

void SessionMonitor::watchTranscript(const QString &sessionId, const QString &cwd)
{
    if (!qEnvironmentVariableIsSet("HALCYRA_DISABLE_DISCOVERY"))
        m_services.watchers.startWatching(sessionId, cwd);
}

void SessionMonitor::didDetectInterrupt(const QString &sessionId)
{
    m_services.store.post(model::events::InterruptDetected{sessionId});
    m_services.watchers.stopWatching(sessionId);
}

void SessionMonitor::didDetectFileChange(const QString &sessionId, const QString &cwd)
{
    m_services.store.invoke(
        [sessionId, cwd](SessionStore &store) { store.syncTranscriptIfTracked(sessionId, cwd); });
}

} // namespace halcyra::sessions
