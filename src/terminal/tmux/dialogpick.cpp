#include "dialogpick.h"

#include "platform/logging.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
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

// Every clause of tmux's formats, as one that reads 1 only where each does.
QString allOf(const QStringList &clauses)
{
    QString condition;
    for (const QString &clause : clauses)
        condition = condition.isEmpty() ? clause : QStringLiteral("#{&&:%1,%2}").arg(condition, clause);
    return condition.isEmpty() ? QStringLiteral("0") : condition;
}

// A rule across the screen (`indented`: drawn from a column further in, as
// a plan dialog's over its question is).
bool ruleRow(QStringView line, bool indented)
{
    const QStringView rule = indented ? line.trimmed() : line;
    return rule.size() >= 20 && (rule.startsWith(u'─') || rule.startsWith(u'▔')) &&
           std::all_of(rule.cbegin(), rule.cend(),
                       [](QChar c) { return c == u'─' || c == u'▔' || c.isSpace(); });
}

// The lines that tell the dialog `screen` shows is still there as read:
// every line of its block (from the screen's last rule from its first
// column, else its last indented one, else its top, down to its footer), each on its row; lines blank or
// shown higher up too are left out (tmux's pane search finds a line's first row only).
QList<std::pair<qsizetype, QString>> dialogRows(const QString &screen)
{
    const QStringList lines = screen.split(QLatin1Char('\n'));
    qsizetype top = -1;
    for (const bool indented : {false, true}) {
        for (qsizetype i = lines.size() - 1; i >= 0 && top < 0; --i) {
            if (ruleRow(lines.at(i), indented))
                top = i;
        }
    }
    top = std::max<qsizetype>(top, 0);
    QSet<QString> seen;
    for (qsizetype i = 0; i < top; ++i)
        seen.insert(rowText(lines.at(i)));
    QList<std::pair<qsizetype, QString>> rows;
    for (qsizetype i = top; i < lines.size(); ++i) {
        const QString text = rowText(lines.at(i));
        if (!text.trimmed().isEmpty() && !seen.contains(text))
            rows.append({i + 1, lines.at(i)});
        seen.insert(text);
    }
    return rows;
}

// A clause that reads 1 while the pane is in no mode (copy mode takes keys
// as tmux's own).
QString noMode()
{
    return QStringLiteral("#{==:#{pane_in_mode},0}");
}

// A clause that reads 1 while tmux's session of the pane had no key from
// any client from second `since` on (tmux keeps whole seconds; a session's
// start and a client's attaching count as its activity too).
QString noKeySince(qint64 since)
{
    return QStringLiteral("#{e|<|:#{session_activity},%1}").arg(since);
}

qint64 wallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The tmux second from which a key came within `quiet` before now.
qint64 settledSince(std::chrono::milliseconds quiet)
{
    return (wallMs() - quiet.count()) / 1000;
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
    // The dialog's own numbered No: where Claude Code took another answer
    // first, the digit types a character into what it shows next, where
    // Escape would stop the command the user let run.
    if (read.numbered && noOption >= 0 && noOption < read.options.size()) {
        const QStringList digit = keysToChoose(read, now, noOption);
        if (digit.size() == 1)
            return digit;
    }
    if (read.escapeCancels)
        return {QStringLiteral("Escape")};
    return keysToChoose(read, now, noOption);
}

QString linesShownCondition(const QList<std::pair<qsizetype, QString>> &rows)
{
    QStringList clauses;
    for (const auto &[row, line] : rows)
        clauses << QStringLiteral("#{==:#{C/r:^%1$},%2}").arg(searchPattern(rowText(line))).arg(row);
    return allOf(clauses);
}

qint64 KeyTimes::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void KeyTimes::notePress(qint64 atMs)
{
    QMutexLocker lock(&m_mutex);
    m_presses.append(atMs);
    if (m_presses.size() > 64)
        m_presses.removeFirst();
}

int KeyTimes::pressesBetween(qint64 fromMs, qint64 toMs) const
{
    QMutexLocker lock(&m_mutex);
    return int(std::count_if(m_presses.cbegin(), m_presses.cend(),
                             [&](qint64 at) { return at >= fromMs && at <= toMs; }));
}

DialogPicker::DialogPicker(Tmux &tmux, const platform::ProcessTable &processes, QString paneId,
                           std::optional<qint64> claudePid)
    : m_tmux(tmux), m_processes(processes), m_paneId(std::move(paneId)), m_claudePid(claudePid)
{
}

