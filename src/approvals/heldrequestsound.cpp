#include "heldrequestsound.h"

#include "platform/logging.h"
#include "platform/soundplayer.h"

// The panel's log, where a user's log has always shown the sound.
HALCYRA_DEFINE_LOG(lcHeldRequestSound, "NotchRoot")

namespace halcyra::approvals {

HeldRequestSound::HeldRequestSound(platform::SoundPlayer &player, std::function<QString()> chosenSound)
    : m_player(player), m_chosenSound(std::move(chosenSound))
{
}

void HeldRequestSound::sessionsChanged(const QList<model::SessionState> &sessions)
{
    QSet<std::pair<QString, QString>> waiting;
    for (const model::SessionState &session : sessions)
        for (const model::PermissionContext &held : session.heldPermissions)
            waiting.insert({session.sessionId, held.toolUseId});
    const bool fresh = !(waiting - m_waitingRequestIds).isEmpty();
    m_waitingRequestIds = std::move(waiting);
    if (!fresh)
        return;
    const QString sound = m_chosenSound();
    if (sound == QLatin1String("None"))
        return;
    qCInfo(lcHeldRequestSound).noquote() << "Sound:" << sound;
    m_player.play(sound);
}

} // namespace halcyra::approvals
