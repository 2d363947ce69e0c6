#include "dialogpick.h"

#include "platform/logging.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

HALCYRA_DEFINE_LOG(lcPick, "Approval")

namespace halcyra::terminal {

namespace {

// The pointer's moves from `from` to `to`.
QStringList moves(int from, int to)
{
    return QStringList(std::abs(to - from), to > from ? QStringLiteral("Down") : QStringLiteral("Up"));
}

bool fieldAt(const TerminalDialog &read, int index)
{
    return index >= 0 && index < read.options.size() && read.options.at(index).textField;
}

PickFailure failure(PickFailure::Reason reason, const QString &message)
{
    return PickFailure{reason, message};
}

// `text` as a regular expression for tmux's pane search (POSIX extended,
// inside a format): letters, digits, blanks and characters beyond ASCII as
// they stand, every other character as the one-character set that holds it,
// with what the format itself reads ("#", "}" and ",") escaped for it.
QString searchPattern(QStringView text)
{
    QString pattern;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 128 || c.isLetterOrNumber() || c == u' ') {
            pattern += c;
            continue;
        }
        switch (u) {
        case u'#':
            pattern += QStringLiteral("[##]");
            break;
        case u'}':
            pattern += QStringLiteral("[#}]");
            break;
        case u',':
            pattern += QStringLiteral("[#,]");
            break;
        case u']':
            pattern += QStringLiteral("[]]");
            break;
        case u'^':
            pattern += QStringLiteral("\\^");
            break;
        default:
            pattern += u'[' + c + u']';
        }
    }
    return pattern;
}

// What tmux's pane search compares: a row without its trailing blanks.
QString rowText(QString line)
{
    while (!line.isEmpty() && line.back().isSpace())
        line.chop(1);
    return line;
}

// What `keys` type where they are not taken as a dialog's keys: their
// characters (a digit); names such as Escape or Down type nothing.
QString typedBy(const QStringList &keys)
{
    QString typed;
    for (const QString &key : keys) {
        if (key.size() == 1 && key.at(0).isPrint())
            typed += key;
    }
    return typed;
}

// Whether Claude Code has keys on its terminal `tty` it has not read yet.
bool inputWaiting(const QString &tty)
{
    if (tty.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(QStringLiteral("/dev/") + tty);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int waiting = 0;
    const bool read = ::ioctl(fd, FIONREAD, &waiting) == 0;
    ::close(fd);
    return read && waiting > 0;
}

// The lines that tell the dialog `screen` shows is still there: its
// pointer's (the last "❯" on the screen) and its footer (the last line that
// is not blank), each on its row.
QString dialogStillShown(const QString &screen)
{
    const QStringList lines = screen.split(QLatin1Char('\n'));
    QList<std::pair<qsizetype, QString>> rows;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines.at(i).contains(u'❯')) {
            rows.append({i + 1, lines.at(i)});
            break;
        }
    }
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!lines.at(i).trimmed().isEmpty()) {
            if (rows.isEmpty() || rows.first().first != i + 1)
                rows.append({i + 1, lines.at(i)});
            break;
        }
    }
    return linesShownCondition(rows);
}

} // namespace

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
    if (read.escapeCancels)
        return {QStringLiteral("Escape")};
    return keysToChoose(read, now, noOption);
}

QString linesShownCondition(const QList<std::pair<qsizetype, QString>> &rows)
{
    QString condition;
    for (const auto &[row, line] : rows) {
        const QString shown =
            QStringLiteral("#{==:#{C/r:^%1$},%2}").arg(searchPattern(rowText(line))).arg(row);
        condition = condition.isEmpty() ? shown : QStringLiteral("#{&&:%1,%2}").arg(condition, shown);
    }
    return condition.isEmpty() ? QStringLiteral("0") : condition;
}

DialogPicker::DialogPicker(Tmux &tmux, const platform::ProcessTable &processes, QString paneId,
                           std::optional<qint64> claudePid)
    : m_tmux(tmux), m_processes(processes), m_paneId(std::move(paneId)), m_claudePid(claudePid)
{
}

