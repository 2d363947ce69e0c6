// Test helper: starts the children the app keeps running beside it, the
// desktop settings' `gsettings monitor`s (with the gsettings given as the
// first argument) and a renderer question whose child (the second argument)
// hangs, prints "started" and runs until it is killed.
#include "platform/motionpreference.h"
#include "platform/rendererquestion.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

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
    QTextStream(stdout) << "started\n";
    return app.exec();
}
