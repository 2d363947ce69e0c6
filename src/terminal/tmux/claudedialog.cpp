#include "claudedialog.h"

#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <limits>

namespace halcyra::terminal {

namespace {

constexpr char16_t Pointer = u'❯';

qsizetype indentOf(QStringView line)
{
    qsizetype at = 0;
    while (at < line.size() && line.at(at) == QLatin1Char(' '))
        ++at;
    return at;
}

bool isBlank(QStringView line)
{
    return line.trimmed().isEmpty();
}

// A line of one rule character only, after its indent: "────", "▔▔▔▔" (the
// rules Claude Code draws above its prompt and its dialogs) or "╌╌╌╌" (the
// dashed rules of a dialog's command box).
char16_t ruleOf(QStringView line)
{
    const qsizetype at = indentOf(line);
    if (line.size() - at < 3)
        return 0;
    const char16_t c = line.at(at).unicode();
    if (c != u'─' && c != u'▔' && c != u'╌')
        return 0;
    for (qsizetype i = at + 1; i < line.size(); ++i) {
        if (line.at(i).unicode() != c)
            return 0;
    }
    return c;
}

bool isBoxRule(QStringView line)
{
    return ruleOf(line) == u'╌';
}

bool isRule(QStringView line)
{
    return ruleOf(line) != 0;
}

// A note Claude Code puts between a dialog's command box and its question.
bool isNote(const QString &text)
{
    return text ==
           QLatin1String("Auto mode can't check actions in this session, so this one needs your approval");
}

// A row of a box or a framed note: its text without the screen's margin and
// the frame ("│ ").
QString framed(QStringView line)
{
    QStringView text = line;
    if (text.startsWith(QLatin1Char(' ')))
        text = text.mid(1);
    if (text.startsWith(u'│'))
        text = text.mid(1);
    if (text.startsWith(QLatin1Char(' ')))
        text = text.mid(1);
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text.toString();
}

// A row of the command box: its text without the screen's margin and the
// frame ("│ "), anything after them kept (a line the box wraps at a blank
// goes on with that blank), trailing blanks left out.
QString boxRow(QStringView line)
{
    QStringView text = line;
    if (text.startsWith(QLatin1Char(' ')))
        text = text.mid(1);
    if (text.startsWith(u'│')) {
        text = text.mid(1);
        if (text.startsWith(QLatin1Char(' ')))
            text = text.mid(1);
    }
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text.toString();
}

// The footer of key hints Claude Code draws under a dialog ("tab to amend ·
// esc to cancel", "↑/↓ to navigate · enter to select · esc to cancel").
bool isFooter(const QString &trimmed)
{
    static const QRegularExpression hint(
        QStringLiteral("(^|· )(esc|enter|tab|shift\\+tab|ctrl\\+\\S+|↑/↓) to \\S"));
    return hint.match(trimmed).hasMatch();
}

// "↑ 3 more lines": a dialog taller than the pane.
bool isScrollHint(const QString &trimmed)
{
    static const QRegularExpression hint(QStringLiteral("^[↑↓] \\d+ more lines?$"));
    return hint.match(trimmed).hasMatch();
}

// "❯ 1. Yes", "  2. No": the pointer marks the chosen one.
const QRegularExpression &numberedOptionLine()
{
    static const QRegularExpression line(QStringLiteral("^( *)(❯ *)?(\\d{1,2})\\. +(\\S.*?)\\s*$"));
    return line;
}

bool isTextFieldLabel(const QString &label)
{
    return label == QLatin1String("Type something else") ||
           label.startsWith(QLatin1String("Tell Claude what to change"));
}

// The lines of a paragraph joined by blanks.
QString joined(const QStringList &lines, qsizetype from, qsizetype to)
{
    QString text;
    for (qsizetype i = from; i < to; ++i) {
        const QString part = framed(lines.at(i)).trimmed();
        if (part.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += part;
    }
    return text;
}

// Numbered options in lines [from, to): the first one numbered 1, the next
// ones on from it; a line at or past an option's text column goes on with
// its text (wrapped, or its description). `from` is moved to the line that
// starts them. False when the lines hold no such list or something else.
bool readNumbered(const QStringList &lines, qsizetype &from, qsizetype to, TerminalDialog &dialog)
{
    qsizetype start = -1;
    for (qsizetype i = from; i < to; ++i) {
        const QRegularExpressionMatch m = numberedOptionLine().match(lines.at(i));
        if (m.hasMatch() && m.captured(3) == QLatin1String("1")) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return false;
    qsizetype column = -1;
    for (qsizetype i = start; i < to; ++i) {
        const QString &line = lines.at(i);
        const QRegularExpressionMatch m = numberedOptionLine().match(line);
        if (m.hasMatch() && m.captured(3).toInt() == int(dialog.options.size()) + 1) {
            if (m.capturedLength(2) > 0) {
                if (dialog.pointer >= 0)
                    return false;
                dialog.pointer = int(dialog.options.size());
            }
            dialog.options.append({int(dialog.options.size()) + 1, m.captured(4), false});
            column = m.capturedStart(4);
            continue;
        }
        if (line.contains(Pointer) || indentOf(line) < column)
            return false;
        dialog.options.last().label += QLatin1Char(' ') + line.trimmed();
    }
    from = start;
    dialog.numbered = true;
    return true;
}

// Options without numbers in lines [from, to): one a line, their texts at
// the column of the one under the pointer, down to `to`. `from` is moved to
// the first.
bool readPlain(const QStringList &lines, qsizetype &from, qsizetype to, TerminalDialog &dialog)
{
    static const QRegularExpression optionLine(QStringLiteral("^( *)(❯ *)?(\\S.*?)\\s*$"));
    qsizetype pointed = -1;
    for (qsizetype i = from; i < to; ++i) {
        if (lines.at(i).contains(Pointer)) {
            if (pointed >= 0)
                return false;
            pointed = i;
        }
    }
    if (pointed < 0)
        return false;
    const QRegularExpressionMatch at = optionLine.match(lines.at(pointed));
    if (!at.hasMatch() || at.capturedLength(2) == 0 || at.capturedStart(2) != indentOf(lines.at(pointed)))
        return false;
    const qsizetype column = at.capturedStart(3);
    qsizetype start = pointed;
    while (start > from && indentOf(lines.at(start - 1)) == column)
        --start;
    for (qsizetype i = start; i < to; ++i) {
        const QRegularExpressionMatch m = optionLine.match(lines.at(i));
        if (!m.hasMatch() || m.capturedStart(3) != column)
            return false;
        if (i == pointed)
            dialog.pointer = int(dialog.options.size());
        dialog.options.append({int(dialog.options.size()) + 1, m.captured(3), false});
    }
    from = start;
    dialog.numbered = false;
    return true;
}

// The dialog in the block of lines [begin, end): its footer the last line
// with text, its options right above it, its question above them and what
// it is about above that. `cutAtTop`: no rule starts the block, the dialog
// may go on above the screen.
std::optional<TerminalDialog> readBlock(const QStringList &lines, qsizetype begin, qsizetype end,
                                        bool cutAtTop)
{
    qsizetype footer = end - 1;
    while (footer >= begin && isBlank(lines.at(footer)))
        --footer;
    if (footer < begin)
        return std::nullopt;
    const QString footerText = lines.at(footer).trimmed();
    if (!isFooter(footerText))
        return std::nullopt;

    TerminalDialog dialog;
    dialog.escapeCancels = footerText.contains(QLatin1String("esc to cancel"));

    // The options: the lines with text right above the footer (past a blank
    // and a note that the dialog goes on above the pane).
    qsizetype last = footer - 1;
    while (last >= begin && (isBlank(lines.at(last)) || isScrollHint(lines.at(last).trimmed())))
        --last;
    qsizetype first = last;
    while (first > begin && !isBlank(lines.at(first - 1)) && !isRule(lines.at(first - 1)))
        --first;
    if (last < begin)
        return std::nullopt;
    qsizetype optionsFrom = first;
    if (!readNumbered(lines, optionsFrom, last + 1, dialog)) {
        dialog.options.clear();
        dialog.pointer = -1;
        optionsFrom = first;
        if (!readPlain(lines, optionsFrom, last + 1, dialog))
            return std::nullopt;
    }
    if (dialog.options.size() < 2 || dialog.pointer < 0)
        return std::nullopt;
    for (DialogOption &option : dialog.options)
        option.textField = isTextFieldLabel(option.label);

    // The question: the nearest paragraph above the options that ends in
    // "?" (a subtitle may come between), else the one right above them.
    // Paragraphs end at blank lines and at the command box's rules.
    struct Paragraph
    {
        qsizetype from;
        qsizetype to;
    };
    std::optional<Paragraph> nearest;
    std::optional<Paragraph> asking;
    qsizetype to = optionsFrom;
    qsizetype i = optionsFrom - 1;
    while (i >= begin && !asking) {
        if (isBlank(lines.at(i))) {
            to = i--;
            continue;
        }
        if (isRule(lines.at(i)))
            break;
        qsizetype from = i;
        while (from > begin && !isBlank(lines.at(from - 1)) && !isRule(lines.at(from - 1)))
            --from;
        const Paragraph paragraph{from, to};
        if (!nearest)
            nearest = paragraph;
        if (lines.at(to - 1).trimmed().endsWith(QLatin1Char('?')))
            asking = paragraph;
        to = from;
        i = from - 1;
    }
    const std::optional<Paragraph> question = asking ? asking : nearest;
    if (!question)
        return std::nullopt;
    dialog.question = joined(lines, question->from, question->to);
    if (dialog.question.startsWith(Pointer))
        return std::nullopt;

    // What it is about: the tool line and the lines under it, then the
    // command box, from its first dashed rule to its last.
    qsizetype at = begin;
    while (at < question->from && isBlank(lines.at(at)))
        ++at;
    const qsizetype top = at;
    if (at < question->from && !isRule(lines.at(at))) {
        dialog.toolLine = framed(lines.at(at)).trimmed();
        qsizetype under = at + 1;
        while (under < question->from && !isBlank(lines.at(under)) && !isRule(lines.at(under)))
            ++under;
        dialog.description = joined(lines, at + 1, under);
        at = under;
    }
    qsizetype open = -1;
    qsizetype close = -1;
    for (qsizetype row = at; row < question->from; ++row) {
        if (!isBoxRule(lines.at(row)))
            continue;
        if (open < 0)
            open = row;
        close = row;
    }
    if (open >= 0) {
        // A box in a dialog that may go on above the screen, or with one
        // rule only, may be cut: what it holds above is not seen. A rule
        // inside it is the command's own text (a command may print any
        // line), so which rule closes it cannot be told. Either way the
        // command is not read whole.
        if (close == open || cutAtTop)
            return std::nullopt;
        for (qsizetype row = open + 1; row < close; ++row) {
            if (isRule(lines.at(row)) || isRule(framed(lines.at(row))))
                return std::nullopt;
        }
        // Between the box and the question only blank lines, a plan
        // dialog's rule and the notes Claude Code puts there.
        qsizetype row = close + 1;
        while (row < question->from) {
            if (isBlank(lines.at(row)) || ruleOf(lines.at(row)) == u'─') {
                ++row;
                continue;
            }
            qsizetype end = row;
            while (end < question->from && !isBlank(lines.at(end)) && !isRule(lines.at(end)))
                ++end;
            if (!isNote(joined(lines, row, end)))
                return std::nullopt;
            row = end;
        }
        // Its lines as they stand, less the indent they share (a plan's box
        // is indented), blank lines at either end left out. Claude Code
        // wraps a long line at a blank, which starts the next row, and
        // breaks a word longer than the box where the box ends: a row that
        // reaches the box's edge followed by one that goes on without a
        // blank is one line, read joined (the place kept: a line of the
        // command that happens to end there reads the same).
        struct Row
        {
            QString text;
            bool full = false; // reaches the box's right edge
        };
        QList<Row> rows;
        // Only a command's box, drawn from the first column: a plan's is
        // indented, and its text wrapped as prose.
        const qsizetype edge =
            indentOf(lines.at(open)) == 0 ? lines.at(open).size() - 1 : std::numeric_limits<qsizetype>::max();
        qsizetype shared = -1;
        for (qsizetype row = open + 1; row < close; ++row) {
            QStringView raw = lines.at(row);
            while (!raw.isEmpty() && raw.back().isSpace())
                raw.chop(1);
            rows.append({boxRow(raw), raw.size() >= edge});
            if (!rows.last().text.isEmpty())
                shared =
                    shared < 0 ? indentOf(rows.last().text) : std::min(shared, indentOf(rows.last().text));
        }
        while (!rows.isEmpty() && rows.first().text.isEmpty())
            rows.removeFirst();
        while (!rows.isEmpty() && rows.last().text.isEmpty())
            rows.removeLast();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QString row = rows.at(i).text;
            row.remove(0, std::min(std::max<qsizetype>(shared, 0), row.size()));
            if (i > 0 && rows.at(i - 1).full && !row.isEmpty() && !row.front().isSpace()) {
                dialog.commandJoins.append(dialog.command.size());
            } else if (i > 0) {
                dialog.command += QLatin1Char('\n');
            }
            dialog.command += row;
        }
    }
    // The whole text above the options, folded, its rules left out (drawn
    // as wide as the pane): what a dialog redrawn at another width still
    // reads.
    QString text;
    for (qsizetype row = top; row < optionsFrom; ++row) {
        if (row == open) {
            // The command box as read: the same at any width.
            text += dialog.command + QLatin1Char(' ');
            row = close;
            continue;
        }
        if (isRule(lines.at(row)))
            continue;
        text += framed(lines.at(row));
        text += QLatin1Char(' ');
    }
    dialog.text = text.simplified();
    return dialog;
}

QString simplified(const QString &text)
{
    return text.simplified();
}

// `text` without any blank or line break: an option's text read at any
// width, where Claude Code broke a word longer than the row at its end.
QString compact(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            out += c;
    }
    return out;
}

} // namespace

QStringList TerminalDialog::labels() const
{
    QStringList out;
    out.reserve(options.size());
    for (const DialogOption &option : options)
        out << option.label;
    return out;
}

int TerminalDialog::optionFor(const QString &label, bool whole) const
{
    // As read, else blanks aside: the option read at another width, a word
    // of it broken elsewhere.
    for (const bool blanksAside : {false, true}) {
        const QString wanted = blanksAside ? compact(label) : label;
        int found = NoOption;
        for (qsizetype i = 0; i < options.size(); ++i) {
            const QString text = blanksAside ? compact(options.at(i).label) : options.at(i).label;
            if (whole ? text != wanted : !text.startsWith(wanted))
                continue;
            if (found != NoOption)
                return SeveralOptions;
            found = int(i);
        }
        if (found != NoOption || wanted.isEmpty())
            return found;
    }
    return NoOption;
}

bool TerminalDialog::asks(const QString &text) const
{
    return !question.isEmpty() && simplified(text) == simplified(question);
}

bool TerminalDialog::showsCommand(const QString &text) const
{
    if (command.isEmpty())
        return false;
    if (commandJoins.isEmpty())
        return simplified(text) == simplified(command);
    // Each place read joined may as well be a line break the command has.
    QString pattern;
    qsizetype from = 0;
    for (const qsizetype at : commandJoins) {
        pattern +=
            QRegularExpression::escape(simplified(command.mid(from, at - from))) + QStringLiteral(" ?");
        from = at;
    }
    pattern += QRegularExpression::escape(simplified(command.mid(from)));
    const QRegularExpression shows(QRegularExpression::anchoredPattern(pattern));
    return shows.match(simplified(text)).hasMatch();
}

bool TerminalDialog::sameDialog(const TerminalDialog &before) const
{
    if (text != before.text || numbered != before.numbered || escapeCancels != before.escapeCancels ||
        options.size() != before.options.size())
        return false;
    for (qsizetype i = 0; i < options.size(); ++i) {
        if (before.options.at(i).textField)
            continue;
        if (options.at(i).textField || compact(options.at(i).label) != compact(before.options.at(i).label))
            return false;
    }
    return true;
}

std::optional<TerminalDialog> readTerminalDialog(const QString &screen)
{
    const QStringList lines = screen.split(QLatin1Char('\n'));
    // The block starts under the last rule as wide as the screen, drawn from
    // its first column: Claude Code's prompt box and its dialogs are drawn
    // under one, and whatever a model or a tool wrote stays above it. A
    // narrower rule (in a tool's output) does not count, nor one indented (a
    // command's own line in its box). With none, the dialog may go on above
    // the screen (taller than the pane): the block starts under the last
    // indented rule as wide (a plan dialog's own, over its question), else
    // it is the whole screen, and a command box in it is not read.
    qsizetype widest = 0;
    QList<std::pair<qsizetype, qsizetype>> rules; // line, width
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        widest = std::max(widest, line.size());
        const char16_t rule = ruleOf(line);
        if (rule == u'─' || rule == u'▔')
            rules.append({i, line.size()});
    }
    std::optional<qsizetype> begin;
    bool whole = false;
    for (auto it = rules.crbegin(); it != rules.crend(); ++it) {
        if (it->second + 1 < widest)
            continue;
        if (indentOf(lines.at(it->first)) == 0) {
            begin = it->first + 1;
            whole = true;
            break;
        }
        if (!begin)
            begin = it->first + 1;
    }
    return readBlock(lines, begin.value_or(0), lines.size(), !whole);
}

