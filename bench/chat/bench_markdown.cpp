// Turning a 1 MB Markdown message into the blocks the chat draws, against a
// bare cmark-gfm parse of the same text (same extensions and options) in the
// same run. The blocks should keep at least half the bare parse's throughput.
#include "chat/markdownblocks.h"
#include "chat/markdowndocument.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QString>

#include <sys/resource.h>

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

// A message of nested list markers, `bytes` long, each marker a list in the
// item before ("- - - ... deepest", or numbered, or quotes and lists, or
// lines of twelve markers, bullets or bullets and numbers in turn), from
// the text to the rows the chat draws: what such a message costs, against a
// real message of its size (BM_MessageToBlocks). Goal: 40 KB within 50 ms.
void BM_NestedListMarkers(benchmark::State &state)
{
    const QString unit = std::array{QStringLiteral("- "), QStringLiteral("1. "), QStringLiteral("> - "),
                                    QStringLiteral("- - - - - - - - - - - - x\n"),
                                    QStringLiteral("- 1. - 1. - 1. - 1. - 1. - 1. x\n")}
                             .at(size_t(state.range(0)));
    QString text;
    while (text.size() < state.range(1))
        text += unit;
    text += QStringLiteral("deepest");
    for (auto _ : state) {
        const auto document = halcyra::chat::markdown::Document::parse(text);
        benchmark::DoNotOptimize(
            halcyra::chat::markdown::rowsOf(halcyra::chat::markdown::blocksOf(*document)).size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_NestedListMarkers)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {10'000, 40'000, 65'536}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
