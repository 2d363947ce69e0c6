// What the running app costs while sessions work: the real `halcyra`
// executable in a temporary home on a private desktop (Xvfb and openbox),
// fed the ten sessions Claude Code recorded (tests/data) as it fed them: each
// transcript written line by line where Claude Code keeps it, with the hook
// messages its lines stand for (UserPromptSubmit for a prompt, PreToolUse and
// PostToolUse for a call and its result, Stop at the end of a turn) sent to
// the app's socket as the hook script sends them. The ten take turns at a
// busy day's pace (684 hook messages in ten minutes, the lines between two
// messages written at once); a session whose recording has run out ends
// (SessionEnd, its stand-in process gone) and starts again under a new id
// (SessionStart), so ten sessions always work. No permission request is
// sent: no card of one opens.
//
// Each scene is a fresh app: started, its sessions made, settled; then
// HALCYRA_REPLAY_IDLE seconds without traffic (default 30), then
// HALCYRA_REPLAY_MINUTES minutes of the replay (default 3), sampled every
// second. Scenes: the panel closed, and the panel open on the session list
// (opened by a click on the notch, opened again should it close), each with
// the software scene graph and, under HALCYRA_REPLAY_OPENGL=1, OpenGL
// (Mesa's llvmpipe).
//
// Counters, over the idle span and over the replay (and its first and last
// thirds): the app's CPU in percent of a core (cpu_idle, cpu, cpu_first,
// cpu_last), its main thread's CPU in ms a second (main_ms_idle, main_ms,
// main_ms_first, main_ms_last), the main thread's wake-ups a second (its
// voluntary context switches: wakeups_idle, wakeups), and the resident set
// (rss_start_MB, rss_end_MB) with its slope in MB an hour after the first
// third of the replay (rss_MB_per_h, least squares over the samples), and the
// slopes of its anonymous, file-backed and shared-memory parts
// (anon_MB_per_h, file_MB_per_h, shmem_MB_per_h); also
// replayed_lines, hook_messages and reopened (times the panel had to be
// opened again). The open list against the closed notch is also run side by
// side ("trafficReplay/paired/...", see pairedReplay): the two apps fed the
// same replay at once, their ratio taken over each minute of it.
//
// HALCYRA_REPLAY_BEFORE names an earlier build of `halcyra`: each scene then
// runs with it (".../before") right before this build (".../after").
// HALCYRA_REPLAY_BUSY runs that many busy processes beside the app (the load
// of a busy machine); HALCYRA_REPLAY_LOG names a folder for each scene's log,
// HALCYRA_REPLAY_SHOTS one for a screenshot at each scene's end,
// HALCYRA_REPLAY_SAMPLES one for each scene's samples (a CSV file, one row a
// second). QT_LOGGING_RULES reaches the app (each collection of the QML
// engine: qt.qml.gc.allocatorStats=true), and so does each NAME=value of
// HALCYRA_REPLAY_APP_ENV (separated by spaces: a profiler's preload).
#include "../busyprocesses.h"
#include "../hooksocket.h"
#include "../privatehome.h"
#include "../procfiles.h"
#include "../ratios.h"
#include "../scenegraphs.h"
#include "privatedesktop.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using halcyra::bench::Backend;
using halcyra::bench::sendHookMessage;

constexpr int kSessions = 10;
constexpr int kScreenWidth = 1440;

