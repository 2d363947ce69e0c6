/*
 * Keeps and fetches the OpenGL renderer's name. askRenderer first tries keptRendererAnswer, which
 * reads the cache file (an object whose "answers" array is newest first, at most eight entries).
 * It accepts the entry for the environment key only if every recorded driver file still has the
 * same path, size, inode and modification time. Otherwise a RendererAsker starts the helper child
 * and reads both of its outputs up to a bound. The question ends once, by timeout, overflow,
 * failed start, bad exit, unreadable line or success, and only a success is written back through
 * keep, which replaces the key's old entry.
 */
#include "rendererquestion.h"

#include "platform/files.h"
#include "platform/graphicsrenderer.h"
#include "platform/logging.h"
#include "platform/processrunner.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

HALCYRA_DEFINE_LOG(lcRenderer, "Renderer")

namespace halcyra::platform {
namespace {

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
    // A file that cannot be stat'ed gives an empty object, which keptAnswer treats as changed and
    // keep as gone.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Times are whole milliseconds: tv_sec 100 and tv_nsec 250900000 give 100000 + 250 = 100250.
    return {
        {QStringLiteral("path"), path},
        {QStringLiteral("size"), double(st.st_size)},
        {QStringLiteral("inode"), double(st.st_ino)},
        {QStringLiteral("modified"), double(st.st_mtim.tv_sec) * 1e3 + double(st.st_mtim.tv_nsec / 1000000)}};
}

QJsonArray readKept(const QString &cacheFile)
{
    QFile file(cacheFile);
    // A missing cache file is the normal first launch: no answers and no warning.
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
    // A missing or non-array "answers" value gives an empty array.
    return document.object().value(QStringLiteral("answers")).toArray();
}

// The kept answer for this key whose driver files are all as they were.
std::optional<RendererAnswer> keptAnswer(const QJsonArray &kept, const QString &key)
{
    for (const QJsonValue &value : kept) {
        const QJsonObject entry = value.toObject();
        // Only the first entry for the key is looked at. keep stores at most one per key, and any
        // mismatch below ends the search with no answer.
        if (entry.value(QStringLiteral("environment")).toString() != key)
            continue;
        const QJsonArray files = entry.value(QStringLiteral("driverFiles")).toArray();
        // An entry without files could never show that the driver changed, so it is not used.
        if (files.isEmpty())
            return std::nullopt;
        for (const QJsonValue &file : files) {
            const QJsonObject was = file.toObject();
            // The stored object must equal a fresh stat exactly, path included. A replaced or
            // upgraded library (new inode, size or time) therefore makes the answer unusable.
            if (fileIdentity(was.value(QStringLiteral("path")).toString()) != was)
                return std::nullopt;
        }
        const QJsonValue renderer = entry.value(QStringLiteral("renderer"));
        // A null renderer is a valid kept answer meaning no context could be made; any other type
        // marks the entry as unreadable.
        if (!renderer.isString() && !renderer.isNull())
            return std::nullopt;
        // failure stays empty and kept is true.
        return RendererAnswer{
            renderer.isString() ? std::optional(renderer.toString()) : std::nullopt, {}, true};
    }
    return std::nullopt;
}

void keep(const QString &cacheFile, QJsonArray kept, const QString &key,
          const std::optional<QString> &renderer, const QStringList &driverFiles)
{
    QJsonArray files;
    // Every driver file is stat'ed now. If one vanished since the child listed it, nothing is
    // written, because its identity could never match later.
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
    // Walked from the back so removeAt does not shift entries not yet checked; this also clears
    // any duplicates of the key.
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        if (kept.at(i).toObject().value(QStringLiteral("environment")).toString() == key)
            kept.removeAt(i);
    }
    kept.prepend(QJsonObject{{QStringLiteral("environment"), key},
                             {QStringLiteral("renderer"), renderer ? QJsonValue(*renderer) : QJsonValue()},
                             {QStringLiteral("driverFiles"), files}});
    // The new entry is first, so trimming from the end drops the least recently stored: a ninth
    // environment pushes out the oldest.
    while (kept.size() > kKeptAnswers)
        kept.removeLast();
    const QByteArray data = QJsonDocument(QJsonObject{{QStringLiteral("answers"), kept}}).toJson();
    // The folder is made first. A failure in either step is only logged, and the answer being
    // returned is unaffected.
    if (auto made = ensurePrivateDirectory(QFileInfo(cacheFile).absolutePath()); !made)
        qCWarning(lcRenderer).noquote() << "The renderer answer is not kept:" << made.error();
    else if (auto written = writeFileAtomically(cacheFile, data); !written)
        qCWarning(lcRenderer).noquote() << "The renderer answer is not kept:" << written.error();
}

