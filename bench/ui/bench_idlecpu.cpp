// What the panel costs while nothing happens: the CPU time of the real
// `halcyra` executable on a private X server (Xvfb) with 20 sessions resting
// in "waiting for input" (the attention dot throbs, the heatmap twinkles),
// with the panel closed and open on the list, with 20 sessions that have
// finished (nothing on screen moves), with one working session's chat open
// (its busy wheel turning) and with that chat beside a session waiting for
// the user (the header's attention dot throbbing beside the wheel), and on a
// first launch, with the walkthrough's full-screen overlay on its first step
// (the edge glow, the radar around the notch, the glowing key). Beside
// each, the floor: a bare QtQuick window of the same size showing one dot
// throbbing at 30 frames a second, as the panel's frame clock does (this
// program, run with --throbbing-dot). Each once with the software scene graph,
// once with OpenGL (Mesa's llvmpipe), and once with no scene graph named: as
// a user's first launch runs, the app choosing its own (the floor then on the
// software scene graph, which a first launch draws with). Ten working
// sessions, closed, beside the same floor as 20 waiting; the counter
// "main_ms_per_s" is the app's GUI thread's CPU in milliseconds a second, and
// "main_wakeups_per_s" the times a second it was woken from a sleep;
// "render_ms_per_s" the scene graph's render thread's, where it has one.
//
// Sessions are made by writing the hook script's messages to the app's
// socket in a temporary home. Counters: the app's CPU in percent of one core
// over the measured seconds (HALCYRA_IDLE_SECONDS, default 5), and the X
// server's, which receives every frame drawn. On OpenGL also the app's CPU
// beside llvmpipe's own threads: what is left where a GPU shades the pixels
// (the render thread's calls into the driver still count).
//
// Figures before and after a change in one run: HALCYRA_IDLE_BEFORE names an
// earlier build of the app; each scene of the app then runs with it
// (".../before") right before this build's (".../after"), next to its floor.
// HALCYRA_IDLE_ROUNDS runs the whole set that many times, one round after
// another. HALCYRA_IDLE_PERF names a folder where `perf record` keeps a
// profile of each scene's measured seconds (the figures then include perf's
// own cost: for profiles only). HALCYRA_IDLE_FRAMES=1 adds the frames drawn a
// second (from the render loop's timing log), HALCYRA_IDLE_SHOTS a folder for
// a picture of each scene of the app, HALCYRA_IDLE_LOGS one for its log, and
// HALCYRA_IDLE_APP_ENV more variables for it ("NAME=value NAME2=value2"),
// HALCYRA_IDLE_SETTLE the seconds each scene settles before it is measured.
//
// Each scene of the app also reports "x_dot" (its CPU over the floor of its
// size on the same scene graph in the same round) and "main_x_dot" (the same
// for the GUI thread); after the last round, "BM_IdleCpuRatio/..." reports,
// for each scene, the median of the rounds' ratios with the lowest and
// highest ("x_dot", "x_dot_min", "x_dot_max").
#include "../hooksocket.h"
#include "../privatehome.h"
#include "../procfiles.h"
#include "../ratios.h"
#include "../scenegraphs.h"
#include "../throbbingdot.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using halcyra::bench::Backend;
using halcyra::bench::sendHookMessage;
enum class Scene {
    ThrobbingDot,
    ThrobbingDotClosedSize,
    ThrobbingDotOpenSize,
    WaitingClosed,
    // Ten sessions working (the heatmap twinkles at full intensity), closed.
    WorkingClosed,
    WaitingOpen,
    FinishedClosed,
    // One session working (its spinner turning) with its chat open.
    ChatOpenWorking,
    // The same chat while another session waits for the user (the header's
    // attention dot throbs beside the chat's busy wheel).
    ChatBesideWaiting,
    ThrobbingDotChatSize,
    // A first launch: the walkthrough's overlay covers the screen, on its first step.
    Walkthrough,
    ThrobbingDotFullScreen
};

