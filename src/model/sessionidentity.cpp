#include "model/sessionidentity.h"

#include "model/text.h"

namespace halcyra::model {

bool isDemonstrationSession(const QString &sessionId)
{
    return sessionId.startsWith(QLatin1String("demo-"));
}

QString sessionTitle(const SessionState &session)
{
    const ConversationInfo &info = *session.conversationInfo;
    // What Claude Code or the user wrote may be Markdown; a title is drawn as text.
    if (info.summary)
        return plainMarkdown(*info.summary);
    if (session.runtimeTabTitle)
        return *session.runtimeTabTitle;
    if (info.firstUserMessage)
        return plainMarkdown(*info.firstUserMessage);
    return session.projectName;
}

SessionIdentity SessionIdentity::of(const SessionState &session)
{
    SessionIdentity identity;
    identity.title = sessionTitle(session);
    identity.status = sessionStatus(session.phase.kind());
    // An ended session's faint dot still glows; only the idle one does not.
    identity.dotGlows = identity.status != SessionStatus::idle;
    return identity;
}

} // namespace halcyra::model
