#pragma once

// The scene graph the app benches start the real app on.
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <utility>

namespace halcyra::bench {

// The software scene graph, OpenGL on Mesa's llvmpipe, or none named (the app
// choosing its own, as a user's launch does).
enum class Backend { Software, OpenGL, AsChosen };

// The variables that pick it; an empty value is one the launch must not have.
inline QList<std::pair<QString, QString>> backendEnvironment(Backend backend)
{
    switch (backend) {
    case Backend::Software:
        return {{QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software")}};
    case Backend::OpenGL:
        return {{QStringLiteral("QT_QUICK_BACKEND"), QString()},
                {QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl")},
                {QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1")}};
    case Backend::AsChosen:
        break;
    }
    return {{QStringLiteral("QT_QUICK_BACKEND"), QString()}, {QStringLiteral("QSG_RHI_BACKEND"), QString()}};
}

inline void useBackend(QProcessEnvironment &environment, Backend backend)
{
    for (const auto &[name, value] : backendEnvironment(backend)) {
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, value);
    }
}

} // namespace halcyra::bench
