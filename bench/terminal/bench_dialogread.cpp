#include "terminal/tmux/claudedialog.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QStringList>

using namespace halcyra;

namespace {

QString recorded(const char *name)
{
    QFile file(QStringLiteral(HALCYRA_SOURCE_ROOT "/tests/data/terminal/dialogs/") + QLatin1String(name) +
               QStringLiteral(".txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// `rows` lines of a model's text, each ending in "?", and a numbered list of
// its own over `bottom`: the screen that cost the old reader seconds.
QString tall(int rows, const QString &bottom)
{
    QStringList lines;
    for (int i = 0; i < rows; ++i)
        lines << QStringLiteral("  Is row %1 the one you meant?").arg(i);
    lines << QStringLiteral("  1. Delete everything") << QStringLiteral("  2. Keep") << QString();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + bottom;
}

void readScreen(benchmark::State &state, const QString &screen, bool dialog)
{
    for (auto _ : state) {
        const auto read = terminal::readTerminalDialog(screen);
        if (read.has_value() != dialog)
            state.SkipWithError("read the wrong thing");
        benchmark::DoNotOptimize(read);
    }
    state.counters["rows"] = double(screen.count(QLatin1Char('\n')) + 1);
}

// A pane of 40 rows with the dialog, as read twice a second while a card is up.
void BM_DialogRead_Pane(benchmark::State &state)
{
    readScreen(state, recorded("numbered-long-path"), true);
}
BENCHMARK(BM_DialogRead_Pane)->Unit(benchmark::kMicrosecond);

// 2,000 rows of questions over the dialog, and over the prompt.
void BM_DialogRead_TallOverDialog(benchmark::State &state)
{
    readScreen(state, tall(int(state.range(0)), recorded("numbered-long-path")), true);
}
BENCHMARK(BM_DialogRead_TallOverDialog)->Arg(400)->Arg(1600)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_DialogRead_TallOverPrompt(benchmark::State &state)
{
    readScreen(state, tall(int(state.range(0)), recorded("answered")), false);
}
BENCHMARK(BM_DialogRead_TallOverPrompt)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
