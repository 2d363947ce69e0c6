/*
 * Answers on a two-thread pool whether a session's terminal tab is the one in front, and hands the
 * answer back on the caller's context thread. check() tries, in order: a per-session cache tied to
 * the window in front, the terminal-identity match against the resolver's front tabs, and a
 * cascade over titles, the process tree, visible text, a PTY probe and the terminal's tab query.
 * The window in front is read at the start. It is read again before a focused identity answer or
 * any cascade answer is kept. The cache, the analytics sink and the sampler are shared by the pool
 * threads under one mutex.
 */
#include "terminal/sessionfocusdetector.h"

#include "model/text.h"
#include "platform/logging.h"
#include "terminal/ptyfocusprobe.h"
#include "terminal/titles.h"

#include <QPointer>
#include <QRandomGenerator>

HALCYRA_DEFINE_LOG(lcFocusDetection, "FocusDetection")

namespace halcyra::terminal {
namespace {

using namespace Qt::StringLiterals;

// Bounds the parent walk, so a cycle or a very deep chain in the snapshot cannot loop forever.
constexpr int kWalkLimit = 20;

// The terminal process above `pid`: the process itself first, at most 20.
std::optional<qint64> terminalAbove(qint64 pid, const platform::ProcessSnapshot &snapshot)
{
    // Walks parent links in the snapshot. For pid 500, whose parent 400 has parent 300 named as a
    // terminal, the result is 300. Pids 0 and 1 end the walk, and a pid missing from the snapshot
    // gives nullopt.
    std::optional<qint64> current = pid;
    for (int i = 0; i < kWalkLimit && current && *current >= 2; ++i) {
        const auto row = snapshot.constFind(*current);
        if (row == snapshot.constEnd())
            return std::nullopt;
        if (platform::isTerminalAppName(row->command))
            return current;
        if (row->ppid < 2)
            return std::nullopt;
        current = row->ppid;
    }
    return std::nullopt;
}

template <typename T> void deliver(QObject *context, std::function<void(T)> done, T value)
{
    // The guard is checked here on the calling thread and again inside the posted lambda, so
    // `done` never runs once `context` is destroyed between posting and delivery.
    QPointer<QObject> guard(context);
    if (!guard)
        return;
    // A queued call runs the lambda in the event loop of the thread `context` lives on, which is
    // how worker results reach the caller's thread.
    QMetaObject::invokeMethod(
        context,
        [guard, done = std::move(done), value] {
            if (guard)
                done(value);
        },
        Qt::QueuedConnection);
}

} // namespace

SessionFocusDetector::SessionFocusDetector(FrontmostTabResolver &resolver, platform::WindowSystem &windows,
                                           const platform::ProcessTable &processes, platform::Clock &clock)
    : m_resolver(resolver), m_windows(windows), m_processes(processes), m_clock(clock)
{
    // Two workers let two checks overlap. The state they share sits behind m_mutex, but the
    // resolver, window system and process table are called without it.
    m_pool.setMaxThreadCount(2);
    m_pool.setObjectName(u"focus-detection"_s);
}

SessionFocusDetector::~SessionFocusDetector()
{
    // Blocks until queued checks finish, since each task captures `this`.
    m_pool.waitForDone();
}

void SessionFocusDetector::setAnalytics(AnalyticsSink sink, std::function<int()> sample)
{
    // Taken because record() reads the sink and sampler from pool threads.
    QMutexLocker lock(&m_mutex);
    m_analytics = std::move(sink);
    // The default sampler yields 0 to 9 evenly, so record() forwards about one answer in ten.
    m_sample = sample ? std::move(sample) : [] { return int(QRandomGenerator::global()->bounded(10)); };
}

void SessionFocusDetector::store(const QString &sessionId, bool result, const FrontKey &front)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = m_clock.monotonicMs();
    m_cache.insert(sessionId, CacheEntry{result, now, front});
    // Answers past their time are of no use: they go once the cache has
    // doubled since the last look, so ended sessions leave nothing here.
    if (m_cache.size() >= 2 * m_cacheKept + 16) {
        // Worked threshold: with m_cacheKept at 0 the sweep runs at 16 entries; if 10 survive, the
        // next sweep runs at 36. Only entries at least CacheTtlMs (500 ms) old are removed.
        m_cache.removeIf([now](const auto &entry) { return now - entry.value().timestampMs >= CacheTtlMs; });
        m_cacheKept = m_cache.size();
    }
}

