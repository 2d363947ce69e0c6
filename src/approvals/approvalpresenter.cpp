#include "approvalpresenter.h"

#include "model/heldorder.h"
#include "model/sparse.h"

#include <algorithm>

namespace halcyra::approvals {

ApprovalPresenter::ApprovalPresenter(platform::Clock &clock, HistorySource &histories, QObject *parent)
    : QObject(parent), m_clock(clock), m_histories(histories)
{
}

ApprovalPresenter::~ApprovalPresenter() = default;

std::optional<InputRequest> ApprovalPresenter::currentCard() const
{
    if (m_currentIndex < 0 || m_currentIndex >= m_cards.size())
        return std::nullopt;
    return m_cards[m_currentIndex];
}

namespace {

// Equalities with a shortcut for the common case: the same shared data.
bool sameText(const QString &a, const QString &b)
{
    return a.isSharedWith(b) || a == b;
}

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameText(*a, *b);
}

// Equality of two times, first by their wall-clock reading: comparing local
// times the plain way works out their offset from UTC each time.
bool sameTime(const QDateTime &a, const QDateTime &b)
{
    if (a.timeSpec() == b.timeSpec() && a.date() == b.date() && a.time() == b.time())
        return true;
    return a == b;
}

// As PermissionContext's own equality (the input is fixed by the tool-use
// id), and held by the hook or shown only in Claude Code's own dialog, as
// read there (hidden for the moment or not: the card says which).
bool samePermission(const model::PermissionContext &a, const model::PermissionContext &b)
{
    return sameText(a.toolUseId, b.toolUseId) && sameText(a.toolName, b.toolName) &&
           sameTime(a.receivedAt, b.receivedAt) && a.inTerminalDialog == b.inTerminalDialog &&
           a.dialogOptions == b.dialogOptions && a.dialogPointer == b.dialogPointer &&
           a.dialogQuestion == b.dialogQuestion && a.dialogCommand == b.dialogCommand &&
           a.dialogToolLine == b.dialogToolLine && a.dialogDescription == b.dialogDescription &&
           a.dialogTextFields == b.dialogTextFields && a.dialogHidden == b.dialogHidden &&
           a.paneUnread == b.paneUnread;
}

} // namespace

bool ApprovalPresenter::sameSource(const BuiltCard &built, const model::SessionState &s,
                                   const model::PermissionContext *permission,
                                   const model::ChatItemList *chat)
{
    if (bool(permission) != built.permission.has_value() ||
        (permission && !samePermission(*permission, *built.permission)))
        return false;
    if (chat && !(chat->isSharedWith(built.chat) || *chat == built.chat))
        return false;
    if (chat && s.turnStartedAt != built.turnStartedAt)
        return false;
    return sameText(s.cwd, built.cwd) && sameText(s.projectName, built.projectName) &&
           sameText(s.runtimeTabTitle, built.runtimeTabTitle) && s.conversationInfo == built.conversationInfo;
}

void ApprovalPresenter::build(BuiltCard &built, const model::SessionState &s,
                              const model::PermissionContext *permission, const model::ChatItemList *chat,
                              const QDateTime &now)
{
    ++m_cardBuilds;
    built.sessionId = s.sessionId;
    built.cwd = s.cwd;
    built.projectName = s.projectName;
    built.runtimeTabTitle = s.runtimeTabTitle;
    built.conversationInfo = s.conversationInfo;
    if (permission) {
        built.permission = *permission;
        built.chat = {};
        built.turnStartedAt.reset();
        built.card = makeToolApprovalRequest(s, *permission);
    } else {
        built.permission.reset();
        built.chat = *chat;
        built.turnStartedAt = s.turnStartedAt;
        built.card = makeDecisionPromptRequest(s, *chat, now);
        // A prompt keeps the time it was first seen, so waiting longer
        // never moves it behind requests that came after it.
        built.card.receivedAt = m_promptFirstSeen.value(built.card.key(), built.card.receivedAt);
    }
}

void ApprovalPresenter::rebuildCards(const QList<model::SessionState> &sessions)
{
    update(sessions, nullptr);
}

void ApprovalPresenter::rebuildCards(const QList<model::SessionState> &sessions,
                                     const QList<qsizetype> &changedPlaces)
{
    // Which of a session's places holds its card can change with any of
    // them: a list that names an id twice is taken whole.
    update(sessions, sessions.size() == m_lastList.size() && !m_repeats ? &changedPlaces : nullptr);
}

