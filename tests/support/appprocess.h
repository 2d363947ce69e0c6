#pragma once

// The real halcyra executable in a private home, for end-to-end tests: its
// folders and environment, a reader of its log, and the hook command it
// installs for Claude Code.

#include "leftovers.h"
#include "qmlwarnings.h"
#include "trywait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <optional>
#include <utility>

namespace halcyra::testing {

class AppProcess
{
public:
    // `root` holds home, config, data, cache and runtime, plus `privateDirs`
    // (0700 like runtime); `userEnvironment` is added to what a terminal
    // beside the app has.
    AppProcess(const QString &executable, const QString &root, const QString &display,
               const QStringList &privateDirs = {},
               const QList<std::pair<QString, QString>> &userEnvironment = {})
        : m_executable(executable), m_root(root)
    {
        // The app, and all that it and its terminals start, carry this test's mark.
        reapLeftoversOnExit();
        m_env.insert(QString::fromLatin1(kTestRunVariable), qEnvironmentVariable(kTestRunVariable));
        for (const char *dir : {"home", "config", "data", "cache"})
            QDir().mkpath(path(QLatin1String(dir)));
        for (const QString &dir : QStringList{QStringLiteral("runtime")} + privateDirs) {
            QDir().mkpath(path(dir));
            QFile::setPermissions(path(dir),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        m_env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        m_env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        m_env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
        m_env.insert(QStringLiteral("DISPLAY"), display);
        for (const auto &[name, value] : userEnvironment)
            m_env.insert(name, value);
        m_userEnv = m_env;
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"),
                     qEnvironmentVariable("HALCYRA_ACCEPTANCE_LOG_RULES",
                                          QStringLiteral("halcyra.NotchRoot.debug=true")));
        m_env.insert(QStringLiteral("HALCYRA_DISABLE_DISCOVERY"), QStringLiteral("1"));
        // A sanitized build's app runs under the same options (and suppressions) as its tests.
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                m_env.insert(QLatin1String(name), qEnvironmentVariable(name));
        }
    }

