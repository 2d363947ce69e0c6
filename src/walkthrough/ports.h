#pragma once

// What the walkthrough needs from the rest of the application, as small
// interfaces: the demonstration sessions over the session store
// (demosessions.h), the application's sign-in flow and consent settings;
// tests use fakes. The notch is moved
// through the panel's navigation (ui/panel/navigation.h) like every view.

#include "walkthrough/steps.h"

#include <QString>

namespace halcyra::walkthrough {

// The demonstration sessions in the notch (demosessions.h). Each call
// publishes the sessions it leaves; the calls keep their order.
class DemoSessions
{
public:
    virtual ~DemoSessions() = default;
    virtual void injectDemoSessions() = 0;  // running, needing attention, idle
    virtual void injectDemoApproval() = 0;  // one Bash call waiting for approval
    virtual void injectDemoToolCards() = 0; // an Edit and a Bash call waiting
    virtual void removeDemoSessions() = 0;  // every "demo-" session
};

// The account sign-in flow.
class SignInFlow
{
public:
    virtual ~SignInFlow() = default;
    // Lets the flow wait for the sign-in card on this notch before it starts.
    virtual void handOverToNotch() = 0;
    virtual void startSignIn(Provider provider) = 0;
    // False in a build without the sign-in service: then nothing offers it.
    virtual bool isAvailable() const { return true; }
};

// The analytics consent, through the same setter the menu and the opt-in card use.
class Consent
{
public:
    virtual ~Consent() = default;
    // Stores the choice and starts or stops the analytics and crash-report clients to match.
    virtual void setTelemetryOptIn(bool enabled) = 0;
    // The first-launch analytics question counts as answered.
    virtual void markFirstLaunchPromptShown() = 0;
};

// Spoken announcements for screen readers.
class Announcer
{
public:
    virtual ~Announcer() = default;
    virtual void announce(const QString &text) = 0;
};

} // namespace halcyra::walkthrough
