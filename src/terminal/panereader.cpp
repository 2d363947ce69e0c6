#include "terminal/panereader.h"

#include "platform/logging.h"
#include "platform/processrunner.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>

HALCYRA_DEFINE_LOG(lcPanes, "Panes")

namespace halcyra::terminal {

namespace {

// Every pane of the server with what tells whether it changed: its window's
// last activity (tmux keeps it for the window, in seconds) and its size.
const QByteArray PanesCommand =
    "list-panes -a -F '#{pane_id} #{window_activity} #{pane_width} #{pane_height}'\n";

// Only an id of tmux's own shape ("%12") goes into a command line.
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

} // namespace

PaneReader::PaneReader(platform::ProcessExecuting &runner, TmuxPathFinder &finder, Mode mode, QObject *parent)
    : QObject(parent), m_runner(runner), m_finder(finder), m_mode(mode)
{
}

PaneReader::~PaneReader()
{
    for (const auto &server : std::as_const(m_servers)) {
        QProcess *client = std::exchange(server->client, nullptr);
        if (!client)
            continue;
        client->disconnect(this);
        // An empty line, or the end of its input, detaches a control client.
        client->write("\n");
        client->closeWriteChannel();
        if (!client->waitForFinished(1000)) {
            client->kill();
            client->waitForFinished(1000);
        }
        delete client;
    }
}

PaneReader::Server &PaneReader::server(const QStringList &serverArgs)
{
    std::shared_ptr<Server> &slot = m_servers[serverArgs.join(QChar(0x1f))];
    if (!slot) {
        slot = std::make_shared<Server>();
        slot->args = serverArgs;
        slot->watchdog = new QTimer(this);
        slot->watchdog->setSingleShot(true);
        slot->watchdog->setInterval(AnswerLimit);
        connect(slot->watchdog, &QTimer::timeout, this, [this, s = slot.get()] {
            if (!s->client || s->waiting.empty())
                return;
            qCWarning(lcPanes).noquote() << "The tmux control client of" << serverName(s->args)
                                         << "did not answer within" << AnswerLimit.count() << "ms";
            s->client->kill();
        });
    }
    return *slot;
}

void PaneReader::read(const QStringList &serverArgs, const QString &paneId, bool force, QObject *context,
                      Done done)
{
    Server &s = server(serverArgs);
    s.queued.append(Request{paneId, force, QPointer<QObject>(context), context != nullptr, std::move(done)});
    if (s.flushQueued)
        return;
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
    QList<Request> requests;
    for (Request &request : std::exchange(s.queued, {})) {
        if (isPaneId(request.paneId))
            requests.append(std::move(request));
        else
            deliver(request, {});
    }
    if (requests.isEmpty())
        return;
    if (m_mode == Mode::Control && (s.client || startClient(s))) {
        round(s, std::move(requests));
        return;
    }
    if (m_mode == Mode::Control && !s.fallbackLogged) {
        s.fallbackLogged = true;
        qCInfo(lcPanes).noquote() << "Reading the panes of" << serverName(s.args)
                                  << "one capture process at a time until its control client is back";
    }
    captureEach(s.args, std::move(requests));
}

bool PaneReader::startClient(Server &s)
{
    if (s.sinceFailure.isValid() && s.sinceFailure.elapsed() < s.retry.count())
        return false;
    const auto path = m_finder.findTmuxPath();
    if (!path) {
        s.sinceFailure.start();
        s.retry = LongestRetry;
        return false;
    }
    auto *client = new QProcess(this);
    // Started from inside tmux, a client would refuse to attach (nesting).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TMUX"));
    environment.remove(QStringLiteral("TMUX_PANE"));
    client->setProcessEnvironment(environment);
    client->setProgram(*path);
    // -u: screens come as UTF-8 whatever the locale. The session a plain
    // attach takes (the one used last), so it stays the one a user's own
    // `tmux attach` takes; its size never counts, and no pane's output comes.
    client->setArguments(s.args + QStringList{QStringLiteral("-u"), QStringLiteral("-C"),
                                              QStringLiteral("attach-session"), QStringLiteral("-f"),
                                              QStringLiteral("ignore-size,no-output")});
    platform::endWithThisProcess(*client);
    connect(client, &QProcess::readyReadStandardOutput, this, [this, sp = &s, client] {
        if (sp->client == client)
            clientOutput(*sp);
    });
    connect(client, &QProcess::finished, this, [this, sp = &s, client](int exitCode) {
        if (sp->client != client)
            return;
        clientOutput(*sp); // what it said last
        QString why = QString::fromUtf8(client->readAllStandardError()).trimmed().section(u'\n', 0, 0);
        if (why.isEmpty())
            why = QString::fromUtf8(sp->exitReason);
        if (why.isEmpty())
            why = QStringLiteral("exit code ") + QString::number(exitCode);
        clientEnded(*sp, why);
    });
    connect(client, &QProcess::errorOccurred, this, [this, sp = &s, client](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && sp->client == client)
            clientEnded(*sp, client->errorString());
    });
    s.client = client;
    s.attached = false;
    s.inBlock = false;
    s.pending.clear();
    s.exitReason.clear();
    ++m_counts.clientsStarted;
    client->start();
    return true;
}

