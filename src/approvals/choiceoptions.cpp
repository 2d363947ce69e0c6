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

namespace {

// The prose around a list: what asks the user to pick one of its items, and
// what tells of work done. Both are read case-insensitively.
const QRegularExpression &choosingWords()
{
    static const QRegularExpression re(
        QStringLiteral("\\b(which|prefer|preference|choose|choice|choices|pick|select|options?|alternatives?|"
                       "approach(es)?|either|one of|reply with|the number)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &askingWords()
{
    static const QRegularExpression re(
        QStringLiteral("\\b(would you|do you|should I|shall I|want me|like me|can I|could I|let me know|"
                       "how would you|what would you|how should|what should|your call)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &reportWords()
{
    static const QRegularExpression re(
        QStringLiteral("\\b(done|did|made|changed|changes|summary|summari[sz]ed|completed|finished|fixed|"
                       "updated|added|created|implemented|removed|wrote|written|here's what|here is what|"
                       "steps|to do this|follow these)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool has(const QRegularExpression &words, QStringView text)
{
    return words.match(text).hasMatch();
}

// The line that leads into a list asks for a choice: a question, or words
// that ask for one ("Would you like me to:", "Options:"), not a report of
// what was done ("Done, here is what I did:", "Summary of changes:").
bool leadAsks(QStringView lead)
{
    if (lead.endsWith(u'?'))
        return true;
    return (has(choosingWords(), lead) || has(askingWords(), lead)) && !has(reportWords(), lead);
}

// What follows a list asks for a choice: a short question or a request to
// pick ("Which would you prefer?", "Let me know which you prefer."). A
// question after a report asks about something else ("Done: … Want me to
// commit?") unless it asks which.
bool tailAsks(const QList<QStringView> &tail, QStringView lead)
{
    bool question = false, choosing = false;
    for (const QStringView line : tail) {
        question = question || line.contains(u'?');
        choosing = choosing || has(choosingWords(), line);
    }
    if (choosing)
        return true;
    return question && !(has(reportWords(), lead) && !lead.endsWith(u'?'));
}

// At most this much prose after a list still belongs to it.
constexpr qsizetype kTailLines = 3;
constexpr qsizetype kTailCharacters = 300;

} // namespace

ChoiceOptions parseChoiceOptions(QStringView text)
{
    static const QRegularExpression numbered = choicePattern("\\d+");
    static const QRegularExpression lettered = choicePattern("[A-Za-z]");
    // The final list block, read from the end: a few lines of prose after it
    // (a question about it), then its choices and the lines that continue
    // them (indented) or separate them (blank), up to the paragraph or
    // question before it (the lead), or the message's start.
    QList<ChoiceLine> numberedLines, letteredLines; // newest first
    QList<QStringView> tail;                        // oldest first
    qsizetype tailCharacters = 0;
    QStringView lead;
    qsizetype blockEnd = -1;    // where the block's last line ends
    qsizetype firstChoice = -1; // where the block's first choice starts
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
            const bool recommendation = !choice && isRecommendationLine(trimmed);
            if (choice) {
                if (blockEnd < 0)
                    blockEnd = lineStart + line.size();
                firstChoice = lineStart;
            } else if (blockEnd < 0) {
                // Prose after the list, or a recommendation beside it.
                if (!recommendation) {
                    tail.prepend(trimmed);
                    tailCharacters += trimmed.size();
                    if (tail.size() > kTailLines || tailCharacters > kTailCharacters)
                        return {};
                }
            } else if (!isSpaceOrTab(line.front()) && !recommendation) {
                // A line of prose ends the block; an indented one continues a
                // choice, and a recommendation beside the list belongs to it.
                lead = trimmed;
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
    if (!blockStartSeen || blockEnd < 0)
        return out;
    const QList<ChoiceLine> byNumber = lastRun(numberedLines);
    const QList<ChoiceLine> byLetter = lastRun(letteredLines);
    const QList<ChoiceLine> &choices = byLetter.size() > byNumber.size() ? byLetter : byNumber;
    if (choices.size() < 2)
        return out;
    // The lead belongs to the final list only when that list starts the
    // block (after a list that starts again it led into the first one).
    if (choices.front().at != firstChoice)
        lead = {};
    // A list on its own is a choice; with prose around it, the prose asks.
    const bool asks = !tail.isEmpty() ? tailAsks(tail, lead) : lead.isEmpty() || leadAsks(lead);
    if (!asks)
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
    out.listEnd = blockEnd;
    return out;
}

} // namespace halcyra::approvals
