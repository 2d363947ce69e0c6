#pragma once

// The root view's ports over nothing, for view tests: no cards, every chat
// history loaded, no activity (header-only: only tests that already link the
// root view's library include it).

#include "ui/notch/rootports.h"

namespace halcyra::testing {

struct QuietRootPorts final : ui::notch::RootCards, ui::notch::RootHistories, ui::notch::RootActivity
{
    void rebuildCards(const QList<model::SessionState> &) override {}
    QList<ui::notch::ArrivedCard> arrivedCards() const override { return {}; }
    bool hasCards() const override { return false; }
    void activateForInput() override {}
    std::optional<ui::notch::CardIdentity> currentCard() const override { return std::nullopt; }
    bool currentCardIsDecision() const override { return false; }
    bool showCard(const ui::notch::CardIdentity &) override { return false; }
    std::optional<QSizeF> currentCardSize() const override { return std::nullopt; }
    bool isLoaded(const QString &) const override { return true; }
    void loadHistory(const QString &, const QString &, QObject *, std::function<void()> done) override
    {
        done();
    }
    void showClaudeActivity() override {}
    void hideActivity() override {}
    bool isShown() const override { return false; }
};

} // namespace halcyra::testing
