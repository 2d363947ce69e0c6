/*
 * Test doubles for the terminal layer, one per interface it asks of the platform. Each fake
 * answers from public fields that the test fills in beforehand, and returns them as they stand,
 * with no logic of its own. Many calls are also appended to string lists, so a test can check what
 * was asked or done and in what order. FakeTabResolver passes the runners it is given on to its
 * TabResolver base.
 */
#pragma once

#include "terminal/commandrunners.h"
#include "terminal/tabresolver.h"
#include "terminal/windowcontrol.h"

#include <QMutex>
#include <QStringList>

namespace halcyra::testing {

// Time limits that a loaded test machine cannot miss; the real limits are
// exercised by the runner tests with a deliberately slow tool.
inline const terminal::TabResolver::Limits kPatientLimits{std::chrono::seconds(10), std::chrono::seconds(10),
                                                          std::chrono::seconds(10)};

// Runners whose AppleScript answers come from a table keyed by script text.
class FakeCommandRunners final : public terminal::CommandRunners
{
public:
    // Keyed by the exact script source; a script missing from the table gets no answer, as when
    // osascript fails.
    QHash<QString, QString> scriptAnswers;
    QStringList scriptsRun;
    bool hasOsascript = true;

    bool appleScriptAvailable() const override { return hasOsascript; }
    std::optional<QString> runAppleScript(const QString &source, std::chrono::milliseconds) override
    {
        // Recorded before the checks, so a script shows up here even when osascript is switched
        // off or the script has no answer.
        scriptsRun << source;
        // Either case gives nullopt; the timeout argument is not used.
        if (!hasOsascript || !scriptAnswers.contains(source))
            return std::nullopt;
        return scriptAnswers.value(source);
    }
};

// A terminal whose selected tab the test sets; every question is recorded.
class FakeTabResolver final : public terminal::TabResolver
{
public:
    explicit FakeTabResolver(terminal::CommandRunners &runners) : TabResolver(runners) {}

    std::optional<terminal::TabIdentity> identity;
    std::optional<QString> title;
    // Entries read "identity <app>", "title <app>" or "front <app>", in call order.
    QStringList asked;
    // Entries read "id <app> <id>", "title <app> <suffix>" or "tty <app> <tty>".
    QStringList focusCalls;
    // The one answer of all three focus methods, whatever id, suffix or tty they get.
    bool focusAnswer = false;

    std::optional<terminal::TabIdentity> selectedTabIdentity(const QString &appId) override
    {
        asked << QStringLiteral("identity ") + appId;
        return identity;
    }
    std::optional<QString> selectedTabTitle(const QString &appId) override
    {
        asked << QStringLiteral("title ") + appId;
        return title;
    }
    std::optional<terminal::FrontTab> front;
    // The second argument is not used.
    std::optional<terminal::FrontTab> frontTab(const QString &appId, quint64) override
    {
        asked << QStringLiteral("front ") + appId;
        return front;
    }
    bool focusTabById(const QString &appId, const QString &id) override
    {
        focusCalls << QStringLiteral("id %1 %2").arg(appId, id);
        return focusAnswer;
    }
    bool focusTabByTitleSuffix(const QString &appId, const QString &suffix) override
    {
        focusCalls << QStringLiteral("title %1 %2").arg(appId, suffix);
        return focusAnswer;
    }
    bool focusTabByTty(const QString &appId, const QString &tty) override
    {
        focusCalls << QStringLiteral("tty %1 %2").arg(appId, tty);
        return focusAnswer;
    }
};

// tmux as the test describes it; commands are recorded.
class FakeTmuxAccess final : public terminal::TmuxAccess
{
public:
    std::optional<terminal::TmuxPane> paneForPid;
    std::optional<QList<terminal::TmuxPane>> panes;
    std::optional<QString> clients;
    // Entries read "find <pid>", "focus <pane>", "clients <target>" or "switch <tty>"; listing
    // panes adds none.
    QStringList commands;

    std::optional<terminal::TmuxPane> paneForClaudePid(qint64 pid) override
    {
        commands << QStringLiteral("find %1").arg(pid);
        return paneForPid;
    }
    std::optional<QList<terminal::TmuxPane>> listPanes() override { return panes; }
    bool focusPane(const QString &paneId) override
    {
        commands << QStringLiteral("focus ") + paneId;
        // Focusing a pane succeeds every time, so only the recorded command tells tests apart.
        return true;
    }
    std::optional<QString> clientPids(const QString &target) override
    {
        commands << QStringLiteral("clients ") + target;
        return clients;
    }
    void switchClient(const QString &tty) override { commands << QStringLiteral("switch ") + tty; }
};

// A window manager that lists the test's windows and records focus requests.
class FakeWindowControl final : public terminal::WindowControl
{
public:
    bool available = true;
    QList<terminal::ManagedWindow> windows;
    // Window ids in the order focusWindow was called; each call reports success.
    QList<qint64> focused;

    bool isAvailable() override { return available; }
    QList<terminal::ManagedWindow> queryWindows() override { return windows; }
    bool focusWindow(qint64 id) override
    {
        focused << id;
        return true;
    }
};

} // namespace halcyra::testing
