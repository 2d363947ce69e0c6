#include "tmux.h"

#include "platform/logging.h"
#include "platform/processrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

HALCYRA_DEFINE_LOG(lcApproval, "Approval")

namespace halcyra::terminal {

namespace {

constexpr std::chrono::milliseconds TmuxTimeLimit{3000};

// "#{pane_id} #{pane_pid} #{pane_tty} #{session_name}:#{window_index}.#{pane_index}":
// the first three never hold blanks, so a session name with blanks stays whole.
const QString PaneFormat = QStringLiteral("#{pane_id} #{pane_pid} #{pane_tty} "
                                          "#{session_name}:#{window_index}.#{pane_index}");

std::optional<TmuxPane> parsePaneLine(const QString &line)
{
    const QStringList pieces = line.split(QLatin1Char(' '));
    if (pieces.size() < 4 || !pieces.at(0).startsWith(QLatin1Char('%')))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = pieces.at(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return TmuxPane{pieces.at(0), pid, bareTty(pieces.at(2)), pieces.mid(3).join(QLatin1Char(' '))};
}

// What the user is told of a failed tmux command: tmux's own message when it
// printed one (its first line, cut short).
QString failureText(const platform::ProcessExecutorError &error)
{
    using Kind = platform::ProcessExecutorError::Kind;
    switch (error.kind) {
    case Kind::ExecutionFailed: {
        const QString said = error.stderrText.value_or(QString()).trimmed().section(QLatin1Char('\n'), 0, 0);
        if (said.isEmpty())
            return QStringLiteral("tmux failed with exit code ") + QString::number(error.exitCode);
        return QStringLiteral("tmux: ") + (said.size() > 200 ? said.left(200) + QStringLiteral("…") : said);
    }
    case Kind::CommandNotFound:
        return QStringLiteral("tmux was not found");
    case Kind::LaunchFailed:
        return QStringLiteral("tmux could not be started: ") + error.underlying;
    case Kind::TimedOut:
        return QStringLiteral("tmux did not answer within ") + QString::number(error.timeLimitMs / 1000) +
               QStringLiteral(" s");
    case Kind::InvalidOutput:
        return QStringLiteral("tmux gave an unreadable answer");
    }
    return QStringLiteral("tmux failed");
}

// A paste's text: line breaks as LF (tmux turns each into CR on the way out,
// as a terminal pastes), tab kept, every other control character left out:
// C0 (ESC among them, so nothing can end the bracketed paste early), DEL and C1.
QString pasteable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\r') {
            out += QLatin1Char('\n');
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == u'\n' || c == u'\t' || (c >= 0x20 && c < 0x7f) || c > 0x9f) {
            out += QChar(c);
        }
    }
    return out;
}

// A paste's text for a program that may take a line break as Enter: its
// lines joined by blanks, empty lines left out.
QString joinedLines(const QString &pasteableText)
{
    return pasteableText.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

} // namespace

QString bareTty(const QString &tty)
{
    return tty.startsWith(QStringLiteral("/dev/")) ? tty.mid(5) : tty;
}

QStringList TmuxPathFinder::defaultCandidates()
{
    return {QStringLiteral("/usr/bin/tmux"), QStringLiteral("/usr/local/bin/tmux"),
            QStringLiteral("/bin/tmux"), QStringLiteral("/opt/homebrew/bin/tmux")};
}

TmuxPathFinder::TmuxPathFinder() : m_candidates(defaultCandidates()), m_searchPath(true) {}

TmuxPathFinder::TmuxPathFinder(QStringList candidates) : m_candidates(std::move(candidates)) {}

std::optional<QString> TmuxPathFinder::findTmuxPath()
{
    QMutexLocker lock(&m_mutex);
    if (m_cachedPath)
        return m_cachedPath;
    QStringList places;
    if (m_searchPath) {
        for (const QString &dir : platform::searchPathFolders())
            places << QDir(dir).filePath(QStringLiteral("tmux"));
    }
    places << m_candidates;
    for (const QString &path : std::as_const(places)) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable()) {
            m_cachedPath = path;
            return m_cachedPath;
        }
    }
    return std::nullopt;
}

