/*
 * Turns a card's message into what the card draws. A Bash command is cut to a row budget, with
 * unseen characters written as escapes; it is then split into coloured runs, broken into rows at
 * word boundaries in a fixed-pitch font, and written as Qt styled text. A plan's Markdown becomes
 * styled prose runs cut at a row limit, and any other message becomes plain text with an opacity.
 * messageBlock picks a plan first, then a Bash command, then plain text. The escape and note
 * patterns read back exactly what commandExcerpt and appendVisible write, so those formats must
 * change together.
 */
#include "messagetext.h"

#include "approvals/choiceoptions.h"
#include "approvals/textutil.h"
#include "model/text.h"
#include "ui/theme/palette.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

namespace halcyra::approvals {

namespace {

// A token counts only when it is the whole word: "2>&1" or ">out" is not an operator.
bool isShellOperator(QStringView token)
{
    static const QStringList ops{QStringLiteral("|"), QStringLiteral(">"),  QStringLiteral(">>"),
                                 QStringLiteral("<"), QStringLiteral("&&"), QStringLiteral("||"),
                                 QStringLiteral(";")};
    return ops.contains(token);
}

// Only these three can be blanks because the shown text comes through withVisibleControls, which
// escapes every other control character and every space but the plain one.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

// The checks run in order, so the first word is Program even as "-x", and "--out=/tmp" is a Flag
// because the dash is checked before the slash.
RunStyle wordStyle(QStringView word, bool first)
{
    if (first)
        return RunStyle::Program;
    if (word.startsWith(u'-'))
        return RunStyle::Flag;
    if (word.contains(u'/'))
        return RunStyle::Path;
    if (isShellOperator(word))
        return RunStyle::Operator;
    return RunStyle::Word;
}

// The escapes commandExcerpt writes: "⟨U+" four to six hex digits "⟩".
const QRegularExpression &escapePattern()
{
    // Same shape appendVisible writes: upper-case hex, at least four digits, six for the highest
    // code points.
    static const QRegularExpression re(QStringLiteral("⟨U\\+[0-9A-F]{4,6}⟩"));
    return re;
}

// The line commandExcerpt adds to a command it cuts short.
const QRegularExpression &notePattern()
{
    // Anchored at the very end and led by a line feed, so a command that itself says "… 3 more
    // lines" on an inner line is still highlighted as a word.
    static const QRegularExpression re(
        QStringLiteral("\n… \\d+ more (lines?|characters?)(, \\d+ more characters?)?\\z"));
    return re;
}

// Splits one word at its escapes without losing a character, e.g. "ab⟨U+202E⟩cd" as a Path gives
// "ab" Path, the escape as Escape, "cd" Path.
void appendWord(QList<TextRun> &runs, QStringView word, RunStyle style)
{
    qsizetype at = 0;
    for (auto it = escapePattern().globalMatch(word); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() > at)
            runs << TextRun{word.sliced(at, m.capturedStart() - at).toString(), style};
        runs << TextRun{m.captured(), RunStyle::Escape};
        at = m.capturedEnd();
    }
    if (at < word.size())
        runs << TextRun{word.sliced(at).toString(), style};
}

} // namespace

// The runs joined together give back `shown` exactly, which commandRichText relies on to place row
// breaks by position.
QList<TextRun> highlightedBashCommand(QStringView shown)
{
    QList<TextRun> runs;
    QStringView command = shown;
    QStringView note;
    if (const QRegularExpressionMatch m = notePattern().match(shown); m.hasMatch()) {
        command = shown.first(m.capturedStart());
        // The +1 skips the line feed before the note; it is added back as a Blank run below so
        // nothing goes missing.
        note = shown.sliced(m.capturedStart() + 1);
    }
    // Never set again, so only the first word of the whole command is the program, not the first
    // word after a line feed or "&&".
    bool first = true;
    for (qsizetype at = 0; at < command.size();) {
        qsizetype end = at;
        const bool blank = isBlank(command[at]);
        while (end < command.size() && isBlank(command[end]) == blank)
            ++end;
        const QStringView piece = command.sliced(at, end - at);
        if (blank) {
            runs << TextRun{piece.toString(), RunStyle::Blank};
        } else {
            appendWord(runs, piece, wordStyle(piece, first));
            first = false;
        }
        at = end;
    }
    if (!note.isEmpty())
        runs << TextRun{QStringLiteral("\n"), RunStyle::Blank} << TextRun{note.toString(), RunStyle::Note};
    return runs;
}

