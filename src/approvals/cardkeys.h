#pragma once

#include "approvals/approvalpresenter.h"
#include "approvals/keyboardrule.h"
#include "approvals/keyrouter.h"
#include "approvals/ports.h"
#include "approvals/presstimes.h"
#include "platform/clock.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

namespace halcyra::approvals {

// The panel's keyboard and the card's keys, in one place: who has the
// keyboard and why, which key does what on the card on screen (the mapping),
// that an answer comes from a press of its own and never from an
// auto-repeat (the repeat rule), and that nothing answers a card before it
// could be read, nor a key meant for the window the keyboard came from (the
// answer guard). The presenter keeps the queue; this follows its current
// card. What counts as a repeat is the platform's to say
// (`KeyEvent::isRepeat`).
//
// The keyboard is the user's: a card never takes it. A decision opens the
// panel on its card without it, and the card says how to give it. The panel
// has it only when the user gave it: the double tap of the left Control key
// or a click on the panel while a decision is on screen (tap(), the click), the
// panel opened by the user, or the window manager focusing it at the user's
// ask (keyboardMoved()); a card that covers what the panel showed takes no
// keys given to that (decisionOpened()). One gesture gives the keys for one answer: once a
// card is answered the keyboard goes back to the window it came from, also
// when another decision waits (that card waits for its own tap or click),
// when the answering key is let go (its repeats until then stay on the
// panel and answer nothing), and a key that still reaches the panel is
// dropped: nothing is ever pressed anywhere for the user. The approval
// queue, which answers by its own keys, keeps the keyboard while it is open.
// Who has the keyboard and why is KeyboardRule's state: this tells it what
// happened and carries out what it says.
class CardKeys : public QObject
{
    Q_OBJECT
public:
    using KeyActionHandler = std::function<void(const InputRequest &, const KeyAction &)>;
    static inline const QString kHoldName = QStringLiteral("approval-presenter");
    static constexpr qint64 kAnswerGuardMs = 400;
    // The keyboard goes back this long after the answering key's press when
    // its release cannot be seen (no desktop key monitor).
    static constexpr qint64 kAnsweringKeyLongestMs = KeyboardRule::kAnsweringKeyLongestMs;
    // Keys given for a card and not used for this long go back by themselves.
    static constexpr qint64 kUnusedGiftMs = 10000;
    // Why the panel has the keyboard.
    using Given = KeyboardRule::Given;

    CardKeys(platform::Clock &clock, KeyRouter &router, Navigation &panel, ActivationHolds &holds,
             ApprovalPresenter &presenter, QObject *parent = nullptr);
    ~CardKeys() override;

    void setWalkthrough(Walkthrough *walkthrough) { m_walkthrough = walkthrough; }
    // The desktop's keys, which tell when an answering key is let go
    // wherever the keyboard is; only a monitor that listens.
    void followDesktopKeys(platform::KeyMonitor &desktop);

    // The key a card action is, without regard to any card; none for a key
    // the card does not take.
    static std::optional<KeyAction> actionFor(const platform::KeyEvent &event);

    // A decision opened the panel on its card: the keyboard stays where it
    // is, and the card takes no keys given to something else (a panel that
    // has it keeps it, and the card waits for its own gesture).
    void decisionOpened();
    // The double tap of the left Control key on the open panel, its second
    // tap let go at this time of the window system's (as
    // KeyEvent::timestamp; the answer guard counts from it): gives the keys
    // to a decision on screen whenever they are not given (also after the
    // focus moved away from the panel, or after an answer spent them). True
    // when it did; false leaves the double tap its close.
    bool tap(double timestamp = 0);
    // The panel window got the keyboard (the window manager focused it, at
    // the user's ask) or lost it (the user went to another window).
    void keyboardMoved(bool panelHasIt);
    // Whether the panel has the keyboard the user gave it now (see given()).
    bool hasKeyboard() const;
    // Whether a tap or a click on the panel gives the card on screen the
    // keys: the panel has not the keys, or the walkthrough waits for them.
    bool wantsKeys() const;
    Given given() const { return m_rule.given(); }
    // The answer of this card went: the keys the user gave are spent, and
    // the keyboard goes back to the window it came from, also when another
    // decision waits; when a key answered, once that key is let go.
    void answerSent(const CardKey &card);
    // The decision on screen left (however it left) and none is left: a
    // keyboard the panel was given goes back.
    void lastDecisionLeft();
    // Whether an answering key of this event may answer now as far as the
    // keyboard's gift goes: pressed at least `kAnswerGuardMs` after the
    // panel was last given the keyboard (a key typed just before the gift
    // reached the panel was meant for the window it came from).
    bool giftGuardOpen(const platform::KeyEvent &event) const;
    // A key that is not the card's own was typed while the card held the
    // keys: it went, with the keyboard, to the window the keys came from
    // (the key gate): the gift is over, nothing is answered.
    void keyPassedOn();
    // Whether the panel gave the keyboard back: keys still reaching it are dropped.
    bool keyboardHandedBack() const { return m_rule.handedBack(); }
    void startKeyMonitor();
    void stopKeyMonitor();
    bool isKeyMonitorInstalled() const { return m_keyHandlerId != 0; }

