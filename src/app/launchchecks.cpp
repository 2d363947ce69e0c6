/*
 * Fills BuildInfo from build-time macros, using defaults for any the build leaves undefined, and
 * decides from it whether this is a production build.
 */
#include "launchchecks.h"

#ifndef HALCYRA_UPDATE_FEED
#define HALCYRA_UPDATE_FEED ""
#endif
#ifndef HALCYRA_PRODUCTION_UPDATE_FEED
#define HALCYRA_PRODUCTION_UPDATE_FEED "https://halcyra.app/appcast.xml"
#endif
#ifndef HALCYRA_APP_ID
#define HALCYRA_APP_ID "com.morvane.Halcyra.dev"
#endif

namespace halcyra::app {

BuildInfo currentBuildInfo()
{
    return {QStringLiteral(HALCYRA_APP_ID), QStringLiteral(HALCYRA_UPDATE_FEED),
            QStringLiteral(HALCYRA_PRODUCTION_UPDATE_FEED)};
}

bool isProductionBuild(const BuildInfo &build)
{
    // An empty feed never counts as production, even when the production feed is empty too.
    return build.appId == kProductionAppId && !build.updateFeed.isEmpty() &&
           build.updateFeed == build.productionUpdateFeed;
}

} // namespace halcyra::app