// Greedy layout over grapheme clusters, so a combining mark stays with its base. Example, width
// 10, every cluster 1 wide, "abc defgh ij": "d" marks wordStart 4; at "i" x is 10, so x+1 > 10 and
// wordStart 10 > 0. That gives break 10, the new row's width becomes 0 and then 2, and the result
// is [10].
QList<qsizetype> commandRowBreaks(QStringView text, double width, const TextAdvance &advance)
{
    QList<qsizetype> breaks;
    if (width < 1 || text.isEmpty())
        return breaks;
    const double tab = 4 * advance(u" ");
    double x = 0;             // the row's width so far, blanks included
    qsizetype rowStart = 0;   // where the row begins
    bool rowHasWord = false;  // a word began in this row
    bool afterBlank = false;  // the character before was a blank
    qsizetype wordStart = -1; // the row's last word, when blanks after a word come before it
    double beforeWord = 0;    // the row's width before that word
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    for (qsizetype at = 0, next = finder.toNextBoundary(); next != -1;
         at = next, next = finder.toNextBoundary()) {
        const QStringView cluster = text.sliced(at, next - at);
        const QChar c = cluster.front();
        if (c == u'\n') {
            x = 0;
            rowStart = next;
            rowHasWord = afterBlank = false;
            wordStart = -1;
            continue;
        }
        if (c == u' ' || c == u'\t') {
            // Blanks never break a row: those at its end hang past it, unseen.
            x += c == u'\t' ? tab : advance(cluster);
            afterBlank = true;
            continue;
        }
        // Only a word after a blank in a row that already holds a word may move down; the row's
        // first word has nowhere to go and can only be split below.
        if (afterBlank && rowHasWord) {
            wordStart = at;
            beforeWord = x;
        }
        afterBlank = false;
        rowHasWord = true;
        const double w = advance(cluster);
        // at > rowStart makes each row take at least one cluster, even one wider than the width,
        // so no row is ever empty and the loop always moves forward.
        if (x + w > width && at > rowStart) {
            if (wordStart > rowStart) {
                // The word goes to the next row, whole so far.
                breaks << wordStart;
                rowStart = wordStart;
                // What is left is the moved word's width so far, now the new row's width.
                x -= beforeWord;
                wordStart = -1;
            }
            // Checked again: the moved word plus this cluster can still be wider than a row.
            if (x + w > width && at > rowStart) {
                // A word wider than a row: broken where the row is full.
                breaks << at;
                rowStart = at;
                x = 0;
            }
        }
        x += w;
    }
    return breaks;
}

