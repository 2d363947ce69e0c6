#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace halcyra::platform {

// The OpenGL renderer's name, asked in a short-lived child process so that
// the driver (for Mesa's llvmpipe: LLVM, the DRI driver and its threads,
// ~50 MB) is never loaded into the app that only wants to know whether to
// draw with it. The answer is kept in the state folder, keyed by what picks
// the driver (the display, the variables Mesa and Qt read, the GPUs) and by
// the driver's files (path, size, time, inode: a new driver version is a new
// question), so later launches do not ask.

// The hidden command-line flag that makes the app's executable answer the
// question instead of starting (see answerRendererQuestion).
inline constexpr char kAskRendererFlag[] = "--ask-graphics-renderer";

// The question's answer, as the app uses it.
struct RendererAnswer
{
    std::optional<QString> renderer; // none: no OpenGL context could be made
    // Why there is no answer (the child failed, hung or said nothing
    // readable); empty when the question was answered.
    QString failure;
    // From the answer kept in the state folder, without asking.
    bool kept = false;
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

// The kept answer when the key and the driver's files are unchanged, else
// the child's (kept for the next launches); a failed question is logged and
// not kept.
RendererAnswer askRenderer(const RendererQuestion &question);

// What decides which driver a launch gets, besides its files: the platform
// and display, the variables Mesa's loader and Qt's OpenGL read, the Qt
// version and the GPUs under `drmFolder` (vendor, device and kernel driver).
QString rendererEnvironmentKey(const QProcessEnvironment &environment, const QString &platformName,
                               const QString &drmFolder = QStringLiteral("/sys/class/drm"));

// The child's side: makes a QGuiApplication, asks the driver and writes the
// answer on standard output. Returns the process's exit code.
int answerRendererQuestion(int &argc, char **argv);

// The files of OpenGL drivers mapped into this process (DRI drivers, GLX and
// EGL vendor libraries, Gallium, LLVM, NVIDIA's), from /proc/self/maps.
QStringList loadedDriverFiles();

} // namespace halcyra::platform
