#pragma once

#include <QObject>
#include <QString>

namespace halcyra::platform {

// Plays one of the notification sounds by its name ("Pop", "Glass", ...; "None"
// or an empty name plays nothing). Playing never fails to the caller: a missing
// player or audio device is logged and the sound is skipped.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString &soundName) = 0;
};

// Plays the shipped sound files through `paplay` (PulseAudio / PipeWire).
// The files are copied out of the resources into the cache folder on first use.
class PaplaySoundPlayer final : public QObject, public SoundPlayer
{
    Q_OBJECT
public:
    explicit PaplaySoundPlayer(QObject *parent = nullptr);
    void play(const QString &soundName) override;

    // The file a sound plays from, extracted on demand; empty for None, an
    // unknown name, or on failure.
    QString soundFile(const QString &soundName);

private:
    bool m_reportedMissingPlayer = false;
};

} // namespace halcyra::platform
