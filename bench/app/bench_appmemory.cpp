// What the running app keeps once every session has ended, measured on the
// real `halcyra` executable in a temporary home on a private desktop (Xvfb,
// openbox, picom), once with the software scene graph and once with OpenGL
// (Mesa's llvmpipe):
//
// 1. the idle app: started, its launch flash closed, settled (10 s, then no
//    change for 3 s); its resident set is the baseline;
// 2. 20 sessions whose transcripts hold 2,000 chat items each and one with
//    5,000, made of the transcripts Claude Code recorded (tests/data; about
//    11 KB of records per chat item, so 22 MB a session), started by the hook
//    script's messages (each with a stand-in process the liveness check
//    takes for Claude Code); the 5,000-item one waits for input, so it heads
//    the list;
// 3. its chat opened as a user does (a click on the notch, a double click on
//    the list's first row), shown a moment, the panel closed;
// 4. every session ended (SessionEnd, its process gone), the list empty and
//    the app settled (10 s, then no change for 3 s);
// 5. (not counted) the long chat's session back, its chat opened again.
//
// Counters (MB, from /proc/PID/status): idle_MB, busy_MB (the peak with
// the sessions and the chat), ended_MB, and over_idle_MB = ended - idle (goal:
// at most 10); over_idle_anon_MB is the same for anonymous memory alone
// (heap, GPU buffers of a software GL), without the file pages of code the
// sessions brought in.
//
// BM_ArriveAndEnd/N: the idle app as above, then N sessions arrive (each
// with a short transcript of the recorded shape and a turn of hook messages:
// its start, a prompt, a tool call, the turn's end) and all end, in three
// waves one after another, the app settled after each. Counters: over_idle_MB
// after the first wave and after the last (goal at 2,000: at most 10), and
// per_wave_MB, what each later wave left beside the first: memory that stays
// per ended session, as opposed to what the first sessions bring in once
// (code pages, caches, the allocator's first arenas).
//
// HALCYRA_APPMEMORY_BEFORE names another build of `halcyra` measured in the
// same run beside this one (".../before"), for a before and after.
// HALCYRA_APPMEMORY_APP_ENV gives the app more variables (a profiler's preload).
// HALCYRA_APPMEMORY_SHOTS names a folder for screenshots of the chat;
// HALCYRA_APPMEMORY_LOG a file that gets the app's log; HALCYRA_APPMEMORY_HOLD
// keeps the ended app running that many seconds, for a look inside.
#include "../hooksocket.h"
#include "../privatehome.h"
#include "../procfiles.h"
#include "../scenegraphs.h"
#include "privatedesktop.h"
#include "recordedtranscripts.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using halcyra::bench::Backend;
using halcyra::bench::sendHookMessage;

constexpr int kSessions = 20;
constexpr int kSessionItems = 2000;
constexpr int kChatItems = 5000;

struct Resident
{
    double total = 0; // MB
    double anon = 0;
};

Resident residentOf(qint64 pid)
{
    const QHash<QByteArray, double> status =
        halcyra::bench::procStatus(QStringLiteral("/proc/%1/status").arg(pid));
    return {status.value("VmRSS") / 1024, status.value("RssAnon") / 1024};
}

// The resident set once it has stopped moving: no change over 1 MB for three
// seconds in a row (the store trims 3 s after a burst of ends), 60 s at most.
Resident settledResident(qint64 pid)
{
    Resident last = residentOf(pid);
    QElapsedTimer stable, overall;
    stable.start();
    overall.start();
    while (stable.elapsed() < 3000 && overall.elapsed() < 60000) {
        QThread::msleep(250);
        const Resident now = residentOf(pid);
        if (qAbs(now.total - last.total) > 1) {
            stable.restart();
            last = now;
        }
    }
    return residentOf(pid);
}

