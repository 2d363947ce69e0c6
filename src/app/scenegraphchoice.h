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
// be made, the question failed or its answer is not known yet, the software
// renderer is chosen. It redraws only what changed, so a throbbing dot costs
// a dot's pixels, where OpenGL on a CPU rasterizer shades the whole window
// for each of the panel's 30 frames a second; and it draws wherever a window
// can be shown.
SceneGraphChoice chooseSceneGraph(const QProcessEnvironment &environment,
                                  const std::function<platform::RendererAnswer()> &renderer);

// Runs a task later (after the first frame), or at once when not given.
using Later = std::function<void(std::function<void()>)>;

// Chooses without waiting for the driver: from the environment, else the
// answer an earlier launch kept; with none, the software scene graph for this
// launch, while `question` is asked in the background (an asker parented to
// `askerParent`, started by `later`, gone once answered) and its answer kept
// for the next launch.
SceneGraphChoice chooseSceneGraphWithoutWaiting(const QProcessEnvironment &environment,
                                                const platform::RendererQuestion &question,
                                                QObject *askerParent, const Later &later = {});

// Chooses for this process, from its environment and its OpenGL driver
// (the answer an earlier launch kept; asked in the background of this one
// otherwise, in halcyra-renderer-question beside this executable, or this
// executable with kAskRendererFlag where the helper is missing), and applies
// the choice. Before the first Qt Quick window is made; the child starts
// through `later` (after the first frame, so that it does not compete with it).
void chooseSceneGraphForThisProcess(const Later &later = {});

} // namespace halcyra::app
