#include "terminal/tmux/panereader.h"

#include "platform/logging.h"
#include "platform/processrunner.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

HALCYRA_DEFINE_LOG(lcPanes, "Panes")

namespace halcyra::terminal {

namespace {

// How long a pane's last screen is kept once no read asks for it.
constexpr qint64 SeenKeptMs = 60000;
// How long a server whose panes are not read (a hook of the user's, a
// reply spoilt) stays so before its hooks and replies are looked at again.
constexpr std::chrono::milliseconds RefusalKept{60000};
// How many of a server's last runs its limit looks back on.
constexpr qsizetype RecentRuns = 8;
// Rows no pane has; a height beyond it does not check out.
constexpr int MostRows = 10000;

// Only an id of tmux's own shape ("%12") goes into a command.
bool isPaneId(const QString &id)
{
    return id.size() > 1 && id.front() == u'%' &&
           std::all_of(id.cbegin() + 1, id.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString serverName(const QStringList &args)
{
    return args.isEmpty() ? QStringLiteral("the default tmux server")
                          : QStringLiteral("the tmux server ") + args.join(u' ');
}

// 128 random bits, as hex: nothing a pane shows can hold them, since they
// are drawn after it was drawn and never reach it.
QByteArray newMarker()
{
    std::array<quint32, 4> bits{};
    QRandomGenerator::system()->fillRange(bits.data(), bits.size());
    return QByteArray(reinterpret_cast<const char *>(bits.data()), sizeof(bits)).toHex();
}

// The commands of one run, a line each: for every pane the marker's line
// (its place in the run, the id tmux found and its height) and the capture
// of its screen, then the closing line. Each line is a group of its own, so
// a pane that went fails only its own line. display-message falls back to
// another pane for a target it cannot find, so the id it prints tells
// whether the capture after it ran. Its text goes through strftime: no "%"
// of ours stands in it.
QByteArray runScript(const QByteArray &marker, const QStringList &panes)
{
    QByteArray script;
    for (qsizetype i = 0; i < panes.size(); ++i) {
        const QByteArray pane = panes.at(i).toLatin1();
        script += "display-message -p -t " + pane + " \"" + marker + ' ' + QByteArray::number(i) +
                  " #{pane_id} #{pane_height}\" ; capture-pane -p -t " + pane + '\n';
    }
    script += "display-message -p \"" + marker + " end\"\n";
    return script;
}

// What a run's reply holds for each pane asked, in the order asked; none,
// with `why`, when it does not check out.
std::optional<QList<PaneScreen>> parseReply(const QByteArray &reply, const QByteArray &marker,
                                            const QStringList &panes, QString &why)
{
    const QByteArray head = marker + ' ';
    const QList<QByteArray> lines = reply.split('\n');
    qsizetype at = 0;
    QList<PaneScreen> screens(panes.size());
    for (qsizetype i = 0; i < panes.size(); ++i) {
        if (at >= lines.size() || !lines.at(at).startsWith(head)) {
            why = QStringLiteral("no marker line where pane %1's should be").arg(panes.at(i));
            return std::nullopt;
        }
        const QList<QByteArray> fields = lines.at(at).sliced(head.size()).split(' ');
        bool numbered = false;
        const qsizetype index = fields.value(0).toLongLong(&numbered);
        if (!numbered || index < i || fields.size() != 3) {
            why = QStringLiteral("a marker line out of its place");
            return std::nullopt;
        }
        if (index > i)
            continue; // nothing came for this pane: Unreachable
        ++at;
        if (fields.at(1) != panes.at(i).toLatin1())
            continue; // the server has no such pane: no capture ran
        bool counted = false;
        const int height = fields.at(2).toInt(&counted);
        if (!counted || height < 1 || height > MostRows || at + height > lines.size()) {
            why = QStringLiteral("pane %1's height does not match its capture").arg(panes.at(i));
            return std::nullopt;
        }
        QByteArray text;
        for (qsizetype row = at; row < at + height; ++row) {
            // A row never holds the marker: the rows counted are not the capture's.
            if (lines.at(row).startsWith(head)) {
                why = QStringLiteral("pane %1's capture is not as high as its pane").arg(panes.at(i));
                return std::nullopt;
            }
            text += lines.at(row);
            text += '\n';
        }
        at += height;
        screens[i] = {PaneScreen::State::Read, QString::fromUtf8(text)};
    }
    // The closing line, then nothing but the line break that ends it.
    if (at + 2 != lines.size() || lines.at(at) != marker + " end" || !lines.at(at + 1).isEmpty()) {
        why = QStringLiteral("the reply does not end where the last capture does");
        return std::nullopt;
    }
    return screens;
}

// Reads what `fd` holds now into `into`; false once it is at its end (or
// failed) or `into` holds more than any reply may.
bool readSome(int fd, QByteArray &into)
{
    constexpr qsizetype MostBytes = 64 * 1024 * 1024;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, n);
            if (into.size() > MostBytes)
                return false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

// One tmux run, started with posix_spawn: the child does not copy this
// process's pages first, as a fork does (the app's, at each tick, on the
// main thread). Its commands go to its standard input (a socket, written
// without SIGPIPE), its output is read as it comes, and `ended` runs once
// both its outputs closed and it was reaped.
class PaneReader::Run : public QObject
{
public:
    explicit Run(QObject *parent) : QObject(parent) {}
    ~Run() override { kill(); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // False, with `error`, when it could not be started.
    bool start(const QString &program, const QStringList &arguments, QByteArray input, QString &error)
    {
        int in[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1};
        const auto closeAll = [&] {
            for (int fd : {in[0], in[1], output[0], output[1], errors[0], errors[1]})
                if (fd >= 0)
                    ::close(fd);
        };
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 ||
            ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
            error = qt_error_string(errno);
            closeAll();
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // No signal blocked, and the ones this process may ignore as they come.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int signal : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        QList<QByteArray> encoded{QFile::encodeName(program)};
        for (const QString &argument : arguments)
            encoded << argument.toLocal8Bit();
        std::vector<char *> argv;
        for (QByteArray &argument : encoded)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int started = ::posix_spawn(&m_pid, argv.front(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(std::exchange(in[0], -1));
        ::close(std::exchange(output[1], -1));
        ::close(std::exchange(errors[1], -1));
        if (started != 0) {
            m_pid = -1;
            error = qt_error_string(started);
            closeAll();
            return false;
        }
        m_in = in[1];
        m_out = output[0];
        m_err = errors[0];
        for (int fd : {m_in, m_out, m_err})
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        m_input = std::move(input);
        m_outNotifier = watch(m_out, QSocketNotifier::Read, [this] { drain(m_out, m_outNotifier, out); });
        m_errNotifier = watch(m_err, QSocketNotifier::Read, [this] { drain(m_err, m_errNotifier, err); });
        writeMore();
        return true;
    }

    // Ends it at once, if it still runs, and reaps it.
    void kill()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        closeInput();
        for (auto [fd, notifier] : {std::pair{&m_out, &m_outNotifier}, std::pair{&m_err, &m_errNotifier}})
            close(*fd, *notifier);
        reap();
    }

    QByteArray out, err;
    std::function<void()> ended;

private:
    QSocketNotifier *watch(int fd, QSocketNotifier::Type type, std::function<void()> ready)
    {
        auto *notifier = new QSocketNotifier(fd, type, this);
        connect(notifier, &QSocketNotifier::activated, this, std::move(ready));
        return notifier;
    }
    static void close(int &fd, QSocketNotifier *&notifier)
    {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }
    void closeInput() { close(m_in, m_inNotifier); }
    void writeMore()
    {
        while (m_in >= 0 && m_written < m_input.size()) {
            const ssize_t n = ::send(m_in, m_input.constData() + m_written,
                                     size_t(m_input.size() - m_written), MSG_NOSIGNAL);
            if (n > 0) {
                m_written += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!m_inNotifier)
                    m_inNotifier = watch(m_in, QSocketNotifier::Write, [this] { writeMore(); });
                return;
            } else {
                break; // it stopped reading: what it answers tells
            }
        }
        closeInput(); // all written: the end of its input
    }
    void drain(int &fd, QSocketNotifier *&notifier, QByteArray &into)
    {
        if (readSome(fd, into))
            return;
        close(fd, notifier);
        if (m_out < 0 && m_err < 0) {
            closeInput();
            reap();
            if (ended)
                ended();
        }
    }
    void reap()
    {
        if (m_pid <= 0)
            return;
        // Its outputs closed, or it was killed: it ends now.
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    QByteArray m_input;
    qsizetype m_written = 0;
    QSocketNotifier *m_inNotifier = nullptr, *m_outNotifier = nullptr, *m_errNotifier = nullptr;
};

PaneReader::PaneReader(TmuxPathFinder &finder, std::chrono::milliseconds answerLimit, QObject *parent)
    : QObject(parent), m_finder(finder), m_answerLimit(answerLimit)
{
}

PaneReader::~PaneReader()
{
    // A run under way goes with the reader.
    for (const auto &server : std::as_const(m_servers))
        delete std::exchange(server->run, nullptr);
}

PaneReader::Server &PaneReader::server(const QStringList &serverArgs)
{
    std::shared_ptr<Server> &slot = m_servers[serverArgs.join(QChar(0x1f))];
    if (!slot) {
        slot = std::make_shared<Server>();
        slot->args = serverArgs;
        slot->limit = new QTimer(this);
        slot->limit->setSingleShot(true);
        slot->limitNow = m_answerLimit;
        connect(slot->limit, &QTimer::timeout, this, [this, s = slot.get()] {
            if (s->run)
                finished(*s, true);
        });
    }
    return *slot;
}

void PaneReader::read(const QStringList &serverArgs, const QString &paneId, bool force, QObject *context,
                      Done done)
{
    Server &s = server(serverArgs);
    s.queued.append(Request{paneId, force, QPointer<QObject>(context), context != nullptr, std::move(done)});
    if (s.flushQueued || s.run)
        return; // goes with the reads of this turn, or once the run under way ended
    queueFlush(s);
}

void PaneReader::queueFlush(Server &s)
{
    s.flushQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this, sp = &s] {
            sp->flushQueued = false;
            flush(*sp);
        },
        Qt::QueuedConnection);
}

void PaneReader::flush(Server &s)
{
    if (s.run)
        return;
    QList<Request> requests;
    for (Request &request : std::exchange(s.queued, {})) {
        if (isPaneId(request.paneId))
            requests.append(std::move(request));
        else
            deliver(request, {});
    }
    if (requests.isEmpty())
        return;
    const auto refuseAll = [&](const QString &why) {
        for (const Request &request : std::as_const(requests))
            deliver(request, {PaneScreen::State::Refused, why});
    };
    if (!s.refusal.isEmpty() && !s.refusedAt.hasExpired(RefusalKept.count())) {
        refuseAll(s.refusal);
        return;
    }
    s.refusal.clear();
    const auto path = m_finder.findTmuxPath();
    if (!path) {
        fail(s, QStringLiteral("tmux was not found"));
        for (const Request &request : std::as_const(requests))
            deliver(request, {});
        return;
    }
    // The server is checked at each run (and logged once when refused):
    // whatever its socket's name stands for now is what is checked.
    auto use = ServerUse::open(s.args);
    if (!use) {
        refuseAll(QStringLiteral("the app does not use the tmux server it runs in, since ") + use.error());
        return;
    }
    QStringList panes;
    for (const Request &request : std::as_const(requests))
        if (!panes.contains(request.paneId))
            panes.append(request.paneId);
    s.running = std::move(requests);
    s.panes = panes;
    s.use = std::move(*use);

    QStringList unread;
    for (const QString &pane : std::as_const(panes))
        if (!s.hooksRead.contains(pane))
            unread << pane;
    if (!unread.isEmpty()) {
        // The hooks a read would set off, read once for the server (its
        // global ones, and each pane's session's) before any pane is read:
        // show-hooks sets off none itself. Each line a group of its own, so a
        // pane that went fails its own line only.
        QByteArray script = "show-hooks -g\n";
        for (const QString &pane : std::as_const(unread))
            script += "show-hooks -t " + pane.toLatin1() + '\n';
        s.readingHooks = true;
        startRun(s, *path, s.use->args() + QStringList{QStringLiteral("source-file"), QStringLiteral("-")},
                 script);
        return;
    }
    s.marker = newMarker();
    // -u: screens come as UTF-8 whatever the locale. The commands come on
    // standard input, so the marker is on no command line.
    startRun(s, *path,
             s.use->args() +
                 QStringList{QStringLiteral("-u"), QStringLiteral("source-file"), QStringLiteral("-")},
             runScript(s.marker, panes));
}

bool PaneReader::startRun(Server &s, const QString &program, const QStringList &arguments,
                          const QByteArray &script)
{
    auto *run = new Run(this);
    run->ended = [this, sp = &s, run] {
        if (sp->run == run)
            finished(*sp, false);
    };
    s.run = run;
    ++m_counts.runs;
    QString error;
    if (!run->start(program, arguments, script, error)) {
        s.startError = QStringLiteral("tmux could not be started: ") + error;
        finished(s, false);
        return false;
    }
    s.started.start();
    s.limit->start(s.limitNow);
    return true;
}

void PaneReader::takeHooks(Server &s, bool late, const QByteArray &reply)
{
    const QList<Request> requests = std::exchange(s.running, {});
    const QStringList panes = std::exchange(s.panes, {});
    // Every global hook is listed, set or not: a reply without the one
    // looked for did not come from show-hooks.
    if (late || !reply.contains("after-capture-pane")) {
        if (!late)
            fail(s, s.startError.isEmpty() ? QStringLiteral("its hooks could not be read")
                                           : std::exchange(s.startError, {}));
        for (const Request &request : requests)
            deliver(request, {PaneScreen::State::NoAnswer, {}});
        return;
    }
    // The hooks a read sets off: each of its commands' "after-" hook (the
    // run's source-file has none in tmux 3.3a).
    QStringList fired;
    for (const QByteArray &line : reply.split('\n')) {
        for (const char *hook : {"after-capture-pane[", "after-display-message["}) {
            const QString name = QString::fromLatin1(hook).chopped(1);
            if (line.startsWith(hook) && !fired.contains(name))
                fired << name;
        }
    }
    if (!fired.isEmpty()) {
        s.refusal =
            QStringLiteral("its tmux server runs the user's %1 %2 at every command that reads a pane, "
                           "and the app sets off no hook of the user's")
                .arg(fired.join(QStringLiteral(" and ")),
                     fired.size() == 1 ? QStringLiteral("hook") : QStringLiteral("hooks"));
        s.refusedAt.start();
        qCWarning(lcPanes).noquote() << "The panes of" << serverName(s.args) << "are not read:" << s.refusal;
        for (const Request &request : requests)
            deliver(request, {PaneScreen::State::Refused, s.refusal});
        return;
    }
    for (const QString &pane : panes)
        s.hooksRead.insert(pane);
    // Now the reads themselves, the server checked again for them.
    s.queued = requests + s.queued;
    flush(s);
}

void PaneReader::finished(Server &s, bool late)
{
    Run *run = std::exchange(s.run, nullptr);
    s.limit->stop();
    run->ended = {};
    if (late)
        run->kill();
    s.use.reset();
    if (std::exchange(s.readingHooks, false)) {
        if (late) {
            ++m_counts.late;
            fail(s, QStringLiteral("it did not answer within %1 ms").arg(s.limitNow.count()));
            s.limitNow = std::min(2 * s.limitNow, MostLimitFactor * m_answerLimit);
        }
        takeHooks(s, late, s.startError.isEmpty() ? run->out : QByteArray());
        run->deleteLater();
        if (!s.queued.isEmpty() && !s.flushQueued && !s.run)
            queueFlush(s);
        return;
    }
    const QList<Request> requests = std::exchange(s.running, {});
    const QStringList panes = std::exchange(s.panes, {});
    const QByteArray marker = std::exchange(s.marker, {});

    std::optional<QList<PaneScreen>> screens;
    if (late) {
        // Killed at once; what it answers no longer counts.
        ++m_counts.late;
        fail(s, QStringLiteral("it did not answer within %1 ms").arg(s.limitNow.count()));
        // A loaded machine may take that long to start tmux: the next run
        // has longer, up to a bound that still ends a stalled server's reads.
        s.limitNow = std::min(2 * s.limitNow, MostLimitFactor * m_answerLimit);
    } else if (!s.startError.isEmpty()) {
        fail(s, std::exchange(s.startError, {}));
        screens = QList<PaneScreen>(panes.size());
    } else {
        // What runs take on this machine now: three times the longest of the
        // last few, so a machine that needs longer than AnswerLimit keeps it
        // rather than having every other run killed.
        s.recentMs.append(s.started.elapsed());
        if (s.recentMs.size() > RecentRuns)
            s.recentMs.removeFirst();
        const qint64 longest = *std::max_element(s.recentMs.cbegin(), s.recentMs.cend());
        s.limitNow = std::clamp(std::chrono::milliseconds(3 * longest), m_answerLimit,
                                MostLimitFactor * m_answerLimit);
        const QByteArray &reply = run->out;
        if (reply.isEmpty()) {
            // Nothing asked ran: no server (it was never there, or ended).
            QString why = QString::fromUtf8(run->err).trimmed().section(u'\n', 0, 0);
            fail(s, why.isEmpty() ? QStringLiteral("tmux answered nothing") : why);
            screens = QList<PaneScreen>(panes.size());
        } else {
            QString why;
            screens = parseReply(reply, marker, panes, why);
            if (!screens) {
                // No pane can spoil a reply: something of the user's setup
                // (a command alias, a hook that prints) changes what tmux
                // answers, and would again.
                ++m_counts.dropped;
                fail(s, QStringLiteral("a reply was dropped: ") + why);
                s.refusal =
                    QStringLiteral("following it stopped, since its tmux server's replies do not read as "
                                   "tmux's own (%1): a command alias or hook of the user's may change "
                                   "them")
                        .arg(why);
                s.refusedAt.start();
            } else if (!s.failing.isEmpty()) {
                qCInfo(lcPanes).noquote() << "Reading the panes of" << serverName(s.args) << "works again";
                s.failing.clear();
            }
        }
    }
    run->deleteLater();

    // What each pane shows now, against what it showed at the last read.
    QHash<QString, bool> same;
    for (qsizetype i = 0; screens && i < panes.size(); ++i) {
        const QString &pane = panes.at(i);
        const PaneScreen &screen = screens->at(i);
        if (screen.state != PaneScreen::State::Read) {
            s.seen.remove(pane);
            continue;
        }
        ++m_counts.captured;
        Seen &seen = s.seen[pane];
        same.insert(pane, seen.at.isValid() && seen.text == screen.text);
        seen.text = screen.text;
        seen.at.start();
    }
    s.seen.removeIf([](const auto &entry) { return entry.value().at.hasExpired(SeenKeptMs); });
    for (const Request &request : requests) {
        if (!screens) {
            if (!s.refusal.isEmpty())
                deliver(request, {PaneScreen::State::Refused, s.refusal});
            else
                deliver(request, {PaneScreen::State::NoAnswer, {}});
            continue;
        }
        const PaneScreen &screen = screens->at(panes.indexOf(request.paneId));
        if (screen.state == PaneScreen::State::Read && !request.force && same.value(request.paneId))
            deliver(request, {PaneScreen::State::Unchanged, {}});
        else
            deliver(request, screen);
    }
    if (!s.queued.isEmpty() && !s.flushQueued && !s.run)
        queueFlush(s);
}

void PaneReader::fail(Server &s, const QString &why)
{
    // A server that keeps failing the same way is logged once.
    if (why == s.failing)
        return;
    s.failing = why;
    qCWarning(lcPanes).noquote() << "Reading the panes of" << serverName(s.args) << "failed:" << why;
}

void PaneReader::deliver(const Request &request, const PaneScreen &screen)
{
    ++m_counts.answered;
    if (request.done && (!request.hasContext || request.context))
        request.done(screen);
}

} // namespace halcyra::terminal
