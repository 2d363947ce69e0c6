#include "rendererquestion.h"

#include "platform/files.h"
#include "platform/graphicsrenderer.h"
#include "platform/logging.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>
#include <sys/stat.h>

HALCYRA_DEFINE_LOG(lcRenderer, "Renderer")

namespace halcyra::platform {
namespace {

using namespace std::chrono_literals;

// Kept answers: one per launch environment, the latest first.
constexpr int kKeptAnswers = 8;

// The variables that pick the driver or Qt's way to it.
constexpr const char *kDriverVariables[] = {"DISPLAY",
                                            "WAYLAND_DISPLAY",
                                            "LIBGL_ALWAYS_SOFTWARE",
                                            "GALLIUM_DRIVER",
                                            "MESA_LOADER_DRIVER_OVERRIDE",
                                            "LIBGL_DRIVERS_PATH",
                                            "__GLX_VENDOR_LIBRARY_NAME",
                                            "__EGL_VENDOR_LIBRARY_FILENAMES",
                                            "DRI_PRIME",
                                            "QT_XCB_GL_INTEGRATION",
                                            "QT_OPENGL",
                                            "QT_QPA_PLATFORM"};

// A file as the kept answer remembers it: replaced or upgraded, it differs.
QJsonObject fileIdentity(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {
        {QStringLiteral("path"), path},
        {QStringLiteral("size"), double(st.st_size)},
        {QStringLiteral("inode"), double(st.st_ino)},
        {QStringLiteral("modified"), double(st.st_mtim.tv_sec) * 1e3 + double(st.st_mtim.tv_nsec / 1000000)}};
}

QJsonArray readKept(const QString &cacheFile)
{
    QFile file(cacheFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcRenderer).noquote()
            << "The kept renderer answers are unreadable, asking again:"
            << (document.isObject() ? error.errorString() : QStringLiteral("not an object"));
        return {};
    }
    return document.object().value(QStringLiteral("answers")).toArray();
}

// The kept answer for this key whose driver files are all as they were.
std::optional<RendererAnswer> keptAnswer(const QJsonArray &kept, const QString &key)
{
    for (const QJsonValue &value : kept) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("environment")).toString() != key)
            continue;
        const QJsonArray files = entry.value(QStringLiteral("driverFiles")).toArray();
        if (files.isEmpty())
            return std::nullopt;
        for (const QJsonValue &file : files) {
            const QJsonObject was = file.toObject();
            if (fileIdentity(was.value(QStringLiteral("path")).toString()) != was)
                return std::nullopt;
        }
        const QJsonValue renderer = entry.value(QStringLiteral("renderer"));
        if (!renderer.isString() && !renderer.isNull())
            return std::nullopt;
        return RendererAnswer{
            renderer.isString() ? std::optional(renderer.toString()) : std::nullopt, {}, true};
    }
    return std::nullopt;
}

void keep(const QString &cacheFile, QJsonArray kept, const QString &key,
          const std::optional<QString> &renderer, const QStringList &driverFiles)
{
    QJsonArray files;
    for (const QString &path : driverFiles) {
        const QJsonObject identity = fileIdentity(path);
        if (identity.isEmpty()) {
            qCInfo(lcRenderer).noquote()
                << "Not keeping the renderer answer: its driver file" << path << "is gone";
            return;
        }
        files.append(identity);
    }
    if (files.isEmpty()) {
        // Nothing tells a later launch that the driver changed: ask each time.
        qCInfo(lcRenderer) << "Not keeping the renderer answer: no driver file was loaded";
        return;
    }
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        if (kept.at(i).toObject().value(QStringLiteral("environment")).toString() == key)
            kept.removeAt(i);
    }
    kept.prepend(QJsonObject{{QStringLiteral("environment"), key},
                             {QStringLiteral("renderer"), renderer ? QJsonValue(*renderer) : QJsonValue()},
                             {QStringLiteral("driverFiles"), files}});
    while (kept.size() > kKeptAnswers)
        kept.removeLast();
    const QByteArray data = QJsonDocument(QJsonObject{{QStringLiteral("answers"), kept}}).toJson();
    if (auto made = ensurePrivateDirectory(QFileInfo(cacheFile).absolutePath()); !made)
        qCWarning(lcRenderer).noquote() << "The renderer answer is not kept:" << made.error();
    else if (auto written = writeFileAtomically(cacheFile, data); !written)
        qCWarning(lcRenderer).noquote() << "The renderer answer is not kept:" << written.error();
}