int envOr(const char *name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

// One recorded session: its transcript's lines and its subagents' files.
struct Recording
{
    QString sessionId;
    QList<QByteArray> lines;
    QList<std::pair<QString, QByteArray>> subagents; // file name, contents
};

QList<Recording> loadRecordings()
{
    QList<Recording> recordings;
    const QString root = QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/data/transcripts/claude-code");
    QStringList mains;
    for (QDirIterator it(root, {u"*.jsonl"_s}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (!path.contains(u"/subagents/"_s))
            mains << path;
    }
    mains.sort();
    for (const QString &path : std::as_const(mains)) {
        if (recordings.size() == kSessions)
            break;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        Recording r;
        r.sessionId = QFileInfo(path).completeBaseName();
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                r.lines << line + '\n';
        }
        const QDir agents(QFileInfo(path).absolutePath() + u'/' + r.sessionId + u"/subagents"_s);
        for (const QString &name : agents.entryList({u"*.jsonl"_s}, QDir::Files)) {
            QFile agent(agents.filePath(name));
            if (agent.open(QIODevice::ReadOnly))
                r.subagents.append({name, agent.readAll()});
        }
        recordings << r;
    }
    return recordings;
}

// Tools whose call makes the app show a card of its own: not announced.
bool asksTheUser(const QString &tool)
{
    return tool == u"AskUserQuestion"_s || tool == u"ExitPlanMode"_s;
}

// The hook messages Claude Code sends around one transcript line.
QList<QJsonObject> hooksFor(const QByteArray &line, QHash<QString, QString> &toolNames)
{
    QList<QJsonObject> hooks;
    const QJsonObject record = QJsonDocument::fromJson(line).object();
    const QString type = record.value(u"type"_s).toString();
    const QJsonObject message = record.value(u"message"_s).toObject();
    const QJsonValue content = message.value(u"content"_s);
    if (type == u"user"_s && !record.value(u"isMeta"_s).toBool()) {
        if (content.isString() && !content.toString().startsWith(u'<'))
            hooks << QJsonObject{{u"event"_s, u"UserPromptSubmit"_s}, {u"status"_s, u"processing"_s}};
        for (const QJsonValue &part : content.toArray()) {
            const QJsonObject block = part.toObject();
            if (block.value(u"type"_s).toString() != u"tool_result"_s)
                continue;
            const QString id = block.value(u"tool_use_id"_s).toString();
            const QString tool = toolNames.value(id);
            if (tool.isEmpty() || asksTheUser(tool))
                continue;
            hooks << QJsonObject{{u"event"_s, u"PostToolUse"_s},
                                 {u"status"_s, u"processing"_s},
                                 {u"tool"_s, tool},
                                 {u"tool_use_id"_s, id}};
        }
    } else if (type == u"assistant"_s) {
        for (const QJsonValue &part : content.toArray()) {
            const QJsonObject block = part.toObject();
            if (block.value(u"type"_s).toString() != u"tool_use"_s)
                continue;
            const QString id = block.value(u"id"_s).toString();
            const QString tool = block.value(u"name"_s).toString();
            toolNames.insert(id, tool);
            if (asksTheUser(tool))
                continue;
            hooks << QJsonObject{{u"event"_s, u"PreToolUse"_s},
                                 {u"status"_s, u"running_tool"_s},
                                 {u"tool"_s, tool},
                                 {u"tool_use_id"_s, id},
                                 {u"tool_input"_s, block.value(u"input"_s)}};
        }
        if (message.value(u"stop_reason"_s).toString() == u"end_turn"_s)
            hooks << QJsonObject{{u"event"_s, u"Stop"_s}, {u"status"_s, u"waiting_for_input"_s}};
    }
    return hooks;
}

// The real app in a home of its own.
class App
{
public:
    App(const QString &program, const QString &display, Backend backend) : m_program(program)
    {
        QProcessEnvironment env = halcyra::bench::privateAppHome(m_dir.path(), display);
        env.insert(u"HALCYRA_DISABLE_DISCOVERY"_s, u"1"_s);
        if (const QString rules = qEnvironmentVariable("QT_LOGGING_RULES"); !rules.isEmpty())
            env.insert(u"QT_LOGGING_RULES"_s, rules); // e.g. the QML engine's collections
        // A profiler's preload and its settings, say heaptrack's
        // (LD_PRELOAD=.../libheaptrack_preload.so DUMP_HEAPTRACK_OUTPUT=<fifo>).
        for (const QString &setting :
             qEnvironmentVariable("HALCYRA_REPLAY_APP_ENV").split(u' ', Qt::SkipEmptyParts)) {
            if (const qsizetype equals = setting.indexOf(u'='); equals > 0)
                env.insert(setting.left(equals), setting.mid(equals + 1));
        }
        halcyra::bench::useBackend(env, backend);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QFile::link(u"/bin/sleep"_s, path(u"claude"_s)); // the liveness check takes it for Claude Code
    }
    ~App()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString projects() const { return path(u"home/.claude/projects"_s); }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    bool start()
    {
        m_process.start(m_program, {});
        return m_process.waitForStarted(10000);
    }
    std::optional<QString> waitForLog(const QString &pattern)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer timer;
        timer.start();
        do {
            m_process.waitForReadyRead(50);
            m_log += m_process.readAll();
            const QRegularExpressionMatch match = expression.match(QString::fromUtf8(m_log));
            if (match.hasMatch())
                return match.captured(1);
        } while (running() && timer.elapsed() < 30000);
        return std::nullopt;
    }
    void drain()
    {
        m_process.waitForReadyRead(0);
        m_log += m_process.readAll();
    }
    // What the panel is open on, as the log last told; empty when closed.
    QString panelContent()
    {
        drain();
        static const QRegularExpression line(u"Panel (opened|closed) on (\\w+)"_s);
        QString content;
        for (auto it = line.globalMatch(QString::fromUtf8(m_log)); it.hasNext();) {
            const auto match = it.next();
            content = match.captured(1) == u"opened"_s ? match.captured(2) : QString();
        }
        return content;
    }
    QByteArray log() const { return m_log; }

private:
    QString m_program;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
};

