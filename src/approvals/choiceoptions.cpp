#include "choiceoptions.h"

#include "approvals/textutil.h"
#include "model/excerpt.h"

#include <QRegularExpression>

namespace halcyra::approvals {

namespace {

QRegularExpression choicePattern(const char *keyClass)
{
    return QRegularExpression(
        QStringLiteral("^\\s*[-*]?\\s*(") + QLatin1String(keyClass) + QStringLiteral(")[).:\\]]\\s+(.+)$"),
        QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption);
}

// How far back the choices of a message are looked for: its last lines, each
// read up to the length a card shows of a line. A list longer than that is no
// choice to make with a key.
constexpr qsizetype kChoiceTailLines = 64;
constexpr qsizetype kChoiceLineLength = model::kMessageExcerpt.charactersPerLine;

QStringView trimmedSpacesAndTabs(QStringView s)
{
    while (!s.isEmpty() && isSpaceOrTab(s.front()))
        s = s.mid(1);
    while (!s.isEmpty() && isSpaceOrTab(s.back()))
        s.chop(1);
    return s;
}

struct ChoiceLine
{
    QStringView key;
    QStringView label;
    qsizetype at = 0; // where the line starts in the message
};

// The key of a choice line, compared to tell a list that starts again.
int keyOrder(QStringView key)
{
    if (key.size() == 1 && key.front().isLetter())
        return key.front().toLower().unicode();
    bool ok = false;
    const int n = key.toInt(&ok);
    return ok ? n : -1;
}

// The choices of one kind of the block, oldest first, from the last point
// where its numbering starts again (a list after a list).
QList<ChoiceLine> lastRun(const QList<ChoiceLine> &newestFirst)
{
    QList<ChoiceLine> run;
    for (qsizetype i = 0; i < newestFirst.size(); ++i) {
        if (i > 0 && keyOrder(newestFirst[i].key) >= keyOrder(newestFirst[i - 1].key))
            break;
        run.prepend(newestFirst[i]);
    }
    return run;
}

} // namespace

ChoiceOptions parseChoiceOptions(QStringView text)
{
    static const QRegularExpression numbered = choicePattern("\\d+");
    static const QRegularExpression lettered = choicePattern("[A-Za-z]");
    // The final list block, read from the end: its choices and the lines that
    // continue them (indented) or separate them (blank), up to the paragraph
    // or question before it, or the message's start.
    QList<ChoiceLine> numberedLines, letteredLines; // newest first
    bool blockStartSeen = false;
    qsizetype end = text.size();
    for (qsizetype n = 0; n < kChoiceTailLines; ++n) {
        const qsizetype lineFeed = end > 0 ? text.lastIndexOf(u'\n', end - 1) : -1;
        const qsizetype lineStart = lineFeed + 1;
        QStringView line = text.mid(lineStart, end - lineStart);
        end = lineFeed;
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView trimmed = trimmedSpacesAndTabs(line);
        if (!trimmed.isEmpty()) {
            // The key and the start of the label lie within a line's shown
            // length; the label runs to the line's end.
            QStringView head = trimmed.left(kChoiceLineLength);
            if (head.size() < trimmed.size() && head.back().isHighSurrogate())
                head.chop(1);
            bool choice = false;
            for (auto [re, lines] :
                 {std::pair{&numbered, &numberedLines}, std::pair{&lettered, &letteredLines}}) {
                const QRegularExpressionMatch m = re->match(head);
                if (m.hasMatch() && m.capturedStart() == 0 && m.capturedEnd() == head.size()) {
                    lines->append({m.capturedView(1), trimmedSpacesAndTabs(trimmed.mid(m.capturedStart(2))),
                                   lineStart});
                    choice = true;
                }
            }
            // A line of prose ends the block; an indented one continues a
            // choice, and a recommendation beside the list belongs to it.
            if (!choice && !isSpaceOrTab(line.front()) && !isRecommendationLine(trimmed.toString())) {
                blockStartSeen = true;
                break;
            }
        }
        if (lineFeed < 0) {
            blockStartSeen = true;
            break;
        }
    }
    ChoiceOptions out;
    if (!blockStartSeen)
        return out;
    const QList<ChoiceLine> byNumber = lastRun(numberedLines);
    const QList<ChoiceLine> byLetter = lastRun(letteredLines);
    const QList<ChoiceLine> &choices = byLetter.size() > byNumber.size() ? byLetter : byNumber;
    if (choices.size() < 2)
        return out;
    for (qsizetype i = 0; i < choices.size() && i < kMaxCardChoices; ++i) {
        InputOption o;
        o.id = int(i) + 1;
        o.label = choices[i].label.toString();
        o.action = InputOption::Action::SelectOption;
        o.key = choices[i].key.toString();
        out.options << o;
    }
    out.moreInTerminal = choices.size() - out.options.size();
    out.listStart = choices.front().at;
    return out;
}

} // namespace halcyra::approvals
