#pragma once

#include "model/sessionstate.h"
#include "walkthrough/ports.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace halcyra::platform {
class Clock;
}
namespace halcyra::sessions {
class SessionStoreThread;
}

namespace halcyra::walkthrough {

// The walkthrough's demonstration sessions: made-up projects with no Claude
// Code behind them, shown in the notch while a step needs them. Their ids
// start with "demo-".
bool isDemoSession(const QString &sessionId);

// What each step shows, made at `now`.
QList<model::SessionState> demoOverview(const QDateTime &now);  // running, needing attention, idle
QList<model::SessionState> demoApproval(const QDateTime &now);  // one Bash call waiting for approval
QList<model::SessionState> demoToolCards(const QDateTime &now); // an Edit and a Bash call waiting

// DemoSessions over the session store. Each call replaces every
// demonstration session in the store with the step's own (none for the
// removal) on the store's thread and publishes once; the calls keep their
// order. The store holds them as standalone sessions, so the liveness checks
// leave them alone however long a step lasts, and records their removal so
// that its log never brings them back.
class StoreDemoSessions final : public DemoSessions
{
public:
    // Both must outlive this.
    StoreDemoSessions(platform::Clock &clock, sessions::SessionStoreThread &store);

    void injectDemoSessions() override;
    void injectDemoApproval() override;
    void injectDemoToolCards() override;
    void removeDemoSessions() override;

private:
    void show(QList<model::SessionState> demos);

    platform::Clock &m_clock;
    sessions::SessionStoreThread &m_store;
};

} // namespace halcyra::walkthrough
