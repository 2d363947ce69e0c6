/*
 * Installs, removes and detects this program's hook commands in a Claude Code settings file. The
 * two paths that change the file both take an exclusive flock on a lock file beside it and delete
 * temporary files left by interrupted writes. They then read the file through readRegularFile into
 * a SettingsJson tree, edit only its "hooks" object, and write it atomically with mode 0600, and
 * only when something changed. Edits refuse any event list whose shape is unexpected, so a file
 * the code does not understand is left as it is. A hook counts as ours when its command contains
 * the script's file name; readSettings and isOurHook give QJson reads for other callers.
 */
#include "hooks/claudesettings.h"

#include "hooks/hookslog.h"
#include "hooks/settingsjson.h"
#include "platform/files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halcyra::hooks::ClaudeSettings {

namespace {

using Kind = HookInstallError::Kind;
using Json = SettingsJson;

HookInstallError makeError(Kind kind, const QString &detail)
{
    return HookInstallError{kind, detail};
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Exclusive advisory lock on ".settings.lock" beside the settings file, held
// for the lifetime of the object. Another holder is waited for, at most `limit`.
class SettingsLock
{
public:
    // On any failure error() is set and the descriptor is closed, so the destructor has nothing to
    // release. Callers must check error() before touching the settings.
    SettingsLock(const QString &settingsPath, std::chrono::milliseconds limit)
    {
        // For /x/.claude/settings.json the lock is /x/.claude/.settings.lock, so every writer of
        // the same settings file meets on the same lock.
        const QString lockPath = QFileInfo(settingsPath).absolutePath() + QStringLiteral("/.settings.lock");
        // Non-blocking: whatever sits at the lock path must not hold us up in open().
        m_fd = ::open(QFile::encodeName(lockPath).constData(),
                      O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
        if (m_fd < 0) {
            qCCritical(lcHookInstaller) << "Cannot open lock file";
            m_error = makeError(Kind::settingsWriteFailed, QStringLiteral("Cannot open lock file"));
            return;
        }
        const QDeadlineTimer deadline(limit);
        bool waited = false;
        // LOCK_NB with a 20 ms sleep, instead of a blocking flock, is what lets the wait end at
        // the deadline. EWOULDBLOCK and EINTR keep trying; any other errno ends the wait at once.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                m_error = makeError(Kind::settingsWriteFailed,
                                    QStringLiteral("Cannot acquire settings lock: ") + errnoText(errno));
                break;
            }
            if (deadline.hasExpired()) {
                qCCritical(lcHookInstaller).noquote()
                    << "Settings lock held elsewhere for" << limit.count() << "ms; settings.json not changed";
                // With a limit of 1500 ms the message reads "within 1.5 s".
                m_error = makeError(Kind::settingsWriteFailed,
                                    QStringLiteral("Cannot acquire settings lock within %1 s")
                                        .arg(double(limit.count()) / 1000.0));
                break;
            }
            // The busy message is logged on the first retry only, not every 20 ms.
            if (!waited)
                qCDebug(lcHookInstaller) << "Settings lock busy, waiting";
            waited = true;
            QThread::msleep(20);
        }
        if (m_error) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SettingsLock()
    {
        // The lock is released only when the constructor got it; a failed construction left m_fd
        // at -1.
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    SettingsLock(const SettingsLock &) = delete;
    SettingsLock &operator=(const SettingsLock &) = delete;

    const std::optional<HookInstallError> &error() const { return m_error; }

private:
    int m_fd = -1;
    std::optional<HookInstallError> m_error;
};

// A timeout key is written only when asked for, and templateEntries asks only for
// PermissionRequest.
Json hookObject(const QString &command, bool withTimeout)
{
    Json hook = Json::makeObject();
    hook.set(QStringLiteral("type"), Json::makeString(QStringLiteral("command")));
    hook.set(QStringLiteral("command"), Json::makeString(command));
    if (withTimeout)
        hook.set(QStringLiteral("timeout"), Json::makeNumber(permissionHookTimeout.count()));
    return hook;
}

// Builds one entry per matcher, each holding a single hook with this command. PreCompact gets two
// entries (auto and manual). The tool, permission and notification events get "*". The remaining
// events get one entry with no matcher key at all.
QList<Json> templateEntries(const QString &event, const QString &command)
{
    const bool permission = event == QLatin1String("PermissionRequest");
    auto entry = [&](const QString &matcher) {
        Json object = Json::makeObject();
        if (!matcher.isEmpty())
            object.set(QStringLiteral("matcher"), Json::makeString(matcher));
        Json hooks = Json::makeArray();
        hooks.array.append(hookObject(command, permission));
        object.set(QStringLiteral("hooks"), hooks);
        return object;
    };
    if (event == QLatin1String("PreCompact"))
        return {entry(QStringLiteral("auto")), entry(QStringLiteral("manual"))};
    static const QStringList withStarMatcher{QStringLiteral("PreToolUse"), QStringLiteral("PostToolUse"),
                                             QStringLiteral("PermissionRequest"),
                                             QStringLiteral("Notification")};
    return {entry(withStarMatcher.contains(event) ? QStringLiteral("*") : QString())};
}

// A hook is ours when its command is a string containing the script's file name, whatever
// interpreter or path comes before it. mergeHookSettings relies on this to know that "command"
// exists and is a string.
bool isOurs(const Json &hook)
{
    const Json *command = hook.isObject() ? hook.find(QStringLiteral("command")) : nullptr;
    return command && command->isString() && command->string.contains(scriptFileName);
}

// Where an event's list of entries is not what Claude Code writes: a list of
// objects whose "hooks", when present, is a list of objects. Empty when fine.
QString shapeProblem(const QString &event, const Json &entries)
{
    // Example: if the third entry of Stop has a number as its first hook, the result is
    // "hooks.Stop[2].hooks[0] is not an object". An entry with no "hooks" key passes.
    if (!entries.isArray())
        return QStringLiteral("hooks.%1 is not a list").arg(event);
    for (qsizetype e = 0; e < entries.array.size(); ++e) {
        const Json &entry = entries.array.at(e);
        if (!entry.isObject())
            return QStringLiteral("hooks.%1[%2] is not an object").arg(event).arg(e);
        const Json *hooks = entry.find(QStringLiteral("hooks"));
        if (!hooks)
            continue;
        if (!hooks->isArray())
            return QStringLiteral("hooks.%1[%2].hooks is not a list").arg(event).arg(e);
        for (qsizetype h = 0; h < hooks->array.size(); ++h) {
            if (!hooks->array.at(h).isObject())
                return QStringLiteral("hooks.%1[%2].hooks[%3] is not an object").arg(event).arg(e).arg(h);
        }
    }
    return {};
}

struct ReadOutcome
{
    // Set only for ENOENT, so callers can tell an absent file from an empty one.
    bool missing = false;
    QByteArray bytes;
};

// Reads a file that must be a regular file: opened without blocking, so a FIFO
// or device at the path is refused rather than waited on.
std::expected<ReadOutcome, QString> readRegularFile(const QString &path, qsizetype maxBytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // An absent file is not an error: it comes back as missing, with no bytes.
        if (errno == ENOENT)
            return ReadOutcome{true, {}};
        return std::unexpected(errnoText(errno));
    }
    struct stat st
    {
    };
    // The check is made on the open descriptor, so the file examined is the file that is read,
    // even if the path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(QStringLiteral("not a regular file"));
    }
    // The size is checked here and again while reading, because the file can grow between fstat
    // and read.
    if (st.st_size > maxBytes) {
        ::close(fd);
        return std::unexpected(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    }
    QByteArray bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            if (bytes.size() > maxBytes) {
                ::close(fd);
                return std::unexpected(QStringLiteral("larger than %1 bytes").arg(maxBytes));
            }
            continue;
        }
        // A read interrupted by a signal is retried; n == 0 means end of file.
        if (n < 0 && errno == EINTR)
            continue;
        // errno is saved before close, because close may overwrite it.
        const int error = errno;
        ::close(fd);
        if (n < 0)
            return std::unexpected(errnoText(error));
        return ReadOutcome{false, bytes};
    }
}