FocusAnswer SessionFocusDetector::record(const FocusAnswer &answer, qint64 startMs,
                                         const std::optional<FrontmostApp> &front)
{
    // Duration counts from the start of check(), so a cache hit reports only the lookup and a
    // cascade answer reports the whole ladder.
    const qint64 durationMs = m_clock.monotonicMs() - startMs;
    const QString app = front ? front->appId : QString();
    qCDebug(lcFocusDetection, "Focus check: layer=%s result=%s duration=%lldms frontmost=%s",
            qPrintable(answer.layer), answer.focused ? "focused" : "not_focused", durationMs,
            front ? qPrintable(app) : "nil");
    AnalyticsSink sink;
    {
        // The sink is copied under the lock and called after it is released, so a slow sink never
        // holds the mutex; m_sample itself runs under the lock.
        QMutexLocker lock(&m_mutex);
        if (m_analytics && m_sample && m_sample() == 0)
            sink = m_analytics;
    }
    if (sink) {
        sink(u"focus_detection.check"_s, {{u"layer_resolved"_s, answer.layer},
                                          {u"result"_s, answer.focused ? u"focused"_s : u"not_focused"_s},
                                          {u"frontmost_app"_s, front ? app : u"unknown"_s},
                                          {u"duration_ms"_s, QString::number(durationMs)}});
    }
    // Returns the answer unchanged, so check() can return through record() in one step.
    return answer;
}

FocusAnswer SessionFocusDetector::check(const model::SessionState &s)
{
    const qint64 start = m_clock.monotonicMs();
    // The window in front when the check starts; a different one than last
    // time empties the cache, like an application switch.
    const std::optional<FrontmostApp> front = frontmostApp(m_windows);
    // With nothing in front, the key is pid 0 and window 0, and all such checks share one cache
    // generation.
    const FrontKey key = front ? FrontKey{front->pid, front->windowId} : FrontKey{};
    {
        QMutexLocker lock(&m_mutex);
        // A first check or a different front key drops every cached answer and resets the sweep
        // threshold.
        if (!m_cachedFront || *m_cachedFront != key) {
            m_cachedFront = key;
            m_cache.clear();
            m_cacheKept = 0;
        }
        const auto hit = m_cache.constFind(s.sessionId);
        // A hit needs an age under 500 ms and the same front key it was stored with.
        if (hit != m_cache.constEnd() && m_clock.monotonicMs() - hit->timestampMs < CacheTtlMs &&
            hit->front == key) {
            const bool result = hit->result;
            // Unlocked before record(), which locks m_mutex again; QMutex is not recursive, so
            // keeping the lock would deadlock.
            lock.unlock();
            return record({result, u"cache_hit"_s}, start, front);
        }
    }

    // Nullopt means the identity check could not decide, and only then does the cascade run.
    if (std::optional<FocusAnswer> answer = enrichedCheck(s, front)) {
        // "In front" holds only for the window still in front once the
        // tab in front was made out: one the user left meanwhile (a click
        // into another terminal, however soon after a prompt) is not.
        if (answer->focused && !stillInFront(key)) {
            qCDebug(lcFocusDetection) << "Focus check stale: window switched during detection";
            return {false, u"stale"_s};
        }
        // Reached with a not-focused answer too, which is stored without a second read of the
        // front.
        store(s.sessionId, answer->focused, key);
        return record(*answer, start, front);
    }

    const FocusAnswer answer = legacyCascade(s, front);
    qCInfo(lcFocusDetection, "FOCUS: session=%s pid=%lld layer=%s focused=%d",
           qPrintable(platform::shortSessionId(s.sessionId)), s.pid.value_or(0), qPrintable(answer.layer),
           int(answer.focused));

    // Nothing in front that we know of: the answer stands, but is not kept.
    if (!front)
        return {false, answer.layer};
    // The cascade re-reads the front for both outcomes. A switch returns false as "stale", without
    // caching or recording.
    if (!stillInFront(key)) {
        qCDebug(lcFocusDetection) << "Focus check stale: window switched during detection";
        return {false, u"stale"_s};
    }
    store(s.sessionId, answer.focused, key);
    return record(answer, start, front);
}

bool SessionFocusDetector::stillInFront(const FrontKey &key)
{
    const std::optional<FrontmostApp> now = frontmostApp(m_windows);
    // No window in front now counts as a change, whatever key was passed.
    return now && FrontKey{now->pid, now->windowId} == key;
}

