// A one-line edit in a 10,000-line text against the same edit in a 1,000-line
// text. Whatever finds the edit must read both texts up to it and from it to
// their ends, and count the lines before it for the numbers: that part grows
// with the text. BM_BareScan does only that (the common first and last
// characters by memcmp and the newlines before the edit), as a floor in the
// same run; BM_OneLineEdit less BM_BareScan is what the diff adds, and should
// not grow with the text.
#include "toolresults/diffview.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

struct Edit
{
    QString oldText;
    QString newText;
};

Edit oneLineEdit(int lines)
{
    QStringList before;
    for (int i = 0; i < lines; ++i)
        before << QStringLiteral("    const int value%1 = compute(%1); // a typical line of code").arg(i);
    QStringList after = before;
    after[lines / 2] = QStringLiteral("    const int value = computeDifferently(); // the edit");
    return {before.join(u'\n'), after.join(u'\n')};
}

void BM_OneLineEdit(benchmark::State &state)
{
    const Edit edit = oneLineEdit(int(state.range(0)));
    for (auto _ : state) {
        const auto view =
            halcyra::toolresults::lineDiffView(edit.oldText, edit.newText, QStringLiteral("file.cpp"));
        benchmark::DoNotOptimize(view.rows.size());
    }
}
BENCHMARK(BM_OneLineEdit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Newlines counted in blocks of fixed length, which the compiler vectorises.
qsizetype countNewlines(const char16_t *p, qsizetype n)
{
    qsizetype count = 0;
    for (; n >= 64; p += 64, n -= 64) {
        int block = 0;
        for (int k = 0; k < 64; ++k)
            block += p[k] == u'\n';
        count += block;
    }
    for (; n > 0; ++p, --n)
        count += *p == u'\n';
    return count;
}

void BM_BareScan(benchmark::State &state)
{
    const Edit edit = oneLineEdit(int(state.range(0)));
    const char16_t *a = QStringView(edit.oldText).utf16();
    const char16_t *b = QStringView(edit.newText).utf16();
    const qsizetype n = std::min(edit.oldText.size(), edit.newText.size());
    for (auto _ : state) {
        qsizetype head = 0;
        while (head + 1024 <= n && std::memcmp(a + head, b + head, 2048) == 0)
            head += 1024;
        while (head < n && a[head] == b[head])
            ++head;
        qsizetype tail = 0;
        const char16_t *aEnd = a + edit.oldText.size();
        const char16_t *bEnd = b + edit.newText.size();
        while (tail + 1024 <= n - head && std::memcmp(aEnd - tail - 1024, bEnd - tail - 1024, 2048) == 0)
            tail += 1024;
        while (tail < n - head && aEnd[-tail - 1] == bEnd[-tail - 1])
            ++tail;
        const qsizetype lines = countNewlines(a, head);
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(tail);
    }
}
BENCHMARK(BM_BareScan)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
