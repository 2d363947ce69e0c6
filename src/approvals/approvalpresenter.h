#pragma once

#include "approvals/inputrequest.h"
#include "approvals/keyrouter.h"
#include "approvals/ports.h"
#include "platform/clock.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>

namespace halcyra::approvals {

// Turns the live session list into the ordered queue of cards the panel shows
// one at a time; remembers answered cards until their session moves on; tells
// the root view when a card it has not seen before arrived; and, while cards
// wait, takes the card keys (through the key router) and hands them to the
// input-request view as KeyActions. It answers nothing itself.
class ApprovalPresenter : public QObject
{
    Q_OBJECT
public:
    using KeyActionHandler = std::function<void(const InputRequest &, const KeyAction &)>;
    static inline const QString kHoldName = QStringLiteral("approval-presenter");

    ApprovalPresenter(platform::Clock &clock, KeyRouter &router, Navigation &panel, ActivationHolds &holds,
                      HistorySource &histories, QObject *parent = nullptr);
    ~ApprovalPresenter() override;

    void setWalkthrough(Walkthrough *walkthrough) { m_walkthrough = walkthrough; }

    // Takes a published session list. A session's card is built again only
    // when what it is built from changed; a list that changes no card
    // changes nothing and tells no one.
    void rebuildCards(const QList<model::SessionState> &sessions);
    // Cards built since the presenter was made (each from a session's state).
    qsizetype cardBuilds() const { return m_cardBuilds; }
    const QList<InputRequest> &cards() const { return m_cards; }
    int currentIndex() const { return m_currentIndex; }
    std::optional<InputRequest> currentCard() const;
    bool hasNewUnsnoozedCards() const { return m_hasNewUnsnoozedCards; }

    void showNextCard();
    void showPreviousCard();
    // Makes the oldest card of this session the current one; false (and no
    // change) when the session has no card.
    bool showCardOfSession(const QString &sessionId);
    void markHandled(const QString &cardId);
    bool wasHandled(const QString &cardId) const { return m_recentlyHandledIds.contains(cardId); }

    void activateForInput();
    void startKeyMonitor();
    void stopKeyMonitor();
    bool isKeyMonitorInstalled() const { return m_keyHandlerId != 0; }

    void setOnKeyAction(KeyActionHandler handler) { m_onKeyAction = std::move(handler); }
    void clearOnKeyAction() { m_onKeyAction = nullptr; }
    bool isProcessing() const { return m_isProcessing; }
    void setProcessing(bool processing) { m_isProcessing = processing; }

    // The key handler: true when the key became a card action (and is consumed).
    bool handleKeyDown(const platform::KeyEvent &event);

signals:
    void cardsChanged();
    void currentIndexChanged();

private:
    // What one session's card is built from, and the card built from it.
    struct BuiltCard
    {
        QString cwd;
        QString projectName;
        std::optional<QString> runtimeTabTitle;
        model::Boxed<model::ConversationInfo> conversationInfo;
        std::optional<model::PermissionContext> permission; // a tool approval
        model::ChatItemList chat;                           // a decision prompt
        InputRequest card;
        quint64 generation = 0; // the last publication that held it
    };
    static bool sameSource(const BuiltCard &built, const model::SessionState &s,
                           const model::PermissionContext *permission, const model::ChatItemList *chat);
    // The card of the session, built again only when its source changed;
    // true when it was.
    bool refresh(BuiltCard &built, const model::SessionState &s, const model::PermissionContext *permission,
                 const model::ChatItemList *chat, const QDateTime &now);
    void setCurrentIndex(int index);

    platform::Clock &m_clock;
    KeyRouter &m_router;
    Navigation &m_panel;
    ActivationHolds &m_holds;
    HistorySource &m_histories;
    Walkthrough *m_walkthrough = nullptr;

    QList<InputRequest> m_cards;
    int m_currentIndex = 0;
    QSet<QString> m_recentlyHandledIds;
    QSet<QString> m_previousIds;
    QHash<QString, QDateTime> m_promptFirstSeen; // decision prompts keep their place in the queue
    QHash<QString, BuiltCard> m_built;           // by session id
    quint64 m_generation = 0;
    qsizetype m_cardBuilds = 0;
    bool m_hasNewUnsnoozedCards = false;
    bool m_isProcessing = false;
    int m_keyHandlerId = 0;
    KeyActionHandler m_onKeyAction;
};

} // namespace halcyra::approvals
