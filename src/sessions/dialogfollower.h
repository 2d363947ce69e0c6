#pragma once

#include "terminal/tmux/panereader.h"
#include "terminal/tmux/tmux.h"
#include "terminal/tmux/tmuxjobs.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace halcyra::sessions {

// Follows Claude Code's own dialog in a session's tmux pane while a card
// answers a request asked there: looks at the pane more than twice a second
// through a terminal::PaneReader (one tmux run a tick for each server, every
// pane followed on it captured in that run, nothing left attached), tells of
// the dialog once it is first seen, and tells that it went once the pane
// shows Claude Code's prompt in its place (seen twice in a row, the second
// read shortly after the first, so a screen caught mid-redraw does not
// count). Another dialog in its place (seen twice so) is told as such: Claude
// Code may have gone on to ask about its next call, which is for the caller
// to name. Anything else in its place (the transcript view, Claude Code
// stopped, a screen redrawn at another width that reads otherwise) only
// hides it for the moment: told, and told again once the very dialog shows
// again. Whether its call was settled meanwhile is for Claude Code's
// transcript to tell. The pane is found once, on a thread of its own, and
// again only when it cannot be read. Lives on the main thread.
class DialogFollower : public QObject
{
public:
    // The pane a request's session runs in: its server and id.
    struct Pane
    {
        QStringList serverArgs; // empty: the user's default tmux server
        QString paneId;
        // Why the pane is not read (its server refused), in words for the
        // user; `paneId` is empty then.
        QString refused = {};
    };
    // Finds that pane, or none when it cannot be reached now. Runs on the
    // follower's thread.
    using PaneFinder = std::function<std::optional<Pane>()>;
    using Key = std::pair<QString, QString>; // session and tool-use id
    struct Reports
    {
        std::function<void(const Key &, const terminal::TerminalDialog &)> read;
        std::function<void(const Key &)> gone;
        // The dialog read is hidden (true) or shows again (false).
        std::function<void(const Key &, bool hidden)> hidden;
        // Another dialog than the one read stands in its place: told once
        // for each such dialog, the one read counting as hidden meanwhile
        // (told as shown again once it is back). Unset: told as hidden.
        std::function<void(const Key &, const terminal::TerminalDialog &)> replaced = {};
        // The pane is not read, and will not be while the request waits:
        // `why`, in words for the user (its server refused, a hook of the
        // user's a read would set off, replies spoilt by the user's setup).
        std::function<void(const Key &, const QString &why)> unread = {};
    };
    // A little under half a second, on a precise timer: a pane is looked at
    // at least twice a second even when a look skips a tick.
    static constexpr std::chrono::milliseconds Interval{450};
    // How soon a dialog that looks gone is looked at again.
    static constexpr std::chrono::milliseconds Recheck{150};
    // How long a pane whose dialog went is still looked at for the next
    // dialog of the session (Claude Code shows its prompt for 1.1-1.4 s
    // between the dialogs of two open calls, and tells of the next one
    // seconds later): one seen there is told as `replaced`.
    static constexpr std::chrono::milliseconds Linger{5000};
    // A dialog that stayed the same over this many reads in a row is read at
    // every second tick only (the even ones, for all such dialogs alike, so
    // a server still gets one run a tick at most whatever their number): a
    // still dialog costs half the tmux runs, and a change is still seen
    // within a second. A change, a hook event of the session (nudge) or a
    // new dialog reads it every tick again.
    static constexpr int StillReads = 4;

    DialogFollower(Reports reports, terminal::TmuxPathFinder &tmuxPaths, QObject *parent = nullptr);
    ~DialogFollower() override;

    // Follows the dialog of the request `key` in the pane `finder` finds (a
    // request already followed keeps its pane and what was seen).
    void follow(const Key &key, PaneFinder finder);
    // Stops following every request but those in `kept` (a pane whose
    // dialog went is still looked at until Linger passed).
    void keepOnly(const QSet<Key> &kept);
    bool follows(const Key &key) const { return m_followed.contains(key); }
    // Something happened in the session (a hook event, an answer): its
    // dialogs are read at every tick again.
    void nudge(const QString &sessionId);

    const terminal::PaneReader &paneReader() const { return m_panes; }

private:
    struct Followed
    {
        std::shared_ptr<PaneFinder> finder;
        std::optional<Pane> pane;
        bool readOnce = false;                         // a screen of this pane was read for it
        std::optional<terminal::TerminalDialog> seen;  // the dialog first read
        std::optional<terminal::TerminalDialog> other; // another dialog told as in its place
        bool hidden = false;                           // told hidden, not shown again since
        bool reading = false;
        bool stopped = false; // not read any more: told unread
        int still = 0;        // reads in a row that found the pane as it was
        // Told gone, and looked at until Linger passed for the next dialog.
        QElapsedTimer goneAt;
        quint64 generation = 0;
    };
    void readAll();
    void readOne(const Key &key, Followed &followed, bool recheck = false);
    // The entry of `key` while it is the one `generation` was read for.
    Followed *current(const Key &key, quint64 generation);
    // What one read of the pane found: the dialog, or Claude Code's prompt.
    struct Look
    {
        std::optional<terminal::TerminalDialog> dialog;
        bool prompt = false;
    };
    void settle(const Key &key, quint64 generation, const Look &look, bool rechecked);

    Reports m_reports;
    QHash<Key, Followed> m_followed;
    quint64 m_generations = 0;
    QTimer m_timer;
    quint64 m_ticks = 0;
    terminal::PaneReader m_panes;
    terminal::TmuxJobs m_jobs; // last member: destroyed first, while the follower still lives
};

} // namespace halcyra::sessions
