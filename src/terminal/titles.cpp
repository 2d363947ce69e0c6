/*
 * Makes terminal titles and working directories comparable: normalizeTitle strips a short prefix
 * with no letter or digit before the first horizontal blank, and normalizedCwd folds case and
 * trailing slashes.
 */
#include "terminal/titles.h"

#include <QList>

namespace halcyra::terminal {
namespace {

bool isLineBreak(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isAlphanumeric(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

} // namespace

QString normalizeTitle(const QString &title)
{
    const QString t = title.trimmed();
    if (t.isEmpty())
        return t;
    const QList<uint> points = t.toUcs4();
    qsizetype blank = -1;
    for (qsizetype i = 0; i < points.size(); ++i) {
        // Line breaks are not counted as the blank, so the search stops only at the first
        // horizontal one.
        if (QChar::isSpace(points[i]) && !isLineBreak(points[i])) {
            blank = i;
            break;
        }
    }
    // Only a blank at index 0 to 2 qualifies: in "✳ Fix bug" the blank is at 1 and the head has no
    // letter, so "Fix bug" is returned, while "ab cd" keeps its head of letters.
    if (blank < 0 || blank > 2)
        return t;
    for (qsizetype i = 0; i < blank; ++i) {
        if (isAlphanumeric(points[i]))
            return t;
    }
    const QList<uint> rest = points.mid(blank + 1);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(rest.constData()), rest.size()).trimmed();
}

QString normalizedCwd(const QString &cwd)
{
    QString text = cwd.toLower().trimmed();
    // The size check keeps a lone "/"; "/Users/A//" becomes "/users/a".
    while (text.size() >= 2 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace halcyra::terminal
