/*
 * Works out the tmux keys that pick or refuse an option in Claude Code's terminal dialog, and
 * sends them while checking the screen before and after. Every pick goes through press.
 * paneRefuses rules out copy mode and a stopped Claude Code and yields the pane's terminal device.
 * shown reads the screen again, which must match the dialog read for the answer. The keys are
 * computed from the pointer as it is now and sent in one tmux command. The screen is then polled
 * until the dialog is gone; a dialog that stays is put back. m_typed keeps any printable key so
 * takeBackFromPrompt can remove it from the prompt later.
 */
#include "dialogpick.h"

#include "platform/logging.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

HALCYRA_DEFINE_LOG(lcPick, "Approval")

namespace halcyra::terminal {

namespace {

// The pointer's moves from `from` to `to`.
QStringList moves(int from, int to)
{
    // Example: from 1 to 4 gives three "Down"; from 4 to 1 gives three "Up"; equal positions give
    // an empty list.
    return QStringList(std::abs(to - from), to > from ? QStringLiteral("Down") : QStringLiteral("Up"));
}

bool fieldAt(const TerminalDialog &read, int index)
{
    // Bounds are checked first, so a pointer of -1 or an index past the end is not a field.
    return index >= 0 && index < read.options.size() && read.options.at(index).textField;
}

PickFailure failure(PickFailure::Reason reason, const QString &message)
{
    return PickFailure{reason, message};
}

} // namespace

// Moves need a starting point, so an unknown pointer (negative) gives no keys. Example: a numbered
// dialog and index 2 give "3". An unnumbered one with the pointer on 0 gives Down, Down, Enter.
QStringList keysToChoose(const TerminalDialog &read, const TerminalDialog &now, int index)
{
    if (index < 0 || index >= read.options.size() || fieldAt(read, index) || now.pointer < 0)
        return {};
    // A digit is a pick only where the dialog numbers its options, only for
    // the first nine ("1" of "12" would pick the first), and only while the
    // pointer is off a text field (which takes it as typing).
    if (read.numbered && index < 9 && !fieldAt(read, now.pointer))
        return {QString::number(index + 1)};
    return moves(now.pointer, index) << QStringLiteral("Enter");
}

QStringList keysToRefuse(const TerminalDialog &read, const TerminalDialog &now, int noOption)
{
    // Escape wins even when a no option is given, since it does not depend on the pointer.
    if (read.escapeCancels)
        return {QStringLiteral("Escape")};
    return keysToChoose(read, now, noOption);
}

DialogPicker::DialogPicker(Tmux &tmux, const platform::ProcessTable &processes, QString paneId,
                           std::optional<qint64> claudePid)
    : m_tmux(tmux), m_processes(processes), m_paneId(std::move(paneId)), m_claudePid(claudePid)
{
}

PickOutcome DialogPicker::choose(const TerminalDialog &read, int index)
{
    // fieldAt checks bounds itself, so testing for a text field before the range check is safe for
    // any index.
    if (fieldAt(read, index))
        return std::unexpected(failure(PickFailure::Reason::TextField,
                                       QStringLiteral("\"%1\" takes typing: answer it in the terminal")
                                           .arg(read.options.at(index).label)));
    if (index < 0 || index >= read.options.size())
        return std::unexpected(
            failure(PickFailure::Reason::NoKey, QStringLiteral("Claude Code's dialog has no such option")));
    return press(read, [&](const TerminalDialog &now) { return keysToChoose(read, now, index); });
}

PickOutcome DialogPicker::refuse(const TerminalDialog &read, int noOption)
{
    // With Escape available, noOption is not used, so -1 passes.
    if (!read.escapeCancels && (noOption < 0 || noOption >= read.options.size() || fieldAt(read, noOption)))
        return std::unexpected(
            failure(PickFailure::Reason::NoKey,
                    QStringLiteral("Claude Code's dialog has no way to refuse from here")));
    return press(read, [&](const TerminalDialog &now) { return keysToRefuse(read, now, noOption); });
}

std::optional<TerminalDialog> DialogPicker::shown()
{
    const auto screen = m_tmux.capturePane(m_paneId);
    // None when tmux cannot capture the pane, or when the screen shows no dialog.
    return screen ? readTerminalDialog(*screen) : std::nullopt;
}

std::optional<PickFailure> DialogPicker::paneRefuses(QString &tty)
{
    // The answer reads like "0 /dev/pts/4". The first word is tmux's copy-mode flag and the rest
    // is the pane's device.
    const auto state = m_tmux.paneFormat(m_paneId, QStringLiteral("#{pane_in_mode} #{pane_tty}"));
    if (!state)
        return failure(PickFailure::Reason::Tmux, m_tmux.lastError());
    const QString &line = *state;
    // Filled before either refusal, so press gets the device even when it goes no further.
    tty = bareTty(line.section(QLatin1Char(' '), 1));
    // Keys into a pane in copy mode move tmux's cursor, never Claude Code's.
    if (line.section(QLatin1Char(' '), 0, 0) != QLatin1String("0"))
        return failure(
            PickFailure::Reason::CopyMode,
            QStringLiteral("The session's tmux pane is in copy mode: leave it (q) and answer again"));
    // A stopped Claude Code reads the keys only once it goes on, into
    // whatever it shows then.
    if (claudeStopped(tty))
        return failure(
            PickFailure::Reason::Stopped,
            QStringLiteral("Claude Code is stopped in its terminal: resume it (fg) and answer again"));
    return std::nullopt;
}

// With a known pid, only that process's stopped flag counts; a pid missing from the table counts
// as running. Without one, any stopped Claude Code process on the pane's terminal counts.
bool DialogPicker::claudeStopped(const QString &tty) const
{
    if (m_claudePid && *m_claudePid > 0) {
        const platform::ProcessSnapshot self = m_processes.lineage(*m_claudePid, 1);
        const auto it = self.constFind(*m_claudePid);
        return it != self.cend() && it->stopped;
    }
    const platform::ProcessSnapshot snapshot = m_processes.snapshot();
    return std::any_of(snapshot.cbegin(), snapshot.cend(), [&](const platform::ProcessInfo &process) {
        return process.stopped && process.tty == tty && platform::isClaudeCommand(process.command);
    });
}

PickOutcome DialogPicker::press(const TerminalDialog &read,
                                const std::function<QStringList(const TerminalDialog &now)> &keysFor)
{
    QString tty;
    if (auto refused = paneRefuses(tty))
        return std::unexpected(*refused);
    // Read again right before the keys: the user may have answered, or the dialog may have changed
    // since the card read it.
    const std::optional<TerminalDialog> before = shown();
    if (!before || !before->sameDialog(read))
        return std::unexpected(
            failure(PickFailure::Reason::NotShown,
                    QStringLiteral("Claude Code no longer shows the dialog the card answers")));
    // The keys come from the screen now, not from read, so moves start from where the pointer
    // stands at this moment.
    const QStringList keys = keysFor(*before);
    if (keys.isEmpty())
        return std::unexpected(failure(PickFailure::Reason::NoKey,
                                       QStringLiteral("Claude Code's dialog has no key for this answer")));
    qCInfo(lcPick).noquote() << "Pressing" << keys.join(QLatin1Char(' ')) << "in Claude Code's dialog in"
                             << m_paneId;
    // Only single printable characters are kept (e.g. the digit "3"). tmux key names such as
    // "Down", "Enter" and "Escape" are longer than one character, so they are left out.
    m_typed.clear();
    for (const QString &key : keys) {
        if (key.size() == 1 && key.at(0).isPrint())
            m_typed += key;
    }
    if (m_beforeKeys)
        m_beforeKeys();
    // One command: nothing of tmux's comes between the moves and the Enter.
    if (!m_tmux.pressKeys(m_paneId, keys))
        return std::unexpected(failure(PickFailure::Reason::Tmux, m_tmux.lastError()));

    QElapsedTimer waited;
    waited.start();
    const auto gone = [&] {
        const std::optional<TerminalDialog> now = shown();
        return !now || !now->sameDialog(read);
    };
    // gone is tested before the elapsed time, so even a zero wait looks at the screen once. A
    // dialog that seems gone and shows again on the second look goes back to waiting.
    while (true) {
        // Gone, by the looks of it: looked at once more, since a screen
        // caught while it is drawn anew may show no dialog.
        if (gone()) {
            QThread::msleep(100);
            if (gone())
                return {};
        }
        if (waited.elapsed() >= m_goneWait.count())
            break;
        QThread::msleep(100);
    }
    qCInfo(lcPick).noquote() << "Claude Code's dialog in" << m_paneId << "stayed; putting it back";
    // Checked again after the wait: a process stopped after paneRefuses still holds the keys in
    // its terminal input, and restoring the dialog would add more keys behind them.
    if (claudeStopped(tty)) {
        // Stopped since the check: the keys wait in its terminal.
        dropPendingInput(tty);
        return std::unexpected(failure(PickFailure::Reason::Stopped,
                                       QStringLiteral("Claude Code was stopped in its terminal: nothing was "
                                                      "picked; resume it (fg) and answer again")));
    }
    restore(read, *before);
    return std::unexpected(failure(PickFailure::Reason::NotTaken,
                                   QStringLiteral("Claude Code's dialog did not take the answer")));
}

// Nothing is done unless the same dialog still shows with a known pointer. Keys against another
// screen could act on it.
void DialogPicker::restore(const TerminalDialog &read, const TerminalDialog &before)
{
    const std::optional<TerminalDialog> now = shown();
    if (!now || !now->sameDialog(read) || now->pointer < 0)
        return;
    QStringList keys;
    // Text a key typed into the field under the pointer: what it shows past
    // what it showed before (all of it where it showed its label).
    if (fieldAt(read, now->pointer)) {
        const QString &was = before.options.at(now->pointer).label;
        const QString &is = now->options.at(now->pointer).label;
        // Example: the field shows its label "Tell Claude" before and "3" now, so one BSpace. It
        // showed "ab" before and "ab3" now, so one BSpace. Any other change gives none. Backspaces
        // come before the moves, while the pointer is still on that field.
        const qsizetype typed = was == read.options.at(now->pointer).label && is != was ? is.size()
                                : is.startsWith(was) ? is.size() - was.size()
                                                     : 0;
        keys << QStringList(typed, QStringLiteral("BSpace"));
    }
    keys << moves(now->pointer, before.pointer);
    // Nothing is pressed when there is nothing to undo; a tmux failure here is only logged.
    if (!keys.isEmpty() && !m_tmux.pressKeys(m_paneId, keys))
        qCWarning(lcPick).noquote() << "Could not put Claude Code's dialog back:" << m_tmux.lastError();
}

// Example: the prompt reads "hello3" and typed is "3", so one BSpace goes in. Success means the
// prompt reads exactly "hello" within 2000 ms, polled every 50 ms. Input that does not end in
// typed is left alone.
bool takeBackFromPrompt(Tmux &tmux, const QString &paneId, const QString &typed)
{
    if (typed.isEmpty())
        return false;
    const auto screen = tmux.capturePane(paneId);
    const std::optional<QString> input = screen ? readPromptInput(*screen) : std::nullopt;
    if (!input || !input->endsWith(typed))
        return false;
    const QString kept = input->chopped(typed.size());
    qCInfo(lcPick).noquote() << "Taking" << typed.size()
                             << "typed characters back out of Claude Code's prompt in" << paneId;
    if (!tmux.pressKeys(paneId, QStringList(typed.size(), QStringLiteral("BSpace"))))
        return false;
    // Claude Code draws the prompt again once it took the keys.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 2000) {
        const auto now = tmux.capturePane(paneId);
        if (now && readPromptInput(*now) == kept)
            return true;
        QThread::msleep(50);
    }
    return false;
}

void DialogPicker::dropPendingInput(const QString &tty) const
{
    if (tty.isEmpty())
        return;
    // tty is the bare name (e.g. "pts/4"), so "/dev/" is added. An empty one returns above rather
    // than opening "/dev/".
    const QByteArray path = QFile::encodeName(QStringLiteral("/dev/") + tty);
    // O_NOCTTY keeps the device from becoming this process's controlling terminal. O_NONBLOCK
    // keeps the open from waiting. A failed open gives up without a message.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    // TCIFLUSH discards input the terminal has received but no process has read yet, i.e. the keys
    // just sent.
    if (::tcflush(fd, TCIFLUSH) != 0)
        qCWarning(lcPick).noquote() << "Could not drop the keys waiting in" << tty;
    ::close(fd);
}

} // namespace halcyra::terminal