// 16 * 1024 * 1024 = 16777216 bytes; larger settings files are refused.
constexpr qsizetype maxSettingsBytes = 16 * 1024 * 1024;

struct SettingsFile
{
    bool exists = false;
    Json root = Json::makeObject();
};

std::expected<SettingsFile, HookInstallError> readSettingsFile(const QString &settingsPath)
{
    auto read = readRegularFile(settingsPath, maxSettingsBytes);
    if (!read)
        return std::unexpected(makeError(Kind::settingsReadFailed, read.error()));
    // A missing file and a file of only whitespace both give an empty object. exists tells them
    // apart, so a blank file that is present gives exists true.
    if (read->missing || read->bytes.trimmed().isEmpty())
        return SettingsFile{!read->missing, Json::makeObject()};
    auto parsed = Json::parse(read->bytes);
    if (!parsed)
        return std::unexpected(makeError(Kind::settingsReadFailed, parsed.error()));
    // A top-level array or scalar is refused rather than replaced, so no later write can lose it.
    if (!parsed->isObject())
        return std::unexpected(
            makeError(Kind::settingsReadFailed, QStringLiteral("the file does not hold a JSON object")));
    return SettingsFile{true, std::move(*parsed)};
}

// A file nobody may write is the user's decision: we leave it alone.
bool isReadOnly(const QString &settingsPath)
{
    const QByteArray path = QFile::encodeName(settingsPath);
    struct stat st
    {
    };
    // A path that cannot be stat'ed, such as one not yet created, is not read-only, so
    // writeSettings goes on and creates it.
    if (::stat(path.constData(), &st) != 0)
        return false;
    // Read-only means either that no one has a write bit or that this process lacks write access.
    return (st.st_mode & 0222) == 0 || ::access(path.constData(), W_OK) != 0;
}

