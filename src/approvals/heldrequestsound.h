#pragma once

#include "model/sessionstate.h"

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

private:
    platform::SoundPlayer &m_player;
    std::function<QString()> m_chosenSound;
    // (session id, tool-use id): two sessions may hold the same tool-use id.
    QSet<std::pair<QString, QString>> m_waitingRequestIds;
};

} // namespace halcyra::approvals
