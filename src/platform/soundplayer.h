#pragma once

#include "platform/notificationsound.h"

#include <QObject>
#include <QString>

namespace halcyra::platform {

// Plays one of the notification sounds. Playing never fails to the caller:
// a missing player or audio device is logged and the sound is skipped.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    virtual void play(NotificationSound sound) = 0;
};

// Plays the shipped sound files through `paplay` (PulseAudio / PipeWire).
// The files are copied out of the resources into the cache folder on first use.
class PaplaySoundPlayer final : public QObject, public SoundPlayer
{
    Q_OBJECT
public:
    explicit PaplaySoundPlayer(QObject *parent = nullptr);
    void play(NotificationSound sound) override;

    // The file a sound plays from, extracted on demand; empty for None or on failure.
    QString soundFile(NotificationSound sound);

private:
    bool m_reportedMissingPlayer = false;
};

} // namespace halcyra::platform
