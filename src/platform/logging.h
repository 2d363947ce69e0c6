#pragma once

#include <QLoggingCategory>
#include <QString>

// One logging category per component, named "halcyra.<Component>".
//   header:  HALCYRA_DECLARE_LOG(lcHooks)
//   source:  HALCYRA_DEFINE_LOG(lcHooks, "Hooks")
#define HALCYRA_DECLARE_LOG(name) Q_DECLARE_LOGGING_CATEGORY(name)
#define HALCYRA_DEFINE_LOG(name, component) Q_LOGGING_CATEGORY(name, "halcyra." component, QtInfoMsg)

namespace halcyra::platform {

// Log texts carry only a prefix of identifiers.
inline QString shortSessionId(const QString &id)
{
    return id.left(8);
}
inline QString shortToolId(const QString &id)
{
    return id.left(12);
}

} // namespace halcyra::platform