// The child's answer, or why there is none.
std::expected<std::pair<std::optional<QString>, QStringList>, QString> ask(const RendererQuestion &question)
{
    QProcess child;
    child.setProgram(question.program);
    child.setArguments(question.arguments);
    child.setStandardInputFile(QProcess::nullDevice());
    const auto stderrTail = [&] {
        const QByteArray err = child.readAllStandardError().trimmed();
        return err.isEmpty() ? QString()
                             : QStringLiteral("; it wrote: ") + QString::fromLocal8Bit(err.right(400));
    };
    QElapsedTimer timer;
    timer.start();
    child.start();
    if (!child.waitForStarted(int(question.timeout.count())))
        return std::unexpected(QStringLiteral("the child could not start: %1").arg(child.errorString()));
    const qint64 left = std::max<qint64>(0, question.timeout.count() - timer.elapsed());
    if (!child.waitForFinished(int(left))) {
        child.kill();
        child.waitForFinished(2000);
        return std::unexpected(QStringLiteral("no answer within %1 ms").arg(question.timeout.count()) +
                               stderrTail());
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::unexpected((child.exitStatus() == QProcess::NormalExit
                                    ? QStringLiteral("the child ended with code %1").arg(child.exitCode())
                                    : QStringLiteral("the child crashed")) +
                               stderrTail());
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(lines.last(), &error);
    const QJsonObject answer = document.object();
    const QJsonValue renderer = answer.value(QStringLiteral("renderer"));
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        !(renderer.isString() || renderer.isNull()) || !answer.value(QStringLiteral("driverFiles")).isArray())
        return std::unexpected(QStringLiteral("an answer that cannot be read: %1")
                                   .arg(QString::fromUtf8(lines.last().left(200))));
    QStringList files;
    for (const QJsonValue &file : answer.value(QStringLiteral("driverFiles")).toArray())
        files.append(file.toString());
    files.removeAll(QString());
    return std::pair{renderer.isString() ? std::optional(renderer.toString()) : std::nullopt, files};
}

} // namespace

RendererAnswer askRenderer(const RendererQuestion &question)
{
    const QJsonArray kept = readKept(question.cacheFile);
    if (std::optional<RendererAnswer> answer = keptAnswer(kept, question.environmentKey))
        return *answer;
    QElapsedTimer timer;
    timer.start();
    const auto answered = ask(question);
    if (!answered) {
        qCWarning(lcRenderer).noquote() << "The OpenGL renderer question failed:" << answered.error();
        return RendererAnswer{std::nullopt, answered.error(), false};
    }
    const auto &[renderer, files] = *answered;
    qCInfo(lcRenderer).noquote() << "The OpenGL renderer, asked in" << timer.elapsed()
                                 << "ms:" << renderer.value_or(QStringLiteral("(no context)"));
    keep(question.cacheFile, kept, question.environmentKey, renderer, files);
    return RendererAnswer{renderer, {}, false};
}

QString rendererEnvironmentKey(const QProcessEnvironment &environment, const QString &platformName,
                               const QString &drmFolder)
{
    QStringList parts{QStringLiteral("platform=") + platformName,
                      QStringLiteral("qt=") + QLatin1String(qVersion())};
    for (const char *name : kDriverVariables) {
        const QString variable = QLatin1String(name);
        if (environment.contains(variable))
            parts.append(variable + u'=' + environment.value(variable));
    }
    // The GPUs (card0, card1…, not their connectors): a new one may bring another driver.
    const QDir drm(drmFolder);
    for (const QString &card : drm.entryList({QStringLiteral("card*")},
                                             QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        if (card.contains(u'-'))
            continue;
        const QString device = drm.filePath(card + QStringLiteral("/device"));
        const auto read = [&](const QString &name) {
            QFile file(device + u'/' + name);
            return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
        };
        parts.append(
            QStringLiteral("%1=%2:%3:%4")
                .arg(card, read(QStringLiteral("vendor")), read(QStringLiteral("device")),
                     QFileInfo(device + QStringLiteral("/driver")).symLinkTarget().section(u'/', -1)));
    }
    return parts.join(u'\n');
}

QStringList loadedDriverFiles()
{
    QStringList files;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return files;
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
