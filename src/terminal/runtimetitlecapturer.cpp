/*
 * Records the title of the terminal tab in front against the session that tab shows. start
 * subscribes to active-window changes and runs a first capture. tick hands captureOnce, which
 * makes blocking resolver queries, to a worker thread, and captureEnded then runs back on this
 * object's thread. The flags m_capturing, m_captureDue and m_changedMeanwhile keep captures from
 * overlapping, and they hold back a change that arrives too soon after the last capture until
 * TickInterval has passed since that capture ended. When the window system cannot report changes,
 * captures instead repeat every TickInterval.
 */
#include "terminal/runtimetitlecapturer.h"

#include <QPointer>
#include <QThreadPool>

namespace halcyra::terminal {

using namespace Qt::StringLiterals;

// One thread for captures, so a slow terminal delays only the next capture.
class RuntimeTitleCapturer::Worker
{
public:
    // With one thread, captures run one after another and never in parallel.
    Worker() { pool.setMaxThreadCount(1); }
    // Destroying the worker blocks until any capture still running on the pool has returned.
    ~Worker() { pool.waitForDone(); }
    QThreadPool pool;
};

RuntimeTitleCapturer::RuntimeTitleCapturer(FrontmostTabResolver &resolver, platform::WindowSystem &windows,
                                           SessionTitleSink &sink, platform::Clock &clock, Offload offload,
                                           QObject *parent)
    : QObject(parent), m_resolver(resolver), m_windows(windows), m_sink(sink), m_clock(clock),
      m_offload(std::move(offload)), m_worker(std::make_unique<Worker>())
{
    // In the default offload, `work` runs on the pool. `done` is posted to the thread of `context`
    // only if `context` still exists once `work` has finished.
    if (!m_offload) {
        m_offload = [pool = &m_worker->pool](QObject *context, std::function<void()> work,
                                             std::function<void()> done) {
            QPointer<QObject> guard(context);
            pool->start([guard, work = std::move(work), done = std::move(done)] {
                work();
                if (guard)
                    QMetaObject::invokeMethod(guard.data(), done, Qt::QueuedConnection);
            });
        };
    }
}

RuntimeTitleCapturer::~RuntimeTitleCapturer()
{
    // Clearing the callback stops change reports that would otherwise target this object.
    // Cancelling `m_next` stops a scheduled tick from firing.
    if (m_watching)
        m_windows.watchActiveWindow({});
    m_next.cancel();
}

void RuntimeTitleCapturer::start()
{
    if (m_running)
        return;
    m_running = true;
    QPointer<RuntimeTitleCapturer> guard(this);
    // The return value tells whether changes will be reported; false makes captureEnded poll
    // instead.
    m_watching = m_windows.watchActiveWindow([guard] {
        // On the window system's thread: hand the news to ours.
        if (guard)
            QMetaObject::invokeMethod(
                guard.data(),
                [guard] {
                    if (guard)
                        guard->frontChanged();
                },
                Qt::QueuedConnection);
    });
    tick();
}

void RuntimeTitleCapturer::tick()
{
    // Reset before offloading, so that changes arriving during the capture are recorded in
    // `m_changedMeanwhile`.
    m_captureDue = false;
    m_capturing = true;
    m_changedMeanwhile = false;
    m_offload(
        this, [this] { captureOnce(); }, [this] { captureEnded(); });
}

void RuntimeTitleCapturer::captureEnded()
{
    m_capturing = false;
    // frontChanged measures its spacing from this end time.
    m_lastCaptureEndMs = m_clock.monotonicMs();
    // Without reports of changes: the next capture in a second. With them:
    // the next only for a change this capture may have missed.
    if (!m_watching || m_changedMeanwhile)
        scheduleCapture(TickInterval);
}

void RuntimeTitleCapturer::frontChanged()
{
    if (m_capturing) {
        m_changedMeanwhile = true;
        return;
    }
    if (m_captureDue)
        return; // a capture comes anyway, after this change
    // For example, with a 1000 ms interval and the last capture ending 300 ms ago, a capture is
    // scheduled in 700 ms. With no capture finished yet, a full interval counts as passed, so the
    // capture runs at once.
    const qint64 sinceLast =
        m_lastCaptureEndMs ? m_clock.monotonicMs() - *m_lastCaptureEndMs : TickInterval.count();
    if (sinceLast >= TickInterval.count())
        tick();
    else
        scheduleCapture(std::chrono::milliseconds(TickInterval.count() - sinceLast));
}

void RuntimeTitleCapturer::scheduleCapture(std::chrono::milliseconds delay)
{
    m_captureDue = true;
    // Assigning replaces any handle held before.
    m_next = m_clock.schedule(delay, this, [this] { tick(); });
}

std::optional<QString> RuntimeTitleCapturer::ghosttyFocusedTerminalId(const QString &appId)
{
    if (appId != apps::Ghostty)
        return std::nullopt;
    return m_resolver.tabs().runAppleScript(
        u"tell application \"Ghostty\"\n    return id of focused terminal of selected tab of front window\nend tell"_s,
        m_resolver.tabs().limits().query);
}

void RuntimeTitleCapturer::captureOnce()
{
    const std::optional<FrontmostApp> front = frontmostApp(m_windows);
    if (!front || !isTerminalAppId(front->appId))
        return;
    const std::optional<QString> title = m_resolver.frontTabTitle(front->appId, front->pid);
    const std::optional<QString> ghosttyId = ghosttyFocusedTerminalId(front->appId);
    if (!title || title->isEmpty())
        return;

    const QList<SessionTitleSink::Session> sessions = m_sink.sessionsForTitles();
    // Ghostty sessions are matched only by surface id. If the id matches no session, nothing is
    // updated and the candidate match below is not tried.
    if (front->appId == apps::Ghostty && ghosttyId) {
        for (const SessionTitleSink::Session &s : sessions) {
            if (s.enrichedFocus && s.enrichedFocus->ghosttySurfaceId == *ghosttyId) {
                m_sink.updateRuntimeTabTitle(s.sessionId, *title);
                return;
            }
        }
        return;
    }
    // The first session that shows any candidate gets the title, and the search stops there.
    const QList<model::EnrichedFocus> candidates = m_resolver.resolveFrontmost(front);
    for (const SessionTitleSink::Session &s : sessions) {
        if (!s.enrichedFocus)
            continue;
        for (const model::EnrichedFocus &candidate : candidates) {
            if (showsSession(candidate, *s.enrichedFocus)) {
                m_sink.updateRuntimeTabTitle(s.sessionId, *title);
                return;
            }
        }
    }
}

} // namespace halcyra::terminal
