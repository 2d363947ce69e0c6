#pragma once

#include "approvals/approvalpresenter.h"
#include "approvals/cardkeys.h"
#include "ui/notch/rootports.h"

#include <functional>

namespace halcyra::app {

// The root view's cards: the approval presenter's queue, the card keys that
// take the keyboard for it, and the size each card asks for.
class PresenterCards final : public ui::notch::RootCards
{
public:
    using CardSize = std::function<QSizeF(const approvals::InputRequest &)>;
    PresenterCards(approvals::ApprovalPresenter &presenter, approvals::CardKeys &keys, CardSize size);

    void rebuildCards(const QList<model::SessionState> &sessions) override;
    void rebuildChangedCards(const QList<model::SessionState> &sessions,
                             const QList<qsizetype> &changedPlaces) override;
    QList<ui::notch::ArrivedCard> arrivedCards() const override { return m_queue.arrivedCards(); }
    bool hasCards() const override { return !m_presenter.cards().isEmpty(); }
    void activateForInput() override { m_queue.activateForInput(); }
    std::optional<ui::notch::CardIdentity> currentCard() const override;
    bool currentCardIsDecision() const override { return m_queue.currentCardIsDecision(); }
    bool showCard(const ui::notch::CardIdentity &card) override { return m_queue.showCard(card); }
    bool seesTyping() const override { return m_queue.seesTyping(); }
    std::optional<QSizeF> currentCardSize() const override;

private:
    approvals::ApprovalPresenter &m_presenter;
    approvals::QueueCards m_queue;
    CardSize m_size;
};

} // namespace halcyra::app