// `at` counts UTF-16 units, the same units commandRowBreaks reports in, so the breaks must be
// ascending positions in the text the runs join into.
QString commandRichText(const QList<TextRun> &runs, const QList<qsizetype> &breaks)
{
    QString out;
    qsizetype at = 0; // position in the shown text
    auto nextBreak = breaks.cbegin();
    for (const TextRun &run : runs) {
        QString body;
        for (const QChar c : run.text) {
            // A break goes before the character at its position, e.g. break 10 puts "<br>" just
            // before that character.
            if (nextBreak != breaks.cend() && *nextBreak == at) {
                body += QStringLiteral("<br>");
                ++nextBreak;
            }
            ++at;
            if (c == u' ')
                body += QStringLiteral("&nbsp;");
            else if (c == u'\t')
                body += QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;");
            else if (c == u'\n')
                body += QStringLiteral("<br>");
            else if (c == u'<')
                body += QStringLiteral("&lt;");
            else if (c == u'>')
                body += QStringLiteral("&gt;");
            else if (c == u'&')
                body += QStringLiteral("&amp;");
            else if (c == u'"')
                body += QStringLiteral("&quot;");
            else
                body += c;
        }
        // Blank runs carry no colour, only their no-break spaces and line breaks.
        if (run.style == RunStyle::Blank) {
            out += body;
            continue;
        }
        QColor colour = QColor(Qt::white);
        switch (run.style) {
        case RunStyle::Program:
        case RunStyle::Blank:
            break;
        case RunStyle::Flag:
        case RunStyle::Note:
            colour = ui::theme::white(0.5);
            break;
        case RunStyle::Path:
            colour = ui::theme::amber();
            break;
        case RunStyle::Operator:
            colour = ui::theme::white(0.6);
            break;
        case RunStyle::Word:
            colour = ui::theme::white(0.85);
            break;
        case RunStyle::Escape:
            colour = ui::theme::red();
            break;
        }
        if (run.style == RunStyle::Program)
            body = QStringLiteral("<b>") + body + QStringLiteral("</b>");
        // HexArgb writes the alpha too, so the theme's dimmed whites keep their transparency in
        // the markup.
        out += QStringLiteral("<font color=\"") + colour.name(QColor::HexArgb) + QStringLiteral("\">") +
               body + QStringLiteral("</font>");
    }
    return out;
}

namespace {

// A TextAdvance for the application font switched to the theme's monospace family at a pixel size.
struct FixedPitch
{
    explicit FixedPitch(int pixelSize)
        : metrics([pixelSize] {
              QFont font = QGuiApplication::font();
              font.setFamily(ui::theme::monoFamily());
              font.setPixelSize(pixelSize);
              return font;
          }())
    {
    }
    double operator()(QStringView s) const
    {
        // One UTF-16 unit is measured as a QChar; longer clusters (surrogate pairs, combining
        // marks) as a string.
        return s.size() == 1 ? metrics.horizontalAdvance(s.front()) : metrics.horizontalAdvance(s.toString());
    }
    QFontMetricsF metrics;
};

} // namespace

// Both steps read the same shown text, so the break positions line up with the runs' characters.
QString styledCommand(QStringView shown, int pixelSize, double width)
{
    return commandRichText(highlightedBashCommand(shown),
                           commandRowBreaks(shown, width, FixedPitch(pixelSize)));
}

// One row per text line plus one per break, e.g. "ls\necho" with no breaks is 2; empty text is 0
// rows.
qsizetype commandRows(QStringView shown, int pixelSize, double width)
{
    if (shown.isEmpty())
        return 0;
    return shown.count(u'\n') + 1 + commandRowBreaks(shown, width, FixedPitch(pixelSize)).size();
}

// Prompts 0.85; Bash, Edit and Write 0.9; Read, Glob and Grep 0.5; every other tool 0.7.
double messageOpacity(const InputRequest &card)
{
    if (!card.isToolApproval())
        return 0.85;
    const QString tool = card.toolName();
    if (tool == QLatin1String("Bash") || tool == QLatin1String("Edit") || tool == QLatin1String("Write"))
        return 0.9;
    if (tool == QLatin1String("Read") || tool == QLatin1String("Glob") || tool == QLatin1String("Grep"))
        return 0.5;
    return 0.7;
}

// With choices found, the text before the list and after it are trimmed and joined by one blank
// line, or just concatenated when either side is empty.
QString removingOptionLines(const QString &text)
{
    // Only the list the card offers as its choices: a numbered list earlier in
    // the message is part of what it says, and so is the question after it.
    const ChoiceOptions choices = parseChoiceOptions(text);
    if (choices.options.isEmpty())
        return text;
    const QString before = text.left(choices.listStart).trimmed();
    const QString after = text.mid(choices.listEnd).trimmed();
    if (after.isEmpty() || before.isEmpty())
        return before + after;
    return before + QStringLiteral("\n\n") + after;
}