std::optional<QString> readPromptInput(const QString &screen)
{
    const std::optional<PromptBox> box = readPromptBox(screen);
    return box ? std::optional(box->input) : std::nullopt;
}

std::optional<PromptBox> readPromptBox(const QString &screen)
{
    const QStringList lines = screen.split(QLatin1Char('\n'));
    qsizetype widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, line.size());
    // The last two rules as wide as the screen, from its first column: the
    // prompt box, with only its status lines under it.
    qsizetype below = -1;
    qsizetype above = -1;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString &line = lines.at(i);
        if (ruleOf(line) != u'─' || indentOf(line) != 0 || line.size() + 1 < widest)
            continue;
        if (below < 0) {
            below = i;
            continue;
        }
        above = i;
        break;
    }
    if (above < 0 || below - above < 2 || !lines.at(above + 1).startsWith(Pointer))
        return std::nullopt;
    for (qsizetype i = below + 1; i < lines.size(); ++i) {
        if (isFooter(lines.at(i).trimmed()) && lines.at(i).contains(QLatin1String("esc to cancel")))
            return std::nullopt; // a dialog's footer, not the prompt's status
    }
    QStringList input;
    const QString first = lines.at(above + 1).mid(1);
    // Claude Code puts a no-break space after the "❯".
    input << (first.startsWith(QLatin1Char(' ')) || first.startsWith(QChar(0xa0)) ? first.mid(1) : first);
    for (qsizetype i = above + 2; i < below; ++i)
        input << lines.at(i).mid(std::min<qsizetype>(2, indentOf(lines.at(i))));
    for (QString &line : input) {
        while (!line.isEmpty() && line.back() == QLatin1Char(' '))
            line.chop(1);
    }
    return PromptBox{input.join(QLatin1Char('\n')), above + 1, below - 1};
}

} // namespace halcyra::terminal