// One session slot of the replay: a recording played from its first line,
// under an id of its own, with a stand-in process.
struct Slot
{
    const Recording *recording = nullptr;
    QString id;
    QString cwd;
    QString transcript;
    qsizetype next = 0;
    QHash<QString, QString> toolNames;
    std::unique_ptr<QProcess> process;
};

class Replay
{
public:
    Replay(App &app, QString socket, const QList<Recording> &recordings)
        : m_app(app), m_socket(std::move(socket)), m_recordings(recordings)
    {
        for (int i = 0; i < kSessions && i < recordings.size(); ++i) {
            m_slots.emplace_back();
            begin(m_slots.back(), i);
        }
    }
    ~Replay()
    {
        for (Slot &slot : m_slots)
            stop(slot);
    }

    // The next line of the next session in turn, and its hook messages;
    // returns how many were sent.
    qint64 step()
    {
        const qint64 before = hooks;
        Slot &slot = m_slots[std::size_t(m_turn++ % m_slots.size())];
        if (slot.next >= slot.recording->lines.size()) {
            send(slot, QJsonObject{{u"event"_s, u"SessionEnd"_s}, {u"status"_s, u"ended"_s}});
            stop(slot);
            begin(slot, int(&slot - m_slots.data()));
        }
        QByteArray line = slot.recording->lines.at(slot.next++);
        line.replace(slot.recording->sessionId.toLatin1(), slot.id.toLatin1());
        QFile file(slot.transcript);
        if (file.open(QIODevice::Append))
            file.write(line);
        file.close();
        ++lines;
        for (const QJsonObject &hook : hooksFor(line, slot.toolNames))
            send(slot, hook);
        return hooks - before;
    }

