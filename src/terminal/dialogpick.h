#pragma once

#include "platform/processsnapshot.h"
#include "terminal/claudedialog.h"
#include "terminal/tmux.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace halcyra::terminal {

// Why an answer was not picked in Claude Code's dialog, in words the card
// can show.
struct PickFailure
{
    enum class Reason {
        NotShown,  // the pane no longer shows the dialog the answer is for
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

// A pick's outcome: the dialog went (what Claude Code made of the keys is
// for its transcript to tell), or why nothing was picked.
using PickOutcome = std::expected<void, PickFailure>;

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

// Takes `typed` (what a pick typed, e.g. its digit) back out of Claude
// Code's prompt in the pane `paneId`, where the prompt's input ends in it: a
// pick that lost the race with a key in the terminal typed it there once
// the dialog went. Whether it was taken out (the prompt read again without
// it). Runs tmux synchronously.
bool takeBackFromPrompt(Tmux &tmux, const QString &paneId, const QString &typed);

// Answers Claude Code's dialog in one tmux pane, as a protocol with its
// screen: keys go in only while the pane shows, that moment, the very dialog
// read for the answer (`TerminalDialog::sameDialog`), all in one tmux command
// right after that check, and never into a pane in copy mode or a stopped
// Claude Code. The pick counts as made once the dialog left the screen (seen
// gone twice, 100 ms apart: a screen caught mid-redraw shows none); a
// dialog that stays gets back the pointer where it was and loses anything
// the keys typed into a field. Runs tmux synchronously: use it on the tmux
// worker thread.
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
    // of the user's arriving in that moment).
    void setBeforeKeys(std::function<void()> hook) { m_beforeKeys = std::move(hook); }
    // What the last pick's keys would type where they are not taken as keys
    // of the dialog (its digit); empty for Escape, moves and Enter.
    const QString &typed() const { return m_typed; }

private:
    PickOutcome press(const TerminalDialog &read,
                      const std::function<QStringList(const TerminalDialog &now)> &keysFor);
    std::optional<PickFailure> paneRefuses(QString &tty);
    bool claudeStopped(const QString &tty) const;
    std::optional<TerminalDialog> shown();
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
    QString m_typed;
};

} // namespace halcyra::terminal
