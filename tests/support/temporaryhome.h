#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

namespace halcyra::testing {

// Points HOME and the XDG folders at a fresh temporary folder for the life of
// the program; call before anything reads QStandardPaths.
inline QTemporaryDir &temporaryHome()
{
    static QTemporaryDir home;
    static const bool set = [] {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        return true;
    }();
    Q_UNUSED(set)
    return home;
}

} // namespace halcyra::testing
