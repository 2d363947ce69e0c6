#include "notificationsound.h"

#include <array>

namespace halcyra::platform {

namespace {
constexpr std::array<const char *, 15> kRawValues = {
    "None", "Pop", "Ping", "Tink", "Glass", "Blow", "Bottle", "Frog",
    "Funk", "Hero", "Morse", "Purr", "Sosumi", "Submarine", "Basso",
};
} // namespace

const QList<NotificationSound> &allNotificationSounds()
{
    static const QList<NotificationSound> all = [] {
        QList<NotificationSound> list;
        for (std::size_t i = 0; i < kRawValues.size(); ++i)
            list.append(static_cast<NotificationSound>(i));
        return list;
    }();
    return all;
}

QString rawValue(NotificationSound sound)
{
    return QString::fromLatin1(kRawValues.at(static_cast<std::size_t>(sound)));
}

std::optional<NotificationSound> notificationSoundFromRaw(const QString &raw)
{
    for (std::size_t i = 0; i < kRawValues.size(); ++i) {
        if (raw == QLatin1String(kRawValues[i]))
            return static_cast<NotificationSound>(i);
    }
    return std::nullopt;
}

} // namespace halcyra::platform
