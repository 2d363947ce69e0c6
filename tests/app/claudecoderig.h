// What the acceptance tests with the real Claude Code CLI run on: the
// stand-in model API (standin_api.py), the real halcyra executable with its
// folders, Claude Code in a pane of a private tmux server, and the rig that
// holds them for one scenario (kept on failure with its screen and logs).
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "appprocess.h"
#include "cardkeypress.h"
#include "privatedesktop.h"
#include "screenmarks.h"
#include "trywait.h"

#include <functional>
#include <memory>
#include <vector>

#include <X11/keysym.h>
#include <csignal>

namespace halcyra::testing::claudecode {

using namespace std::chrono_literals;

inline const QString kClaudeDir = QStringLiteral(HALCYRA_CLAUDE_CODE_DIR);
inline const QString kApiKey = QStringLiteral("sk-ant-offline-test-key-0000000000");

// Polls `ready` every 100 ms until it holds or `timeout`, scaled to this
// machine as every wait of the suite is (scaledWaitMs), passes.
inline bool waitUntil(const std::function<bool()> &ready, std::chrono::milliseconds timeout)
{
    const qint64 waitMs = scaledWaitMs(int(timeout.count()));
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > waitMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

inline QList<QJsonObject> readJsonLines(const QString &path)
{
    QList<QJsonObject> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            records.append(document.object());
    }
    return records;
}

// Runs `program` and answers its standard output, or a null string on failure.
inline QString run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = {})
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    return out.isNull() ? QStringLiteral("") : out;
}

// `text` as one word for /bin/sh.
inline QByteArray shellQuoted(const QString &text)
{
    return '\'' + text.toUtf8().replace('\'', "'\\''") + '\'';
}

// The stand-in model API: python3 standin_api.py on a free loopback port.
class StandInApi
{
public:
    explicit StandInApi(const QString &dir) : m_dir(dir) {}
    ~StandInApi()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Starts it and reads the port it listens on; when it does not come up,
    // failure() says why.
    bool start()
    {
        halcyra::testing::endWithTest(m_process);
        m_process.start(QStringLiteral("python3"),
                        {QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/app/standin_api.py"), m_dir, logPath()});
        // It prints its port as soon as it listens; a python3 start on a busy
        // machine can take many seconds, so only a long silence is a failure.
        const int kPortWaitMs = scaledWaitMs(60000);
        QElapsedTimer timer;
        timer.start();
        QByteArray port;
        while (!port.contains('\n') && timer.elapsed() < kPortWaitMs &&
               m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(200);
            port += m_process.readAllStandardOutput();
        }
        m_port = port.trimmed().toInt();
        if (m_port > 0)
            return true;
        // What it said on the way out, with how it ended.
        m_process.waitForFinished(2000);
        const QString said = QString::fromUtf8(m_process.readAllStandardError()).trimmed();
        const QString how = m_process.error() == QProcess::FailedToStart
                                ? QStringLiteral("python3 did not run: ") + m_process.errorString()
                            : m_process.state() != QProcess::NotRunning
                                ? QStringLiteral("no port within %1 ms (still running)").arg(kPortWaitMs)
                            : m_process.exitStatus() == QProcess::CrashExit
                                ? QStringLiteral("it crashed")
                                : QStringLiteral("it exited with code %1").arg(m_process.exitCode());
        m_failure = QStringLiteral("the stand-in API did not start: %1; its standard error:\n%2")
                        .arg(how, said.isEmpty() ? QStringLiteral("(nothing)") : said);
        return false;
    }
    QString failure() const { return m_failure; }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString logPath() const { return m_dir + QStringLiteral("/requests.jsonl"); }

    // The model's turns for the conversation whose prompt names `name`.
    void writeScenario(const QString &name, const QJsonArray &turns) const
    {
        QFile file(m_dir + u'/' + name + QStringLiteral(".json"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("turns"), turns}}).toJson());
    }

    // The bodies of the conversation requests (those offering tools) so far.
    QList<QJsonObject> conversationRequests() const
    {
        QList<QJsonObject> bodies;
        for (const QJsonObject &record : readJsonLines(logPath())) {
            const QJsonObject body = record.value(u"body").toObject();
            if (record.value(u"path").toString().startsWith(u"/v1/messages?") ||
                record.value(u"path").toString() == u"/v1/messages") {
                if (!body.value(u"tools").toArray().isEmpty())
                    bodies.append(body);
            }
        }
        return bodies;
    }

private:
    QString m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_failure;
};

// Every tool_result block for `toolUseId` in a request's messages.
inline QList<QJsonObject> toolResults(const QJsonObject &request, const QString &toolUseId)
{
    QList<QJsonObject> found;
    for (const QJsonValue &message : request.value(u"messages").toArray()) {
        for (const QJsonValue &block : message.toObject().value(u"content").toArray()) {
            const QJsonObject object = block.toObject();
            if (object.value(u"type").toString() == u"tool_result" &&
                object.value(u"tool_use_id").toString() == toolUseId)
                found.append(object);
        }
    }
    return found;
}

inline QString resultText(const QJsonObject &toolResult)
{
    const QJsonValue content = toolResult.value(u"content");
    if (content.isString())
        return content.toString();
    QStringList texts;
    for (const QJsonValue &block : content.toArray())
        texts << block.toObject().value(u"text").toString();
    return texts.join(u'\n');
}