void PaneReader::clientOutput(Server &s)
{
    s.pending += s.client->readAllStandardOutput();
    qsizetype start = 0;
    for (qsizetype end; s.client && (end = s.pending.indexOf('\n', start)) >= 0; start = end + 1) {
        const QByteArray line = s.pending.sliced(start, end - start);
        if (s.inBlock) {
            // A block ends with the line that repeats its opening's time,
            // number and flags; a pane's text that merely starts the same
            // way stays in the block.
            const bool ended = line.startsWith("%end ") || line.startsWith("%error ");
            if (!ended || line.sliced(line.indexOf(' ') + 1) != s.blockTail) {
                s.block.lines << QString::fromUtf8(line);
                continue;
            }
            s.inBlock = false;
            Block block = std::exchange(s.block, {});
            block.ok = line.startsWith("%end ");
            // The flags are 1 for a command read from the client's input,
            // 0 for its own attach, which may answer before or after them.
            if (!s.blockTail.endsWith(" 1")) {
                s.attached = block.ok;
                if (block.ok) {
                    s.retry = std::chrono::milliseconds(0);
                    s.sinceFailure.invalidate();
                    if (std::exchange(s.fallbackLogged, false))
                        qCInfo(lcPanes).noquote() << "Reading the panes of" << serverName(s.args)
                                                  << "through its control client again";
                }
                continue;
            }
            if (s.waiting.empty())
                continue;
            s.attached = s.attached || block.ok;
            BlockDone done = std::move(s.waiting.front());
            s.waiting.pop_front();
            if (s.waiting.empty())
                s.watchdog->stop();
            else
                s.watchdog->start();
            done(block);
        } else if (line.startsWith("%begin ")) {
            s.inBlock = true;
            s.blockTail = line.sliced(7);
            s.block = {};
            s.block.time = s.blockTail.left(s.blockTail.indexOf(' ')).toLongLong();
        } else if (line.startsWith("%exit")) {
            s.exitReason = line.sliced(5).trimmed();
        }
        // Every other notification tells nothing a read needs.
    }
    s.pending.remove(0, start);
}