ApprovalPresenter::BuiltCard &ApprovalPresenter::builtFor(const QString &slot)
{
    std::unique_ptr<BuiltCard> &entry = m_built[slot];
    if (!entry) {
        entry = std::make_unique<BuiltCard>();
        entry->slot = slot;
    }
    return *entry;
}

QString ApprovalPresenter::slotOf(const QString &sessionId, const model::PermissionContext *permission)
{
    return permission ? sessionId + u'\n' + permission->toolUseId : sessionId;
}

ApprovalPresenter::Sources ApprovalPresenter::permissionsOf(const model::SessionState &s)
{
    // The phase names the request it waits for; the session may hold more
    // (its subagent's, a parallel call's), each answered on its own.
    Sources sources;
    const model::PermissionContext *named = s.phase.permissionContext();
    if (!named)
        return sources;
    sources << named;
    for (const model::PermissionContext &held : s.heldPermissions) {
        if (!sameText(held.toolUseId, named->toolUseId))
            sources << &held;
    }
    return sources;
}

qsizetype ApprovalPresenter::takeSession(const model::SessionState &s, qsizetype position,
                                         const PlaceCards *before, PlaceCards &taken, const QDateTime &now,
                                         QList<Rebuilt> &rebuilt)
{
    taken.clear();
    const Sources permissions = permissionsOf(s);
    std::optional<model::ChatItemList> chat;
    bool keep = false;
    if (permissions.isEmpty()) {
        chat = promptChat(s, keep);
        if (!chat)
            return 0;
    }
    const auto take = [&](const model::PermissionContext *permission) {
        BuiltCard *built = nullptr;
        for (BuiltCard *b : before ? *before : PlaceCards()) {
            if (permission ? b->permission && sameText(b->permission->toolUseId, permission->toolUseId)
                           : !b->permission) {
                built = b;
                break;
            }
        }
        if (!built)
            built = &builtFor(slotOf(s.sessionId, permission));
        // A session id listed twice keeps the first one's cards.
        if (built->generation == m_generation)
            return;
        taken << built;
        refresh(*built, position, s, permission, chat ? &*chat : nullptr, permission ? false : keep, now,
                rebuilt);
    };
    if (permissions.isEmpty())
        take(nullptr);
    for (const model::PermissionContext *permission : permissions)
        take(permission);
    return taken.size();
}

void ApprovalPresenter::refresh(BuiltCard &built, qsizetype position, const model::SessionState &s,
                                const model::PermissionContext *permission, const model::ChatItemList *chat,
                                bool keep, const QDateTime &now, QList<Rebuilt> &rebuilt)
{
    const bool fresh = built.generation == 0;
    built.position = position;
    built.generation = m_generation;
    if (!fresh && ((keep && built.kept) || sameSource(built, s, permission, chat)))
        return;
    built.kept = keep;
    Rebuilt r{&built, std::nullopt, 0, 0};
    if (!fresh)
        r.before = std::move(built.card);
    build(built, s, permission, chat, now);
    r.at = built.card.receivedAt.toMSecsSinceEpoch();
    r.rank = rankOf(built.card);
    rebuilt.append(std::move(r));
}

void ApprovalPresenter::updatePlaces(const QList<model::SessionState> &sessions,
                                     const QList<qsizetype> &changedPlaces, const QDateTime &now,
                                     QList<Rebuilt> &rebuilt, QList<BuiltCard *> &gone)
{
    for (const qsizetype i : changedPlaces) {
        const PlaceCards before = m_places.at(i);
        takeSession(sessions.at(i), m_firstPlaces.at(i), &before, m_places[i], now, rebuilt);
        for (BuiltCard *built : before) {
            if (built->generation != m_generation)
                gone << built;
        }
    }
}

void ApprovalPresenter::update(const QList<model::SessionState> &sessions,
                               const QList<qsizetype> *changedPlaces)
{
    const QDateTime now = m_clock.now();
    ++m_generation;
    // Each request a session holds is a card; a session without one has its
    // prompt's card while it waits for input. A session id listed twice (a
    // restart under another process) keeps the first one's cards. A session
    // at the same place as in the last list finds its cards without a
    // look-up; only the cards whose source changed are built again.
    bool sameOrder = sessions.size() == m_lastList.size();
    QList<Rebuilt> rebuilt;
    QList<BuiltCard *> gone;
    if (changedPlaces) {
        updatePlaces(sessions, *changedPlaces, now, rebuilt, gone);
        m_lastList = sessions;
    } else {
        rebuildAll(sessions, now, sameOrder, rebuilt, gone);
    }
    finishRebuild(rebuilt, gone, sameOrder);
}

