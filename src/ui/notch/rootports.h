#pragma once

// What the root view of the panel needs from the layers around it, as small
// interfaces: the application implements them over the real session monitor,
// approval presenter, notch view model and terminal focus detector; tests use
// fakes.

#include "model/cardkey.h"
#include "model/sessionstate.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace halcyra::ui::notch {

// The approval presenter's queue of cards, and what follows a rebuild of it
// (the card gate: whether a card that came opens the panel), which is the
// application's to wire.
class RootCards
{
public:
    virtual ~RootCards() = default;
    // Builds the cards from a new list of sessions. `changedPlaces`, when
    // given, says the list holds the last one's ids at the same places and
    // only the sessions there may differ.
    virtual void rebuildCards(const QList<model::SessionState> &sessions,
                              const QList<qsizetype> *changedPlaces = nullptr) = 0;
    virtual bool hasCards() const = 0;
    // The card on screen.
    virtual std::optional<model::CardKey> currentCard() const = 0;
    virtual std::optional<QSizeF> currentCardSize() const = 0;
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
