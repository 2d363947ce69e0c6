// Test helper: starts the children the app keeps running beside it, the
// desktop settings' `gsettings monitor`s (with the gsettings given as the
// first argument) and a renderer question whose child (the second argument)
// hangs, and two runs of a tool (the third argument) that hangs, one waited for
// on a worker thread and one on the main thread's event loop, as the app's
// process runner starts them; prints "started" and runs until it is killed.
#include "platform/motionpreference.h"
#include "platform/processrunner.h"
#include "platform/rendererquestion.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    halcyra::platform::MotionPreference preference;
    preference.followDesktop(args.value(1));
    QTemporaryDir state;
    halcyra::platform::RendererAsker asker({args.value(2),
                                            {},
                                            state.filePath(QStringLiteral("renderer.json")),
                                            QStringLiteral("probe"),
                                            std::chrono::minutes(10)});
    asker.start();
    using namespace std::chrono_literals;
    auto &runner = halcyra::platform::processRunner();
    runner.runWithResult(
        args.value(3), {QStringLiteral("async")}, &app, [](auto) {}, 10min);
    QThread *worker =
        QThread::create([&] { runner.runSync(args.value(3), {QStringLiteral("sync")}, 10min); });
    worker->start();
    QTextStream(stdout) << "started\n";
    return app.exec();
}
