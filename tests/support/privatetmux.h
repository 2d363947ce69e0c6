#pragma once

#include "leftovers.h"
#include "trywait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace halcyra::testing {

// The program a recording pane runs: python3 under another name (a link of
// that name) with its script at a path of our choosing, so that tmux and the
// process table see it as that program.
struct RecordingProgram
{
    QString name = QStringLiteral("claude");
    QString script = QStringLiteral("record.py"); // relative to a folder beside the record
    bool bracketedPaste = true;                   // asks for it, as Claude Code does
};

// A tmux server of its own (`tmux -L <unique name>`), killed when this goes.
// Commands run synchronously; tests use them to set up and inspect panes.
class PrivateTmux
{
public:
    PrivateTmux()
        : m_name(QStringLiteral("halcyra-test-%1-%2")
                     .arg(QCoreApplication::applicationPid())
                     .arg(s_counter.fetch_add(1)))
    {
        reapLeftoversOnExit();
    }
    ~PrivateTmux() { tmux({QStringLiteral("kill-server")}); }
    PrivateTmux(const PrivateTmux &) = delete;
    PrivateTmux &operator=(const PrivateTmux &) = delete;

    // The arguments that select this server, for code under test.
    QStringList serverArgs() const { return {QStringLiteral("-L"), m_name}; }

    // Runs tmux with `args` on this server; the output, or a null string on failure.
    QString tmux(const QStringList &args) const
    {
        QProcess process;
        process.start(
            QStringLiteral("/usr/bin/tmux"),
            QStringList{QStringLiteral("-L"), m_name, QStringLiteral("-f"), QStringLiteral("/dev/null")} +
                args);
        if (!process.waitForFinished(scaledWaitMs(10000)) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return {};
        const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return out.isNull() ? QStringLiteral("") : out;
    }

    // Starts a detached session whose first pane runs `command`; answers the pane id.
    QString newSession(const QString &session, const QString &command) const
    {
        return tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-P"),
                     QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("-s"), session,
                     QStringLiteral("-x"), QStringLiteral("120"), QStringLiteral("-y"), QStringLiteral("30"),
                     command});
    }
    // Opens a new window in `session` running `command`; answers the pane id.
    QString newWindow(const QString &session, const QString &command) const
    {
        return tmux({QStringLiteral("new-window"), QStringLiteral("-d"), QStringLiteral("-P"),
                     QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("-t"),
                     session + QLatin1Char(':'), command});
    }
    // Starts a detached session whose pane runs a program that reads its
    // terminal raw (by default as Claude Code does, with bracketed paste asked
    // for) and appends every byte it receives to `recordPath`. Answers the
    // pane id once the program is ready (null on failure).
    QString newRecordingSession(const QString &session, const QString &recordPath,
                                const RecordingProgram &program = {}) const
    {
        const QString folder = recordPath + QStringLiteral(".program");
        const QString script = folder + QLatin1Char('/') + program.script;
        const QString launcher = folder + QStringLiteral("/bin/") + program.name;
        if (!QDir().mkpath(QFileInfo(script).absolutePath()) ||
            !QDir().mkpath(folder + QStringLiteral("/bin")) ||
            !QFile::link(QStringLiteral("/usr/bin/python3"), launcher))
            return {};
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("import os, sys, tty\n"
                   "tty.setraw(0)\n"
                   "out = open(sys.argv[1], 'ab', buffering=0)\n");
        file.write(program.bracketedPaste ? "os.write(1, b'\\x1b[?2004hREADY')\n"
                                          : "os.write(1, b'READY')\n");
        file.write("while True:\n"
                   "    data = os.read(0, 65536)\n"
                   "    if not data:\n"
                   "        break\n"
                   "    out.write(data)\n");
        file.close();
        const QString paneId =
            newSession(session, QStringLiteral("exec '%1' '%2' '%3'").arg(launcher, script, recordPath));
        // tmux has read the mode switch once the word after it shows.
        for (QDeadlineTimer deadline(scaledWaitMs(20000)); !paneId.isEmpty();) {
            if (tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), paneId})
                    .contains(QStringLiteral("READY")))
                return paneId;
            if (deadline.hasExpired())
                break;
            QThread::msleep(50);
        }
        return {};
    }
    // The path of this server's socket.
    QString socketPath() const
    {
        return tmux(
            {QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{socket_path}")});
    }
    // A format evaluated for one pane, e.g. "#{pane_tty}".
    QString paneFormat(const QString &paneId, const QString &format) const
    {
        const QStringList lines = tmux({QStringLiteral("list-panes"), QStringLiteral("-a"),
                                        QStringLiteral("-F"), QStringLiteral("#{pane_id} ") + format})
                                      .split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (line.section(QLatin1Char(' '), 0, 0) == paneId)
                return line.section(QLatin1Char(' '), 1);
        }
        return {};
    }

private:
    static inline std::atomic_int s_counter{0};
    QString m_name;
};

} // namespace halcyra::testing
