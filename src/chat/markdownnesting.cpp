#include "chat/markdownnesting.h"

#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <cstring>

namespace halcyra::chat::markdown {

namespace {

constexpr int kTabStop = 4;
constexpr int kCodeIndent = 4;

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// The parser's whitespace: space, tab, line ends, vertical tab, form feed.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

// One line as the parser walks it: a byte offset, a column (a tab advances to
// the next multiple of four, and may be consumed in part), and the first
// non-space after the offset with the indentation up to it.
struct NestingLimit::Line
{
    const char *data = nullptr;
    qsizetype length = 0;
    qsizetype offset = 0;
    int column = 0;
    bool partialTab = false;
    qsizetype firstNonspace = 0;
    int firstNonspaceColumn = 0;
    int indent = 0;
    bool blank = false;

    // Past the end, the line's break.
    char at(qsizetype i) const { return i < length ? data[i] : '\n'; }

    void findFirstNonspace()
    {
        if (firstNonspace <= offset) {
            int toTab = kTabStop - column % kTabStop;
            firstNonspace = offset;
            firstNonspaceColumn = column;
            for (;;) {
                const char c = at(firstNonspace);
                if (c == ' ') {
                    ++firstNonspace;
                    ++firstNonspaceColumn;
                    if (--toTab == 0)
                        toTab = kTabStop;
                } else if (c == '\t') {
                    ++firstNonspace;
                    firstNonspaceColumn += toTab;
                    toTab = kTabStop;
                } else {
                    break;
                }
            }
        }
        indent = firstNonspaceColumn - column;
        blank = isLineEnd(at(firstNonspace));
    }

    // Moves on by `count` columns, or bytes.
    void advance(qsizetype count, bool columns)
    {
        while (count > 0 && offset < length) {
            if (data[offset] == '\t') {
                const int toTab = kTabStop - column % kTabStop;
                if (columns) {
                    partialTab = toTab > count;
                    const int step = int(std::min<qsizetype>(count, toTab));
                    column += step;
                    offset += partialTab ? 0 : 1;
                    count -= step;
                } else {
                    partialTab = false;
                    column += toTab;
                    offset += 1;
                    count -= 1;
                }
            } else {
                partialTab = false;
                ++offset;
                ++column;
                --count;
            }
        }
    }

    bool restIsBlank(qsizetype from) const
    {
        for (; from < length && isSpaceOrTab(data[from]); ++from) {
        }
        return isLineEnd(at(from));
    }

    // Whether the line from `from` on holds `needle`.
    bool holds(qsizetype from, QByteArrayView needle, bool caseInsensitive = false) const
    {
        if (from >= length)
            return false;
        const QByteArrayView rest(data + from, length - from);
        if (!caseInsensitive)
            return rest.indexOf(needle) >= 0;
        for (qsizetype i = 0; i + needle.size() <= rest.size(); ++i) {
            if (startsWith(from + i, needle, true))
                return true;
        }
        return false;
    }

