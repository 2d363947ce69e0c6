#pragma once

#include "approvals/approvalpresenter.h"
#include "approvals/cardgate.h"
#include "ui/notch/rootports.h"

#include <functional>

namespace halcyra::app {

// The root view's cards: the approval presenter's queue, rebuilt on every
// change of the session list and followed by the card gate (what a card
// that came does to the panel), and the size each card asks for.
class PresenterCards final : public ui::notch::RootCards
{
public:
    using CardSize = std::function<QSizeF(const approvals::InputRequest &)>;
    PresenterCards(approvals::ApprovalPresenter &presenter, approvals::CardGate &gate, CardSize size);

    void rebuildCards(const QList<model::SessionState> &sessions,
                      const QList<qsizetype> *changedPlaces = nullptr) override;
    bool hasCards() const override { return !m_presenter.cards().isEmpty(); }
    std::optional<model::CardKey> currentCard() const override;
    std::optional<QSizeF> currentCardSize() const override;

private:
    approvals::ApprovalPresenter &m_presenter;
    approvals::CardGate &m_gate;
    CardSize m_size;
};

} // namespace halcyra::app
