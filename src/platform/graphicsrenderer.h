#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace halcyra::platform {

// The name the OpenGL driver gives its renderer (GL_RENDERER), read through a
// context made and dropped on the spot; nothing when no context can be made.
// Needs the GUI application. Most of its cost is loading the driver (on X11
// ~0.1 s for Mesa's llvmpipe), which then stays loaded with its threads: the
// app asks it in a child process (rendererquestion.h).
std::optional<QString> openGLRenderer();

// Whether a renderer named so draws on the CPU: Mesa's llvmpipe, softpipe and
// swrast, and OpenSWR. Those shade every pixel of every frame on the CPU.
bool drawsOnTheCpu(QStringView renderer);

// The answering side of the renderer question (rendererquestion.h), all that
// the small helper executable that answers it links: Qt GUI and the driver.

// The hidden command-line flag that makes the app's own executable answer the
// question (where the helper is missing beside it, as in an install updated
// from an archive without it).
inline constexpr char kAskRendererFlag[] = "--ask-graphics-renderer";

// Makes a QGuiApplication, asks the driver and writes the answer on standard
// output: one JSON line with "renderer" (a string, or null without a
// context) and "driverFiles". Returns the process's exit code.
int answerRendererQuestion(int &argc, char **argv);

// The files of OpenGL drivers mapped into this process (DRI drivers, GLX and
// EGL vendor libraries, Gallium, LLVM, NVIDIA's), from /proc/self/maps.
QStringList loadedDriverFiles();

} // namespace halcyra::platform