PickOutcome DialogPicker::answer(const CardAnswer &answer)
{
    const auto screen = m_tmux.capturePane(m_paneId);
    const auto dialog = screen ? readTerminalDialog(*screen) : std::nullopt;
    const auto asks = [&](const QString &question) { return dialog->asks(question); };
    // A request whose dialog was never read, or no longer waits (its dialog
    // went), takes no key: another dialog may stand there.
    if (!dialog || !answer.shown || std::none_of(answer.questions.cbegin(), answer.questions.cend(), asks) ||
        !dialog->sameDialog(*answer.shown))
        return std::unexpected(failure(
            PickFailure::Reason::NotShown,
            answer.hidden
                ? QStringLiteral("Claude Code's dialog is hidden in its terminal for the moment: answer "
                                 "once it shows again")
                : QStringLiteral("Claude Code does not show the dialog the card answers")));
    const int index = dialog->optionFor(answer.label, answer.wholeLabel);
    if (index == TerminalDialog::SeveralOptions)
        return std::unexpected(
            failure(PickFailure::Reason::NoKey,
                    QStringLiteral("Claude Code's dialog offers more than one \"%1\"").arg(answer.label)));
    if (index < 0 && !answer.refusal)
        return std::unexpected(
            failure(PickFailure::Reason::NoKey,
                    QStringLiteral("Claude Code's dialog does not offer \"%1\"").arg(answer.label)));
    if (index < 0)
        qCInfo(lcPick).noquote() << "Refusing Claude Code's dialog in" << m_paneId << "without an option";
    else
        qCInfo(lcPick).noquote() << (answer.refusal ? "Refusing by option" : "Choosing option") << index + 1
                                 << "in Claude Code's dialog in" << m_paneId;
    return answer.refusal ? refuse(*dialog, index) : choose(*dialog, index);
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

bool DialogPicker::desktopStill(qint64 atMs, bool answering) const
{
    if (!m_hands.desktopKeys)
        return true;
    const KeyTimes &keys = *m_hands.desktopKeys;
    const qint64 quiet = QuietBefore.count();
    if (!answering)
        return keys.pressesBetween(atMs - quiet, atMs) == 0;
    // The card's own answering key comes with its answer (the desktop's
    // monitor may tell of it a moment before or after the card does); any
    // other key in the settle time before it was the user's hands moving.
    constexpr qint64 kAnsweringKey = 150;
    constexpr qint64 kReportedLate = 50;
    return keys.pressesBetween(atMs - quiet, atMs - kAnsweringKey - 1) == 0 &&
           keys.pressesBetween(atMs - kAnsweringKey, atMs + kReportedLate) <= 1;
}

PickOutcome DialogPicker::press(const TerminalDialog &read,
                                const std::function<QStringList(const TerminalDialog &now)> &keysFor)
{
    QString tty;
    QElapsedTimer waited;
    waited.start();
    // Whether the hands were still is first asked at the card's answer,
    // then at each look again.
    bool answering = m_hands.answeredAtMs > 0;
    const char *waitingFor = nullptr;
    const auto waitForStill = [&](const char *why) {
        if (why != waitingFor)
            qCInfo(lcPick).noquote() << "Waiting to answer Claude Code's dialog in" << m_paneId << "-" << why;
        waitingFor = why;
        if (waited.elapsed() >= m_stillWait.count())
            return false;
        QThread::msleep(100);
        return true;
    };
    const auto busy = [] {
        return std::unexpected(
            failure(PickFailure::Reason::Busy,
                    QStringLiteral("Keys kept coming into Claude Code's terminal: the card's "
                                   "answer was left to it; answer there")));
    };
    std::optional<TerminalDialog> before;
    QStringList keys;
    QString promptBefore;
    bool hooked = false;
    for (int check = 0;; ++check) {
        // A pane in copy mode takes keys as tmux's own, a stopped Claude
        // Code reads them only once it goes on, into whatever it shows then.
        if (auto refused = paneRefuses(tty))
            return std::unexpected(*refused);
        const auto first = m_tmux.capturePane(m_paneId);
        if (!first)
            return std::unexpected(failure(PickFailure::Reason::Tmux, m_tmux.lastError()));
        before = readTerminalDialog(*first);
        if (!before || !before->sameDialog(read))
            return std::unexpected(
                check == 0
                    ? failure(PickFailure::Reason::NotShown,
                              QStringLiteral("Claude Code no longer shows the dialog the card answers"))
                    : failure(PickFailure::Reason::Gone,
                              QStringLiteral("Claude Code's dialog went before the answer reached it")));
        if (keysFor(*before).isEmpty())
            return std::unexpected(
                failure(PickFailure::Reason::NoKey,
                        QStringLiteral("Claude Code's dialog has no key for this answer")));
        const qint64 at = answering ? m_hands.answeredAtMs : KeyTimes::nowMs();
        const bool still = desktopStill(at, answering);
        answering = false;
        if (!still) {
            if (!waitForStill("a key was pressed on the desktop"))
                return busy();
            continue;
        }
        // tmux tells of the last key any client sent into the pane's
        // session, to the second.
        const auto settled = m_tmux.paneFormat(m_paneId, noKeySince(settledSince(QuietBefore)));
        if (!settled)
            return std::unexpected(failure(PickFailure::Reason::Tmux, m_tmux.lastError()));
        if (*settled != u"1") {
            if (!waitForStill("a key came into its tmux session"))
                return busy();
            continue;
        }
        // The dialog the same on two reads apart, the last right before the
        // keys, and no key of the user's waiting for Claude Code to read it.
        QThread::msleep(ReadsApart.count());
        const auto screen = m_tmux.capturePane(m_paneId);
        if (!screen)
            return std::unexpected(failure(PickFailure::Reason::Tmux, m_tmux.lastError()));
        const std::optional<TerminalDialog> again = readTerminalDialog(*screen);
        if (!again || !again->sameDialog(read))
            return std::unexpected(
                failure(PickFailure::Reason::Gone,
                        QStringLiteral("Claude Code's dialog went before the answer reached it")));
        // The dialog's own rows, the same (what runs above it, an agent's
        // progress, may change meanwhile).
        if (dialogRows(*screen) != dialogRows(*first) || inputWaiting(tty)) {
            if (!waitForStill("its screen changed, or a key waits on its terminal"))
                return busy();
            continue;
        }
        before = again;
        keys = keysFor(*before);
        // What Claude Code's prompt holds, where the screen shows it beside
        // the dialog; else nothing (it asks in its dialog over an empty one).
        promptBefore = readPromptInput(*screen).value_or(QString());
        if (m_beforeKeys && !hooked) {
            hooked = true;
            m_beforeKeys();
        }
        // One command: tmux checks the whole dialog as last read, its pane
        // in no mode and no key from a client since the settle time, and
        // nothing of tmux's comes between that and the keys, or between the
        // moves and the Enter.
        const QString condition = allOf(
            {noMode(), noKeySince(settledSince(QuietBefore)), linesShownCondition(dialogRows(*screen))});
        const std::optional<bool> pressed = m_tmux.pressKeysIf(m_paneId, condition, keys);
        if (!pressed)
            return std::unexpected(failure(PickFailure::Reason::Tmux, m_tmux.lastError()));
        if (*pressed)
            break;
        if (!waitForStill("the pane changed as the keys were to go in"))
            return busy();
    }
    PickLanding landing;
    landing.pressedAtMs = KeyTimes::nowMs();
    landing.pressedAtSecs = wallMs() / 1000;
    landing.promptBefore = promptBefore;
    landing.promptHeldText = !promptBefore.isEmpty();
    landing.typed = typedBy(keys);
    qCInfo(lcPick).noquote() << "Pressed" << keys.join(QLatin1Char(' ')) << "in Claude Code's dialog in"
                             << m_paneId;
    const QString &typed = landing.typed;
    if (m_afterKeys)
        m_afterKeys();

    // Where the keys went, as the screen shows once the dialog went. Keys
    // that type nothing (Escape, moves, Enter) went to the dialog; a digit
    // is looked for in Claude Code's prompt, read once Claude Code took
    // every key waiting on its terminal, and read again.
    waited.restart();
    bool gone = false;
    std::optional<QString> firstPrompt;
    while (true) {
        const auto screen = m_tmux.capturePane(m_paneId);
        const std::optional<TerminalDialog> now = screen ? readTerminalDialog(*screen) : std::nullopt;
        if (screen && !(now && now->sameDialog(read))) {
            // Gone, by the looks of it: looked at once more, since a screen
            // caught while it is drawn anew may show no dialog.
            if (typed.isEmpty() && gone)
                return landing;
            gone = true;
            std::optional<QString> prompt = readPromptInput(*screen);
            // Claude Code asks in a dialog of its own (the next one) only
            // over an empty prompt.
            if (!prompt && now)
                prompt = QString();
            if (!typed.isEmpty() && prompt && !inputWaiting(tty)) {
                if (firstPrompt)
                    return land(landing, *firstPrompt, *prompt);
                firstPrompt = prompt;
            }
        } else {
            gone = false;
            firstPrompt.reset();
        }
        if (waited.elapsed() >= m_goneWait.count())
            break;
        QThread::msleep(gone && !typed.isEmpty() ? 50 : 100);
    }
    if (gone && typed.isEmpty())
        return landing;
    if (gone) {
        qCWarning(lcPick).noquote() << "Claude Code's dialog in" << m_paneId
                                    << "went, but its prompt could not be read";
        landing.where = PickLanding::Where::Unclear;
        return landing;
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

PickLanding DialogPicker::land(PickLanding landing, const QString &first, const QString &then)
{
    const QString &before = landing.promptBefore;
    const QString typedAfter = before + landing.typed;
    landing.promptAfter = then;
    if (first.startsWith(typedAfter)) {
        // The dialog had gone: what the keys typed stands in the prompt,
        // right after what it held (or a key of the user's typed the same).
        landing.where = PickLanding::Where::Prompt;
        qCWarning(lcPick).noquote() << "Claude Code's dialog in" << m_paneId
                                    << "had gone: the pick's keys went to its prompt";
        return landing;
    }
    // More than before, what the keys typed among it (or coming next, drawn
    // late): the user's typing or the pick's, which cannot be told.
    if (!first.startsWith(before) || first.mid(before.size()).contains(landing.typed) ||
        then.startsWith(typedAfter)) {
        landing.where = PickLanding::Where::Unclear;
        qCWarning(lcPick).noquote() << "Claude Code's dialog in" << m_paneId
                                    << "went, and its prompt holds text typed meanwhile: where the pick's "
                                       "keys went cannot be told";
    }
    return landing;
}

bool DialogPicker::takeBack(const PickLanding &landing)
{
    if (landing.typed.isEmpty() || landing.where != PickLanding::Where::Prompt)
        return false;
    const auto tty = m_tmux.paneFormat(m_paneId, QStringLiteral("#{pane_tty}"));
    if (!tty)
        return false;
    const QString bare = bareTty(*tty);
    const QString expected = landing.promptBefore + landing.typed;
    // The prompt exactly as the keys left it, on two reads, nothing of the
    // user's waiting unread, and no key of the user's on the desktop since.
    std::optional<QString> screen;
    for (int read = 0; read < 2; ++read) {
        if (read > 0)
            QThread::msleep(ReadsApart.count());
        screen = m_tmux.capturePane(m_paneId);
        const std::optional<PromptBox> box = screen ? readPromptBox(*screen) : std::nullopt;
        if (!box || box->input != expected || inputWaiting(bare))
            return false;
    }
    if (m_hands.desktopKeys &&
        m_hands.desktopKeys->pressesBetween(landing.pressedAtMs, KeyTimes::nowMs()) > 0)
        return false;
    const std::optional<PromptBox> box = readPromptBox(*screen);
    const QStringList lines = screen->split(QLatin1Char('\n'));
    QList<std::pair<qsizetype, QString>> rows;
    for (qsizetype row = box->firstRow; row <= box->lastRow && row < lines.size(); ++row)
        rows.append({row + 1, lines.at(row)});
    // tmux tells a client's key only to the second: one in the second of
    // the keys may have come after them.
    const std::optional<bool> pressed = m_tmux.pressKeysIf(
        m_paneId, allOf({noMode(), noKeySince(landing.pressedAtSecs), linesShownCondition(rows)}),
        QStringList(landing.typed.size(), QStringLiteral("BSpace")));
    if (!pressed)
        qCWarning(lcPick).noquote() << "Could not take the pick's keys back out of Claude Code's prompt:"
                                    << m_tmux.lastError();
    if (pressed.value_or(false))
        qCInfo(lcPick).noquote() << "Took the pick's keys back out of Claude Code's prompt in" << m_paneId;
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