void PaneReader::clientEnded(Server &s, const QString &why)
{
    QProcess *client = std::exchange(s.client, nullptr);
    client->disconnect(this);
    client->deleteLater();
    s.watchdog->stop();
    // A client that worked is started again at the next read (someone
    // detached it, or the server was restarted); one that never attached is
    // tried less and less often.
    if (s.attached)
        s.retry = std::chrono::milliseconds(0);
    else
        s.retry = std::min<std::chrono::milliseconds>(s.retry.count() == 0 ? FirstRetry : s.retry * 2,
                                                      LongestRetry);
    s.sinceFailure.start();
    // A client that keeps failing to attach the same way is logged once.
    if (s.attached || why != s.lastEnd)
        qCWarning(lcPanes).noquote() << "The tmux control client of" << serverName(s.args) << "ended:" << why;
    s.lastEnd = s.attached ? QString() : why;
    s.attached = false;
    s.inBlock = false;
    s.block = {};
    s.pending.clear();
    // Pane ids name other panes once a server is started again.
    s.marks.clear();
    const std::deque<BlockDone> waiting = std::exchange(s.waiting, {});
    Block gone;
    gone.clientGone = true;
    for (const BlockDone &done : waiting)
        done(gone);
}

void PaneReader::send(Server &s, const QByteArray &command, BlockDone done)
{
    if (!s.client) {
        Block gone;
        gone.clientGone = true;
        done(gone);
        return;
    }
    s.waiting.push_back(std::move(done));
    if (!s.watchdog->isActive())
        s.watchdog->start();
    s.client->write(command);
}

void PaneReader::round(Server &s, QList<Request> requests)
{
    send(s, PanesCommand, [this, sp = &s, requests](const Block &panes) {
        if (!panes.ok) {
            if (panes.clientGone)
                captureEach(sp->args, requests);
            else
                for (const Request &request : requests)
                    deliver(request, {});
            return;
        }
        struct Now
        {
            qint64 activity = 0;
            QString size;
        };
        QHash<QString, Now> now;
        for (const QString &line : panes.lines) {
            const QStringList pieces = line.split(u' ');
            if (pieces.size() == 4)
                now.insert(pieces.at(0), {pieces.at(1).toLongLong(), pieces.at(2) + u' ' + pieces.at(3)});
        }
        sp->marks.removeIf([&](const auto &mark) { return !now.contains(mark.key()); });
        for (const Request &request : requests) {
            const auto pane = now.constFind(request.paneId);
            if (pane == now.cend()) {
                deliver(request, {});
                continue;
            }
            // Changed, or may have: activity after the capture, a new size,
            // or activity within the second of the capture (tmux counts in
            // seconds), which may have come after it.
            const auto mark = sp->marks.constFind(request.paneId);
            if (!request.force && mark != sp->marks.cend() && mark->activity == pane->activity &&
                mark->size == pane->size && pane->activity < mark->capturedAt) {
                deliver(request, {PaneScreen::State::Unchanged, {}});
                continue;
            }
            send(*sp, "capture-pane -p -t " + request.paneId.toLatin1() + '\n',
                 [this, sp, request, seen = *pane](const Block &capture) {
                     if (!capture.ok) {
                         if (capture.clientGone)
                             captureEach(sp->args, {request});
                         else
                             deliver(request, {});
                         return;
                     }
                     sp->marks.insert(request.paneId, Mark{seen.activity, seen.size, capture.time});
                     ++m_counts.captured;
                     QString text = capture.lines.join(u'\n');
                     text += u'\n';
                     deliver(request, {PaneScreen::State::Read, std::move(text)});
                 });
        }
    });
}

void PaneReader::captureEach(const QStringList &serverArgs, QList<Request> requests)
{
    for (const Request &request : requests) {
        ++m_counts.captureProcesses;
        m_jobs.post<std::optional<QString>>(
            this,
            [runner = &m_runner, finder = &m_finder, serverArgs, paneId = request.paneId] {
                Tmux tmux(*runner, *finder, serverArgs);
                return tmux.capturePane(paneId);
            },
            [this, request](std::optional<QString> text) {
                if (text)
                    deliver(request, {PaneScreen::State::Read, std::move(*text)});
                else
                    deliver(request, {});
            });
    }
}

void PaneReader::deliver(const Request &request, const PaneScreen &screen)
{
    ++m_counts.answered;
    if (request.done && (!request.hasContext || request.context))
        request.done(screen);
}

} // namespace halcyra::terminal