// The application with everything it writes under one folder.
class App : public halcyra::testing::AppProcess
{
public:
    // The private tmux server is the default one for the app and Claude Code;
    // a returning user, so the notch only flashes open at launch. `executable`:
    // another build of the app; `path`: the PATH it and its terminals have;
    // `more`: further variables the app and its terminals have.
    App(const QString &root, const QString &display,
        const QString &executable = QStringLiteral(HALCYRA_APP_PATH),
        const QString &path = qEnvironmentVariable("PATH"),
        const QList<std::pair<QString, QString>> &more = {})
        : AppProcess(executable, root, display, {QStringLiteral("tmux")},
                     QList<std::pair<QString, QString>>{
                         {QStringLiteral("TMUX_TMPDIR"), root + QStringLiteral("/tmux")},
                         {QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
                         {QStringLiteral("PATH"), path}} +
                         more)
    {
        seedReturningUser();
    }
};

// The transcript Claude Code keeps for `sessionId` in the app's home, one
// record a line.
inline QList<QJsonObject> transcriptOf(const App &app, const QString &sessionId)
{
    QDirIterator it(app.path(QStringLiteral("home/.claude/projects")), {sessionId + QStringLiteral(".jsonl")},
                    QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? readJsonLines(it.next()) : QList<QJsonObject>{};
}

// The user gives the panel the keyboard for the card that popped without
// it, or that waits after an answer (each answer takes its own gesture), as
// the card's hint says: a tap of the left Control key after a pause in the
// typing. A panel that has the keys for a card (the user opened it, or
// gave them and has not answered yet) keeps them: a tap there would close
// it. True once the panel has the keyboard and the keys arrive.
inline bool giveKeyboard(PrivateDesktop &x, App &app, std::chrono::milliseconds timeout = 30s)
{
    bool given = cardKeysGiven(app) && app.waitForKeyboard(2s);
    for (int attempt = 0; attempt < 3 && !given; ++attempt) {
        if (!tapControl(x))
            return false;
        given =
            waitUntil([&] { return cardKeysGiven(app); }, timeout / 3) && app.waitForKeyboard(timeout / 3);
    }
    return given && keysReachThePanel(x, app);
}

// As giveKeyboard, for the app started at log position `since`: once it
// routes keys (its key monitor started), a tap gives the keyboard to the
// card that popped at start-up, and its panel then has the keyboard (the
// newest of its key window lines since then says it became the key window,
// and the newest of its gift lines that the keys were given).
// Unlike AppProcess::waitForKeyboard, what an earlier run of the app said
// does not count. Later waits on `app` go on from where they were.
inline bool waitForCardKeys(PrivateDesktop &x, App &app, qsizetype since,
                            std::chrono::milliseconds timeout = 30s)
{
    const qsizetype kept = app.position();
    app.seek(since);
    const auto keyWindow = [&] {
        const QStringList lines = app.linesSinceMatch(QStringLiteral("Panel (became|resigned) key window"));
        const QStringList gifts = app.linesSinceMatch(QStringLiteral(
            "The panel takes the keyboard, given by|The keyboard goes back to the window it came from|"
            "The card covers what the panel showed without"));
        return !lines.isEmpty() && lines.last().contains(u"became") && !gifts.isEmpty() &&
               gifts.last().contains(u"takes");
    };
    const bool routed = waitUntil(
        [&] { return !app.linesSinceMatch(QStringLiteral("Hotkey monitor started")).isEmpty(); }, timeout);
    bool given = routed && keyWindow();
    for (int attempt = 0; routed && attempt < 3 && !given; ++attempt) {
        if (!tapControl(x))
            break;
        given = waitUntil(keyWindow, timeout / 3);
    }
    app.seek(kept);
    return given && keysReachThePanel(x, app);
}

// A terminal of the user's as tmux holds it (a pane or a session of a tmux
// server in the app's tmux folder): what is typed there and what it shows.
class TmuxTerminal
{
public:
    // Presses keys in the terminal, as the user at it.
    bool sendKeys(const QStringList &keys) const
    {
        return !tmux(QStringList{QStringLiteral("send-keys"), QStringLiteral("-t"), m_target} + keys)
                    .isNull();
    }

    // Types `text` at Claude Code's prompt and submits it.
    bool submit(const QString &text) const
    {
        if (tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), m_target, QStringLiteral("-l"), text})
                .isNull())
            return false;
        // Claude Code takes the keys as a paste and draws it once the paste
        // is over: an Enter before that is a line break in the paste.
        const QString shown = text.right(40);
        if (!waitUntil([&] { return screen().contains(shown); }, 30s))
            return false;
        return sendKeys({QStringLiteral("Enter")});
    }

    // What stands at Claude Code's input prompt (the last "❯" line).
    QString inputLine() const
    {
        const QStringList lines = screen().split(u'\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (it->trimmed().startsWith(u"❯"))
                return it->trimmed().mid(1).trimmed();
        return {};
    }

    QString screen() const
    {
        return tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), m_target});
    }

    // The transcript Claude Code keeps for `sessionId`, one record a line.
    QList<QJsonObject> transcript(const QString &sessionId) const { return transcriptOf(m_app, sessionId); }

