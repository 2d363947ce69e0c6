#include "sessions/dialogfollower.h"

#include <QThread>

namespace halcyra::sessions {

namespace {

// What one read of a pane found.
struct Found
{
    bool reached = false; // the screen was read
    std::optional<terminal::TerminalDialog> dialog;
};

} // namespace

DialogFollower::DialogFollower(Reports reports, QObject *parent)
    : QObject(parent), m_reports(std::move(reports))
{
    m_timer.setInterval(Interval);
    connect(&m_timer, &QTimer::timeout, this, &DialogFollower::readAll);
}

DialogFollower::~DialogFollower() = default;

void DialogFollower::follow(const Key &key, ScreenReader reader)
{
    if (m_followed.contains(key))
        return;
    Followed &followed = m_followed[key];
    followed.reader = std::make_shared<ScreenReader>(std::move(reader));
    followed.generation = ++m_generations;
    // The first read at once: the card waits for the dialog's options.
    readOne(key, followed);
    if (!m_timer.isActive())
        m_timer.start();
}

void DialogFollower::keepOnly(const QSet<Key> &kept)
{
    m_followed.removeIf([&](const auto &entry) { return !kept.contains(entry.key()); });
    if (m_followed.isEmpty())
        m_timer.stop();
}

void DialogFollower::readAll()
{
    for (auto it = m_followed.begin(); it != m_followed.end(); ++it)
        readOne(it.key(), it.value());
}

void DialogFollower::readOne(const Key &key, Followed &followed)
{
    if (followed.reading)
        return;
    followed.reading = true;
    m_jobs.post<Found>(
        this,
        [reader = followed.reader, seen = followed.seen]() -> Found {
            const auto readNow = [&]() -> Found {
                const std::optional<QString> screen = (*reader)();
                if (!screen)
                    return {};
                return {true, terminal::readTerminalDialog(*screen)};
            };
            Found found = readNow();
            // Gone, by the looks of it: looked at once more, since a screen
            // caught while Claude Code redraws it may show no dialog.
            if (seen && found.reached && (!found.dialog || !found.dialog->sameDialog(*seen))) {
                QThread::msleep(150);
                found = readNow();
            }
            return found;
        },
        [this, key, generation = followed.generation](const Found &found) {
            const auto it = m_followed.find(key);
            if (it == m_followed.end() || it->generation != generation)
                return; // no longer followed
            it->reading = false;
            if (!found.reached)
                return;
            if (!it->seen) {
                if (found.dialog) {
                    it->seen = found.dialog;
                    m_reports.read(key, *found.dialog);
                }
                return;
            }
            if (found.dialog && found.dialog->sameDialog(*it->seen))
                return;
            m_followed.erase(it);
            if (m_followed.isEmpty())
                m_timer.stop();
            m_reports.gone(key);
        });
}

} // namespace halcyra::sessions
