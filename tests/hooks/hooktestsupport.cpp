/*
 * Test helpers for the hook tests: scoped environment overrides, a throwaway home folder, capture
 * of log output, fixture loading, and running Python with piped input. TempHome and ScopedEnv
 * record the prior values when built and write them back when destroyed. LogCapture swaps in a
 * message handler that appends to one mutex-guarded list shared by every instance, then passes
 * each message on to the handler it replaced. startPython and finish are used as a pair: the first
 * starts the interpreter and delivers all of stdin, the second waits with a scaled timeout and
 * collects stdout.
 */
#include "hooktestsupport.h"

#include "hooks/hookinstaller.h"
#include "trywait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QStandardPaths>

namespace hooktest {

namespace {

// Guards logLines, since a message can be logged from any thread.
QMutex logMutex;
// Lines gathered since the latest LogCapture was built, each one the category, a blank, then the
// message.
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

// The inner block drops the lock before chaining, so the previous handler never runs while
// logMutex is held.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker locker(&logMutex);
        // A null category becomes empty, which gives a line that starts with a blank.
        logLines << QString::fromUtf8(context.category ? context.category : "") + QLatin1Char(' ') + message;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

TempHome::TempHome(const QString &homeName)
{
    // m_dir is built first as a member, so the home folder always lies inside it, and a homeName
    // with blanks or quotes stays verbatim in the path.
    m_home = m_dir.path() + QLatin1Char('/') + homeName;
    QDir().mkpath(m_home);
    const QList<QPair<const char *, QString>> vars{
        {"HOME", m_home},
        {"XDG_CONFIG_HOME", m_home + QStringLiteral("/.config")},
        {"XDG_CACHE_HOME", m_home + QStringLiteral("/.cache")},
        {"XDG_DATA_HOME", m_home + QStringLiteral("/.local/share")},
    };
    for (const auto &[name, value] : vars) {
        m_saved.append({name, qgetenv(name)});
        qputenv(name, value.toUtf8());
    }
}

TempHome::~TempHome()
{
    for (const auto &[name, value] : m_saved)
        qputenv(name.constData(), value);
}

// m_had is read apart from m_old because an unset variable and one set to empty both give an empty
// qgetenv result.
ScopedEnv::ScopedEnv(const char *name, const QString &value)
    : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
{
    // Only a null QString unsets; an empty but non-null string sets the variable to empty.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

// Clearing here means lines() reports only what was logged since the most recent capture was
// built.
LogCapture::LogCapture()
{
    QMutexLocker locker(&logMutex);
    logLines.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
}

// Returns a copy taken under the lock, so callers can iterate without holding logMutex.
QStringList LogCapture::lines() const
{
    QMutexLocker locker(&logMutex);
    return logLines;
}

bool LogCapture::contains(const QString &text) const
{
    const QStringList all = lines();
    return std::any_of(all.begin(), all.end(), [&](const QString &line) { return line.contains(text); });
}

// Each non-blank line is parsed alone and only its "payload" kept; a line without one still adds
// an empty object, and a missing file aborts the run.
QList<QJsonObject> fixturePayloads(const QString &event)
{
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/hooks/") + event + QStringLiteral(".jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(file.fileName()));
    QList<QJsonObject> payloads;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            payloads << QJsonDocument::fromJson(line).object().value(QStringLiteral("payload")).toObject();
    }
    return payloads;
}

QByteArray toJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Any failure, including templateHookScript returning nothing, is fatal rather than left for the
// test to notice.
QString writeHookScript(const QString &dir, const QString &socketPath)
{
    QFile source(QStringLiteral(HALCYRA_SOURCE_ROOT "/src/resources/halcyra-state.py"));
    if (!source.open(QIODevice::ReadOnly))
        qFatal("hook script missing");
    const auto text = halcyra::hooks::templateHookScript(QString::fromUtf8(source.readAll()), socketPath);
    const QString path = dir + QStringLiteral("/halcyra-state.py");
    QFile out(path);
    if (!text || !out.open(QIODevice::WriteOnly) || out.write(text->toUtf8()) < 0)
        qFatal("cannot write the hook script");
    return path;
}

// Static, so the lookup runs once per test process; it is empty when no interpreter is found.
QString python3()
{
    // The interpreter the installer would pick (a version-manager shim on PATH is slow).
    static const QString path = halcyra::hooks::HookInstaller().findPython().value_or(QString());
    return path;
}

QString clientScript()
{
    return QStringLiteral(HALCYRA_TEST_DATA "/hooks/client.py");
}

std::unique_ptr<QProcess> startPython(const QStringList &arguments, const QByteArray &stdinBytes)
{
    auto process = std::make_unique<QProcess>();
    process->start(python3(), arguments);
    process->waitForStarted();
    process->write(stdinBytes);
    // Deliver the input now, whether or not the caller runs an event loop.
    while (process->bytesToWrite() > 0 && process->waitForBytesWritten(5000)) {
    }
    // Closing stdin gives the script end-of-file, so a script that reads all of its input can go
    // on.
    process->closeWriteChannel();
    return process;
}

QByteArray finish(QProcess &process, int timeoutMs)
{
    // The wait's result is not checked: whatever stdout holds when it ends, finished or timed out,
    // is returned.
    process.waitForFinished(halcyra::testing::scaledWaitMs(timeoutMs));
    return process.readAllStandardOutput();
}

} // namespace hooktest