// The real app in a temporary home, its log read as it comes.
class App
{
public:
    App(const QString &program, const QString &display, Backend backend)
    {
        // A user who has launched it before: the notch only flashes open.
        QProcessEnvironment env = halcyra::bench::privateAppHome(m_dir.path(), display);
        env.insert(u"SHELL"_s, u"/bin/bash"_s);
        env.insert(u"QT_LOGGING_RULES"_s, u"halcyra.NotchRoot.debug=true"_s);
        env.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
        env.insert(u"HALCYRA_DISABLE_DISCOVERY"_s, u"1"_s);
        halcyra::bench::useBackend(env, backend);
        // A profiler's preload and its settings (heaptrack's: LD_PRELOAD and
        // DUMP_HEAPTRACK_OUTPUT), "NAME=value" apart by spaces.
        for (const QString &setting :
             qEnvironmentVariable("HALCYRA_APPMEMORY_APP_ENV").split(u' ', Qt::SkipEmptyParts)) {
            if (const qsizetype equals = setting.indexOf(u'='); equals > 0)
                env.insert(setting.left(equals), setting.mid(equals + 1));
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_program = program;
    }

    ~App()
    {
        if (const QString dump = qEnvironmentVariable("HALCYRA_APPMEMORY_LOG"); !dump.isEmpty()) {
            QFile file(dump);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write(m_log);
        }
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

    bool start()
    {
        m_process.start(m_program, {});
        return m_process.waitForStarted(10000);
    }

    // The first whole line after the last one matched that matches `pattern`.
    std::optional<QRegularExpressionMatch> waitFor(const QString &pattern, int timeoutMs = 30000)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            m_log += m_process.readAll();
            for (qsizetype end; (end = m_log.indexOf('\n', m_seen)) >= 0;) {
                const QString line = QString::fromUtf8(m_log.mid(m_seen, end - m_seen));
                m_seen = end + 1;
                m_lastLines.append(line);
                if (m_lastLines.size() > 20)
                    m_lastLines.removeFirst();
                if (const QRegularExpressionMatch match = expression.match(line); match.hasMatch())
                    return match;
            }
            if (timer.elapsed() > timeoutMs || !running())
                return std::nullopt;
            m_process.waitForReadyRead(50);
        }
    }
    QString tail() const { return m_lastLines.join(u'\n'); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_program;
    QByteArray m_log;
    qsizetype m_seen = 0;
    QStringList m_lastLines;
};

struct Session
{
    QString id;
    QString cwd;
    std::unique_ptr<QProcess> process; // the stand-in for Claude Code
};

QJsonObject hook(const Session &session, const QString &event, const QString &status)
{
    return {{u"session_id"_s, session.id},
            {u"cwd"_s, session.cwd},
            {u"event"_s, event},
            {u"status"_s, status},
            {u"pid"_s, session.process->processId()},
            {u"tty"_s, u"/dev/pts/3"_s},
            {u"schema_version"_s, 1}};
}

// The sessions' transcripts are made of the recorded ones.
const halcyra::bench::RecordedTranscripts &recorded()
{
    static const halcyra::bench::RecordedTranscripts transcripts(
        {QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/data/transcripts/claude-code"),
         QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/data/claudecode")});
    return transcripts;
}

halcyra::testing::PrivateDesktop *desktop(benchmark::State &state)
{
    static halcyra::testing::PrivateDesktop instance;
    static const bool started = instance.start();
    if (!started) {
        state.SkipWithError(instance.failure().toStdString().c_str());
        return nullptr;
    }
    return &instance;
}

void skip(benchmark::State &state, const QString &why, App &app)
{
    state.SkipWithError(QString(why + u'\n' + app.tail()).toStdString().c_str());
}

// The chat of the list's first row, opened as a user does; true once shown.
bool openFirstChat(halcyra::testing::PrivateDesktop &x, App &app)
{
    const QPoint notch(x.size().width() / 2, 12);
    const QPoint row(notch.x(), 64);
    for (int attempt = 0; attempt < 5; ++attempt) {
        x.click(QPoint(x.size().width() / 4, 600)); // outside: whatever is open closes
        QThread::msleep(800);
        x.click(notch);
        if (!app.waitFor(u"Panel opened on instances \\(click\\)"_s, 5000))
            continue;
        QThread::msleep(600);
        x.click(row);
        x.click(row);
        if (app.waitFor(u"Panel opened on chat"_s, 5000))
            return true;
    }
    return false;
}

void shoot(halcyra::testing::PrivateDesktop &x, const QString &name)
{
    const QString dir = qEnvironmentVariable("HALCYRA_APPMEMORY_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    x.screenshot(dir + u'/' + name + u".png"_s);
}

void appMemory(benchmark::State &state, const QString &program, Backend backend, const QString &label)
{
    halcyra::testing::PrivateDesktop *x = desktop(state);
    if (!x)
        return;
    if (recorded().isEmpty()) {
        state.SkipWithError(recorded().failure().toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        App app(program, x->displayName(), backend);
        if (!app.start()) {
            state.SkipWithError("halcyra did not start");
            return;
        }
        const auto listening = app.waitFor(u"Listening on (\\S+)"_s, 120000);
        if (!listening || !app.waitFor(u"Panel closed"_s, 120000)) {
            skip(state, u"the app did not come up:"_s, app);
            return;
        }
        const QString socket = listening->captured(1);
        // Settled as the ended app is below: the launch flash and the start-up's
        // late steps are done.
        QThread::sleep(10);
        const Resident idle = settledResident(app.pid());
        if (const int hold = qEnvironmentVariableIntValue("HALCYRA_APPMEMORY_HOLD"); hold > 0) {
            fprintf(stderr, "idle: pid %lld %.1f MB; held %d s\n", app.pid(), idle.total, hold);
            QThread::sleep(hold);
        }

        // The sessions: transcripts first, then their processes and hooks.
        QFile::link(u"/bin/sleep"_s, app.path(u"claude"_s));
        std::vector<Session> sessions;
        for (int i = 0; i <= kSessions; ++i) {
            Session s;
            s.id = QStringLiteral("5e55%1-0000-4000-8000-%2")
                       .arg(i, 4, 10, QLatin1Char('0'))
                       .arg(i, 12, 10, QLatin1Char('0'));
            s.cwd = QStringLiteral("/home/dev/project-%1").arg(i);
            const int items = i == kSessions ? kChatItems : kSessionItems;
            if (recorded().write(app.path(u"home/.claude/projects"_s), s.id, s.cwd, items, i) < 0) {
                state.SkipWithError("cannot write a transcript");
                return;
            }
            s.process = std::make_unique<QProcess>();
            s.process->start(app.path(u"claude"_s), {u"3600"_s});
            if (!s.process->waitForStarted(5000)) {
                state.SkipWithError("a stand-in process did not start");
                return;
            }
            sessions.push_back(std::move(s));
        }
        for (const Session &s : sessions)
            sendHookMessage(socket, hook(s, u"UserPromptSubmit"_s, u"processing"_s));
        // The long chat waits for the user: it heads the list.
        const Session &chat = sessions.back();
        sendHookMessage(socket, hook(chat, u"Stop"_s, u"waiting_for_input"_s));
        const QString first = QRegularExpression::escape(chat.id.left(8));
        if (!app.waitFor(QStringLiteral("List: %1=waitingForInput( \\S+){%2}$").arg(first).arg(kSessions))) {
            skip(state, u"the sessions did not reach the list:"_s, app);
            return;
        }
        settledResident(app.pid()); // the transcripts read
        if (!openFirstChat(*x, app)) {
            skip(state, u"the chat never opened:"_s, app);
            return;
        }
        QThread::sleep(2); // the list's entrance, its rows laid out
        shoot(*x, label + u"-chat"_s);
        const Resident busy = settledResident(app.pid());
        x->click(QPoint(x->size().width() / 4, 600));
        if (!app.waitFor(u"Panel closed"_s, 10000)) {
            skip(state, u"the panel did not close:"_s, app);
            return;
        }

        // Every session ends: its SessionEnd, then its process goes.
        for (Session &s : sessions) {
            sendHookMessage(socket, hook(s, u"SessionEnd"_s, u"ended"_s));
            s.process->kill();
            s.process->waitForFinished(2000);
        }
        if (!app.waitFor(u"List: \\(empty\\)"_s, 60000)) {
            skip(state, u"the list did not empty:"_s, app);
            return;
        }
        // Memory that stays for good, not what is on its way back.
        QThread::sleep(10);
        const Resident ended = settledResident(app.pid());
        if (const int hold = qEnvironmentVariableIntValue("HALCYRA_APPMEMORY_HOLD"); hold > 0) {
            fprintf(stderr, "ended: pid %lld idle %.1f MB ended %.1f MB; held %d s\n", app.pid(), idle.total,
                    ended.total, hold);
            QThread::sleep(hold);
        }
        if (!app.running()) {
            state.SkipWithError("the app has quit");
            return;
        }
        // The long chat's session comes back (resumed): its chat shows its
        // items again.
        Session &again = sessions.back();
        again.process->start(app.path(u"claude"_s), {u"3600"_s});
        if (!again.process->waitForStarted(5000) ||
            !sendHookMessage(socket, hook(again, u"UserPromptSubmit"_s, u"processing"_s)) ||
            !sendHookMessage(socket, hook(again, u"Stop"_s, u"waiting_for_input"_s)) ||
            !app.waitFor(QStringLiteral("List: %1=waitingForInput$").arg(first)) || !openFirstChat(*x, app)) {
            skip(state, u"the chat of the session that came back never opened:"_s, app);
            return;
        }
        QThread::sleep(2);
        shoot(*x, label + u"-chat-again"_s);
        again.process->kill();
        again.process->waitForFinished(2000);

        state.counters["idle_MB"] = idle.total;
        state.counters["busy_MB"] = busy.total;
        state.counters["ended_MB"] = ended.total;
        state.counters["over_idle_MB"] = ended.total - idle.total;
        state.counters["over_idle_anon_MB"] = ended.anon - idle.anon;
    }
}

// Sessions arrive in numbers and all end, in waves: what stays.
void arriveAndEnd(benchmark::State &state, const QString &program, Backend backend)
{
    halcyra::testing::PrivateDesktop *x = desktop(state);
    if (!x)
        return;
    if (recorded().isEmpty()) {
        state.SkipWithError(recorded().failure().toStdString().c_str());
        return;
    }
    const int count = int(state.range(0));
    constexpr int kWaves = 3;
    for (auto _ : state) {
        App app(program, x->displayName(), backend);
        if (!app.start()) {
            state.SkipWithError("halcyra did not start");
            return;
        }
        const auto listening = app.waitFor(u"Listening on (\\S+)"_s, 120000);
        if (!listening || !app.waitFor(u"Panel closed"_s, 120000)) {
            skip(state, u"the app did not come up:"_s, app);
            return;
        }
        const QString socket = listening->captured(1);
        QThread::sleep(10);
        const Resident idle = settledResident(app.pid());
        // One stand-in process for Claude Code behind every session.
        QFile::link(u"/bin/sleep"_s, app.path(u"claude"_s));
        Session standIn;
        standIn.process = std::make_unique<QProcess>();
        standIn.process->start(app.path(u"claude"_s), {u"3600"_s});
        if (!standIn.process->waitForStarted(5000)) {
            state.SkipWithError("the stand-in process did not start");
            return;
        }
        std::vector<Resident> afterWave;
        for (int wave = 0; wave < kWaves; ++wave) {
            QList<QJsonObject> ended;
            for (int i = 0; i < count; ++i) {
                Session s;
                s.id = QStringLiteral("a77e%1-%2-4000-8000-000000000000")
                           .arg(wave, 4, 10, QLatin1Char('0'))
                           .arg(i, 4, 10, QLatin1Char('0'));
                s.cwd = QStringLiteral("/home/dev/arrival-%1").arg(i % 50);
                if (recorded().write(app.path(u"home/.claude/projects"_s), s.id, s.cwd, 4, i) < 0) {
                    state.SkipWithError("cannot write a transcript");
                    return;
                }
                const auto send = [&](const QString &event, const QString &status, QJsonObject more = {}) {
                    QJsonObject message{{u"session_id"_s, s.id},
                                        {u"cwd"_s, s.cwd},
                                        {u"event"_s, event},
                                        {u"status"_s, status},
                                        {u"pid"_s, standIn.process->processId()},
                                        {u"tty"_s, u"/dev/pts/3"_s},
                                        {u"schema_version"_s, 1}};
                    for (auto it = more.begin(); it != more.end(); ++it)
                        message.insert(it.key(), it.value());
                    sendHookMessage(socket, message);
                };
                const QJsonObject call{{u"tool"_s, u"Bash"_s},
                                       {u"tool_use_id"_s, u"toolu_%1"_s.arg(i)},
                                       {u"tool_input"_s, QJsonObject{{u"command"_s, u"make test"_s}}}};
                send(u"SessionStart"_s, u"waiting_for_input"_s);
                send(u"UserPromptSubmit"_s, u"processing"_s);
                send(u"PreToolUse"_s, u"running_tool"_s, call);
                send(u"PostToolUse"_s, u"processing"_s, call);
                send(u"Stop"_s, u"waiting_for_input"_s);
                ended.append(QJsonObject{{u"session_id"_s, s.id}, {u"cwd"_s, s.cwd}});
            }
            QThread::sleep(2); // the transcripts read, the list shown closed
            for (const QJsonObject &s : std::as_const(ended)) {
                QJsonObject message = s;
                message.insert(u"event"_s, u"SessionEnd"_s);
                message.insert(u"status"_s, u"ended"_s);
                message.insert(u"pid"_s, standIn.process->processId());
                message.insert(u"schema_version"_s, 1);
                sendHookMessage(socket, message);
            }
            if (!app.waitFor(u"List: \\(empty\\)"_s, 120000)) {
                skip(state, u"the list did not empty:"_s, app);
                return;
            }
            QThread::sleep(10);
            afterWave.push_back(settledResident(app.pid()));
        }
        if (const int hold = qEnvironmentVariableIntValue("HALCYRA_APPMEMORY_HOLD"); hold > 0) {
            fprintf(stderr, "ended: pid %lld idle %.1f MB ended %.1f MB; held %d s\n", app.pid(), idle.total,
                    afterWave.back().total, hold);
            QThread::sleep(hold);
        }
        standIn.process->kill();
        standIn.process->waitForFinished(2000);
        if (!app.running()) {
            state.SkipWithError("the app has quit");
            return;
        }
        state.counters["idle_MB"] = idle.total;
        state.counters["first_wave_over_idle_MB"] = afterWave.front().total - idle.total;
        state.counters["over_idle_MB"] = afterWave.back().total - idle.total;
        state.counters["over_idle_anon_MB"] = afterWave.back().anon - idle.anon;
        state.counters["per_wave_MB"] = (afterWave.back().total - afterWave.front().total) / (kWaves - 1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication qapp(argc, argv); // QProcess and the private desktop
    QList<std::pair<QString, QString>> programs{{u"current"_s, QStringLiteral(HALCYRA_APP_PATH)}};
    if (const QString before = qEnvironmentVariable("HALCYRA_APPMEMORY_BEFORE"); !before.isEmpty())
        programs.prepend({u"before"_s, before});
    const std::pair<const char *, Backend> backends[] = {{"software", Backend::Software},
                                                         {"opengl", Backend::OpenGL}};
    for (const auto &[backendName, backend] : backends) {
        for (const auto &[name, program] : programs) {
            const QString label = QLatin1String(backendName) + u'-' + name;
            benchmark::RegisterBenchmark(
                (std::string("BM_AppMemory/") + backendName + "/" + name.toStdString()).c_str(),
                [program, backend, label](benchmark::State &s) { appMemory(s, program, backend, label); })
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    }
    for (const auto &[name, program] : programs) {
        benchmark::RegisterBenchmark(
            ("BM_ArriveAndEnd/software/" + name.toStdString()).c_str(),
            [program](benchmark::State &s) { arriveAndEnd(s, program, Backend::Software); })
            ->ArgName("sessions")
            ->Arg(20)
            ->Arg(2000)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
