#pragma once

#include "model/sessionphase.h"
#include "model/sessionstate.h"

#include <QString>

namespace halcyra::model {

// An sRGB colour with alpha, each channel 0...1 (the model layer stays free of
// QtGui; views turn it into their own colour type).
struct StatusColor
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const StatusColor &) const = default;
};

// The two status colours every view of the panel shares.
inline constexpr StatusColor kStatusAmber{1.0, 0.7, 0.0, 1.0};
inline constexpr StatusColor kStatusGreen{0.4, 0.75, 0.45, 1.0};
// The dot of an idle session, and the fainter one of an ended session.
inline constexpr StatusColor kIdleDotColor{1.0, 1.0, 1.0, 0.3};
inline constexpr StatusColor kEndedDotColor{1.0, 1.0, 1.0, 0.15};

// A session's title: the first present of its conversation summary, its
// terminal tab title, its first user message and its project name. Only an
// absent value falls through; a present empty text gives an empty title.
QString sessionTitle(const SessionState &session);

// The colour of a session's status dot: amber while it waits for the user,
// green while it works, dim white when idle, fainter still once ended.
StatusColor sessionDotColor(SessionPhase::Kind phase);

// The compact identity line of one session: its phase dot and its title.
struct SessionIdentity
{
    // The dot's glow: a shadow in the dot's own colour at this fraction of its
    // opacity, centred, with this blur radius in pixels.
    static constexpr double kGlowOpacity = 0.3;
    static constexpr double kGlowRadius = 4;

    QString title;
    StatusColor dotColor;
    bool dotGlows = false; // every dot but the idle one glows

    static SessionIdentity of(const SessionState &session);
    bool operator==(const SessionIdentity &) const = default;
};

} // namespace halcyra::model