// The panel window's sizes with 20 waiting sessions on the 1440-wide screen
// (each scene's label tells the size it found): closed (the notch, its dots
// and heatmap, the room its glows and springs take) and open on the session
// list.
constexpr QSize kClosedPanel(556, 192);
constexpr QSize kOpenPanel(556, 344);
// Open on a chat (600 × 580 of content, widened and with the margin as the list's).
constexpr QSize kChatPanel(676, 604);
// The opened list's first row (the header is 32 high, a row about 50).
constexpr int kFirstRowY = 70;
constexpr int kRowHeight = 50;

constexpr int kSessions = 20;
constexpr int kWorkingSessions = 10;
constexpr int kScreenWidth = 1440;
constexpr int kScreenHeight = 900;

int measuredSeconds()
{
    return qEnvironmentVariableIntValue("HALCYRA_IDLE_SECONDS") > 0
               ? qEnvironmentVariableIntValue("HALCYRA_IDLE_SECONDS")
               : 5;
}

// The seconds a scene is left to settle before it is measured
// (HALCYRA_IDLE_SETTLE, default 2; a loaded machine needs more).
int settleSeconds()
{
    return qEnvironmentVariableIntValue("HALCYRA_IDLE_SETTLE") > 0
               ? qEnvironmentVariableIntValue("HALCYRA_IDLE_SETTLE")
               : 2;
}

// CPU seconds a thread has run so far, to the nanosecond: the scheduler's
// own count (its stat file counts 10 ms ticks, a tenth of what a closed
// panel uses in a second, which left a scene's figure a tick or two apart
// from one run to the next).
double threadSeconds(qint64 pid, qint64 tid)
{
    QFile file(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toDouble() / 1e9;
}

// CPU seconds a process (the threads it has now), or one of its threads,
// has used so far.
double cpuSeconds(qint64 pid, qint64 tid = 0)
{
    if (tid)
        return threadSeconds(pid, tid);
    double seconds = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &each : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        seconds += threadSeconds(pid, each.toLongLong());
    return seconds;
}

// The times a process's main thread went to sleep and was woken again so far
// (its voluntary context switches): its wake-ups.
double mainThreadWakeups(qint64 pid)
{
    return halcyra::bench::procStatus(QStringLiteral("/proc/%1/task/%1/status").arg(pid))
        .value("voluntary_ctxt_switches");
}

// The CPU seconds of a process's threads whose name starts with `prefix`:
// "llvmpipe-" for Mesa's software rasterizer shading the fragments a GPU
// would, "QSGRenderThread" for the scene graph's render thread.
double threadsNamedSeconds(qint64 pid, const QByteArray &prefix)
{
    double seconds = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + tid + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix))
            seconds += cpuSeconds(pid, tid.toLongLong());
    }
    return seconds;
}

class XServer
{
public:
    ~XServer()
    {
        if (m_display)
            XCloseDisplay(m_display);
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool start()
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"),
                                QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight),
                                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray number;
        QElapsedTimer timer;
        timer.start();
        while (!number.contains('\n') && timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            number += m_process.readAllStandardOutput();
        }
        if (!number.contains('\n'))
            return false;
        m_name = u':' + QString::fromLatin1(number.trimmed());
        m_display = XOpenDisplay(m_name.toLatin1().constData());
        return m_display != nullptr;
    }

    QString name() const { return m_name; }
    qint64 pid() const { return m_process.processId(); }

    void click(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, 0);
        XSync(m_display, False);
        QThread::msleep(100);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XSync(m_display, False);
    }

    // The size of the mapped top-level window named `title` (empty when none is).
    QSize windowSize(const char *title) { return windowGeometry(title).size(); }

    // What the screen shows where the window named `title` is.
    QImage grab(const char *title)
    {
        const QRect area = windowGeometry(title);
        if (area.isEmpty())
            return {};
        XImage *image = XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(),
                                  unsigned(area.width()), unsigned(area.height()), AllPlanes, ZPixmap);
        if (!image)
            return {};
        QImage shot(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                shot.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xff000000u);
        XDestroyImage(image);
        return shot;
    }

    QRect windowGeometry(const char *title)
    {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        QRect geometry;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return geometry;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            char *name = nullptr;
            if (XGetWindowAttributes(m_display, children[i], &attributes) &&
                attributes.map_state == IsViewable && XFetchName(m_display, children[i], &name) && name) {
                if (qstrcmp(name, title) == 0)
                    geometry = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return geometry;
    }

private:
    QProcess m_process;
    QString m_name;
    Display *m_display = nullptr;
};