std::optional<FocusAnswer> SessionFocusDetector::enrichedCheck(const model::SessionState &s,
                                                               const std::optional<FrontmostApp> &front)
{
    // A session with no terminal identity goes straight to the cascade.
    if (!s.enrichedFocus)
        return std::nullopt;
    const model::EnrichedFocus &mine = *s.enrichedFocus;
    const QList<model::EnrichedFocus> candidates = m_resolver.resolveFrontmost(front);
    for (const model::EnrichedFocus &candidate : candidates) {
        // Any candidate showing this session decides "in front"; the layer name carries the source
        // of the session's tab id.
        if (showsSession(candidate, mine)) {
            qCDebug(lcFocusDetection, "FOCUS: sid=%s primary=match kind=%s candidates=%lld",
                    qPrintable(platform::shortSessionId(s.sessionId)),
                    qPrintable(model::rawValue(mine.terminalKind)), qint64(candidates.size()));
            return FocusAnswer{true, u"enriched_match_"_s + model::rawValue(mine.tabIdSource)};
        }
    }
    // A mismatch decides only when there are candidates and all of them are the session's own
    // known kind. For example, a session of kind K with two K candidates, neither showing it,
    // gives false. One candidate of another kind, no candidates, or an unknown kind leaves the
    // question to the cascade.
    const bool allSameKind =
        std::all_of(candidates.begin(), candidates.end(),
                    [&](const model::EnrichedFocus &c) { return c.terminalKind == mine.terminalKind; });
    if (!candidates.isEmpty() && allSameKind && mine.terminalKind != model::TerminalKind::unknown)
        return FocusAnswer{false, u"enriched_mismatch_"_s + model::rawValue(mine.terminalKind)};
    return std::nullopt;
}

FocusAnswer SessionFocusDetector::legacyCascade(const model::SessionState &s,
                                                const std::optional<FrontmostApp> &front)
{
    // A front application that is not a terminal settles the answer before any query runs.
    if (!front || !isTerminalAppId(front->appId))
        return {false, u"frontmost_no"_s};
    const QString &app = front->appId;

    // The runtime tab title wins over the conversation summary; the chosen text is trimmed before
    // comparison.
    const QString expected =
        s.runtimeTabTitle.value_or(s.conversationInfo->summary.value_or(QString())).trimmed();
    if (!expected.isEmpty()) {
        const std::optional<QString> title = m_resolver.frontTabTitle(app, front->pid);
        // An unreadable or empty front title gives no verdict and falls through; otherwise an
        // exact match decides either way.
        if (title && !title->isEmpty())
            return *title == expected ? FocusAnswer{true, u"title_match"_s}
                                      : FocusAnswer{false, u"title_mismatch"_s};
    }

    if (!s.pid)
        return {false, u"no_pid"_s};

    // One snapshot serves every walk, so all parent lookups see the same process tree.
    const platform::ProcessSnapshot snapshot = m_processes.snapshot();
    QHash<qint64, qint64> terminalOf; // Claude Code pid -> its terminal's pid
    // Maps each session process with a pid of 2 or more to its terminal, so the count below can
    // tell how many sessions share one terminal.
    const platform::ProcessSnapshot claude = platform::claudeProcesses(snapshot);
    for (auto it = claude.constBegin(); it != claude.constEnd(); ++it) {
        if (it.key() < 2)
            continue;
        if (const std::optional<qint64> terminal = terminalAbove(it.key(), snapshot))
            terminalOf.insert(it.key(), *terminal);
    }
    std::optional<qint64> terminal;
    // A pid absent from that map is walked on its own, unless it is 0 or 1.
    if (terminalOf.contains(*s.pid))
        terminal = terminalOf.value(*s.pid);
    else if (*s.pid >= 2)
        terminal = terminalAbove(*s.pid, snapshot);

    if (!terminal || *terminal != front->pid)
        return {false, u"terminal_mismatch"_s};
    // The only session of a terminal with several tabs may sit in a tab
    // behind: that says nothing about which tab is in front. When nothing
    // below tells either, the answer is "unknown" (not in front).
    const bool severalTabs = tabTtys(*terminal, snapshot).size() > 1;
    // "Single" needs at most one tab tty and fewer than two mapped session processes under this
    // terminal. std::count over the hash visits its values, which are terminal pids.
    if (!severalTabs && std::count(terminalOf.cbegin(), terminalOf.cend(), *terminal) < 2)
        return {true, u"terminal_single"_s};

    // Visible text decides only when it is readable and the session has a folder and a long enough
    // prompt.
    if (const std::optional<bool> visible = axBufferMatch(s, front->pid))
        return *visible ? FocusAnswer{true, u"ax_buffer_match_strict"_s}
                        : FocusAnswer{false, u"ax_buffer_mismatch_strict"_s};

    const PTYProbeResult probe = PTYFocusProbe::probe(s.tty);
    if (probe == PTYProbeResult::Match)
        return {true, u"ptmx_match"_s};
    if (probe == PTYProbeResult::Mismatch)
        return {false, u"ptmx_mismatch"_s};

    const std::optional<TabIdentity> tab = m_resolver.tabs().selectedTabIdentity(app);
    // With no tab query both layers answer false. "unknown" marks a several-tab terminal;
    // "no_tab_api" marks one reached here because two or more sessions share it.
    if (!tab)
        return {false, severalTabs ? u"unknown"_s : u"no_tab_api"_s};
    if (tab->kind == TabIdentity::Kind::Tty) {
        // Uses the session's own tty, else the one the snapshot lists for its pid; both sides go
        // through bareTty before comparing.
        std::optional<QString> own = s.tty;
        if (!own && snapshot.contains(*s.pid))
            own = snapshot.value(*s.pid).tty;
        if (!own)
            return {false, u"no_session_tty"_s};
        return bareTty(tab->value) == bareTty(*own) ? FocusAnswer{true, u"tab_tty_match"_s}
                                                    : FocusAnswer{false, u"tab_tty_mismatch"_s};
    }
    // Any other tab identity is a working directory, compared after normalizedCwd on both sides.
    return normalizedCwd(tab->value) == normalizedCwd(s.cwd) ? FocusAnswer{true, u"tab_cwd_match"_s}
                                                             : FocusAnswer{false, u"tab_cwd_mismatch"_s};
}

