#include "model/text.h"

#include <QList>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace halcyra::model {

namespace {

// Characters are found with a boundary finder over a window of the text, a
// few code units per character, widened only when the characters are longer:
// a cut near one end never reads the whole of a long text.
qsizetype firstWindow(qsizetype count, qsizetype size)
{
    return count >= size ? size : std::min(size, count * 4 + 16);
}

// A window's end that does not split a surrogate pair.
qsizetype windowEnd(QStringView text, qsizetype end)
{
    if (end >= text.size())
        return text.size();
    if (end > 0 && QChar::isHighSurrogate(text[end - 1].unicode()))
        ++end;
    return end;
}

// Position (UTF-16 index) after the first `count` grapheme clusters. A
// boundary before the window's end depends only on what precedes it, all of
// which the window holds; the window's own end is no boundary of the text.
qsizetype positionAfter(QStringView text, qsizetype count)
{
    if (count <= 0)
        return 0;
    for (qsizetype window = firstWindow(count, text.size());; window *= 2) {
        const qsizetype end = windowEnd(text, window);
        const bool whole = end == text.size();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), end);
        qsizetype seen = 0;
        for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
            if (!whole && at == end)
                break;
            if (++seen == count)
                return at;
        }
        if (whole)
            return text.size();
    }
}

// Whether a character boundary between these two code units is certain and
// no character rule reaches back across it: neither is a mark, a joiner, a
// format or control character, half of a surrogate pair (regional
// indicators and emoji live there), a Hangul jamo or syllable, or one of the
// few letters that join their neighbours.
bool isolates(char16_t before, char16_t after)
{
    const auto plain = [](char16_t c) {
        if (c >= 0x20 && c < 0x7F)
            return true;
        if (QChar::isSurrogate(c) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) ||
            (c >= 0xAC00 && c <= 0xD7FF) || c == 0x0E33 || c == 0x0EB3 || c == 0x0D4E)
            return false;
        switch (QChar::category(char32_t(c))) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_NotAssigned:
        case QChar::Other_PrivateUse:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Letter_Modifier:
            return false;
        default:
            return true;
        }
    };
    return plain(before) && plain(after);
}

// Position (UTF-16 index) where the last `count` grapheme clusters begin.
// The window starts where the text's characters are split the same whether
// or not what precedes is read (a run of regional indicators pairs up from
// its start, an emoji sequence joins across a joiner).
qsizetype positionBeforeLast(QStringView text, qsizetype count)
{
    if (count <= 0)
        return text.size();
    for (qsizetype window = firstWindow(count, text.size());; window *= 2) {
        qsizetype from = std::max<qsizetype>(0, text.size() - window);
        while (from > 0 && !isolates(text[from - 1].unicode(), text[from].unicode()))
            --from;
        const QStringView part = text.sliced(from);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part.data(), part.size());
        finder.toEnd();
        qsizetype seen = 0;
        for (qsizetype at = finder.toPreviousBoundary(); at != -1; at = finder.toPreviousBoundary()) {
            if (++seen == count)
                return from + at;
        }
        if (from == 0)
            return 0;
    }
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

QString prefixCharacters(QStringView text, qsizetype count)
{
    return text.first(positionAfter(text, count)).toString();
}

QString suffixCharacters(const QString &text, qsizetype count)
{
    return text.mid(positionBeforeLast(text, count));
}

QString suffixCharacters(QStringView text, qsizetype count)
{
    return text.sliced(positionBeforeLast(text, count)).toString();
}

bool hasMoreCharactersThan(QStringView text, qsizetype count)
{
    return count < 0 || positionAfter(text, count) < text.size();
}

