#pragma once

#include "platform/processrunner.h"
#include "platform/processsnapshot.h"
#include "terminal/tmux/claudedialog.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace halcyra::terminal {

// One tmux pane. `paneId` ("%3") is the address every command uses: unlike
// "session:window.pane" it is never given to another pane while the server runs.
struct TmuxPane
{
    QString paneId;
    qint64 panePid = 0; // the pane's first process
    QString tty;        // without "/dev/", e.g. "pts/4"
    QString target;     // "session:window.pane", for display only

    bool operator==(const TmuxPane &) const = default;
};

// One attached tmux client and the pane it shows (its window's active pane).
struct TmuxClient
{
    QString tty;     // the client's terminal, without "/dev/"
    QString paneId;  // "%3"
    QString paneTty; // the pane's terminal, without "/dev/"
    qint64 pid = 0;  // the client's process

    bool operator==(const TmuxClient &) const = default;
};

// A terminal device name without its "/dev/" prefix.
QString bareTty(const QString &tty);

// Finds the tmux executable and remembers the first hit. A failed search is
// not remembered, so a later install is found. Safe to use from any thread.
class TmuxPathFinder
{
public:
    // The fixed places looked at after PATH.
    static QStringList defaultCandidates();
    // Looks in every absolute folder of PATH, in order, then at the fixed places.
    TmuxPathFinder();
    // Looks at `candidates` only.
    explicit TmuxPathFinder(QStringList candidates);

    std::optional<QString> findTmuxPath();

private:
    const QStringList m_candidates;
    const bool m_searchPath = false;
    QMutex m_mutex;
    std::optional<QString> m_cachedPath;
};

// The process-wide finder.
TmuxPathFinder &tmuxPathFinder();

// Why the tmux server socket `socket` (as a session's environment named it)
// is not used, in words for the user ("its socket /tmp/s is a symbolic
// link"); none when it is: an absolute path to a socket owned by this user,
// not a symbolic link, in a folder of this user's (or root's) that no other
// user can write (unless it is sticky, as /tmp is).
std::optional<QString> tmuxSocketRefusal(const QString &socket);

// The arguments that address the tmux server a session's environment named:
// ("-S", socket) for its socket, whatever it is (ServerUse refuses an
// unusable one at each use, so a session never reaches another server);
// `fallback` only when the session named none.
QStringList serverArgsForSocket(const std::optional<QString> &socket, const QStringList &fallback);

// One use of a tmux server (one tmux run): the arguments to run tmux with.
// A server named by its socket ("-S", path) is checked now, at each use, by
// tmuxSocketRefusal's rules, on a descriptor held on the socket's folder
// until this goes; tmux is given the socket's name inside that descriptor
// (/proc/<pid>/fd/<n>/<name>), so the name checked is the name tmux
// connects to, whatever is renamed meanwhile. Other server arguments ("-L
// name", none) are taken as they are. Move-only.
class ServerUse
{
public:
    // The use, or why the server is refused, in words for the user (logged
    // once for the server, and again after it was used since).
    static std::expected<ServerUse, QString> open(const QStringList &serverArgs);
    ServerUse(ServerUse &&other) noexcept;
    ServerUse &operator=(ServerUse &&other) noexcept;
    ServerUse(const ServerUse &) = delete;
    ServerUse &operator=(const ServerUse &) = delete;
    ~ServerUse();

    const QStringList &args() const { return m_args; }

private:
    ServerUse() = default;
    static std::expected<ServerUse, QString> check(const QStringList &serverArgs);
    QStringList m_args;
    int m_folder = -1;
};

// tmux commands, run synchronously through the process runner: call these on
// a worker thread (TmuxJobs below), never on the main thread. Every failure is
// an absent answer or false. `serverArgs` select a server (e.g. "-L", name);
// empty means the user's default server.
class Tmux
{
public:
    Tmux(platform::ProcessExecuting &runner, TmuxPathFinder &finder, QStringList serverArgs = {});

    std::optional<QList<TmuxPane>> listPanes();
    // Every client attached to the server, with the pane each one shows.
    std::optional<QList<TmuxClient>> listClients();
    // The first pane whose terminal is `tty` (with or without "/dev/"); the
    // process table is not consulted.
    std::optional<TmuxPane> findPaneForTty(const QString &tty);
    // The first pane whose first process is `claudePid` or one of its ancestors.
    std::optional<TmuxPane> findPaneForClaudePid(qint64 claudePid, const platform::ProcessTable &table);

    // Selects the pane's window, then the pane; false when either fails.
    bool focusPane(const QString &paneId);
    // Makes the tmux client on `clientTty` show the session's pane; the
    // outcome is not reported.
    void switchClient(const QString &clientTty);

    // Types `text` literally into the pane, key by key, then presses Enter
    // when asked. True when every command succeeded; the text is never logged.
    bool sendText(const QString &paneId, const QString &text, bool pressEnter);
    // Presses keys by tmux's names for them ("Down", "Enter"), one after another.
    bool pressKeys(const QString &paneId, const QStringList &keys);
    // Presses `keys` only while tmux's `condition` (a format, "#{...}") reads
    // 1 for the pane, checked by tmux in the same command as the keys, so
    // nothing the pane shows changes between the two. Whether they were
    // pressed; none when tmux failed or a key is not a plain name of letters
    // and digits.
    std::optional<bool> pressKeysIf(const QString &paneId, const QString &condition, const QStringList &keys);
    // What the pane shows now, one line per row.
    std::optional<QString> capturePane(const QString &paneId);
    // What tmux's `format` ("#{pane_in_mode}") reads for the pane.
    std::optional<QString> paneFormat(const QString &paneId, const QString &format);
    // Puts `text` into the pane as one bracketed paste (for a program that
    // asked for those, as Claude Code's prompt does), then presses Enter
    // separately to submit it. Control characters other than tab and line
    // breaks are left out (each line break is CR LF, LF or CR in `text`, and
    // reaches the pane as a terminal pastes it, CR), so nothing in the text
    // acts as a key. Line breaks go only to a pane whose foreground program
    // is Claude Code; for any other (which may never have asked for bracketed
    // paste, and would take each as Enter) the lines are joined by blanks.
    // Any length. True when every command succeeded; the text is never logged
    // and no copy stays in tmux.
    bool pasteText(const QString &paneId, const QString &text);

    // Why the last command that failed did, in words for the user ("tmux:
    // can't find pane: %9"); empty when none failed.
    QString lastError() const { return m_lastError; }

    // The pane that still shows the session's terminal, or none. A cached pane
    // is re-checked (tmux may have closed it, and a new pane may have taken
    // over its terminal); when the session's Claude Code pid is known, its
    // process must still run on that terminal or below the pane.
    std::optional<TmuxPane> verifiedPaneForSession(const QString &tty, std::optional<qint64> claudePid,
                                                   const std::optional<TmuxPane> &cached,
                                                   const platform::ProcessTable &table);

private:
    // Whether the pane's foreground program is Claude Code; none when tmux
    // cannot tell (lastError says why).
    std::optional<bool> paneRunsClaudeCode(const QString &paneId);
    std::optional<QString> run(const QStringList &arguments, const QByteArray *input = nullptr);

    platform::ProcessExecuting &m_runner;
    TmuxPathFinder &m_finder;
    const QStringList m_serverArgs;
    QString m_lastError;
};

} // namespace halcyra::terminal
