#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace halcyra::platform {
class ProcessExecuting;
}

namespace halcyra::services {

// Whether Claude Code's command-line tool is installed.
class CliPresenceProbing
{
public:
    virtual ~CliPresenceProbing() = default;
    // Blocking (file checks, possibly a process): call it off the main thread.
    virtual bool isInstalled() = 0;
};

// Looks for `claude` at its usual install places, then asks `/usr/bin/which`.
// The first answer holds for the life of the object; concurrent callers wait
// for it instead of probing again.
class CliPresenceProbe final : public CliPresenceProbing
{
public:
    CliPresenceProbe(platform::ProcessExecuting &runner, QString homeDir);

    bool isInstalled() override;
    // Uncached.
    bool detect();
    bool whichClaude();
    // Checked in this order.
    QStringList candidatePaths() const;

private:
    platform::ProcessExecuting &m_runner;
    QString m_home;
    std::mutex m_lock;
    std::optional<bool> m_cached;
};

} // namespace halcyra::services