TmuxPathFinder &tmuxPathFinder()
{
    static TmuxPathFinder finder;
    return finder;
}

namespace {

// Why the socket `name` inside the folder `folder` (held open, `shown` as
// the user named it) is not used; none when it may be.
std::optional<QString> refusalAt(int folder, const QString &folderPath, const QByteArray &name,
                                 const QString &its)
{
    struct stat info
    {
    };
    if (::fstat(folder, &info) != 0)
        return its + QStringLiteral(" cannot be looked at: ") + qt_error_string(errno);
    const uid_t self = ::geteuid();
    // Whoever may rename names in the folder may put another server's socket,
    // or a link to one, in this one's place.
    if (info.st_uid != self && info.st_uid != 0)
        return its + QStringLiteral(" is in the folder %1 of another user (uid %2)")
                         .arg(folderPath)
                         .arg(info.st_uid);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
        return its + QStringLiteral(" is in the folder %1, which other users can write").arg(folderPath);
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return its + QStringLiteral(" cannot be looked at: ") + qt_error_string(errno);
    if (S_ISLNK(info.st_mode))
        return its + QStringLiteral(" is a symbolic link");
    if (!S_ISSOCK(info.st_mode))
        return its + QStringLiteral(" is not a socket");
    if (info.st_uid != self)
        return its + QStringLiteral(" belongs to another user (uid %1)").arg(info.st_uid);
    return std::nullopt;
}

// The socket's folder, opened to be held (O_PATH: no right to read it is
// needed, only to pass through it), and the socket's name in it.
struct OpenedFolder
{
    int fd = -1;
    QString path;
    QByteArray name;
};
std::expected<OpenedFolder, QString> openFolder(const QString &socket, const QString &its)
{
    if (!QDir::isAbsolutePath(socket))
        return std::unexpected(its + QStringLiteral(" is not an absolute path"));
    const qsizetype slash = socket.lastIndexOf(u'/');
    OpenedFolder opened{-1, slash == 0 ? QStringLiteral("/") : socket.left(slash),
                        QFile::encodeName(socket.mid(slash + 1))};
    if (opened.name.isEmpty() || opened.name == "." || opened.name == "..")
        return std::unexpected(its + QStringLiteral(" names no file"));
    opened.fd = ::open(QFile::encodeName(opened.path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened.fd < 0)
        return std::unexpected(its + QStringLiteral(" cannot be looked at: ") + qt_error_string(errno));
    return opened;
}

} // namespace

std::optional<QString> tmuxSocketRefusal(const QString &socket)
{
    // The path comes from a hook message: it is only ever one argument, and
    // only a socket of this user's own is taken.
    const QString its = QStringLiteral("its socket ") + socket;
    auto folder = openFolder(socket, its);
    if (!folder)
        return folder.error();
    const auto why = refusalAt(folder->fd, folder->path, folder->name, its);
    ::close(folder->fd);
    return why;
}

QStringList serverArgsForSocket(const std::optional<QString> &socket, const QStringList &fallback)
{
    if (!socket)
        return fallback;
    return {QStringLiteral("-S"), *socket};
}

namespace {

// Why each server was refused at its last use, so that a refusal is logged
// once (whoever used it: a read, a pick, typing), and again only once it was
// used since or is refused for another reason.
QMutex refusalsMutex;
QHash<QStringList, QString> refusals;

std::expected<ServerUse, QString> noteUse(const QStringList &serverArgs,
                                          std::expected<ServerUse, QString> use)
{
    QMutexLocker lock(&refusalsMutex);
    if (use) {
        refusals.remove(serverArgs);
        return use;
    }
    QString &last = refusals[serverArgs];
    if (last != use.error())
        qCWarning(lcApproval).noquote()
            << "The tmux server" << serverArgs.join(u' ') << "is not used:" << use.error()
            << "; its panes are neither read nor typed into";
    last = use.error();
    return use;
}

} // namespace

std::expected<ServerUse, QString> ServerUse::open(const QStringList &serverArgs)
{
    return noteUse(serverArgs, check(serverArgs));
}

std::expected<ServerUse, QString> ServerUse::check(const QStringList &serverArgs)
{
    ServerUse use;
    if (serverArgs.size() != 2 || serverArgs.first() != u"-S") {
        use.m_args = serverArgs;
        return use;
    }
    const QString &socket = serverArgs.at(1);
    const QString its = QStringLiteral("its socket ") + socket;
    auto folder = openFolder(socket, its);
    if (!folder)
        return std::unexpected(folder.error());
    use.m_folder = folder->fd;
    if (auto why = refusalAt(folder->fd, folder->path, folder->name, its))
        return std::unexpected(*why);
    // tmux connects to the name inside the folder held here: a folder put in
    // this one's place, or a name moved in it, is not the one checked.
    const QString held =
        QStringLiteral("/proc/%1/fd/%2/").arg(::getpid()).arg(folder->fd) + QFile::decodeName(folder->name);
    constexpr qsizetype MostSocketPath = sizeof(sockaddr_un::sun_path) - 1;
    if (QFile::encodeName(held).size() > MostSocketPath)
        return std::unexpected(its + QStringLiteral(" has too long a name"));
    use.m_args = {QStringLiteral("-S"), held};
    return use;
}

ServerUse::ServerUse(ServerUse &&other) noexcept
    : m_args(std::move(other.m_args)), m_folder(std::exchange(other.m_folder, -1))
{
}

ServerUse &ServerUse::operator=(ServerUse &&other) noexcept
{
    if (this != &other) {
        if (m_folder >= 0)
            ::close(m_folder);
        m_args = std::move(other.m_args);
        m_folder = std::exchange(other.m_folder, -1);
    }
    return *this;
}

ServerUse::~ServerUse()
{
    if (m_folder >= 0)
        ::close(m_folder);
}

Tmux::Tmux(platform::ProcessExecuting &runner, TmuxPathFinder &finder, QStringList serverArgs)
    : m_runner(runner), m_finder(finder), m_serverArgs(std::move(serverArgs))
{
}

std::optional<QString> Tmux::run(const QStringList &arguments, const QByteArray *input)
{
    const auto path = m_finder.findTmuxPath();
    if (!path) {
        m_lastError = QStringLiteral("tmux was not found");
        return std::nullopt;
    }
    // The server is checked at each use: a socket swapped since the last
    // command is refused before anything reaches it.
    const auto use = ServerUse::open(m_serverArgs);
    if (!use) {
        m_lastError = QStringLiteral("the tmux server is not used: ") + use.error();
        return std::nullopt;
    }
    auto outcome = input ? m_runner.runSyncWithInput(*path, use->args() + arguments, *input, TmuxTimeLimit)
                         : m_runner.runSync(*path, use->args() + arguments, TmuxTimeLimit);
    if (!outcome) {
        qCDebug(lcApproval).noquote() << "Error:" << outcome.error().description();
        m_lastError = failureText(outcome.error());
        return std::nullopt;
    }
    return outcome->output;
}

std::optional<QList<TmuxPane>> Tmux::listPanes()
{
    const auto output =
        run({QStringLiteral("list-panes"), QStringLiteral("-a"), QStringLiteral("-F"), PaneFormat});
    if (!output)
        return std::nullopt;
    QList<TmuxPane> panes;
    for (const QString &line : output->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (auto pane = parsePaneLine(line))
            panes.append(std::move(*pane));
    }
    return panes;
}

std::optional<QList<TmuxClient>> Tmux::listClients()
{
    // A client's formats resolve to its session's current window and that
    // window's active pane: the pane the client shows.
    const auto output = run({QStringLiteral("list-clients"), QStringLiteral("-F"),
                             QStringLiteral("#{client_tty} #{pane_id} #{pane_tty} #{client_pid}")});
    if (!output)
        return std::nullopt;
    QList<TmuxClient> clients;
    for (const QString &line : output->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList pieces = line.split(QLatin1Char(' '));
        if (pieces.size() != 4 || !pieces.at(1).startsWith(QLatin1Char('%')) || pieces.at(0).isEmpty() ||
            pieces.at(2).isEmpty())
            continue;
        clients.append(TmuxClient{bareTty(pieces.at(0)), pieces.at(1), bareTty(pieces.at(2)),
                                  pieces.at(3).toLongLong()});
    }
    return clients;
}

std::optional<TmuxPane> Tmux::findPaneForTty(const QString &tty)
{
    return verifiedPaneForSession(tty, std::nullopt, std::nullopt, platform::processTable());
}

std::optional<TmuxPane> Tmux::findPaneForClaudePid(qint64 claudePid, const platform::ProcessTable &table)
{
    if (claudePid <= 0)
        return std::nullopt;
    const auto panes = listPanes();
    if (!panes)
        return std::nullopt;
    const platform::ProcessSnapshot snapshot = table.snapshot();
    for (const TmuxPane &pane : *panes) {
        if (platform::isDescendant(claudePid, pane.panePid, snapshot))
            return pane;
    }
    return std::nullopt;
}

bool Tmux::focusPane(const QString &paneId)
{
    // A pane id also names the window that holds it.
    return run({QStringLiteral("select-window"), QStringLiteral("-t"), paneId}) &&
           run({QStringLiteral("select-pane"), QStringLiteral("-t"), paneId});
}

void Tmux::switchClient(const QString &clientTty)
{
    const QString client = QStringLiteral("/dev/") + bareTty(clientTty);
    (void)run({QStringLiteral("switch-client"), QStringLiteral("-c"), client});
}

bool Tmux::sendText(const QString &paneId, const QString &text, bool pressEnter)
{
    qCDebug(lcApproval).noquote() << "Sending text to" << paneId;
    // "-l" types the text literally and "--" ends the options, so a text such
    // as "-R" or "Enter" is typed as it stands.
    if (!run({QStringLiteral("send-keys"), QStringLiteral("-t"), paneId, QStringLiteral("-l"),
              QStringLiteral("--"), text}))
        return false;
    if (!pressEnter)
        return true;
    qCDebug(lcApproval) << "Sending Enter key";
    return run({QStringLiteral("send-keys"), QStringLiteral("-t"), paneId, QStringLiteral("Enter")})
        .has_value();
}

bool Tmux::pressKeys(const QString &paneId, const QStringList &keys)
{
    if (keys.isEmpty())
        return true;
    return run(QStringList{QStringLiteral("send-keys"), QStringLiteral("-t"), paneId} + keys).has_value();
}

std::optional<bool> Tmux::pressKeysIf(const QString &paneId, const QString &condition,
                                      const QStringList &keys)
{
    // The keys go into a command tmux parses itself: only names of letters
    // and digits, which its parser takes as they stand.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9]+$"));
    const bool plain = std::all_of(keys.cbegin(), keys.cend(),
                                   [](const QString &key) { return plainName.match(key).hasMatch(); });
    if (keys.isEmpty() || !plain || !paneId.startsWith(u'%') || !plainName.match(paneId.mid(1)).hasMatch()) {
        m_lastError = QStringLiteral("tmux was asked for keys it cannot press");
        return std::nullopt;
    }
    const QString press =
        QStringLiteral("send-keys -t %1 %2 ; display-message -p 1").arg(paneId, keys.join(QLatin1Char(' ')));
    const auto output = run({QStringLiteral("if-shell"), QStringLiteral("-F"), QStringLiteral("-t"), paneId,
                             condition, press, QStringLiteral("display-message -p 0")});
    if (!output)
        return std::nullopt;
    return output->trimmed() == u"1";
}

std::optional<QString> Tmux::capturePane(const QString &paneId)
{
    return run({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), paneId});
}