bool countsFrames();

// A program on the private X server with its own temporary home.
class Client
{
public:
    Client(const QString &display, Backend backend, bool firstLaunch = false)
    {
        QProcessEnvironment env = halcyra::bench::privateAppHome(m_dir.path(), display, firstLaunch);
        env.insert(QStringLiteral("HALCYRA_DISABLE_DISCOVERY"), QStringLiteral("1"));
        // Each frame drawn, told in the log (the frames counter).
        if (countsFrames())
            env.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("qt.scenegraph.time.renderloop=true"));
        halcyra::bench::useBackend(env, backend);
        // HALCYRA_IDLE_APP_ENV: more variables for the program, "NAME=value" apart by
        // spaces (QSG_RENDERER_DEBUG=render, say, to see what each frame draws).
        for (const QString &each :
             qEnvironmentVariable("HALCYRA_IDLE_APP_ENV").split(u' ', Qt::SkipEmptyParts))
            env.insert(each.section(u'=', 0, 0), each.section(u'=', 1));
        m_process.setProcessEnvironment(env);
        // The output goes to a file, read as it grows: through a pipe read only
        // now and then, a chatty log (each frame told) filled the pipe and held
        // the program's render thread on its writes, setting its pace.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("output.log")));
    }

    ~Client()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

    bool start(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        m_output.setFileName(m_dir.filePath(QStringLiteral("output.log")));
        return m_output.open(QIODevice::ReadOnly);
    }

    // The first capture of `pattern` in the program's output, waiting up to 20 s.
    std::optional<QString> waitForLog(const QString &pattern)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && running()) {
            m_log += m_output.readAll();
            const QRegularExpressionMatch match = expression.match(QString::fromUtf8(m_log));
            if (match.hasMatch())
                return match.captured(1);
            QThread::msleep(50);
        }
        return std::nullopt;
    }

    // Takes in what the program has written so far.
    void drain()
    {
        QThread::msleep(20);
        m_log += m_output.readAll();
    }

    // The panel's state as the app's log last told it: "" when closed, else
    // what it opened on.
    QString panelContent()
    {
        drain();
        const QString log = QString::fromUtf8(m_log);
        static const QRegularExpression line(QStringLiteral("Panel (opened|closed) on (\\w+)"));
        QString content;
        for (auto it = line.globalMatch(log); it.hasNext();) {
            const auto match = it.next();
            content = match.captured(1) == u"opened" ? match.captured(2) : QString();
        }
        return content;
    }
    QByteArray log() const { return m_log; }

    // How many frames the render loop has told of so far.
    qsizetype framesDrawn()
    {
        drain();
        return m_log.count("rendered");
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QFile m_output;
    QByteArray m_log;
};

QJsonObject hookMessage(int index, qint64 pid, const QString &event, const QString &status,
                        const QString &transcript = {})
{
    const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(index, 12, 10, QLatin1Char('0'));
    return {{QStringLiteral("session_id"), id},
            {QStringLiteral("cwd"), QStringLiteral("/home/dev/project-%1").arg(index)},
            {QStringLiteral("event"), event},
            {QStringLiteral("status"), status},
            {QStringLiteral("pid"), pid},
            {QStringLiteral("tty"), QStringLiteral("/dev/pts/3")},
            {QStringLiteral("schema_version"), 1},
            {QStringLiteral("transcript_path"),
             transcript.isEmpty() ? QStringLiteral("/nonexistent/%1.jsonl").arg(id) : transcript}};
}

QString gSelf;

// Whether the frames drawn are counted (the log line each costs is small).
bool countsFrames()
{
    return qEnvironmentVariableIntValue("HALCYRA_IDLE_FRAMES") > 0;
}

// Which build of the app a scene runs.
enum class Build { This, Before };

QString appPath(Build build)
{
    return build == Build::Before ? qEnvironmentVariable("HALCYRA_IDLE_BEFORE")
                                  : QStringLiteral(HALCYRA_APP_PATH);
}

