#pragma once

#include "terminal/tmux.h"
#include "terminal/tmuxjobs.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QProcess;
class QTimer;

namespace halcyra::terminal {

// What one read of a pane found.
struct PaneScreen
{
    enum class State {
        Read,        // `text` is what the pane shows now, one line per row
        Unchanged,   // nothing in its window happened since this reader last read it
        Unreachable, // the pane, its server or tmux could not be reached
    };
    State state = State::Unreachable;
    QString text;
};

// Reads the screens of tmux panes without a process per read: one tmux
// client in control mode for each tmux server, kept while the reader lives,
// through which every read goes as a command. A round of reads asks the
// server once for every pane's window activity and size, and captures only
// the panes that may have changed since this reader last captured them.
//
// The client never changes what the user sees: it attaches to the session a
// plain `tmux attach` would take (so which one that is stays as it was),
// with `ignore-size` (its size never counts for a window's) and `no-output`
// (the panes' output is not copied to it), and is ended with the reader. A
// client that cannot start or ends (the server went, someone detached it)
// is logged and started again on a later read, at most every few seconds
// (longer while it keeps failing); until then each read is one
// `tmux capture-pane` of its own, as the reader's fallback.
//
// Lives on the thread that made it, which must run an event loop.
class PaneReader : public QObject
{
public:
    using Done = std::function<void(const PaneScreen &)>;
    // Whether reads go through control-mode clients at all (off: every read
    // is a capture process of its own, the fallback).
    enum class Mode { Control, CaptureEach };
    static constexpr std::chrono::milliseconds FirstRetry{2000};
    static constexpr std::chrono::milliseconds LongestRetry{60000};
    static constexpr std::chrono::milliseconds AnswerLimit{3000};

    PaneReader(platform::ProcessExecuting &runner, TmuxPathFinder &finder, Mode mode = Mode::Control,
               QObject *parent = nullptr);
    ~PaneReader() override;
    PaneReader(const PaneReader &) = delete;
    PaneReader &operator=(const PaneReader &) = delete;

    // Reads the pane `paneId` ("%3") of the server `serverArgs` select
    // (empty: the user's default server): its screen when something in its
    // window happened since this reader last captured it, or it never did,
    // or `force`; Unchanged otherwise. `done` runs later on this thread,
    // unless `context` (when given) is gone by then. Reads asked in one turn
    // of the event loop go to their server together.
    void read(const QStringList &serverArgs, const QString &paneId, bool force, QObject *context, Done done);

    // What this reader did so far, for measuring it.
    struct Counts
    {
        quint64 clientsStarted = 0;   // control-mode clients started
        quint64 captureProcesses = 0; // reads done by a process of their own
        quint64 answered = 0;         // reads answered, whatever they found
        quint64 captured = 0;         // reads that captured the screen
    };
    Counts counts() const { return m_counts; }

private:
    struct Request
    {
        QString paneId;
        bool force = false;
        QPointer<QObject> context;
        bool hasContext = false;
        Done done;
    };
    // What a pane looked like when this reader last captured it.
    struct Mark
    {
        qint64 activity = -1;  // its window's last activity, in the server's seconds
        QString size;          // "columns rows"
        qint64 capturedAt = 0; // when it was captured, in the server's seconds
    };
    struct Block
    {
        bool ok = false;
        bool clientGone = false; // the client ended before it answered
        qint64 time = 0;
        QStringList lines;
    };
    using BlockDone = std::function<void(const Block &)>;
    struct Server
    {
        QStringList args;
        QProcess *client = nullptr;
        bool attached = false; // the client's own attach answered
        bool inBlock = false;
        QByteArray blockTail; // "time number flags" of the open block
        Block block;
        QByteArray pending;            // output not yet split into lines
        QByteArray exitReason;         // from "%exit", for the log
        QString lastEnd;               // why the last client that never attached ended
        std::deque<BlockDone> waiting; // one for each command sent, in order
        QTimer *watchdog = nullptr;
        QElapsedTimer sinceFailure;
        std::chrono::milliseconds retry{0};
        bool fallbackLogged = false;
        QHash<QString, Mark> marks;
        QList<Request> queued;
        bool flushQueued = false;
    };

    Server &server(const QStringList &serverArgs);
    void flush(Server &server);
    bool startClient(Server &server);
    void clientOutput(Server &server);
    void clientEnded(Server &server, const QString &why);
    void send(Server &server, const QByteArray &command, BlockDone done);
    void round(Server &server, QList<Request> requests);
    void captureEach(const QStringList &serverArgs, QList<Request> requests);
    void deliver(const Request &request, const PaneScreen &screen);

    platform::ProcessExecuting &m_runner;
    TmuxPathFinder &m_finder;
    const Mode m_mode;
    Counts m_counts;
    QHash<QString, std::shared_ptr<Server>> m_servers;
    TmuxJobs m_jobs; // last member: destroyed first, while the reader still lives
};

} // namespace halcyra::terminal
