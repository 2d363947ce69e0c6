#include "app/application.h"
#include "app/unixsignals.h"
#include "platform/logging.h"
#include "platform/rendererquestion.h"
#include "services/endpoints.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halcyra_AppPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ServicesPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_MenuPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_WalkthroughPlugin)

HALCYRA_DEFINE_LOG(lcMain, "Main")

using namespace halcyra;

namespace {
// URLs handed over on the command line (the x-scheme-handler desktop entry passes them).
QList<QUrl> urlArguments(const QStringList &arguments)
{
    QList<QUrl> urls;
    for (const QString &argument : arguments.mid(1)) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.isLocalFile())
            urls.append(url);
    }
    return urls;
}
} // namespace

int main(int argc, char *argv[])
{
    // A launch of this executable that only asks the OpenGL driver its
    // renderer's name, so that the app itself never loads the driver.
    if (argc == 2 && qstrcmp(argv[1], platform::kAskRendererFlag) == 0)
        return platform::answerRendererQuestion(argc, argv);

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Halcyra"));
    QGuiApplication::setOrganizationName(QStringLiteral("Halcyra"));
    QGuiApplication::setApplicationVersion(QStringLiteral(HALCYRA_VERSION));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    app::UnixSignalWatcher unixSignals({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&unixSignals, &app::UnixSignalWatcher::signalReceived, &app, [](int signal) {
        qCInfo(lcMain) << "Quitting on signal" << signal;
        QGuiApplication::quit();
    });

    // The endpoints are this executable's build settings.
    app::Application application({app::currentBuildInfo(), services::BuildEndpoints::fromBuild(),
                                  QGuiApplication::applicationVersion(),
                                  urlArguments(QGuiApplication::arguments())});
    if (!application.start())
        return 0;
    const int code = QGuiApplication::exec();
    application.quit();
    return code;
}
