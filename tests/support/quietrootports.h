#pragma once

// The root view's ports over nothing, for view tests: no cards, every chat
// history loaded, no activity (header-only: only tests that already link the
// root view's library include it).

#include "ui/notch/rootports.h"

namespace halcyra::testing {

struct QuietRootPorts final : ui::notch::RootCards, ui::notch::RootHistories, ui::notch::RootActivity
{
    void rebuildCards(const QList<model::SessionState> &, const QList<qsizetype> *) override {}
    bool hasCards() const override { return false; }
    std::optional<model::CardKey> currentCard() const override { return std::nullopt; }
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
