/*
 * Formats and checks session phases: a permission request's tool input as "key: value" lines, the
 * moves allowed between phase kinds, and the names phases are logged and stored under. name() and
 * kindFromName() cover the same six kinds, so a name written by one reads back through the other.
 */
#include "model/sessionphase.h"

#include "model/text.h"

#include <QLocale>
#include <QStringList>

namespace halcyra::model {

namespace {

// A double in its shortest round-trip form; whole numbers keep ".0".
QString shortestDouble(double value)
{
    // Shortest form gives the fewest digits that round-trip. 3.0 prints "3", so ".0" is added to
    // make "3.0", while "1e+20", "inf" and "nan" are left as they are.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    const bool plainWhole =
        !text.contains(u'.') && !text.contains(u'e') && !text.contains(u"inf") && !text.contains(u"nan");
    if (plainWhole)
        text += QStringLiteral(".0");
    return text;
}

// Strings are cut to 100 characters with an ellipsis. Null, list and map values show only "…".
QString valueText(const AnyCodable &value)
{
    switch (value.kind()) {
    case AnyCodable::Kind::string:
        return truncatedWithEllipsis(*value.toString(), 100);
    case AnyCodable::Kind::integer:
        return QString::number(*value.toInteger());
    case AnyCodable::Kind::floating:
        return shortestDouble(*value.toDouble());
    case AnyCodable::Kind::boolean:
        return *value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case AnyCodable::Kind::null:
    case AnyCodable::Kind::list:
    case AnyCodable::Kind::map:
        break;
    }
    return QStringLiteral("…");
}

} // namespace

std::optional<QString> PermissionContext::formattedToolInput() const
{
    if (!toolInput)
        return std::nullopt;
    QStringList lines;
    for (auto it = toolInput->begin(); it != toolInput->end(); ++it)
        lines.append(it.key() + QStringLiteral(": ") + valueText(it.value()));
    // An input map with no keys gives an empty string, not nullopt.
    return lines.join(u'\n');
}

SessionPhase SessionPhase::waitingForApproval(PermissionContext context)
{
    SessionPhase phase(Kind::waitingForApproval);
    phase.m_context = std::move(context);
    return phase;
}

bool SessionPhase::canTransition(const SessionPhase &to) const
{
    // Ended is final: no move leaves it, not even to ended again.
    if (m_kind == Kind::ended)
        return false;
    switch (to.m_kind) {
    case Kind::ended:
    case Kind::idle:
    case Kind::processing:
    case Kind::waitingForInput:
        return true;
    case Kind::waitingForApproval:
        // Approval is entered only from approval, idle or processing. For example, waitingForInput
        // to waitingForApproval is refused.
        return m_kind == Kind::waitingForApproval || m_kind == Kind::idle || m_kind == Kind::processing;
    case Kind::compacting:
        // Compaction may not start while an approval is pending.
        return m_kind != Kind::waitingForApproval;
    }
    return false;
}

QString SessionPhase::name(Kind kind)
{
    switch (kind) {
    case Kind::waitingForApproval:
        return QStringLiteral("waitingForApproval");
    case Kind::idle:
        return QStringLiteral("idle");
    case Kind::processing:
        return QStringLiteral("processing");
    case Kind::waitingForInput:
        return QStringLiteral("waitingForInput");
    case Kind::compacting:
        return QStringLiteral("compacting");
    case Kind::ended:
        return QStringLiteral("ended");
    }
    return {};
}

std::optional<SessionPhase::Kind> SessionPhase::kindFromName(const QString &text)
{
    // The match is exact and case-sensitive; any other text gives nullopt.
    for (auto kind : {Kind::waitingForApproval, Kind::idle, Kind::processing, Kind::waitingForInput,
                      Kind::compacting, Kind::ended}) {
        if (text == name(kind))
            return kind;
    }
    return std::nullopt;
}

QString SessionPhase::description() const
{
    // The tool name is added only when a context is present, e.g. "waitingForApproval(Bash)".
    // Otherwise the plain kind name is returned.
    if (m_context)
        return QStringLiteral("waitingForApproval(") + m_context->toolName + u')';
    return name();
}

} // namespace halcyra::model