void ApprovalPresenter::rebuildAll(const QList<model::SessionState> &sessions, const QDateTime &now,
                                   bool &sameOrder, QList<Rebuilt> &rebuilt, QList<BuiltCard *> &gone)
{
    const qsizetype count = sessions.size();
    const qsizetype lastCount = m_lastList.size();
    m_nextPlaces.resize(count);
    qsizetype held = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const model::SessionState &s = sessions.at(i);
        const bool samePlace = i < lastCount && sameText(s.sessionId, m_lastList.at(i).sessionId);
        sameOrder = sameOrder && samePlace;
        // Its place is where its id first appears (a list that kept its order
        // keeps them; otherwise they are found again below).
        held += takeSession(s, samePlace ? m_firstPlaces.at(i) : i, samePlace ? &m_places.at(i) : nullptr,
                            m_nextPlaces[i], now, rebuilt);
    }

    // The cards of sessions no longer in the list, or no longer waiting.
    if (held != qsizetype(m_built.size())) {
        if (sameOrder) {
            for (qsizetype i = 0; i < count; ++i) {
                for (BuiltCard *built : m_places.at(i)) {
                    if (built->generation != m_generation)
                        gone << built;
                }
            }
        }
        if (held + gone.size() != qsizetype(m_built.size())) {
            gone.clear();
            for (const auto &[id, built] : m_built) {
                if (built->generation != m_generation)
                    gone << built.get();
            }
        }
    }
    if (!sameOrder) {
        QHash<QString, qsizetype> first;
        first.reserve(count);
        m_firstPlaces.resize(count);
        m_repeats = false;
        for (qsizetype i = 0; i < count; ++i) {
            m_firstPlaces[i] = first.value(sessions.at(i).sessionId, i);
            if (m_firstPlaces.at(i) == i)
                first.insert(sessions.at(i).sessionId, i);
            else
                m_repeats = true;
            for (BuiltCard *built : m_nextPlaces.at(i))
                built->position = m_firstPlaces.at(i);
        }
    }
    std::swap(m_places, m_nextPlaces);
    model::shrinkWhenSparse(m_places);
    model::shrinkWhenSparse(m_nextPlaces);
    model::shrinkWhenSparse(m_firstPlaces);
    m_lastList = sessions;
    m_turnEnds.removeIf([this](const auto &entry) { return entry.value().generation != m_generation; });
    model::shrinkWhenSparse(m_turnEnds);
}

std::optional<model::ChatItemList> ApprovalPresenter::promptChat(const model::SessionState &s, bool &keep)
{
    if (s.phase.kind() != model::SessionPhase::Kind::waitingForInput || !m_histories.isLoaded(s.sessionId)) {
        m_turnEnds.remove(s.sessionId);
        return std::nullopt;
    }
    model::ChatItemList chat = m_histories.history(s.sessionId);
    auto it = m_turnEnds.find(s.sessionId);
    if (it != m_turnEnds.end() && it->turn != s.turnStartedAt) {
        m_turnEnds.erase(it);
        it = m_turnEnds.end();
    }
    if (it != m_turnEnds.end() && it->shownWith) {
        it->generation = m_generation;
        keep = true;
        return it->shownWith;
    }
    if (turnEndRead(s, chat)) {
        if (it != m_turnEnds.end())
            m_turnEnds.erase(it);
        return chat;
    }
    const qint64 now = m_clock.monotonicMs();
    if (it == m_turnEnds.end())
        it = m_turnEnds.insert(s.sessionId, TurnEnd{s.turnStartedAt, now, std::nullopt, 0});
    it->generation = m_generation;
    const qint64 due = it->sinceMs + kTurnEndWait.count();
    if (now < due) {
        lookAgainAt(due);
        return std::nullopt;
    }
    it->shownWith = chat;
    keep = true;
    return chat;
}

