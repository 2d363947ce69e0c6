/*
 * Turns a PermissionRule into a JSON update that adds one allow rule for its tool, to its
 * destination; ruleContent goes in only when the rule has one.
 */
#include "domain.h"

#include <QJsonArray>

namespace halcyra::approvals {

QJsonObject PermissionRule::permissionUpdate() const
{
    QJsonObject r{{QStringLiteral("toolName"), toolName}};
    if (ruleContent)
        r.insert(QStringLiteral("ruleContent"), *ruleContent);
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("addRules")},
                       {QStringLiteral("rules"), QJsonArray{r}},
                       {QStringLiteral("behavior"), QStringLiteral("allow")},
                       {QStringLiteral("destination"), destination}};
}

} // namespace halcyra::approvals