std::optional<bool> SessionFocusDetector::axBufferMatch(const model::SessionState &s, qint64 frontPid)
{
    const std::optional<QString> text = m_resolver.readBuffer(frontPid);
    if (!text)
        return std::nullopt;
    // The folder is the last path component, so cwd /src/app gives "app"; the prompt is the first
    // user message cut to 80 characters.
    const QString folder = s.cwd.isEmpty() ? QString() : model::lastPathComponent(s.cwd);
    const QString prompt =
        model::prefixCharacters(s.conversationInfo->firstUserMessage.value_or(QString()), 80);
    // A missing folder or a prompt under 15 characters gives no verdict, so the cascade moves on
    // to the PTY probe.
    if (folder.isEmpty() || model::characterCount(prompt) < 15)
        return std::nullopt;
    // If the folder is absent the answer is false; if it is present, the prompt's presence
    // decides.
    if (!text->contains(folder))
        return false;
    return text->contains(prompt);
}

void SessionFocusDetector::isFocused(const model::SessionState &session, QObject *context,
                                     std::function<void(bool)> done)
{
    QPointer<QObject> guard(context);
    // The session is captured by value, so the caller's copy may change or go away while the check
    // runs.
    m_pool.start([this, session, guard, done = std::move(done)]() mutable {
        const bool focused = check(session).focused;
        if (guard)
            deliver<bool>(guard.data(), std::move(done), focused);
    });
}

void SessionFocusDetector::focusedSessions(const QList<model::SessionState> &sessions,
                                           const QSet<QString> &keys, QObject *context,
                                           std::function<void(bool)> done)
{
    // Filters by SessionState::id(), not sessionId; an empty filtered list yields true.
    QList<model::SessionState> listed;
    for (const model::SessionState &s : sessions) {
        if (keys.contains(s.id()))
            listed << s;
    }
    QPointer<QObject> guard(context);
    m_pool.start([this, listed, guard, done = std::move(done)]() mutable {
        bool all = true;
        // Stops at the first session not in front; the rest are not checked.
        for (const model::SessionState &s : listed) {
            if (!check(s).focused) {
                all = false;
                break;
            }
        }
        if (guard)
            deliver<bool>(guard.data(), std::move(done), all);
    });
}

} // namespace halcyra::terminal
