#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace halcyra::platform {

// The alert sound the user picked. Stored (under "notificationSound") and handed
// to the hook script by its raw value.
enum class NotificationSound {
    None,
    Pop,
    Ping,
    Tink,
    Glass,
    Blow,
    Bottle,
    Frog,
    Funk,
    Hero,
    Morse,
    Purr,
    Sosumi,
    Submarine,
    Basso,
};

// Every sound, in the order the picker lists them.
const QList<NotificationSound> &allNotificationSounds();
QString rawValue(NotificationSound sound);
// Exact, case-sensitive match of a raw value; anything else is no sound.
std::optional<NotificationSound> notificationSoundFromRaw(const QString &raw);
// The stored choice, or Pop when nothing valid is stored.
inline NotificationSound notificationSoundOrDefault(const QString &raw)
{
    return notificationSoundFromRaw(raw).value_or(NotificationSound::Pop);
}

} // namespace halcyra::platform
