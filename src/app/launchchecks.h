#pragma once

#include <QString>

#include <optional>

namespace halcyra::app {

inline const QString kProductionAppId = QStringLiteral("com.morvane.Halcyra");

// What the build was configured with (application id, update feed address).
struct BuildInfo
{
    QString appId;
    QString updateFeed;
    QString productionUpdateFeed;
};
BuildInfo currentBuildInfo();

// True only for the production application id with the production update feed.
bool isProductionBuild(const BuildInfo &build);

// The Claude Code version named in the first lines of the newest session
// transcript under <home>/.claude/projects; none when nothing can be read.
std::optional<QString> detectClaudeCodeVersion(const QString &homeDir);

} // namespace halcyra::app