void ApprovalPresenter::lookAgainAt(qint64 dueMs)
{
    if (m_lookAgainMs != 0 && m_lookAgainMs <= dueMs)
        return;
    m_lookAgain.cancel();
    m_lookAgainMs = dueMs;
    m_lookAgain = m_clock.schedule(std::chrono::milliseconds(dueMs - m_clock.monotonicMs()), this, [this] {
        m_lookAgainMs = 0;
        update(m_lastList, nullptr);
    });
}

void ApprovalPresenter::finishRebuild(const QList<Rebuilt> &rebuilt, const QList<BuiltCard *> &gone,
                                      bool sameOrder)
{
    if (rebuilt.isEmpty() && gone.isEmpty()) {
        // The same cards as last time: the queue, its order and its place
        // stay, even when the list was reordered (until a card changes).
        m_hasNewUnsnoozedCards = false;
        m_arrived.clear();
        m_reordered = m_reordered || !sameOrder;
        return;
    }

    for (const BuiltCard *built : std::as_const(gone))
        forgetCard(built->card);
    for (const Rebuilt &r : std::as_const(rebuilt)) {
        if (r.before)
            forgetCard(*r.before);
    }
    for (const Rebuilt &r : std::as_const(rebuilt))
        rememberCard(r.built->card);

    // The card on screen stays on screen while it waits, wherever the
    // cards that come and go put it in the queue.
    const std::optional<InputRequest> shown = currentCard();
    QList<CardKey> arrived;
    const bool cardsDiffer = sameOrder && !m_reordered ? placeChangedCards(rebuilt, gone, arrived)
                                                       : placeAllCards(rebuilt, arrived);
    m_reordered = false;
    // A request arrives when it is held, not when its card is first seen: a
    // request seen in Claude Code's own dialog before the hook held it is
    // new once held.
    for (const Rebuilt &r : std::as_const(rebuilt)) {
        const auto held = [](const InputRequest &c) { return c.isToolApproval() && isDecision(c); };
        if (r.before && !held(*r.before) && held(r.built->card) && r.built->queued &&
            !arrived.contains(r.built->card.key()))
            arrived << r.built->card.key();
    }
    for (const BuiltCard *built : std::as_const(gone))
        m_built.erase(built->slot);
    // An answered card is remembered until its session no longer holds it.
    m_recentlyHandledIds.removeIf([this](const CardKey &card) { return !m_builtIds.contains(card); });

    // Most publications change no card (another session's turn, a tool call):
    // then nothing is told, and no view bound to the cards redraws.
    settle(indexKeeping(shown), cardsDiffer, false);

    // New: a card whose id was not among the cards after the last
    // publication that changed one.
    m_arrived = std::move(arrived);
    m_hasNewUnsnoozedCards = !m_arrived.isEmpty();
    m_goneIds.clear();
}

void ApprovalPresenter::forgetCard(const InputRequest &card)
{
    const auto it = m_builtIds.find(card.key());
    if (it != m_builtIds.end() && --*it <= 0)
        m_builtIds.erase(it);
    if (card.isDecisionPrompt())
        m_promptFirstSeen.remove(card.key());
    model::shrinkWhenSparse(m_builtIds);
    model::shrinkWhenSparse(m_promptFirstSeen);
}

void ApprovalPresenter::rememberCard(const InputRequest &card)
{
    ++m_builtIds[card.key()];
    if (card.isDecisionPrompt())
        m_promptFirstSeen.insert(card.key(), card.receivedAt);
}

void ApprovalPresenter::countShown(const CardKey &card, QList<CardKey> &arrived)
{
    int &n = m_shownIds[card];
    if (n++ == 0 && !m_goneIds.contains(card))
        arrived << card;
}

void ApprovalPresenter::uncountShown(const CardKey &card)
{
    const auto it = m_shownIds.find(card);
    if (it == m_shownIds.end())
        return;
    if (--*it <= 0) {
        m_shownIds.erase(it);
        m_goneIds.insert(card);
    }
}

namespace {

// Decisions first, then the plain waits; each in the order of held requests
// (model::HeldOrder: by the time it came, then by its session's place in
// the list, then a session's requests that came at once by their ids).
struct QueueKey
{
    int rank;
    qint64 at;
    qsizetype position;
    QStringView id;
    bool operator<(const QueueKey &o) const
    {
        if (rank != o.rank)
            return rank < o.rank;
        return model::HeldOrder{at, position, id} < model::HeldOrder{o.at, o.position, o.id};
    }
};

// A built card's key (its slot stays with it, whatever the card shows).
template <typename Built> QueueKey keyOf(const Built *b)
{
    return {b->rank, b->at, b->position, b->slot};
}

} // namespace

