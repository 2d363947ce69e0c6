#include "hooks/claudesettings.h"

#include "hooks/hookslog.h"
#include "platform/files.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace halcyra::hooks::ClaudeSettings {

namespace {

using Kind = HookInstallError::Kind;

HookInstallError makeError(Kind kind, const QString &detail)
{
    return HookInstallError{kind, detail};
}

// Exclusive advisory lock on ".settings.lock" beside the settings file, held
// for the lifetime of the object.
class SettingsLock
{
public:
    explicit SettingsLock(const QString &settingsPath)
    {
        const QString lockPath = QFileInfo(settingsPath).absolutePath() + QStringLiteral("/.settings.lock");
        m_fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            qCCritical(lcHookInstaller) << "Cannot open lock file";
            m_error = makeError(Kind::settingsWriteFailed, QStringLiteral("Cannot open lock file"));
            return;
        }
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return;
        qCDebug(lcHookInstaller) << "Settings lock busy, waiting";
        int rc;
        do {
            rc = ::flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(m_fd);
            m_fd = -1;
            m_error = makeError(Kind::settingsWriteFailed, QStringLiteral("Cannot acquire settings lock"));
        }
    }
    ~SettingsLock()
    {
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

bool isArrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isObject(); });
}

QJsonObject hookObject(const QString &command, bool withTimeout)
{
    QJsonObject hook{{QStringLiteral("type"), QStringLiteral("command")}, {QStringLiteral("command"), command}};
    if (withTimeout)
        hook.insert(QStringLiteral("timeout"), 86400);
    return hook;
}

QJsonArray templateEntries(const QString &event, const QString &command)
{
    const bool permission = event == QLatin1String("PermissionRequest");
    auto entry = [&](const QString &matcher) {
        QJsonObject object{{QStringLiteral("hooks"), QJsonArray{hookObject(command, permission)}}};
        if (!matcher.isEmpty())
            object.insert(QStringLiteral("matcher"), matcher);
        return object;
    };
    if (event == QLatin1String("PreCompact"))
        return QJsonArray{entry(QStringLiteral("auto")), entry(QStringLiteral("manual"))};
    static const QStringList withStarMatcher{QStringLiteral("PreToolUse"), QStringLiteral("PostToolUse"),
                                             QStringLiteral("PermissionRequest"), QStringLiteral("Notification")};
    return QJsonArray{entry(withStarMatcher.contains(event) ? QStringLiteral("*") : QString())};
}

// Every hook object of an event's entries, as (entry index, hook index).
template<typename Visit>
void forEachHook(const QJsonArray &entries, Visit visit)
{
    for (qsizetype e = 0; e < entries.size(); ++e) {
        const QJsonValue hooks = entries.at(e).toObject().value(QStringLiteral("hooks"));
        if (!isArrayOfObjects(hooks))
            continue;
        const QJsonArray array = hooks.toArray();
        for (qsizetype h = 0; h < array.size(); ++h)
            visit(e, h, array.at(h).toObject());
    }
}

std::optional<HookInstallError> writeSettings(const QString &settingsPath, const QJsonObject &settings)
{
    const QByteArray bytes = QJsonDocument(settings).toJson(QJsonDocument::Indented);
    if (auto written = platform::writeFileAtomically(settingsPath, bytes, 0600); !written) {
        qCCritical(lcHookInstaller).noquote() << "Failed to write settings.json:" << written.error();
        return makeError(Kind::settingsWriteFailed, written.error());
    }
    return std::nullopt;
}

bool isSafeShellChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("@%+=:,./_-").contains(c);
}

} // namespace

const QStringList &hookEventNames()
{
    static const QStringList names{
        QStringLiteral("UserPromptSubmit"), QStringLiteral("PreToolUse"),   QStringLiteral("PostToolUse"),
        QStringLiteral("PermissionRequest"), QStringLiteral("Notification"), QStringLiteral("Stop"),
        QStringLiteral("SubagentStop"),     QStringLiteral("SessionStart"), QStringLiteral("SessionEnd"),
        QStringLiteral("PreCompact")};
    return names;
}

QString shellQuote(const QString &word)
{
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), isSafeShellChar))
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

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
            const qsizetype end = command.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype stop = end < 0 ? command.size() : end;
            word += command.mid(i + 1, stop - i - 1);
            i = stop;
        } else if (c == QLatin1Char('"')) {
            for (++i; i < command.size() && command.at(i) != QLatin1Char('"'); ++i) {
                if (command.at(i) == QLatin1Char('\\') && i + 1 < command.size() &&
                    QStringLiteral("\"\\$`").contains(command.at(i + 1)))
                    ++i;
                word += command.at(i);
            }
        } else if (c == QLatin1Char('\\') && i + 1 < command.size()) {
            word += command.at(++i);
        } else {
            word += c;
        }
    }
    return word;
}

QString hookCommand(const QString &pythonPath, const QString &scriptPath)
{
    return shellQuote(pythonPath) + QLatin1Char(' ') + shellQuote(scriptPath);
}

