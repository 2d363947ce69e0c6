#include "presentercards.h"

namespace halcyra::app {

PresenterCards::PresenterCards(approvals::ApprovalPresenter &presenter, approvals::CardGate &gate,
                               CardSize size)
    : m_presenter(presenter), m_gate(gate), m_size(std::move(size))
{
}

void PresenterCards::rebuildCards(const QList<model::SessionState> &sessions,
                                  const QList<qsizetype> *changedPlaces)
{
    // The gate notes the sessions first seen already waiting before the
    // queue takes them, and looks at the cards the rebuild brought after.
    m_gate.sessionsChanged(sessions, changedPlaces);
    if (changedPlaces)
        m_presenter.rebuildCards(sessions, *changedPlaces);
    else
        m_presenter.rebuildCards(sessions);
    m_gate.cardsRebuilt();
}

std::optional<model::CardKey> PresenterCards::currentCard() const
{
    if (const auto card = m_presenter.currentCard())
        return card->key();
    return std::nullopt;
}

std::optional<QSizeF> PresenterCards::currentCardSize() const
{
    if (const auto card = m_presenter.currentCard())
        return m_size(*card);
    return std::nullopt;
}

} // namespace halcyra::app