    void setOnKeyAction(KeyActionHandler handler) { m_onKeyAction = std::move(handler); }
    void clearOnKeyAction() { m_onKeyAction = nullptr; }
    bool isProcessing() const { return m_isProcessing; }
    void setProcessing(bool processing) { m_isProcessing = processing; }

    // The key handler: true when the key became a card action (and is consumed).
    // A key that answers (a digit, Return, Control-Return) acts only while
    // the keys are given, on a press of its own, never on an auto-repeat,
    // and only once the card has been on screen for `kAnswerGuardMs` and its
    // entrance has ended, and the keyboard was given that long before, by
    // the time the key was pressed: a key held from before, or pressed as
    // the card appears or the keyboard arrives, answers nothing. Such a key
    // is consumed and does nothing; the arrows repeat as they always did.
    bool handleKeyDown(const platform::KeyEvent &event);
    // The card view came on screen: its answering keys wait for the guard again.
    void restartAnswerGuard();
    // Whether a press may answer the current card now, by key or by click:
    // only once it has been on screen for `kAnswerGuardMs` and its entrance
    // has ended (until then its rows may still be moving under the pointer).
    bool answerGuardOpen() const;
    // The same for the click being handled now, judged by the time of its
    // press; a choice it makes that moves the card on (the next question)
    // starts the guard from that time.
    bool clickMayAnswer();
    // When a press carrying this window system time was made, on the
    // clock's monotonic time (PressTimes: wrap-safe).
    qint64 pressedAtMs(double timestamp) const { return m_pressTimes.pressedAtMs(timestamp); }
    // The press acted on now (a key or a click) moved the card to its next
    // question: its answering keys wait for the guard again, from that press.
    void restartAnswerGuardAtPress();
    // The card view's entrance animation runs (from a new card until it
    // settles); a view that draws none never says so.
    void setEntranceRunning(bool running) { m_entranceRunning = running; }

signals:
    // The panel got or lost the keyboard (the card's hint says how to give it).
    void keyboardChanged();

private:
    using AnsweringKey = KeyboardRule::AnsweringKey;
    // Starts the answer guard when the current card is another than the one
    // it last ran for.
    void followCurrentCard();
    bool guardOpenAt(qint64 pressedAtMs) const;
    // The user gives the panel the keyboard, at this time of the clock's
    // (monotonic ms).
    void give(Given why, qint64 atMs);
    // Carries out what the keyboard's rule says.
    void apply(const KeyboardRule::Effects &effects);
    // A key event of the desktop's, or of ours when the desktop's are not followed.
    void noteKey(const platform::KeyEvent &event);
    void cardsChanged();
    // Why an answering key may not answer now (empty: it may).
    QString heldBack(const platform::KeyEvent &event) const;
    bool hasDecision() const;
    // The panel shows the current card, and it is a decision.
    bool decisionOnScreen() const;
    bool walkthroughRuns() const;

    platform::Clock &m_clock;
    KeyRouter &m_router;
    Navigation &m_panel;
    ActivationHolds &m_holds;
    ApprovalPresenter &m_presenter;
    Walkthrough *m_walkthrough = nullptr;

    // Who has the keyboard and why: the gift, the answering key, the keys
    // spent and handed back.
    KeyboardRule m_rule;
    bool m_isProcessing = false;
    int m_keyHandlerId = 0;
    KeyActionHandler m_onKeyAction;
    PressTimes m_pressTimes;
    std::optional<CardKey> m_guardedCard; // the current card the answer guard runs for
    qint64 m_guardStartMs = 0;            // on the clock's monotonic time
    bool m_entranceRunning = false;
    bool m_panelClosed = true;
    std::optional<qint64> m_actingPressMs;   // the press acted on now
    std::optional<AnsweringKey> m_actingKey; // the key acted on now
    platform::ScheduledTask m_answeringKeyOver;
    platform::ScheduledTask m_unusedGift;     // the gift's keys go back unused
    QPointer<platform::KeyMonitor> m_desktop; // the desktop's keys, followed
    QSet<quint32> m_desktopKeysDown;          // the keys down, as the desktop says
};

} // namespace halcyra::approvals
