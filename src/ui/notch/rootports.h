#pragma once

// What the root view of the panel needs from the layers around it, as small
// interfaces: the application implements them over the real session monitor,
// approval presenter, notch view model and terminal focus detector; tests use
// fakes. The cards and the focus are the ones the card gate asks.

#include "approvals/cardgate.h"
#include "model/sessionstate.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace halcyra::ui::notch {

// A card, and a card a rebuild brought: the gate's own values.
using CardIdentity = approvals::CardIdentity;
using ArrivedCard = approvals::ArrivedCard;

// The approval presenter's queue of cards.
class RootCards : public approvals::GateCards
{
public:
    virtual void rebuildCards(const QList<model::SessionState> &sessions) = 0;
    // The same for a list with the last one's ids at the same places, where
    // only the sessions at `changedPlaces` may differ.
    virtual void rebuildChangedCards(const QList<model::SessionState> &sessions,
                                     const QList<qsizetype> &changedPlaces)
    {
        (void)changedPlaces;
        rebuildCards(sessions);
    }
    virtual bool hasCards() const = 0;
    // The card on screen by its session and id (an id is unique only within its session).
    virtual std::optional<CardIdentity> currentCard() const = 0;
    virtual std::optional<QSizeF> currentCardSize() const = 0;
};

// Whether a session's terminal tab is in front.
using RootFocus = approvals::GateFocus;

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
