#include "toolresults/linediff.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace halcyra::toolresults {

namespace {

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

namespace {

// The texts as the line split sees them: each line ends with "\n", the last
// one with a virtual "\n" one past the end. Offsets run to size() + 1.
class Text
{
public:
    explicit Text(QStringView text) : m_text(text) {}

    qsizetype size() const { return m_text.size() + 1; } // with the virtual "\n"
    char16_t at(qsizetype i) const { return i < m_text.size() ? m_text[i].unicode() : u'\n'; }
    const char16_t *data() const { return m_text.utf16(); }
    qsizetype realSize() const { return m_text.size(); }

    // The line starting at `start` (a line start below size()), without its "\n".
    QStringView lineAt(qsizetype start) const
    {
        const qsizetype nl = m_text.indexOf(u'\n', start);
        return m_text.mid(start, (nl < 0 ? m_text.size() : nl) - start);
    }
    // The start of the line after the one starting at `start`.
    qsizetype nextLine(qsizetype start) const { return start + lineAt(start).size() + 1; }
    bool isLineStart(qsizetype i) const { return i == 0 || at(i - 1) == u'\n'; }

private:
    QStringView m_text;
};

// Blocks compared with memcmp, then the first differing block char by char.
qsizetype commonPrefix(const char16_t *a, const char16_t *b, qsizetype n)
{
    qsizetype i = 0;
    for (const qsizetype block : {qsizetype(1024), qsizetype(32)}) {
        while (i + block <= n && std::memcmp(a + i, b + i, size_t(block) * sizeof(char16_t)) == 0)
            i += block;
    }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// The same from the ends: `a` and `b` point one past their last characters.
qsizetype commonSuffix(const char16_t *aEnd, const char16_t *bEnd, qsizetype n)
{
    qsizetype i = 0;
    for (const qsizetype block : {qsizetype(1024), qsizetype(32)}) {
        while (i + block <= n &&
               std::memcmp(aEnd - i - block, bEnd - i - block, size_t(block) * sizeof(char16_t)) == 0)
            i += block;
    }
    while (i < n && aEnd[-i - 1] == bEnd[-i - 1])
        ++i;
    return i;
}

qsizetype countNewlines(const char16_t *p, qsizetype n)
{
    qsizetype count = 0;
    for (; n >= 64; p += 64, n -= 64) {
        int block = 0; // a fixed-length loop the compiler turns into vector code
        for (int k = 0; k < 64; ++k)
            block += p[k] == u'\n';
        count += block;
    }
    for (; n > 0; ++p, --n)
        count += *p == u'\n';
    return count;
}

// Lines read one after the other from a line start.
struct LineCursor
{
    const Text *text;
    qsizetype start; // of the current line; text->size() past the last
    qsizetype index; // the current line's index in the whole text

    bool atEnd() const { return start >= text->size(); }
    QStringView line() const { return text->lineAt(start); }
    void advance()
    {
        start = text->nextLine(start);
        ++index;
    }
};

} // namespace

LineDiff computeLineDiff(QStringView oldText, QStringView newText, qsizetype limit, qsizetype maxCells)
{
    const Text a(oldText);
    const Text b(newText);

    // Common first lines, found from the common first characters: every line
    // whose "\n" (the last one's virtual "\n" included) lies within them.
    // They are the lines the plain walk matches one to one before any table.
    const qsizetype shorter = std::min(a.realSize(), b.realSize());
    qsizetype prefix = commonPrefix(a.data(), b.data(), shorter);
    if (prefix == shorter && a.at(prefix) == b.at(prefix))
        ++prefix; // a virtual "\n" against a real one (or both virtual): past it, one text has ended
    const qsizetype head =
        countNewlines(a.data(), std::min(prefix, a.realSize())) + (prefix > a.realSize() ? 1 : 0);
    qsizetype headEnd = prefix; // the start of the first line after the head
    while (headEnd > 0 && a.at(headEnd - 1) != u'\n')
        --headEnd;

    // Common last lines, within what remains after the head: the lines whose
    // start lies within the common last characters (the first of them only
    // if it starts a line in both texts). The walk back from the end takes
    // them before any other line.
    const qsizetype maxSuffix = std::min(a.size(), b.size()) - headEnd;
    qsizetype suffix = 0;
    if (maxSuffix > 0) {
        // The virtual "\n"s match; then the real characters.
        suffix = 1 + commonSuffix(a.data() + a.realSize(), b.data() + b.realSize(), maxSuffix - 1);
    }
    qsizetype tailStartOld = a.size() - suffix;
    if (!(a.isLineStart(tailStartOld) && b.isLineStart(b.size() - suffix))) {
        while (a.at(tailStartOld) != u'\n')
            ++tailStartOld;
        ++tailStartOld;
    }
    const qsizetype tailStartNew = tailStartOld + (b.size() - a.size());

    // The middle lines, each side split.
    const auto middle = [](const Text &text, qsizetype from, qsizetype to) {
        std::vector<QStringView> lines;
        for (qsizetype start = from; start < to; start = text.nextLine(start))
            lines.push_back(text.lineAt(start));
        return lines;
    };
    const std::vector<QStringView> midA = middle(a, headEnd, tailStartOld);
    const std::vector<QStringView> midB = middle(b, headEnd, tailStartNew);
    const auto midOld = qsizetype(midA.size());
    const auto midNew = qsizetype(midB.size());

    LineDiff diff;
    std::vector<QStringView> common; // the middle's common lines; the tail's follow
    if (midOld > 0 && midNew > 0) {
        if (midOld > maxCells / midNew) {
            diff.compared = false;
        } else {
            for (qsizetype index : lcsIndices(midA, 0, midOld, midB, 0, midNew))
                common.push_back(midA[size_t(index)]);
        }
    }
    const auto middleCommon = qsizetype(common.size());
    diff.hasMoreChanges = (midOld - middleCommon) + (midNew - middleCommon) > limit;

    // Walk both texts against the common list; removed lines before added
    // ones between two common lines. Once both sides and the list reach the
    // common last lines together, they match to the end: nothing more shows.
    LineCursor i{&a, headEnd, head};
    LineCursor j{&b, headEnd, head};
    LineCursor tailLine{&a, tailStartOld, 0}; // the list's entries past the middle
    qsizetype k = 0;
    while ((!i.atEnd() || !j.atEnd()) && diff.lines.size() < limit) {
        if (k == middleCommon && i.start == tailStartOld && j.start == tailStartNew)
            break;
        std::optional<QStringView> c;
        if (k < middleCommon)
            c = common[size_t(k)];
        else if (!tailLine.atEnd())
            c = tailLine.line();
        if (!i.atEnd() && (!c || i.line() != *c)) {
            diff.lines.append({i.line().toString(), DiffLineType::removed, i.index + 1});
            i.advance();
        } else if (!j.atEnd() && (!c || j.line() != *c)) {
            diff.lines.append({j.line().toString(), DiffLineType::added, j.index + 1});
            j.advance();
        } else {
            i.advance();
            j.advance();
            if (k >= middleCommon)
                tailLine.advance();
            ++k;
        }
    }
    return diff;
}

} // namespace halcyra::toolresults
