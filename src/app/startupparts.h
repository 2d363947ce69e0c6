#pragma once

#include "hooks/hookbridge.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>

namespace halcyra::ui::panel {
class NotchViewModel;
}

namespace halcyra::services {
class AccountServices;
}

namespace halcyra::app {

class SettingsToggles;

// The first-launch walkthrough, as start-up drives it.
class Walkthrough
{
public:
    virtual ~Walkthrough() = default;
    virtual bool isActive() const = 0;
    // Whether the step of the moment keeps the pointer from the notch.
    virtual bool gatesPointer() const { return isActive(); }
    // Shows which key the step waits for (after a refused input).
    virtual void nudge() {}
    // A quit while it runs asks the user; `answer` gets true to quit.
    virtual void askToQuit(std::function<void(bool)> answer) { answer(true); }
    // Starts on the panel's view model; `onComplete` runs once when it ends.
    virtual void start(ui::panel::NotchViewModel *viewModel, std::function<void()> onComplete) = 0;
    // A screen change built a new panel: the walkthrough goes on there.
    virtual void followPanel(ui::panel::NotchViewModel *viewModel) { Q_UNUSED(viewModel) }
};

// The hook bridge's part in start-up.
using HookBridgeStartup = hooks::HookBridgeStartup;

// The account's part: the kept sign-in, the signed-in user, the sign-in card
// the flow waits for, the addresses a browser sign-in comes back to.
class AccountStartup
{
public:
    virtual ~AccountStartup() = default;
    virtual void configure() = 0;
    virtual void refresh() = 0;
    // The sign-in flow follows the sign-in card of the panel.
    virtual void followCard() = 0;
    virtual void handleCallbackUrl(const QUrl &url) = 0;
};

// The updates' part: the check at launch, the hold after a wake, the toast
// after an update was installed.
class UpdatesStartup
{
public:
    virtual ~UpdatesStartup() = default;
    virtual void checkOnLaunch() = 0;
    // No update is installed before `until`.
    virtual void holdUntil(const QDateTime &until) = 0;
    virtual void presentToast(ui::panel::NotchViewModel *viewModel, const QString &version,
                              const QString &notes) = 0;
};

// The session services' part: the approvals' hotkeys, the terminal title
// capture, the plan usage.
class ServicesStartup
{
public:
    virtual ~ServicesStartup() = default;
    virtual void startHotkeys() = 0;
    virtual void startTitleCapture() = 0;
    virtual void startPlanUsage() = 0;
};

// The first-launch walkthrough's part: builds the walkthrough on the
// delegate's setting toggles.
class WalkthroughStartup
{
public:
    virtual ~WalkthroughStartup() = default;
    virtual std::unique_ptr<Walkthrough> create(SettingsToggles &toggles) = 0;
};

// What start-up is composed of, one part per service; every part is there
// (the start-up test gives fakes).
struct StartupParts
{
    HookBridgeStartup &hooks;
    AccountStartup &account;
    UpdatesStartup &updates;
    ServicesStartup &services;
    WalkthroughStartup &walkthrough;
};

// The account's part over the account services.
class AccountServicesStartup final : public AccountStartup
{
public:
    explicit AccountServicesStartup(services::AccountServices &account) : m_account(account) {}
    void configure() override;
    void refresh() override;
    void followCard() override;
    void handleCallbackUrl(const QUrl &url) override;

private:
    services::AccountServices &m_account;
};

} // namespace halcyra::app
