/*
 * Turns a tool call's status into the name of its enum case as text.
 */
#include "model/chathistory.h"

namespace halcyra::model {

QString description(ToolStatus status)
{
    switch (status) {
    case ToolStatus::running:
        return QStringLiteral("running");
    case ToolStatus::waitingForApproval:
        return QStringLiteral("waitingForApproval");
    case ToolStatus::success:
        return QStringLiteral("success");
    case ToolStatus::error:
        return QStringLiteral("error");
    case ToolStatus::interrupted:
        return QStringLiteral("interrupted");
    }
    // Reached only for a value outside the five named cases, and then gives an empty string.
    return {};
}

} // namespace halcyra::model
