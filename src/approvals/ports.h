#pragma once

// What this layer needs from the layers around it (the panel, the walkthrough,
// the application's activation) and from the hook server, as small interfaces.
// The application implements them over the real objects; tests use fakes.

#include "approvals/domain.h"
#include "hooks/hooksocketserver.h"
#include "model/chathistory.h"
#include "model/chatitemlist.h"
#include "model/permissionreply.h"
#include "model/sessionstate.h"
#include "platform/keymonitor.h"
#include "ui/panel/navigation.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>
#include <variant>

namespace halcyra::approvals {

// A key press on the current card, as the presenter reports it.
struct KeyAction
{
    enum class Kind { MoveHighlight, Select, Navigate, CloseNotch, GoToTerminal };
    Kind kind = Kind::Select;
    int value =
        0; // MoveHighlight: +1 down / -1 up; Select: 0-based option, -1 = highlighted; Navigate: -1 / +1

    static KeyAction moveHighlight(int d) { return {Kind::MoveHighlight, d}; }
    static KeyAction select(int i) { return {Kind::Select, i}; }
    static KeyAction navigate(int d) { return {Kind::Navigate, d}; }
    static KeyAction closeNotch() { return {Kind::CloseNotch, 0}; }
    static KeyAction goToTerminal() { return {Kind::GoToTerminal, 0}; }
    friend bool operator==(const KeyAction &, const KeyAction &) = default;
};

// The panel: every view moves it through the one navigation of the panel layer.
using ui::panel::Navigation;
using ui::panel::NotchCloseReason;
using ui::panel::NotchContentKind;
using ui::panel::NotchOpenReason;

enum class WalkthroughStep { Intro, NotchAndHotkey, ApproveATool, NavigateCards, Auth };

// The first-launch walkthrough while one exists.
class Walkthrough
{
public:
    virtual ~Walkthrough() = default;
    virtual bool isActive() const = 0;
    virtual WalkthroughStep currentStep() const = 0;
    // The current input policy: pass-through, or gated to some keys.
    virtual bool isGated() const = 0;
    virtual bool allowsKey(const platform::KeyEvent &event) const = 0; // gated policies only
    virtual bool allowsHotkey() const = 0;                             // gated policies only
    virtual void nudge() = 0;
    virtual void handleCardInput(const KeyAction &action) = 0;
    // The user gave a card the keys (a tap of the left Control key, a click).
    virtual void cardKeysGiven() {}
    // Its demo card waits for the user to give it the keys, as a real card
    // does, whatever keyboard the panel has (a tap or a click gives them).
    virtual bool waitsForCardKeys() const { return false; }
};

// Holds on the application's right to take the keyboard.
class ActivationHolds
{
public:
    virtual ~ActivationHolds() = default;
    virtual void acquire(const QString &requestor) = 0;
    virtual void release(const QString &requestor) = 0;
    // Bring the panel forward so key presses reach it.
    virtual void activateApplication() = 0;
    // The panel's window got the keyboard without asking (the window manager
    // focused it, at a click or at the user's ask elsewhere): the window it
    // came from is the one to give it back to.
    virtual void keyboardArrived() = 0;
    // The panel gives the keyboard back at once to the window it took it
    // from (a release lets it keep the keyboard a moment longer). False when
    // there is none to give it to: the panel keeps it.
    virtual bool giveKeyboardBack() = 0;
    // While kept, nothing else gives the panel's keyboard back (its closing
    // included): a key that answered is still down, and its repeats are
    // the panel's. Whoever keeps it gives it back.
    virtual void keepKeyboard(bool keep) = 0;
    // Whether the panel's window has the keyboard now.
    virtual bool hasKeyboard() const = 0;
    // From now on only the card's own keys land on the panel (`cardKeys`;
    // without it none), and the key of `keepKeycode` (the answering key
    // still down): any other key moves the keyboard back to the window it
    // came from before it lands, and reaches that window as typed
    // (platform::KeyGate). Nothing where the desktop offers no way.
    virtual void gateKeys(bool cardKeys, quint32 keepKeycode)
    {
        Q_UNUSED(cardKeys);
        Q_UNUSED(keepKeycode);
    }
    // Every key that reaches the panel lands there again.
    virtual void ungateKeys() {}
};

// The chat histories the transcript reader has loaded.
class HistorySource
{
public:
    virtual ~HistorySource() = default;
    // Whether a history load was asked for this session.
    virtual bool isLoaded(const QString &sessionId) const = 0;
    // The session's chat items, oldest first; empty without an entry.
    virtual model::ChatItemList history(const QString &sessionId) const = 0;
};

using hooks::ReplyOutcome;
using model::PermissionReply;

// The answer paths of the session monitor.
class SessionAnswers
{
public:
    virtual ~SessionAnswers() = default;
    // The one answer path for held permission requests: the reply is written
    // to the waiting hook and recorded only once written; `done` runs on the
    // caller's thread with the outcome, unless `context` is gone by then.
    virtual void answer(const PermissionReply &reply, QObject *context,
                        std::function<void(ReplyOutcome)> done) = 0;
    // Types the answer and Return into the session's terminal pane.
    virtual void typeAnswer(const QString &sessionId, const QString &answer) = 0;
    // Whether an answer was taken; the error says why not, in words for the user.
    using Taken = std::expected<void, QString>;
    // Picks the option that `label` starts (with `wholeLabel`: the option
    // that reads `label`, no more) in the dialog Claude Code shows in the
    // session's tmux pane, once the pane shows one asking one of `questions`
    // (nothing is pressed into any other); `done` tells, on the caller's
    // thread, whether Claude Code took it, unless `context` is gone.
    virtual void chooseInDialog(const QString &sessionId, const QStringList &questions, const QString &label,
                                bool wholeLabel, QObject *context, std::function<void(Taken)> done) = 0;
    // Refuses that dialog as Claude Code's own refusal does: the option
    // `label` starts where the dialog offers one, else its Escape (a plan
    // dialog without a refusing option); pressed and taken as chooseInDialog.
    virtual void refuseInDialog(const QString &sessionId, const QStringList &questions, const QString &label,
                                QObject *context, std::function<void(Taken)> done) = 0;
    // Brings the session's terminal forward; nothing when the session is unknown.
    virtual void focusTerminal(const QString &sessionId) = 0;
};

// Shows the panel's card of a held request (a question or a plan is answered
// there, not by a plain allow); false when no card shows it.
using CardOpener = std::function<bool(const QString &sessionId, const QString &toolUseId)>;

// One request the hook server holds open, as the published sessions show it.
struct HeldRequest
{
    QString sessionId;
    model::PermissionContext context;
};

// Every held request of these sessions, in the order of held requests
// (model::HeldOrder: oldest first, ties in the list's order).
QList<HeldRequest> heldRequests(const QList<model::SessionState> &sessions);

// The session list as last published, for those who ask at a key press.
class PublishedSessions
{
public:
    virtual ~PublishedSessions() = default;
    virtual QList<model::SessionState> sessions() const = 0;
};

} // namespace halcyra::approvals
