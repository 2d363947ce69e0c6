#pragma once

#include "services/authtypes.h"
#include "walkthrough/coordinator.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace halcyra::walkthrough {

// The coordinator as the overlay's views read it: its properties, its
// invokables and its click targets (Coordinator.AuthButton, ...).
struct CoordinatorForeign
{
    Q_GADGET
    QML_FOREIGN(halcyra::walkthrough::Coordinator)
    QML_NAMED_ELEMENT(Coordinator)
    QML_UNCREATABLE("Built by the walkthrough")
};

// The sign-in providers (AuthProvider.GitHub, ...).
namespace authproviderforeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(halcyra::services::authproviders)
QML_NAMED_ELEMENT(AuthProvider)
} // namespace authproviderforeign

} // namespace halcyra::walkthrough
