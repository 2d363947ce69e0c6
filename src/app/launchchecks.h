#pragma once

#include <QString>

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

} // namespace halcyra::app