bool isOurHook(const QJsonValue &hook)
{
    return hook.toObject().value(QStringLiteral("command")).toString().contains(scriptFileName);
}

std::expected<QJsonObject, HookInstallError> readSettings(const QString &settingsPath)
{
    QFile file(settingsPath);
    if (!file.exists())
        return QJsonObject{};
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(makeError(Kind::settingsReadFailed, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty())
        return QJsonObject{};
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(makeError(Kind::settingsReadFailed, parseError.errorString()));
    if (!doc.isObject())
        return std::unexpected(makeError(Kind::settingsReadFailed, QStringLiteral("the file does not hold a JSON object")));
    return doc.object();
}

std::optional<HookInstallError> mergeHookSettings(const QString &settingsPath, const QString &pythonPath,
                                                  const QString &scriptPath)
{
    SettingsLock lock(settingsPath);
    if (lock.error())
        return lock.error();

    auto read = readSettings(settingsPath);
    if (!read)
        return read.error();
    QJsonObject settings = *read;
    const QJsonValue existingHooks = settings.value(QStringLiteral("hooks"));
    QJsonObject hooks = existingHooks.isObject() ? existingHooks.toObject() : QJsonObject{};
    const QString command = hookCommand(pythonPath, scriptPath);

    for (const QString &event : hookEventNames()) {
        const QJsonValue value = hooks.value(event);
        if (!isArrayOfObjects(value)) {
            hooks.insert(event, templateEntries(event, command));
            continue;
        }
        QJsonArray entries = value.toArray();
        bool ours = false;
        forEachHook(entries, [&](qsizetype, qsizetype, const QJsonObject &hook) { ours = ours || isOurHook(hook); });
        if (!ours) {
            for (const QJsonValue &entry : templateEntries(event, command))
                entries.append(entry);
            hooks.insert(event, entries);
            continue;
        }
        bool changed = false;
        forEachHook(entries, [&](qsizetype e, qsizetype h, QJsonObject hook) {
            const QString old = hook.value(QStringLiteral("command")).toString();
            if (!isOurHook(hook) || old == command)
                return;
            qCInfo(lcHookInstaller).noquote() << "Updating hook command:" << old << "->" << command;
            hook.insert(QStringLiteral("command"), command);
            QJsonObject entry = entries.at(e).toObject();
            QJsonArray array = entry.value(QStringLiteral("hooks")).toArray();
            array.replace(h, hook);
            entry.insert(QStringLiteral("hooks"), array);
            entries.replace(e, entry);
            changed = true;
        });
        if (changed)
            hooks.insert(event, entries);
    }
    settings.insert(QStringLiteral("hooks"), hooks);
    return writeSettings(settingsPath, settings);
}

std::expected<void, HookInstallError> removeHookSettings(const QString &settingsPath)
{
    SettingsLock lock(settingsPath);
    if (lock.error())
        return std::unexpected(*lock.error());

    auto read = readSettings(settingsPath);
    if (!read)
        return std::unexpected(read.error());
    QJsonObject settings = *read;
    const QJsonValue hooksValue = settings.value(QStringLiteral("hooks"));
    if (!hooksValue.isObject())
        return {};
    QJsonObject hooks = hooksValue.toObject();

    bool changed = false;
    for (const QString &event : hooks.keys()) {
        if (!isArrayOfObjects(hooks.value(event)))
            continue;
        QJsonArray kept;
        bool eventChanged = false;
        for (const QJsonValue &entryValue : hooks.value(event).toArray()) {
            QJsonObject entry = entryValue.toObject();
            const QJsonValue entryHooks = entry.value(QStringLiteral("hooks"));
            if (!isArrayOfObjects(entryHooks)) {
                kept.append(entry);
                continue;
            }
            QJsonArray others;
            for (const QJsonValue &hook : entryHooks.toArray()) {
                if (!isOurHook(hook))
                    others.append(hook);
            }
            if (others.size() == entryHooks.toArray().size()) {
                kept.append(entry);
                continue;
            }
            eventChanged = true;
            if (!others.isEmpty()) {
                entry.insert(QStringLiteral("hooks"), others);
                kept.append(entry);
            }
        }
        if (!eventChanged)
            continue;
        changed = true;
        if (kept.isEmpty())
            hooks.remove(event);
        else
            hooks.insert(event, kept);
    }
    if (!changed)
        return {};
    if (hooks.isEmpty())
        settings.remove(QStringLiteral("hooks"));
    else
        settings.insert(QStringLiteral("hooks"), hooks);
    if (auto failed = writeSettings(settingsPath, settings))
        return std::unexpected(*failed);
    return {};
}

bool hasOurHooks(const QString &settingsPath)
{
    QFile file(settingsPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject hooks = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("hooks")).toObject();
    for (const QJsonValue &value : hooks) {
        if (!isArrayOfObjects(value))
            continue;
        bool found = false;
        forEachHook(value.toArray(), [&](qsizetype, qsizetype, const QJsonObject &hook) { found = found || isOurHook(hook); });
        if (found)
            return true;
    }
    return false;
}

} // namespace halcyra::hooks::ClaudeSettings
