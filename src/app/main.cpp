#include "platform/logging.h"
#include "unixsignals.h"

#include <QGuiApplication>

HALCYRA_DEFINE_LOG(lcAppDelegate, "AppDelegate")

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Halcyra"));
    QGuiApplication::setOrganizationName(QStringLiteral("Halcyra"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    halcyra::app::UnixSignalWatcher unixSignals({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&unixSignals, &halcyra::app::UnixSignalWatcher::signalReceived, &app, [](int signal) {
        qCInfo(lcAppDelegate) << "Quitting on signal" << signal;
        QGuiApplication::quit();
    });

    qCInfo(lcAppDelegate) << "Halcyra started";
    const int code = QGuiApplication::exec();
    qCInfo(lcAppDelegate) << "Halcyra stopped";
    return code;
}