std::optional<HookInstallError> writeSettings(const QString &settingsPath, const Json &settings)
{
    if (isReadOnly(settingsPath)) {
        qCCritical(lcHookInstaller) << "settings.json is read-only; not changing it";
        return makeError(Kind::settingsReadOnly, {});
    }
    if (auto written = platform::writeFileAtomically(settingsPath, settings.serialize(), 0600); !written) {
        qCCritical(lcHookInstaller).noquote() << "Failed to write settings.json:" << written.error();
        return makeError(Kind::settingsWriteFailed, written.error());
    }
    return std::nullopt;
}

bool isSafeShellChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("@%+=:,./_-").contains(c);
}

} // namespace

const QStringList &hookEventNames()
{
    // The ten events that mergeHookSettings installs, in the order it handles them.
    static const QStringList names{QStringLiteral("UserPromptSubmit"), QStringLiteral("PreToolUse"),
                                   QStringLiteral("PostToolUse"),      QStringLiteral("PermissionRequest"),
                                   QStringLiteral("Notification"),     QStringLiteral("Stop"),
                                   QStringLiteral("SubagentStop"),     QStringLiteral("SessionStart"),
                                   QStringLiteral("SessionEnd"),       QStringLiteral("PreCompact")};
    return names;
}

QString shellQuote(const QString &word)
{
    // Words made only of letters, digits and @%+=:,./_- are returned bare. Anything else, the
    // empty word included, is single-quoted, with each ' written as '\''. Examples:
    // /usr/bin/python3 stays as it is, my dir becomes 'my dir', and it's becomes 'it'\''s'.
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), isSafeShellChar))
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Reads the first word of a shell command and removes its quoting the way sh does, which is enough
// to read back what shellQuote wrote.
QString firstShellWord(const QString &command)
{
    QString word;
    qsizetype i = 0;
    while (i < command.size() && command.at(i).isSpace())
        ++i;
    for (; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (c.isSpace())
            break;
        if (c == QLatin1Char('\'')) {
            // Single quotes take everything literally up to the next quote, and an unterminated
            // one runs to the end of the command. Example: 'it'\''s' gives it, then the escaped
            // quote, then s, which makes it's.
            const qsizetype end = command.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype stop = end < 0 ? command.size() : end;
            word += command.mid(i + 1, stop - i - 1);
            i = stop;
        } else if (c == QLatin1Char('"')) {
            for (++i; i < command.size() && command.at(i) != QLatin1Char('"'); ++i) {
                // Inside double quotes a backslash escapes only ", \, $ and `; before any other
                // character it is kept.
                if (command.at(i) == QLatin1Char('\\') && i + 1 < command.size() &&
                    QStringLiteral("\"\\$`").contains(command.at(i + 1)))
                    ++i;
                word += command.at(i);
            }
        } else if (c == QLatin1Char('\\') && i + 1 < command.size()) {
            // Outside quotes a backslash takes the next character literally. A trailing backslash
            // with nothing after it falls to the else branch and is kept.
            word += command.at(++i);
        } else {
            word += c;
        }
    }
    return word;
}

QString hookCommand(const QString &pythonPath, const QString &scriptPath)
{
    // -I -S: no site packages, .pth files or PYTHON* variables. The script needs
    // only the standard library, and Claude Code waits for its start every event.
    return shellQuote(pythonPath) + QStringLiteral(" -I -S ") + shellQuote(scriptPath);
}

