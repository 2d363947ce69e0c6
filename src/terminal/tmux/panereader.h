#pragma once

#include "terminal/tmux/tmux.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace halcyra::terminal {

// What one read of a pane found.
struct PaneScreen
{
    enum class State {
        Read,        // `text` is what the pane shows now, one line per row
        Unchanged,   // it shows what it showed when this reader last read it
        Unreachable, // the pane, its server or tmux could not be reached
        NoAnswer,    // its server did not answer in time: nothing is known this time
        Refused,     // its server is not read: `text` says why, in words for the user
    };
    State state = State::Unreachable;
    QString text;
};

// Reads the screens of tmux panes as tmux's own commands do, attaching
// nothing to the server: the reads asked in one turn of the event loop go to
// their server as one `tmux source-file -` run, which captures every pane
// asked and ends (no client stays, no session, option or hook of the user's
// sees one; a user's after-command hooks fire as for any tmux command).
//
// Each capture in the run's reply is delimited by what its pane can neither
// print nor know: a line of a marker drawn at random for that run, naming the
// pane and its height, then exactly that many rows (a row of a screen never
// holds a line break). A reply that does not check out is dropped whole and
// logged; its reads answer NoAnswer, never another pane's rows. A run that
// does not end within its limit (AnswerLimit at first) is killed, its reads
// answering NoAnswer, and the server is asked again at the next read; other
// servers' runs go on meanwhile. The limit doubles with each run killed (up
// to MostLimitFactor times AnswerLimit), so a machine too loaded to start
// tmux within AnswerLimit still reads, and then follows what runs take on
// the machine: three times the longest of the last few that ended, never
// under AnswerLimit.
//
// Lives on the thread that made it, which must run an event loop.
class PaneReader : public QObject
{
public:
    using Done = std::function<void(const PaneScreen &)>;
    // A little under the dialog follower's tick: a stalled server holds no
    // read past the next one (until its limit grew).
    static constexpr std::chrono::milliseconds AnswerLimit{400};
    // How far a server's limit grows when its runs keep being killed.
    static constexpr int MostLimitFactor = 8;

    // `answerLimit`: how long a run may take before it is killed, at first.
    explicit PaneReader(TmuxPathFinder &finder, std::chrono::milliseconds answerLimit = AnswerLimit,
                        QObject *parent = nullptr);
    ~PaneReader() override;
    PaneReader(const PaneReader &) = delete;
    PaneReader &operator=(const PaneReader &) = delete;

    // Reads the pane `paneId` ("%3") of the server `serverArgs` select
    // (empty: the user's default server): its screen, or Unchanged when it
    // shows what this reader last read there and `force` is not set. `done`
    // runs later on this thread, unless `context` (when given) is gone by
    // then. Reads asked in one turn of the event loop go to their server in
    // one run; reads asked while a run is under way go in the next.
    void read(const QStringList &serverArgs, const QString &paneId, bool force, QObject *context, Done done);

    // What this reader did so far, for measuring it.
    struct Counts
    {
        quint64 runs = 0;     // tmux processes started
        quint64 answered = 0; // reads answered, whatever they found
        quint64 captured = 0; // reads that captured the screen
        quint64 dropped = 0;  // replies dropped for not checking out
        quint64 late = 0;     // runs killed at AnswerLimit
    };
    Counts counts() const { return m_counts; }

private:
    class Run;
    struct Request
    {
        QString paneId;
        bool force = false;
        QPointer<QObject> context;
        bool hasContext = false;
        Done done;
    };
    // What a pane showed when this reader last read it.
    struct Seen
    {
        QString text;
        QElapsedTimer at;
    };
    struct Server
    {
        QStringList args;
        // The server as checked for the run under way, held until it ends.
        std::optional<ServerUse> use;
        // The run under way reads the server's hooks, not its panes.
        bool readingHooks = false;
        // The panes whose session's hooks were read (with the global ones).
        QSet<QString> hooksRead;
        // Why its panes are not read (a hook of the user's that a read would
        // set off, a reply spoilt by the user's setup), and since when.
        QString refusal;
        QElapsedTimer refusedAt;
        QList<Request> queued;
        bool flushQueued = false;
        // The run under way, the reads it answers and its marker.
        Run *run = nullptr;
        QString startError; // why the last run could not start
        QList<Request> running;
        QStringList panes; // the distinct panes asked of it, in its order
        QByteArray marker;
        QTimer *limit = nullptr;
        std::chrono::milliseconds limitNow{}; // what the run under way may take
        QElapsedTimer started;                // when it started
        QList<qint64> recentMs;               // how long its last runs took
        QHash<QString, Seen> seen;
        // Why the last run failed, logged once until one works again.
        QString failing;
    };

    Server &server(const QStringList &serverArgs);
    void flush(Server &server);
    // The server's queued reads go in one run once the event loop comes back.
    void queueFlush(Server &server);
    void finished(Server &server, bool late);
    // What the server's hooks run found: its reads go on, or are refused.
    void takeHooks(Server &server, bool late, const QByteArray &reply);
    // Starts `arguments` on the server as its run, with `script` on its
    // standard input; false (its reads answered) when it could not start.
    bool startRun(Server &server, const QString &program, const QStringList &arguments,
                  const QByteArray &script);
    void fail(Server &server, const QString &why);
    void deliver(const Request &request, const PaneScreen &screen);

    TmuxPathFinder &m_finder;
    const std::chrono::milliseconds m_answerLimit;
    Counts m_counts;
    QHash<QString, std::shared_ptr<Server>> m_servers;
};

} // namespace halcyra::terminal
