#include "presentercards.h"

namespace halcyra::app {

PresenterCards::PresenterCards(approvals::ApprovalPresenter &presenter, approvals::CardKeys &keys,
                               CardSize size)
    : m_presenter(presenter), m_queue(presenter, keys), m_size(std::move(size))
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

std::optional<ui::notch::CardIdentity> PresenterCards::currentCard() const
{
    if (const auto card = m_presenter.currentCard())
        return ui::notch::CardIdentity{card->sessionId, card->id};
    return std::nullopt;
}

std::optional<QSizeF> PresenterCards::currentCardSize() const
{
    if (const auto card = m_presenter.currentCard())
        return m_size(*card);
    return std::nullopt;
}

} // namespace halcyra::app
