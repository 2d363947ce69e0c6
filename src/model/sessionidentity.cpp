#include "model/sessionidentity.h"

#include "model/text.h"

namespace halcyra::model {

using namespace Qt::StringLiterals;

bool isDemonstrationSession(const QString &sessionId)
{
    return sessionId.startsWith(QLatin1String("demo-"));
}

namespace {

// The Markdown the title is made from, or null when the title is plain text.
const QString *titleMarkdown(const SessionState &session)
{
    const ConversationInfo &info = *session.conversationInfo;
    if (info.summary)
        return &*info.summary;
    if (session.runtimeTabTitle)
        return nullptr;
    if (info.firstUserMessage)
        return &*info.firstUserMessage;
    return nullptr;
}

bool isSameText(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

} // namespace

QString sessionTitle(const SessionState &session)
{
    // What Claude Code or the user wrote may be Markdown; a title is drawn as text.
    if (const QString *markdown = titleMarkdown(session)) {
        const PlainTitle &kept = session.plainTitle;
        if (!kept.markdown.isNull() && isSameText(kept.markdown, *markdown))
            return kept.text;
        return plainMarkdown(*markdown);
    }
    if (session.runtimeTabTitle)
        return *session.runtimeTabTitle;
    return session.projectName;
}

void keepPlainTitle(SessionState &session)
{
    const QString *markdown = titleMarkdown(session);
    if (!markdown)
        return; // the title is plain already; what is kept waits unused
    PlainTitle &kept = session.plainTitle;
    if (!kept.markdown.isNull() && isSameText(kept.markdown, *markdown)) {
        kept.markdown = *markdown; // shares the newer copy, so the next look is one comparison
        return;
    }
    kept.markdown = markdown->isNull() ? QString(u""_s) : *markdown;
    kept.text = plainMarkdown(*markdown);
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