    ~AppProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
        }
    }

    AppProcess(const AppProcess &) = delete;
    AppProcess &operator=(const AppProcess &) = delete;

    QString path(const QString &name) const { return m_root + u'/' + name; }
    qint64 processId() const { return m_process.processId(); }
    // The user's environment: what a terminal started beside the app has.
    const QProcessEnvironment &userEnvironment() const { return m_userEnv; }

    // More logging rules for the app, after those it starts with.
    void addLogRules(const QString &rules)
    {
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"),
                     m_env.value(QStringLiteral("QT_LOGGING_RULES")) + u';' + rules);
    }
    // One variable of the app's own environment set, or removed when empty
    // (the scene graph, for one: the app is started on the software one).
    void setAppEnvironment(const QString &name, const QString &value)
    {
        if (value.isEmpty())
            m_env.remove(name);
        else
            m_env.insert(name, value);
    }
    // The app looks for Claude Code sessions already running when it starts
    // (off by default, so a test sees only its own sessions).
    void enableDiscovery() { m_env.remove(QStringLiteral("HALCYRA_DISABLE_DISCOVERY")); }

    // A user who has launched Halcyra before and answered the analytics
    // question: the notch only flashes open at launch.
    void seedReturningUser()
    {
        QDir().mkpath(path(QStringLiteral("config/Halcyra")));
        QFile settings(path(QStringLiteral("config/Halcyra/Halcyra.conf")));
        if (settings.open(QIODevice::WriteOnly))
            settings.write("[General]\nhasLaunchedBefore=true\nhasCompletedOnboarding=true\n"
                           "telemetryFirstLaunchPromptShown=true\n");
    }

    void start()
    {
        m_process.setProcessEnvironment(m_env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        endWithTest(m_process);
        m_process.start(m_executable, {});
        m_process.waitForStarted(10000);
    }

    // Waits until a log line after the last one matched matches `pattern`,
    // for `timeout` scaled to this machine (scaledWaitMs).
    std::optional<QRegularExpressionMatch>
    waitForLog(const QString &pattern, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const QRegularExpression expression(pattern);
        const qint64 waitMs = scaledWaitMs(int(timeout.count()));
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const QStringList lines = readLines();
            for (qsizetype i = m_seen; i < lines.size(); ++i) {
                const QRegularExpressionMatch match = expression.match(lines.at(i));
                if (match.hasMatch()) {
                    m_seen = i + 1;
                    return match;
                }
            }
            if (timer.elapsed() > waitMs || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            QTest::qWait(50);
        }
    }

    // Waits until the panel has the keyboard: the newest of its key window
    // lines says it became the key window (it may have already). Scaled as
    // waitForLog is.
    bool waitForKeyboard(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        const auto has = [&] {
            return lastMatch(QStringLiteral("Panel (became|resigned) key window")).captured(1) == u"became";
        };
        return has() || (QTest::qWaitFor(has, scaledWaitMs(int(timeout.count()))) && has());
    }

    // The log lines after the last one matched that match `pattern`.
    QStringList linesSinceMatch(const QString &pattern)
    {
        const QRegularExpression expression(pattern);
        QStringList found;
        const QStringList lines = readLines();
        for (qsizetype i = m_seen; i < lines.size(); ++i)
            if (expression.match(lines.at(i)).hasMatch())
                found << lines.at(i);
        return found;
    }

    // The newest line so far that matches `pattern`.
    QRegularExpressionMatch lastMatch(const QString &pattern)
    {
        const QRegularExpression expression(pattern);
        const QStringList lines = readLines();
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const QRegularExpressionMatch match = expression.match(lines.at(i));
            if (match.hasMatch())
                return match;
        }
        return {};
    }

    // Asks the app to quit as the session manager would; its exit code, or -1
    // when it had to be killed.
    int quit()
    {
        // The app may have gone already (its menu's Quit): waitForFinished()
        // says false for a process that has finished.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(15000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
                return -1;
            }
        }
        readLines();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // Later waits look only at what the app logs from now on.
    void skipToEnd()
    {
        while (waitForLog(QStringLiteral("."), std::chrono::milliseconds(0))) {
        }
    }
    // Later waits look at the whole log again, or from a kept position.
    void rewind() { m_seen = 0; }
    qsizetype position() const { return m_seen; }
    void seek(qsizetype position) { m_seen = position; }

    QByteArray log()
    {
        readLines();
        return m_log;
    }

    // The warnings our QML modules printed so far (the view tests' gate,
    // applied to the real application).
    QStringList qmlWarnings() { return ourQmlWarnings(readLines()); }

    // The last 25 lines the app logged, a run of one line said over and
    // over (a key pressed until the app takes it) told once, with its count.
    QString tail() const
    {
        QStringList lines;
        QString previous;
        int repeats = 0;
        const auto flush = [&] {
            if (repeats > 1)
                lines << QStringLiteral("  (the line above %1 times)").arg(repeats);
        };
        for (const QString &line : QString::fromUtf8(m_log).split(u'\n')) {
            if (!lines.isEmpty() && line == previous) {
                ++repeats;
                continue;
            }
            flush();
            lines << line;
            previous = line;
            repeats = 1;
        }
        flush();
        return lines.mid(qMax(0, int(lines.size()) - 25)).join(u'\n');
    }

private:
    // Every whole line the app has logged so far.
    QStringList readLines()
    {
        m_log += m_process.readAll();
        return QString::fromUtf8(m_log.left(m_log.lastIndexOf('\n') + 1)).split(u'\n');
    }

    QString m_executable;
    QString m_root;
    QProcessEnvironment m_env;
    QProcessEnvironment m_userEnv;
    QProcess m_process;
    QByteArray m_log;
    qsizetype m_seen = 0;
};

// The command the app installed for `event` in the Claude Code settings of
// `home` (empty: none).
inline QString installedCommand(const QString &home, const QString &event)
{
    QFile file(home + QStringLiteral("/.claude/settings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject hooks = QJsonDocument::fromJson(file.readAll()).object().value(u"hooks").toObject();
    for (const QJsonValue &entry : hooks.value(event).toArray())
        for (const QJsonValue &hook : entry.toObject().value(u"hooks").toArray())
            if (const QString command = hook.toObject().value(u"command").toString();
                command.contains(u"halcyra-state.py"))
                return command;
    return {};
}

} // namespace halcyra::testing
