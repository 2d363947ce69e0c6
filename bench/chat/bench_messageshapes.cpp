// Messages of four shapes (broken table lines, a real table, nested lists,
// plain text) at 4, 16, 32 and 64 KB:
// - BM_ParseGrowth: the text to the rows the chat draws, on the thread's CPU
//   clock (min/median/max over the rounds), and each size's median against
//   4 KB's (x_16k, x_32k, x_64k). The goal: linear, about 4, 8 and 16.
// - BM_TableExtension: broken table lines parsed by cmark-gfm with its own
//   table extension and with the parse's (chat/tablesyntax.h), in the same
//   rounds. The stock one grows with the square of the size (x_own: how many
//   times the parse's time it takes).
// - BM_OpenChat: a chat of 50 items whose newest message has the shape,
//   opened in a view: the longest the main thread went without coming back
//   to its event loop (so without a frame) from the chat's creation until
//   the message's rows are drawn, and how long until then. The goal: no
//   stall over 100 ms, and the same with the long message as without it
//   (the long message is parsed on a worker).
#include "../benchmain.h"
#include "../chatscreen/chatfakes.h"
#include "chat/documentcache.h"
#include "chat/markdownblocks.h"
#include "chat/markdowndocument.h"
#include "chat/qml/chatscreenmodel.h"
#include "chat/tablesyntax.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Halcyra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ToolResultsPlugin)

using namespace halcyra;

namespace {

enum Shape { brokenTable, realTable, nestedLists, plainText };

QString repeatedTo(qsizetype bytes, const QString &unit)
{
    QString out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes)
        out += unit;
    return out;
}

QString message(int shape, qsizetype bytes)
{
    switch (shape) {
    case brokenTable:
        // Lines that look like a table's rows and delimiters, none of which
        // opens one: one paragraph.
        return repeatedTo(bytes, QStringLiteral("| a | b |\n|-\n"));
    case realTable: {
        QString out = QStringLiteral("| name | value |\n|---|---|\n");
        for (int i = 0; out.size() < bytes; ++i)
            out += QStringLiteral("| item %1 | %1 |\n").arg(i);
        return out;
    }
    case nestedLists:
        return repeatedTo(bytes, QStringLiteral("- an item\n  - a nested item\n    - a deeper item\n"
                                                "      1. a numbered one\n"));
    default:
        return repeatedTo(bytes, QStringLiteral("The parser reads every line of the message and keeps "
                                                "the text as it was written, word for word.\n\n"));
    }
}

constexpr std::array<qsizetype, 4> kSizes{4 * 1024, 16 * 1024, 32 * 1024, 64 * 1024};
const std::array<std::string, 4> kSizeNames{"4k", "16k", "32k", "64k"};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The counters NAME_min, NAME_median and NAME_max of `values`.
void reportSpread(benchmark::State &state, const std::string &name, const std::vector<double> &values)
{
    if (values.empty())
        return;
    state.counters[name + "_min"] = *std::min_element(values.begin(), values.end());
    state.counters[name + "_median"] = medianOf(values);
    state.counters[name + "_max"] = *std::max_element(values.begin(), values.end());
}

// The text to the rows the chat draws, on the thread's CPU clock.
double rowsMs(const QString &text)
{
    const double start = threadCpuMs();
    const auto document = chat::markdown::Document::parse(text);
    benchmark::DoNotOptimize(chat::markdown::rowsOf(chat::markdown::blocksOf(*document)).size());
    return threadCpuMs() - start;
}

void BM_ParseGrowth(benchmark::State &state)
{
    constexpr int rounds = 15;
    std::array<QString, kSizes.size()> texts;
    for (size_t i = 0; i < kSizes.size(); ++i)
        texts[i] = message(int(state.range(0)), kSizes[i]);
    std::array<std::vector<double>, kSizes.size()> ms;
    for (auto _ : state) {
        // Each size's rounds together: with sizes in turn, the general heap
        // gives the largest's row list back and faults it in again each time
        // (a few milliseconds at 64 KB), which is not the parse's cost.
        for (size_t i = 0; i < kSizes.size(); ++i)
            for (int round = 0; round < rounds; ++round)
                ms[i].push_back(rowsMs(texts[i]));
        state.SetIterationTime(ms.back().back() / 1000);
    }
    for (size_t i = 0; i < kSizes.size(); ++i)
        reportSpread(state, "ms_" + kSizeNames[i], ms[i]);
    // Against 4 KB's, by the medians and by the fastest rounds (steadier on a
    // loaded machine).
    const double base = std::max(medianOf(ms[0]), 1e-3);
    const double fastest = std::max(*std::min_element(ms[0].begin(), ms[0].end()), 1e-3);
    for (size_t i = 1; i < kSizes.size(); ++i) {
        state.counters["x_" + kSizeNames[i]] = medianOf(ms[i]) / base;
        state.counters["xmin_" + kSizeNames[i]] = *std::min_element(ms[i].begin(), ms[i].end()) / fastest;
    }
}
BENCHMARK(BM_ParseGrowth)
    ->DenseRange(brokenTable, plainText)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// cmark-gfm's parse of `text` with `table` as its table extension, on the
