// Turning a 1 MB Markdown message into the blocks the chat draws, against a
// bare cmark-gfm parse of the same text (same extensions and options) in the
// same run. The blocks should keep at least half the bare parse's throughput.
// Then messages nested in many shapes, at three sizes, against ordinary ones.
#include "../fillertext.h"
#include "../ratios.h"
#include "chat/markdownblocks.h"
#include "chat/markdowndocument.h"
#include "chat/parsememory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QString>

#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Page faults per round: memory the allocator handed back and took again.
struct FaultCounter
{
    benchmark::State &state;
    long start = minorFaults();
    ~FaultCounter()
    {
        state.counters["faults"] =
            benchmark::Counter(double(minorFaults() - start), benchmark::Counter::kAvgIterations);
    }
};

QString message()
{
    static const QString text = [] {
        const QString unit =
            QStringLiteral("## Step %1: what changed\n\n"
                           "The parser \"now\" reads **every** line -- see `parse()` and ``Parser.read`` in "
                           "*src/parser.cpp*, "
                           "and the [notes](https://example.com/notes) for ~~old~~ details...\n"
                           "A second line of the same paragraph & more text to wrap.\n\n"
                           "- first item with `code`\n  - nested item\n- second item\n\n"
                           "1. one\n2. two\n\n"
                           "> quoted words\n\n"
                           "```cpp\nint main() { return %1; }\n```\n\n"
                           "@Comment(directive)\n\n---\n\n");
        QString out;
        for (int i = 0; out.size() < 1'000'000; ++i)
            out += unit.arg(i);
        return out;
    }();
    return text;
}

