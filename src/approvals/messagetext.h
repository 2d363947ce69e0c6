#pragma once

#include "approvals/inputrequest.h"
#include "model/excerpt.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace halcyra::approvals {

// One styled piece of a card's message. Colours are white at `opacity`, or
// the shared status amber.
struct TextRun
{
    QString text;
    bool bold = false;
    bool amber = false;
    double opacity = 1.0;
    friend bool operator==(const TextRun &, const TextRun &) = default;
};

// How a card's message is drawn. Agent text is never interpreted as markup:
// a plain block is shown as plain text, and a styled block's rich text
// escapes every character of the agent's text.
struct MessageBlock
{
    bool styled = false;    // coloured runs (monospaced, unless prose)
    bool prose = false;     // styled runs of written text (a plan), in the body font
    bool monospace = false; // a command as it runs (plain)
    bool cut = false;       // a command or a plan shown only in part
    QList<TextRun> runs;    // styled only
    QString text;           // plain only; for prose, the runs' text (for measuring)
    double opacity = 1.0;   // plain only
    double lineSpacing = 0; // extra points between lines (plain only)

    // The runs as Qt "styled text" markup, every run's text escaped.
    QString richText() const;
};

// The input a tool approval runs once allowed: a Bash request's whole
// command (its tool input, not the card's one-line summary); nothing for
// other tools and for prompts.
std::optional<QString> commandToRun(const InputRequest &card);

// The text with every character a reader cannot see or that reorders what
// is drawn written as a visible escape such as "⟨U+202E⟩": control
// characters but the line feed and the tab, format characters (zero-width
// and bidirectional controls, the soft hyphen, tags), line and paragraph
// separators and every space but the plain one.
QString withVisibleControls(QStringView text);

// A command as a card lays it out: every line, its characters shown as
// withVisibleControls() writes them; a line longer than a row's
// characters goes on over further rows. Past `rows` rows one more line
// says what is left: "… 60 more lines, 1200 more characters" (characters
// not counting line breaks), or "… N more characters" within the last line.
struct CommandExcerpt
{
    QString text;
    qsizetype linesLeft = 0;      // lines not shown, or shown only in part
    qsizetype charactersLeft = 0; // characters not shown
    bool isComplete() const { return charactersLeft == 0 && linesLeft == 0; }
};
// The caps a card lays a command out within, and those once the user asked
// to see all of it.
inline constexpr model::ExcerptLimits kCommandExcerpt{model::kMessageExcerpt.charactersPerLine,
                                                      model::kMessageExcerpt.lines};
inline constexpr model::ExcerptLimits kWholeCommandExcerpt{300, 4000};
CommandExcerpt commandExcerpt(QStringView command, model::ExcerptLimits limits = kCommandExcerpt);

// The plan an ExitPlanMode approval asks to approve, as Claude Code sent it;
// nothing for other cards.
std::optional<QString> planToApprove(const InputRequest &card);
// A plan's Markdown as a card draws it, within `limits` (rows of a line's
// length): headings and **bold** in bold, `code` in amber, list items with a
// bullet, fenced code dimmed and its fences left out; past the limits, one
// more line says how many lines are left (`cut` set).
QList<TextRun> planRuns(QStringView plan, model::ExcerptLimits limits, bool &cut);

// The card's message; a command to run and a plan are shown in full within `limits`.
MessageBlock messageBlock(const InputRequest &card, model::ExcerptLimits limits = kCommandExcerpt);
QList<TextRun> highlightedBashCommand(const QString &text);
double messageOpacity(const InputRequest &card);
QString removingOptionLines(const QString &text);

} // namespace halcyra::approvals
