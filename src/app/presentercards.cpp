#include "presentercards.h"

namespace halcyra::app {

PresenterCards::PresenterCards(approvals::ApprovalPresenter &presenter, approvals::CardKeys &keys,
                               CardSize size)
    : m_presenter(presenter), m_keys(keys), m_size(std::move(size))
{
}

void PresenterCards::rebuildCards(const QList<model::SessionState> &sessions)
{
    m_presenter.rebuildCards(sessions);
}

void PresenterCards::rebuildChangedCards(const QList<model::SessionState> &sessions,
                                         const QList<qsizetype> &changedPlaces)
{
    m_presenter.rebuildCards(sessions, changedPlaces);
}

QList<ui::notch::ArrivedCard> PresenterCards::arrivedCards() const
{
    QList<ui::notch::ArrivedCard> out;
    const QList<approvals::CardKey> &arrived = m_presenter.arrivedCards();
    if (arrived.isEmpty())
        return out;
    const QSet<approvals::CardKey> keys(arrived.cbegin(), arrived.cend());
    for (const approvals::InputRequest &card : m_presenter.cards()) {
        if (keys.contains(card.key()))
            out << ui::notch::ArrivedCard{{card.sessionId, card.id},
                                          approvals::ApprovalPresenter::isDecision(card),
                                          card.isToolApproval()};
    }
    return out;
}

std::optional<ui::notch::CardIdentity> PresenterCards::currentCard() const
{
    if (const auto card = m_presenter.currentCard())
        return ui::notch::CardIdentity{card->sessionId, card->id};
    return std::nullopt;
}

bool PresenterCards::currentCardIsDecision() const
{
    const auto card = m_presenter.currentCard();
    return card && approvals::ApprovalPresenter::isDecision(*card);
}

bool PresenterCards::showCard(const ui::notch::CardIdentity &card)
{
    return m_presenter.showCard({card.sessionId, card.id});
}

std::optional<QSizeF> PresenterCards::currentCardSize() const
{
    if (const auto card = m_presenter.currentCard())
        return m_size(*card);
    return std::nullopt;
}

} // namespace halcyra::app
