#pragma once

#include "platform/processsnapshot.h"
#include "terminal/tmux/claudedialog.h"
#include "terminal/tmux/tmux.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <utility>

namespace halcyra::terminal {

// Why an answer was not picked in Claude Code's dialog, in words the card
// can show.
struct PickFailure
{
    enum class Reason {
        NotShown,  // the pane no longer shows the dialog the answer is for
        Gone,      // the dialog went between the check and the keys: none was pressed
        CopyMode,  // the pane is in tmux's copy mode: keys would go to tmux
        Stopped,   // Claude Code is stopped (job control): keys would wait for it
        TextField, // the option takes typing, not a pick
        NoKey,     // the dialog has no key that gives this answer
        NotTaken,  // keys went in and the dialog stayed
        Tmux,      // tmux failed
    };
    Reason reason;
    QString message;

    bool operator==(const PickFailure &) const = default;
};

// Where a pick's keys went, as the pane showed it right after them.
struct PickLanding
{
    enum class Where {
        // The dialog took them: it went, and Claude Code's prompt holds what
        // it held before (nothing they typed is in it).
        Dialog,
        // The dialog had gone already (a key in its terminal answered it
        // first): what they typed went on to Claude Code's prompt, right
        // after what the prompt held before.
        Prompt,
        // The dialog went, and the prompt holds more than before, what they
        // typed among it (the user typing meanwhile), or could not be read:
        // whether they went to the dialog or to the prompt cannot be told.
        Unclear,
    };
    Where where = Where::Dialog;
    // What the keys typed where they were not taken as the dialog's (its
    // digit); empty for Escape, moves and Enter, which type nothing.
    QString typed;
    // Whether the prompt held text before the keys (`typed` then stands
    // after it, where it went to the prompt).
    bool promptHeldText = false;
    // Prompt: `typed` was taken back out (the prompt held exactly what it
    // held before and `typed`, checked by tmux with the Backspace).
    bool takenBack = false;

    bool operator==(const PickLanding &) const = default;
};

// A pick's outcome: where its keys went, or why none was pressed.
using PickOutcome = std::expected<PickLanding, PickFailure>;

// The keys (tmux's names) that pick option `index` (from 0) of `read`, the
// dialog as read for the answer, while the pane shows `now`, the same dialog
// with its pointer wherever it is now: the option's number where the dialog
// numbers its options (1 to 9 only, and never while the pointer is on a text
// field, which would take the digit as typing), else the moves from the
// pointer to it and Enter. None for a text field.
QStringList keysToChoose(const TerminalDialog &read, const TerminalDialog &now, int index);
// The keys that refuse: Escape where the footer says it cancels (Claude Code
// records that as the refusal it is, wherever the pointer is), else the
// option `noOption` as keysToChoose picks it; none without either.
QStringList keysToRefuse(const TerminalDialog &read, const TerminalDialog &now, int noOption);

// A tmux format (for `if-shell -F`) that reads 1 only while the pane shows
// each text on its row (from 1, at the top of the screen), as the first
// line from the top to read so; trailing blanks aside.
QString linesShownCondition(const QList<std::pair<qsizetype, QString>> &rows);

// Answers Claude Code's dialog in one tmux pane, as a protocol with its
// screen: keys go in only while the pane shows the very dialog read for the
// answer (`TerminalDialog::sameDialog`), checked by tmux in the command that
// presses them (the dialog's pointer and footer lines where the check saw
// them), and never into a pane in copy mode or a stopped Claude Code. Right
// after the keys the pane tells where they went (PickLanding): the dialog
// took them once it went and Claude Code's prompt holds what it held before;
// what they typed went to the prompt when the prompt holds it, and is taken
// back out only where the prompt holds exactly that more than before (tmux
// checks it with the Backspace). A dialog that stays gets back the pointer
// where it was and loses anything the keys typed into a field. Runs tmux
// synchronously: use it on the tmux worker thread.
class DialogPicker
{
public:
    // `claudePid`: the session's Claude Code, checked for being stopped;
    // without it, every Claude Code process on the pane's terminal is.
    DialogPicker(Tmux &tmux, const platform::ProcessTable &processes, QString paneId,
                 std::optional<qint64> claudePid);

    // Picks option `index` (from 0) of `read`.
    PickOutcome choose(const TerminalDialog &read, int index);
    // Refuses `read` (see keysToRefuse); `noOption` is the option that says
    // no, -1 when it has none.
    PickOutcome refuse(const TerminalDialog &read, int noOption = -1);

    // How long a dialog answered may take to leave the screen before the
    // answer counts as not taken (a loaded machine redraws late; the wait
    // ends as soon as it goes).
    void setGoneWait(std::chrono::milliseconds wait) { m_goneWait = wait; }
    // Called between the check of the screen and the keys (for tests: a key
    // of the user's arriving in that moment), and right after the keys (for
    // tests: the user typing on).
    void setBeforeKeys(std::function<void()> hook) { m_beforeKeys = std::move(hook); }
    void setAfterKeys(std::function<void()> hook) { m_afterKeys = std::move(hook); }

private:
    PickOutcome press(const TerminalDialog &read,
                      const std::function<QStringList(const TerminalDialog &now)> &keysFor);
    std::optional<PickFailure> paneRefuses(QString &tty);
    bool claudeStopped(const QString &tty) const;
    std::optional<TerminalDialog> shown();
    // Where keys that typed `typed` went, from the prompt read first once the
    // dialog went (`first`) and the one read next (`then`, its screen
    // `screen`): `before` is what the prompt held before the keys.
    PickLanding land(const QString &typed, const QString &before, const QString &first, const QString &then,
                     const QString &screen, const QString &tty);
    // Takes `typed` back out of the prompt that `screen` shows holding
    // exactly `before` and it: Backspace, pressed only while the pane still
    // shows the prompt's lines so and Claude Code has no key waiting unread.
    bool takeBack(const QString &typed, const QString &screen, const QString &tty);
    // Puts the dialog back as `before` showed it: what the keys typed into
    // its field removed, its pointer where it was.
    void restore(const TerminalDialog &read, const TerminalDialog &before);
    // Drops keys the terminal holds for a process that is not reading them.
    void dropPendingInput(const QString &tty) const;

    Tmux &m_tmux;
    const platform::ProcessTable &m_processes;
    const QString m_paneId;
    const std::optional<qint64> m_claudePid;
    std::chrono::milliseconds m_goneWait{10000};
    std::function<void()> m_beforeKeys;
    std::function<void()> m_afterKeys;
};

} // namespace halcyra::terminal
