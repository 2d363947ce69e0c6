#pragma once

#include "platform/graphicsrenderer.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

namespace halcyra::platform {

// The OpenGL renderer's name, asked in a short-lived child process so that
// the driver (for Mesa's llvmpipe: LLVM, the DRI driver and its threads,
// ~50 MB) is never loaded into the app that only wants to know whether to
// draw with it. The answer is kept in the state folder, keyed by what picks
// the driver (the display, the variables Mesa and Qt read, the GPUs) and by
// the driver's files (path, size, time, inode: a new driver version is a new
// question), so later launches do not ask. A launch never waits for the
// child: without a kept answer it asks in the background, for the next one.

// The most the child may write on each of its outputs (the answer is one
// short line); past it, the child is ended and the question failed.
inline constexpr qint64 kMaxRendererOutputBytes = 64 * 1024;

// The question's answer, as the app uses it.
struct RendererAnswer
{
    std::optional<QString> renderer; // none: no OpenGL context could be made
    // Why there is no answer (the child failed, hung or said nothing
    // readable); empty when the question was answered.
    QString failure;
    // From the answer kept in the state folder, without asking.
    bool kept = false;
    // Not known yet: asked in the background, for the next launch.
    bool asking = false;
};

struct RendererQuestion
{
    // The child that answers: one JSON line on its standard output, with
    // "renderer" (a string, or null without a context) and "driverFiles"
    // (the driver's files it loaded to answer).
    QString program;
    QStringList arguments;
    // Where answers are kept.
    QString cacheFile;
    // What else decides which driver draws (rendererEnvironmentKey).
    QString environmentKey;
    // How long the child may take; then it is killed and the question failed.
    std::chrono::milliseconds timeout{5000};
};

// The kept answer, when the key and the driver's files are unchanged.
std::optional<RendererAnswer> keptRendererAnswer(const RendererQuestion &question);

// Asks the child without blocking: `answered` comes once, with the child's
// answer (then kept for the next launches) or why there is none (logged, not
// kept). The child's output is read as it comes, up to
// kMaxRendererOutputBytes on each channel; the child ends with this process
// however it ends, and with the asker.
class RendererAsker : public QObject
{
    Q_OBJECT

public:
    explicit RendererAsker(RendererQuestion question, QObject *parent = nullptr);
    ~RendererAsker() override;
    void start();

Q_SIGNALS:
    void answered(const halcyra::platform::RendererAnswer &answer);

private:
    void read(QProcess::ProcessChannel channel);
    void childFinished(int exitCode, QProcess::ExitStatus status);
    void fail(const QString &why);
    QString errorTail() const;

    RendererQuestion m_question;
    QProcess m_child;
    QTimer m_timeout;
    QByteArray m_output;
    QByteArray m_errors;
    bool m_done = false;
};

// The kept answer, else the child's, waited for (an event loop runs
// meanwhile).
RendererAnswer askRenderer(const RendererQuestion &question);

// What decides which driver a launch gets, besides its files: the platform
// and display, the variables Mesa's loader and Qt's OpenGL read, the Qt
// version and the GPUs under `drmFolder` (vendor, device and kernel driver).
QString rendererEnvironmentKey(const QProcessEnvironment &environment, const QString &platformName,
                               const QString &drmFolder = QStringLiteral("/sys/class/drm"));

} // namespace halcyra::platform
