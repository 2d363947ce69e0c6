/*
 * Provides a test double for each port the walkthrough coordinator drives, and wires them together
 * in Rig. The notch, demo, sign-in, consent and overlay fakes append their effects to one Journal
 * stamped with the shared manual clock, so a test can compare an ordered, timed log; the announcer
 * keeps its own list. Rig builds the clock, journal, fakes, onboarding state, coordinator and
 * overlay controller in that order, and counts each run of the finalize callback.
 */
#pragma once

#include "manualclock.h"
#include "ui/panel/navigation.h"
#include "walkthrough/coordinator.h"
#include "walkthrough/onboardingstate.h"
#include "walkthrough/overlaycontroller.h"
#include "walkthrough/ports.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace halcyra::walkthrough::testing {

// Everything the walkthrough does to the rest of the application, as one
// ordered log of "what@ms" lines read against the manual clock.
struct Journal
{
    halcyra::testing::ManualClock &clock;
    QStringList lines;
    // Stamps each entry with the clock's monotonic milliseconds at the moment of the call, as in
    // open:notification@3350.
    void add(const QString &what) { lines << what + u'@' + QString::number(clock.monotonicMs()); }
    // Returns the entries so far and leaves the journal empty, so each take sees only what
    // happened since the last one.
    QStringList take() { return std::exchange(lines, {}); }
};

// The panel as the walkthrough moves it: closed, and every command journaled.
class FakeNotch final : public ui::panel::Navigation
{
public:
    explicit FakeNotch(Journal &j) : m_j(j) {}
    bool exists() const override { return true; }
    // Reports Closed whatever open or close was called; status changes reach the coordinator only
    // when a test calls handleNotchStatusChange.
    ui::panel::NotchStatus status() const override { return ui::panel::NotchStatus::Closed; }
    // Built from the kind last shown, which is Instances until the first showContent.
    ui::panel::NotchContent content() const override { return ui::panel::NotchContent::of(m_kind); }
    bool isOnboardingActive() const override { return onboardingActive; }
    void setOnboardingActive(bool active) override
    {
        onboardingActive = active;
        m_j.add(active ? QStringLiteral("onboarding-on") : QStringLiteral("onboarding-off"));
    }
    void open(ui::panel::NotchOpenReason reason) override
    {
        m_j.add(u"open:"_s + ui::panel::analyticsText(reason));
    }
    void close(ui::panel::NotchCloseReason reason) override
    {
        m_j.add(u"close:"_s + ui::panel::analyticsText(reason));
    }
    using Navigation::showContent;
    void showContent(const ui::panel::NotchContent &content) override
    {
        m_kind = content.kind;
        m_j.add(u"content:"_s + content.identifier());
    }
    bool onboardingActive = false;

private:
    Journal &m_j;
    ui::panel::NotchContentKind m_kind = ui::panel::NotchContentKind::Instances;
};

class FakeDemos final : public DemoSessions
{
public:
    explicit FakeDemos(Journal &j) : m_j(j) {}
    void injectDemoSessions() override
    {
        // count models the number of demo sessions: 3 on injection, then 1 more for the approval
        // and 2 more for the tool cards, and 0 after removal, so a finished walkthrough must leave
        // 0.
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
    bool isAvailable() const override { return available; }
    bool available = true; // false: a build without the sign-in service
    void startSignIn(Provider provider) override
    {
        // Any provider other than GitHub is journaled as google.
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
        // The clients follow the flag at once, both on and off.
        clientsRunning = enabled;
        m_j.add(enabled ? QStringLiteral("optin:true") : QStringLiteral("optin:false"));
    }
    void markFirstLaunchPromptShown() override
    {
        ++promptShownWrites;
        m_j.add(QStringLiteral("promptShown"));
    }
    // Stays empty until the setter runs, which tells a walkthrough that never got an answer apart
    // from one answered with no.
    std::optional<bool> optIn;
    bool clientsRunning = false;
    int promptShownWrites = 0;

private:
    Journal &m_j;
};

class FakeAnnouncer final : public Announcer
{
public:
    // Not journaled; tests compare said on its own.
    void announce(const QString &text) override { said << text; }
    QStringList said;
};

class FakeSurface final : public OverlaySurface
{
public:
    explicit FakeSurface(Journal &j) : m_j(j) {}
    void showFaded(std::chrono::milliseconds d) override
    {
        // Durations are logged in milliseconds, so a 300 ms fade-in reads overlay:show/300.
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
    // Members are built in declaration order: the clock, journal and fakes exist before the
    // coordinator that refers to them, and the coordinator exists before the overlay controller
    // built over it.
    Journal journal{clock, {}};
    FakeNotch notch{journal};
    FakeDemos demos{journal};
    FakeSignIn signIn{journal};
    FakeConsent consent{journal};
    FakeAnnouncer announcer;
    FakeSurface surface{journal};
    OnboardingState state;
    // The coordinator takes the ports by reference and the onboarding state by pointer.
    Coordinator coordinator{{clock, notch, demos, signIn, consent, announcer, &state}};
    OverlayController overlay{coordinator, &surface, clock};
    int completions = 0;

    Rig()
    {
        // Counts every run of the finalize callback, so tests can check that an end completes
        // exactly once.
        coordinator.setFinalizeOnboarding([this] {
            ++completions;
            journal.add(QStringLiteral("complete"));
        });
    }
    // Every journal stamp is the sum of these advances since the clock began.
    void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
};

} // namespace halcyra::walkthrough::testing
