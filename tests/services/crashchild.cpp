// A small program that starts the crash reporter and then crashes or hangs on
// purpose, or runs normally for a while: crashchild <folder> <segv|abort|hang|run> <opted in: 0|1> <dsn>
#include "services/crashreporter.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

using namespace halcyra::services;

namespace {

// The real fault, which the undefined-behaviour checks of a sanitized build
// would otherwise report and end the process on first.
[[gnu::no_sanitize("null")]] void writeThroughNull()
{
    volatile int *nowhere = nullptr;
    *nowhere = 1;
}

} // namespace

int main(int argc, char **argv)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    QSettings defaults(args[1] + QStringLiteral("/defaults.ini"), QSettings::IniFormat);
    halcyra::platform::AppSettings appSettings(args[1] + QStringLiteral("/defaults.ini"));
    defaults.setValue(QStringLiteral("telemetryOptIn"), args[3] == u"1");
    QNetworkAccessManager network;
    CrashReporter reporter(
        appSettings, network,
        {args[1] + QStringLiteral("/reports"), QStringLiteral("1.2.3"), std::chrono::milliseconds(500)});
    reporter.startIfOptedIn(args[4]);
    reporter.addBreadcrumb({{},
                            QStringLiteral("file"),
                            QStringLiteral("opened"),
                            QVariantMap{{QStringLiteral("path"), QStringLiteral("/home/someone/secret.txt")},
                                        {QStringLiteral("filename"), QStringLiteral("secret.txt")},
                                        {QStringLiteral("lines"), 3}}});
    const QString mode = args[2];
    QTimer::singleShot(100, &app, [mode] {
        if (mode == u"segv") {
            writeThroughNull();
        } else if (mode == u"abort") {
            std::abort();
        } else if (mode == u"hang") {
            ::sleep(2); // the main thread does not answer
            QCoreApplication::quit();
        } else if (mode == u"run") {
            fputs("running\n", stdout); // the parent may stop and continue the whole process now
            fflush(stdout);
            QTimer::singleShot(3000, &QCoreApplication::quit);
        }
    });
    return app.exec();
}
