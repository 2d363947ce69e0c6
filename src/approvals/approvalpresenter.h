#pragma once

#include "approvals/inputrequest.h"
#include "approvals/ports.h"
#include "platform/clock.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QVarLengthArray>

#include <functional>
#include <memory>
#include <unordered_map>

namespace halcyra::approvals {

// Turns the live session list into the ordered queue of cards the panel shows
// one at a time; remembers answered cards until their session moves on; and
// tells the root view when a card it has not seen before arrived. It answers
// nothing itself; the card's keys are `CardKeys`'.
class ApprovalPresenter : public QObject
{

    Q_OBJECT
public:
    ApprovalPresenter(platform::Clock &clock, HistorySource &histories, QObject *parent = nullptr);
    ~ApprovalPresenter() override;

    // How long the card of a turn's end waits for the turn's last answer to
    // be read from the transcript (Claude Code may write it just after its
    // Stop hook ran): meanwhile the session has no card (its row already
    // shows it waiting). After that the card shows what was read, and keeps
    // it for the rest of the wait: a card never gains its choices late.
    static constexpr std::chrono::milliseconds kTurnEndWait{1500};

    // Takes a published session list. Each request a session holds is a card
    // of its own; a session waiting at its prompt has one card. A card is
    // built again only when what it is built from changed; a list that
    // changes no card changes nothing and tells no one.
    void rebuildCards(const QList<model::SessionState> &sessions);
    // The same for a list that holds the same session ids at the same places
    // as the last one taken, where only the sessions at `changedPlaces` may
    // differ: only those are looked at, however long the list. A list of
    // another length is taken whole.
    void rebuildCards(const QList<model::SessionState> &sessions, const QList<qsizetype> &changedPlaces);
    // Cards built since the presenter was made (each from a session's state).
    qsizetype cardBuilds() const { return m_cardBuilds; }
    const QList<InputRequest> &cards() const { return m_cards; }
    int currentIndex() const { return m_currentIndex; }
    std::optional<InputRequest> currentCard() const;
    bool hasNewUnsnoozedCards() const { return m_hasNewUnsnoozedCards; }
    // The cards the last rebuild brought that were not among the cards before
    // it (empty when it brought none).
    const QList<CardKey> &arrivedCards() const { return m_arrived; }
    // A card that asks the user to decide: a held request (a tool, a
    // question, a plan) or a prompt with choices. The others (a session that
    // waits at its prompt, "Go to terminal" only, a request Claude Code asks
    // only in its own dialog) come after them in the queue; they never open
    // the panel nor take the keyboard.
    static bool isDecision(const InputRequest &card);

    void showNextCard();
    void showPreviousCard();
    // Makes the oldest card of this session the current one; false (and no
    // change) when the session has no card.
    bool showCardOfSession(const QString &sessionId);
    // Makes this card the current one; false (and no change) when it is not queued.
    bool showCard(const CardKey &card);
    // An answered card stays away until its session no longer presents it;
    // another session's card with the same id is a card of its own.
    void markHandled(const CardKey &card);
    bool wasHandled(const CardKey &card) const { return m_recentlyHandledIds.contains(card); }

signals:
    void cardsChanged();
    void currentIndexChanged();
    // The card at the current index is another one (or none), after the
    // queue settled.
    void currentCardChanged();

private:
    struct QStringHasher
    {
        size_t operator()(const QString &s) const noexcept { return qHash(s); }
    };

