#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace halcyra::app {

Q_NAMESPACE
QML_NAMED_ELEMENT(App)

// The indicator beside the closed notch: Claude sessions, or nothing.
enum class NotchActivityType { Claude, None };
Q_ENUM_NS(NotchActivityType)

enum class ScreenSelectionMode { Automatic, SpecificScreen };
Q_ENUM_NS(ScreenSelectionMode)

} // namespace halcyra::app