// HALCYRA_IDLE_SHOTS names a folder for a picture of each scene.
void saveShot(XServer &x, const char *title, const std::string &name)
{
    if (const QString shots = qEnvironmentVariable("HALCYRA_IDLE_SHOTS"); !shots.isEmpty()) {
        QString file = QString::fromStdString(name);
        file.replace(u'/', u'-');
        x.grab(title).save(shots + u'/' + file + u".png");
    }
}

// The floor each scene is told against: the dot of its window's size.
Scene floorOf(Scene scene)
{
    switch (scene) {
    case Scene::WaitingClosed:
    case Scene::WorkingClosed:
    case Scene::FinishedClosed:
        return Scene::ThrobbingDotClosedSize;
    case Scene::WaitingOpen:
        return Scene::ThrobbingDotOpenSize;
    case Scene::ChatOpenWorking:
    case Scene::ChatBesideWaiting:
        return Scene::ThrobbingDotChatSize;
    case Scene::Walkthrough:
        return Scene::ThrobbingDotFullScreen;
    default:
        return scene;
    }
}

// What a round measured: each floor's CPU and GUI thread (by round, scene
// graph and floor), and each scene's ratios to its floor over the rounds
// (by the scene's name without its round).
struct Measured
{
    double cpu = 0, mainMs = 0;
};
std::map<std::tuple<int, Backend, Scene>, Measured> gFloors;
std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> gRatios;