protected:
    // `server`: a tmux server of that name (`tmux -L`) instead of the default one.
    TmuxTerminal(const App &app, const QString &project, const QString &server, const QString &target = {})
        : m_app(app), m_project(project), m_server(server), m_target(target)
    {
    }

    QString tmux(const QStringList &args) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMUX_TMPDIR"), m_app.path(QStringLiteral("tmux")));
        env.remove(QStringLiteral("TMUX"));
        QStringList server{QStringLiteral("-f"), QStringLiteral("/dev/null")};
        if (!m_server.isEmpty())
            server << QStringLiteral("-L") << m_server;
        return run(QStringLiteral("tmux"), server + args, env);
    }

    const App &m_app;
    QString m_project;
    QString m_server;
    QString m_target; // the pane or session the keys go to
};

// Claude Code in a pane of the private tmux server, with the app's user
// environment, pointed at the stand-in API.
class ClaudeCode : public TmuxTerminal
{
public:
    // `server`: a tmux server of that name (`tmux -L`) instead of the default one.
    ClaudeCode(const App &app, const QString &project, const QString &server = {})
        : TmuxTerminal(app, project, server)
    {
    }
    // Claude Code writes its state on the way out: it is gone before the
    // temporary home is removed.
    ~ClaudeCode()
    {
        tmux({QStringLiteral("kill-server")});
        if (m_pid > 0 &&
            !waitUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(m_pid)); }, 5s)) {
            ::kill(pid_t(m_pid), SIGKILL);
            waitUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(m_pid)); }, 2s);
        }
    }

    // Claude Code's own state for a user past onboarding who trusts the
    // project and approved the key, so no dialog stands before the prompt.
    // A Notification hook of the user's own records Claude Code's
    // notifications beside the app's hooks. With `hooksLog`, every hook event
    // Claude Code sends is recorded there too (hook_recorder.py), for fixtures.
    void seedHome(const QString &notificationsLog, const QString &hooksLog = {}) const
    {
        const QString home = m_app.path(QStringLiteral("home"));
        const QJsonObject state{
            {QStringLiteral("hasCompletedOnboarding"), true},
            {QStringLiteral("lastOnboardingVersion"), version()},
            {QStringLiteral("lastReleaseNotesSeen"), version()},
            {QStringLiteral("theme"), QStringLiteral("dark")},
            {QStringLiteral("hasSeenAutoDefaultNotice"), true},
            {QStringLiteral("officialMarketplaceAutoInstallAttempted"), true},
            {QStringLiteral("customApiKeyResponses"),
             QJsonObject{{QStringLiteral("approved"), QJsonArray{kApiKey.right(20)}},
                         {QStringLiteral("rejected"), QJsonArray{}}}},
            {QStringLiteral("projects"),
             QJsonObject{{m_project, QJsonObject{{QStringLiteral("hasTrustDialogAccepted"), true},
                                                 {QStringLiteral("hasCompletedProjectOnboarding"), true}}}}}};
        QFile stateFile(home + QStringLiteral("/.claude.json"));
        if (stateFile.open(QIODevice::WriteOnly))
            stateFile.write(QJsonDocument(state).toJson());
        QDir().mkpath(home + QStringLiteral("/.claude"));
        const QJsonObject record{
            {QStringLiteral("type"), QStringLiteral("command")},
            {QStringLiteral("command"),
             QStringLiteral("cat >> %1; echo >> %1").arg(QString::fromUtf8(shellQuoted(notificationsLog)))}};
        QJsonObject hooks{{QStringLiteral("Notification"),
                           QJsonArray{QJsonObject{{QStringLiteral("hooks"), QJsonArray{record}}}}}};
        if (!hooksLog.isEmpty()) {
            const QJsonObject recorder{
                {QStringLiteral("type"), QStringLiteral("command")},
                {QStringLiteral("command"), QStringLiteral("python3 %1 %2")
                                                .arg(QString::fromUtf8(shellQuoted(QStringLiteral(
                                                         HALCYRA_SOURCE_ROOT "/tests/app/hook_recorder.py"))),
                                                     QString::fromUtf8(shellQuoted(hooksLog)))}};
            for (const char *event : {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest",
                                      "PostToolUse", "PostToolUseFailure", "Notification", "SubagentStart",
                                      "SubagentStop", "Stop", "PreCompact", "SessionEnd"}) {
                QJsonArray entries = hooks.value(QLatin1String(event)).toArray();
                entries.append(QJsonObject{{QStringLiteral("matcher"), QStringLiteral("*")},
                                           {QStringLiteral("hooks"), QJsonArray{recorder}}});
                hooks.insert(QLatin1String(event), entries);
            }
        }
        const QJsonObject settings{{QStringLiteral("hooks"), hooks}};
        QFile settingsFile(home + QStringLiteral("/.claude/settings.json"));
        if (settingsFile.open(QIODevice::WriteOnly))
            settingsFile.write(QJsonDocument(settings).toJson());
    }

    // One more hook of the user's own in ~/.claude/settings.json (before the
    // app merges its hooks), e.g. a slow check of every Bash command.
    void addUserHook(const QString &event, const QString &matcher, const QString &command) const
    {
        QFile file(m_app.path(QStringLiteral("home/.claude/settings.json")));
        if (!file.open(QIODevice::ReadOnly))
            return;
        QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonObject hooks = settings.value(u"hooks").toObject();
        QJsonArray entries = hooks.value(event).toArray();
        entries.append(
            QJsonObject{{QStringLiteral("matcher"), matcher},
                        {QStringLiteral("hooks"),
                         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("command")},
                                                {QStringLiteral("command"), command}}}}});
        hooks.insert(event, entries);
        settings.insert(QStringLiteral("hooks"), hooks);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(settings).toJson());
    }

    static QString executable() { return kClaudeDir + QStringLiteral("/node_modules/.bin/claude"); }
    static QString version()
    {
        static const QString v =
            run(executable(), {QStringLiteral("--version")}).section(u' ', 0, 0).trimmed();
        return v;
    }

    // Writes at `path` a shell script that starts Claude Code with
    // `arguments` in `project` against the stand-in API at `apiUrl`, in the
    // app's user environment (its home, its PATH) and without a display, as
    // a terminal of the user's would; with `outsideTmux`, as one that is not
    // in tmux either. Whether it was written whole.
    static bool writeLaunchScript(const App &app, const QString &path, const QString &project,
                                  const QString &apiUrl, const QStringList &arguments,
                                  bool outsideTmux = false)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "#!/bin/sh\n";
        const QProcessEnvironment env = app.userEnvironment();
        for (const QString &key : env.keys())
            text += "export " + key.toUtf8() + '=' + shellQuoted(env.value(key)) + '\n';
        text += "export ANTHROPIC_BASE_URL=" + shellQuoted(apiUrl) + '\n';
        text += "export ANTHROPIC_API_KEY=" + shellQuoted(kApiKey) + '\n';
        text += "export CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1\n";
        text += outsideTmux ? "unset TMUX TMUX_PANE DISPLAY\n" : "unset DISPLAY\n";
        text += "cd " + shellQuoted(project) + " || exit 1\n";
        text += "exec " + shellQuoted(executable());
        for (const QString &argument : arguments)
            text += ' ' + shellQuoted(argument);
        text += '\n';
        return file.write(text) == text.size();
    }

    // Starts Claude Code for `sessionId` in the permission mode `mode` (by
    // default one where a request waits for the user) and waits for its
    // prompt (in plan mode its footer says so instead).
    bool start(const QString &sessionId, const QString &apiUrl,
               const QString &mode = QStringLiteral("default"))
    {
        const QString script = m_project + QStringLiteral("/../claude-%1.sh").arg(sessionId.left(8));
        if (!writeLaunchScript(
                m_app, script, m_project, apiUrl,
                {QStringLiteral("--permission-mode"), mode, QStringLiteral("--session-id"), sessionId}))
            return false;
        m_target = tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-P"),
                         QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("-x"),
                         QStringLiteral("120"), QStringLiteral("-y"), QStringLiteral("40"),
                         QStringLiteral("/bin/sh ") + script})
                       .trimmed();
        if (m_target.isEmpty())
            return false;
        m_pid = tmux({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"), m_target,
                      QStringLiteral("#{pane_pid}")})
                    .trimmed()
                    .toLongLong();
        return waitUntil(
            [&] {
                const QString shown = screen();
                return shown.contains(u"for shortcuts") || shown.contains(u"plan mode on");
            },
            30s);
    }

    // Whether a terminal is attached to Claude Code's tmux session.
    bool hasClient() const
    {
        return !tmux({QStringLiteral("list-clients"), QStringLiteral("-t"), m_target}).trimmed().isEmpty();
    }

    // The command line that attaches a terminal to Claude Code's tmux session.
    QStringList attachCommand() const
    {
        QStringList command{QStringLiteral("tmux"), QStringLiteral("-f"), QStringLiteral("/dev/null")};
        if (!m_server.isEmpty())
            command << QStringLiteral("-L") << m_server;
        return command << QStringLiteral("attach-session") << QStringLiteral("-t") << m_target;
    }

