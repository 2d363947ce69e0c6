#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace halcyra::hooks {

// The alert sounds the user can pick; the raw value is what is stored under
// "notificationSound" and what is written to sound.txt for the hook script.
enum class NotificationSound {
    none,
    pop,
    ping,
    tink,
    glass,
    blow,
    bottle,
    frog,
    funk,
    hero,
    morse,
    purr,
    sosumi,
    submarine,
    basso,
};

QString rawValue(NotificationSound sound);
// Exact, case-sensitive match of one of the fifteen raw values.
std::optional<NotificationSound> notificationSoundFromRawValue(const QString &raw);
// A stored value, or `pop` where nothing valid is stored.
NotificationSound notificationSoundOrDefault(const QString &stored);
// Every sound in picker order.
QList<NotificationSound> allNotificationSounds();

} // namespace halcyra::hooks
