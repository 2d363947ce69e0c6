#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace hooktest {

// A temporary HOME (its path given a name of our choosing, e.g. with a blank
// and a quote) with XDG folders inside; the old environment returns at the end.
class TempHome
{
public:
    explicit TempHome(const QString &homeName = QStringLiteral("home"));
    ~TempHome();
    QString path() const { return m_home; }
    QString root() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_home;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

// Sets (or unsets with an empty value) an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QString &value);
    ~ScopedEnv();

private:
    QByteArray m_name, m_old;
    bool m_had;
};

// Every log line written while it lives (the default handler still prints).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &text) const;
};

// The Claude Code payloads of one recorded hook event (tests/data/hooks/<event>.jsonl).
QList<QJsonObject> fixturePayloads(const QString &event);
QByteArray toJson(const QJsonObject &object);
// The whole file, or nothing when it cannot be read.
QByteArray readBytes(const QString &path);

// The hook script of the source tree, filled in for `socketPath`, written to `dir`.
QString writeHookScript(const QString &dir, const QString &socketPath);
QString python3();
QString clientScript();

// Starts the hook script (or any python file) with `stdinBytes`.
std::unique_ptr<QProcess> startPython(const QStringList &arguments, const QByteArray &stdinBytes);
// Waits for a started process (real I/O, `timeoutMs` scaled to the machine
// as QTRY_* waits are) and returns its standard output.
QByteArray finish(QProcess &process, int timeoutMs = 20000);

} // namespace hooktest