private:
    qint64 m_pid = 0; // the pane's process: the shell that execs Claude Code
};

// Whether the model was sent a user message holding `text`.
inline bool modelWasSent(const StandInApi &api, const QString &text)
{
    for (const QJsonObject &request : api.conversationRequests()) {
        for (const QJsonValue &message : request.value(u"messages").toArray())
            if (message.toObject().value(u"role").toString() == u"user" &&
                QJsonDocument(message.toObject()).toJson().contains(text.toUtf8()))
                return true;
    }
    return false;
}

// The tool results for `toolUseId` in Claude Code's transcript.
inline QList<QJsonObject> transcriptToolResults(const QList<QJsonObject> &records, const QString &toolUseId)
{
    QList<QJsonObject> found;
    for (const QJsonObject &record : records) {
        if (record.value(u"type").toString() != u"user")
            continue;
        for (const QJsonValue &block : record.value(u"message").toObject().value(u"content").toArray()) {
            const QJsonObject object = block.toObject();
            if (object.value(u"type").toString() == u"tool_result" &&
                object.value(u"tool_use_id").toString() == toolUseId) {
                QJsonObject result = object;
                result.insert(QStringLiteral("toolUseResult"), record.value(u"toolUseResult"));
                found.append(result);
            }
        }
    }
    return found;
}

