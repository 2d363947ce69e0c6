#pragma once

#include "model/sessionstate.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <utility>

namespace halcyra::platform {
class SoundPlayer;
}

namespace halcyra::approvals {

// The sound for a newly held request: Claude Code has started waiting (a
// permission request or a question the hook holds), and the chosen sound is
// played by us, never by the hook. One sound per publication that holds a
// request the previous one did not.
class HeldRequestSound
{
public:
    // `chosenSound` gives the stored sound's name ("None": silent).
    HeldRequestSound(platform::SoundPlayer &player, std::function<QString()> chosenSound);

    // The sessions as published.
    void sessionsChanged(const QList<model::SessionState> &sessions);
    // The same, looking only at the sessions `ids` names (those that changed,
    // came or went since the previous list); `places` gives each session id's
    // place in `sessions`. The first list is taken whole.
    void sessionsChanged(const QList<model::SessionState> &sessions, const QHash<QString, qsizetype> &places,
                         const QSet<QString> &ids);

private:
    void played(bool fresh);

    platform::SoundPlayer &m_player;
    std::function<QString()> m_chosenSound;
    // The tool-use ids each session holds: two sessions may hold the same one.
    QHash<QString, QSet<QString>> m_waitingRequestIds;
    bool m_seenList = false;
};

} // namespace halcyra::approvals
