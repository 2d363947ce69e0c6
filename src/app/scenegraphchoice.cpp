/*
 * Decides at start-up whether Qt Quick draws with its software renderer or the default one, and
 * logs why. chooseSceneGraph applies its rules in a fixed order: a backend named in the
 * environment wins, and otherwise the answer about the OpenGL renderer decides.
 * chooseSceneGraphWithoutWaiting supplies that answer from what an earlier launch kept. With
 * nothing kept, it starts a background asker and reports the answer as pending, so this launch
 * draws in software. chooseSceneGraphForThisProcess builds the question, chooses, and sets the
 * graphics API, so it has to run before any Qt Quick window exists.
 */
#include "scenegraphchoice.h"

#include "platform/files.h"
#include "platform/graphicsrenderer.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>

HALCYRA_DEFINE_LOG(lcSceneGraph, "SceneGraph")

namespace halcyra::app {
namespace {
// Checked in this order, and the first one set is the one quoted in the reason.
constexpr const char *kNamingVariables[] = {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"};

std::optional<QString> namedBy(const QProcessEnvironment &environment)
{
    for (const char *name : kNamingVariables) {
        const QString value = environment.value(QLatin1String(name));
        // An empty value counts as unset, so "QT_QUICK_BACKEND=" does not stop the renderer
        // question.
        if (!value.isEmpty())
            return QStringLiteral("%1=%2").arg(QLatin1String(name), value);
    }
    return std::nullopt;
}
} // namespace

SceneGraphChoice chooseSceneGraph(const QProcessEnvironment &environment,
                                  const std::function<platform::RendererAnswer()> &renderer)
{
    // A named backend gives software=false, so Qt reads that variable itself, and the renderer is
    // never asked.
    if (const std::optional<QString> named = namedBy(environment))
        return {false, QStringLiteral("as %1 names").arg(*named)};
    // Without a callable, the answer carries a failure text, so the failure branch below picks
    // software.
    const platform::RendererAnswer answer =
        renderer ? renderer()
                 : platform::RendererAnswer{std::nullopt, QStringLiteral("nothing to ask"), false};
    // A pending answer is tested before the failure and the renderer name, since neither is
    // meaningful yet.
    if (answer.asking)
        return {true, QStringLiteral("the OpenGL renderer is not known yet (asked in the background for "
                                     "the next launch)")};
    if (!answer.failure.isEmpty())
        return {true, QStringLiteral("the OpenGL renderer question failed (%1)").arg(answer.failure)};
    // The suffix goes on every remaining reason, so the log tells a kept answer from one asked
    // this launch.
    const QString kept = answer.kept ? QStringLiteral(" (as a launch before was told)") : QString();
    if (!answer.renderer)
        return {true, QStringLiteral("no OpenGL context could be made") + kept};
    // Only a renderer that is known and does not draw on the CPU reaches the default scene graph.
    if (platform::drawsOnTheCpu(*answer.renderer))
        return {true,
                QStringLiteral("the OpenGL renderer, %1, draws on the CPU").arg(*answer.renderer) + kept};
    return {false, QStringLiteral("the OpenGL renderer is %1").arg(*answer.renderer) + kept};
}

SceneGraphChoice chooseSceneGraphWithoutWaiting(const QProcessEnvironment &environment,
                                                const platform::RendererQuestion &question,
                                                QObject *askerParent, const Later &later)
{
    // The lambda captures by reference, which holds because chooseSceneGraph calls it before
    // returning.
    return chooseSceneGraph(environment, [&] {
        if (std::optional<platform::RendererAnswer> kept = platform::keptRendererAnswer(question))
            return *kept;
        // The asker is parented to askerParent, so it goes with the parent if it is never
        // answered, and deleteLater removes it once it has answered.
        auto *asker = new platform::RendererAsker(question, askerParent);
        QObject::connect(asker, &platform::RendererAsker::answered, asker, &QObject::deleteLater);
        if (later)
            later([asker = QPointer(asker)] {
                if (asker)
                    asker->start();
            });
        else
            asker->start();
        // Only asking is set, so chooseSceneGraph takes its not-known-yet branch.
        platform::RendererAnswer asking;
        asking.asking = true;
        return asking;
    });
}

void chooseSceneGraphForThisProcess(const Later &later)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString helper =
        QCoreApplication::applicationDirPath() + QStringLiteral("/halcyra-renderer-question");
    // Without an executable helper, this same executable is run with the ask flag in its place.
    const bool helperThere = QFileInfo(helper).isExecutable();
    const platform::RendererQuestion question{
        helperThere ? helper : QCoreApplication::applicationFilePath(),
        helperThere ? QStringList() : QStringList{QLatin1String(platform::kAskRendererFlag)},
        platform::appStateDirectory() + QStringLiteral("/graphics-renderer.json"),
        platform::rendererEnvironmentKey(environment, QGuiApplication::platformName())};
    const SceneGraphChoice choice =
        chooseSceneGraphWithoutWaiting(environment, question, QCoreApplication::instance(), later);
    // Only the software choice is applied; otherwise Qt keeps its own default API.
    if (choice.software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(lcSceneGraph).noquote() << (choice.software ? "Drawing with the software scene graph:"
                                                       : "Drawing with the default scene graph,")
                                   << choice.reason;
}

} // namespace halcyra::app
