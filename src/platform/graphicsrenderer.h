#pragma once

#include <QString>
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

} // namespace halcyra::platform
