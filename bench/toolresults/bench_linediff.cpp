// A one-line edit in a 10,000-line text against the same edit in a 1,000-line
// text: the common first and last lines are matched without the table, so the
// larger text should cost no more than twice the smaller.
#include "toolresults/diffview.h"

#include <benchmark/benchmark.h>

#include <QStringList>

namespace {

void BM_OneLineEdit(benchmark::State &state)
{
    const int lines = int(state.range(0));
    QStringList before;
    for (int i = 0; i < lines; ++i)
        before << QStringLiteral("    const int value%1 = compute(%1); // a typical line of code").arg(i);
    QStringList after = before;
    after[lines / 2] = QStringLiteral("    const int value = computeDifferently(); // the edit");
    const QString oldText = before.join(u'\n');
    const QString newText = after.join(u'\n');
    for (auto _ : state) {
        const auto view = halcyra::toolresults::lineDiffView(oldText, newText, QStringLiteral("file.cpp"));
        benchmark::DoNotOptimize(view.rows.size());
    }
}
BENCHMARK(BM_OneLineEdit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
