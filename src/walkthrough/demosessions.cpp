/*
 * Builds the walkthrough's demonstration sessions for each step and puts them in the session
 * store. Each builder makes its sessions at one shared `now`, with fixed ids and project paths,
 * and the approval builders give them a pending tool call. StoreDemoSessions stamps each list with
 * the clock's time and hands it to show(), which swaps the store's demo sessions for it in one job
 * on the store's thread.
 */
#include "demosessions.h"

#include "model/sessionidentity.h"
#include "platform/clock.h"
#include "sessions/sessionstore.h"

namespace halcyra::walkthrough {

using model::SessionPhase;
using model::SessionState;

namespace {

// Starts from the store model's fresh session at `now` and then replaces its phase, so the phase
// is the only thing that sets it apart from a new session.
SessionState demoSession(const QString &id, const QString &cwd, SessionPhase phase, const QDateTime &now)
{
    SessionState session = SessionState::create(id, cwd, now);
    session.phase = std::move(phase);
    return session;
}

// A waiting-for-approval phase whose tool input has exactly one entry, `key` set to `value`,
// stamped with the same `now` as its session.
SessionPhase waitingFor(const QString &toolUseId, const QString &tool, const QString &key,
                        const QString &value, const QDateTime &now)
{
    model::AnyCodableMap input;
    input.insert(key, model::AnyCodable(value));
    return SessionPhase::waitingForApproval(model::PermissionContext{toolUseId, tool, input, now});
}

} // namespace

bool isDemoSession(const QString &sessionId)
{
    return model::isDemonstrationSession(sessionId);
}

QList<SessionState> demoOverview(const QDateTime &now)
{
    return {demoSession(QStringLiteral("demo-running"), QStringLiteral("/Users/demo/api-refactor"),
                        SessionPhase::processing(), now),
            demoSession(QStringLiteral("demo-attention"), QStringLiteral("/Users/demo/fix-auth-bug"),
                        SessionPhase::waitingForInput(), now),
            demoSession(QStringLiteral("demo-idle"), QStringLiteral("/Users/demo/update-docs"),
                        SessionPhase::idle(), now)};
}

QList<SessionState> demoApproval(const QDateTime &now)
{
    return {
        demoSession(QStringLiteral("demo-approval"), QStringLiteral("/Users/demo/fix-auth-bug"),
                    waitingFor(QStringLiteral("demo-tool-step3"), QStringLiteral("Bash"),
                               QStringLiteral("command"), QStringLiteral("npm run build && npm test"), now),
                    now)};
}

QList<SessionState> demoToolCards(const QDateTime &now)
{
    return {demoSession(QStringLiteral("demo-card-a"), QStringLiteral("/Users/demo/fix-auth-bug"),
                        waitingFor(QStringLiteral("demo-tool-step4a"), QStringLiteral("Edit"),
                                   QStringLiteral("file_path"), QStringLiteral("src/auth.ts"), now),
                        now),
            demoSession(QStringLiteral("demo-card-b"), QStringLiteral("/Users/demo/update-docs"),
                        waitingFor(QStringLiteral("demo-tool-step4b"), QStringLiteral("Bash"),
                                   QStringLiteral("command"), QStringLiteral("git push origin main"), now),
                        now)};
}

StoreDemoSessions::StoreDemoSessions(platform::Clock &clock, sessions::SessionStoreThread &store)
    : m_clock(clock), m_store(store)
{
}

void StoreDemoSessions::injectDemoSessions()
{
    show(demoOverview(m_clock.now()));
}

void StoreDemoSessions::injectDemoApproval()
{
    show(demoApproval(m_clock.now()));
}

void StoreDemoSessions::injectDemoToolCards()
{
    show(demoToolCards(m_clock.now()));
}

void StoreDemoSessions::removeDemoSessions()
{
    show({});
}

// Removal comes before insertion inside one job, so a step's list replaces the previous step's
// instead of adding to it. An empty list (removeDemoSessions) leaves the store with no demo
// sessions at all. The single publishState per call lets watchers see the swap as one change.
void StoreDemoSessions::show(QList<SessionState> demos)
{
    m_store.invoke([demos = std::move(demos)](sessions::SessionStore &store) {
        store.removeSessions(isDemoSession);
        for (const SessionState &demo : demos)
            store.putStandaloneSession(demo);
        store.publishState();
    });
}

} // namespace halcyra::walkthrough
