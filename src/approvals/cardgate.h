#pragma once

#include "approvals/approvalpresenter.h"
#include "approvals/cardkeys.h"
#include "model/sessionstate.h"
#include "ui/panel/navigation.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace halcyra::approvals {

// A card a rebuild brought that was not queued before it.
struct ArrivedCard
{
    CardKey card;
    // It asks the user to decide (a held request, a question, a plan, a
    // prompt with choices); a plain wait at the prompt does not.
    bool decision = false;
    // A request the hook server holds (not a prompt built from the chat).
    bool heldRequest = false;
};

// The queue of cards as the gate asks it.
class GateCards
{
public:
    virtual ~GateCards() = default;
    // The cards the last rebuild brought, in the queue's order.
    virtual QList<ArrivedCard> arrivedCards() const = 0;
    // A decision opened the panel on its card: the keyboard stays where it
    // is (the card's keys have it only when the user gives it).
    virtual void activateForInput() = 0;
    // Whether the current card asks for a decision.
    virtual bool currentCardIsDecision() const = 0;
    // The current card (none: not known).
    virtual std::optional<CardKey> currentCard() const { return std::nullopt; }
    // Makes this card the current one; false when it is no longer queued.
    virtual bool showCard(const CardKey &card) = 0;
};

// The presenter's queue and the card keys that hold the keyboard the user gives it.
class QueueCards : public GateCards
{
public:
    QueueCards(ApprovalPresenter &presenter, CardKeys &keys) : m_presenter(presenter), m_keys(keys) {}
    QList<ArrivedCard> arrivedCards() const override;
    void activateForInput() override { m_keys.decisionOpened(); }
    bool currentCardIsDecision() const override;
    std::optional<CardKey> currentCard() const override;
    bool showCard(const CardKey &card) override;

private:
    ApprovalPresenter &m_presenter;
    CardKeys &m_keys;
};

// Whether a session's terminal tab is in front; the answer arrives on the
// thread of `context`, unless it is gone.
class GateFocus
{
public:
    virtual ~GateFocus() = default;
    virtual void isFocused(const model::SessionState &session, QObject *context,
                           std::function<void(bool)> done) = 0;
};

// What a card that arrives does to the panel, in one place beside the queue
// that says which card shows and the card keys that hold the keyboard: only
// a decision opens the panel by itself, and only when its session's terminal
// is not in front, no decision is already shown and no chat is being written
// in; it opens on that card without the keyboard (the user gives it: a tap
// of the left Control key or a click). Every time it opens nothing for a
// held request it says why.
class CardGate : public QObject
{
    Q_OBJECT
public:
    struct Ports
    {
        ui::panel::Navigation &navigation;
        GateCards &cards;
        GateFocus &focus;
        // The chat on the panel has the keyboard in its input, with a draft:
        // a request does not take its place.
        std::function<bool()> chatDraftInFocus;
        // The closed notch (or the chat's) bounces instead.
        std::function<void()> bounce;
        // The panel opened on a card.
        std::function<void()> opened;
    };

    explicit CardGate(Ports ports, QObject *parent = nullptr);

    // A new list of sessions (`changedPlaces` as for the presenter's
    // rebuild): notes the sessions first seen already waiting at their
    // prompt, whose prompt never opens the panel.
    void sessionsChanged(const QList<model::SessionState> &sessions, const QList<qsizetype> *changedPlaces);
    // After a rebuild of the queue: whether a card it brought opens the panel.
    void cardsRebuilt();

private:
    void askWhetherInFront(const QList<ArrivedCard> &decisions, qsizetype next);
    void openOnCard(const ArrivedCard &arrived);

    Ports m_ports;
    QList<model::SessionState> m_sessions;
    QSet<QString> m_knownSessions; // session ids in the list
    QSet<QString> m_seenWaits;     // sessions first seen already waiting for input
};

} // namespace halcyra::approvals
