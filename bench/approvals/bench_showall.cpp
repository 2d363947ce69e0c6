// "Show all" under a tall card, the first time in a process and the times
// after it, in the real card view (InputRequestView.qml) on a window of its
// own (the platform the environment names: Xvfb's xcb, or offscreen), with
// the scene graph the environment names (software unless QT_QUICK_BACKEND
// says otherwise).
//
// Each turn a new card comes (a 30-line plan or a 100-line command, in
// turn, each with text of its own), its entrance runs out, and "Show all" is
// clicked. Timed: from the click to the first frame swapped after it (the
// panel frozen meanwhile), and the main thread's part of it (the click
// handled, the view's bindings and layout). Counters: the first click's, the
// median and longest of the later ones, and first ÷ later median, in one
// run. The goal: the first click within one frame budget (16.7 ms) of the
// later ones.
#include "../benchmain.h"
#include "app/cardsample.h"
#include "approvals/cardmeasurement.h"
#include "approvals/qml/inputrequestviewmodel.h"
#include "presenterrig.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Halcyra_ApprovalsPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ToolResultsPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)

using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;
using namespace std::chrono_literals;

namespace {

// A plan of 30 lines (headings, a list, `code`, **bold**) or a command of
// 100, its words made its own by `turn`.
model::SessionState tallRequest(int turn)
{
    const QString tag = QStringLiteral("t%1").arg(turn);
    QJsonObject input;
    QString tool;
    if (turn % 2 == 0) {
        QStringList plan{
            QStringLiteral("# Plan: greet ") + tag,           QString(), QStringLiteral("## Context"),
            QStringLiteral("The user wants greeting files."), QString(), QStringLiteral("## Steps")};
        for (int i = 1; i <= 22; ++i)
            plan << QStringLiteral("%1. Write `hello %1 %2` to greeting-%1.txt and print it with **cat**")
                        .arg(i)
                        .arg(tag);
        plan << QString() << QStringLiteral("That is all.");
        input.insert(QStringLiteral("plan"), plan.join(u'\n'));
        tool = QStringLiteral("ExitPlanMode");
    } else {
        QStringList script;
        for (int i = 1; i <= 100; ++i)
            script << QStringLiteral("cp ./build/out/part-%1-%2.bin /srv/release/ && echo copied part %1")
                          .arg(i)
                          .arg(tag);
        input.insert(QStringLiteral("command"), script.join(u'\n'));
        tool = QStringLiteral("Bash");
    }
    model::SessionState s = session(QStringLiteral("s") + tag);
    s.isInTmux = true;
    model::PermissionContext asked{QStringLiteral("toolu_") + tag, tool, model::anyCodableMapFromJson(input),
                                   t0(turn)};
    if (tool == u"ExitPlanMode") {
        asked.dialogQuestion = QStringLiteral("Would you like to proceed?");
        asked.dialogOptions = {
            QStringLiteral("Yes, and use auto mode"), QStringLiteral("Yes, manually approve edits"),
            QStringLiteral("Tell Claude what to change shift+tab to approve with this feedback")};
        asked.dialogTextFields = {2};
    }
    s.phase = model::SessionPhase::waitingForApproval(asked);
    return s;
}

QQuickItem *childNamed(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = childNamed(child, name))
            return found;
    return nullptr;
}

