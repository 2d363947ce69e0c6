/*
 * Runs in the helper child: it asks for the OpenGL renderer, then lists the driver libraries the
 * process has mapped, and prints both as one compact JSON line. The parent's readAnswer parses the
 * last line of this output.
 */
#include "graphicsrenderer.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace halcyra::platform {

QStringList loadedDriverFiles()
{
    QStringList files;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return files;
    // Each maps line that maps a file ends in its path. Lines without a slash (anonymous or
    // bracketed mappings) are skipped, and a library mapped in several segments is listed once.
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        const QString name = path.section(u'/', -1);
        const bool driver =
            path.contains(QStringLiteral("/dri/")) || name.startsWith(QStringLiteral("libGLX_")) ||
            name.startsWith(QStringLiteral("libEGL_")) || name.startsWith(QStringLiteral("libgallium")) ||
            name.startsWith(QStringLiteral("libLLVM")) || name.startsWith(QStringLiteral("libnvidia-"));
        if (driver && !files.contains(path))
            files.append(path);
    }
    return files;
}

int answerRendererQuestion(int &argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const std::optional<QString> renderer = openGLRenderer();
    // Read after the renderer is asked, so the maps already hold whatever the driver loaded to
    // make its context.
    QJsonArray files;
    for (const QString &file : loadedDriverFiles())
        files.append(file);
    const QByteArray line = QJsonDocument(QJsonObject{{QStringLiteral("renderer"),
                                                       renderer ? QJsonValue(*renderer) : QJsonValue()},
                                                      {QStringLiteral("driverFiles"), files}})
                                .toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace halcyra::platform
