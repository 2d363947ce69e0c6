/*
 * Builds the JSON reply for a held permission request. The rule becomes an "addRules" update
 * placed before the other updates, and jsonData writes decision, reason, updates and input into
 * one compact object, leaving out what is empty or absent.
 */
#include "model/hookresponse.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace halcyra::model {

QJsonObject PermissionRule::permissionUpdate() const
{
    // ruleContent is added only when set, so a rule for a whole tool carries just toolName.
    QJsonObject entry{{QStringLiteral("toolName"), toolName}};
    if (ruleContent)
        entry.insert(QStringLiteral("ruleContent"), *ruleContent);
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("addRules")},
        {QStringLiteral("rules"), QJsonArray{entry}},
        {QStringLiteral("behavior"), QStringLiteral("allow")},
        {QStringLiteral("destination"), destination},
    };
}

QJsonArray HookResponse::permissionUpdates() const
{
    QJsonArray updates;
    if (rule)
        updates.append(rule->permissionUpdate());
    for (const QJsonValue &update : updatedPermissions)
        updates.append(update);
    return updates;
}

std::optional<QByteArray> HookResponse::jsonData() const
{
    QJsonObject object{{QStringLiteral("decision"), decision}};
    if (reason && !reason->isEmpty())
        object.insert(QStringLiteral("reason"), *reason);
    // The updatedPermissions key is left out when there are no updates at all.
    if (const QJsonArray updates = permissionUpdates(); !updates.isEmpty())
        object.insert(QStringLiteral("updatedPermissions"), updates);
    if (updatedInput)
        object.insert(QStringLiteral("updatedInput"), *updatedInput);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace halcyra::model