// A chat row of `kind` with `text` as the app's debug log tells it: by the
// characters of its text, never the text ("user:25"). For ASCII texts.
inline QString said(const QString &kind, const QString &text)
{
    return kind + u':' + QString::number(text.size());
}

inline QJsonObject textBlock(const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

inline QJsonObject toolUse(const QString &id, const QString &name, const QJsonObject &input)
{
    return {{QStringLiteral("type"), QStringLiteral("tool_use")},
            {QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("input"), input}};
}

// A Bash call that writes the file `marker`, as the scenarios' commands do.
inline QJsonObject markerBash(const QString &id, const QString &marker, const QString &description)
{
    return toolUse(id, QStringLiteral("Bash"),
                   {{QStringLiteral("command"),
                     QStringLiteral("echo written > %1").arg(QString::fromUtf8(shellQuoted(marker)))},
                    {QStringLiteral("description"), description}});
}

// Why the scenarios cannot run here (Claude Code or tmux missing), or empty.
inline QString unavailable()
{
    if (!QFile::exists(ClaudeCode::executable())) {
        QFile reason(kClaudeDir + QStringLiteral("/unavailable"));
        const QString why = reason.open(QIODevice::ReadOnly)
                                ? QString::fromUtf8(reason.readAll()).trimmed()
                                : QStringLiteral("scripts/install-claude-code did not run");
        return QStringLiteral("Claude Code is not installed in %1: %2").arg(kClaudeDir, why);
    }
    if (ClaudeCode::version().isEmpty())
        return QStringLiteral("the installed Claude Code does not run here");
    if (run(QStringLiteral("tmux"), {QStringLiteral("-V")}).isNull())
        return QStringLiteral("tmux is not installed");
    return {};
}

// The AskUserQuestion input of a question with two answers, "hello" and
// "bonjour" (the second one's key is 2).
inline QJsonObject greetingQuestion()
{
    return {
        {QStringLiteral("questions"),
         QJsonArray{QJsonObject{
             {QStringLiteral("question"), QStringLiteral("Which greeting should I write?")},
             {QStringLiteral("header"), QStringLiteral("Greeting")},
             {QStringLiteral("multiSelect"), false},
             {QStringLiteral("options"),
              QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("hello")},
                                     {QStringLiteral("description"), QStringLiteral("Write hello")}},
                         QJsonObject{{QStringLiteral("label"), QStringLiteral("bonjour")},
                                     {QStringLiteral("description"), QStringLiteral("Write bonjour")}}}}}}}};
}

// How Rig::bringUp() brings a scenario up (fields in this order, e.g.
// BRING_UP(m_rig, .startApp = false, .env = {...})).
struct BringUp
{
    // The app started, its hooks installed and its launch flash over; else
    // it is left to the scenario, set to look for running sessions as it
    // starts.
    bool startApp = true;
    // More variables the app and its terminals have.
    QList<std::pair<QString, QString>> env = {};
    // Claude Code in a tmux server of this name (`tmux -L`), not the rig's own.
    QString tmuxServer = {};
    // Another build of the app, and the PATH it and its terminals have.
    QString executable = QStringLiteral(HALCYRA_APP_PATH);
    QString path = qEnvironmentVariable("PATH");
};

// Everything one scenario runs on, kept until the scenario's cleanup so a
// failure can be recorded with the state it failed in.
struct Rig
{
    halcyra::testing::PrivateDesktop x;
    QTemporaryDir root;
    std::unique_ptr<StandInApi> api;
    std::unique_ptr<App> app;
    std::unique_ptr<ClaudeCode> claude;
    // More Claude Codes beside the first, in the same tmux server.
    std::vector<std::unique_ptr<ClaudeCode>> others;
    // The user's terminal window (attachXterm), ended before the rest.
    std::unique_ptr<QProcess> xterm;

    // The desktop, the stand-in API, the app (its chat rows logged) and
    // Claude Code's home, ready for a scenario (BringUp says how). A desktop
    // program this machine lacks sets `skip` to why; a part that does not
    // come up, however long it was waited for, fails the test (QVERIFY) with
    // what it waited for. Use BRING_UP (or SCENARIO), which ends the test
    // function in both cases: QSKIP and a failed check end only the function
    // they are written in.
    void bringUp(QString &skip, const BringUp &how)
    {
        if (!x.start()) {
            if (x.absent())
                skip = x.failure();
            else
                QFAIL(qPrintable(u"the private desktop did not come up: " + x.failure()));
            return;
        }
        const QString project = root.filePath(QStringLiteral("project"));
        QDir().mkpath(project);
        QDir().mkpath(root.filePath(QStringLiteral("api")));
        api = std::make_unique<StandInApi>(root.filePath(QStringLiteral("api")));
        QVERIFY2(api->start(), qPrintable(api->failure()));
        app = std::make_unique<App>(root.path(), x.displayName(), how.executable, how.path, how.env);
        app->addLogRules(QStringLiteral("halcyra.ChatRows.debug=true"));
        claude = std::make_unique<ClaudeCode>(*app, project, how.tmuxServer);
        claude->seedHome(root.filePath(QStringLiteral("notifications.jsonl")), hooksLog());
        if (!how.startApp) {
            app->enableDiscovery();
            return;
        }
        app->start();
        QVERIFY2(app->waitForLog(QStringLiteral("Hooks installed"), 60s),
                 qPrintable(u"the hooks were not installed:\n" + app->tail()));
        app->rewind();
        QVERIFY2(app->waitForLog(QStringLiteral("Panel closed"), 30s), "the launch flash stayed open");
    }

