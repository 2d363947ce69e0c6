#include "services/clipresenceprobe.h"

#include "platform/processrunner.h"
#include "services/planusagelog.h"

#include <QFileInfo>

namespace halcyra::services {

CliPresenceProbe::CliPresenceProbe(platform::ProcessExecuting &runner, QString homeDir)
    : m_runner(runner), m_home(std::move(homeDir))
{
}

bool CliPresenceProbe::isInstalled()
{
    std::lock_guard guard(m_lock);
    if (!m_cached)
        m_cached = detect();
    return *m_cached;
}

QStringList CliPresenceProbe::candidatePaths() const
{
    return {QStringLiteral("/usr/local/bin/claude"), QStringLiteral("/opt/homebrew/bin/claude"),
            m_home + QStringLiteral("/.local/bin/claude"), m_home + QStringLiteral("/.claude/local/claude")};
}

bool CliPresenceProbe::detect()
{
    for (const QString &path : candidatePaths()) {
        if (QFileInfo::exists(path))
            return true;
    }
    return whichClaude();
}

bool CliPresenceProbe::whichClaude()
{
    const platform::ProcessOutcome outcome =
        m_runner.runSync(QStringLiteral("/usr/bin/which"), {QStringLiteral("claude")});
    if (!outcome)
        qCDebug(lcPlanUsage).noquote() << "which claude:" << outcome.error().description();
    return outcome.has_value();
}

} // namespace halcyra::services
