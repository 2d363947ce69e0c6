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

// The Markdown of the last message, or null when there is none or it is a
// tool call's summary (shown as it is).
const QString *lastMessageMarkdown(const SessionState &session)
{
    const ConversationInfo &info = *session.conversationInfo;
    if (!info.lastMessage || info.lastMessageRole.value_or(QString()) == QLatin1String("tool"))
        return nullptr;
    return &*info.lastMessage;
}

// Whether the kept text was made from `markdown` (one comparison of data
// pointers while both share one copy).
bool isMadeFrom(const PlainText &kept, const QString &markdown)
{
    const QString &a = kept.markdown;
    return !a.isNull() &&
           ((a.constData() == markdown.constData() && a.size() == markdown.size()) || a == markdown);
}

// The plain text of `markdown`: the kept one when it was made from it.
QString plainOf(const PlainText &kept, const QString &markdown)
{
    if (isMadeFrom(kept, markdown))
        return kept.text;
    return plainMarkdown(markdown);
}

void keep(PlainText &kept, const QString &markdown)
{
    if (isMadeFrom(kept, markdown)) {
        kept.markdown = markdown; // shares the newer copy, so the next look is one comparison
        return;
    }
    kept.markdown = markdown.isNull() ? QString(u""_s) : markdown;
    kept.text = plainMarkdown(markdown);
}

} // namespace

QString sessionTitle(const SessionState &session)
{
    // What Claude Code or the user wrote may be Markdown; a title is drawn as text.
    if (const QString *markdown = titleMarkdown(session))
        return plainOf(session.plainTitle, *markdown);
    if (session.runtimeTabTitle)
        return *session.runtimeTabTitle;
    return session.projectName;
}

void keepPlainTitle(SessionState &session)
{
    if (const QString *markdown = titleMarkdown(session))
        keep(session.plainTitle, *markdown);
    // else the title is plain already; what is kept waits unused
}

std::optional<QString> lastMessageText(const SessionState &session)
{
    if (const QString *markdown = lastMessageMarkdown(session))
        return plainOf(session.plainLastMessage, *markdown);
    return session.conversationInfo->lastMessage;
}

void keepPlainLastMessage(SessionState &session)
{
    const QString *markdown = lastMessageMarkdown(session);
    if (markdown && session.phase.needsUser())
        keep(session.plainLastMessage, *markdown);
    else if (!session.plainLastMessage.markdown.isNull())
        session.plainLastMessage = {}; // a long answer's text is not held while nothing shows it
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
