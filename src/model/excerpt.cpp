#include "model/excerpt.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace halcyra::model {

namespace {

// Code points, line feeds (and a carriage return before one) not counted.
qsizetype countCharacters(QStringView s)
{
    qsizetype n = 0;
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = s[i].unicode();
        if (c == u'\n' || QChar::isLowSurrogate(c))
            continue;
        if (c == u'\r' && i + 1 < size && s[i + 1] == u'\n')
            continue;
        ++n;
    }
    return n;
}

// Where `line` is cut after `count` code points, moved back to the start of
// the character a reader sees there (an emoji sequence, a letter with its
// marks); the line's size when it is not longer.
qsizetype cutPosition(QStringView line, qsizetype count)
{
    qsizetype i = 0;
    for (qsizetype seen = 0; i < line.size() && seen < count; ++seen)
        i += QChar::isHighSurrogate(line[i].unicode()) && i + 1 < line.size() &&
                     QChar::isLowSurrogate(line[i + 1].unicode())
                 ? 2
                 : 1;
    if (i >= line.size())
        return line.size();
    // Character boundaries depend only on their neighbours: a small window
    // around the cut answers without reading the whole line.
    const qsizetype from = std::max<qsizetype>(0, i - 32);
    const qsizetype to = std::min(line.size(), i + 32);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line.data() + from, to - from);
    finder.setPosition(i - from);
    if (!finder.isAtBoundary()) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous >= 0)
            i = from + previous;
    }
    return i;
}

QString moreCharacters(qsizetype n)
{
    return QStringLiteral("… ") + QString::number(n) +
           (n == 1 ? QStringLiteral(" more character") : QStringLiteral(" more characters"));
}

} // namespace

QString excerpt(QStringView text, ExcerptLimits limits)
{
    const qsizetype perLine = std::max<qsizetype>(1, limits.charactersPerLine);
    const qsizetype maxLines = std::max<qsizetype>(1, limits.lines);
    QString out;
    qsizetype left = 0;
    bool lastLineCut = false;
    qsizetype pos = 0;
    for (qsizetype shown = 0;; ++shown) {
        if (shown == maxLines) {
            left += countCharacters(text.sliced(pos));
            break;
        }
        qsizetype end = text.indexOf(u'\n', pos);
        const bool lastLine = end < 0;
        if (lastLine)
            end = text.size();
        QStringView line = text.sliced(pos, end - pos);
        if (line.endsWith(u'\r') && !lastLine)
            line.chop(1);
        const qsizetype at = cutPosition(line, perLine);
        if (shown > 0)
            out += u'\n';
        out += line.first(at);
        lastLineCut = at < line.size();
        if (lastLineCut) {
            left += countCharacters(line.sliced(at));
            out += u'…';
        }
        if (lastLine)
            break;
        pos = end + 1;
    }
    if (left == 0)
        return text.toString();
    if (lastLineCut)
        out += moreCharacters(left).mid(1); // the line's own "…" begins the note
    else
        out += (maxLines == 1 ? u' ' : u'\n') + moreCharacters(left);
    return out;
}

} // namespace halcyra::model
