#pragma once

#include "manualclock.h"
#include "walkthrough/coordinator.h"
#include "walkthrough/onboardingstate.h"
#include "walkthrough/overlaycontroller.h"
#include "walkthrough/ports.h"

#include <QStringList>

namespace halcyra::walkthrough::testing {

// Everything the walkthrough does to the rest of the application, as one
// ordered log of "what@ms" lines read against the manual clock.
struct Journal
{
    halcyra::testing::ManualClock &clock;
    QStringList lines;
    void add(const QString &what) { lines << what + u'@' + QString::number(clock.monotonicMs()); }
    QStringList take() { return std::exchange(lines, {}); }
};

class FakeNotch final : public NotchPort
{
public:
    explicit FakeNotch(Journal &j) : m_j(j) {}
    void setOnboardingActive(bool active) override
    {
        onboardingActive = active;
        m_j.add(active ? QStringLiteral("onboarding-on") : QStringLiteral("onboarding-off"));
    }
    void closeForWalkthrough() override { m_j.add(QStringLiteral("close:onboarding")); }
    void showInputRequest() override { m_j.add(QStringLiteral("content:inputRequest")); }
    void showSignIn() override { m_j.add(QStringLiteral("content:auth")); }
    void openForNotification() override { m_j.add(QStringLiteral("open:notification")); }
    bool onboardingActive = false;

private:
    Journal &m_j;
};

class FakeDemos final : public DemoSessions
{
public:
    explicit FakeDemos(Journal &j) : m_j(j) {}
    void injectDemoSessions() override
    {
        count = 3;
        m_j.add(QStringLiteral("demo:sessions"));
    }
    void injectDemoApproval() override
    {
        ++count;
        m_j.add(QStringLiteral("demo:approval"));
    }
    void injectDemoToolCards() override
    {
        count += 2;
        m_j.add(QStringLiteral("demo:toolcards"));
    }
    void removeDemoSessions() override
    {
        count = 0;
        m_j.add(QStringLiteral("demo:remove"));
    }
    int count = 0;

private:
    Journal &m_j;
};

class FakeSignIn final : public SignInFlow
{
public:
    explicit FakeSignIn(Journal &j) : m_j(j) {}
    void handOverToNotch() override { m_j.add(QStringLiteral("signin:handover")); }
    void startSignIn(Provider provider) override
    {
        m_j.add(provider == Provider::GitHub ? QStringLiteral("signin:github")
                                             : QStringLiteral("signin:google"));
    }

private:
    Journal &m_j;
};

// Consent as the menu's setter behaves: the clients run exactly while opted in.
class FakeConsent final : public Consent
{
public:
    explicit FakeConsent(Journal &j) : m_j(j) {}
    void setTelemetryOptIn(bool enabled) override
    {
        optIn = enabled;
        clientsRunning = enabled;
        m_j.add(enabled ? QStringLiteral("optin:true") : QStringLiteral("optin:false"));
    }
    void markFirstLaunchPromptShown() override
    {
        ++promptShownWrites;
        m_j.add(QStringLiteral("promptShown"));
    }
    std::optional<bool> optIn;
    bool clientsRunning = false;
    int promptShownWrites = 0;

private:
    Journal &m_j;
};

class FakeAnnouncer final : public Announcer
{
public:
    void announce(const QString &text) override { said << text; }
    QStringList said;
};

class FakeSurface final : public OverlaySurface
{
public:
    explicit FakeSurface(Journal &j) : m_j(j) {}
    void showFaded(std::chrono::milliseconds d) override
    {
        m_j.add(QStringLiteral("overlay:show/%1").arg(d.count()));
    }
    void fadeOut(std::chrono::milliseconds d) override
    {
        m_j.add(QStringLiteral("overlay:fade/%1").arg(d.count()));
    }
    void hide() override { m_j.add(QStringLiteral("overlay:hide")); }
    void setClickThrough() override { m_j.add(QStringLiteral("overlay:clickthrough")); }
    void bringForward() override { m_j.add(QStringLiteral("overlay:forward")); }

private:
    Journal &m_j;
};

// One walkthrough over fakes, with its overlay.
struct Rig
{
    halcyra::testing::ManualClock clock;
    Journal journal{clock, {}};
    FakeNotch notch{journal};
    FakeDemos demos{journal};
    FakeSignIn signIn{journal};
    FakeConsent consent{journal};
    FakeAnnouncer announcer;
    FakeSurface surface{journal};
    OnboardingState state;
    Coordinator coordinator{{clock, notch, demos, signIn, consent, announcer, &state}};
    OverlayController overlay{coordinator, &surface, clock};
    int completions = 0;

    Rig()
    {
        coordinator.setFinalizeOnboarding([this] {
            ++completions;
            journal.add(QStringLiteral("complete"));
        });
    }
    void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
};

} // namespace halcyra::walkthrough::testing
