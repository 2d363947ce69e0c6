// Opening a chat whose newest message is long (30 KB, 300 KB, 1 MB of
// ordinary Markdown, one unbroken megabyte, and 40 KB of ordinary Markdown
// beside 40 KB of nested list markers in several shapes), against the same
// 50-item chat without it, in the same run: the main thread's time to the
// first frame, the time until the long message is laid out (on the clock and
// on the main thread's CPU clock), and the rows and Markdown blocks built for
// it. The goals: the long message costs within a frame or two of the plain
// chat; 40 KB of nested list markers lays out within 50 ms, and within 1.2
// times 40 KB of ordinary Markdown in the same rounds (BM_NestedBesideOrdinary).
#include "../benchmain.h"
#include "../chatscreen/chatfakes.h"
#include "../fillertext.h"
#include "../ratios.h"
#include "chat/qml/chatscreenmodel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

Q_IMPORT_QML_PLUGIN(Halcyra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ToolResultsPlugin)

using namespace halcyra;

namespace {

// The shapes of the long message: ordinary Markdown, one unbroken run, and
// nested list markers (each marker a list in the item before it).
enum Shape {
    ordinary,
    unbroken,
    markersOnOneLine,
    numberedOnOneLine,
    quotesAndLists,
    markerLines,
    growingIndents,
    mixedMarkerLines,
    quotedParagraphs,
    deepThenBlanks,
    deepThenLazyLines,
    shortItems // not nested: a flat list of one-word items, as many rows as markerLines
};

QString repeated(qsizetype bytes, const QString &unit)
{
    QString out;
    while (out.size() < bytes)
        out += unit;
    return out;
}

QString longMessage(qsizetype bytes, int shape)
{
    switch (shape) {
    case unbroken:
        return QString(bytes, u'x');
    case markersOnOneLine:
        return repeated(bytes, QStringLiteral("- ")) + QStringLiteral("deepest");
    case numberedOnOneLine:
        return repeated(bytes, QStringLiteral("1. ")) + QStringLiteral("deepest");
    case quotesAndLists:
        return repeated(bytes, QStringLiteral("> - ")) + QStringLiteral("deepest");
    case markerLines:
        return repeated(bytes, QStringLiteral("- - - - - - - - - - - - x\n"));
    case mixedMarkerLines:
        return repeated(bytes, QStringLiteral("- 1. - 1. - 1. - 1. - 1. - 1. x\n"));
    case quotedParagraphs:
        return repeated(bytes, QStringLiteral("> > > > > > > > > > x\n> > > > > > > > > >\n"));
    case deepThenBlanks:
        return repeated(bytes / 2, QStringLiteral("- ")) + QStringLiteral("x") +
               repeated(bytes / 2, QStringLiteral("\n")) + QStringLiteral("after");
    case deepThenLazyLines:
        return repeated(bytes / 2, QStringLiteral("- ")) + QStringLiteral("x\n") +
               repeated(bytes / 2, QStringLiteral("lazy\n"));
    case shortItems:
        return repeated(bytes, QStringLiteral("- an item of a flat list\n"));
    case growingIndents: {
        QString out;
        for (int i = 0; out.size() < bytes; ++i)
            out += QString((i % 101) * 2, u' ') + QStringLiteral("- item\n");
        return out;
    }
    default:
        break;
    }
    return bench::ordinaryMarkdown(bytes);
}

model::ChatItemList chat(qsizetype longBytes, int shape)
{
    model::ChatItemList list;
    for (int i = 0; i < 50; ++i) {
        const QString id = QStringLiteral("item-") + QString::number(i);
        if (i % 3 == 2) {
            model::ToolCallItem tool;
            tool.name = QStringLiteral("Read");
            tool.status = model::ToolStatus::success;
            tool.input.insert(QStringLiteral("file_path"), QStringLiteral("/src/file.cpp"));
            list.append({id, model::ChatHistoryItemType(tool), {}});
        } else {
            list.append({id,
                         model::ChatHistoryItemType(model::AssistantChatText{
                             QStringLiteral("A reply with **some** Markdown, number ") + QString::number(i)}),
                         {}});
        }
    }
    if (longBytes > 0) {
        list.append({QStringLiteral("long"),
                     model::ChatHistoryItemType(model::AssistantChatText{longMessage(longBytes, shape)}),
                     {}});
    }
    return list;
}

// The CPU time of the calling thread, in milliseconds: on a loaded machine
// steadier than the time on the clock.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

using Services = bench::ChatServices;
using Navigation = bench::ChatPanel;

// The items below `item` whose QML type's name starts with `prefix`.
int countNamed(QQuickItem *item, const char *prefix)
{
    int count = QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(prefix));
    for (QQuickItem *child : item->childItems())
        count += countNamed(child, prefix);
    return count;
}

// The newest row's height: the long message, once it is laid out.
qreal newestRowHeight(QQuickView &view)
{
    auto *list = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("messageList"));
    if (!list)
        return 0;
    qreal height = 0;
    for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
        if (row->property("index").toInt() == 0 &&
            QString::fromLatin1(row->metaObject()->className()).startsWith(QLatin1String("MessageItem")))
            height = row->height();
    }
    return height;
}