qsizetype ApprovalPresenter::queueIndexOf(const BuiltCard *built) const
{
    const QueueKey key = keyOf(built);
    const auto it = std::lower_bound(m_queue.cbegin(), m_queue.cend(), key,
                                     [](const BuiltCard *b, const QueueKey &k) { return keyOf(b) < k; });
    if (it != m_queue.cend() && *it == built)
        return it - m_queue.cbegin();
    return m_queue.indexOf(built);
}

void ApprovalPresenter::insertInQueue(BuiltCard *built, QList<CardKey> &arrived)
{
    const QueueKey key = keyOf(built);
    const auto it = std::upper_bound(m_queue.cbegin(), m_queue.cend(), key,
                                     [](const QueueKey &k, const BuiltCard *b) { return k < keyOf(b); });
    const qsizetype index = it - m_queue.cbegin();
    m_queue.insert(index, built);
    m_cards.insert(index, built->card);
    built->queued = true;
    countShown(built->card.key(), arrived);
}

void ApprovalPresenter::removeFromQueue(qsizetype index)
{
    m_queue.at(index)->queued = false;
    m_queue.removeAt(index);
    uncountShown(m_cards.at(index).key());
    m_cards.removeAt(index);
}

bool ApprovalPresenter::placeChangedCards(const QList<Rebuilt> &rebuilt, const QList<BuiltCard *> &gone,
                                          QList<CardKey> &arrived)
{
    // The list kept its order, so every card that did not change keeps its
    // place relative to the others.
    bool differ = false;
    for (BuiltCard *built : gone) {
        if (built->queued) {
            removeFromQueue(queueIndexOf(built));
            differ = true;
        }
    }
    QList<BuiltCard *> arriving;
    for (const Rebuilt &r : rebuilt) {
        // A queued card is found under the time it was queued with.
        BuiltCard *built = r.built;
        const bool shown = !m_recentlyHandledIds.contains(built->card.key());
        if (built->queued) {
            const qsizetype index = queueIndexOf(built);
            if (shown && built->at == r.at && built->rank == r.rank) {
                // Same time, same place: the card changes where it is.
                InputRequest &card = m_cards[index];
                if (sameContent(card, built->card))
                    continue;
                differ = true;
                if (card.id != built->card.id) {
                    uncountShown(card.key());
                    countShown(built->card.key(), arrived);
                }
                card = built->card;
                continue;
            }
            removeFromQueue(index);
            differ = true;
        }
        built->at = r.at;
        built->rank = r.rank;
        if (shown)
            arriving << built;
    }
    for (BuiltCard *built : std::as_const(arriving)) {
        insertInQueue(built, arrived);
        differ = true;
    }
    return differ;
}

bool ApprovalPresenter::placeAllCards(const QList<Rebuilt> &rebuilt, QList<CardKey> &arrived)
{
    for (const Rebuilt &r : rebuilt) {
        r.built->at = r.at;
        r.built->rank = r.rank;
    }
    QList<BuiltCard *> queue;
    queue.reserve(qsizetype(m_built.size()));
    for (const PlaceCards &place : std::as_const(m_places)) {
        for (BuiltCard *built : place) {
            if (!m_recentlyHandledIds.contains(built->card.key()))
                queue << built;
        }
    }
    // Positions differ, so this is the stable order by time over the list.
    std::sort(queue.begin(), queue.end(),
              [](const BuiltCard *a, const BuiltCard *b) { return keyOf(a) < keyOf(b); });
    for (BuiltCard *built : std::as_const(m_queue))
        built->queued = false;
    QList<InputRequest> cards;
    cards.reserve(queue.size());
    for (BuiltCard *built : std::as_const(queue)) {
        built->queued = true;
        cards << built->card;
    }
    m_queue = queue;
    QHash<CardKey, int> shown;
    for (const InputRequest &c : std::as_const(cards)) {
        const CardKey key = c.key();
        if (shown[key]++ == 0 && !m_shownIds.contains(key) && !m_goneIds.contains(key))
            arrived << key;
    }
    m_shownIds = shown;
    if (std::equal(cards.cbegin(), cards.cend(), m_cards.cbegin(), m_cards.cend(), sameContent))
        return false;
    m_cards = cards;
    return true;
}

