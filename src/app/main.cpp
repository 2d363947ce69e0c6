#include "app/application.h"
#include "app/unixsignals.h"
#include "platform/logging.h"
#include "platform/rendererquestion.h"
#include "services/endpoints.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <optional>
#include <string_view>

Q_IMPORT_QML_PLUGIN(Halcyra_AppPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ServicesPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_MenuPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_WalkthroughPlugin)

HALCYRA_DEFINE_LOG(lcMain, "Main")

using namespace halcyra;

namespace {

const char kUsage[] =
    "Usage: halcyra [URL...]\n"
    "A panel at the top of the screen that follows the Claude Code sessions running in your\n"
    "terminals and answers their permission requests and questions.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the version and exit\n"
    "  URL            a halcyra:// address (the browser hands sign-in back this way)\n"
    "\n"
    "Each start installs the hook script ~/.claude/hooks/halcyra-state.py and its entries in\n"
    "~/.claude/settings.json (the menu's Hooks switch removes them). The log goes to standard\n"
    "error; QT_LOGGING_RULES='halcyra.*.debug=true' shows more of it.\n";

// Options answered before anything starts (no display, no file touched):
// the exit code, or none to start the app. Qt's own options are left to it.
std::optional<int> answerInformationalOptions(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--")
            break;
        if (argument == "-h" || argument == "--help" || argument == "-help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "-v" || argument == "--version") {
            std::printf("halcyra %s\n", HALCYRA_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

// An option left once Qt took its own: a mistyped one is refused rather
// than starting the app.
std::optional<QString> unknownOption(const QStringList &arguments)
{
    for (const QString &argument : arguments.mid(1)) {
        if (argument == u"--")
            break;
        if (argument.startsWith(u'-'))
            return argument;
    }
    return std::nullopt;
}

// URLs handed over on the command line (the x-scheme-handler desktop entry passes them).
QList<QUrl> urlArguments(const QStringList &arguments)
{
    QList<QUrl> urls;
    for (const QString &argument : arguments.mid(1)) {
        if (argument == u"--")
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.isLocalFile())
            urls.append(url);
    }
    return urls;
}
} // namespace

int main(int argc, char *argv[])
{
    // Names from outside (folders, titles, hook fields) reach the log: none
    // of them may start a line of its own or colour the terminal.
    platform::installLogEscaping();

    // A launch of this executable that only asks the OpenGL driver its
    // renderer's name, so that the app itself never loads the driver.
    if (argc == 2 && qstrcmp(argv[1], platform::kAskRendererFlag) == 0)
        return platform::answerRendererQuestion(argc, argv);

    if (const std::optional<int> code = answerInformationalOptions(argc, argv))
        return *code;
    QGuiApplication app(argc, argv);
    if (const std::optional<QString> option = unknownOption(QGuiApplication::arguments())) {
        std::fprintf(stderr, "halcyra: unknown option %s\nTry 'halcyra --help'.\n", qPrintable(*option));
        return 2;
    }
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