    QString project() const { return root.filePath(QStringLiteral("project")); }

    // The user's terminal: an xterm below the notch attached to `at`'s tmux
    // session (outside the app's tmux), up with the scenario. `before` is set
    // to the windows managed before it, for clickIntoNewWindow. Whether it
    // started and attached; else `why` says which did not.
    bool attachXterm(const ClaudeCode &at, QList<quint64> &before, QString &why)
    {
        before = x.managedWindows();
        xterm = std::make_unique<QProcess>();
        QProcessEnvironment env = app->userEnvironment();
        env.remove(QStringLiteral("TMUX"));
        xterm->setProcessEnvironment(env);
        halcyra::testing::endWithTest(*xterm);
        xterm->start(
            QStringLiteral("xterm"),
            QStringList{QStringLiteral("-geometry"), QStringLiteral("110x30+40+300"), QStringLiteral("-e")} +
                at.attachCommand());
        if (!xterm->waitForStarted(scaledWaitMs(10000))) {
            why = QStringLiteral("xterm did not start");
            return false;
        }
        if (!waitUntil([&] { return at.hasClient(); }, 30s)) {
            why = QStringLiteral("the xterm did not attach to Claude Code");
            return false;
        }
        return true;
    }

    // Types `line` through the desktop's keyboard, as the user at the
    // terminal window `terminal` does, and waits until it stands at `at`'s
    // prompt. Whether it does; else `why` says what the prompt shows, which
    // window has the focus and the app's log lines matching `appLines` since
    // the log position `since`.
    bool typeIntoPrompt(const TmuxTerminal &at, const QString &line, quint64 terminal, qsizetype since,
                        const QString &appLines, std::chrono::milliseconds timeout, QString &why)
    {
        if (!x.typeText(line)) {
            why = u"no key types \"" + line + u'"';
            return false;
        }
        if (waitUntil([&] { return at.inputLine() == line; }, timeout))
            return true;
        app->seek(since);
        why =
            QStringLiteral("the typed line did not reach Claude Code's prompt (it shows \"%1\"; the focus is "
                           "on 0x%2, the terminal is 0x%3); the app took: %4")
                .arg(at.inputLine())
                .arg(x.activeWindow(), 0, 16)
                .arg(terminal, 0, 16)
                .arg(app->linesSinceMatch(appLines).join(u"; "));
        return false;
    }

    // The phase the app's write-ahead log last recorded for `sessionId`
    // (what a restart restores), empty when it holds none.
    QString loggedPhase(const QString &sessionId) const
    {
        QString phase;
        for (const QJsonObject &entry :
             readJsonLines(root.filePath(QStringLiteral("data/Halcyra/sessions.wal")))) {
            if (entry.value(u"sid").toString() != sessionId)
                continue;
            phase = entry.value(u"op").toString() == u"set" ? entry.value(u"phase").toString() : QString();
        }
        return phase;
    }

