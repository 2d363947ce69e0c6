#pragma once

// Fakes of the interfaces the approvals layer needs from above.

#include "approvals/ports.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace halcyra::testing {

// Records every call as a short text, e.g. "open(click)" or "close(6)".
class FakeNotchPanel final : public approvals::NotchPanel
{
public:
    enum class Content { Instances, ApprovalQueue, InputRequest };

    bool exists() const override { return hasWindow; }
    bool isOpen() const override { return hasWindow && open_; }
    bool isShowingApprovalQueue() const override { return isOpen() && content == Content::ApprovalQueue; }
    bool isShowingInputRequest() const override { return isOpen() && content == Content::InputRequest; }
    bool isOnboardingActive() const override { return onboardingActive; }
    void open(approvals::NotchOpenReason reason) override
    {
        calls << (reason == approvals::NotchOpenReason::Click ? QStringLiteral("open(click)")
                                                              : QStringLiteral("open(notification)"));
        if (hasWindow)
            open_ = true;
    }
    void close(int code) override
    {
        calls << QStringLiteral("close(%1)").arg(code);
        open_ = false;
    }
    void showChat(const QString &sessionId) override { calls << QStringLiteral("chat(") + sessionId + u')'; }

    bool hasWindow = true;
    bool open_ = false;
    Content content = Content::Instances;
    bool onboardingActive = false;
    QStringList calls;
};

class FakeWalkthrough final : public approvals::Walkthrough
{
public:
    bool isActive() const override { return active; }
    approvals::WalkthroughStep currentStep() const override { return step; }
    bool isGated() const override { return gated; }
    bool allowsKey(const platform::KeyEvent &e) const override { return allowedKeys.contains(e.key); }
    bool allowsHotkey() const override { return hotkey; }
    void nudge() override { calls << QStringLiteral("nudge"); }
    void handleCardInput(const approvals::KeyAction &a) override
    {
        calls << QStringLiteral("card(%1,%2)").arg(int(a.kind)).arg(a.value);
    }

    bool active = true;
    bool gated = true;
    bool hotkey = false;
    approvals::WalkthroughStep step = approvals::WalkthroughStep::Intro;
    QList<platform::KeyId> allowedKeys;
    QStringList calls;
};

class FakeActivationHolds final : public approvals::ActivationHolds
{
public:
    void acquire(const QString &who) override { calls << QStringLiteral("acquire(") + who + u')'; held = true; }
    void release(const QString &who) override { calls << QStringLiteral("release(") + who + u')'; held = false; }
    void activateApplication() override { calls << QStringLiteral("activate"); }
    bool held = false;
    QStringList calls;
};

// Held requests in a list; replies are recorded as "allow <id>" or
// "deny <id> <reason>" and remove the request, as the server does.
class FakePendingPermissions final : public approvals::PendingPermissions
{
public:
    QList<approvals::PendingPermission> snapshot() const override { return requests; }
    void reply(const QString &toolUseId, const approvals::PermissionAnswer &a) override
    {
        QString line = (a.decision == approvals::PermissionAnswer::Decision::Allow ? QStringLiteral("allow ")
                                                                                    : QStringLiteral("deny "))
                       + toolUseId;
        if (a.reason)
            line += u' ' + *a.reason;
        replies << line;
        requests.removeIf([&](const approvals::PendingPermission &r) { return r.toolUseId == toolUseId; });
    }

    QList<approvals::PendingPermission> requests;
    QStringList replies;
};

// Records each answer as one line, e.g. "approve s1 t1" or "deny s1 t1 -".
class FakeSessionAnswers final : public approvals::SessionAnswers
{
public:
    void approvePermission(const QString &s, const QString &t) override { calls << u"approve " + s + u' ' + t; }
    void approvePermissionWithRule(const QString &s, const QString &t, const approvals::PermissionRule &r) override
    {
        calls << u"always " + s + u' ' + t + u' ' + r.toolName + u':' + r.ruleContent.value_or(QStringLiteral("-"));
    }
    void denyPermission(const QString &s, const QString &t, const std::optional<QString> &reason) override
    {
        calls << u"deny " + s + u' ' + t + u' ' + reason.value_or(QStringLiteral("-"));
    }
    void respondToInputRequest(const QString &s, const QString &t, const QString &key) override
    {
        calls << u"respond " + s + u' ' + t + u' ' + key;
    }
    void typeAnswer(const QString &s, const QString &answer) override { calls << u"type " + s + u' ' + answer; }
    void focusTerminal(const QString &s) override { calls << u"terminal " + s; }
    QStringList calls;
};

class FakeHistorySource final : public approvals::HistorySource
{
public:
    bool isLoaded(const QString &sessionId) const override { return loaded.contains(sessionId); }
    model::ChatItemList history(const QString &sessionId) const override
    {
        return histories.value(sessionId);
    }
    QSet<QString> loaded;
    QHash<QString, QList<model::ChatHistoryItem>> histories;
};

} // namespace halcyra::testing