struct Opened
{
    double firstFrameMs = 0;
    double laidOutMs = 0;
    double laidOutCpuMs = 0; // the same on the main thread's CPU clock
    int blocks = 0;
    int rows = 0;
};

// Opens the chat of `services` in a new view and waits until its newest
// message (`long`) is laid out, then counts what was built.
Opened openChat(Services &services, bool hasLong, const QString &screenshot = {})
{
    Navigation navigation;
    const model::SessionState session =
        model::SessionState::create(QStringLiteral("s"), QStringLiteral("/p"), {});
    Opened opened;
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = threadCpuMs();
    chat::ChatScreenModel screen(session, services, navigation, platform::systemClock());
    QQuickView view;
    view.setColor(Qt::black);
    bench::showChatView(view, screen);
    opened.firstFrameMs = double(timer.nsecsElapsed()) / 1e6;
    // Until the long message has its height (parsed and laid out).
    while (hasLong && newestRowHeight(view) <= 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    opened.laidOutMs = double(timer.nsecsElapsed()) / 1e6;
    opened.laidOutCpuMs = threadCpuMs() - cpuStart;
    // The rows once the frames after it have settled.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    opened.blocks = countNamed(view.rootObject(), "MarkdownBlock");
    if (!screenshot.isEmpty())
        view.grabWindow().save(screenshot);
    opened.rows = countNamed(view.rootObject(), "MessageItem");
    return opened;
}

// Arguments: the long message's size in bytes (0: none), and its shape.
void BM_OpenChatWithLongMessage(benchmark::State &state)
{
    Services services;
    services.items = chat(state.range(0), int(state.range(1)));
    QString screenshot;
    if (const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR"); !dir.isEmpty())
        screenshot = dir + QStringLiteral("/chat-long-%1-%2.png").arg(state.range(0)).arg(state.range(1));
    Opened total;
    for (auto _ : state) {
        const Opened opened = openChat(services, state.range(0) > 0, screenshot);
        total.firstFrameMs += opened.firstFrameMs;
        total.laidOutMs += opened.laidOutMs;
        total.laidOutCpuMs += opened.laidOutCpuMs;
        total.blocks = opened.blocks;
        total.rows = opened.rows;
        state.SetIterationTime(opened.laidOutMs / 1000);
    }
    state.counters["first_frame_ms"] =
        benchmark::Counter(total.firstFrameMs, benchmark::Counter::kAvgIterations);
    state.counters["laid_out_ms"] = benchmark::Counter(total.laidOutMs, benchmark::Counter::kAvgIterations);
    state.counters["laid_out_cpu_ms"] =
        benchmark::Counter(total.laidOutCpuMs, benchmark::Counter::kAvgIterations);
    state.counters["blocks_built"] = total.blocks;
    state.counters["rows_built"] = total.rows;
}
BENCHMARK(BM_OpenChatWithLongMessage)
    ->Args({0, 0})
    ->Args({30'000, 0})
    ->Args({300'000, 0})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({40'000, ordinary})
    ->Args({40'000, markersOnOneLine})
    ->Args({40'000, numberedOnOneLine})
    ->Args({40'000, quotesAndLists})
    ->Args({40'000, markerLines})
    ->Args({40'000, growingIndents})
    ->Args({40'000, mixedMarkerLines})
    ->Args({40'000, quotedParagraphs})
    ->Args({40'000, deepThenBlanks})
    ->Args({40'000, deepThenLazyLines})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// 40 KB of a nested shape against 40 KB of ordinary Markdown, opened in turn
// in each round: the main thread's CPU time until the long message is laid
// out (medians), and each round's ratio, x_ordinary (the median of the
// rounds, with the lowest and highest). The goal: within 1.2 for every
// shape. The flat list of short items (not nested) shows what a screen of
// short rows costs whatever their nesting.
void BM_NestedBesideOrdinary(benchmark::State &state)
{
    Services ordinaryChat;
    ordinaryChat.items = chat(40'000, ordinary);
    Services nestedChat;
    nestedChat.items = chat(40'000, int(state.range(0)));
    std::vector<double> ordinaryMs, nestedMs;
    for (auto _ : state) {
        ordinaryMs.push_back(openChat(ordinaryChat, true).laidOutCpuMs);
        nestedMs.push_back(openChat(nestedChat, true).laidOutCpuMs);
        state.SetIterationTime(nestedMs.back() / 1000);
    }
    state.counters["ordinary_cpu_ms"] = median(ordinaryMs);
    state.counters["nested_cpu_ms"] = median(nestedMs);
    std::vector<double> ratios;
    for (size_t round = 0; round < nestedMs.size(); ++round)
        ratios.push_back(nestedMs[round] / std::max(ordinaryMs[round], 1e-3));
    bench::reportRatios(state, "x_ordinary", ratios);
}
BENCHMARK(BM_NestedBesideOrdinary)
    ->DenseRange(markersOnOneLine, shortItems)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    return halcyra::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