// The child's answer line: the renderer (or none) and the driver's files, or
// why it cannot be read.
std::expected<std::pair<std::optional<QString>, QStringList>, QString> readAnswer(const QByteArray &output)
{
    // Only the last non-empty line counts, so anything printed earlier on standard output is
    // ignored. An empty output yields one empty line, which fails to parse.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(lines.last(), &error);
    const QJsonObject answer = document.object();
    const QJsonValue renderer = answer.value(QStringLiteral("renderer"));
    // A document that is not an object gives an empty object, so renderer reads as undefined and
    // this check fails too.
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        !(renderer.isString() || renderer.isNull()) || !answer.value(QStringLiteral("driverFiles")).isArray())
        return std::unexpected(QStringLiteral("an answer that cannot be read: %1")
                                   .arg(QString::fromUtf8(lines.last().left(200))));
    QStringList files;
    // Non-string items become empty strings through toString and are then removed.
    for (const QJsonValue &file : answer.value(QStringLiteral("driverFiles")).toArray())
        files.append(file.toString());
    files.removeAll(QString());
    return std::pair{renderer.isString() ? std::optional(renderer.toString()) : std::nullopt, files};
}

} // namespace

std::optional<RendererAnswer> keptRendererAnswer(const RendererQuestion &question)
{
    return keptAnswer(readKept(question.cacheFile), question.environmentKey);
}

RendererAsker::RendererAsker(RendererQuestion question, QObject *parent)
    : QObject(parent), m_question(std::move(question))
{
    m_child.setProgram(m_question.program);
    m_child.setArguments(m_question.arguments);
    // Standard input is the null device, so the child never reads this process's input.
    m_child.setStandardInputFile(QProcess::nullDevice());
    // The driver's shader cache would be written under the user's cache
    // folder (~/.cache/mesa_shader_cache) for a child that draws nothing.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MESA_SHADER_CACHE_DISABLE"), QStringLiteral("true"));
    environment.insert(QStringLiteral("MESA_GLSL_CACHE_DISABLE"),
                       QStringLiteral("true")); // older Mesa's name
    m_child.setProcessEnvironment(environment);
    endWithThisProcess(m_child);
    m_timeout.setSingleShot(true);
    // The timer bounds every question: fail ends it even if the child never writes or exits.
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("no answer within %1 ms").arg(m_question.timeout.count()) + errorTail());
    });
    connect(&m_child, &QProcess::readyReadStandardOutput, this, [this] { read(QProcess::StandardOutput); });
    connect(&m_child, &QProcess::readyReadStandardError, this, [this] { read(QProcess::StandardError); });
    connect(&m_child, &QProcess::finished, this, &RendererAsker::childFinished);
    // Only a failed start is handled here. A crash is also reported through finished, which
    // childFinished handles.
    connect(&m_child, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("the child could not start: %1").arg(m_child.errorString()));
    });
}

RendererAsker::~RendererAsker()
{
    // Set first, so that the kill below and the finished signal it causes reach neither read nor
    // fail, and answered is not emitted during destruction.
    m_done = true;
    if (m_child.state() != QProcess::NotRunning) {
        m_child.kill();
        // Waits up to two seconds so the killed child is reaped rather than left behind.
        m_child.waitForFinished(2000);
    }
}

void RendererAsker::start()
{
    // The timer starts before the child, so the timeout also covers a slow start.
    m_timeout.start(m_question.timeout);
    m_child.start();
}

// Read as it comes, so that a child that floods its output never fills more
// than the bound (and the pipe's buffer) here.
void RendererAsker::read(QProcess::ProcessChannel channel)
{
    if (m_done)
        return;
    m_child.setReadChannel(channel);
    QByteArray &kept = channel == QProcess::StandardOutput ? m_output : m_errors;
    // At most one byte past the bound is read, which is enough to detect overflow. With 65530
    // bytes kept, up to 7 more are read; 65537 > 65536 then truncates back and fails the question.
    kept += m_child.read(kMaxRendererOutputBytes + 1 - kept.size());
    if (kept.size() > kMaxRendererOutputBytes) {
        kept.truncate(kMaxRendererOutputBytes);
        const bool out = channel == QProcess::StandardOutput;
        fail(QStringLiteral("the child wrote more than %1 bytes on its %2")
                 .arg(kMaxRendererOutputBytes)
                 .arg(out ? QStringLiteral("standard output") : QStringLiteral("standard error")) +
             (out ? errorTail() : QString()));
    }
}