// Runs the event loop until `done` or `limit`.
template <typename Done> bool spinUntil(Done done, std::chrono::milliseconds limit = 5s)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ShowAll(benchmark::State &state)
{
    PresenterRig r;
    FakeSessionAnswers answers;
    InputRequestViewModel vm(r.presenter, r.keys, answers, r.panel, r.clock, r.settings);
    TextLayoutMeasurer measurer;
    CardSizer sizer(measurer, [] { return std::optional<double>(900 - 32); });

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setColor(Qt::black);
    view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&vm)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    r.presenter.rebuildCards({tallRequest(0)});
    const QSizeF first = sizer.inputRequestCardSize(*r.presenter.currentCard());
    view.resize(int(first.width()), int(first.height() - CardSizer::kPanelHeader));
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/Approvals/InputRequestView.qml")));
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        state.SkipWithError("the view was not exposed");
        return;
    }
    int swaps = 0;
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view, [&] { ++swaps; }, Qt::DirectConnection);

    std::vector<double> toFrame, mainThread;
    int turn = 0;
    for (auto _ : state) {
        if (turn > 0)
            r.presenter.rebuildCards({tallRequest(turn)});
        ++turn;
        const QSizeF size = sizer.inputRequestCardSize(*r.presenter.currentCard());
        view.resize(int(size.width()), int(size.height() - CardSizer::kPanelHeader));
        QQuickItem *root = view.rootObject();
        // The card's items are made between frames (where the view does so).
        spinUntil(
            [&] { return !root->property("cardReady").isValid() || root->property("cardReady").toBool(); });
        QQuickItem *showAll = childNamed(root, QStringLiteral("showWholeCommand"));
        QQuickItem *plan = childNamed(root, QStringLiteral("showWholePlan"));
        QQuickItem *link = showAll && showAll->isVisible() ? showAll : plan;
        // The entrance over and the frames settled: the card stands still.
        QQuickItem *block = childNamed(root, QStringLiteral("cardMessage"));
        if (!link || !block || !spinUntil([&] { return vm.commandCut() && link->isVisible(); })) {
            state.SkipWithError("no \"Show all\" on the card");
            return;
        }
        for (QQuickItem *item = block; item; item = item->parentItem())
            spinUntil([&] { return item->opacity() >= 1.0; });
        const int settled = swaps;
        spinUntil([&] { return swaps > settled + 2; }, 300ms);
        QCoreApplication::processEvents();

        const QPoint at = link->mapToScene(QPointF(5, link->height() / 2)).toPoint();
        const int before = swaps;
        QElapsedTimer clicked;
        clicked.start();
        QTest::mouseClick(&view, Qt::LeftButton, {}, at);
        const double handled = double(clicked.nsecsElapsed()) / 1e6;
        if (vm.commandCut()) {
            state.SkipWithError("the click did not show the whole text");
            return;
        }
        spinUntil([&] { return swaps > before; });
        const double framed = double(clicked.nsecsElapsed()) / 1e6;
        state.SetIterationTime(framed / 1000);
        toFrame.push_back(framed);
        mainThread.push_back(handled);
    }
    if (toFrame.empty())
        return;
    const std::vector<double> later(toFrame.begin() + 1, toFrame.end());
    const std::vector<double> laterMain(mainThread.begin() + 1, mainThread.end());
    state.counters["first_ms"] = toFrame.front();
    state.counters["first_main_ms"] = mainThread.front();
    state.counters["later_ms"] = median(later);
    state.counters["later_max_ms"] = later.empty() ? 0 : *std::max_element(later.begin(), later.end());
    state.counters["later_main_ms"] = median(laterMain);
    state.counters["first_over_later"] = later.empty() ? 0 : toFrame.front() / std::max(median(later), 0.001);
}

// The card view made, as the panel's content Loader makes it for each card
// that opens the panel: the main thread's part (the file's types loaded and
// compiled the first time, its root made; the card's own items come between
// frames), the first time in the process against the later ones. With
// HALCYRA_WARM_CARD_VIEW=1 the view's component is compiled first. The
// "after_sample" row makes the view once with the app's card sample first
// (app::CardSample), as the panel does after its first frame, and lets it
// go: run each row in a process of its own (--benchmark_filter), since only
// a process's first making is dear.
void BM_CardViewMade(benchmark::State &state, bool afterSample)
{
    PresenterRig r;
    FakeSessionAnswers answers;
    InputRequestViewModel vm(r.presenter, r.keys, answers, r.panel, r.clock, r.settings);
    r.presenter.rebuildCards({tallRequest(1)});
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QUrl url(QStringLiteral("qrc:/qt/qml/Halcyra/Approvals/InputRequestView.qml"));
    // What the app has made before its first card: Qt Quick's own types,
    // text in the application's font.
    {
        QQmlComponent before(&engine);
        before.setData("import QtQuick\nItem { Text { text: \"x\"; font.bold: true } Loader {} "
                       "Flickable {} Repeater {} Rectangle { gradient: Gradient {} } }",
                       QUrl());
        std::unique_ptr<QObject> made(before.create());
    }
    std::unique_ptr<QQmlComponent> warm;
    if (qEnvironmentVariableIntValue("HALCYRA_WARM_CARD_VIEW")) {
        warm = std::make_unique<QQmlComponent>(&engine, url, QQmlComponent::Asynchronous);
        spinUntil([&] { return !warm->isLoading(); });
    }
    double sampleMs = 0;
    if (afterSample) {
        platform::AppSettings settings(r.settingsDir.filePath(QStringLiteral("sample.ini")));
        app::CardSample sample(r.clock, settings);
        QElapsedTimer timer;
        timer.start();
        QQmlComponent component(&engine, url);
        std::unique_ptr<QObject> view(component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(sample.viewModel())}}));
        sampleMs = double(timer.nsecsElapsed()) / 1e6;
    }
    std::vector<double> made;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QQmlComponent component(&engine, url);
        std::unique_ptr<QObject> view(
            component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&vm)}}));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!view) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        state.SetIterationTime(ms / 1000);
        made.push_back(ms);
    }
    const std::vector<double> later(made.begin() + 1, made.end());
    state.counters["first_ms"] = made.front();
    state.counters["later_ms"] = median(later);
    state.counters["first_over_later"] = later.empty() ? 0 : made.front() / std::max(median(later), 0.001);
    if (afterSample)
        state.counters["sample_ms"] = sampleMs;
}

} // namespace

BENCHMARK_CAPTURE(BM_CardViewMade, first, false)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardViewMade, after_sample, true)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowAll)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return halcyra::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
