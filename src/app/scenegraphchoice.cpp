#include "scenegraphchoice.h"

#include "platform/graphicsrenderer.h"
#include "platform/logging.h"

#include <QQuickWindow>

HALCYRA_DEFINE_LOG(lcSceneGraph, "SceneGraph")

namespace halcyra::app {
namespace {
constexpr const char *kNamingVariables[] = {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"};

std::optional<QString> namedBy(const QProcessEnvironment &environment)
{
    for (const char *name : kNamingVariables) {
        const QString value = environment.value(QLatin1String(name));
        if (!value.isEmpty())
            return QStringLiteral("%1=%2").arg(QLatin1String(name), value);
    }
    return std::nullopt;
}
} // namespace

SceneGraphChoice chooseSceneGraph(const QProcessEnvironment &environment,
                                  const std::function<std::optional<QString>()> &renderer)
{
    if (const std::optional<QString> named = namedBy(environment))
        return {false, QStringLiteral("as %1 names").arg(*named)};
    const std::optional<QString> name = renderer ? renderer() : std::nullopt;
    if (!name)
        return {true, QStringLiteral("no OpenGL context could be made")};
    if (platform::drawsOnTheCpu(*name))
        return {true, QStringLiteral("the OpenGL renderer, %1, draws on the CPU").arg(*name)};
    return {false, QStringLiteral("the OpenGL renderer is %1").arg(*name)};
}

void chooseSceneGraphForThisProcess()
{
    const SceneGraphChoice choice =
        chooseSceneGraph(QProcessEnvironment::systemEnvironment(), [] { return platform::openGLRenderer(); });
    if (choice.software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(lcSceneGraph).noquote() << (choice.software ? "Drawing with the software scene graph:"
                                                       : "Drawing with the default scene graph,")
                                   << choice.reason;
}

} // namespace halcyra::app
