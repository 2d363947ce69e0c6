#pragma once

// The real app's own folders for a benchmark that runs the executable.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace halcyra::bench {

// Makes the app's folders under `root` (home, config, data, cache, and a
// runtime folder only the user may enter) and, unless `firstLaunch`, the
// settings of a user who has launched it before (the notch only flashes
// open). The environment that points the app at them, on `display`, on X.
inline QProcessEnvironment privateAppHome(const QString &root, const QString &display,
                                          bool firstLaunch = false)
{
    const auto path = [&root](const char *name) -> QString { return root + u'/' + QLatin1String(name); };
    for (const char *dir : {"home", "config/Halcyra", "data", "cache", "runtime"})
        QDir().mkpath(path(dir));
    QFile::setPermissions(path("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile settings(path("config/Halcyra/Halcyra.conf"));
    if (!firstLaunch && settings.open(QIODevice::WriteOnly))
        settings.write("[General]\nhasLaunchedBefore=true\nhasCompletedOnboarding=true\n"
                       "telemetryFirstLaunchPromptShown=true\n");
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), path("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

} // namespace halcyra::bench
