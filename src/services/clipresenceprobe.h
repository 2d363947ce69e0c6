#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace halcyra::services {

// Where Claude Code's `claude` command may be for the user with home `home`
// and environment `environment`, in the order they are looked at: the
// absolute folders of its PATH, then where Claude Code's installers put it
// whatever PATH the app was started with: npm's global prefix (the
// `npm_config_prefix` variable, else `prefix` in the user's npmrc), the
// native installer's `~/.local/bin`, the local install `~/.claude/local`,
// `~/.npm-global`, nvm's Node versions (newest first), and npm's default
// prefixes `/usr/local` and `/usr`. Reads a few small files; runs nothing.
QStringList claudeCodeCandidates(const QString &home, const QProcessEnvironment &environment);

// The first of claudeCodeCandidates() that is an executable file (through
// symbolic links), as an absolute path; empty when Claude Code is not found.
// The one way the app looks for the `claude` command.
QString findClaudeCode(const QString &home,
                       const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Whether Claude Code's command-line tool is installed.
class CliPresenceProbing
{
public:
    virtual ~CliPresenceProbing() = default;
    // Blocking (file checks): call it off the main thread.
    virtual bool isInstalled() = 0;
};

// findClaudeCode() once: the first answer holds for the life of the object;
// concurrent callers wait for it instead of looking again.
class CliPresenceProbe final : public CliPresenceProbing
{
public:
    explicit CliPresenceProbe(QString homeDir,
                              QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

    bool isInstalled() override;

private:
    QString m_home;
    QProcessEnvironment m_environment;
    std::mutex m_lock;
    std::optional<bool> m_cached;
};

} // namespace halcyra::services
