#pragma once

#include "terminal/tmux.h"
#include "terminal/tmuxjobs.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace halcyra::sessions {

// Follows Claude Code's own dialog in a session's tmux pane while a card
// answers a request asked there: reads the pane about twice a second (one
// capture each, on a thread of its own, so typing into panes never waits
// behind it), tells of the dialog once it is first seen, and tells that it
// went once it is no longer there, or another dialog stands in its place
// (seen twice in a row, so a screen caught mid-redraw does not count).
// Lives on the main thread.
class DialogFollower : public QObject
{
public:
    // The screen of the pane a request's session runs in, or none when the
    // pane cannot be reached now. Runs on the follower's thread.
    using ScreenReader = std::function<std::optional<QString>()>;
    using Key = std::pair<QString, QString>; // session and tool-use id
    struct Reports
    {
        std::function<void(const Key &, const terminal::TerminalDialog &)> read;
        std::function<void(const Key &)> gone;
    };
    static constexpr std::chrono::milliseconds Interval{500};

    explicit DialogFollower(Reports reports, QObject *parent = nullptr);
    ~DialogFollower() override;

    // Follows the dialog of the request `key` through `reader` (a request
    // already followed keeps its reader and what was seen).
    void follow(const Key &key, ScreenReader reader);
    // Stops following every request but those in `kept`.
    void keepOnly(const QSet<Key> &kept);
    bool follows(const Key &key) const { return m_followed.contains(key); }

private:
    struct Followed
    {
        std::shared_ptr<ScreenReader> reader;
        std::optional<terminal::TerminalDialog> seen; // the dialog first read
        bool reading = false;
        quint64 generation = 0;
    };
    void readAll();
    void readOne(const Key &key, Followed &followed);

    Reports m_reports;
    QHash<Key, Followed> m_followed;
    quint64 m_generations = 0;
    QTimer m_timer;
    terminal::TmuxJobs m_jobs; // last member: destroyed first, while the follower still lives
};

} // namespace halcyra::sessions