void RendererAsker::childFinished(int exitCode, QProcess::ExitStatus status)
{
    // Drained first because output can still be buffered when finished arrives. A read that
    // overflows sets m_done, and the check below then ends this call.
    read(QProcess::StandardOutput);
    read(QProcess::StandardError);
    if (m_done)
        return;
    // A non-zero exit or a crash fails the question even if a valid line was printed.
    if (status != QProcess::NormalExit || exitCode != 0) {
        fail((status == QProcess::NormalExit ? QStringLiteral("the child ended with code %1").arg(exitCode)
                                             : QStringLiteral("the child crashed")) +
             errorTail());
        return;
    }
    const auto answer = readAnswer(m_output);
    if (!answer) {
        fail(answer.error());
        return;
    }
    // Marked done before keep and the signal, so no later timer or read can fail this question.
    m_done = true;
    m_timeout.stop();
    const auto &[renderer, files] = *answer;
    qCInfo(lcRenderer).noquote() << "The OpenGL renderer, asked in a child:"
                                 << renderer.value_or(QStringLiteral("(no context)"));
    // The cache file is read again at this point, so entries written by another launch meanwhile
    // are kept.
    keep(m_question.cacheFile, readKept(m_question.cacheFile), m_question.environmentKey, renderer, files);
    // A fresh answer is marked not kept, with no failure.
    Q_EMIT answered(RendererAnswer{renderer, {}, false});
}

void RendererAsker::fail(const QString &why)
{
    // The first ending wins: once done, later timeouts, overflows or finishes are ignored.
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    if (m_child.state() != QProcess::NotRunning)
        m_child.kill(); // reaped as it ends, or at the latest by the destructor
    qCWarning(lcRenderer).noquote() << "The OpenGL renderer question failed:" << why;
    Q_EMIT answered(RendererAnswer{std::nullopt, why, false});
}

QString RendererAsker::errorTail() const
{
    // At most the last 400 bytes of the trimmed standard error; empty when the child wrote nothing
    // there.
    const QByteArray err = m_errors.trimmed();
    return err.isEmpty() ? QString()
                         : QStringLiteral("; it wrote: ") + QString::fromLocal8Bit(err.right(400));
}

RendererAnswer askRenderer(const RendererQuestion &question)
{
    // A valid kept answer returns without starting any child.
    if (std::optional<RendererAnswer> answer = keptRendererAnswer(question))
        return *answer;
    RendererAsker asker(question);
    RendererAnswer answer;
    QEventLoop loop;
    // answered comes once, and the timeout makes sure it comes, so the loop ends.
    QObject::connect(&asker, &RendererAsker::answered, &loop, [&](const RendererAnswer &given) {
        answer = given;
        loop.quit();
    });
    // Started inside the loop, so an answer that comes at once finds it running.
    QTimer::singleShot(0, &asker, &RendererAsker::start);
    loop.exec();
    return answer;
}

QString rendererEnvironmentKey(const QProcessEnvironment &environment, const QString &platformName,
                               const QString &drmFolder)
{
    // Every part is one name=value line, beginning with the platform name and the running Qt
    // version. Variables are added only when set, so an unset variable and an empty one give
    // different keys.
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
        // Entries such as card0-HDMI-A-1 are connectors of card0 and are skipped, so plugging in a
        // monitor does not change the key.
        if (card.contains(u'-'))
            continue;
        const QString device = drm.filePath(card + QStringLiteral("/device"));
        const auto read = [&](const QString &name) {
            QFile file(device + u'/' + name);
            return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
        };
        // Each GPU adds card=vendor:device:driver, where driver is the file name that the device's
        // driver link points to. An unreadable file leaves its field empty.
        parts.append(
            QStringLiteral("%1=%2:%3:%4")
                .arg(card, read(QStringLiteral("vendor")), read(QStringLiteral("device")),
                     QFileInfo(device + QStringLiteral("/driver")).symLinkTarget().section(u'/', -1)));
    }
    return parts.join(u'\n');
}

} // namespace halcyra::platform
