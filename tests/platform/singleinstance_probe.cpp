// Test helper: claims the single instance in the folder given as the first
// argument. As the first copy it prints "primary" and then "told: <url>" for
// every URL another copy hands over; as a later copy it hands its remaining
// arguments over, prints "secondary" and exits 0.
#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    halcyra::platform::SingleInstance instance(args.value(1));
    if (!instance.tryBecomePrimary()) {
        if (!instance.anotherCopyRuns() || !instance.notifyPrimary(args.mid(2)))
            return 2;
        out << "secondary\n";
        return 0;
    }
    QObject::connect(&instance, &halcyra::platform::SingleInstance::activationRequested, &app,
                     [&out](const QStringList &urls) {
                         out << "told:";
                         for (const QString &url : urls)
                             out << ' ' << url << '\n';
                         if (urls.isEmpty())
                             out << '\n';
                         out.flush();
                     });
    out << "primary\n";
    out.flush();
    return app.exec();
}
