#pragma once

#include "approvals/approvalpresenter.h"
#include "approvals/keyrouter.h"
#include "approvals/ports.h"
#include "approvals/typingwatch.h"
#include "platform/clock.h"

#include <QObject>

#include <functional>
#include <optional>

namespace halcyra::approvals {

// The card's keys, in one place: which key does what on the card on screen
// (the mapping), that an answer comes from a press of its own and never from
// an auto-repeat (the repeat rule), that nothing answers a card before it
// could be read (the answer guard), and the keyboard the panel takes while
// cards wait. The presenter keeps the queue; this follows its current card.
// What counts as a repeat is the platform's to say (`KeyEvent::isRepeat`).
class CardKeys : public QObject
{
    Q_OBJECT
public:
    using KeyActionHandler = std::function<void(const InputRequest &, const KeyAction &)>;
    static inline const QString kHoldName = QStringLiteral("approval-presenter");
    static constexpr qint64 kAnswerGuardMs = 400;

    CardKeys(platform::Clock &clock, KeyRouter &router, Navigation &panel, ActivationHolds &holds,
             ApprovalPresenter &presenter, QObject *parent = nullptr);
    ~CardKeys() override;

    void setWalkthrough(Walkthrough *walkthrough) { m_walkthrough = walkthrough; }

    // The key a card action is, without regard to any card; none for a key
    // the card does not take.
    static std::optional<KeyAction> actionFor(const platform::KeyEvent &event);

    // Takes the keyboard while cards wait.
    void activateForInput();
    // A decision opened the panel: its keys take the keyboard, at once, or
    // once the user pauses when keys were being typed (into another window
    // or into the chat) within the last TypingWatch::kPauseMs; meanwhile a
    // click on the panel may take it.
    void takeKeyboardForDecision();
    // Whether the keyboard waits for the user's typing to pause.
    bool keyboardWaitsForPause() const { return m_waitForPause.isActive(); }
    // The user asks for the keyboard (the hotkey) while the card waits for
    // a pause in the typing, or after the panel gave it back: it takes it
    // now. False when it was neither.
    bool takeKeyboardNow();
    // The answer of this card went: when no other decision is left, the
    // panel gives the keyboard back at once, before another card (a plain
    // wait) can take a key, and the keys the panel still gets go on to the
    // window they were typed for.
    void answerSent(const CardKey &card);
    // Whether the panel gave the keyboard back and passes on what still reaches it.
    bool keyboardHandedBack() const { return m_handedBack; }
    TypingWatch &typing() { return m_typing; }
    const TypingWatch &typing() const { return m_typing; }
    void startKeyMonitor();
    void stopKeyMonitor();
    bool isKeyMonitorInstalled() const { return m_keyHandlerId != 0; }

    void setOnKeyAction(KeyActionHandler handler) { m_onKeyAction = std::move(handler); }
    void clearOnKeyAction() { m_onKeyAction = nullptr; }
    bool isProcessing() const { return m_isProcessing; }
    void setProcessing(bool processing) { m_isProcessing = processing; }

    // The key handler: true when the key became a card action (and is consumed).
    // A key that answers (a digit, Return, Control-Return) acts only on a
    // press of its own, never on an auto-repeat, and only once the card has
    // been on screen for `kAnswerGuardMs` and its entrance has ended: a key meant for another window as
    // the card appears, or held from before, answers nothing. It must also be
    // a fresh press: first seen after the card came, and after a pause of
    // TypingWatch::kPauseMs in the user's typing (keys a card took are no
    // typing), so that the Return or digit of a line being typed never
    // answers. Such a key is consumed and does nothing; the arrows repeat as
    // they always did.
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
    // The press acted on now (a key or a click) moved the card to its next
    // question: its answering keys wait for the guard again, from that press.
    void restartAnswerGuardAtPress();
    // The card view's entrance animation runs (from a new card until it
    // settles); a view that draws none never says so.
    void setEntranceRunning(bool running) { m_entranceRunning = running; }

private:
    // How the panel came to hold the keyboard: taken by itself for a
    // decision (at once, or at a pause in the user's typing), or asked for.
    enum class Taken { Asked, ByItself, AtPause };
    // Starts the answer guard when the current card is another than the one
    // it last ran for.
    void followCurrentCard();
    bool guardOpenAt(qint64 pressedAtMs) const;
    void take(Taken how);
    // Gives the keyboard back to the window it came from, and the keys the
    // panel gets from now on with it; false when there is none to give it to.
    bool handBack(const char *why);
    // The first key after the panel took the keyboard by itself says whether
    // the user was still typing elsewhere: true when it went back with it.
    bool typedForElsewhere(const platform::KeyEvent &event, Taken how);
    void cardsChanged();
    // Why an answering key may not answer now (empty: it may).
    QString heldBack(const platform::KeyEvent &event) const;
    void takeKeyboardAtPause();
    bool hasDecision() const;
    // The panel shows the current card, and it is a decision.
    bool decisionOnScreen() const;

    platform::Clock &m_clock;
    KeyRouter &m_router;
    Navigation &m_panel;
    ActivationHolds &m_holds;
    ApprovalPresenter &m_presenter;
    Walkthrough *m_walkthrough = nullptr;

    bool m_isProcessing = false;
    int m_keyHandlerId = 0;
    KeyActionHandler m_onKeyAction;
    TypingWatch m_typing;
    platform::ScheduledTask m_waitForPause;
    bool m_holding = false;               // the hold is taken
    std::optional<CardKey> m_guardedCard; // the current card the answer guard runs for
    qint64 m_guardStartMs = 0;            // on the clock's monotonic time
    bool m_entranceRunning = false;
    Taken m_taken = Taken::Asked; // how the keyboard was last taken, until the next key
    bool m_handedBack = false;    // given back: keys reaching the panel go on
    bool m_panelClosed = true;
    std::optional<qint64> m_actingPressMs; // the press acted on now
};

} // namespace halcyra::approvals
