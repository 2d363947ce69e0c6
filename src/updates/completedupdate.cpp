/*
 * Decides after launch whether a finished update should be shown by comparing the stored last-seen
 * version with the running one; the new version is stored only once the caller reports it was
 * shown.
 */
#include "completedupdate.h"

#include "platform/appsettings.h"

namespace halcyra::updates {

void checkForCompletedUpdate(platform::AppSettings &settings, const QString &currentVersion,
                             const std::function<bool(const CompletedUpdate &)> &present)
{
    // Without a version nothing is compared or stored.
    if (currentVersion.isEmpty())
        return;
    if (!settings.hasLastSeenVersion()) {
        settings.setLastSeenVersion(currentVersion);
        return;
    }
    const QString last = settings.lastSeenVersion();
    if (last == currentVersion)
        return;
    if (!present({currentVersion, last, settings.pendingUpdateNotes(currentVersion)}))
        return;
    settings.setLastSeenVersion(currentVersion);
    settings.clearPendingUpdateNotes();
}

} // namespace halcyra::updates