QString truncatedWithEllipsis(const QString &text, qsizetype maxCharacters)
{
    // Cheap exit: a text with no more UTF-16 units than allowed characters
    // cannot have more characters either.
    if (text.size() <= maxCharacters || characterCount(text) <= maxCharacters)
        return text;
    return prefixCharacters(text, maxCharacters) + QStringLiteral("…");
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

namespace {

// The path inside `folder`, when it lies there ("" for the folder itself).
std::optional<QString> insideFolder(const QString &path, QString folder)
{
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    if (folder.isEmpty() || folder == u"/")
        return std::nullopt;
    if (path == folder)
        return QString();
    if (path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == u'/')
        return path.mid(folder.size() + 1);
    return std::nullopt;
}

} // namespace

QString shownPath(const QString &path, const QString &folder, const QString &home, qsizetype maxCharacters)
{
    QString shown = path;
    if (std::optional<QString> inside = insideFolder(path, folder); inside && !inside->isEmpty())
        shown = *inside;
    else if (std::optional<QString> underHome = insideFolder(path, home))
        shown = underHome->isEmpty() ? QStringLiteral("~") : QStringLiteral("~/") + *underHome;
    if (!hasMoreCharactersThan(shown, maxCharacters))
        return shown;

    // The first piece (a folder, "~", or "" for the root) and the name stay;
    // folders before the name join them while the whole fits.
    const QStringList parts = shown.split(u'/');
    if (parts.size() < 3)
        return shown;
    const QString ellipsis = QStringLiteral("…");
    const QString head = parts.first();
    QStringList tail{parts.last()};
    bool withHead = true;
    const auto joined = [&]() -> QString {
        return (withHead ? head + u'/' : QString()) + ellipsis + u'/' + tail.join(u'/');
    };
    if (hasMoreCharactersThan(joined(), maxCharacters))
        withHead = false; // not even the first piece fits beside the name
    for (qsizetype i = parts.size() - 2; i > 0; --i) {
        tail.prepend(parts.at(i));
        if (hasMoreCharactersThan(joined(), maxCharacters)) {
            tail.removeFirst();
            break;
        }
    }
    return joined();
}

namespace {

// Inline Markdown outside code spans, as plain text.
QString plainInline(QString text)
{
    using Re = QRegularExpression;
    static const Re image(QStringLiteral(R"(!\[([^\]]*)\]\([^)\s]*(?:\s+"[^"]*")?\))"));
    static const Re link(QStringLiteral(R"(\[([^\]]+)\]\([^)\s]+(?:\s+"[^"]*")?\))"));
    static const Re strong(QStringLiteral(R"(\*\*(?=\S)(.+?)(?<=\S)\*\*)"));
    static const Re strongUnderscore(QStringLiteral(R"((?<![\w_])__(?=\S)(.+?)(?<=\S)__(?![\w_]))"),
                                     Re::UseUnicodePropertiesOption);
    static const Re strike(QStringLiteral(R"(~~(?=\S)(.+?)(?<=\S)~~)"));
    static const Re emphasis(QStringLiteral(R"((?<![\w*])\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?![\w*]))"),
                             Re::UseUnicodePropertiesOption);
    static const Re emphasisUnderscore(QStringLiteral(R"((?<![\w_])_(?=[^\s_])(.+?)(?<=[^\s_])_(?![\w_]))"),
                                       Re::UseUnicodePropertiesOption);
    static const Re heading(QStringLiteral(R"((?:^|(?<=\s))#{1,6}[ \t]+)"), Re::MultilineOption);
    static const Re quote(QStringLiteral(R"(^[ \t]*>[ \t]?)"), Re::MultilineOption);
    for (const Re *re : {&image, &link, &strong, &strongUnderscore, &strike, &emphasis, &emphasisUnderscore})
        text.replace(*re, QStringLiteral("\\1"));
    text.replace(heading, QString());
    text.replace(quote, QString());
    return text;
}

// A backslash escape ("\\*") hides its character from every mark: it stands
// in for it as a private-use character until the marks are gone.
constexpr char16_t kEscaped = 0xE000;
const QString kEscapable = QStringLiteral("\\`*_{}[]()#+-.!~>|");

QString hidingEscapes(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\\' && i + 1 < text.size() && kEscapable.contains(text.at(i + 1))) {
            out += QChar(char16_t(kEscaped + text.at(++i).unicode()));
            continue;
        }
        out += text.at(i);
    }
    return out;
}

// The escaped characters shown: bare, or with their backslash (inside a code
// span, where a backslash is what it is).
QString showingEscapes(const QString &text, bool withBackslash)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() >= kEscaped && c.unicode() < kEscaped + 0x80) {
            if (withBackslash)
                out += u'\\';
            out += QChar(char16_t(c.unicode() - kEscaped));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString plainMarkdown(const QString &input)
{
    // A code fence's marks and language go; its lines stay.
    static const QRegularExpression fence(QStringLiteral(R"((?:^|(?<=\s))(?:```|~~~)[\w+-]*(?=\s|$))"),
                                          QRegularExpression::MultilineOption);
    QString text = hidingEscapes(input);
    text.replace(fence, QString());
    // Code spans ("`x`", "``a`b``") keep what they hold; the rest loses its marks.
    static const QRegularExpression codeSpan(QStringLiteral("(`+)(?!`)(.+?)(?<!`)\\1(?!`)"));
    QString out;
    qsizetype at = 0;
    for (auto it = codeSpan.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += showingEscapes(plainInline(text.mid(at, m.capturedStart() - at)), false);
        QString code = m.captured(2);
        if (code.size() > 2 && code.startsWith(u' ') && code.endsWith(u' '))
            code = code.mid(1, code.size() - 2);
        out += showingEscapes(code, true);
        at = m.capturedEnd();
    }
    out += showingEscapes(plainInline(text.mid(at)), false);
    return out;
}

} // namespace halcyra::model
