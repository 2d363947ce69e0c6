#pragma once

#include "approvals/inputrequest.h"
#include "model/excerpt.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace halcyra::approvals {

// What a piece of a shown command is, which decides its colour.
enum class RunStyle {
    Program,  // the first word: bold white
    Flag,     // a word starting with "-": white 0.5
    Path,     // a word holding a "/": amber
    Operator, // "|", ">", ">>", "<", "&&", "||", ";": white 0.6
    Word,     // any other word: white 0.85
    Blank,    // the spaces, tabs and line feeds between words, as they are
    Escape,   // a character written as its escape ("⟨U+202E⟩"): red, so it stands out
    Note,     // the "… N more lines" that ends a command cut short: white 0.5
};

// One styled piece of a shown command.
struct TextRun
{
    QString text;
    RunStyle style = RunStyle::Word;
    friend bool operator==(const TextRun &, const TextRun &) = default;
};

// One styled piece of a plan's written text.
struct ProseRun
{
    QString text;
    bool bold = false;
    bool amber = false;
    double opacity = 1.0;
};

// How a card's message is drawn. Agent text is never interpreted as markup:
// a prose message is shown as plain text, a plan's styled runs and a command's
// coloured ones are escaped (richText, commandRichText).
struct MessageBlock
{
    bool styled = false;    // styled runs of written text (a plan), in the body font
    bool prose = false;     // written text in styled runs (a plan)
    bool monospace = false; // a command as it runs, fixed-pitch and coloured
    bool cut = false;       // a command or a plan shown only in part
    QList<ProseRun> runs;   // styled only
    QString text;           // as shown; a plan's: its runs' text (for measuring)
    QString lead;           // a plan's: plain text the card shows before it (none when answerable)
    double opacity = 1.0;   // plain prose only
    double lineSpacing = 0; // extra points between lines (prose only)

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
// withVisibleControls() writes them, within a budget of `lines` rows of
// `charactersPerLine` characters (a longer line counts as several rows; the
// text itself keeps its lines whole, and the view breaks them into rows of
// its width). Past the budget one more line says what is left: "… 60 more
// lines, 1200 more characters" (characters not counting line breaks), or
// "… N more characters" within the last line.
struct CommandExcerpt
{
    QString text;
    qsizetype linesLeft = 0;      // lines not shown, or shown only in part
    qsizetype charactersLeft = 0; // characters not shown
    bool isComplete() const { return charactersLeft == 0 && linesLeft == 0; }
};
// The caps a card lays a command or a plan out within once the user asked
// to see all of it.
inline constexpr model::ExcerptLimits kWholeCommandExcerpt{300, 4000};
CommandExcerpt commandExcerpt(QStringView command, model::ExcerptLimits limits);

// A card's command or plan, until the user asks to see all of it: about a
// dozen rows as the card draws them, at the widest the card draws its
// message (the card is as wide as its widest line, up to this), so the
// answers below it stay in view.
inline constexpr qsizetype kCardMessageRows = 12;
inline constexpr double kCardMessageWidth = 532;
inline constexpr int kCardMessagePixelSize = 13;
// The command as a card shows it before "Show all": commandExcerpt within
// kCardMessageRows rows of kCardMessageWidth in the fixed-pitch font (the
// closing count of what is left one more row).
CommandExcerpt cardCommandExcerpt(QStringView command);

// The plan an ExitPlanMode approval asks to approve, as Claude Code sent it;
// nothing for other cards.
std::optional<QString> planToApprove(const InputRequest &card);
// How many rows a line of a plan takes as drawn (`bold` for a heading).
using RowCount = std::function<qsizetype(QStringView line, bool bold)>;
// A line's rows in the card's body font at kCardMessageWidth.
qsizetype cardProseRows(QStringView line, bool bold);
// A plan's Markdown as a card draws it, within `maxRows` rows as `rows`
// counts them: headings and **bold** in bold, `code` in amber, list items
// with a bullet, fenced code dimmed and its fences left out; past the
// limit, one more line says how many lines are left (`cut` set).
QList<ProseRun> planRuns(QStringView plan, qsizetype maxRows, const RowCount &rows, bool &cut);

// How much of a command or a plan a card shows.
enum class MessageExtent {
    Card,  // about a dozen drawn rows (cardCommandExcerpt, cardProseRows)
    Whole, // all of it, within kWholeCommandExcerpt
};
// The card's message; a command to run and a plan are shown within `extent`.
MessageBlock messageBlock(const InputRequest &card, MessageExtent extent = MessageExtent::Card);
// The message of a card that asks its questions one after another, while it
// asks `question`: that question's text, as a prompt's is shown.
MessageBlock questionBlock(const CardQuestion &question);

// A command as commandExcerpt shows it, in runs that cover every character of
// it in order (concatenated, they are the text): words split at spaces, tabs
// and line feeds, which stay as they are in blank runs; the first word is the
// program, then each word is a flag, a path, an operator or a plain word; an
// escape within a word is a run of its own, and so is the closing line that
// says what is left of a command cut short.
QList<TextRun> highlightedBashCommand(QStringView shown);

// The width of a piece of text as drawn.
using TextAdvance = std::function<double(QStringView)>;
// Where the rows of a command's text begin when it is laid out `width` wide:
// the positions of the first characters of the rows that do not begin a line
// (a line feed starts a row of its own). A row breaks before a word that does
// not fit, the blanks before it staying at the end of the row; a word wider
// than a whole row starts a row and goes on over as many as it needs, broken
// between two characters. Tabs are as wide as four spaces. A width below one
// breaks nothing (not laid out yet).
QList<qsizetype> commandRowBreaks(QStringView text, double width, const TextAdvance &advance);
// The runs as Qt styled text, every character escaped: spaces as no-break
// spaces (the rows are broken here, never by the text item), a tab as four,
// a line feed and each of `breaks` as a line break.
QString commandRichText(const QList<TextRun> &runs, const QList<qsizetype> &breaks = {});

// A command's shown text laid out in the fixed-pitch font at `pixelSize`,
// `width` wide: the styled text of its rows, and how many rows.
QString styledCommand(QStringView shown, int pixelSize, double width);
qsizetype commandRows(QStringView shown, int pixelSize, double width);

double messageOpacity(const InputRequest &card);
QString removingOptionLines(const QString &text);

} // namespace halcyra::approvals
