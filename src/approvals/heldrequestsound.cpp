/*
 * Plays the chosen sound when a published session list holds a request the previous one did not.
 * Held tool-use ids are kept per session id; the full overload rebuilds that map from every
 * session, the incremental one updates only the named sessions and takes the full path until a
 * first whole list has been seen.
 */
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

namespace {

QSet<QString> heldIds(const model::SessionState &session)
{
    QSet<QString> ids;
    for (const model::PermissionContext &held : session.heldPermissions)
        ids.insert(held.toolUseId);
    return ids;
}

} // namespace

void HeldRequestSound::sessionsChanged(const QList<model::SessionState> &sessions)
{
    QHash<QString, QSet<QString>> waiting;
    for (const model::SessionState &session : sessions)
        if (!session.heldPermissions.isEmpty())
            waiting[session.sessionId] += heldIds(session);
    bool fresh = false;
    // A session absent from the previous map compares with an empty set, so every id it holds is
    // fresh; one fresh session is enough.
    for (auto it = waiting.cbegin(); it != waiting.cend() && !fresh; ++it)
        fresh = !(it.value() - m_waitingRequestIds.value(it.key())).isEmpty();
    m_waitingRequestIds = std::move(waiting);
    m_seenList = true;
    played(fresh);
}

void HeldRequestSound::sessionsChanged(const QList<model::SessionState> &sessions,
                                       const QHash<QString, qsizetype> &places, const QSet<QString> &ids)
{
    if (!m_seenList) {
        sessionsChanged(sessions);
        return;
    }
    bool fresh = false;
    for (const QString &id : ids) {
        const auto place = places.constFind(id);
        // A session missing from places, or holding nothing, loses its entry, so whatever it holds
        // later counts as fresh.
        QSet<QString> held = place == places.cend() ? QSet<QString>() : heldIds(sessions.at(*place));
        if (held.isEmpty()) {
            m_waitingRequestIds.remove(id);
            continue;
        }
        fresh = fresh || !(held - m_waitingRequestIds.value(id)).isEmpty();
        m_waitingRequestIds.insert(id, std::move(held));
    }
    played(fresh);
}

void HeldRequestSound::played(bool fresh)
{
    if (!fresh)
        return;
    const QString sound = m_chosenSound();
    if (sound == QLatin1String("None"))
        return;
    qCInfo(lcHeldRequestSound).noquote() << "Sound:" << sound;
    m_player.play(sound);
}

} // namespace halcyra::approvals