    qint64 lines = 0;
    qint64 hooks = 0;

private:
    void begin(Slot &slot, int index)
    {
        slot.recording = &m_recordings.at(index);
        slot.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        slot.cwd = u"/home/dev/project-%1"_s.arg(index);
        const QString folder = m_app.projects() + u"/-home-dev-project-%1"_s.arg(index);
        QDir().mkpath(folder + u'/' + slot.id + u"/subagents"_s);
        for (const auto &[name, contents] : slot.recording->subagents) {
            QFile agent(folder + u'/' + slot.id + u"/subagents/"_s + name);
            if (agent.open(QIODevice::WriteOnly))
                agent.write(
                    QByteArray(contents).replace(slot.recording->sessionId.toLatin1(), slot.id.toLatin1()));
        }
        slot.transcript = folder + u'/' + slot.id + u".jsonl"_s;
        slot.next = 0;
        slot.toolNames.clear();
        slot.process = std::make_unique<QProcess>();
        slot.process->start(m_app.path(u"claude"_s), {u"3600"_s});
        slot.process->waitForStarted(5000);
        send(slot, QJsonObject{{u"event"_s, u"SessionStart"_s}, {u"status"_s, u"waiting_for_input"_s}});
    }
    void stop(Slot &slot)
    {
        if (!slot.process)
            return;
        slot.process->kill();
        slot.process->waitForFinished(3000);
        slot.process.reset();
    }
    void send(const Slot &slot, QJsonObject message)
    {
        message.insert(u"session_id"_s, slot.id);
        message.insert(u"cwd"_s, slot.cwd);
        message.insert(u"pid"_s, slot.process ? slot.process->processId() : 0);
        message.insert(u"tty"_s, u"/dev/pts/3"_s);
        message.insert(u"schema_version"_s, 1);
        message.insert(u"transcript_path"_s, slot.transcript);
        if (sendHookMessage(m_socket, message))
            ++hooks;
    }

    App &m_app;
    QString m_socket;
    const QList<Recording> &m_recordings;
    std::vector<Slot> m_slots;
    qint64 m_turn = 0;
};

// What /proc tells of the app at one moment.
struct Sample
{
    double wall = 0;    // seconds since the scene's start
    double cpu = 0;     // the process's CPU seconds
    double main = 0;    // its main thread's
    double wakeups = 0; // its main thread's voluntary context switches
    double residentMB = 0;
    // The resident set by kind: anonymous (the allocator's heaps, the
    // JavaScript heap, the scene graph's textures), file-backed (the
    // libraries, fonts and caches mapped in) and shared memory (the window's
    // X images).
    double anonMB = 0, fileMB = 0, shmemMB = 0;
};

Sample sample(qint64 pid, const QElapsedTimer &clock)
{
    using namespace halcyra::bench;
    Sample s;
    s.wall = double(clock.nsecsElapsed()) / 1e9;
    s.cpu = cpuSecondsOf(procStatFields(u"/proc/%1/stat"_s.arg(pid))).value_or(0);
    s.main = cpuSecondsOf(procStatFields(u"/proc/%1/task/%1/stat"_s.arg(pid))).value_or(0);
    s.wakeups = procStatus(u"/proc/%1/task/%1/status"_s.arg(pid)).value("voluntary_ctxt_switches");
    const QHash<QByteArray, double> status = procStatus(u"/proc/%1/status"_s.arg(pid));
    s.residentMB = status.value("VmRSS") / 1024;
    s.anonMB = status.value("RssAnon") / 1024;
    s.fileMB = status.value("RssFile") / 1024;
    s.shmemMB = status.value("RssShmem") / 1024;
    return s;
}

// Rates between two samples: CPU in percent of a core, main thread ms a
// second, wake-ups a second.
struct Rates
{
    double cpu = 0, mainMs = 0, wakeups = 0;
};
Rates ratesBetween(const Sample &a, const Sample &b)
{
    const double seconds = std::max(b.wall - a.wall, 1e-3);
    return {100 * (b.cpu - a.cpu) / seconds, 1000 * (b.main - a.main) / seconds,
            (b.wakeups - a.wakeups) / seconds};
}

