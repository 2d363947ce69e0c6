#pragma once

#include "platform/rendererquestion.h"

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

namespace halcyra::app {

// Which scene graph the panel's windows draw with.
struct SceneGraphChoice
{
    // Qt Quick's software renderer in place of OpenGL.
    bool software = false;
    // Why, for the log.
    QString reason;
};

// A scene graph named in the environment (QT_QUICK_BACKEND, QMLSCENE_DEVICE,
// QSG_RHI_BACKEND) is left as it is. Otherwise the OpenGL renderer's name is
// asked for (only then): where it draws on the CPU, no OpenGL context can
// be made or the question failed, the software renderer is chosen. It
// redraws only what changed, so a throbbing dot costs a dot's pixels, where
// OpenGL on a CPU rasterizer shades the whole window for each of the panel's
// 30 frames a second; and it draws wherever a window can be shown.
SceneGraphChoice chooseSceneGraph(const QProcessEnvironment &environment,
                                  const std::function<platform::RendererAnswer()> &renderer);

// Chooses for this process, from its environment and its OpenGL driver
// (asked in a child process, this executable with kAskRendererFlag, or the
// answer an earlier launch kept), and applies the choice. Before the first
// Qt Quick window is made.
void chooseSceneGraphForThisProcess();

} // namespace halcyra::app
