#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Fakes of the interfaces the approvals layer needs from above.

#include "approvals/ports.h"
#include "fakenavigation.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <utility>

namespace halcyra::testing {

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
    void cardKeysGiven() override { calls << QStringLiteral("keys given"); }
    bool waitsForCardKeys() const override { return waitsForKeys; }

    bool active = true;
    bool waitsForKeys = false; // its demo card waits for a tap or a click
    bool gated = true;
    bool hotkey = false;
    approvals::WalkthroughStep step = approvals::WalkthroughStep::Intro;
    QList<platform::KeyId> allowedKeys;
    QStringList calls;
};

class FakeActivationHolds final : public approvals::ActivationHolds
{
public:
    void acquire(const QString &who) override
    {
        calls << QStringLiteral("acquire(") + who + u')';
        held = true;
    }
    void release(const QString &who) override
    {
        calls << QStringLiteral("release(") + who + u')';
        held = false;
    }
    // The panel asks for the keyboard: the window manager gives it (the
    // panel is open when it asks), and the window it came from is remembered.
    void activateApplication() override
    {
        calls << QStringLiteral("activate");
        keyboard = true;
        remembered = true;
    }
    void keyboardArrived() override
    {
        calls << QStringLiteral("arrived");
        remembered = true;
    }
    // Gives the keyboard to the window remembered, once; the panel's window
    // reports it gone at once, or only later (`lateFocusOut`, as Qt does).
    bool giveKeyboardBack() override
    {
        calls << QStringLiteral("give back");
        const bool back = windowToGiveBackTo && std::exchange(remembered, false);
        if (back) {
            ++givenBack;
            if (!lateFocusOut)
                keyboard = false;
        }
        return back;
    }
    bool hasKeyboard() const override { return keyboard; }
    void keepKeyboard(bool keep) override
    {
        calls << (keep ? QStringLiteral("keep") : QStringLiteral("let go"));
        kept = keep;
    }
    // The key gate: "card" (the card's keys land), "return" / "return <keycode>"
    // (none lands, but the answering key's), "off".
    void gateKeys(bool cardKeys, quint32 keepKeycode) override
    {
        gate = cardKeys ? QStringLiteral("card")
                        : QStringLiteral("return") +
                              (keepKeycode ? u' ' + QString::number(keepKeycode) : QString());
    }
    void ungateKeys() override { gate = QStringLiteral("off"); }
    QString gate = QStringLiteral("off");
    bool kept = false;              // the panel keeps the keyboard (a key that answered is down)
    bool windowToGiveBackTo = true; // a window had the keyboard before the panel
    bool keyboard = false;          // the panel's window has the keyboard
    bool remembered = false;        // the window the keyboard came from is known
    bool lateFocusOut = false;      // the panel's window reports losing the keyboard late
    int givenBack = 0;              // times another window was given the keyboard back
    bool held = false;
    QStringList calls;
};

// Records each answer as one line, e.g. "approve s1 t1", "always s1 t1 Bash:npm test",
// "deny s1 t1 -" or "respond s1 t1 {"Which?":"A"}" (allow with the questions'
// answers), and reports
// `outcome` at once.
class FakeSessionAnswers final : public approvals::SessionAnswers
{
public:
    void answer(const approvals::PermissionReply &r, QObject *,
                std::function<void(approvals::ReplyOutcome)> done) override
    {
        using D = approvals::PermissionReply::Decision;
        const QString ids = r.sessionId + u' ' + r.toolUseId;
        if (r.updatedInput)
            calls << u"respond " + ids + u' ' +
                         QString::fromUtf8(QJsonDocument(r.updatedInput->value(u"answers").toObject())
                                               .toJson(QJsonDocument::Compact));
        else if (r.decision == D::Allow)
            calls << u"approve " + ids;
        else if (r.decision == D::AllowAlways) {
            const QJsonObject rule = r.hookResponse()
                                         .permissionUpdates()
                                         .first()
                                         .toObject()
                                         .value(u"rules")
                                         .toArray()
                                         .first()
                                         .toObject();
            calls << u"always " + ids + u' ' + rule.value(u"toolName").toString() + u':' +
                         rule.value(u"ruleContent").toString(QStringLiteral("-"));
        } else
            calls << u"deny " + ids + u' ' + r.reason.value_or(QStringLiteral("-"));
        if (!done)
            return;
        if (deferred)
            pending << [done, o = outcome] { done(o); };
        else
            done(outcome);
    }
    // The outcomes held back while `deferred`, reported in order.
    void deliver()
    {
        for (const auto &report : std::exchange(pending, {}))
            report();
    }
    void typeAnswer(const QString &s, const QString &answer) override
    {
        calls << u"type " + s + u' ' + answer;
    }
    // Records "choose s1 Yes, manually approve edits"; Claude Code takes it
    // unless `dialogFailure` says why not.
    // (" whole" added when only the option reading `label` may be picked).
    void chooseInDialog(const QString &s, const QStringList &, const QString &label, bool wholeLabel,
                        QObject *, std::function<void(Taken)> done) override
    {
        calls << u"choose " + s + u' ' + label + (wholeLabel ? QStringLiteral(" whole") : QString());
        if (dialogFailure.isEmpty())
            done({});
        else
            done(std::unexpected(dialogFailure));
    }
    // Records "refuse s1 No, keep planning"; taken as chooseInDialog's are.
    void refuseInDialog(const QString &s, const QStringList &, const QString &label, QObject *,
                        std::function<void(Taken)> done) override
    {
        calls << u"refuse " + s + u' ' + label;
        if (dialogFailure.isEmpty())
            done({});
        else
            done(std::unexpected(dialogFailure));
    }
    void focusTerminal(const QString &s) override { calls << u"terminal " + s; }
    QString dialogFailure;
    QStringList calls;
    approvals::ReplyOutcome outcome = approvals::ReplyOutcome::Written;
    bool deferred = false; // outcomes wait for deliver(), as the server's do
    QList<std::function<void()>> pending;
};

// The session list as published, set by the test.
class FakePublishedSessions final : public approvals::PublishedSessions
{
public:
    QList<model::SessionState> sessions() const override { return list; }
    QList<model::SessionState> list;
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
    QHash<QString, model::ChatItemList> histories; // shared with what history() returns, as the app's are
};

} // namespace halcyra::testing