// Least-squares slope of one figure of the samples (the resident set by
// default), in MB an hour.
double residentSlopePerHour(const QList<Sample> &samples, double Sample::*figure = &Sample::residentMB)
{
    if (samples.size() < 3)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample &s : samples) {
        sx += s.wall;
        sy += s.*figure;
        sxx += s.wall * s.wall;
        sxy += s.wall * s.*figure;
    }
    const double n = double(samples.size());
    const double denominator = n * sxx - sx * sx;
    return denominator == 0 ? 0 : 3600 * (n * sxy - sx * sy) / denominator;
}

// One app under the replay: its private desktop, the app and its sessions,
// with the panel closed or kept open on the list.
class ReplayedApp
{
public:
    ReplayedApp(bool open) : m_open(open) {}

    // Starts the desktop and the app, makes its ten sessions and settles the
    // panel: closed, or opened by a click on the notch. False, with failure()
    // saying why, where something did not come up.
    bool start(const QString &program, Backend backend, const QList<Recording> &recordings)
    {
        if (!m_desktop.start({QSize(kScreenWidth, 900), true, false}))
            return fail(u"no private desktop: "_s + m_desktop.failure());
        m_app = std::make_unique<App>(program, m_desktop.displayName(), backend);
        if (!m_app->start())
            return fail(u"halcyra did not start"_s);
        const std::optional<QString> socket = m_app->waitForLog(u"Listening on (\\S+)"_s);
        if (!socket)
            return fail(u"halcyra's hook socket did not open"_s);
        m_replay = std::make_unique<Replay>(*m_app, *socket, recordings);
        for (int i = 0; i < kSessions; ++i) // each session's first line: the list holds ten
            m_replay->step();
        QThread::sleep(3); // the launch flash, the first reads and the springs settle
        for (int attempt = 0; attempt < 3 && !m_app->panelContent().isEmpty(); ++attempt) {
            m_desktop.click(QPoint(kScreenWidth / 4, 600));
            QThread::msleep(800);
        }
        keepOpen();
        reopened = 0;
        if (m_open && m_app->panelContent().isEmpty())
            return fail(u"the panel did not open"_s);
        QThread::sleep(2);
        return true;
    }
    QString failure() const { return m_failure; }

    // Opens the panel again should it have closed (the open scene).
    void keepOpen()
    {
        if (!m_open || !m_app->panelContent().isEmpty())
            return;
        m_desktop.click(QPoint(kScreenWidth / 2, 8));
        QThread::msleep(800);
        ++reopened;
    }
    // Replays up to the next line with a hook message; the messages sent.
    qint64 stepToMessage()
    {
        for (int lines = 0; lines < 100; ++lines) {
            if (const qint64 messages = m_replay->step(); messages > 0)
                return messages;
        }
        return 0;
    }

    App &app() { return *m_app; }
    const Replay &replay() const { return *m_replay; }
    halcyra::testing::PrivateDesktop &desktop() { return m_desktop; }
    bool open() const { return m_open; }
    int reopened = 0;

private:
    bool fail(const QString &why)
    {
        m_failure = why;
        return false;
    }
    bool m_open;
    halcyra::testing::PrivateDesktop m_desktop;
    std::unique_ptr<App> m_app;
    std::unique_ptr<Replay> m_replay;
    QString m_failure;
};