    // Opens the chat of the list's first session: a click on the notch (the
    // panel closed first when something opened it), a double click on the
    // list's row. A card that takes the panel meanwhile (a session's start,
    // a turn's end) is closed and the list tried again, as a user would.
    // Whether the chat is the panel's view; `why` says what the app logged
    // when it is not.
    bool openChat(QString *why = nullptr)
    {
        const QPoint notch = halcyra::testing::notchOn(x);
        const QPoint row = halcyra::testing::firstListRowOn(x);
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Later waits look only at what the clicks bring.
            app->skipToEnd();
            if (app->lastMatch(QStringLiteral("Panel (opened|closed) on")).captured(1) == u"opened") {
                x.click(notch);
                app->waitForLog(QStringLiteral("Panel closed"), 10s);
            }
            // Past the closing (a launch flash's or the click's above).
            QTest::qWait(800);
            x.click(notch);
            if (!app->waitForLog(QStringLiteral("Panel opened on instances \\(click\\)"), 10s))
                continue;
            // The list's rows take clicks once the panel has opened out.
            if (!halcyra::testing::settledMark(x, root.path(), halcyra::testing::findMenuButton))
                continue;
            x.click(row);
            x.click(row);
            if (app->waitForLog(QStringLiteral("Panel opened on chat"), 10s))
                return true;
        }
        if (why)
            *why = u"the session's chat never opened:\n" + app->tail();
        return false;
    }

    // Opens the card of the list's first session (one waiting for a
    // decision ranks first), as a user does from wherever the panel is: a
    // closed panel opened with a click on the notch (it comes back on the
    // chat it was closed on), a chat left by a click on its header (its way
    // back to the list), another view closed with Escape, then a single
    // click on the list's row. Whether a card is the panel's view; `why`
    // says what the app logged when it is not.
    bool openRowCard(QString *why = nullptr)
    {
        const QPoint notch = halcyra::testing::notchOn(x);
        const QPoint row = halcyra::testing::firstListRowOn(x);
        for (int step = 0; step < 8; ++step) {
            app->skipToEnd();
            const QRegularExpressionMatch panel =
                app->lastMatch(QStringLiteral("Panel (opened|closed) on (\\w+)"));
            if (panel.captured(1) != u"opened") {
                // Past the closing.
                QTest::qWait(800);
                x.click(notch);
                app->waitForLog(QStringLiteral("Panel opened on \\w+ \\(click\\)"), 10s);
                continue;
            }
            if (panel.captured(2) != u"chat" && panel.captured(2) != u"instances") {
                x.pressKey(XK_Escape);
                app->waitForLog(QStringLiteral("Panel closed"), 5s);
                continue;
            }
            if (panel.captured(2) == u"chat") {
                x.click(row); // the chat's header, where the list's first row will be
                app->waitForLog(QStringLiteral("Panel opened on instances"), 10s);
                continue;
            }
            // The list's rows take clicks once the panel has opened out.
            if (!halcyra::testing::settledMark(x, root.path(), halcyra::testing::findMenuButton))
                continue;
            x.click(row);
            if (app->waitForLog(QStringLiteral("Panel opened on inputRequest \\(click\\)"), 10s))
                return true;
        }
        if (why)
            *why = u"the session's card never opened from the list:\n" + app->tail();
        return false;
    }

    // Where Claude Code's hook events are recorded when fixtures are being
    // recorded (HALCYRA_RECORD_FIXTURES names the folder), else empty.
    QString hooksLog() const
    {
        return qEnvironmentVariableIsEmpty("HALCYRA_RECORD_FIXTURES")
                   ? QString()
                   : root.filePath(QStringLiteral("hooks.jsonl"));
    }

    // With HALCYRA_RECORD_FIXTURES=DIR, keeps what Claude Code wrote in this
    // run as the recorded case DIR/NAME: its hook events (hooks.jsonl, in the
    // order they came, each {"event", "payload", "env"}) and its transcripts
    // (transcripts/<project folder>/..., subagents included), the run's
    // folders written as a user's (/home/dev, /home/dev/project).
    void recordFixture(const QString &name) const
    {
        const QString base = qEnvironmentVariable("HALCYRA_RECORD_FIXTURES");
        if (base.isEmpty())
            return;
        const QString dir = base + u'/' + name;
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString project = root.filePath(QStringLiteral("project"));
        QString projectKey = project;
        projectKey.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("-"));
        const QList<std::pair<QString, QString>> renames{
            {root.filePath(QStringLiteral("home")), QStringLiteral("/home/dev")},
            {project, QStringLiteral("/home/dev/project")},
            {projectKey, QStringLiteral("-home-dev-project")},
            {root.path(), QStringLiteral("/tmp/halcyra-run")}};
        const auto copy = [&](const QString &from, const QString &to) {
            QFile in(from);
            QFile out(to);
            if (!in.open(QIODevice::ReadOnly) || !QDir().mkpath(QFileInfo(to).path()) ||
                !out.open(QIODevice::WriteOnly))
                return;
            QString text = QString::fromUtf8(in.readAll());
            for (const auto &[was, is] : renames)
                text.replace(was, is);
            out.write(text.toUtf8());
        };
        copy(hooksLog(), dir + QStringLiteral("/hooks.jsonl"));
        const QString projects = root.filePath(QStringLiteral("home/.claude/projects/")) + projectKey;
        QDirIterator it(projects, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            copy(file, dir + QStringLiteral("/transcripts/-home-dev-project/") +
                           QDir(projects).relativeFilePath(file));
        }
        qInfo().noquote() << "Recorded the run in" << dir;
    }

    // Keeps what the failed scenario left (the screen, Claude Code's
    // terminal, the app's log, Claude Code's transcripts and what the model
    // API was sent) in the build's tests/app/TEST-failures/SCENARIO.
    void keepFailure(const QString &test) const
    {
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString name = QString(tag.isEmpty() ? QString::fromLatin1(QTest::currentTestFunction()) : tag)
                                 .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));
        const QString dir =
            QStringLiteral(HALCYRA_BINARY_ROOT "/tests/app/") + test + QStringLiteral("-failures/") + name;
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        x.screenshot(dir + QStringLiteral("/screen.png"));
        auto write = [&](const QString &file, const QByteArray &data) {
            QFile out(dir + u'/' + file);
            if (out.open(QIODevice::WriteOnly))
                out.write(data);
        };
        if (claude)
            write(QStringLiteral("claude-terminal.txt"), claude->screen().toUtf8());
        for (std::size_t i = 0; i < others.size(); ++i)
            write(QStringLiteral("claude-terminal-%1.txt").arg(i + 2), others[i]->screen().toUtf8());
        if (app) {
            write(QStringLiteral("halcyra.log"), app->log());
            // Claude Code's transcripts: what the app had to read.
            QDirIterator it(app->path(QStringLiteral("home/.claude/projects")), {QStringLiteral("*.jsonl")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                QFile::copy(file, dir + u'/' + QFileInfo(file).fileName());
            }
        }
        if (api)
            QFile::copy(api->logPath(), dir + QStringLiteral("/api-requests.jsonl"));
        QFile::copy(root.path() + QStringLiteral("/notifications.jsonl"),
                    dir + QStringLiteral("/notifications.jsonl"));
        qWarning().noquote() << "Kept the failed scenario's screen, terminal and logs in" << dir;
    }
};

} // namespace halcyra::testing::claudecode

