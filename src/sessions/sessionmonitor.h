#pragma once

#include "hooks/hooksocketserver.h"
#include "model/hookevent.h"
#include "model/hookresponse.h"
#include "model/permissionreply.h"
#include "sessions/calloutcome.h"
#include "sessions/dialogfollower.h"
#include "sessions/sessionstore.h"
#include "terminal/tmux/tmux.h"
#include "terminal/tmux/tmuxjobs.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <expected>
#include <functional>
#include <optional>

namespace halcyra::transcripts {
class InterruptWatcherManager;
}

namespace halcyra::services {
class AnalyticsTracker;
}

namespace halcyra::sessions {

// The main-thread face of the session store. Keeps the last published list of
// sessions and the ones that wait for the user, connects the hook socket
// server to the store, follows active sessions' transcripts for interrupts,
// and carries the user's answers back to Claude Code (and, for prompts, types
// them into the session's tmux pane).
class SessionMonitor : public QObject
{
    Q_OBJECT

public:
    // Everything must outlive the monitor. The hook handlers given to the
    // server refer to the store, server and watcher manager, not to the monitor.
    struct Services
    {
        SessionStoreThread &store;
        hooks::HookSocketServer &server;
        transcripts::InterruptWatcherManager &watchers;
        platform::Clock &clock;
        platform::ProcessExecuting &runner;
        platform::ProcessTable &processes;
        terminal::TmuxPathFinder &tmuxPaths;
        services::AnalyticsTracker &analytics;
        QStringList tmuxServerArgs = {}; // empty: the user's default tmux server
    };

    explicit SessionMonitor(Services services, QObject *parent = nullptr);
    ~SessionMonitor() override;

    // Every session in the store's order, and those waiting for approval or input.
    const SessionList &instances() const { return m_publication.sessions; }
    const SessionList &pendingInstances() const { return m_pendingInstances; }
    // The last publication taken: the list, the sessions it changed since the
    // one before (what instancesChanged announced) and their places.
    const SessionPublication &publication() const { return m_publication; }
    // The session with this id in the last published list.
    std::optional<model::SessionState> session(const QString &sessionId) const;
    // A list the store has published but this thread has not yet received
    // is taken now (instancesChanged follows); nothing happens otherwise.
    // The panel calls it before drawing a frame, so a publication never
    // waits behind one.
    void takeWaitingPublication();

    // Starts the hook socket server with the two handlers below; returns at once.
    // monitoringStarted() is emitted on the first call only.
    void startMonitoring();

    using ReplyDone = std::function<void(hooks::ReplyOutcome)>;
    // The one way an answer reaches a held request: writes the reply to the
    // waiting hook and, only once it was written whole, records the outcome
    // in the store. A reply to a request no longer held sends and records
    // nothing; a failed write is recorded by the server's failure report and
    // announced through answerFailed. `done` runs on this thread with the
    // outcome, unless `context` is gone by then.
    void answer(const model::PermissionReply &reply, QObject *context = nullptr, ReplyDone done = {});
    // Types `answer` and Enter into the session's tmux pane (checked first);
    // inputRequestSendFailed when it cannot.
    void typeAnswer(const QString &sessionId, const QString &answer);
    // Whether a text went into a session's pane; the error says why not, in
    // words for the user.
    using Typed = std::expected<void, QString>;
    // Puts `text` into the session's tmux pane as one paste and submits it
    // with Enter: the pane on the session's terminal, verified to still run
    // its Claude Code, on the session's own tmux server when its environment
    // named a usable one. Every typing of this monitor (answers and messages)
    // runs in one queue, in the order asked, so each text and its Enter arrive
    // whole. `done` tells, on this thread, whether it went in, unless
    // `context` is gone by then.
    void typeText(const QString &sessionId, const QString &text, QObject *context,
                  std::function<void(Typed)> done);
    // Answers a dialog Claude Code shows in the session's tmux pane (one it
    // does not take from a hook: a plan to approve, a tool call asked without
    // the hook) by picking the option `label` starts (with `wholeLabel`: the
    // option that reads `label`, no more; an option that says "No" refuses
    // as refuseInDialog does), once the pane is seen to show a
    // dialog asking one of `questions` (whole) that offers it, as
    // terminal::DialogPicker picks: keys only into that very dialog while the
    // user's hands are still, in one tmux command, never into copy mode or a
    // stopped Claude Code, nothing left behind when it stays. Claude Code's
    // record of the call (read for up to DialogAnswerWait) tells whether the
    // answer counted: `done` tells it did, or, with answerFailed, what Claude
    // Code did instead and where what the keys typed stands. A dialog found
    // answered in the terminal before any key is told so too.
    void chooseInDialog(const QString &sessionId, const QStringList &questions, const QString &label,
                        bool wholeLabel, QObject *context, std::function<void(Typed)> done);
    // Refuses such a dialog as Claude Code's own refusal does: the dialog's
    // numbered No (`label`) where it numbers one, else Escape where its
    // footer says Escape cancels, else the option `label` starts. Pressed
    // only into a dialog seen asking one of `questions`, as chooseInDialog.
    void refuseInDialog(const QString &sessionId, const QStringList &questions, const QString &label,
                        QObject *context, std::function<void(Typed)> done);
    // How long a pick waits for the user's hands to be still, a dialog
    // answered may take to go (a loaded machine redraws late, and the wait
    // ends as soon as it goes), and Claude Code's record is read for what
    // it did with an answer.
    static constexpr std::chrono::milliseconds DialogAnswerWait{10000};
    // Called on the tmux worker thread between a pick's check of the pane
    // and its keys, and right after its keys (for tests: a key of the
    // user's arriving in that moment, the user typing on).
    void setBeforeDialogKeys(std::function<void()> hook) { m_beforeDialogKeys = std::move(hook); }
    void setAfterDialogKeys(std::function<void()> hook) { m_afterDialogKeys = std::move(hook); }