bool isOurHook(const QJsonValue &hook)
{
    // The QJson counterpart of isOurs, for callers that hold a QJsonValue.
    return hook.toObject().value(QStringLiteral("command")).toString().contains(scriptFileName);
}

std::expected<QByteArray, QString> readSettingsBytes(const QString &settingsPath)
{
    auto read = readRegularFile(settingsPath, maxSettingsBytes);
    if (!read)
        return std::unexpected(read.error());
    // Unlike readSettings, an absent file is reported as the error "missing" rather than as an
    // empty result.
    if (read->missing)
        return std::unexpected(QStringLiteral("missing"));
    return read->bytes;
}

std::expected<QJsonObject, HookInstallError> readSettings(const QString &settingsPath)
{
    auto read = readRegularFile(settingsPath, maxSettingsBytes);
    if (!read)
        return std::unexpected(makeError(Kind::settingsReadFailed, read.error()));
    // Same rules as readSettingsFile, but through QJsonDocument and without saying whether the
    // file exists.
    if (read->missing || read->bytes.trimmed().isEmpty())
        return QJsonObject{};
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(read->bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(makeError(Kind::settingsReadFailed, parseError.errorString()));
    if (!doc.isObject())
        return std::unexpected(
            makeError(Kind::settingsReadFailed, QStringLiteral("the file does not hold a JSON object")));
    return doc.object();
}

void removeLeftoverTemporaryFiles(const QString &path)
{
    const QFileInfo info(path);
    QDir dir(info.absolutePath());
    // For settings.json the pattern is .settings.json.tmp- followed by exactly six characters.
    const QString prefix = QStringLiteral(".") + info.fileName() + QStringLiteral(".tmp-");
    const QStringList names =
        dir.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QByteArray leftover = QFile::encodeName(dir.filePath(name));
        struct stat st
        {
        };
        // Only our own plain files: a kill between writing and renaming leaves one behind.
        if (::lstat(leftover.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // A failed unlink is silent; only removals are logged.
        if (::unlink(leftover.constData()) == 0)
            qCInfo(lcHookInstaller).noquote() << "Removed a leftover temporary file:" << name;
    }
}

std::optional<HookInstallError> mergeHookSettings(const QString &settingsPath, const QString &pythonPath,
                                                  const QString &scriptPath,
                                                  std::chrono::milliseconds lockLimit)
{
    // The lock stays held until return, so the read, the merge and the write all happen under it.
    SettingsLock lock(settingsPath, lockLimit);
    if (lock.error())
        return lock.error();
    removeLeftoverTemporaryFiles(settingsPath);

    auto read = readSettingsFile(settingsPath);
    if (!read)
        return read.error();
    Json settings = std::move(read->root);
    const QString command = hookCommand(pythonPath, scriptPath);

    Json *hooks = settings.find(QStringLiteral("hooks"));
    if (hooks && hooks->type == Json::Type::Null)
        hooks = nullptr; // null counts as absent, as Claude Code reads it
    if (hooks && !hooks->isObject()) {
        const QString why = QStringLiteral("hooks is not an object");
        qCCritical(lcHookInstaller).noquote()
            << "settings.json has an unexpected shape:" << why << "- not changing it";
        return makeError(Kind::settingsUnexpectedShape, why);
    }
    // Edits go to a copy of the hooks object, which is put back only after every event has passed.
    // A shape error found in a later event therefore returns before anything is written.
    Json merged = hooks ? *hooks : Json::makeObject();

    // A file without a hooks object always needs a write, before any event is looked at.
    bool changed = !hooks;
    for (const QString &event : hookEventNames()) {
        Json *entries = merged.find(event);
        // An absent or null event gets the template outright.
        if (!entries || entries->type == Json::Type::Null) {
            Json list = Json::makeArray();
            list.array = templateEntries(event, command);
            merged.set(event, list);
            changed = true;
            continue;
        }
        if (const QString why = shapeProblem(event, *entries); !why.isEmpty()) {
            qCCritical(lcHookInstaller).noquote()
                << "settings.json has an unexpected shape:" << why << "- not changing it";
            return makeError(Kind::settingsUnexpectedShape, why);
        }
        bool ours = false;
        // Every hook of ours in the event is updated, not only the first.
        for (Json &entry : entries->array) {
            Json *list = entry.find(QStringLiteral("hooks"));
            if (!list)
                continue;
            for (Json &hook : list->array) {
                if (!isOurs(hook))
                    continue;
                ours = true;
                // Earlier installs wrote a day, far longer than the script waits;
                // a limit the user chose stays.
                Json *timeout = hook.find(QStringLiteral("timeout"));
                // Only the number whose stored value is exactly 86400 is replaced. Any other
                // timeout on our permission hook was set by the user and stays.
                if (event == QLatin1String("PermissionRequest") && timeout &&
                    timeout->type == Json::Type::Number && timeout->number == "86400") {
                    qCInfo(lcHookInstaller).noquote()
                        << "Updating the permission hook's timeout:" << timeout->number << "->"
                        << permissionHookTimeout.count();
                    *timeout = Json::makeNumber(permissionHookTimeout.count());
                    changed = true;
                }
                Json *old = hook.find(QStringLiteral("command"));
                // isOurs has already shown that command is a string, so old is never null here.
                if (old->string == command)
                    continue;
                qCInfo(lcHookInstaller).noquote()
                    << "Updating hook command:" << old->string << "->" << command;
                old->string = command;
                changed = true;
            }
        }
        // An event that has other hooks but none of ours gets our template entries appended after
        // the existing ones.
        if (!ours) {
            entries->array.append(templateEntries(event, command));
            changed = true;
        }
    }
    // When nothing changed, nothing is written, so the file is not rewritten.
    if (!changed) {
        qCDebug(lcHookInstaller) << "settings.json already holds our hooks";
        return std::nullopt;
    }
    settings.set(QStringLiteral("hooks"), std::move(merged));
    return writeSettings(settingsPath, settings);
}

std::expected<void, HookInstallError> removeHookSettings(const QString &settingsPath)
{
    // Removal always waits at most defaultLockLimit for the lock.
    SettingsLock lock(settingsPath, defaultLockLimit);
    if (lock.error())
        return std::unexpected(*lock.error());
    removeLeftoverTemporaryFiles(settingsPath);

    auto read = readSettingsFile(settingsPath);
    if (!read)
        return std::unexpected(read.error());
    Json settings = std::move(read->root);
    Json *hooks = settings.find(QStringLiteral("hooks"));
    // No hooks key, or a hooks value that is not an object, means there is nothing to remove, and
    // the call succeeds.
    if (!hooks || !hooks->isObject())
        return {};

    bool changed = false;
    QStringList emptied;
    for (auto &[event, entries] : hooks->members) {
        // Only what we recognise is touched; an odd event stays as it is.
        if (!shapeProblem(event, entries).isEmpty())
            continue;
        QList<Json> kept;
        bool eventChanged = false;
        // An entry without a hooks list is kept. An entry that lost hooks is kept only if some
        // remain. Example: an entry holding our hook and one other keeps the other; an entry
        // holding only ours is dropped.
        for (Json &entry : entries.array) {
            Json *list = entry.find(QStringLiteral("hooks"));
            if (!list) {
                kept.append(entry);
                continue;
            }
            const qsizetype before = list->array.size();
            list->array.removeIf([](const Json &hook) { return isOurs(hook); });
            if (list->array.size() == before) {
                kept.append(entry);
                continue;
            }
            eventChanged = true;
            if (!list->array.isEmpty())
                kept.append(entry);
        }
        if (!eventChanged)
            continue;
        changed = true;
        // kept holds copies taken after removeIf ran, so the surviving entries no longer contain
        // our hooks.
        entries.array = kept;
        if (kept.isEmpty())
            emptied << event;
    }
    if (!changed)
        return {};
    // Emptied events are removed after the loop, not while members is being iterated.
    for (const QString &event : std::as_const(emptied))
        hooks->remove(event);
    // A hooks object left empty is removed entirely.
    if (hooks->members.isEmpty())
        settings.remove(QStringLiteral("hooks"));
    if (auto failed = writeSettings(settingsPath, settings))
        return std::unexpected(*failed);
    return {};
}

bool hasOurHooks(const QString &settingsPath)
{
    // No lock is taken, and any read or parse failure counts as having no hooks.
    auto read = readSettingsFile(settingsPath);
    if (!read)
        return false;
    const Json *hooks = read->root.find(QStringLiteral("hooks"));
    if (!hooks || !hooks->isObject())
        return false;
    for (const auto &[event, entries] : hooks->members) {
        // Only events whose shape passes shapeProblem are searched.
        if (!shapeProblem(event, entries).isEmpty())
            continue;
        for (const Json &entry : entries.array) {
            if (const Json *list = entry.find(QStringLiteral("hooks"))) {
                if (std::any_of(list->array.begin(), list->array.end(), isOurs))
                    return true;
            }
        }
    }
    return false;
}

} // namespace halcyra::hooks::ClaudeSettings