// Nothing unless the card is a Bash approval whose tool input exists and has a "command" key.
std::optional<QString> commandToRun(const InputRequest &card)
{
    if (!card.isToolApproval() || card.toolName() != QLatin1String("Bash") || !card.toolApproval->toolInput)
        return std::nullopt;
    const auto it = card.toolApproval->toolInput->constFind(QStringLiteral("command"));
    if (it == card.toolApproval->toolInput->constEnd())
        return std::nullopt;
    return it->toString();
}

namespace {

bool needsEscape(char32_t c)
{
    if (c == U'\n' || c == U'\t')
        return false;
    // C0 controls other than tab and line feed, DEL, and the C1 range.
    if (c < 0x20 || (c >= 0x7f && c < 0xa0))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    // Non-plain spaces such as the no-break space are escaped; the plain space is not.
    case QChar::Separator_Space:
        return c != U' ';
    default:
        return false;
    }
}

// Pairs a high and low surrogate into one code point, so a character beyond the basic plane gets
// one escape with five or six digits.
void appendVisible(QString &out, QStringView text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            width = 2;
        }
        if (needsEscape(c))
            out +=
                QStringLiteral("⟨U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0') + u'⟩';
        else
            out += text.sliced(i, width);
        // Skips the low surrogate of a pair that was just handled.
        i += width - 1;
    }
}

// Code points, line feeds not counted.
qsizetype codePoints(QStringView s)
{
    // Each surrogate pair counts once because its low half is skipped, e.g. "a😀\nb" counts 3.
    qsizetype n = 0;
    for (const QChar c : s)
        n += c != u'\n' && !c.isLowSurrogate();
    return n;
}

// Where a row of at most `count` code points of `line` ends.
qsizetype rowEnd(QStringView line, qsizetype count)
{
    // Returns a UTF-16 offset that never splits a surrogate pair, e.g. count 2 on "😀ab" gives 3.
    qsizetype i = 0;
    for (qsizetype seen = 0; i < line.size() && seen < count; ++seen)
        i += line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate() ? 2 : 1;
    return i;
}

} // namespace

QString withVisibleControls(QStringView text)
{
    QString out;
    // Only a floor: each escape writes several characters for one.
    out.reserve(text.size());
    appendVisible(out, text);
    return out;
}

// Rows are counted in source code points before escaping, so an escape counts as one character
// though it draws as several. Example, 4 per row and 2 rows, "abcdefghij\nxy": "abcd" and "efgh"
// fill the budget; the rest "ij\nxy" gives 4 characters and 2 lines. The text is "abcdefgh\n… 2
// more lines, 4 more characters". An empty command gives empty, complete text.
CommandExcerpt commandExcerpt(QStringView command, model::ExcerptLimits limits)
{
    // Both caps are at least 1, so a zero limit still shows one row.
    const qsizetype perRow = std::max<qsizetype>(1, limits.charactersPerLine);
    const qsizetype maxRows = std::max<qsizetype>(1, limits.lines);
    CommandExcerpt out;
    qsizetype rows = 0;
    bool partial = false; // the last row shown ends inside its line
    for (qsizetype pos = 0;;) {
        qsizetype end = command.indexOf(u'\n', pos);
        const bool lastLine = end < 0;
        if (lastLine)
            end = command.size();
        const QStringView line = command.sliced(pos, end - pos);
        // The line row by row (an empty line is one row).
        qsizetype at = 0;
        do {
            if (rows == maxRows) {
                // Left: the rest of this line and every line after it.
                const QStringView rest = command.sliced(pos + at);
                out.charactersLeft = codePoints(rest);
                out.linesLeft = rest.count(u'\n') + 1;
                partial = at > 0;
                break;
            }
            // A line feed only between source lines; the rows of one line stay joined, and the
            // view breaks them again.
            if (rows > 0 && at == 0)
                out.text += u'\n';
            const qsizetype cut = rowEnd(line.sliced(at), perRow);
            appendVisible(out.text, line.sliced(at, cut));
            at += cut;
            ++rows;
        } while (at < line.size());
        // Stops once the budget ran out (linesLeft set) or the last line is done.
        if (out.linesLeft > 0 || lastLine)
            break;
        pos = end + 1;
    }
    if (out.linesLeft == 0)
        return out;
    const auto count = [](qsizetype n, const char *one, const char *many) -> QString {
        return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
    };
    out.text += QStringLiteral("\n… ");
    // E.g. "abcdefghij" at 4 per row and 1 row gives "… 6 more characters"; a rest of only line
    // feeds gives just "… N more lines".
    if (partial && out.linesLeft == 1)
        out.text += count(out.charactersLeft, "more character", "more characters");
    else if (out.charactersLeft == 0)
        out.text += count(out.linesLeft, "more line", "more lines");
    else
        out.text += count(out.linesLeft, "more line", "more lines") + QStringLiteral(", ") +
                    count(out.charactersLeft, "more character", "more characters");
    return out;
}