    // A key pressed on the desktop, whatever program has the keyboard (the
    // desktop's key monitor tells it): a pick in Claude Code's dialog goes in
    // only while the user's hands are still. Any thread.
    void noteDesktopKey() { m_desktopKeys->notePress(); }

    // The hook server's handlers; called on the server's thread.
    void receiveHookEvent(const model::HookEvent &event);
    void
    receivePermissionFailure(const QString &sessionId, const QString &toolUseId,
                             hooks::PermissionEndReason reason = hooks::PermissionEndReason::WriteFailed);

    // Sessions that ended without a hook event (their process died): the
    // requests the server still holds for them are closed.
    void sessionsGone(const QStringList &sessionIds);

    // Follows a session's transcript for an interrupt, as a hook event in a
    // working or waiting phase does: for a session brought back at a start,
    // whose next hook event may be long in coming.
    void watchTranscript(const QString &sessionId, const QString &cwd);

    // Reports of the interrupt watchers (main thread).
    void didDetectInterrupt(const QString &sessionId);
    void didDetectFileChange(const QString &sessionId, const QString &cwd);

signals:
    void instancesChanged();
    void pendingInstancesChanged();
    // Typing a prompt answer into the session's pane failed.
    void inputRequestSendFailed(const QString &sessionId);
    // An answer did not reach Claude Code (the reply could not be written, or
    // typing into the pane failed): what the user is told, whether or not a
    // card is still on screen.
    void answerFailed(const QString &sessionId, const QString &message);
    // The hook server was started; the start-up restore follows this.
    void monitoringStarted();

private:
    // How a text goes in: key by key (an answer's option key) or as one paste.
    enum class Typing { Keys, Paste };
    void typeInto(const QString &sessionId, const QString &text, Typing typing, QObject *context,
                  std::function<void(Typed)> done);
    // How an answer in Claude Code's dialog finds its option.
    enum class DialogPick {
        Starting, // the option `label` starts
        Whole,    // the option that reads `label`, no more
    };
    // `refusal`: the answer refuses, as Claude Code's own refusal does: the
    // dialog's numbered No, else Escape where its footer says it cancels,
    // else its option.
    void answerInDialog(const QString &sessionId, const QStringList &questions, const QString &label,
                        DialogPick pick, bool refusal, QObject *context, std::function<void(Typed)> done);
    // The call a pick in Claude Code's dialog answers, as the session showed
    // it when the card answered.
    struct AnsweredCall
    {
        QString sessionId, toolUseId, toolName, transcript;
    };
    // Routes what the picker reports: a pick that pressed keys, or found
    // its dialog answered before (`hidden` aside: not shown for the
    // moment), waits for Claude Code's record of the call; any other
    // failure is told at once.
    void pickLanded(const AnsweredCall &call, bool refusal, bool hidden, const terminal::PickOutcome &outcome,
                    const std::function<void(const Typed &)> &done);
    // A pick whose outcome Claude Code's record tells: the record is read
    // four times a second, for up to DialogAnswerWait, then judged
    // (judgePick), a digit taken back out where the verdict allows and the
    // picker finds it so, the phase settled and the user told.
    struct PickWatch
    {
        AnsweredCall call;
        bool refusal = false;
        std::optional<terminal::PickLanding> landing; // none: no key was pressed
        QString failure;                              // why none was, where none was
        qint64 since = 0;                             // the monitor clock's, in ms
        std::function<void(const Typed &)> done;
    };
    void readRecord(const std::shared_ptr<PickWatch> &watch);
    void judge(const std::shared_ptr<PickWatch> &watch, CallOutcome outcome);
    void tell(const std::shared_ptr<PickWatch> &watch, CallOutcome outcome, const PickVerdict &verdict);

