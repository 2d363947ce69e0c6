/*
 * Finds the `claude` command by building an ordered list of folders and taking the first one that
 * holds an executable file. The list starts with PATH and continues with npm's configured global
 * prefix (from the environment or an npmrc), fixed home folders, nvm's Node versions and the
 * system bin folders. All lookups take the home folder and environment as arguments, so tests can
 * pass their own. CliPresenceProbe runs the search once under a mutex and caches the answer, found
 * or not.
 */
#include "services/clipresenceprobe.h"

#include "services/planusagelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVersionNumber>

#include <algorithm>

namespace halcyra::services {

namespace {

const QString kProgram = QStringLiteral("claude");

// A variable npm reads, by any case of its name (npm_config_prefix and
// NPM_CONFIG_PREFIX both count).
QString npmVariable(const QProcessEnvironment &environment, const QString &name)
{
    // The scan goes in the order of the environment's keys and takes the first non-empty match. A
    // set-but-empty variable is treated as unset.
    for (const QString &key : environment.keys()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0 && !environment.value(key).isEmpty())
            return environment.value(key);
    }
    return {};
}

// A path as npm takes it from its configuration: a leading `~/` is the home,
// and `${NAME}` a variable of the environment.
QString expandNpmPath(QString path, const QString &home, const QProcessEnvironment &environment)
{
    // For example, `${HOME}/g` with HOME=/h becomes `/h/g`. An unset variable expands to an empty
    // string, and text outside `${…}` is copied unchanged.
    static const QRegularExpression variable(QStringLiteral(R"(\$\{([^}]+)\})"));
    QString expanded;
    qsizetype last = 0;
    for (auto it = variable.globalMatch(path); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        expanded += path.mid(last, match.capturedStart() - last) + environment.value(match.captured(1));
        last = match.capturedEnd();
    }
    expanded += path.mid(last);
    // Only a bare `~` or a leading `~/` is expanded. With home /h, `~/npm` becomes `/h/npm`, while
    // `~other/x` stays as it is.
    if (expanded == u'~' || expanded.startsWith(QStringLiteral("~/")))
        expanded = home + expanded.mid(1);
    return expanded;
}

// `prefix` of an npmrc file (`key = value` lines, `;` or `#` comments, values
// possibly quoted); empty when it sets none.
QString npmrcPrefix(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString prefix;
    // Only the first 256 KiB are read. A `prefix` line past that point is not seen.
    for (const QByteArray &raw : f.read(256 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // A key must be exactly `prefix` once trimmed. Lines without `=` and other keys are
        // skipped.
        if (eq < 0 || line.left(eq).trimmed() != u"prefix")
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Matching outer quotes are stripped. `"~/g"` becomes `~/g`, but a value with mismatched
        // quotes keeps them.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        prefix = value; // the last one counts, as in npm
    }
    return prefix;
}

// npm's global prefix for this user as set in the environment or the user's
// npmrc; empty when neither sets it (npm's default is the Node install's own).
QString npmPrefix(const QString &home, const QProcessEnvironment &environment)
{
    // The environment variable wins over the npmrc. The npmrc path itself may come from
    // npm_config_userconfig and is expanded before reading.
    QString prefix = npmVariable(environment, QStringLiteral("npm_config_prefix"));
    if (prefix.isEmpty()) {
        QString userConfig = npmVariable(environment, QStringLiteral("npm_config_userconfig"));
        if (userConfig.isEmpty())
            userConfig = home + QStringLiteral("/.npmrc");
        prefix = npmrcPrefix(expandNpmPath(userConfig, home, environment));
    }
    // The prefix is expanded once more, because the npmrc value may hold `~` or `${…}`. A result
    // that is still relative, such as `g`, is dropped rather than resolved against the app's
    // working folder.
    prefix = expandNpmPath(prefix, home, environment);
    return QDir::isAbsolutePath(prefix) ? QDir::cleanPath(prefix) : QString();
}

// The bin folders of nvm's Node versions, newest first.
QStringList nvmBinFolders(const QString &home, const QProcessEnvironment &environment)
{
    QString nvm = environment.value(QStringLiteral("NVM_DIR"));
    // NVM_DIR counts only when it is absolute. Otherwise `~/.nvm` is assumed.
    if (!QDir::isAbsolutePath(nvm))
        nvm = home + QStringLiteral("/.nvm");
    const QDir versions(nvm + QStringLiteral("/versions/node"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The sort is descending by version with a leading `v` ignored. For example, `v20.1.0` comes
    // before `v18.17.0`, although text order would put `v18` first.
    std::ranges::sort(names, [](const QString &a, const QString &b) {
        return QVersionNumber::fromString(QStringView(b).mid(b.startsWith(u'v') ? 1 : 0)) <
               QVersionNumber::fromString(QStringView(a).mid(a.startsWith(u'v') ? 1 : 0));
    });
    QStringList folders;
    for (const QString &name : names)
        folders << versions.filePath(name) + QStringLiteral("/bin");
    return folders;
}

} // namespace

QStringList claudeCodeCandidates(const QString &home, const QProcessEnvironment &environment)
{
    QStringList folders;
    // Relative PATH entries are dropped, so the result never depends on the app's working folder.
    for (const QString &dir : environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            folders << QDir::cleanPath(dir);
    }
    if (const QString prefix = npmPrefix(home, environment); !prefix.isEmpty())
        folders << prefix + QStringLiteral("/bin");
    // The home-based folders are added only when home is an absolute path.
    if (QDir::isAbsolutePath(home)) {
        folders << home + QStringLiteral("/.local/bin") << home + QStringLiteral("/.claude/local")
                << home + QStringLiteral("/.npm-global/bin");
        folders << nvmBinFolders(home, environment);
    }
    folders << QStringLiteral("/usr/local/bin") << QStringLiteral("/usr/bin");
    // removeDuplicates() keeps the first occurrence. A folder already on PATH therefore keeps its
    // PATH position.
    folders.removeDuplicates();
    QStringList candidates;
    for (const QString &folder : folders)
        candidates << folder + u'/' + kProgram;
    return candidates;
}

QString findClaudeCode(const QString &home, const QProcessEnvironment &environment)
{
    for (const QString &path : claudeCodeCandidates(home, environment)) {
        const QFileInfo info(path);
        // QFileInfo follows symbolic links here. A link to an executable counts, and a broken link
        // does not.
        if (info.isFile() && info.isExecutable())
            return path;
    }
    return {};
}

CliPresenceProbe::CliPresenceProbe(QString homeDir, QProcessEnvironment environment)
    : m_home(std::move(homeDir)), m_environment(std::move(environment))
{
}

bool CliPresenceProbe::isInstalled()
{
    // The lock is held through the whole file search, so a second caller blocks until the first
    // has cached the answer.
    std::lock_guard guard(m_lock);
    if (!m_cached) {
        const QString found = findClaudeCode(m_home, m_environment);
        if (found.isEmpty())
            qCInfo(lcPlanUsage) << "Claude Code not found on PATH nor where its installers put it";
        else
            qCDebug(lcPlanUsage).noquote() << "Claude Code found at" << found;
        // A negative answer is cached too. A command installed later is not seen by this object.
        m_cached = !found.isEmpty();
    }
    return *m_cached;
}

} // namespace halcyra::services
