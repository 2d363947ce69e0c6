#pragma once

#include "model/sessionstate.h"
#include "platform/clock.h"
#include "platform/processsnapshot.h"
#include "terminal/frontmostapp.h"
#include "terminal/frontmosttabresolver.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace halcyra::terminal {

// Whether a session's terminal tab is the one in front. The root view asks it
// before opening for a new card: when the tab is in front, the panel only
// bounces. Answers arrive on the thread of `context`, unless it is gone.
class FocusDetecting
{
public:
    virtual ~FocusDetecting() = default;
    virtual void isFocused(const model::SessionState &session, QObject *context,
                           std::function<void(bool)> done) = 0;
    // True when every listed session whose key (SessionState::id()) is in
    // `keys` has its tab in front; true when none is listed.
    virtual void focusedSessions(const QList<model::SessionState> &sessions, const QSet<QString> &keys,
                                 QObject *context, std::function<void(bool)> done) = 0;
};

// An answer and the name of the check that decided it.
struct FocusAnswer
{
    bool focused = false;
    QString layer;
    bool operator==(const FocusAnswer &) const = default;
};

// Runs a ladder of checks, cheapest and most exact first, and stops at the
// first that decides: a half-second answer cache, the session's terminal
// identity against the tab in front, the tab's title, the process tree, the
// visible text, and the terminal's own tab query. The window in front is read
// when a check starts and again once it says "in front": a change of the
// window in front during a check answers false and caches nothing.
class SessionFocusDetector final : public FocusDetecting
{
public:
    static constexpr qint64 CacheTtlMs = 500;

    // Sends one usage event ("focus_detection.check") with text properties.
    // Called on the detector's worker thread: it must not block.
    using AnalyticsSink =
        std::function<void(const QString &event, const QHash<QString, QString> &properties)>;

    SessionFocusDetector(FrontmostTabResolver &resolver, platform::WindowSystem &windows,
                         const platform::ProcessTable &processes, platform::Clock &clock);
    ~SessionFocusDetector() override;

    // Analytics are sampled: an answer is sent when `sample()` gives 0
    // (by default one answer in ten).
    void setAnalytics(AnalyticsSink sink, std::function<int()> sample = {});

    // The ladder, blocking the calling thread; never call it on the main thread.
    FocusAnswer check(const model::SessionState &session);

    void isFocused(const model::SessionState &session, QObject *context,
                   std::function<void(bool)> done) override;
    void focusedSessions(const QList<model::SessionState> &sessions, const QSet<QString> &keys,
                         QObject *context, std::function<void(bool)> done) override;

private:
    struct FrontKey
    {
        qint64 pid = 0;
        quint64 windowId = 0;
        bool operator==(const FrontKey &) const = default;
    };
    struct CacheEntry
    {
        bool result = false;
        qint64 timestampMs = 0;
        FrontKey front;
    };

    std::optional<FocusAnswer> enrichedCheck(const model::SessionState &s,
                                             const std::optional<FrontmostApp> &front);
    FocusAnswer legacyCascade(const model::SessionState &s, const std::optional<FrontmostApp> &front);
    std::optional<bool> axBufferMatch(const model::SessionState &s, qint64 frontPid);
    // Whether the window in front now is `key`, read at this moment.
    bool stillInFront(const FrontKey &key);
    void store(const QString &sessionId, bool result, const FrontKey &front);
    FocusAnswer record(const FocusAnswer &answer, qint64 startMs, const std::optional<FrontmostApp> &front);

    FrontmostTabResolver &m_resolver;
    platform::WindowSystem &m_windows;
    const platform::ProcessTable &m_processes;
    platform::Clock &m_clock;

    QMutex m_mutex; // guards everything below
    QHash<QString, CacheEntry> m_cache;
    qsizetype m_cacheKept = 0; // entries left by the last sweep of expired ones
    std::optional<FrontKey> m_cachedFront;
    AnalyticsSink m_analytics;
    std::function<int()> m_sample;

    QThreadPool m_pool;
};

} // namespace halcyra::terminal
