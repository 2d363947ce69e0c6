#include "model/text.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace halcyra::model {

namespace {

// Position (UTF-16 index) after the first `count` grapheme clusters.
qsizetype positionAfter(const QString &text, qsizetype count)
{
    if (count <= 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return finder.position();
    }
    return text.size();
}

// Upper-cases the first character (grapheme) and lower-cases the rest.
QString capitalizeWord(const QString &word)
{
    const qsizetype split = positionAfter(word, 1);
    return word.left(split).toUpper() + word.mid(split).toLower();
}

} // namespace

bool codePointLess(QStringView a, QStringView b)
{
    // Code-unit order equals code-point order except that surrogates
    // (U+D800..U+DFFF) must rank above U+E000..U+FFFF: lift them past it.
    const auto key = [](char16_t unit) -> char32_t {
        if (unit >= 0xD800 && unit <= 0xDFFF)
            return char32_t(unit) + 0x2000;
        if (unit >= 0xE000)
            return char32_t(unit) - 0x800;
        return unit;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x != y)
            return key(x) < key(y);
    }
    return a.size() < b.size();
}

qsizetype characterCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString prefixCharacters(const QString &text, qsizetype count)
{
    return text.left(positionAfter(text, count));
}

QString suffixCharacters(const QString &text, qsizetype count)
{
    const qsizetype total = characterCount(text);
    if (count >= total)
        return text;
    return text.mid(positionAfter(text, total - count));
}

QString truncatedWithEllipsis(const QString &text, qsizetype maxCharacters)
{
    // Cheap exit: a text with no more UTF-16 units than allowed characters
    // cannot have more characters either.
    if (text.size() <= maxCharacters || characterCount(text) <= maxCharacters)
        return text;
    return prefixCharacters(text, maxCharacters) + QStringLiteral("...");
}

QString titleCaseWords(const QString &identifier)
{
    QStringList words;
    for (const QString &piece : identifier.split(u'_', Qt::SkipEmptyParts))
        words.append(capitalizeWord(piece));
    return words.join(u' ');
}

QString capitalizedWords(const QString &text)
{
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i).isSpace()) {
            result.append(text.at(i++));
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        result.append(capitalizeWord(text.mid(i, end - i)));
        i = end;
    }
    return result;
}

QString lastPathComponent(const QString &path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    if (end == 1 && path.startsWith(u'/'))
        return QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

} // namespace halcyra::model