// A plan that is missing or only whitespace gives nothing, so the card falls through to the other
// message kinds.
std::optional<QString> planToApprove(const InputRequest &card)
{
    if (!card.isToolApproval() || card.toolName() != QLatin1String("ExitPlanMode") ||
        !card.toolApproval->toolInput)
        return std::nullopt;
    const auto it = card.toolApproval->toolInput->constFind(QStringLiteral("plan"));
    if (it == card.toolApproval->toolInput->constEnd())
        return std::nullopt;
    const std::optional<QString> plan = it->toString();
    if (!plan || plan->trimmed().isEmpty())
        return std::nullopt;
    return plan;
}

namespace {

// A line's inline Markdown: **bold** (or __bold__) and `code`; the markers go.
void appendInline(QList<ProseRun> &runs, QStringView line, double opacity)
{
    // Code spans are looked for before bold, so "`**x**`" stays code with its asterisks. An
    // unclosed or empty marker ("`", "``", "****") stays as plain text. Code runs are amber at 0.9
    // and bold runs white at 1.0, and text in between is flushed first so the runs stay in order.
    QString plain;
    const auto flush = [&] {
        if (!plain.isEmpty())
            runs << ProseRun{withVisibleControls(plain), false, false, opacity};
        plain.clear();
    };
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] == u'`') {
            const qsizetype end = line.indexOf(u'`', i + 1);
            if (end > i + 1) {
                flush();
                runs << ProseRun{withVisibleControls(line.mid(i + 1, end - i - 1)), false, true, 0.9};
                i = end + 1;
                continue;
            }
        }
        // Near the end of the line this gives one character, which never matches a two-character
        // marker.
        const QStringView marker = line.mid(i, 2);
        if (marker == u"**" || marker == u"__") {
            const qsizetype end = line.indexOf(marker, i + 2);
            if (end > i + 2) {
                flush();
                runs << ProseRun{withVisibleControls(line.mid(i + 2, end - i - 2)), true, false, 1.0};
                i = end + 2;
                continue;
            }
        }
        plain += line[i];
        ++i;
    }
    flush();
}

} // namespace