// Brings `rig` (a std::unique_ptr<Rig>) up with BringUp{...}, then ends the
// test function where it did not come up: skipped when a desktop program is
// not installed here, failed otherwise (a slow part is waited for).
#define BRING_UP(rig, ...)                                                                                   \
    do {                                                                                                     \
        rig = std::make_unique<::halcyra::testing::claudecode::Rig>();                                       \
        QString skip_;                                                                                       \
        rig->bringUp(skip_, ::halcyra::testing::claudecode::BringUp{__VA_ARGS__});                           \
        if (!skip_.isEmpty())                                                                                \
            QSKIP_ABSENT(skip_);                                                                             \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

// The prologue of a scenario of a ClaudeCodeTest: its rig brought up as
// BRING_UP(m_rig, ...) brings it (the same BringUp fields), then in the test
// function `rig`, `app`, `claude` (the first Claude Code, not started yet),
// `project` (its folder), `sessionId` (a new one for it) and `session` (the
// id's first eight characters, as the app's log writes it).
#define SCENARIO(...)                                                                                        \
    BRING_UP(m_rig __VA_OPT__(, ) __VA_ARGS__);                                                              \
    [[maybe_unused]] ::halcyra::testing::claudecode::Rig &rig = *m_rig;                                      \
    [[maybe_unused]] ::halcyra::testing::claudecode::App &app = *rig.app;                                    \
    [[maybe_unused]] ::halcyra::testing::claudecode::ClaudeCode &claude = *rig.claude;                       \
    [[maybe_unused]] const QString project = rig.project();                                                  \
    [[maybe_unused]] const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);           \
    [[maybe_unused]] const QString session = sessionId.left(8)

namespace halcyra::testing::claudecode {

// What every real-CLI test class shares: the rig of the scenario running
// (`m_rig`, brought up by SCENARIO or BRING_UP), the skip of the whole test
// where Claude Code or tmux cannot run here, and the cleanup that keeps a
// failed scenario's screen, terminals and logs (keepFailure) before the rig
// goes. `testName` names the folder they are kept in.
class ClaudeCodeTest : public QObject
{
    Q_OBJECT

public:
    explicit ClaudeCodeTest(const QString &testName) : m_testName(testName) {}

protected:
    std::unique_ptr<Rig> m_rig;

private slots:
    void initTestCase()
    {
        if (const QString why = unavailable(); !why.isEmpty())
            QSKIP_ABSENT(why);
    }

    void cleanup()
    {
        if (m_rig && QTest::currentTestFailed())
            m_rig->keepFailure(m_testName);
        m_rig.reset();
    }

private:
    QString m_testName;
};

} // namespace halcyra::testing::claudecode

namespace halcyra::testing::claudecode {

// Clicks at `point` into a window the window manager took on after `before`
// (its client list then), as a user clicks into a terminal that has just come
// up, until that window has the keyboard: its id, or 0 with `why` saying who
// has the keyboard instead. A click before the window manager has taken the
// window on lands on the bare desktop, and a window it maps after a click is
// not given the keyboard: the click comes once the window is managed, and
// again when the keyboard does not follow (a panel that opened over it is
// closed first, as a user would).
inline quint64 clickIntoNewWindow(Rig &rig, const QList<quint64> &before, QPoint point, QString &why)
{
    using namespace std::chrono_literals;
    const auto fresh = [&] {
        QList<quint64> windows = rig.x.managedWindows();
        windows.removeIf([&](quint64 window) { return before.contains(window); });
        return windows;
    };
    if (!waitUntil([&] { return !fresh().isEmpty(); }, 60s)) {
        why = QStringLiteral("no new window was taken on by the window manager");
        return 0;
    }
    quint64 active = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (rig.app &&
            rig.app->lastMatch(QStringLiteral("Panel (opened|closed) on")).captured(1) == u"opened") {
            rig.x.click(notchOn(rig.x));
            rig.app->waitForLog(QStringLiteral("Panel closed"), 10s);
        }
        if (!rig.x.click(point))
            break;
        if (waitUntil(
                [&] {
                    active = rig.x.activeWindow();
                    return fresh().contains(active);
                },
                15s))
            return active;
        qInfo().noquote() << QStringLiteral("The click did not give a new window the keyboard (0x%1 has it); "
                                            "clicking again")
                                 .arg(active, 0, 16);
    }
    QStringList windows;
    for (const quint64 window : fresh())
        windows << QString::number(window, 16);
    why = QStringLiteral("none of the new windows (%1) took the keyboard; 0x%2 has it")
              .arg(windows.join(u", "))
              .arg(active, 0, 16);
    return 0;
}

} // namespace halcyra::testing::claudecode