    bool startsWith(qsizetype from, QByteArrayView prefix, bool caseInsensitive = false) const
    {
        if (from + prefix.size() > length)
            return false;
        for (qsizetype i = 0; i < prefix.size(); ++i) {
            const char c = data[from + i];
            if (caseInsensitive ? lower(c) != lower(prefix[i]) : c != prefix[i])
                return false;
        }
        return true;
    }
};

namespace {

using Line = NestingLimit::Line;

// "#" to "######" and a space, tab or the line's end.
bool atxHeadingAt(const Line &line, qsizetype i)
{
    qsizetype j = i;
    while (line.at(j) == '#' && j - i < 7)
        ++j;
    return j > i && j - i <= 6 && (isSpaceOrTab(line.at(j)) || isLineEnd(line.at(j)));
}

// An opening fence: its length, else 0.
qsizetype openingFenceAt(const Line &line, qsizetype i)
{
    const char c = line.at(i);
    if (c != '`' && c != '~')
        return 0;
    qsizetype j = i;
    while (line.at(j) == c)
        ++j;
    if (j - i < 3)
        return 0;
    if (c == '`') {
        for (qsizetype k = j; !isLineEnd(line.at(k)); ++k) {
            if (line.at(k) == '`' || line.at(k) == '\0')
                return 0;
        }
    }
    return j - i;
}

bool closingFenceAt(const Line &line, qsizetype i, char fence, qsizetype length)
{
    if (line.at(i) != fence)
        return false;
    qsizetype j = i;
    while (line.at(j) == fence)
        ++j;
    return j - i >= length && line.restIsBlank(j);
}

bool thematicBreakAt(const Line &line, qsizetype i)
{
    const char c = line.at(i);
    if (c != '*' && c != '-' && c != '_')
        return false;
    int count = 0;
    for (qsizetype j = i;; ++j) {
        const char d = line.at(j);
        if (d == c)
            ++count;
        else if (isLineEnd(d))
            return count >= 3;
        else if (!isSpaceOrTab(d))
            return false;
    }
}

bool setextLineAt(const Line &line, qsizetype i)
{
    const char c = line.at(i);
    if (c != '=' && c != '-')
        return false;
    qsizetype j = i;
    while (line.at(j) == c)
        ++j;
    return line.restIsBlank(j);
}

struct ListMarker
{
    qsizetype width = 0;  // 0: none
    qsizetype escape = 0; // where a backslash makes it text
};

ListMarker listMarkerAt(const Line &line, qsizetype i, bool interruptsParagraph)
{
    const char c = line.at(i);
    if (c == '*' || c == '-' || c == '+') {
        if (!isSpace(line.at(i + 1)))
            return {};
        if (interruptsParagraph) {
            qsizetype j = i + 1;
            while (isSpaceOrTab(line.at(j)))
                ++j;
            if (line.at(j) == '\n')
                return {};
        }
        return {1, i};
    }
    if (!isDigit(c))
        return {};
    qsizetype j = i;
    int start = 0;
    do {
        start = start * 10 + (line.at(j) - '0');
        ++j;
    } while (j - i < 9 && isDigit(line.at(j)));
    if (interruptsParagraph && start != 1)
        return {};
    if (line.at(j) != '.' && line.at(j) != ')')
        return {};
    const qsizetype delimiter = j++;
    if (!isSpace(line.at(j)))
        return {};
    if (interruptsParagraph && line.restIsBlank(j))
        return {};
    return {j - i, delimiter};
}

constexpr std::array<const char *, 62> kBlockTags{
    "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
    "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
    "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
    "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",     "p",      "param",   "section",  "source",     "title",    "summary",  "table",
    "tbody",    "td",         "tfoot",  "th",      "thead",    "tr",         "track",    "ul"};

// A tag name, then attributes, then an optional "/" and ">" (`closing`: a
// "/", a name and ">"), then only white space: the line of an HTML block of
// the seventh kind.
bool wholeTagAt(const Line &line, qsizetype i)
{
    qsizetype j = i + 1;
    const bool closing = line.at(j) == '/';
    if (closing)
        ++j;
    if (!isLetter(line.at(j)))
        return false;
    while (isLetter(line.at(j)) || isDigit(line.at(j)) || line.at(j) == '-')
        ++j;
    const auto nameStart = [](char c) { return isLetter(c) || c == '_' || c == ':'; };
    const auto nameChar = [&](char c) { return nameStart(c) || isDigit(c) || c == '.' || c == '-'; };
    if (!closing) {
        for (;;) {
            qsizetype k = j;
            while (isSpace(line.at(k)) && !isLineEnd(line.at(k)))
                ++k;
            if (k == j || !nameStart(line.at(k)))
                break;
            while (nameChar(line.at(k)))
                ++k;
            j = k;
            // An optional value.
            while (isSpaceOrTab(line.at(k)))
                ++k;
            if (line.at(k) != '=')
                continue;
            ++k;
            while (isSpaceOrTab(line.at(k)))
                ++k;
            const char quote = line.at(k);
            if (quote == '"' || quote == '\'') {
                ++k;
                while (line.at(k) != quote && !isLineEnd(line.at(k)) && line.at(k) != '\0')
                    ++k;
                if (line.at(k) != quote)
                    return false;
                ++k;
            } else {
                const qsizetype from = k;
                while (!isSpace(line.at(k)) && !std::strchr("\"'=<>`", line.at(k)) && line.at(k) != '\0')
                    ++k;
                if (k == from)
                    return false;
            }
            j = k;
        }
    }
    while (isSpaceOrTab(line.at(j)))
        ++j;
    if (!closing && line.at(j) == '/')
        ++j;
    if (line.at(j) != '>')
        return false;
    return line.restIsBlank(j + 1);
}

// The kind of HTML block (1 to 7) a line opens at `i`, else 0. The seventh
// kind cannot interrupt a paragraph.
int htmlBlockStartAt(const Line &line, qsizetype i, bool interruptsParagraph)
{
    if (line.at(i) != '<')
        return 0;
    for (const char *tag : {"script", "pre", "style"}) {
        const qsizetype n = qsizetype(std::strlen(tag));
        if (line.startsWith(i + 1, tag, true) && (isSpace(line.at(i + 1 + n)) || line.at(i + 1 + n) == '>'))
            return 1;
    }
    if (line.startsWith(i, "<!--"))
        return 2;
    if (line.startsWith(i, "<?"))
        return 3;
    if (line.startsWith(i, "<![CDATA["))
        return 5;
    if (line.at(i + 1) == '!' && line.at(i + 2) >= 'A' && line.at(i + 2) <= 'Z')
        return 4;
    const qsizetype name = line.at(i + 1) == '/' ? i + 2 : i + 1;
    for (const char *tag : kBlockTags) {
        const qsizetype n = qsizetype(std::strlen(tag));
        if (!line.startsWith(name, tag, true))
            continue;
        const char after = line.at(name + n);
        if (isSpace(after) || after == '>' || (after == '/' && line.at(name + n + 1) == '>'))
            return 6;
    }
    if (!interruptsParagraph && wholeTagAt(line, i))
        return 7;
    return 0;
}

bool htmlBlockEndsIn(const Line &line, qsizetype from, int type)
{
    switch (type) {
    case 1:
        return line.holds(from, "</script>", true) || line.holds(from, "</pre>", true) ||
               line.holds(from, "</style>", true);
    case 2:
        return line.holds(from, "-->");
    case 3:
        return line.holds(from, "?>");
    case 4:
        return line.holds(from, ">");
    case 5:
        return line.holds(from, "]]>");
    default:
        return false;
    }
}

// A table's delimiter row, or what might be one: cells of dashes and colons
// between pipes.
bool delimiterRowAt(const Line &line, qsizetype i)
{
    bool pipe = false;
    bool dash = false;
    for (qsizetype j = i; !isLineEnd(line.at(j)); ++j) {
        const char c = line.at(j);
        if (c == '|')
            pipe = true;
        else if (c == '-')
            dash = true;
        else if (c != ':' && !isSpaceOrTab(c))
            return false;
    }
    return pipe && dash;
}

} // namespace

NestingLimit::Escape NestingLimit::escapeAt(const char *data, qsizetype length)
{
    Line line{data, length};
    if (m_firstLine && length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        line.offset = 3;
    m_firstLine = false;

    // The open containers this line continues.
    size_t matched = 0;
    for (; matched < m_open.size(); ++matched) {
        const Container &container = m_open[matched];
        line.findFirstNonspace();
        if (container.quote) {
            if (line.indent > 3 || line.at(line.firstNonspace) != '>')
                break;
            line.advance(line.indent + 1, true);
            if (isSpaceOrTab(line.at(line.offset)))
                line.advance(1, true);
        } else if (line.indent >= container.width) {
            line.advance(container.width, true);
        } else if (line.blank && container.hasContent) {
            line.advance(line.firstNonspace - line.offset, false);
        } else {
            break;
        }
    }
    const bool containersMatched = matched == m_open.size();
    line.findFirstNonspace();
    if (m_tableDepth >= 0 && (matched < size_t(m_tableDepth) || line.blank))
        m_tableDepth = -1;

    // The open leaf block: code and HTML take the line whole.
    const bool wasParagraph = m_leaf == Leaf::paragraph;
    bool paragraphContinues = false;
    if (containersMatched) {
        switch (m_leaf) {
        case Leaf::fencedCode:
            if (line.indent <= 3 && closingFenceAt(line, line.firstNonspace, m_fenceChar, m_fenceLength))
                m_leaf = Leaf::none;
            return {};
        case Leaf::html:
            if (m_htmlType >= 6 && line.blank) {
                m_leaf = Leaf::none;
                break;
            }
            if (htmlBlockEndsIn(line, line.firstNonspace, m_htmlType))
                m_leaf = Leaf::none;
            return {};
        case Leaf::indentedCode:
            if (line.indent >= kCodeIndent || line.blank)
                return {};
            m_leaf = Leaf::none;
            break;
        case Leaf::heading:
            m_leaf = Leaf::none;
            break;
        case Leaf::paragraph:
            if (line.blank)
                m_leaf = Leaf::none;
            else
                paragraphContinues = true;
            break;
        case Leaf::none:
            break;
        }
    }

    // New containers and leaves, as the parser opens them.
    const bool inTable = m_tableDepth >= 0;
    bool interrupts = paragraphContinues; // what opens here interrupts a paragraph
    // A list item interrupts a paragraph only with content (and from 1); not
    // so the text under a line of "=" or "-" that may be a heading.
    bool listInterrupts = interrupts && !m_maybeHeading;
    bool opened = false;   // a block opened on this line
    bool consumed = false; // the line went to a new leaf
    size_t firstOpened = m_open.size();
    qsizetype escape = -1;
    const auto open = [&] {
        if (!opened) {
            opened = true;
            m_open.resize(matched);
            firstOpened = matched;
            m_leaf = Leaf::none;
        }
    };
    for (;;) {
        line.findFirstNonspace();
        const bool indented = line.indent >= kCodeIndent;
        const qsizetype at = line.firstNonspace;
        const char c = line.at(at);
        if (!indented && c == '>') {
            if (int(m_open.size()) >= m_maxDepth) {
                escape = at;
                break;
            }
            open();
            line.advance(at + 1 - line.offset, false);
            if (isSpaceOrTab(line.at(line.offset)))
                line.advance(1, true);
            m_open.push_back({true, 0, true});
            interrupts = listInterrupts = false;
            continue;
        }
        if (!indented && atxHeadingAt(line, at)) {
            open();
            m_leaf = Leaf::heading;
            consumed = true;
            break;
        }
        if (!indented && !inTable) {
            if (const qsizetype fence = openingFenceAt(line, at)) {
                open();
                m_leaf = Leaf::fencedCode;
                m_fenceChar = c;
                m_fenceLength = fence;
                consumed = true;
                break;
            }
            if (const int type = htmlBlockStartAt(line, at, interrupts)) {
                open();
                m_leaf = htmlBlockEndsIn(line, at, type) ? Leaf::none : Leaf::html;
                m_htmlType = type;
                consumed = true;
                break;
            }
        }
        if (!indented && interrupts && setextLineAt(line, at)) {
            // A paragraph of link reference definitions alone stays one; a
            // paragraph opening with "[" is taken as both.
            if (m_referencesMaybe) {
                m_maybeHeading = true;
            } else {
                m_leaf = Leaf::heading;
                consumed = true;
            }
            break;
        }
        if (!indented && thematicBreakAt(line, at)) {
            open();
            consumed = true;
            break;
        }
        if (line.indent < kCodeIndent) {
            if (const ListMarker marker = listMarkerAt(line, at, listInterrupts); marker.width > 0) {
                if (int(m_open.size()) >= m_maxDepth) {
                    escape = marker.escape;
                    break;
                }
                open();
                const int markerOffset = line.indent;
                line.advance(at + marker.width - line.offset, false);
                const Line saved = line;
                while (line.column - saved.column <= 5 && isSpaceOrTab(line.at(line.offset)))
                    line.advance(1, true);
                const int spaces = line.column - saved.column;
                int padding = int(marker.width) + spaces;
                if (spaces >= 5 || spaces < 1 || isLineEnd(line.at(line.offset))) {
                    padding = int(marker.width) + 1;
                    line = saved;
                    if (spaces > 0)
                        line.advance(1, true);
                }
                m_open.push_back({false, markerOffset + padding, false});
                interrupts = listInterrupts = false;
                continue;
            }
        }
        if (indented && !(wasParagraph && !opened) && !line.blank) {
            open();
            m_leaf = Leaf::indentedCode;
            consumed = true;
            break;
        }
        if (!indented && interrupts && delimiterRowAt(line, at))
            m_tableDepth = int(matched);
        break;
    }

    if (!opened) {
        // A lazy continuation line: the paragraph goes on, its containers stay.
        if (!containersMatched && !line.blank && wasParagraph) {
            const bool breaks = escape >= 0 || m_paragraphEscaped;
            m_paragraphEscaped = breaks;
            return {escape, breaks};
        }
        m_open.resize(matched);
        if (!containersMatched)
            m_leaf = Leaf::none;
    }
    line.findFirstNonspace();
    const bool text = !consumed && !line.blank;
    if (text && m_leaf == Leaf::none) {
        m_leaf = Leaf::paragraph;
        m_referencesMaybe = escape < 0 && line.at(line.firstNonspace) == '[';
        m_maybeHeading = false;
        m_paragraphEscaped = false;
    }
    // A list item holds a block once anything opens inside it; one opened
    // with nothing after its marker holds none yet.
    const bool addsBlock = consumed || text;
    for (size_t i = 0; i < m_open.size(); ++i) {
        if (addsBlock || (i >= firstOpened && i + 1 < m_open.size()))
            m_open[i].hasContent = true;
    }
    // Once a paragraph holds escaped markers, each line that goes on with it
    // keeps a line of its own, as the list items it stands for would.
    const bool breaks = (escape >= 0 || m_paragraphEscaped) && paragraphContinues && !opened;
    if (escape >= 0)
        m_paragraphEscaped = true;
    return {escape, breaks};
}

} // namespace halcyra::chat::markdown