namespace {

// Fonts are there only in a GUI application; without them (a tool or a
// test without a screen) a card's row holds about this many characters.
constexpr qsizetype kCardRowCharacters = 70;
// A QCoreApplication alone has no font database, so this tells whether fonts can be measured.
bool hasFonts()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

// Without fonts, a ceiling division, e.g. 141 characters give 3 rows. With fonts, a QTextLayout
// wraps at words, or anywhere when a word is too wide, at the card width and counts the lines. The
// result is always at least 1.
qsizetype cardProseRows(QStringView line, bool bold)
{
    if (line.isEmpty())
        return 1;
    if (!hasFonts())
        return (line.size() + kCardRowCharacters - 1) / kCardRowCharacters;
    QFont font = QGuiApplication::font();
    font.setPixelSize(kCardMessagePixelSize);
    font.setBold(bold);
    QTextLayout layout(line.toString(), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qsizetype rows = 0;
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(kCardMessageWidth);
        ++rows;
    }
    layout.endLayout();
    return std::max<qsizetype>(1, rows);
}

// The first try at 12 rows returns at once when the text fits.
CommandExcerpt cardCommandExcerpt(QStringView command)
{
    // Rows of as many characters as the width holds, fewer while the rows
    // drawn (broken at spaces) are more than the card's.
    if (!hasFonts())
        return commandExcerpt(command, {kCardRowCharacters, kCardMessageRows});
    const FixedPitch advance(kCardMessagePixelSize);
    const qsizetype perRow =
        std::max<qsizetype>(1, qsizetype(kCardMessageWidth / std::max(1.0, advance(u"M"))));
    CommandExcerpt shown;
    // Breaking at spaces can draw more rows than commandExcerpt counted. Fewer rows are tried
    // until the drawn rows fit 12 plus one for the note; if none fits, the one-row excerpt is
    // kept.
    for (qsizetype rows = kCardMessageRows; rows >= 1; --rows) {
        shown = commandExcerpt(command, {perRow, rows});
        const qsizetype note = shown.isComplete() ? 0 : 1;
        if (commandRows(shown.text, kCardMessagePixelSize, kCardMessageWidth) <= kCardMessageRows + note)
            break;
    }
    return shown;
}

QList<ProseRun> planRuns(QStringView plan, qsizetype maxRows, const RowCount &rowsOf, bool &cut)
{
    // A heading has up to three leading spaces and one to six '#'; closing hashes and trailing
    // blanks are dropped from the captured text.
    static const QRegularExpression heading(QStringLiteral("^\\s{0,3}#{1,6}\\s+(.*?)\\s*#*\\s*$"));
    static const QRegularExpression bullet(QStringLiteral("^(\\s*)[-*+]\\s+(.*)$"));
    QList<ProseRun> runs;
    cut = false;
    const QList<QStringView> lines = plan.split(u'\n');
    qsizetype rows = 0;
    bool inCode = false;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QStringView line = lines[n];
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Fence lines only toggle code and take no row; they are not counted in what is left
        // either.
        if (line.trimmed().startsWith(u"```")) {
            inCode = !inCode;
            continue;
        }
        // Inside a fence nothing is a heading, so "# note" in code stays code.
        const QRegularExpressionMatch h = inCode ? QRegularExpressionMatch() : heading.match(line);
        const qsizetype lineRows = std::max<qsizetype>(1, rowsOf(line, h.hasMatch()));
        if (rows + lineRows > maxRows) {
            qsizetype left = 0;
            for (qsizetype m = n; m < lines.size(); ++m)
                left += lines[m].trimmed().startsWith(u"```") ? 0 : 1;
            runs << ProseRun{left == 1 ? QStringLiteral("… 1 more line")
                                       : QStringLiteral("… %1 more lines").arg(left),
                             false, false, 0.5};
            cut = true;
            return runs;
        }
        rows += lineRows;
        if (inCode) {
            runs << ProseRun{withVisibleControls(line), false, false, 0.7};
        } else if (h.hasMatch()) {
            runs << ProseRun{withVisibleControls(h.capturedView(1)), true, false, 1.0};
        } else if (const QRegularExpressionMatch b = bullet.match(line); b.hasMatch()) {
            // The bullet's leading indentation is kept before "•", so nested items stay indented.
            runs << ProseRun{b.captured(1) + QStringLiteral("• "), false, false, 0.85};
            appendInline(runs, b.capturedView(2), 0.85);
        } else {
            appendInline(runs, line, 0.85);
        }
        if (n + 1 < lines.size())
            runs << ProseRun{QStringLiteral("\n"), false, false, 1.0};
    }
    // A plan ending in a fence leaves a line feed after its last shown line; these are dropped.
    while (!runs.isEmpty() && runs.last().text == QLatin1String("\n"))
        runs.removeLast();
    return runs;
}