std::optional<QString> Tmux::paneFormat(const QString &paneId, const QString &format)
{
    const auto output =
        run({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"), paneId, format});
    return output ? std::optional(output->trimmed()) : std::nullopt;
}

std::optional<bool> Tmux::paneRunsClaudeCode(const QString &paneId)
{
    // tmux names the program in the pane's foreground (its first word, as a
    // file name), so a Claude Code stopped behind a shell does not count.
    const auto state = paneFormat(paneId, QStringLiteral("#{pane_tty} #{pane_current_command}"));
    if (!state)
        return std::nullopt;
    const QString &line = *state;
    const QString tty = bareTty(line.section(QLatin1Char(' '), 0, 0));
    const QString program = line.section(QLatin1Char(' '), 1);
    if (program.isEmpty())
        return false;
    if (program == QLatin1String("claude"))
        return true;
    // Claude Code run by its interpreter ("node …/claude-code/cli.js"): a
    // Claude Code process of that program name on the pane's terminal.
    const platform::ProcessSnapshot snapshot = platform::processTable().snapshot();
    return std::any_of(snapshot.cbegin(), snapshot.cend(), [&](const platform::ProcessInfo &process) {
        return process.tty == tty && platform::executableName(process.command) == program &&
               platform::isClaudeCommand(process.command);
    });
}

bool Tmux::pasteText(const QString &paneId, const QString &text)
{
    qCDebug(lcApproval).noquote() << "Pasting text to" << paneId;
    QString pasted = pasteable(text);
    if (pasted.isEmpty() && !text.isEmpty()) {
        // Enter alone would submit whatever stands at the prompt.
        m_lastError = QStringLiteral("nothing to send once control characters are left out");
        return false;
    }
    if (pasted.contains(QLatin1Char('\n'))) {
        // tmux brackets a paste only for a program that asked for it, and
        // another program may take each line break as Enter: the lines stay
        // lines for Claude Code only.
        const auto claudeCode = paneRunsClaudeCode(paneId);
        if (!claudeCode)
            return false;
        if (!*claudeCode) {
            qCDebug(lcApproval) << "The pane does not run Claude Code: its lines are joined";
            pasted = joinedLines(pasted);
            if (pasted.isEmpty()) {
                m_lastError = QStringLiteral("nothing to send once control characters are left out");
                return false;
            }
        }
    }
    const QByteArray bytes = pasted.toUtf8();
    if (!bytes.isEmpty()) {
        // A buffer of its own, read from standard input (no size limit of a
        // command line), pasted bracketed (-p) and deleted on the way (-d).
        const QString buffer = QStringLiteral("halcyra-") + QUuid::createUuid().toString(QUuid::Id128);
        if (!run({QStringLiteral("load-buffer"), QStringLiteral("-b"), buffer, QStringLiteral("-")}, &bytes))
            return false;
        if (!run({QStringLiteral("paste-buffer"), QStringLiteral("-p"), QStringLiteral("-d"),
                  QStringLiteral("-b"), buffer, QStringLiteral("-t"), paneId})) {
            const QString why = m_lastError;
            (void)run({QStringLiteral("delete-buffer"), QStringLiteral("-b"), buffer});
            m_lastError = why;
            return false;
        }
    }
    qCDebug(lcApproval) << "Sending Enter key";
    return run({QStringLiteral("send-keys"), QStringLiteral("-t"), paneId, QStringLiteral("Enter")})
        .has_value();
}

std::optional<TmuxPane> Tmux::verifiedPaneForSession(const QString &tty, std::optional<qint64> claudePid,
                                                     const std::optional<TmuxPane> &cached,
                                                     const platform::ProcessTable &table)
{
    const QString wanted = bareTty(tty);
    if (wanted.isEmpty())
        return std::nullopt;
    const auto panes = listPanes();
    if (!panes)
        return std::nullopt;

    std::optional<TmuxPane> pane;
    if (cached) {
        for (const TmuxPane &candidate : *panes) {
            if (candidate.paneId == cached->paneId && candidate.tty == wanted)
                pane = candidate;
        }
    }
    if (!pane) {
        for (const TmuxPane &candidate : *panes) {
            if (candidate.tty == wanted) {
                pane = candidate;
                break;
            }
        }
    }
    if (!pane)
        return std::nullopt;

    // Terminal devices are reused as soon as they are free: the pane must still
    // host the session's own process, not merely a terminal of the same name.
    if (claudePid && *claudePid > 0) {
        const platform::ProcessSnapshot snapshot = table.snapshot();
        const auto it = snapshot.constFind(*claudePid);
        if (it == snapshot.cend())
            return std::nullopt;
        const bool onPaneTty = it->tty && *it->tty == wanted;
        if (!onPaneTty && !platform::isDescendant(*claudePid, pane->panePid, snapshot))
            return std::nullopt;
    }
    return pane;
}

} // namespace halcyra::terminal
