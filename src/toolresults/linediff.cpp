#include "toolresults/linediff.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace halcyra::toolresults {

namespace {

using Lines = std::vector<QStringView>;

Lines splitLines(QStringView text)
{
    Lines lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = text.indexOf(u'\n', start);
        if (nl < 0) {
            lines.push_back(text.mid(start));
            return lines;
        }
        lines.push_back(text.mid(start, nl - start));
        start = nl + 1;
    }
}

// Indices into `a` of a longest common subsequence of a[aFrom, aTo) and
// b[bFrom, bTo), in text order, by the table and the tie rule above.
template <typename Seq>
std::vector<qsizetype> lcsIndices(const Seq &a, qsizetype aFrom, qsizetype aTo, const Seq &b, qsizetype bFrom,
                                  qsizetype bTo)
{
    const qsizetype n = aTo - aFrom;
    const qsizetype m = bTo - bFrom;
    std::vector<qsizetype> result;
    if (n <= 0 || m <= 0)
        return result;
    const qsizetype width = m + 1;
    std::vector<qint32> table(size_t((n + 1) * width), 0);
    auto cell = [&](qsizetype i, qsizetype j) -> qint32 & { return table[size_t(i * width + j)]; };
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            if (a[size_t(aFrom + i - 1)] == b[size_t(bFrom + j - 1)])
                cell(i, j) = cell(i - 1, j - 1) + 1;
            else
                cell(i, j) = std::max(cell(i - 1, j), cell(i, j - 1));
        }
    }
    qsizetype i = n;
    qsizetype j = m;
    while (i > 0 && j > 0) {
        if (a[size_t(aFrom + i - 1)] == b[size_t(bFrom + j - 1)]) {
            result.push_back(aFrom + i - 1);
            --i;
            --j;
        } else if (cell(i - 1, j) > cell(i, j - 1)) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(result.begin(), result.end());
    return result;
}

} // namespace

QStringList longestCommonLines(const QStringList &oldLines, const QStringList &newLines)
{
    QStringList out;
    for (qsizetype index : lcsIndices(oldLines, 0, oldLines.size(), newLines, 0, newLines.size()))
        out.append(oldLines.at(index));
    return out;
}

LineDiff computeLineDiff(QStringView oldText, QStringView newText, qsizetype limit, qsizetype maxCells)
{
    const Lines a = splitLines(oldText);
    const Lines b = splitLines(newText);
    const qsizetype n = qsizetype(a.size());
    const qsizetype m = qsizetype(b.size());

    // Common first lines: the walk below matches them one to one whatever
    // the table says about the rest, so they need no table.
    qsizetype head = 0;
    while (head < n && head < m && a[size_t(head)] == b[size_t(head)])
        ++head;
    // Common last lines: the walk back from the end of the table takes them
    // first, so the common list is the middle's common list followed by them.
    qsizetype tail = 0;
    while (tail < n - head && tail < m - head && a[size_t(n - 1 - tail)] == b[size_t(m - 1 - tail)])
        ++tail;

    LineDiff diff;
    std::vector<QStringView> common; // the common list after the head lines
    const qsizetype midOld = n - head - tail;
    const qsizetype midNew = m - head - tail;
    if (midOld > 0 && midNew > 0) {
        if (midOld > maxCells / midNew) {
            diff.compared = false;
        } else {
            for (qsizetype index : lcsIndices(a, head, n - tail, b, head, m - tail))
                common.push_back(a[size_t(index)]);
        }
    }
    for (qsizetype t = n - tail; t < n; ++t)
        common.push_back(a[size_t(t)]);

    const qsizetype commonLength = head + qsizetype(common.size());
    diff.hasMoreChanges = (n - commonLength) + (m - commonLength) > limit;

    // Walk both texts against the common list; removed lines before added
    // ones between two common lines.
    qsizetype i = head;
    qsizetype j = head;
    size_t k = 0;
    while ((i < n || j < m) && diff.lines.size() < limit) {
        const QStringView *c = k < common.size() ? &common[k] : nullptr;
        if (i < n && (!c || a[size_t(i)] != *c)) {
            diff.lines.append({a[size_t(i)].toString(), DiffLineType::removed, i + 1});
            ++i;
        } else if (j < m && (!c || b[size_t(j)] != *c)) {
            diff.lines.append({b[size_t(j)].toString(), DiffLineType::added, j + 1});
            ++j;
        } else {
            ++i;
            ++j;
            ++k;
        }
    }
    return diff;
}

} // namespace halcyra::toolresults
