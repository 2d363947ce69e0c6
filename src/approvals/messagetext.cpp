#include "messagetext.h"

#include "approvals/choiceoptions.h"
#include "approvals/textutil.h"
#include "ui/theme/palette.h"

#include <QColor>
#include <QRegularExpression>

#include <algorithm>

namespace halcyra::approvals {

namespace {

bool isShellOperator(const QString &token)
{
    static const QStringList ops{QStringLiteral("|"), QStringLiteral(">"),  QStringLiteral(">>"),
                                 QStringLiteral("<"), QStringLiteral("&&"), QStringLiteral("||"),
                                 QStringLiteral(";")};
    return ops.contains(token);
}

bool isTokenSeparator(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

QList<TextRun> highlightedBashCommand(const QString &text)
{
    const QString command = text.startsWith(QStringLiteral("Bash: ")) ? text.mid(6) : text;
    QStringList tokens;
    QString current;
    for (const QChar c : command) {
        if (isTokenSeparator(c)) {
            if (!current.isEmpty())
                tokens << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        tokens << current;

    QList<TextRun> runs;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (i > 0)
            runs << TextRun{QStringLiteral(" "), false, false, 1.0};
        const QString &t = tokens[i];
        if (i == 0)
            runs << TextRun{t, true, false, 1.0};
        else if (t.startsWith(u'-'))
            runs << TextRun{t, false, false, 0.5};
        else if (t.contains(u'/'))
            runs << TextRun{t, false, true, 1.0};
        else if (isShellOperator(t))
            runs << TextRun{t, false, false, 0.6};
        else
            runs << TextRun{t, false, false, 0.85};
    }
    return runs;
}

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
    if (c < 0x20 || (c >= 0x7f && c < 0xa0))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Separator_Space:
        return c != U' ';
    default:
        return false;
    }
}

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
        i += width - 1;
    }
}

// Code points, line feeds not counted.
qsizetype codePoints(QStringView s)
{
    qsizetype n = 0;
    for (const QChar c : s)
        n += c != u'\n' && !c.isLowSurrogate();
    return n;
}

// Where a row of at most `count` code points of `line` ends.
qsizetype rowEnd(QStringView line, qsizetype count)
{
    qsizetype i = 0;
    for (qsizetype seen = 0; i < line.size() && seen < count; ++seen)
        i += line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate() ? 2 : 1;
    return i;
}

} // namespace

QString withVisibleControls(QStringView text)
{
    QString out;
    out.reserve(text.size());
    appendVisible(out, text);
    return out;
}

CommandExcerpt commandExcerpt(QStringView command, model::ExcerptLimits limits)
{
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
            if (rows > 0)
                out.text += u'\n';
            const qsizetype cut = rowEnd(line.sliced(at), perRow);
            appendVisible(out.text, line.sliced(at, cut));
            at += cut;
            ++rows;
        } while (at < line.size());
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
    if (partial && out.linesLeft == 1)
        out.text += count(out.charactersLeft, "more character", "more characters");
    else if (out.charactersLeft == 0)
        out.text += count(out.linesLeft, "more line", "more lines");
    else
        out.text += count(out.linesLeft, "more line", "more lines") + QStringLiteral(", ") +
                    count(out.charactersLeft, "more character", "more characters");
    return out;
}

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
void appendInline(QList<TextRun> &runs, QStringView line, double opacity)
{
    QString plain;
    const auto flush = [&] {
        if (!plain.isEmpty())
            runs << TextRun{withVisibleControls(plain), false, false, opacity};
        plain.clear();
    };
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] == u'`') {
            const qsizetype end = line.indexOf(u'`', i + 1);
            if (end > i + 1) {
                flush();
                runs << TextRun{withVisibleControls(line.mid(i + 1, end - i - 1)), false, true, 0.9};
                i = end + 1;
                continue;
            }
        }
        const QStringView marker = line.mid(i, 2);
        if (marker == u"**" || marker == u"__") {
            const qsizetype end = line.indexOf(marker, i + 2);
            if (end > i + 2) {
                flush();
                runs << TextRun{withVisibleControls(line.mid(i + 2, end - i - 2)), true, false, 1.0};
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

QList<TextRun> planRuns(QStringView plan, model::ExcerptLimits limits, bool &cut)
{
    static const QRegularExpression heading(QStringLiteral("^\\s{0,3}#{1,6}\\s+(.*?)\\s*#*\\s*$"));
    static const QRegularExpression bullet(QStringLiteral("^(\\s*)[-*+]\\s+(.*)$"));
    QList<TextRun> runs;
    cut = false;
    const QList<QStringView> lines = plan.split(u'\n');
    qsizetype rows = 0;
    bool inCode = false;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QStringView line = lines[n];
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().startsWith(u"```")) {
            inCode = !inCode;
            continue;
        }
        const qsizetype lineRows =
            std::max<qsizetype>(1, (line.size() + limits.charactersPerLine - 1) / limits.charactersPerLine);
        if (rows + lineRows > limits.lines) {
            qsizetype left = 0;
            for (qsizetype m = n; m < lines.size(); ++m)
                left += lines[m].trimmed().startsWith(u"```") ? 0 : 1;
            runs << TextRun{QStringLiteral("… %1 more lines").arg(left), false, false, 0.5};
            cut = true;
            return runs;
        }
        rows += lineRows;
        if (inCode) {
            runs << TextRun{withVisibleControls(line), false, false, 0.7};
        } else if (const QRegularExpressionMatch h = heading.match(line); h.hasMatch()) {
            runs << TextRun{withVisibleControls(h.capturedView(1)), true, false, 1.0};
        } else if (const QRegularExpressionMatch b = bullet.match(line); b.hasMatch()) {
            runs << TextRun{b.captured(1) + QStringLiteral("• "), false, false, 0.85};
            appendInline(runs, b.capturedView(2), 0.85);
        } else {
            appendInline(runs, line, 0.85);
        }
        if (n + 1 < lines.size())
            runs << TextRun{QStringLiteral("\n"), false, false, 1.0};
    }
    while (!runs.isEmpty() && runs.last().text == QLatin1String("\n"))
        runs.removeLast();
    return runs;
}

MessageBlock messageBlock(const InputRequest &card, model::ExcerptLimits limits)
{
    MessageBlock b;
    if (const std::optional<QString> plan = planToApprove(card); plan && card.isActionable()) {
        b.styled = true;
        b.prose = true;
        b.lineSpacing = 4;
        b.runs = planRuns(*plan, limits, b.cut);
        for (const TextRun &run : std::as_const(b.runs))
            b.text += run.text;
        return b;
    }
    if (const std::optional<QString> command = commandToRun(card)) {
        CommandExcerpt shown = commandExcerpt(*command, limits);
        b.monospace = true;
        b.text = std::move(shown.text);
        b.cut = !shown.isComplete();
        return b;
    }
    b.lineSpacing = 6;
    if (card.isToolApproval() && !card.isQuestionCard()) {
        b.text = withVisibleControls(card.message);
        b.opacity = messageOpacity(card);
    } else if (card.isQuestionCard()) {
        b.text = removingRecommendationLines(card.message);
        b.opacity = 0.8;
    } else {
        b.text = removingRecommendationLines(removingOptionLines(card.message));
        b.opacity = 0.8;
    }
    return b;
}

QString MessageBlock::richText() const
{
    const QColor amber = ui::theme::amber();
    QString out;
    for (const TextRun &r : runs) {
        QString body = r.text.toHtmlEscaped();
        body.replace(u'\n', QStringLiteral("<br>"));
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
