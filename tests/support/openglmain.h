#pragma once

#include "privatedesktop.h"

#include <QGuiApplication>
#include <QTest>

#include <cstdio>

namespace halcyra::testing {

// Runs the test class `Test` with its windows drawn through OpenGL, by
// Mesa's software rasteriser, on a private X server of its own: as the
// panel draws on a desktop without a graphics card.
template <class Test> int execOnPrivateOpenGL(int argc, char *argv[])
{
    PrivateDesktop desktop;
    if (!desktop.start({QSize(1280, 800), false, false})) {
        std::fprintf(stderr, "No private X server: %s\n", qPrintable(desktop.failure()));
        return 1;
    }
    qputenv("DISPLAY", desktop.displayName().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_QUICK_BACKEND");
    qputenv("QSG_RHI_BACKEND", "opengl");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    QGuiApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace halcyra::testing
