/*
 * Maps each NotificationSound to its stored text by using the enum's numeric value as an index
 * into a fixed table, and maps text back by a linear search of that same table.
 */
#include "hooks/notificationsound.h"

#include <array>

namespace halcyra::hooks {

namespace {

// Entry i is the raw value of the enumerator whose value is i, so this order must follow the
// enum's declaration order.
constexpr std::array<const char *, 15> rawValues{"None",  "Pop",    "Ping",   "Tink",      "Glass",
                                                 "Blow",  "Bottle", "Frog",   "Funk",      "Hero",
                                                 "Morse", "Purr",   "Sosumi", "Submarine", "Basso"};

} // namespace

QString rawValue(NotificationSound sound)
{
    // at() throws std::out_of_range for a value cast from outside the table's fifteen entries.
    return QString::fromLatin1(rawValues.at(static_cast<size_t>(sound)));
}

std::optional<NotificationSound> notificationSoundFromRawValue(const QString &raw)
{
    for (size_t i = 0; i < rawValues.size(); ++i) {
        if (raw == QLatin1String(rawValues[i]))
            return static_cast<NotificationSound>(i);
    }
    return std::nullopt;
}

NotificationSound notificationSoundOrDefault(const QString &stored)
{
    return notificationSoundFromRawValue(stored).value_or(NotificationSound::pop);
}

QList<NotificationSound> allNotificationSounds()
{
    QList<NotificationSound> all;
    for (size_t i = 0; i < rawValues.size(); ++i)
        all.append(static_cast<NotificationSound>(i));
    return all;
}

} // namespace halcyra::hooks
