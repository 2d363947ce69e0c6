#include "approvals/cardgate.h"

#include "platform/logging.h"

// The panel's log, where a user's log has always shown these lines.
HALCYRA_DEFINE_LOG(lcCardGate, "NotchRoot")

namespace halcyra::approvals {

using Kind = model::SessionPhase::Kind;
using ui::panel::NotchContentKind;
using ui::panel::NotchOpenReason;

QList<ArrivedCard> QueueCards::arrivedCards() const
{
    QList<ArrivedCard> out;
    const QList<CardKey> &arrived = m_presenter.arrivedCards();
    if (arrived.isEmpty())
        return out;
    const QSet<CardKey> keys(arrived.cbegin(), arrived.cend());
    for (const InputRequest &card : m_presenter.cards()) {
        if (keys.contains(card.key()))
            out << ArrivedCard{card.key(), ApprovalPresenter::isDecision(card), card.isToolApproval()};
    }
    return out;
}

bool QueueCards::currentCardIsDecision() const
{
    const auto card = m_presenter.currentCard();
    return card && ApprovalPresenter::isDecision(*card);
}

std::optional<CardKey> QueueCards::currentCard() const
{
    const auto card = m_presenter.currentCard();
    return card ? std::optional(card->key()) : std::nullopt;
}

bool QueueCards::showCard(const CardKey &card)
{
    return m_presenter.showCard(card);
}

CardGate::CardGate(Ports ports, QObject *parent) : QObject(parent), m_ports(std::move(ports)) {}

void CardGate::sessionsChanged(const QList<model::SessionState> &sessions,
                               const QList<qsizetype> *changedPlaces)
{
    if (changedPlaces && sessions.size() != m_sessions.size())
        changedPlaces = nullptr;
    m_sessions = sessions;
    // A session seen for the first time already waiting for input was
    // waiting before the panel looked (restored at start-up, or just
    // started): its card is one the user has seen, and it never opens the
    // panel by itself. Once it works again, its next wait is new.
    const auto look = [this](const model::SessionState &s) {
        const bool waiting = s.phase.kind() == Kind::waitingForInput;
        const bool known = m_knownSessions.contains(s.sessionId);
        if (!known)
            m_knownSessions.insert(s.sessionId);
        if (!waiting)
            m_seenWaits.remove(s.sessionId);
        else if (!known)
            m_seenWaits.insert(s.sessionId);
    };
    if (changedPlaces) {
        for (const qsizetype i : *changedPlaces)
            look(sessions.at(i));
        return;
    }
    QSet<QString> listed;
    listed.reserve(sessions.size());
    for (const model::SessionState &s : sessions) {
        listed.insert(s.sessionId);
        look(s);
    }
    // A session gone from the list is a new one when it comes back.
    m_knownSessions.intersect(listed);
    m_seenWaits.intersect(listed);
}

void CardGate::cardsRebuilt()
{
    if (m_ports.navigation.isOnboardingActive())
        return;
    // Only a card that asks for a decision opens the panel by itself; a
    // session that waits at its prompt shows in the list, the dots and the
    // queue. A prompt of a wait the user has already seen opens nothing.
    QList<ArrivedCard> decisions;
    for (const ArrivedCard &arrived : m_ports.cards.arrivedCards()) {
        if (arrived.decision && (arrived.heldRequest || !m_seenWaits.contains(arrived.card.sessionId)))
            decisions << arrived;
    }
    if (!decisions.isEmpty())
        askWhetherInFront(decisions, 0);
}

void CardGate::askWhetherInFront(const QList<ArrivedCard> &decisions, qsizetype next)
{
    // Each card is judged for its own session: the first whose terminal is
    // not in front opens the panel on itself; when every one is, the notch
    // only bounces.
    for (; next < decisions.size(); ++next) {
        const ArrivedCard &arrived = decisions.at(next);
        const auto it =
            std::find_if(m_sessions.cbegin(), m_sessions.cend(),
                         [&](const model::SessionState &s) { return s.sessionId == arrived.card.sessionId; });
        if (it == m_sessions.cend())
            continue;
        m_ports.focus.isFocused(*it, this, [this, decisions, next](bool focused) {
            if (focused) {
                const ArrivedCard &arrived = decisions.at(next);
                qCInfo(lcCardGate).noquote() << "The" << (arrived.heldRequest ? "request" : "prompt") << "of"
                                             << platform::shortSessionId(arrived.card.sessionId)
                                             << "opens nothing: its terminal is in front";
                askWhetherInFront(decisions, next + 1);
            } else
                openOnCard(decisions.at(next));
        });
        return;
    }
    m_ports.bounce();
}

void CardGate::openOnCard(const ArrivedCard &arrived)
{
    ui::panel::Navigation &nav = m_ports.navigation;
    if (nav.isOnboardingActive())
        return;
    const auto opensNothing = [&](const char *why) {
        qCInfo(lcCardGate).noquote() << "The" << (arrived.heldRequest ? "request" : "prompt") << "of"
                                     << platform::shortSessionId(arrived.card.sessionId)
                                     << "opens nothing:" << why;
    };
    // The status and content are read when the answer arrives.
    if (!nav.isClosed()) {
        const NotchContentKind kind = nav.contentKind();
        // A decision already on screen stays there; the new card waits in the
        // queue behind it. The panel left open on no decision (or on this
        // very card, which the queue made current as it came) shows none.
        if (kind == NotchContentKind::InputRequest && m_ports.cards.currentCardIsDecision() &&
            m_ports.cards.currentCard() != arrived.card) {
            opensNothing("a decision is already shown");
            return;
        }
        // The approval queue the user opened stays the queue: the request
        // joins its list (oldest first, as its Return reads it) and never
        // takes the keys the user gave the queue.
        if (kind == NotchContentKind::ApprovalQueue) {
            opensNothing("the approval queue on the panel lists it");
            return;
        }
        // The chat of the card's own session already shows how its turn ended.
        if (kind == NotchContentKind::Chat && !arrived.heldRequest &&
            nav.contentSessionId() == arrived.card.sessionId)
            return;
        // A chat being written in keeps the panel and the keyboard: the
        // request shows in the chat's approval bar (above the input bar
        // when another session asks) and waits in the queue, and the notch
        // bounces.
        if (kind == NotchContentKind::Chat && m_ports.chatDraftInFocus && m_ports.chatDraftInFocus()) {
            opensNothing("the chat on the panel is being written in");
            m_ports.bounce();
            return;
        }
    }
    if (!m_ports.cards.showCard(arrived.card)) {
        opensNothing("it has not arrived in the queue (answered or gone)");
        return;
    }
    qCInfo(lcCardGate).noquote() << "A card opens the panel:"
                                 << platform::shortSessionId(arrived.card.sessionId)
                                 << (arrived.heldRequest ? "request" : "prompt");
    // Opened by the launch's flash, the panel becomes the card's: the
    // flash's own closing leaves it open.
    if (nav.isClosed() || nav.openReason() == NotchOpenReason::Boot)
        nav.open(NotchOpenReason::Notification);
    nav.showContent(NotchContentKind::InputRequest);
    m_ports.cards.activateForInput();
    if (m_ports.opened)
        m_ports.opened();
}

} // namespace halcyra::approvals
