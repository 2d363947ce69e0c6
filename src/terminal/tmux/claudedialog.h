#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace halcyra::terminal {

// One option of Claude Code's dialog, as the screen shows it.
struct DialogOption
{
    int number = 0; // counted from 1 down the dialog, shown or not
    // Its text, whole: an option the screen wraps over several lines, or
    // with a description under it at its text's column, is read with those
    // lines joined by blanks ("hello Write hello").
    QString label;
    // A row the user types into ("Type something else", a plan's "Tell
    // Claude what to change"): a key pressed while the pointer is on it is
    // typed into it, never taken as a choice.
    bool textField = false;

    bool operator==(const DialogOption &) const = default;
};

// A choice Claude Code asks in its terminal (a tool call to allow, a plan to
// approve, a question), read from the pane's screen: only its own dialog
// block, the one below the screen's last full-width rule down to its footer.
struct TerminalDialog
{
    // What the dialog is about, from the lines above its question: the tool
    // line ("Bash command", "Tool use"; a question's header "Ask · Greeting"),
    // the lines under it ("Create a marker file", "Launch a new agent") and
    // the command box from its first dashed rule to its last ("touch
    // marker.txt", "Agent(Look around)"; its lines kept, a frame's "│ " left
    // out, a word the box broke at its edge read whole). Each is empty where
    // the dialog has none (a plan's).
    QString toolLine;
    QString description;
    QString command;
    // The places in `command` where two rows of the box were read as one
    // line (the first reaching the box's edge: Claude Code broke a word
    // longer than the box there), where a line break of the command itself
    // would look the same.
    QList<qsizetype> commandJoins;
    // The question, whole: the lines of its paragraph joined by blanks.
    QString question;
    QList<DialogOption> options;
    // Whether the screen numbers the options ("1. Yes"): a number key picks
    // one of the first nine. Options shown without numbers ("❯ No", "  Yes")
    // are picked by moving the pointer to one and pressing Enter.
    bool numbered = true;
    // The option the pointer ("❯") is on, counted from 0; a dialog is only
    // read with one.
    int pointer = -1;
    // Whether the footer says Escape cancels ("esc to cancel"): Claude Code
    // records that as a refusal, whatever option the pointer is on.
    bool escapeCancels = false;
    // Everything the dialog shows above its options (tool line,
    // description, command box, notes, question), its lines joined and runs
    // of blanks folded to one: the same for the dialog redrawn at another
    // width.
    QString text;

    bool operator==(const TerminalDialog &) const = default;

    // The option labels, in order.
    QStringList labels() const;
    // Whether `text` is this dialog's question, compared whole (blanks and
    // line breaks alike).
    bool asks(const QString &text) const;
    // Whether the command box shows `text` (blanks and line breaks alike:
    // a narrow pane wraps a command), read joined or not where a word was
    // broken at the box's edge.
    bool showsCommand(const QString &text) const;
    // Still the dialog `before` was, wherever the pointer is now: the same
    // text (line breaks and runs of blanks aside: the dialog redrawn at
    // another width is the same one), footer and options (their texts
    // blanks aside: a word longer than its row is broken where the row
    // ends), except what is typed into a text field (shown in place of its
    // label).
    bool sameDialog(const TerminalDialog &before) const;
    // The option that reads `label` (with `whole`), else the one `label`
    // starts: its index from 0; NoOption when none does, SeveralOptions when
    // more than one starts with it (a name that does not tell which). Where
    // none does as read, blanks and line breaks are left aside (the option
    // read at another width, a long word of it broken elsewhere).
    static constexpr int NoOption = -1;
    static constexpr int SeveralOptions = -2;
    int optionFor(const QString &label, bool whole) const;
    // The option under the pointer is a text field.
    bool pointerOnTextField() const
    {
        return pointer >= 0 && pointer < options.size() && options.at(pointer).textField;
    }
};

// Claude Code's dialog on a screen (one pane's capture, a line a row), or
// none. Only the block under the screen's last full-width rule ("─" or "▔";
// the whole screen when a tall dialog pushed its rule off the top) is read,
// and only when it ends in a footer of key hints and holds options with the
// "❯" pointer on exactly one: numbered 1, 2, ... or, without numbers, one a
// line at one column; at least two. A numbered list without the pointer (a
// model's own), text a tool printed above the block, and a block of another
// shape read as none. A dialog whose command is not seen whole reads as
// none too: its command box with a rule inside (a command prints any line:
// which rule closes the box cannot be told) or cut off at the top of the
// screen, or anything but Claude Code's own notes between the box and the
// question. One pass over the screen.
std::optional<TerminalDialog> readTerminalDialog(const QString &screen);

// What is typed into Claude Code's prompt, where the screen ends in it: the
// input box between the last two full-width rules, its first line after the
// "❯ " and the lines under it at their column, joined by line breaks ("" for
// an empty prompt). None where the screen shows no prompt there (a dialog,
// the transcript view, another program).
std::optional<QString> readPromptInput(const QString &screen);

// Claude Code's prompt as readPromptInput reads it, with the rows (from 0)
// its input lines stand on: from `firstRow` (the "❯ " line) to `lastRow`.
struct PromptBox
{
    QString input;
    qsizetype firstRow = -1;
    qsizetype lastRow = -1;
};
std::optional<PromptBox> readPromptBox(const QString &screen);

} // namespace halcyra::terminal