// The scene's files: a screenshot, the app's log and its samples, where asked.
void keepFiles(ReplayedApp &scene, const QList<Sample> &samples, const std::string &name)
{
    const QString file = QString::fromStdString(name).replace(u'/', u'-');
    if (const QString shots = qEnvironmentVariable("HALCYRA_REPLAY_SHOTS"); !shots.isEmpty())
        scene.desktop().screenshot(shots + u'/' + file + u".png"_s);
    if (const QString logs = qEnvironmentVariable("HALCYRA_REPLAY_LOG"); !logs.isEmpty()) {
        scene.app().drain();
        QFile log(logs + u'/' + file + u".log"_s);
        if (log.open(QIODevice::WriteOnly))
            log.write(scene.app().log());
    }
    if (const QString folder = qEnvironmentVariable("HALCYRA_REPLAY_SAMPLES"); !folder.isEmpty()) {
        QFile csv(folder + u'/' + file + u".csv"_s);
        if (csv.open(QIODevice::WriteOnly)) {
            csv.write("seconds,cpu_s,main_s,wakeups,rss_MB,anon_MB,file_MB,shmem_MB\n");
            for (const Sample &s : samples)
                csv.write(u"%1,%2,%3,%4,%5,%6,%7,%8\n"_s.arg(s.wall, 0, 'f', 1)
                              .arg(s.cpu)
                              .arg(s.main)
                              .arg(s.wakeups)
                              .arg(s.residentMB, 0, 'f', 2)
                              .arg(s.anonMB, 0, 'f', 2)
                              .arg(s.fileMB, 0, 'f', 2)
                              .arg(s.shmemMB, 0, 'f', 2)
                              .toUtf8());
        }
    }
}

// The counters of one scene's samples (see the top of this file), each
// name with `suffix`.
void reportScene(benchmark::State &state, const Sample &idleStart, const Sample &idleEnd,
                 const QList<Sample> &samples, const std::string &suffix = {})
{
    const qsizetype third = samples.size() / 3;
    const Rates idle = ratesBetween(idleStart, idleEnd);
    const Rates whole = ratesBetween(samples.constFirst(), samples.constLast());
    const Rates first = ratesBetween(samples.constFirst(), samples.at(third));
    const Rates last = ratesBetween(samples.at(samples.size() - 1 - third), samples.constLast());
    state.counters["cpu_idle" + suffix] = idle.cpu;
    state.counters["cpu" + suffix] = whole.cpu;
    state.counters["cpu_first" + suffix] = first.cpu;
    state.counters["cpu_last" + suffix] = last.cpu;
    state.counters["main_ms_idle" + suffix] = idle.mainMs;
    state.counters["main_ms" + suffix] = whole.mainMs;
    state.counters["main_ms_first" + suffix] = first.mainMs;
    state.counters["main_ms_last" + suffix] = last.mainMs;
    state.counters["wakeups_idle" + suffix] = idle.wakeups;
    state.counters["wakeups" + suffix] = whole.wakeups;
    state.counters["rss_start_MB" + suffix] = samples.constFirst().residentMB;
    state.counters["rss_end_MB" + suffix] = samples.constLast().residentMB;
    state.counters["rss_MB_per_h" + suffix] = residentSlopePerHour(samples.mid(third));
    state.counters["anon_MB_per_h" + suffix] = residentSlopePerHour(samples.mid(third), &Sample::anonMB);
    state.counters["file_MB_per_h" + suffix] = residentSlopePerHour(samples.mid(third), &Sample::fileMB);
    state.counters["shmem_MB_per_h" + suffix] = residentSlopePerHour(samples.mid(third), &Sample::shmemMB);
}

// The replay's pace: a busy day's, 684 hook messages in ten minutes; the
// lines between two messages are written at once, as Claude Code writes its
// bookkeeping records.
constexpr double kHookInterval = 600.0 / 684;