    // What a job on the tmux thread needs to reach a session's pane: the
    // tmux server its environment named (its socket checked when the job
    // runs, just before it is used), and the pane checked to be the
    // session's, by its terminal and process.
    struct PaneRoute
    {
        platform::ProcessExecuting *runner;
        terminal::TmuxPathFinder *paths;
        platform::ProcessTable *processes;
        QStringList defaultServer;
        std::optional<QString> socket;
        QString tty;
        std::optional<qint64> pid;

        QStringList serverArgs() const { return terminal::serverArgsForSocket(socket, defaultServer); }
        terminal::Tmux tmux() const { return terminal::Tmux(*runner, *paths, serverArgs()); }
        std::optional<terminal::TmuxPane> pane(terminal::Tmux &tmux,
                                               const std::optional<terminal::TmuxPane> &cached = {}) const
        {
            return tmux.verifiedPaneForSession(tty, pid, cached, *processes);
        }
    };
    // The route to the pane of `session`, which has a terminal.
    PaneRoute paneRoute(const model::SessionState &session) const;
    // `done`, called only while `context` (when given) lives.
    static std::function<void(const Typed &)> whileAlive(QObject *context, std::function<void(Typed)> done);

    void updateFromSessions(const SessionPublication &publication);
    void updatePending(const SessionPublication &publication);
    // Follows, in a session with a tmux pane, the dialog of every request
    // Claude Code asks only there, and of every plan (picked there, held or
    // not): the dialog read, and its going, go to the store.
    void followTerminalDialogs();
    // Whether the dialog read for the request `key` may be answered from its
    // card: not where its command is that of several open calls.
    bool answerableDialog(const DialogFollower::Key &key, const terminal::TerminalDialog &dialog) const;
    // Tells the store of the dialog read for the request `key`, and whether
    // it is hidden for the moment.
    void postDialogRead(const DialogFollower::Key &key, const terminal::TerminalDialog &dialog, bool hidden);
    // Tells the store of another dialog read in the place of the request
    // `key`'s: the next call's, for the store to name.
    void postDialogReplaced(const DialogFollower::Key &key, const terminal::TerminalDialog &dialog);

    Services m_services;
    SessionPublication m_publication;
    SessionList m_pendingInstances;
    std::shared_ptr<PublicationMailbox> m_publications;
    bool m_monitoringStarted = false;
    QHash<QString, terminal::TmuxPane> m_tmuxTargetCache;
    DialogFollower m_dialogs;
    // The dialog read from the pane for a request still waiting, by session
    // and tool-use id: what its card's answer may go into.
    QHash<std::pair<QString, QString>, terminal::TerminalDialog> m_dialogsShown;
    // The dialog last read in the place of a request's, by session: the
    // next call's, which the store may ask with what was read.
    QHash<QString, terminal::TerminalDialog> m_replacedBy;
    std::function<void()> m_beforeDialogKeys;
    std::function<void()> m_afterDialogKeys;
    const std::shared_ptr<terminal::KeyTimes> m_desktopKeys = std::make_shared<terminal::KeyTimes>();
    // Reads of Claude Code's record of a call answered in its dialog (up to
    // 256 KiB of transcript, four times a second for up to
    // DialogAnswerWait), off this thread.
    terminal::TmuxJobs m_outcomeReads{QStringLiteral("call-outcome")};
    terminal::TmuxJobs m_tmuxJobs; // last members: destroyed first, while the monitor still lives
};

} // namespace halcyra::sessions