void BM_BareCmarkParse(benchmark::State &state)
{
    cmark_gfm_core_extensions_ensure_registered();
    const QByteArray utf8 = message().toUtf8();
    FaultCounter faults{state};
    for (auto _ : state) {
        cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART);
        for (const char *name : {"table", "strikethrough", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
        cmark_node *root = cmark_parser_finish(parser);
        benchmark::DoNotOptimize(root);
        cmark_node_free(root);
        cmark_parser_free(parser);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * utf8.size());
}
BENCHMARK(BM_BareCmarkParse)->Unit(benchmark::kMillisecond);

void BM_MessageToBlocks(benchmark::State &state)
{
    const QString text = message();
    const qsizetype bytes = text.toUtf8().size();
    FaultCounter faults{state};
    for (auto _ : state) {
        const auto document = halcyra::chat::markdown::Document::parse(text);
        const auto blocks = halcyra::chat::markdown::blocksOf(*document);
        benchmark::DoNotOptimize(blocks.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_MessageToBlocks)->Unit(benchmark::kMillisecond);

// The two halves of the above: the document layer, then the blocks.
void BM_DocumentOnly(benchmark::State &state)
{
    const QString text = message();
    FaultCounter faults{state};
    for (auto _ : state)
        benchmark::DoNotOptimize(halcyra::chat::markdown::Document::parse(text));
}
BENCHMARK(BM_DocumentOnly)->Unit(benchmark::kMillisecond);

void BM_BlocksOnly(benchmark::State &state)
{
    const auto document = halcyra::chat::markdown::Document::parse(message());
    FaultCounter faults{state};
    for (auto _ : state)
        benchmark::DoNotOptimize(halcyra::chat::markdown::blocksOf(*document).size());
}
BENCHMARK(BM_BlocksOnly)->Unit(benchmark::kMillisecond);

// A table of one header row, its delimiter row and one body row, `columns`
// wide: the parse of a message the chat never draws as a table.
void BM_WideTable(benchmark::State &state)
{
    QString text;
    for (int row = 0; row < 3; ++row) {
        for (int64_t column = 0; column < state.range(0); ++column)
            text += row == 1 ? QStringLiteral("|-") : QStringLiteral("|a");
        text += QStringLiteral("|\n");
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(halcyra::chat::markdown::Document::parse(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_WideTable)->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A table of two columns and `rows` rows.
void BM_LongTable(benchmark::State &state)
{
    QString text = QStringLiteral("| a | b |\n|---|---|\n");
    for (int64_t row = 0; row < state.range(0); ++row)
        text += QStringLiteral("| 1 | 2 |\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(halcyra::chat::markdown::Document::parse(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_LongTable)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Messages of nested list markers and quotes, each shape at 16, 32 and 64
// KB, from the text to the rows the chat draws, beside an ordinary message of
// 16 and 64 KB in the same rounds (the thread's CPU time, medians). The goals:
// the time grows with the size (x_64k_16k near 4 and within 5, as the
// ordinary message's, not 16) and stays near the ordinary message's
// (x_ordinary). Ratios are each round's: the median, lowest and highest.
enum class Nesting {
    markersOnOneLine,  // "- - - ... deepest"
    numberedOnOneLine, // "1. 1. 1. ... deepest"
    quotesAndLists,    // "> - > - ... deepest"
    markerLines,       // lines of twelve markers
    mixedMarkerLines,  // lines of bullets and numbers in turn
    growingIndents,    // a list a level deeper on each line, by indentation
    deepThenBlanks,    // markers on one line, then blank lines
    deepThenLazyLines, // markers on one line, then lines that continue its text
    deepThenItems,     // markers on one line, then items of the outer list
};

QString repeatedTo(qsizetype bytes, const QString &unit)
{
    QString out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes)
        out += unit;
    return out;
}

QString nestedMessage(Nesting shape, qsizetype bytes)
{
    switch (shape) {
    case Nesting::markersOnOneLine:
        return repeatedTo(bytes, QStringLiteral("- ")) + QStringLiteral("deepest");
    case Nesting::numberedOnOneLine:
        return repeatedTo(bytes, QStringLiteral("1. ")) + QStringLiteral("deepest");
    case Nesting::quotesAndLists:
        return repeatedTo(bytes, QStringLiteral("> - ")) + QStringLiteral("deepest");
    case Nesting::markerLines:
        return repeatedTo(bytes, QStringLiteral("- - - - - - - - - - - - x\n"));
    case Nesting::mixedMarkerLines:
        return repeatedTo(bytes, QStringLiteral("- 1. - 1. - 1. - 1. - 1. - 1. x\n"));
    case Nesting::growingIndents: {
        QString out;
        for (int i = 0; out.size() < bytes; ++i)
            out += QString(i * 2, u' ') + QStringLiteral("- item\n");
        return out;
    }
    case Nesting::deepThenBlanks:
        return repeatedTo(bytes / 2, QStringLiteral("- ")) + QStringLiteral("x") +
               repeatedTo(bytes / 2, QStringLiteral("\n")) + QStringLiteral("after");
    case Nesting::deepThenLazyLines:
        return repeatedTo(bytes / 2, QStringLiteral("- ")) + QStringLiteral("x\n") +
               repeatedTo(bytes / 2, QStringLiteral("lazy\n"));
    case Nesting::deepThenItems:
        return repeatedTo(bytes / 2, QStringLiteral("- ")) + QStringLiteral("x\n") +
               repeatedTo(bytes / 2, QStringLiteral("- y\n"));
    }
    return {};
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The text to the rows the chat draws, on the thread's CPU clock.
double rowsMs(const QString &text)
{
    const double start = threadCpuMs();
    const auto document = halcyra::chat::markdown::Document::parse(text);
    benchmark::DoNotOptimize(halcyra::chat::markdown::rowsOf(*document).size());
    return threadCpuMs() - start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_NestingGrowth(benchmark::State &state)
{
    const auto shape = Nesting(state.range(0));
    const std::array<qsizetype, 3> sizes{16 * 1024, 32 * 1024, 64 * 1024};
    std::array<QString, 3> nested;
    for (size_t i = 0; i < sizes.size(); ++i)
        nested[i] = nestedMessage(shape, sizes[i]);
    const QString ordinarySmall = halcyra::bench::ordinaryMarkdown(sizes.front());
    const QString ordinaryLarge = halcyra::bench::ordinaryMarkdown(sizes.back());
    std::array<std::vector<double>, 3> times;
    std::vector<double> ordinarySmallMs, ordinaryLargeMs;
    for (auto _ : state) {
        ordinarySmallMs.push_back(rowsMs(ordinarySmall));
        for (size_t i = 0; i < sizes.size(); ++i)
            times[i].push_back(rowsMs(nested[i]));
        ordinaryLargeMs.push_back(rowsMs(ordinaryLarge));
        state.SetIterationTime(times.back().back() / 1000);
    }
    state.counters["ms_16k"] = median(times[0]);
    state.counters["ms_32k"] = median(times[1]);
    state.counters["ms_64k"] = median(times[2]);
    state.counters["ordinary_ms_64k"] = median(ordinaryLargeMs);
    // Each round's ratios: the median of the rounds, with the lowest and highest.
    std::vector<double> growth, ordinaryGrowth, beside;
    for (size_t round = 0; round < times[0].size(); ++round) {
        growth.push_back(times[2][round] / std::max(times[0][round], 1e-3));
        ordinaryGrowth.push_back(ordinaryLargeMs[round] / std::max(ordinarySmallMs[round], 1e-3));
        beside.push_back(times[2][round] / std::max(ordinaryLargeMs[round], 1e-3));
    }
    halcyra::bench::reportRatios(state, "x_64k_16k", growth);
    halcyra::bench::reportRatios(state, "ordinary_x_64k_16k", ordinaryGrowth);
    halcyra::bench::reportRatios(state, "x_ordinary", beside);
}

// The two stages of the above for one shape at 16 and 64 KB, in turn in
// each round: the document (cmark-gfm's parse and its copy), then the rows
// (thread CPU, medians of 15; each stage's 64 KB ÷ 16 KB as the median of
// the rounds' ratios with the lowest and highest), and the parse's memory
// kept after 64 KB.
void BM_NestingStages(benchmark::State &state)
{
    using namespace halcyra::chat::markdown;
    const auto shape = Nesting(state.range(0));
    const std::array<QString, 2> texts{nestedMessage(shape, 16 * 1024), nestedMessage(shape, 64 * 1024)};
    std::array<std::array<std::vector<double>, 2>, 2> ms; // [size][stage]
    FaultCounter faults{state};
    for (auto _ : state) {
        for (size_t i = 0; i < texts.size(); ++i) {
            const double start = threadCpuMs();
            const auto document = Document::parse(texts[i]);
            const double parsed = threadCpuMs();
            benchmark::DoNotOptimize(rowsOf(*document).size());
            ms[i][0].push_back(parsed - start);
            ms[i][1].push_back(threadCpuMs() - parsed);
        }
        state.SetIterationTime((ms[1][0].back() + ms[1][1].back()) / 1000);
    }
    const char *names[] = {"document", "rows"};
    for (size_t stage = 0; stage < 2; ++stage) {
        const std::string name = names[stage];
        state.counters[name + "_ms_64k"] = median(ms[1][stage]);
        std::vector<double> ratios;
        for (size_t round = 0; round < ms[0][stage].size(); ++round)
            ratios.push_back(ms[1][stage][round] / std::max(ms[0][stage][round], 1e-3));
        halcyra::bench::reportRatios(state, name + "_x_64k_16k", ratios);
    }
    (void)Document::parse(texts[1]);
    state.counters["kept_mb"] = double(ParseMemory::keptBytes()) / (1 << 20);
}
BENCHMARK(BM_NestingStages)
    ->DenseRange(0, int(Nesting::deepThenItems))
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_NestingGrowth)
    ->DenseRange(0, int(Nesting::deepThenItems))
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
