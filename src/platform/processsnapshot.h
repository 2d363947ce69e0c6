#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace halcyra::platform {

// One row of the process table.
struct ProcessInfo
{
    qint64 pid = 0;
    qint64 ppid = 0;
    QString command;            // argv joined by single blanks ("[name]" for kernel threads)
    std::optional<QString> tty; // controlling terminal without "/dev/" (e.g. "pts/3"); absent when none
    std::optional<QString> cwd; // working directory, when this user may read it
    bool stopped = false;       // stopped by job control or a tracer (state T or t)
    // When it started, in clock ticks since boot (/proc/<pid>/stat's
    // starttime, as Claude Code's record of its process keeps it), when known.
    std::optional<qint64> startTime = std::nullopt;

    bool operator==(const ProcessInfo &) const = default;
};

// The whole table at one moment, keyed by pid.
using ProcessSnapshot = QHash<qint64, ProcessInfo>;

// The seam for the process table: the store and the discovery code take one
// snapshot per decision through it, and tests hand in a fixed table.
class ProcessTable
{
public:
    // How far lineage() climbs by default: as far as any walk over a
    // snapshot looks (isDescendant).
    static constexpr int LineageDepth = 50;

    virtual ~ProcessTable() = default;
    virtual ProcessSnapshot snapshot() const = 0;
    virtual std::optional<QString> cwdOfProcess(qint64 pid) const = 0;
    // The process and its ancestors, at most `depth` rows, as a snapshot that
    // holds only them: the walks below (isInTmux, terminalApplicationName,
    // isDescendant) give the same answers for `pid` over it as over the
    // whole table. The climb stops below pid 2 or at a process that is gone.
    // This default reads the whole table; tables that can read one process
    // at a time do so.
    virtual ProcessSnapshot lineage(qint64 pid, int depth = LineageDepth) const;
};

// Reads /proc. `procRoot` exists so a copy of a process table can be read.
class ProcProcessTable final : public ProcessTable
{
public:
    explicit ProcProcessTable(QString procRoot = QStringLiteral("/proc"));
    ProcessSnapshot snapshot() const override;
    std::optional<QString> cwdOfProcess(qint64 pid) const override;
    // Reads only /proc/<pid> and its ancestors' folders.
    ProcessSnapshot lineage(qint64 pid, int depth = LineageDepth) const override;

private:
    QString m_root;
};

// The process-wide /proc reader, for production wiring.
ProcessTable &processTable();

// Convenience over the /proc reader.
ProcessSnapshot processSnapshot();
std::optional<QString> cwdOfProcess(qint64 pid);

// Whether a command line is a Claude Code CLI process (never this application
// or its hook script).
bool isClaudeCommand(const QString &command);
ProcessSnapshot claudeProcesses(const ProcessSnapshot &snapshot);

// Whether the process or one of its first 19 ancestors runs tmux.
bool isInTmux(qint64 pid, const ProcessSnapshot &snapshot);
// Whether `ancestor` is the process itself or one of its first 49 ancestors.
bool isDescendant(qint64 pid, qint64 ancestor, const ProcessSnapshot &snapshot);

// Whether a program name or command line names a terminal or editor
// application. The executable's file name must equal a known name exactly
// (letter case aside): "claude-code/cli.js" or "postgres" never match.
bool isTerminalAppName(const QString &nameOrCommand);
// The executable's file name of the first process, from `pid` up its first 19
// ancestors, that is a terminal application; "unknown" when there is none.
QString terminalApplicationName(qint64 pid, const ProcessSnapshot &snapshot);

// Application identifiers of terminal and editor applications: the desktop
// ids and window classes of Linux terminals, and the identifiers other
// platforms report for the same applications.
const QSet<QString> &terminalBundleIdentifiers();

// The file name of the first word of a command line.
QString executableName(const QString &command);

} // namespace halcyra::platform
