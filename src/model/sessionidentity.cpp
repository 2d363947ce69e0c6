#include "model/sessionidentity.h"

namespace halcyra::model {

QString sessionTitle(const SessionState &session)
{
    const ConversationInfo &info = session.conversationInfo;
    if (info.summary)
        return *info.summary;
    if (session.runtimeTabTitle)
        return *session.runtimeTabTitle;
    if (info.firstUserMessage)
        return *info.firstUserMessage;
    return session.projectName;
}

StatusColor sessionDotColor(SessionPhase::Kind phase)
{
    using Kind = SessionPhase::Kind;
    switch (phase) {
    case Kind::waitingForApproval:
    case Kind::waitingForInput:
        return kStatusAmber;
    case Kind::processing:
    case Kind::compacting:
        return kStatusGreen;
    case Kind::idle:
        return kIdleDotColor;
    case Kind::ended:
        return kEndedDotColor;
    }
    return kIdleDotColor;
}

SessionIdentity SessionIdentity::of(const SessionState &session)
{
    SessionIdentity identity;
    identity.title = sessionTitle(session);
    identity.dotColor = sessionDotColor(session.phase.kind());
    // The glow goes by colour, not by phase: an ended session's faint dot
    // still glows, only the idle colour does not.
    identity.dotGlows = identity.dotColor != kIdleDotColor;
    return identity;
}

} // namespace halcyra::model