// Order decides the kind: a plan first, then a Bash command, then plain text.
MessageBlock messageBlock(const InputRequest &card, MessageExtent extent)
{
    const bool whole = extent == MessageExtent::Whole;
    MessageBlock b;
    if (const std::optional<QString> plan = planToApprove(card)) {
        b.styled = true;
        b.prose = true;
        b.lineSpacing = 4;
        // For the whole plan, rows are a ceiling division of each line's length by the whole
        // excerpt's characters per row; no fonts are involved.
        b.runs = whole ? planRuns(
                             *plan, kWholeCommandExcerpt.lines,
                             [](QStringView line, bool) {
                                 const qsizetype perRow = kWholeCommandExcerpt.charactersPerLine;
                                 return (line.size() + perRow - 1) / perRow;
                             },
                             b.cut)
                       : planRuns(*plan, kCardMessageRows, cardProseRows, b.cut);
        // The runs' joined text is kept for measuring the block.
        for (const ProseRun &run : std::as_const(b.runs))
            b.text += run.text;
        // What the card says before the plan (why it is answered in the
        // terminal), as text.
        if (card.message.endsWith(*plan))
            b.lead = withVisibleControls(card.message.chopped(plan->size()).trimmed());
        return b;
    }
    if (const std::optional<QString> command = commandToRun(card)) {
        CommandExcerpt shown =
            whole ? commandExcerpt(*command, kWholeCommandExcerpt) : cardCommandExcerpt(*command);
        // The command text already holds its "… N more" note when cut.
        b.monospace = true;
        b.text = std::move(shown.text);
        b.cut = !shown.isComplete();
        return b;
    }
    b.lineSpacing = 6;
    // Tool approvals keep their message as written, with escapes, at a per-tool opacity. Question
    // cards and prompts go through plainMarkdown with recommendation lines removed, and prompts
    // drop their option list first.
    if (card.isToolApproval() && !card.isQuestionCard()) {
        b.text = withVisibleControls(card.message);
        b.opacity = messageOpacity(card);
    } else if (card.isQuestionCard()) {
        b.text = model::plainMarkdown(removingRecommendationLines(card.message));
        b.opacity = 0.8;
    } else {
        // What Claude Code wrote, as text: the card draws no Markdown.
        b.text = model::plainMarkdown(removingRecommendationLines(removingOptionLines(card.message)));
        b.opacity = 0.8;
    }
    return b;
}

// Laid out like a prompt's message: same opacity and line spacing, escapes made visible.
MessageBlock questionBlock(const CardQuestion &question)
{
    MessageBlock b;
    b.text = withVisibleControls(model::plainMarkdown(removingRecommendationLines(question.question)));
    b.opacity = 0.8;
    b.lineSpacing = 6;
    return b;
}

// Each run's text is HTML-escaped with line feeds as "<br>". Its opacity becomes the colour's
// alpha, on amber for code and white otherwise, so markup in agent text is shown, not obeyed.
QString MessageBlock::richText() const
{
    const QColor amber = ui::theme::amber();
    QString out;
    for (const ProseRun &r : runs) {
        QString body = r.text.toHtmlEscaped();
        body.replace(u'\n', QStringLiteral("<br>"));
        // A run of one space is written bare, with no font tag.
        if (r.text == QLatin1String(" ")) {
            out += u' ';
            continue;
        }
        QColor c = r.amber ? amber : QColor(Qt::white);
        c.setAlphaF(float(r.opacity));
        out += QStringLiteral("<font color=\"") + c.name(QColor::HexArgb) + QStringLiteral("\">") +
               (r.bold ? QStringLiteral("<b>") + body + QStringLiteral("</b>") : body) +
               QStringLiteral("</font>");
    }
    return out;
}

} // namespace halcyra::approvals