void trafficReplay(benchmark::State &state, const QString &program, Backend backend, bool open,
                   const std::string &name)
{
    const QList<Recording> recordings = loadRecordings();
    if (recordings.size() < kSessions) {
        state.SkipWithError("the recorded transcripts are missing");
        return;
    }
    const int idleSeconds = envOr("HALCYRA_REPLAY_IDLE", 30);
    const int replaySeconds = 60 * envOr("HALCYRA_REPLAY_MINUTES", 3);
    for (auto _ : state) {
        ReplayedApp scene(open);
        if (!scene.start(program, backend, recordings)) {
            state.SkipWithError(scene.failure().toStdString().c_str());
            return;
        }
        App &app = scene.app();
        QElapsedTimer clock;
        clock.start();
        const Sample idleStart = sample(app.pid(), clock);
        QThread::sleep(unsigned(idleSeconds));
        const Sample idleEnd = sample(app.pid(), clock);

        QList<Sample> samples{idleEnd};
        QElapsedTimer replayClock;
        replayClock.start();
        for (qint64 sent = 0; replayClock.elapsed() < replaySeconds * 1000LL;) {
            const qint64 due = qint64(double(sent) * kHookInterval * 1000);
            if (const qint64 wait = due - replayClock.elapsed(); wait > 0)
                QThread::msleep(quint64(wait));
            sent += scene.stepToMessage();
            if (samples.constLast().wall + 1 <= double(clock.nsecsElapsed()) / 1e9) {
                // The app's output is taken in as it comes: a pipe left full
                // (about a quarter of an hour of a closed scene's log) would
                // hold the app's main thread on its next log line.
                app.drain();
                samples << sample(app.pid(), clock);
                if (samples.size() % 10 == 0) // every ten seconds
                    scene.keepOpen();
            }
            if (!app.running())
                break;
        }
        samples << sample(app.pid(), clock);
        if (!app.running()) {
            state.SkipWithError("halcyra ended during the replay");
            return;
        }
        keepFiles(scene, samples, name);
        reportScene(state, idleStart, idleEnd, samples);
        state.counters["replayed_lines"] = double(scene.replay().lines);
        state.counters["hook_messages"] = double(scene.replay().hooks);
        state.counters["reopened"] = scene.reopened;
        state.SetLabel(open ? "open on the list" : "closed");
    }
}