    // What one card is built from (a held request of a session, or its
    // prompt), and the card built from it.
    struct BuiltCard
    {
        QString slot; // its key among the built cards: see slotOf()
        QString sessionId;
        QString cwd;
        QString projectName;
        std::optional<QString> runtimeTabTitle;
        model::Boxed<model::ConversationInfo> conversationInfo;
        std::optional<model::PermissionContext> permission; // a tool approval
        model::ChatItemList chat;                           // a decision prompt
        std::optional<QDateTime> turnStartedAt;             // a decision prompt
        InputRequest card;
        quint64 generation = 0; // the last publication that held it
        // The queue is ordered by rank (decisions, then plain waits), the
        // time a card came (`at`, the card's receivedAt in ms since the
        // epoch), then by its session's place in the list.
        int rank = 0;
        qint64 at = 0;
        qsizetype position = 0;
        bool queued = false; // among the cards shown (not answered)
        bool kept = false;   // a turn's end shown without its answer: kept as it is
    };
    // A card built again in this publication, and what it was before.
    struct Rebuilt
    {
        BuiltCard *built;
        std::optional<InputRequest> before; // absent for a new card
        qint64 at = 0;                      // the new card's time
        int rank = 0;                       // the new card's rank
    };
    void update(const QList<model::SessionState> &sessions, const QList<qsizetype> *changedPlaces);
    // Looks at every session of a list; `sameOrder` is true when it holds the
    // same ids at the same places as the last one.
    void rebuildAll(const QList<model::SessionState> &sessions, const QDateTime &now, bool &sameOrder,
                    QList<Rebuilt> &rebuilt, QList<BuiltCard *> &gone);
    // Forgets the gone cards, places the rebuilt ones and tells of the change.
    void finishRebuild(const QList<Rebuilt> &rebuilt, const QList<BuiltCard *> &gone, bool sameOrder);
    // The cards a session presents: each request it holds, else its prompt.
    using Sources = QVarLengthArray<const model::PermissionContext *, 2>;
    static Sources permissionsOf(const model::SessionState &s);
    // A session's built cards at one place of the list.
    using PlaceCards = QVarLengthArray<BuiltCard *, 2>;
    // Takes the cards of the session at place `i` into this generation,
    // finding the ones built before in `before` (or among all built cards).
    qsizetype takeSession(const model::SessionState &s, qsizetype position, const PlaceCards *before,
                          PlaceCards &taken, const QDateTime &now, QList<Rebuilt> &rebuilt);
    // The key of a session's card in m_built: the session id for its prompt,
    // with the tool-use id for a held request.
    static QString slotOf(const QString &sessionId, const model::PermissionContext *permission);
    // The built card under this key, made when there is none.
    BuiltCard &builtFor(const QString &slot);
    // Takes a card into this generation at `position`; built again only
    // when its source changed.
    void refresh(BuiltCard &built, qsizetype position, const model::SessionState &s,
                 const model::PermissionContext *permission, const model::ChatItemList *chat, bool keep,
                 const QDateTime &now, QList<Rebuilt> &rebuilt);
    // Looks again at the sessions at `changedPlaces` of a list in the last
    // one's order; what changed goes to `rebuilt` and `gone`.
    void updatePlaces(const QList<model::SessionState> &sessions, const QList<qsizetype> &changedPlaces,
                      const QDateTime &now, QList<Rebuilt> &rebuilt, QList<BuiltCard *> &gone);
    // The chat a session's prompt card is built from; none while the session
    // has no such card (it does not wait for input, its history was not
    // asked for, or the end of its turn is still to be read).
    // `keep` tells that the card shown for it stays as it is.
    std::optional<model::ChatItemList> promptChat(const model::SessionState &s, bool &keep);
    void lookAgainAt(qint64 dueMs);
    static bool sameSource(const BuiltCard &built, const model::SessionState &s,
                           const model::PermissionContext *permission, const model::ChatItemList *chat);
    void build(BuiltCard &built, const model::SessionState &s, const model::PermissionContext *permission,
               const model::ChatItemList *chat, const QDateTime &now);
    // The queue kept in order as cards come, go and change: only the cards
    // that did are placed again. False when the shown cards are as they were.
    bool placeChangedCards(const QList<Rebuilt> &rebuilt, const QList<BuiltCard *> &gone,
                           QList<CardKey> &arrived);
    // The whole queue in order again, after the list itself was reordered.
    bool placeAllCards(const QList<Rebuilt> &rebuilt, QList<CardKey> &arrived);
    void forgetCard(const InputRequest &card);
    void rememberCard(const InputRequest &card);
    qsizetype queueIndexOf(const BuiltCard *built) const;
    void insertInQueue(BuiltCard *built, QList<CardKey> &arrived);
    void removeFromQueue(qsizetype index);
    void countShown(const CardKey &card, QList<CardKey> &arrived);
    void uncountShown(const CardKey &card);
    void setCurrentIndex(int index);
    // Places the current index after a change of the cards, then tells of
    // the change: the cards (when they differ), the index (when it moved, or
    // `indexMeansAnother`: cards before it went), the current card.
    void settle(int index, bool cardsDiffer, bool indexMeansAnother);
    // The index that keeps `shown` (the current card before the queue
    // changed) on screen.
    int indexKeeping(const std::optional<InputRequest> &shown) const;
    // The card to show once the shown one went; `sameSession` is the place
    // of its session's first card left (-1: none).
    int followingCard(qsizetype sameSession) const;
    static int rankOf(const InputRequest &card);
    // Tells of a current card other than the one last told of.
    void followCurrentCard();

    platform::Clock &m_clock;
    HistorySource &m_histories;

    QList<InputRequest> m_cards;
    QList<BuiltCard *> m_queue; // the built card of each of m_cards, in the same order
    int m_currentIndex = 0;
    // Cards are told apart by CardKey (session and id) throughout.
    QSet<CardKey> m_recentlyHandledIds;
    QHash<CardKey, int> m_shownIds; // the cards of m_cards, each with how many cards hold it
    QSet<CardKey> m_goneIds;        // cards that left m_cards since the last publication that changed a card
    QHash<CardKey, int> m_builtIds; // all built cards, answered ones too
    QHash<CardKey, QDateTime> m_promptFirstSeen; // decision prompts keep their place in the queue
    std::unordered_map<QString, std::unique_ptr<BuiltCard>, QStringHasher> m_built; // by slotOf()
    // The last list taken, and the built cards at each of its places: a
    // session found at the same place again needs no look-up.
    QList<model::SessionState> m_lastList;
    QList<PlaceCards> m_places;
    QList<PlaceCards> m_nextPlaces;
    QList<qsizetype> m_firstPlaces; // at each place, the first place of the same session id
    bool m_reordered = false;       // the list changed its order since the queue was last ordered
    bool m_repeats = false;         // the last list names a session id twice
    quint64 m_generation = 0;
    qsizetype m_cardBuilds = 0;
    bool m_hasNewUnsnoozedCards = false;
    QList<CardKey> m_arrived;
    std::optional<CardKey> m_toldCard; // the current card last told of
    // The sessions whose turn ended before its last answer was read.
    struct TurnEnd
    {
        std::optional<QDateTime> turn; // the turn's start (SessionState::turnStartedAt)
        qint64 sinceMs = 0;            // first seen so, on the monotonic clock
        // Once the wait is over: the chat the card was shown with, kept
        // until the session's wait ends.
        std::optional<model::ChatItemList> shownWith;
        quint64 generation = 0; // the last publication that looked at it
    };
    QHash<QString, TurnEnd> m_turnEnds;
    platform::ScheduledTask m_lookAgain;
    qint64 m_lookAgainMs = 0; // when m_lookAgain runs (0: not armed)
};

} // namespace halcyra::approvals
