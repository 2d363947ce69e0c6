#include "processsnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace halcyra::platform {

namespace {

constexpr int TmuxWalkLimit = 20;
constexpr int DescendantWalkLimit = 50;
constexpr int TerminalWalkLimit = 20;

// Files under /proc report a size of 0, so read until the end by hand.
QByteArray readSmallFile(const QString &path)
{
    QByteArray data;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

// The name of a terminal device from the tty_nr field of /proc/<pid>/stat.
std::optional<QString> ttyName(qint64 ttyNr)
{
    if (ttyNr <= 0)
        return std::nullopt;
    const qint64 major = (ttyNr >> 8) & 0xfff;
    const qint64 minor = (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00);
    if (major >= 136 && major <= 143)
        return QStringLiteral("pts/") + QString::number((major - 136) * 256 + minor);
    if (major == 4)
        return minor < 64 ? QStringLiteral("tty") + QString::number(minor)
                          : QStringLiteral("ttyS") + QString::number(minor - 64);
    return std::nullopt;
}

std::optional<ProcessInfo> readProcess(const QString &root, qint64 pid)
{
    const QString dir = root + QLatin1Char('/') + QString::number(pid);
    const QByteArray stat = readSmallFile(dir + QStringLiteral("/stat"));
    // "pid (comm) state ppid pgrp session tty_nr ..."; comm may hold blanks and ')'.
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 5)
        return std::nullopt;

    ProcessInfo info;
    info.pid = pid;
    bool ok = false;
    info.ppid = fields.at(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    info.tty = ttyName(fields.at(4).toLongLong());
    info.stopped = fields.at(0) == "T" || fields.at(0) == "t";
    if (fields.size() > 19) {
        const qint64 started = fields.at(19).toLongLong(&ok);
        if (ok)
            info.startTime = started;
    }

    QByteArray cmdline = readSmallFile(dir + QStringLiteral("/cmdline"));
    while (!cmdline.isEmpty() && cmdline.back() == 0)
        cmdline.chop(1);
    if (cmdline.isEmpty())
        info.command =
            QLatin1Char('[') + QString::fromUtf8(stat.mid(open + 1, close - open - 1)) + QLatin1Char(']');
    else
        info.command = QString::fromUtf8(cmdline.replace('\0', ' ')).simplified();

    const QString cwd = QFileInfo(dir + QStringLiteral("/cwd")).symLinkTarget();
    if (!cwd.isEmpty())
        info.cwd = cwd;
    return info;
}

const QSet<QString> &terminalExecutableNames()
{
    static const QSet<QString> names = {
        // Terminal emulators, by the file name of the process that owns the ptys.
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("kgx"),
        QStringLiteral("ptyxis"),
        QStringLiteral("ptyxis-agent"),
        QStringLiteral("konsole"),
        QStringLiteral("yakuake"),
        QStringLiteral("kitty"),
        QStringLiteral("wezterm"),
        QStringLiteral("wezterm-gui"),
        QStringLiteral("wezterm-mux-server"),
        QStringLiteral("alacritty"),
        QStringLiteral("foot"),
        QStringLiteral("footclient"),
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("ghostty"),
        QStringLiteral("tilix"),
        QStringLiteral("terminator"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminology"),
        QStringLiteral("sakura"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("urxvt"),
        QStringLiteral("urxvtd"),
        QStringLiteral("rxvt"),
        QStringLiteral("st"),
        QStringLiteral("tabby"),
        QStringLiteral("hyper"),
        QStringLiteral("warp"),
        QStringLiteral("warp-terminal"),
        QStringLiteral("rio"),
        QStringLiteral("contour"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("blackbox"),
        QStringLiteral("wayst"),
        // Editors with a built-in terminal.
        QStringLiteral("code"),
        QStringLiteral("code-insiders"),
        QStringLiteral("code-oss"),
        QStringLiteral("codium"),
        QStringLiteral("cursor"),
        QStringLiteral("windsurf"),
        QStringLiteral("zed"),
        QStringLiteral("zeditor"),
        QStringLiteral("zed-editor"),
    };
    return names;
}

} // namespace

ProcessSnapshot ProcessTable::lineage(qint64 pid, int depth) const
{
    const ProcessSnapshot whole = snapshot();
    ProcessSnapshot rows;
    for (qint64 current = pid; current >= 2 && rows.size() < depth && !rows.contains(current);) {
        const auto it = whole.constFind(current);
        if (it == whole.cend())
            break;
        rows.insert(current, *it);
        current = it->ppid;
    }
    return rows;
}

ProcProcessTable::ProcProcessTable(QString procRoot) : m_root(std::move(procRoot)) {}

ProcessSnapshot ProcProcessTable::snapshot() const
{
    ProcessSnapshot snapshot;
    const QStringList entries = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    snapshot.reserve(entries.size());
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        // A process may end while the table is read; it is then simply absent.
        if (auto info = readProcess(m_root, pid))
            snapshot.insert(pid, std::move(*info));
    }
    return snapshot;
}

ProcessSnapshot ProcProcessTable::lineage(qint64 pid, int depth) const
{
    ProcessSnapshot rows;
    for (qint64 current = pid; current >= 2 && rows.size() < depth && !rows.contains(current);) {
        std::optional<ProcessInfo> info = readProcess(m_root, current);
        if (!info)
            break;
        current = info->ppid;
        rows.insert(info->pid, std::move(*info));
    }
    return rows;
}

std::optional<QString> ProcProcessTable::cwdOfProcess(qint64 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const QString cwd =
        QFileInfo(m_root + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/cwd")).symLinkTarget();
    if (cwd.isEmpty())
        return std::nullopt;
    return cwd;
}

ProcessTable &processTable()
{
    static ProcProcessTable table;
    return table;
}

ProcessSnapshot processSnapshot()
{
    return processTable().snapshot();
}

std::optional<QString> cwdOfProcess(qint64 pid)
{
    return processTable().cwdOfProcess(pid);
}

bool isClaudeCommand(const QString &command)
{
    const QString lower = command.toLower();
    // This application and its hook script never are, wherever they run
    // from; a Claude Code whose folder or arguments name this application
    // (a build of it, a prompt about it) still is.
    if (executableName(lower).startsWith(QStringLiteral("halcyra")) ||
        lower.contains(QStringLiteral("halcyra-state.py")))
        return false;
    const QString first = command.section(QLatin1Char(' '), 0, 0);
    if (first == QStringLiteral("claude") || first.endsWith(QStringLiteral("/claude")))
        return true;
    return lower.contains(QStringLiteral("claude-code")) ||
           lower.contains(QStringLiteral("@anthropic-ai/claude"));
}

ProcessSnapshot claudeProcesses(const ProcessSnapshot &snapshot)
{
    ProcessSnapshot result;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (isClaudeCommand(it->command))
            result.insert(it.key(), *it);
    }
    return result;
}

bool isInTmux(qint64 pid, const ProcessSnapshot &snapshot)
{
    qint64 current = pid;
    for (int step = 0; step < TmuxWalkLimit; ++step) {
        if (current < 2)
            return false;
        const auto it = snapshot.constFind(current);
        if (it == snapshot.cend())
            return false;
        if (it->command.toLower().contains(QStringLiteral("tmux")))
            return true;
        current = it->ppid;
    }
    return false;
}

bool isDescendant(qint64 pid, qint64 ancestor, const ProcessSnapshot &snapshot)
{
    qint64 current = pid;
    for (int step = 0; step < DescendantWalkLimit; ++step) {
        if (current < 2)
            return false;
        if (current == ancestor)
            return true;
        const auto it = snapshot.constFind(current);
        if (it == snapshot.cend())
            return false;
        current = it->ppid;
    }
    return false;
}

QString executableName(const QString &command)
{
    const QString first = command.trimmed().section(QLatin1Char(' '), 0, 0);
    return first.section(QLatin1Char('/'), -1);
}

bool isTerminalAppName(const QString &nameOrCommand)
{
    const QSet<QString> &names = terminalExecutableNames();
    const QString trimmed = nameOrCommand.trimmed().toLower();
    return names.contains(trimmed) || names.contains(executableName(trimmed));
}

QString terminalApplicationName(qint64 pid, const ProcessSnapshot &snapshot)
{
    qint64 current = pid;
    for (int step = 0; step < TerminalWalkLimit && current >= 2; ++step) {
        const auto it = snapshot.constFind(current);
        if (it == snapshot.cend())
            break;
        if (isTerminalAppName(executableName(it->command)))
            return executableName(it->command);
        current = it->ppid;
    }
    return QStringLiteral("unknown");
}

const QSet<QString> &terminalBundleIdentifiers()
{
    static const QSet<QString> ids = {
        // Linux desktop ids and window classes.
        QStringLiteral("org.gnome.Terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.Console"),
        QStringLiteral("org.gnome.Ptyxis"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("konsole"),
        QStringLiteral("org.kde.yakuake"),
        QStringLiteral("kitty"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("Alacritty"),
        QStringLiteral("org.alacritty"),
        QStringLiteral("foot"),
        QStringLiteral("footclient"),
        QStringLiteral("XTerm"),
        QStringLiteral("xterm"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("com.gexperts.Tilix"),
        QStringLiteral("terminator"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("code"),
        QStringLiteral("Code"),
        QStringLiteral("code-oss"),
        QStringLiteral("VSCodium"),
        QStringLiteral("Cursor"),
        QStringLiteral("Windsurf"),
        QStringLiteral("dev.zed.Zed"),
        // The identifiers the same applications carry elsewhere.
        QStringLiteral("com.apple.Terminal"),
        QStringLiteral("com.googlecode.iterm2"),
        QStringLiteral("io.alacritty"),
        QStringLiteral("net.kovidgoyal.kitty"),
        QStringLiteral("co.zeit.hyper"),
        QStringLiteral("dev.warp.Warp-Stable"),
        QStringLiteral("com.github.wez.wezterm"),
        QStringLiteral("com.microsoft.VSCode"),
        QStringLiteral("com.microsoft.VSCodeInsiders"),
        QStringLiteral("com.todesktop.230313mzl4w4u92"),
        QStringLiteral("com.exafunction.windsurf"),
    };
    return ids;
}

} // namespace halcyra::platform