// thread's CPU clock.
double cmarkMs(const QByteArray &text, cmark_syntax_extension *table)
{
    const double start = threadCpuMs();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART);
    cmark_parser_attach_syntax_extension(parser, table);
    cmark_parser_feed(parser, text.constData(), size_t(text.size()));
    cmark_node *root = cmark_parser_finish(parser);
    benchmark::DoNotOptimize(root);
    cmark_node_free(root);
    cmark_parser_free(parser);
    return threadCpuMs() - start;
}

// Broken table lines at 4, 16 and 32 KB (the stock extension takes seconds
// at 64 KB).
void BM_TableExtension(benchmark::State &state)
{
    cmark_gfm_core_extensions_ensure_registered();
    cmark_syntax_extension *stock = cmark_find_syntax_extension("table");
    cmark_syntax_extension *own = chat::markdown::tableSyntax();
    constexpr size_t sizes = 3;
    std::array<QByteArray, sizes> texts;
    for (size_t i = 0; i < sizes; ++i)
        texts[i] = message(brokenTable, kSizes[i]).toUtf8();
    std::array<std::vector<double>, sizes> stockMs, ownMs;
    for (auto _ : state) {
        for (size_t i = 0; i < sizes; ++i) {
            stockMs[i].push_back(cmarkMs(texts[i], stock));
            ownMs[i].push_back(cmarkMs(texts[i], own));
        }
        state.SetIterationTime(stockMs.back().back() / 1000);
    }
    for (size_t i = 0; i < sizes; ++i) {
        reportSpread(state, "stock_ms_" + kSizeNames[i], stockMs[i]);
        reportSpread(state, "own_ms_" + kSizeNames[i], ownMs[i]);
        state.counters["x_own_" + kSizeNames[i]] = medianOf(stockMs[i]) / std::max(medianOf(ownMs[i]), 1e-3);
    }
}
BENCHMARK(BM_TableExtension)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The long message's MarkdownText: laid out once its rows are there (no
// longer waiting for the worker) and it has its height.
bool longMessageShown(QQuickView &view)
{
    auto *list = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("messageList"));
    if (!list)
        return false;
    for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
        if (row->property("index").toInt() != 0 ||
            !QString::fromLatin1(row->metaObject()->className()).startsWith(QLatin1String("MessageItem")))
            continue;
        const QList<QQuickItem *> texts = row->findChildren<QQuickItem *>();
        return row->height() > 0 && std::none_of(texts.cbegin(), texts.cend(), [](QQuickItem *item) {
                   return item->property("waiting").toBool();
               });
    }
    return false;
}

struct Opening
{
    double longestStallMs = 0;
    double shownMs = 0;
};

// Opens the chat of `services` in a new view, until its newest message is
// shown and a frame has been drawn after it.
Opening openChat(bench::ChatServices &services)
{
    chat::markdown::DocumentCache::shared().clear(); // a message new to the cache, each time
    Opening opening;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(2);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        opening.longestStallMs = std::max(opening.longestStallMs, double(now - lastTick) / 1e6);
        lastTick = now;
    });
    ticks.start();
    bench::ChatPanel navigation;
    const model::SessionState session =
        model::SessionState::create(QStringLiteral("s"), QStringLiteral("/p"), {});
    chat::ChatScreenModel screen(session, services, navigation, platform::systemClock());
    QQuickView view;
    view.setColor(Qt::black);
    bench::showChatView(view, screen);
    while (!longMessageShown(view))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bool drawn = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&drawn] { drawn = true; });
    view.update();
    while (!drawn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    opening.shownMs = double(clock.nsecsElapsed()) / 1e6;
    // Its last stretch, up to now.
    opening.longestStallMs = std::max(opening.longestStallMs, double(clock.nsecsElapsed() - lastTick) / 1e6);
    return opening;
}

model::ChatItemList chatWith(const QString &newest)
{
    model::ChatItemList list;
    for (int i = 0; i < 50; ++i) {
        list.append({QStringLiteral("item-%1").arg(i),
                     model::ChatHistoryItemType(model::AssistantChatText{
                         QStringLiteral("A reply with **some** Markdown, number ") + QString::number(i)}),
                     {}});
    }
    list.append({QStringLiteral("long"), model::ChatHistoryItemType(model::AssistantChatText{newest}), {}});
    return list;
}

// Arguments: the shape and the size in KB of the newest message. Beside it in
// each round, the same chat whose newest message is a short one.
void BM_OpenChat(benchmark::State &state)
{
    bench::ChatServices withLong;
    withLong.items = chatWith(message(int(state.range(0)), state.range(1) * 1024));
    bench::ChatServices withShort;
    withShort.items = chatWith(QStringLiteral("A short reply."));
    std::vector<double> stall, shown, shortStall;
    for (auto _ : state) {
        const Opening opening = openChat(withLong);
        stall.push_back(opening.longestStallMs);
        shown.push_back(opening.shownMs);
        shortStall.push_back(openChat(withShort).longestStallMs);
        state.SetIterationTime(opening.shownMs / 1000);
    }
    reportSpread(state, "stall_ms", stall);
    reportSpread(state, "shown_ms", shown);
    state.counters["short_stall_ms_median"] = medianOf(shortStall);
}
BENCHMARK(BM_OpenChat)
    ->ArgsProduct({{brokenTable, realTable, nestedLists, plainText}, {4, 16, 32, 64}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    return halcyra::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
