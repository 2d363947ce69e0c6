#pragma once

#include "platform/processsnapshot.h"
#include "terminal/tmux/claudedialog.h"
#include "terminal/tmux/tmux.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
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
        Busy,      // the user's hands were not still for the whole answer wait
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
    // `typed` was taken back out (DialogPicker::takeBack).
    bool takenBack = false;
    // What the prompt held before the keys, and as last read after them
    // (none: not read).
    QString promptBefore;
    std::optional<QString> promptAfter;
    // When the keys went in: the steady clock's ms (KeyTimes::nowMs) and
    // the wall clock's seconds (tmux's activity times are those).
    qint64 pressedAtMs = 0;
    qint64 pressedAtSecs = 0;

    bool operator==(const PickLanding &) const = default;
};

// The desktop's key presses, by when each came (the steady clock's ms):
// whether the user's hands were still before an answer. Safe to use from
// any thread.
class KeyTimes
{
public:
    static qint64 nowMs();
    void notePress(qint64 atMs = nowMs());
    // The presses from `fromMs` to `toMs`, both included.
    int pressesBetween(qint64 fromMs, qint64 toMs) const;

private:
    mutable QMutex m_mutex;
    QList<qint64> m_presses; // the last few, oldest first
};

// What tells whether the user's hands are still: the desktop's keys (none
// where the app reads no desktop), and when the card's answer was given.
struct Hands
{
    std::shared_ptr<const KeyTimes> desktopKeys;
    qint64 answeredAtMs = 0;
};

// A card's answer to Claude Code's dialog: the dialog read for it (none:
// never read), the questions it may answer, and its option, the one
// `label` starts (`wholeLabel`: the one that reads it); `refusal`: it
// refuses (see keysToRefuse); `hidden`: the dialog was last seen hidden.
struct CardAnswer
{
    std::optional<TerminalDialog> shown;
    QStringList questions;
    QString label;
    bool wholeLabel = false;
    bool refusal = false;
    bool hidden = false;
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
// The keys that refuse: the dialog's own numbered No (`noOption`) as its
// digit where keysToChoose would pick it so (a digit only types a character
// where it lands, while Escape at a command Claude Code already runs stops
// it); else Escape where the footer says it cancels (recorded as a refusal
// wherever the pointer is); else the option `noOption` as keysToChoose picks
// it; none without either.
QStringList keysToRefuse(const TerminalDialog &read, const TerminalDialog &now, int noOption);

// A tmux format (for `if-shell -F`) that reads 1 only while the pane shows
// each text on its row (from 1, at the top of the screen), as the first
// line from the top to read so; trailing blanks aside.
QString linesShownCondition(const QList<std::pair<qsizetype, QString>> &rows);

// Answers Claude Code's dialog in one tmux pane, as a protocol with its
// screen, and holds the model of where a key lands: in this dialog while
// the pane shows it, else in whatever Claude Code shows next (its prompt, a
// digit typed there; the next dialog; a running command, which Escape
// stops). So keys go in only while the user's hands are still: no key
// pressed on the desktop in the settle time before the card's answer (the
// answering key aside), no key sent into the pane's tmux session by any
// client in the settle time tmux can tell, nothing unread on Claude Code's
// terminal, and the very dialog read for the answer
// (`TerminalDialog::sameDialog`) the same on two reads ReadsApart apart;
// tmux checks the whole dialog as the last read saw it, that its pane is in
// no mode and that no client sent a key since, in the command that presses
// them. Where the hands were not still it waits and reads again, and after
// the still wait leaves the answer to the terminal (PickFailure::Busy).
// Never into a stopped Claude Code. Right after the keys the pane tells
// where they went (PickLanding): the dialog took them once it went and
// Claude Code's prompt holds what it held before; what they typed went to
// the prompt when the prompt holds it. Whether the answer counted is for
// Claude Code's record to say; takeBack takes a digit back out only where
// that record shows the dialog answered otherwise. A dialog that stays gets
// back the pointer where it was and loses anything the keys typed into a
// field. Runs tmux synchronously: use it on the tmux worker thread.
class DialogPicker
{
public:
    // `claudePid`: the session's Claude Code, checked for being stopped;
    // without it, every Claude Code process on the pane's terminal is.
    DialogPicker(Tmux &tmux, const platform::ProcessTable &processes, QString paneId,
                 std::optional<qint64> claudePid);

    // How long before the card's answer no desktop key may have been
    // pressed, and no key sent through tmux before the press; how far apart
    // the two reads of the dialog are.
    static constexpr std::chrono::milliseconds QuietBefore{300};
    static constexpr std::chrono::milliseconds ReadsApart{150};

    // Gives the card's answer in the dialog the pane shows, where it is the
    // very dialog read for it, asking one of its questions, and offers its
    // option (a refusal without one: Escape where the footer offers it).
    PickOutcome answer(const CardAnswer &answer);
    // Picks option `index` (from 0) of `read`.
    PickOutcome choose(const TerminalDialog &read, int index);
    // Refuses `read` (see keysToRefuse); `noOption` is the option that says
    // no, -1 when it has none.
    PickOutcome refuse(const TerminalDialog &read, int noOption = -1);

    // How long a dialog answered may take to leave the screen before the
    // answer counts as not taken (a loaded machine redraws late; the wait
    // ends as soon as it goes).
    void setGoneWait(std::chrono::milliseconds wait) { m_goneWait = wait; }
    // How long a pick waits for the user's hands to be still before it
    // leaves the answer to the terminal.
    void setStillWait(std::chrono::milliseconds wait) { m_stillWait = wait; }
    void setHands(Hands hands) { m_hands = std::move(hands); }

    // Takes the digit `landing` typed (gone to Claude Code's prompt) back
    // out, for a pick Claude Code's record shows answered otherwise: only
    // where the prompt reads exactly what it held before and the digit on
    // two reads, Claude Code has no key unread, no key was pressed on the
    // desktop since the keys and tmux tells of no key sent into the pane's
    // session since (checked by tmux with the Backspace, with the prompt's
    // lines on their rows and the pane in no mode). Whether it did.
    bool takeBack(const PickLanding &landing);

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
    // dialog went (`first`) and the one read next (`then`): `landing` holds
    // what the prompt held before the keys.
    PickLanding land(PickLanding landing, const QString &first, const QString &then);
    // Whether the desktop's keys let a press go in at `atMs` (`answering`:
    // the moment of the card's answer, its own key allowed).
    bool desktopStill(qint64 atMs, bool answering) const;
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
    std::chrono::milliseconds m_stillWait{10000};
    Hands m_hands;
    std::function<void()> m_beforeKeys;
    std::function<void()> m_afterKeys;
};

} // namespace halcyra::terminal
