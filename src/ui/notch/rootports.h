#pragma once

// What the root view of the panel needs from the layers around it, as small
// interfaces: the application implements them over the real session monitor,
// approval presenter, notch view model and terminal focus detector; tests use fakes.

#include "model/sessionstate.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace halcyra::ui::notch {

// A card: its session's id and its own.
struct CardIdentity
{
    QString sessionId;
    QString id;
    friend bool operator==(const CardIdentity &, const CardIdentity &) = default;
};

// A card a rebuild brought that was not queued before it.
struct ArrivedCard
{
    CardIdentity card;
    // It asks the user to decide (a held request, a question, a plan, a
    // prompt with choices); a plain wait at the prompt does not.
    bool decision = false;
    // A request the hook server holds (not a prompt built from the chat).
    bool heldRequest = false;
};

// The approval presenter's queue of cards.
class RootCards
{
public:
    virtual ~RootCards() = default;
    virtual void rebuildCards(const QList<model::SessionState> &sessions) = 0;
    // The same for a list with the last one's ids at the same places, where
    // only the sessions at `changedPlaces` may differ.
    virtual void rebuildChangedCards(const QList<model::SessionState> &sessions,
                                     const QList<qsizetype> &changedPlaces)
    {
        (void)changedPlaces;
        rebuildCards(sessions);
    }
    // The cards the last rebuild brought, in the queue's order.
    virtual QList<ArrivedCard> arrivedCards() const = 0;
    virtual bool hasCards() const = 0;
    // A decision opened the panel: the cards' keys take the keyboard (once
    // the user pauses, when keys are being typed).
    virtual void activateForInput() = 0;
    // The card on screen by its session and id (an id is unique only within its session).
    virtual std::optional<CardIdentity> currentCard() const = 0;
    // Whether the current card asks for a decision.
    virtual bool currentCardIsDecision() const = 0;
    // Makes this card the current one; false when it is no longer queued.
    virtual bool showCard(const CardIdentity &card) = 0;
    virtual std::optional<QSizeF> currentCardSize() const = 0;
};

// Whether a session's terminal tab is in front; the answer arrives on the
// thread of `context`, unless it is gone.
class RootFocus
{
public:
    virtual ~RootFocus() = default;
    virtual void isFocused(const model::SessionState &session, QObject *context,
                           std::function<void(bool)> done) = 0;
};

// No terminal integration (the root view on its own, as in its tests): no
// tab counts as in front.
class NoFocus final : public RootFocus
{
public:
    void isFocused(const model::SessionState &, QObject *, std::function<void(bool)> done) override
    {
        done(false);
    }
};

// Chat histories: whether a load was asked for, and asking for one.
class RootHistories
{
public:
    virtual ~RootHistories() = default;
    virtual bool isLoaded(const QString &sessionId) const = 0;
    // `done` runs on the thread of `context` once the load was handled.
    virtual void loadHistory(const QString &sessionId, const QString &cwd, QObject *context,
                             std::function<void()> done) = 0;
};

// The indicator beside the closed notch.
class RootActivity
{
public:
    virtual ~RootActivity() = default;
    virtual void showClaudeActivity() = 0; // shown until hidden
    virtual void hideActivity() = 0;
    virtual bool isShown() const = 0;
};

} // namespace halcyra::ui::notch