// The open list beside the closed notch, in one run: two apps, each on a
// desktop of its own, fed the same replay in step, sampled in the same
// seconds, so the machine's load weighs on both alike. Each window of the
// replay (HALCYRA_REPLAY_WINDOW seconds, 60 by default) gives a ratio, the
// open app's CPU over the closed one's: "x_closed" is the median of the
// windows' ratios, with the lowest and highest ("x_closed_min",
// "x_closed_max"; goal: at most 1.5 in every window); "main_x_closed" the
// same for the GUI thread. The scenes' own counters end in "_closed" and
// "_open" (the open list's resident set "rss_MB_per_h_open": goal within
// 2 MB an hour over a 25-minute replay, HALCYRA_REPLAY_MINUTES=25).
void pairedReplay(benchmark::State &state, const QString &program, Backend backend, const std::string &name)
{
    const QList<Recording> recordings = loadRecordings();
    if (recordings.size() < kSessions) {
        state.SkipWithError("the recorded transcripts are missing");
        return;
    }
    const int idleSeconds = envOr("HALCYRA_REPLAY_IDLE", 30);
    const int replaySeconds = 60 * envOr("HALCYRA_REPLAY_MINUTES", 3);
    const int windowSeconds = envOr("HALCYRA_REPLAY_WINDOW", 60);
    for (auto _ : state) {
        ReplayedApp closed(false), open(true);
        for (ReplayedApp *scene : {&closed, &open}) {
            if (!scene->start(program, backend, recordings)) {
                state.SkipWithError(scene->failure().toStdString().c_str());
                return;
            }
        }
        QElapsedTimer clock;
        clock.start();
        const auto sampleBoth = [&] {
            return std::pair{sample(closed.app().pid(), clock), sample(open.app().pid(), clock)};
        };
        const auto idleStart = sampleBoth();
        QThread::sleep(unsigned(idleSeconds));
        const auto idleEnd = sampleBoth();

        QList<Sample> closedSamples{idleEnd.first}, openSamples{idleEnd.second};
        QElapsedTimer replayClock;
        replayClock.start();
        for (qint64 sent = 0; replayClock.elapsed() < replaySeconds * 1000LL;) {
            const qint64 due = qint64(double(sent) * kHookInterval * 1000);
            if (const qint64 wait = due - replayClock.elapsed(); wait > 0)
                QThread::msleep(quint64(wait));
            sent += closed.stepToMessage();
            open.stepToMessage();
            if (closedSamples.constLast().wall + 1 <= double(clock.nsecsElapsed()) / 1e9) {
                closed.app().drain();
                open.app().drain();
                const auto [c, o] = sampleBoth();
                closedSamples << c;
                openSamples << o;
                if (openSamples.size() % 10 == 0)
                    open.keepOpen();
            }
            if (!closed.app().running() || !open.app().running())
                break;
        }
        const auto [lastClosed, lastOpen] = sampleBoth();
        closedSamples << lastClosed;
        openSamples << lastOpen;
        if (!closed.app().running() || !open.app().running()) {
            state.SkipWithError("halcyra ended during the replay");
            return;
        }
        keepFiles(closed, closedSamples, name + "/closed");
        keepFiles(open, openSamples, name + "/open");
        reportScene(state, idleStart.first, idleEnd.first, closedSamples, "_closed");
        reportScene(state, idleStart.second, idleEnd.second, openSamples, "_open");
        std::vector<double> ratios, mainRatios;
        for (qsizetype from = 0, to = 0; from < closedSamples.size(); from = to) {
            while (to < closedSamples.size() &&
                   closedSamples.at(to).wall < closedSamples.at(from).wall + windowSeconds)
                ++to;
            if (to == closedSamples.size())
                break; // a window cut short by the end
            const Rates c = ratesBetween(closedSamples.at(from), closedSamples.at(to));
            const Rates o = ratesBetween(openSamples.at(from), openSamples.at(to));
            if (c.cpu > 0 && c.mainMs > 0) {
                ratios.push_back(o.cpu / c.cpu);
                mainRatios.push_back(o.mainMs / c.mainMs);
            }
        }
        halcyra::bench::reportRatios(state, "x_closed", ratios);
        halcyra::bench::reportRatios(state, "main_x_closed", mainRatios);
        state.counters["hook_messages"] = double(closed.replay().hooks);
        state.counters["reopened"] = open.reopened;
        state.SetLabel("open on the list ÷ closed, side by side");
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    std::optional<halcyra::bench::BusyProcesses> busy;
    if (const int count = qEnvironmentVariableIntValue("HALCYRA_REPLAY_BUSY"); count > 0)
        busy.emplace(count);
    const bool opengl = qEnvironmentVariableIntValue("HALCYRA_REPLAY_OPENGL") > 0;
    const QString before = qEnvironmentVariable("HALCYRA_REPLAY_BEFORE");
    for (const Backend backend : {Backend::Software, Backend::OpenGL}) {
        if (backend == Backend::OpenGL && !opengl)
            continue;
        for (const QString &program : {before, QStringLiteral(HALCYRA_APP_PATH)}) {
            if (program.isEmpty())
                continue;
            const std::string name = std::string("trafficReplay/paired/") +
                                     (backend == Backend::OpenGL ? "opengl" : "software") +
                                     (before.isEmpty()    ? ""
                                      : program == before ? "/before"
                                                          : "/after");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [program, backend, name](benchmark::State &state) {
                                             pairedReplay(state, program, backend, name);
                                         })
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    }
    for (const bool open : {false, true}) {
        for (const Backend backend : {Backend::Software, Backend::OpenGL}) {
            if (backend == Backend::OpenGL && !opengl)
                continue;
            for (const QString &program : {before, QStringLiteral(HALCYRA_APP_PATH)}) {
                if (program.isEmpty())
                    continue;
                const std::string name = std::string("trafficReplay/") + (open ? "open" : "closed") + "/" +
                                         (backend == Backend::OpenGL ? "opengl" : "software") +
                                         (before.isEmpty()    ? ""
                                          : program == before ? "/before"
                                                              : "/after");
                benchmark::RegisterBenchmark(name.c_str(),
                                             [program, backend, open, name](benchmark::State &state) {
                                                 trafficReplay(state, program, backend, open, name);
                                             })
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
