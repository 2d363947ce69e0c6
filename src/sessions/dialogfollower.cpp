#include "sessions/dialogfollower.h"

#include <utility>

namespace halcyra::sessions {

DialogFollower::DialogFollower(Reports reports, terminal::TmuxPathFinder &tmuxPaths, QObject *parent)
    : QObject(parent), m_reports(std::move(reports)), m_panes(tmuxPaths)
{
    m_timer.setInterval(Interval);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DialogFollower::readAll);
}

DialogFollower::~DialogFollower() = default;

void DialogFollower::follow(const Key &key, PaneFinder finder)
{
    if (m_followed.contains(key))
        return;
    Followed &followed = m_followed[key];
    followed.finder = std::make_shared<PaneFinder>(std::move(finder));
    followed.generation = ++m_generations;
    // The first read at once: the card waits for the dialog's options.
    readOne(key, followed);
    if (!m_timer.isActive())
        m_timer.start();
}

void DialogFollower::keepOnly(const QSet<Key> &kept)
{
    m_followed.removeIf(
        [&](const auto &entry) { return !kept.contains(entry.key()) && !entry.value().goneAt.isValid(); });
    if (m_followed.isEmpty())
        m_timer.stop();
}

void DialogFollower::nudge(const QString &sessionId)
{
    for (auto it = m_followed.begin(); it != m_followed.end(); ++it)
        if (it.key().first == sessionId)
            it->still = 0;
}

void DialogFollower::readAll()
{
    ++m_ticks;
    // readOne may drop an entry whose lingering ended.
    const QList<Key> keys = m_followed.keys();
    for (const Key &key : keys) {
        const auto it = m_followed.find(key);
        if (it == m_followed.end())
            continue;
        // Still dialogs are read on every second tick, the same ones for all;
        // a pane whose dialog went, at every tick for the next one.
        const quint64 every = !it->goneAt.isValid() && it->still >= StillReads ? 2 : 1;
        if (m_ticks % every == 0)
            readOne(key, *it);
    }
}

DialogFollower::Followed *DialogFollower::current(const Key &key, quint64 generation)
{
    const auto it = m_followed.find(key);
    return it == m_followed.end() || it->generation != generation ? nullptr : &*it;
}

void DialogFollower::readOne(const Key &key, Followed &followed, bool recheck)
{
    if (followed.reading || followed.stopped)
        return;
    if (followed.goneAt.isValid() && followed.goneAt.hasExpired(Linger.count())) {
        // No next dialog came: nothing more to look for.
        m_followed.remove(key);
        if (m_followed.isEmpty())
            m_timer.stop();
        return;
    }
    followed.reading = true;
    const quint64 generation = followed.generation;
    if (!followed.pane) {
        m_jobs.post<std::optional<Pane>>(
            this, [finder = followed.finder] { return (*finder)(); },
            [this, key, generation](std::optional<Pane> pane) {
                Followed *entry = current(key, generation);
                if (!entry)
                    return; // no longer followed
                entry->reading = false;
                if (!pane)
                    return;
                if (!pane->refused.isEmpty()) {
                    entry->stopped = true;
                    if (m_reports.unread)
                        m_reports.unread(key, pane->refused);
                    return;
                }
                entry->pane = std::move(pane);
                entry->readOnce = false;
                readOne(key, *entry);
            });
        return;
    }
    // A screen read for another request, or before the pane was found
    // again, says nothing of what this one saw: it is captured anew.
    const bool force = recheck || !followed.readOnce;
    m_panes.read(followed.pane->serverArgs, followed.pane->paneId, force, this,
                 [this, key, generation, recheck](const terminal::PaneScreen &screen) {
                     Followed *entry = current(key, generation);
                     if (!entry)
                         return;
                     switch (screen.state) {
                     case terminal::PaneScreen::State::Unchanged:
                         ++entry->still;
                         entry->reading = false;
                         return;
                     case terminal::PaneScreen::State::NoAnswer:
                         // Nothing new (or nothing known this time): as it was.
                         entry->reading = false;
                         return;
                     case terminal::PaneScreen::State::Refused:
                         // Not read while the request waits; its card says why.
                         entry->reading = false;
                         entry->stopped = true;
                         if (m_reports.unread)
                             m_reports.unread(key, screen.text);
                         return;
                     case terminal::PaneScreen::State::Unreachable:
                         // Found again at the next read.
                         entry->reading = false;
                         entry->pane.reset();
                         return;
                     case terminal::PaneScreen::State::Read:
                         entry->readOnce = true;
                         entry->still = 0;
                         settle(key, generation,
                                {terminal::readTerminalDialog(screen.text),
                                 terminal::readPromptInput(screen.text).has_value()},
                                recheck);
                         return;
                     }
                 });
}

void DialogFollower::settle(const Key &key, quint64 generation, const Look &look, bool rechecked)
{
    Followed *entry = current(key, generation);
    if (!entry)
        return;
    const std::optional<terminal::TerminalDialog> &dialog = look.dialog;
    if (entry->goneAt.isValid()) {
        // Gone, and looked at for the session's next dialog: another one,
        // seen twice, is told as in its place, and the pane left to it.
        entry->reading = false;
        if (!dialog || dialog->sameDialog(*entry->seen) || !m_reports.replaced)
            return;
        if (!rechecked) {
            entry->reading = true;
            QTimer::singleShot(Recheck, this, [this, key, generation] {
                if (Followed *again = current(key, generation)) {
                    again->reading = false;
                    readOne(key, *again, true);
                }
            });
            return;
        }
        m_followed.remove(key);
        if (m_followed.isEmpty())
            m_timer.stop();
        m_reports.replaced(key, *dialog);
        return;
    }
    if (!entry->seen) {
        entry->reading = false;
        if (dialog) {
            entry->seen = dialog;
            m_reports.read(key, *dialog);
        }
        return;
    }
    if (dialog && dialog->sameDialog(*entry->seen)) {
        entry->reading = false;
        entry->other.reset();
        if (std::exchange(entry->hidden, false) && m_reports.hidden)
            m_reports.hidden(key, false);
        return;
    }
    if (!rechecked) {
        // Gone, by the looks of it: looked at once more, since a screen
        // caught while Claude Code redraws it may show no dialog.
        QTimer::singleShot(Recheck, this, [this, key, generation] {
            if (Followed *again = current(key, generation)) {
                again->reading = false;
                readOne(key, *again, true);
            }
        });
        return;
    }
    if (dialog && m_reports.replaced) {
        // Another dialog, seen twice: told once (the caller may name the
        // call it asks about), and the one read counts as hidden.
        entry->reading = false;
        entry->hidden = true;
        if (entry->other && dialog->sameDialog(*entry->other))
            return;
        entry->other = dialog;
        m_reports.replaced(key, *dialog);
        return;
    }
    if (!look.prompt) {
        // Hidden for the moment: Claude Code still waits in it.
        entry->reading = false;
        if (!std::exchange(entry->hidden, true) && m_reports.hidden)
            m_reports.hidden(key, true);
        return;
    }
    // Gone: told, and the pane looked at a while longer for the next dialog.
    entry->reading = false;
    entry->other.reset();
    entry->goneAt.start();
    m_reports.gone(key);
}

} // namespace halcyra::sessions
