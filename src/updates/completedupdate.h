#pragma once

#include <QString>

#include <functional>

namespace halcyra::platform {
class AppSettings;
}

namespace halcyra::updates {

// An update this run is the first to run: the version now, the one before,
// and the notes kept for it when it was downloaded.
struct CompletedUpdate
{
    QString version;
    QString fromVersion;
    QString notes;
};

// The check after launch for an update that was installed. A first install
// stores the version silently; a new version is handed to `present`, and
// once it was shown (it returns true) the version is stored and every kept
// note goes. Nothing changes when it could not be shown, so the next launch
// asks again.
void checkForCompletedUpdate(platform::AppSettings &settings, const QString &currentVersion,
                             const std::function<bool(const CompletedUpdate &)> &present);

} // namespace halcyra::updates