PickOutcome DialogPicker::choose(const TerminalDialog &read, int index)
{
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
    if (!read.escapeCancels && (noOption < 0 || noOption >= read.options.size() || fieldAt(read, noOption)))
        return std::unexpected(
            failure(PickFailure::Reason::NoKey,
                    QStringLiteral("Claude Code's dialog has no way to refuse from here")));
    return press(read, [&](const TerminalDialog &now) { return keysToRefuse(read, now, noOption); });
}

std::optional<TerminalDialog> DialogPicker::shown()
{
    const auto screen = m_tmux.capturePane(m_paneId);
    return screen ? readTerminalDialog(*screen) : std::nullopt;
}

std::optional<PickFailure> DialogPicker::paneRefuses(QString &tty)
{
    const auto state = m_tmux.paneFormat(m_paneId, QStringLiteral("#{pane_in_mode} #{pane_tty}"));
    if (!state)
        return failure(PickFailure::Reason::Tmux, m_tmux.lastError());
    const QString &line = *state;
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
    // The keys go in with tmux's check that the pane still shows the dialog
    // as the check saw it: a key of the user's that answered it meanwhile
    // (drawn by then) leaves the pick's keys unpressed. A pointer moved, or
    // a line that came and went, is looked at again.
    constexpr int kChecks = 5;
    std::optional<TerminalDialog> before;
    QStringList keys;
    QString promptBefore;
    for (int check = 0;; ++check) {
        const auto screen = m_tmux.capturePane(m_paneId);
        if (!screen)
            return std::unexpected(failure(PickFailure::Reason::Tmux, m_tmux.lastError()));
        before = readTerminalDialog(*screen);
        if (!before || !before->sameDialog(read))
            return std::unexpected(
                check == 0
                    ? failure(PickFailure::Reason::NotShown,
                              QStringLiteral("Claude Code no longer shows the dialog the card answers"))
                    : failure(PickFailure::Reason::Gone,
                              QStringLiteral("Claude Code's dialog went before the answer reached it")));
        keys = keysFor(*before);
        if (keys.isEmpty())
            return std::unexpected(
                failure(PickFailure::Reason::NoKey,
                        QStringLiteral("Claude Code's dialog has no key for this answer")));
        // What Claude Code's prompt holds, where the screen shows it beside
        // the dialog; else nothing (it asks in its dialog over an empty one).
        promptBefore = readPromptInput(*screen).value_or(QString());
        if (check == 0 && m_beforeKeys)
            m_beforeKeys();
        // One command: nothing of tmux's comes between the check and the
        // keys, or between the moves and the Enter.
        const std::optional<bool> pressed = m_tmux.pressKeysIf(m_paneId, dialogStillShown(*screen), keys);
        if (!pressed)
            return std::unexpected(failure(PickFailure::Reason::Tmux, m_tmux.lastError()));
        if (*pressed)
            break;
        if (check + 1 == kChecks)
            return std::unexpected(
                failure(PickFailure::Reason::NotShown,
                        QStringLiteral("Claude Code's dialog kept changing: answer it in the terminal")));
    }
    qCInfo(lcPick).noquote() << "Pressed" << keys.join(QLatin1Char(' ')) << "in Claude Code's dialog in"
                             << m_paneId;
    const QString typed = typedBy(keys);
    if (m_afterKeys)
        m_afterKeys();

    // Where the keys went, as the screen shows once the dialog went. Keys
    // that type nothing (Escape, moves, Enter) went to the dialog; a digit
    // is looked for in Claude Code's prompt, read once Claude Code took
    // every key waiting on its terminal, and read again.
    QElapsedTimer waited;
    waited.start();
    bool gone = false;
    std::optional<QString> first;
    while (true) {
        const auto screen = m_tmux.capturePane(m_paneId);
        const std::optional<TerminalDialog> now = screen ? readTerminalDialog(*screen) : std::nullopt;
        if (screen && !(now && now->sameDialog(read))) {
            // Gone, by the looks of it: looked at once more, since a screen
            // caught while it is drawn anew may show no dialog.
            if (typed.isEmpty() && gone)
                return PickLanding{PickLanding::Where::Dialog, typed, !promptBefore.isEmpty(), false};
            gone = true;
            std::optional<QString> prompt = readPromptInput(*screen);
            // Claude Code asks in a dialog of its own (the next one) only
            // over an empty prompt.
            if (!prompt && now)
                prompt = QString();
            if (!typed.isEmpty() && prompt && !inputWaiting(tty)) {
                if (first)
                    return land(typed, promptBefore, *first, *prompt, *screen, tty);
                first = prompt;
            }
        } else {
            gone = false;
            first.reset();
        }
        if (waited.elapsed() >= m_goneWait.count())
            break;
        QThread::msleep(gone && !typed.isEmpty() ? 50 : 100);
    }
    if (gone && typed.isEmpty())
        return PickLanding{PickLanding::Where::Dialog, typed, !promptBefore.isEmpty(), false};
    if (gone) {
        qCWarning(lcPick).noquote() << "Claude Code's dialog in" << m_paneId
                                    << "went, but its prompt could not be read";
        return PickLanding{PickLanding::Where::Unclear, typed, !promptBefore.isEmpty(), false};
    }
    qCInfo(lcPick).noquote() << "Claude Code's dialog in" << m_paneId << "stayed; putting it back";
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

PickLanding DialogPicker::land(const QString &typed, const QString &before, const QString &first,
                               const QString &then, const QString &screen, const QString &tty)
{
    PickLanding landing{PickLanding::Where::Dialog, typed, !before.isEmpty(), false};
    const QString typedAfter = before + typed;
    if (first.startsWith(typedAfter)) {
        // The dialog had gone: what the keys typed stands in the prompt,
        // right after what it held. Taken back only where nothing else came.
        landing.where = PickLanding::Where::Prompt;
        if (first == typedAfter && then == typedAfter)
            landing.takenBack = takeBack(typed, screen, tty);
        qCWarning(lcPick).noquote() << "Claude Code's dialog in" << m_paneId
                                    << "had gone: the pick's keys went to its prompt;"
                                    << (landing.takenBack ? "taken back out" : "left there");
        return landing;
    }
    // More than before, what the keys typed among it (or coming next, drawn
    // late): the user's typing or the pick's, which cannot be told.
    if (!first.startsWith(before) || first.mid(before.size()).contains(typed) ||
        then.startsWith(typedAfter)) {
        landing.where = PickLanding::Where::Unclear;
        qCWarning(lcPick).noquote() << "Claude Code's dialog in" << m_paneId
                                    << "went, and its prompt holds text typed meanwhile: where the pick's "
                                       "keys went cannot be told";
    }
    return landing;
}

bool DialogPicker::takeBack(const QString &typed, const QString &screen, const QString &tty)
{
    const std::optional<PromptBox> box = readPromptBox(screen);
    // A key Claude Code has not read yet could be the one a Backspace takes.
    if (!box || inputWaiting(tty))
        return false;
    const QStringList lines = screen.split(QLatin1Char('\n'));
    QList<std::pair<qsizetype, QString>> rows;
    for (qsizetype row = box->firstRow; row <= box->lastRow && row < lines.size(); ++row)
        rows.append({row + 1, lines.at(row)});
    const std::optional<bool> pressed = m_tmux.pressKeysIf(
        m_paneId, linesShownCondition(rows), QStringList(typed.size(), QStringLiteral("BSpace")));
    if (!pressed)
        qCWarning(lcPick).noquote() << "Could not take the pick's keys back out of Claude Code's prompt:"
                                    << m_tmux.lastError();
    return pressed.value_or(false);
}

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
        const qsizetype typed = was == read.options.at(now->pointer).label && is != was ? is.size()
                                : is.startsWith(was) ? is.size() - was.size()
                                                     : 0;
        keys << QStringList(typed, QStringLiteral("BSpace"));
    }
    keys << moves(now->pointer, before.pointer);
    if (!keys.isEmpty() && !m_tmux.pressKeys(m_paneId, keys))
        qCWarning(lcPick).noquote() << "Could not put Claude Code's dialog back:" << m_tmux.lastError();
}

void DialogPicker::dropPendingInput(const QString &tty) const
{
    if (tty.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(QStringLiteral("/dev/") + tty);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::tcflush(fd, TCIFLUSH) != 0)
        qCWarning(lcPick).noquote() << "Could not drop the keys waiting in" << tty;
    ::close(fd);
}

} // namespace halcyra::terminal
