#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace halcyra::platform {

// The name the OpenGL driver gives its renderer (GL_RENDERER), read through a
// context made and dropped on the spot; nothing when no context can be made.
// Needs the GUI application. Most of its cost is loading the driver, which the
// first OpenGL window would pay anyway (on X11 ~0.1 s for Mesa's llvmpipe);
// it runs on the GUI thread, where Qt sets up its OpenGL for the display.
std::optional<QString> openGLRenderer();

// Whether a renderer named so draws on the CPU: Mesa's llvmpipe, softpipe and
// swrast, and OpenSWR. Those shade every pixel of every frame on the CPU.
bool drawsOnTheCpu(QStringView renderer);

} // namespace halcyra::platform