void idleCpu(benchmark::State &state, Backend backend, Scene scene, Build build, const std::string &name,
             int round)
{
    for (auto _ : state) {
        std::vector<std::unique_ptr<QProcess>> sessionsAlive;
        std::string panelState; // the panel's, as its log told it
        XServer x;
        if (!x.start()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        // The floor is on the scene graph the app draws with: with none named,
        // the software one (each scene is a first launch, in a fresh home, which
        // draws with it while the driver is asked; this machine's driver,
        // llvmpipe, would keep it so).
        const bool floorScene = scene == Scene::ThrobbingDot || scene == Scene::ThrobbingDotClosedSize ||
                                scene == Scene::ThrobbingDotOpenSize ||
                                scene == Scene::ThrobbingDotChatSize ||
                                scene == Scene::ThrobbingDotFullScreen;
        Client client(x.name(), floorScene && backend == Backend::AsChosen ? Backend::Software : backend,
                      scene == Scene::Walkthrough);
        if (floorScene) {
            const QSize size = scene == Scene::ThrobbingDot             ? QSize(100, 60)
                               : scene == Scene::ThrobbingDotClosedSize ? kClosedPanel
                               : scene == Scene::ThrobbingDotChatSize   ? kChatPanel
                               : scene == Scene::ThrobbingDotFullScreen ? QSize(kScreenWidth, kScreenHeight)
                                                                        : kOpenPanel;
            if (!client.start(gSelf, {QStringLiteral("--throbbing-dot"),
                                      QStringLiteral("%1x%2").arg(size.width()).arg(size.height())}) ||
                !client.waitForLog(QStringLiteral("(shown)"))) {
                state.SkipWithError("the throbbing dot did not start");
                return;
            }
        } else if (scene == Scene::Walkthrough) {
            if (!client.start(appPath(build), {}) ||
                !client.waitForLog(QStringLiteral("(Walkthrough started)"))) {
                state.SkipWithError("the walkthrough did not start");
                return;
            }
            QThread::sleep(4); // its entrance: the dot rises, the glow and the first step fade in
            const QSize window = x.windowSize("Halcyra walkthrough");
            saveShot(x, "Halcyra walkthrough", name);
            state.SetLabel(QStringLiteral("walkthrough, window %1x%2")
                               .arg(window.width())
                               .arg(window.height())
                               .toStdString());
        } else {
            const QString app = appPath(build);
            if (!client.start(app, {})) {
                state.SkipWithError("halcyra did not start");
                return;
            }

            const std::optional<QString> socket = client.waitForLog(QStringLiteral("Listening on (\\S+)"));
            if (!socket) {
                state.SkipWithError("halcyra's hook socket did not open");
                return;
            }
            // Each session's process: a stand-in that the liveness check takes for
            // Claude Code (its command is ".../claude").
            QFile::link(QStringLiteral("/bin/sleep"), client.path(QStringLiteral("claude")));
            std::vector<std::unique_ptr<QProcess>> standIns;
            const bool waiting = scene != Scene::FinishedClosed && scene != Scene::WorkingClosed;
            const bool allWorking = scene == Scene::WorkingClosed;
            const bool working = scene == Scene::ChatOpenWorking || scene == Scene::ChatBesideWaiting;
            const int sessions = scene == Scene::ChatOpenWorking ? 1
                                 : working                       ? 2
                                 : allWorking                    ? kWorkingSessions
                                                                 : kSessions;
            for (int i = 0; i < sessions; ++i) {
                auto &standIn = standIns.emplace_back(std::make_unique<QProcess>());
                standIn->start(client.path(QStringLiteral("claude")), {QStringLiteral("3600")});
                standIn->waitForStarted(5000);
                const qint64 pid = standIn->processId();
                // The working session's chat shows what Claude Code recorded (a finished
                // session), under the spinner of its new turn.
                // (Transcripts are read only where Claude Code keeps them.)
                const QString projects =
                    client.path(QStringLiteral("home/.claude/projects/-home-dev-project-0"));
                const QString transcript =
                    projects + QStringLiteral("/00000000-0000-4000-8000-000000000000.jsonl");
                // The second session of a chat beside a waiting one is the waiting one.
                const bool chatSession = working && i == 0;
                if (chatSession) {
                    QDir().mkpath(projects);
                    QFile::copy(QStringLiteral(HALCYRA_RECORDED_TRANSCRIPT), transcript);
                }
                sendHookMessage(*socket, hookMessage(i, pid, QStringLiteral("UserPromptSubmit"),
                                                     QStringLiteral("processing"),
                                                     chatSession ? transcript : QString()));
                if (chatSession || allWorking)
                    continue;
                sendHookMessage(
                    *socket,
                    waiting ? hookMessage(i, pid, QStringLiteral("Stop"), QStringLiteral("waiting_for_input"))
                            : hookMessage(i, pid, QStringLiteral("Notification"), QStringLiteral("idle")));
            }
            sessionsAlive = std::move(standIns);
            QThread::sleep(2); // the launch flash, the notification's opening and the springs settle
            // Closed first (a click outside closes the panel), then opened by a
            // click on the notch where the scene wants it open.
            for (int attempt = 0; attempt < 3 && !client.panelContent().isEmpty(); ++attempt) {
                x.click(kScreenWidth / 4, 600);
                QThread::msleep(800);
            }
            if (scene == Scene::WaitingOpen || working) {
                x.click(kScreenWidth / 2, 8);
                QThread::msleep(800);
            }
            if (working) {
                // A double click on the working session's row opens its chat: the list's
                // first row, under the opened header, or its second where the waiting
                // session is listed first.
                const int rowY = scene == Scene::ChatBesideWaiting ? kFirstRowY + kRowHeight : kFirstRowY;
                x.click(kScreenWidth / 2, rowY);
                QThread::msleep(60);
                x.click(kScreenWidth / 2, rowY);
                QThread::msleep(800);
            }
            const QString content = client.panelContent();
            if ((scene == Scene::WaitingOpen || working) == content.isEmpty() ||
                (working && !content.contains(QStringLiteral("Chat"), Qt::CaseInsensitive))) {
                state.SkipWithError(
                    ("the panel is not in the scene's state (" + content.toStdString() + ")").c_str());
                return;
            }
            saveShot(x, "Halcyra", name);
            panelState = content.isEmpty() ? std::string("closed") : "open on " + content.toStdString();
        }
        // What the scene's making set going (a card's first drawing, the
        // shaders a new look compiles) dies down before the measured seconds.
        QThread::sleep(settleSeconds());
        client.drain();
        const qsizetype frames0 = countsFrames() ? client.framesDrawn() : 0;
        const double app0 = cpuSeconds(client.pid());
        const double main0 = cpuSeconds(client.pid(), client.pid());
        const double wakeups0 = mainThreadWakeups(client.pid());
        const double raster0 = threadsNamedSeconds(client.pid(), "llvmpipe-");
        const double render0 = threadsNamedSeconds(client.pid(), "QSGRenderThread");
        const double x0 = cpuSeconds(x.pid());
        QElapsedTimer wall;
        wall.start();
        if (!qEnvironmentVariableIsEmpty("HALCYRA_IDLE_PERF")) {
            QString file = QString::fromStdString(name);
            file.replace(u'/', u'-');
            QProcess perf;
            perf.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            perf.start(QStringLiteral("perf"),
                       {QStringLiteral("record"), QStringLiteral("-q"), QStringLiteral("-F"),
                        QStringLiteral("999"), QStringLiteral("-g"), QStringLiteral("-p"),
                        QString::number(client.pid()), QStringLiteral("-o"),
                        qEnvironmentVariable("HALCYRA_IDLE_PERF") + u'/' + file + u".data",
                        QStringLiteral("--"), QStringLiteral("sleep"), QString::number(measuredSeconds())});
            perf.waitForFinished(1000 * (measuredSeconds() + 30));
        } else {
            QThread::sleep(measuredSeconds());
        }
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const double app = cpuSeconds(client.pid()) - app0;
        const double mainThread = cpuSeconds(client.pid(), client.pid()) - main0;
        const double wakeups = mainThreadWakeups(client.pid()) - wakeups0;
        const double raster = threadsNamedSeconds(client.pid(), "llvmpipe-") - raster0;
        const double render = threadsNamedSeconds(client.pid(), "QSGRenderThread") - render0;
        const double xserver = cpuSeconds(x.pid()) - x0;
        const qsizetype frames = countsFrames() ? client.framesDrawn() - frames0 : 0;
        // The panel's window as measured (it shrinks to what the closed notch
        // draws a second after its springs settled).
        if (!panelState.empty()) {
            const QSize window = x.windowSize("Halcyra");
            state.SetLabel(
                panelState +
                QStringLiteral(", window %1x%2").arg(window.width()).arg(window.height()).toStdString());
        }
        for (auto &standIn : sessionsAlive) {
            standIn->kill();
            standIn->waitForFinished(1000);
        }
        client.drain();
        if (const QString logs = qEnvironmentVariable("HALCYRA_IDLE_LOGS"); !logs.isEmpty()) {
            QString file = QString::fromStdString(name);
            file.replace(u'/', u'-');
            QFile log(logs + u'/' + file + u".log");
            if (log.open(QIODevice::WriteOnly))
                log.write(client.log());
        }
        if (!client.running()) {
            state.SkipWithError("the program under test has quit");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["app_cpu_pct"] = 100 * app / seconds;
        state.counters["xserver_cpu_pct"] = 100 * xserver / seconds;
        // The GUI thread's milliseconds a second: the beats' work, bindings and scripts.
        state.counters["main_ms_per_s"] = 1000 * mainThread / seconds;
        state.counters["main_wakeups_per_s"] = wakeups / seconds;
        // The render thread's (none on the software scene graph, which draws on the GUI thread).
        if (render > 0)
            state.counters["render_ms_per_s"] = 1000 * render / seconds;
        if (backend == Backend::OpenGL)
            state.counters["app_cpu_beside_llvmpipe_pct"] = 100 * (app - raster) / seconds;
        if (countsFrames())
            state.counters["frames_per_s"] = double(frames) / seconds;
        const Measured measured{100 * app / seconds, 1000 * mainThread / seconds};
        if (floorScene) {
            gFloors[{round, backend, scene}] = measured;
        } else if (const auto floor = gFloors.find({round, backend, floorOf(scene)});
                   floor != gFloors.end() && floor->second.cpu > 0 && floor->second.mainMs > 0) {
            const double x = measured.cpu / floor->second.cpu;
            const double mainX = measured.mainMs / floor->second.mainMs;
            state.counters["x_dot"] = x;
            state.counters["main_x_dot"] = mainX;
            auto &[ratios, mainRatios] = gRatios[name];
            ratios.push_back(x);
            mainRatios.push_back(mainX);
        }
    }
}

// A scene's ratios to its floor over the rounds run before it.
void idleRatios(benchmark::State &state, const std::string &scene)
{
    for (auto _ : state) {
    }
    const auto found = gRatios.find(scene);
    if (found == gRatios.end()) {
        state.SkipWithError("the scene or its floor did not run");
        return;
    }
    halcyra::bench::reportRatios(state, "x_dot", found->second.first);
    halcyra::bench::reportRatios(state, "main_x_dot", found->second.second);
}

// The floor: one amber dot in a window of `size`, as bare as QtQuick gets,
// throbbing as the attention dot does: a new opacity 30 times a second.
int throbbingDot(int argc, char **argv, QSize size)
{
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setColor(Qt::black);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QTemporaryDir dir;
    const QString qml = dir.filePath(QStringLiteral("Dot.qml"));
    if (!halcyra::bench::writeThrobbingDotAt30Hz(qml))
        return 1;
    view.setSource(QUrl::fromLocalFile(qml));
    view.resize(size);
    view.show();
    fprintf(stdout, "shown\n");
    fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--throbbing-dot") == 0) {
            const QList<QByteArray> size = QByteArray(i + 1 < argc ? argv[i + 1] : "100x60").split('x');
            return throbbingDot(argc, argv, QSize(size.value(0).toInt(), size.value(1).toInt()));
        }
    }
    gSelf = QString::fromLocal8Bit(argv[0]);
    if (!gSelf.startsWith(u'/'))
        gSelf = QDir::current().absoluteFilePath(gSelf);
    const std::pair<const char *, Backend> backends[] = {
        {"software", Backend::Software}, {"opengl", Backend::OpenGL}, {"as_chosen", Backend::AsChosen}};
    // Each state of the panel right after the floor of its size.
    const std::pair<const char *, Scene> scenes[] = {
        {"throbbing_dot", Scene::ThrobbingDot},
        {"throbbing_dot_closed_panel_size", Scene::ThrobbingDotClosedSize},
        {"halcyra_20_waiting_closed", Scene::WaitingClosed},
        {"halcyra_10_working_closed", Scene::WorkingClosed},
        {"halcyra_20_finished_closed", Scene::FinishedClosed},
        {"throbbing_dot_open_panel_size", Scene::ThrobbingDotOpenSize},
        {"halcyra_20_waiting_open", Scene::WaitingOpen},
        {"throbbing_dot_chat_size", Scene::ThrobbingDotChatSize},
        {"halcyra_chat_open_working", Scene::ChatOpenWorking},
        {"halcyra_chat_beside_waiting", Scene::ChatBesideWaiting},
        {"throbbing_dot_full_screen", Scene::ThrobbingDotFullScreen},
        {"halcyra_walkthrough", Scene::Walkthrough}};
    const bool before = !qEnvironmentVariableIsEmpty("HALCYRA_IDLE_BEFORE");
    const int rounds = std::max(1, qEnvironmentVariableIntValue("HALCYRA_IDLE_ROUNDS"));
    std::vector<std::string> appScenes;
    const auto add = [&appScenes](const std::string &name, Backend backend, Scene scene, Build build,
                                  int round) {
        benchmark::RegisterBenchmark(name.c_str(),
                                     [backend, scene, build, name, round](benchmark::State &s) {
                                         idleCpu(s, backend, scene, build, name, round);
                                     })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
        if (round == 0 && floorOf(scene) != scene)
            appScenes.push_back(name);
    };
    for (int round = 0; round < rounds; ++round) {
        for (const auto &[backendName, backend] : backends) {
            for (const auto &[sceneName, scene] : scenes) {
                const std::string name = std::string("BM_IdleCpu/") + backendName + "/" + sceneName;
                const bool floor = std::string_view(sceneName).starts_with("throbbing_dot");
                if (before && !floor) {
                    add(name + "/before", backend, scene, Build::Before, round);
                    add(name + "/after", backend, scene, Build::This, round);
                } else {
                    add(name, backend, scene, Build::This, round);
                }
            }
        }
    }
    for (const std::string &scene : appScenes) {
        benchmark::RegisterBenchmark(
            ("BM_IdleCpuRatio/" + scene.substr(std::string("BM_IdleCpu/").size())).c_str(),
            [scene](benchmark::State &s) { idleRatios(s, scene); })
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
