#include "completedupdate.h"

#include "updates/updaterdelegate.h"

#include <QSettings>

namespace halcyra::updates {

namespace {
const QString kLastSeenVersion = QStringLiteral("lastSeenInstalledVersion");
}

void checkForCompletedUpdate(QSettings &defaults, const QString &currentVersion,
                             const std::function<bool(const CompletedUpdate &)> &present)
{
    if (currentVersion.isEmpty())
        return;
    if (!defaults.contains(kLastSeenVersion)) {
        defaults.setValue(kLastSeenVersion, currentVersion);
        return;
    }
    const QString last = defaults.value(kLastSeenVersion).toString();
    if (last == currentVersion)
        return;
    const QString &prefix = UpdaterDelegate::kNotesKeyPrefix;
    const QString notesKey = prefix + currentVersion;
    if (!present({currentVersion, last, defaults.value(notesKey).toString()}))
        return;
    defaults.setValue(kLastSeenVersion, currentVersion);
    defaults.remove(notesKey);
    for (const QString &key : defaults.allKeys()) {
        if (key.startsWith(prefix))
            defaults.remove(key);
    }
}

} // namespace halcyra::updates
