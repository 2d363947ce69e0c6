// The floor for the app's first frame: a bare QtQuick window of the panel's
// kind (frameless, transparent, above the others, at the top centre of the
// screen, the closed panel's size) showing one throbbing dot. It writes
// "First frame swapped" when its first frame is on screen, as the app does.
#include "../throbbingdot.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString qml = dir.filePath(QStringLiteral("Dot.qml"));
    if (!halcyra::bench::writeThrobbingDot(qml))
        return 1;
    QQuickView view;
    view.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                  Qt::WindowDoesNotAcceptFocus);
    view.setColor(Qt::transparent);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [] {
            std::fputs("First frame swapped\n", stderr);
            std::fflush(stderr);
        },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    view.setSource(QUrl::fromLocalFile(qml));
    const QSize size(358, 55);
    const QRect screen = view.screen()->geometry();
    view.setGeometry(QRect(QPoint(screen.center().x() - size.width() / 2, screen.top()), size));
    view.show();
    return app.exec();
}