void ApprovalPresenter::setCurrentIndex(int index)
{
    if (index == m_currentIndex)
        return;
    m_currentIndex = index;
    followCurrentCard();
    emit currentIndexChanged();
}

void ApprovalPresenter::followCurrentCard()
{
    const std::optional<InputRequest> card = currentCard();
    const std::optional<CardKey> key = card ? std::optional(card->key()) : std::nullopt;
    if (key == m_toldCard)
        return;
    m_toldCard = key;
    emit currentCardChanged();
}

int ApprovalPresenter::indexKeeping(const std::optional<InputRequest> &shown) const
{
    const int last = std::max<int>(0, int(m_cards.size()) - 1);
    if (!shown)
        return std::min(m_currentIndex, last);
    // The card itself; else the card that follows it.
    qsizetype sameSession = -1;
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        const InputRequest &c = m_cards.at(i);
        if (c.sessionId != shown->sessionId)
            continue;
        if (c.id == shown->id)
            return int(i);
        if (sameSession < 0)
            sameSession = i;
    }
    // The session's prompt built again (a plain wait stays a plain wait) is
    // the card itself, for a user who looks at it.
    if (sameSession >= 0 && !isDecision(*shown) && !isDecision(m_cards.at(sameSession)))
        return int(sameSession);
    return followingCard(sameSession);
}

int ApprovalPresenter::followingCard(qsizetype sameSession) const
{
    // The session's next card when it asks for a decision; else the oldest
    // decision left (the queue holds decisions first, oldest first); a plain
    // wait only when no decision is left.
    if (sameSession >= 0 && isDecision(m_cards.at(sameSession)))
        return int(sameSession);
    if (!m_cards.isEmpty() && isDecision(m_cards.first()))
        return 0;
    if (sameSession >= 0)
        return int(sameSession);
    return std::min(m_currentIndex, std::max<int>(0, int(m_cards.size()) - 1));
}

bool ApprovalPresenter::showCard(const CardKey &card)
{
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        if (m_cards.at(i).key() == card) {
            setCurrentIndex(int(i));
            return true;
        }
    }
    return false;
}

bool ApprovalPresenter::isDecision(const InputRequest &card)
{
    // A request Claude Code asks in its own dialog is answered here only
    // through the session's tmux pane; without one it waits like a session
    // at its prompt.
    if (card.isToolApproval())
        return !card.toolApproval->inTerminalDialog || card.isActionable();
    return card.isActionable();
}

int ApprovalPresenter::rankOf(const InputRequest &card)
{
    return isDecision(card) ? 0 : 1;
}

bool ApprovalPresenter::showCardOfSession(const QString &sessionId)
{
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        if (m_cards.at(i).sessionId == sessionId) {
            setCurrentIndex(int(i));
            return true;
        }
    }
    return false;
}

void ApprovalPresenter::showNextCard()
{
    if (m_cards.size() >= 2)
        setCurrentIndex((m_currentIndex + 1) % int(m_cards.size()));
}

void ApprovalPresenter::showPreviousCard()
{
    if (m_cards.size() >= 2)
        setCurrentIndex((m_currentIndex - 1 + int(m_cards.size())) % int(m_cards.size()));
}

void ApprovalPresenter::markHandled(const CardKey &card)
{
    m_recentlyHandledIds.insert(card);
    const std::optional<InputRequest> shown = currentCard();
    qsizetype removed = 0;
    for (qsizetype i = m_cards.size() - 1; i >= 0; --i) {
        if (m_cards.at(i).id == card.id && m_cards.at(i).sessionId == card.sessionId) {
            removeFromQueue(i);
            ++removed;
        }
    }
    if (removed == 0)
        return;
    // Keep pointing at a card: the queue may not be rebuilt for a while (a
    // failed answer changes no session), and a card that waits must not vanish.
    settle(indexKeeping(shown), true, true);
}

void ApprovalPresenter::settle(int index, bool cardsDiffer, bool indexMeansAnother)
{
    // The index is settled before anyone hears of the change: a view that
    // reads the current card while the cards change sees the card it is
    // left on, never a moment without one or a card passed over.
    const bool moved = index != m_currentIndex;
    m_currentIndex = index;
    if (cardsDiffer)
        emit cardsChanged();
    if (moved || indexMeansAnother)
        emit currentIndexChanged();
    followCurrentCard();
}

} // namespace halcyra::approvals
