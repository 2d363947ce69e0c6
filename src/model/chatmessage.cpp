/*
 * Maps chat roles to and from their raw strings and derives a message block's identity string by
 * visiting whichever block it holds.
 */
#include "model/chatmessage.h"

#include "model/text.h"

#include <QHash>

namespace halcyra::model {

QString rawValue(ChatRole role)
{
    switch (role) {
    case ChatRole::user:
        return QStringLiteral("user");
    case ChatRole::assistant:
        return QStringLiteral("assistant");
    case ChatRole::system:
        return QStringLiteral("system");
    }
    return {};
}

std::optional<ChatRole> chatRoleFromString(const QString &raw)
{
    // Tries each role's raw value in turn, so any other string, one that differs only in case
    // included, gives no role.
    for (auto role : {ChatRole::user, ChatRole::assistant, ChatRole::system}) {
        if (raw == rawValue(role))
            return role;
    }
    return std::nullopt;
}

namespace {

QString hashOfStart(const QString &text)
{
    // qHash is seeded per process, so the id holds only within one run, and blocks that share
    // their first 20 characters share an id.
    return QString::number(qint64(qHash(prefixCharacters(text, 20))));
}

struct BlockId
{
    QString operator()(const TextBlock &b) const { return QStringLiteral("text-") + hashOfStart(b.text); }
    QString operator()(const ThinkingBlock &b) const
    {
        return QStringLiteral("thinking-") + hashOfStart(b.text);
    }
    // A tool call needs no hash, because its tool-use id already names it.
    QString operator()(const ToolUseBlock &b) const { return QStringLiteral("tool-") + b.id; }
    QString operator()(const InterruptedBlock &) const { return QStringLiteral("interrupted"); }
    QString operator()(const CompactSummaryBlock &) const { return QStringLiteral("compacted"); }
};

} // namespace

QString MessageBlock::id() const
{
    return visit(BlockId{});
}

} // namespace halcyra::model
