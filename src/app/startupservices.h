#pragma once

#include "hooks/notificationsound.h"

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

namespace halcyra::app {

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
};

// What start-up asks of the other subsystems. Each call returns whether it ran;
// false means the subsystem that provides it is not part of this build yet, and
// start-up records the step as waiting.
class StartupServices
{
public:
    virtual ~StartupServices() = default;

    // Hook bridge: script and Claude Code settings entries; the errors, each described.
    virtual bool installHooks(QStringList &errors) = 0;
    // Shell start-up snippet; the result's description.
    virtual bool installShellSnippet(const QProcessEnvironment &env, QString &result) = 0;
    virtual bool writeSoundPreference(hooks::NotificationSound sound) = 0;
    virtual bool startHotkeyMonitor() = 0;
    virtual bool startTitleCapturer() = 0;
    virtual bool configureAuth() = 0;
    virtual bool startPlanUsage() = 0;
    virtual bool refreshAuth() = 0;
    // One integration health check, then one every `interval`.
    virtual bool startHealthChecks(std::chrono::seconds interval) = 0;
    // A single health check (the notch does one on open); the report arrives later.
    virtual bool checkHealth() = 0;
    // Every health report, delivered on the main thread (a HealthReport in the variant).
    virtual bool observeHealthReports(std::function<void(const QVariant &)> onReport) = 0;
    virtual bool setAuthFlowViewModel(ui::panel::NotchViewModel *viewModel) = 0;
    virtual bool checkForUpdates() = 0;
    // No update is installed before `until`.
    virtual bool holdUpdatesUntil(const QDateTime &until) = 0;
    virtual bool presentUpdateToast(ui::panel::NotchViewModel *viewModel, const QString &version,
                                    const QString &notes) = 0;
    virtual bool handleAuthCallback(const QUrl &url) = 0;
    // Null while the walkthrough is not part of the build.
    virtual std::unique_ptr<Walkthrough> createWalkthrough() = 0;
};

// The stand-in used until each subsystem lands: every call reports "not yet".
class PendingStartupServices : public StartupServices
{
public:
    bool installHooks(QStringList &) override { return false; }
    bool installShellSnippet(const QProcessEnvironment &, QString &) override { return false; }
    bool writeSoundPreference(hooks::NotificationSound) override { return false; }
    bool startHotkeyMonitor() override { return false; }
    bool startTitleCapturer() override { return false; }
    bool configureAuth() override { return false; }
    bool startPlanUsage() override { return false; }
    bool refreshAuth() override { return false; }
    bool startHealthChecks(std::chrono::seconds) override { return false; }
    bool checkHealth() override { return false; }
    bool observeHealthReports(std::function<void(const QVariant &)>) override { return false; }
    bool setAuthFlowViewModel(ui::panel::NotchViewModel *) override { return false; }
    bool checkForUpdates() override { return false; }
    bool holdUpdatesUntil(const QDateTime &) override { return false; }
    bool presentUpdateToast(ui::panel::NotchViewModel *, const QString &, const QString &) override
    {
        return false;
    }
    bool handleAuthCallback(const QUrl &) override { return false; }
    std::unique_ptr<Walkthrough> createWalkthrough() override { return nullptr; }
};

} // namespace halcyra::app
