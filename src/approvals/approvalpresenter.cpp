#include "approvalpresenter.h"

#include <QRegularExpression>

#include <algorithm>

namespace halcyra::approvals {

using platform::KeyEvent;
using platform::KeyId;

ApprovalPresenter::ApprovalPresenter(platform::Clock &clock, KeyRouter &router, Navigation &panel,
                                     ActivationHolds &holds, HistorySource &histories, QObject *parent)
    : QObject(parent), m_clock(clock), m_router(router), m_panel(panel), m_holds(holds),
      m_histories(histories)
{
}

ApprovalPresenter::~ApprovalPresenter()
{
    if (m_keyHandlerId)
        m_router.remove(m_keyHandlerId);
}

std::optional<InputRequest> ApprovalPresenter::currentCard() const
{
    if (m_currentIndex < 0 || m_currentIndex >= m_cards.size())
        return std::nullopt;
    return m_cards[m_currentIndex];
}

bool ApprovalPresenter::sameSource(const BuiltCard &built, const model::SessionState &s,
                                   const model::PermissionContext *permission,
                                   const model::ChatItemList *chat)
{
    if (bool(permission) != built.permission.has_value() ||
        (permission && !(*permission == *built.permission)))
        return false;
    if (chat && !(chat->isSharedWith(built.chat) || *chat == built.chat))
        return false;
    return s.cwd == built.cwd && s.projectName == built.projectName &&
           s.runtimeTabTitle == built.runtimeTabTitle && s.conversationInfo == built.conversationInfo;
}

bool ApprovalPresenter::refresh(BuiltCard &built, const model::SessionState &s,
                                const model::PermissionContext *permission, const model::ChatItemList *chat,
                                const QDateTime &now)
{
    const bool fresh = built.generation == 0;
    built.generation = m_generation;
    if (!fresh && sameSource(built, s, permission, chat))
        return false;
    ++m_cardBuilds;
    built.cwd = s.cwd;
    built.projectName = s.projectName;
    built.runtimeTabTitle = s.runtimeTabTitle;
    built.conversationInfo = s.conversationInfo;
    if (permission) {
        built.permission = *permission;
        built.chat = {};
        built.card = makeToolApprovalRequest(s, *permission);
    } else {
        built.permission.reset();
        built.chat = *chat;
        built.card = makeDecisionPromptRequest(s, *chat, now);
        // A prompt keeps the time it was first seen, so waiting longer
        // never moves it behind requests that came after it.
        built.card.receivedAt = m_promptFirstSeen.value(built.card.id, built.card.receivedAt);
    }
    return true;
}

void ApprovalPresenter::rebuildCards(const QList<model::SessionState> &sessions)
{
    const QDateTime now = m_clock.now();
    ++m_generation;
    bool changed = false;
    // Each session has at most one card: its oldest held request, or the
    // prompt while it waits for input. A session id listed twice (a restart
    // under another process) keeps the first one's card.
    for (const model::SessionState &s : sessions) {
        const model::PermissionContext *permission = s.phase.permissionContext();
        std::optional<model::ChatItemList> chat;
        if (!permission) {
            if (s.phase.kind() != model::SessionPhase::Kind::waitingForInput ||
                !m_histories.isLoaded(s.sessionId))
                continue;
            chat = m_histories.history(s.sessionId);
        }
        auto it = m_built.find(s.sessionId);
        if (it == m_built.end())
            it = m_built.insert(s.sessionId, BuiltCard{});
        else if (it->generation == m_generation)
            continue;
        changed = refresh(*it, s, permission, chat ? &*chat : nullptr, now) || changed;
    }
    const qsizetype before = m_built.size();
    m_built.removeIf([this](const auto &entry) { return entry.value().generation != m_generation; });
    changed = changed || m_built.size() != before;

    if (!changed) {
        // The same cards as last time: the queue, its order and its place stay.
        m_hasNewUnsnoozedCards = false;
        return;
    }

    // The cards in the order of the list, each once.
    QList<InputRequest> built;
    built.reserve(m_built.size());
    QSet<QString> taken;
    for (const model::SessionState &s : sessions) {
        const auto it = m_built.constFind(s.sessionId);
        if (it != m_built.cend() && !taken.contains(s.sessionId)) {
            taken.insert(s.sessionId);
            built << it->card;
        }
    }

    QSet<QString> builtIds;
    QHash<QString, QDateTime> promptTimes;
    for (const InputRequest &c : built) {
        builtIds.insert(c.id);
        if (c.isDecisionPrompt())
            promptTimes.insert(c.id, c.receivedAt);
    }
    m_promptFirstSeen = promptTimes;
    built.removeIf([this](const InputRequest &c) { return m_recentlyHandledIds.contains(c.id); });
    m_recentlyHandledIds.intersect(builtIds);

    std::stable_sort(built.begin(), built.end(), [](const InputRequest &a, const InputRequest &b) {
        return a.receivedAt < b.receivedAt;
    });

    const qsizetype oldCount = m_cards.size();
    // Most publications change no card (another session's turn, a tool call):
    // then nothing is told, and no view bound to the cards redraws.
    if (!std::equal(built.cbegin(), built.cend(), m_cards.cbegin(), m_cards.cend(), sameContent)) {
        m_cards = built;
        emit cardsChanged();
    }
    setCurrentIndex(std::min<int>(m_currentIndex, std::max<int>(0, int(m_cards.size()) - 1)));

    if (oldCount == 0 && !m_cards.isEmpty())
        startKeyMonitor();
    else if (oldCount != 0 && m_cards.isEmpty())
        stopKeyMonitor();

    QSet<QString> ids;
    for (const InputRequest &c : std::as_const(m_cards))
        ids.insert(c.id);
    m_hasNewUnsnoozedCards = !(ids - m_previousIds).isEmpty();
    m_previousIds = ids;
}

void ApprovalPresenter::setCurrentIndex(int index)
{
    if (index == m_currentIndex)
        return;
    m_currentIndex = index;
    emit currentIndexChanged();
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

void ApprovalPresenter::markHandled(const QString &cardId)
{
    m_recentlyHandledIds.insert(cardId);
    if (m_cards.removeIf([&](const InputRequest &c) { return c.id == cardId; }) == 0)
        return;
    // Keep pointing at a card: the queue may not be rebuilt for a while (a
    // failed answer changes no session), and a card that waits must not vanish.
    const int clamped = std::min<int>(m_currentIndex, std::max<int>(0, int(m_cards.size()) - 1));
    m_currentIndex = clamped;
    emit cardsChanged();
    emit currentIndexChanged();
}

void ApprovalPresenter::activateForInput()
{
    if (!m_keyHandlerId && !m_cards.isEmpty())
        startKeyMonitor();
    if (m_keyHandlerId) {
        m_holds.acquire(kHoldName);
        m_holds.activateApplication();
    }
}

void ApprovalPresenter::startKeyMonitor()
{
    stopKeyMonitor();
    m_keyHandlerId = m_router.addHandler(KeyRouter::Priority::CardKeys, this,
                                         [this](const KeyEvent &e) { return handleKeyDown(e); });
}

void ApprovalPresenter::stopKeyMonitor()
{
    if (m_keyHandlerId) {
        m_router.remove(m_keyHandlerId);
        m_keyHandlerId = 0;
    }
    if (m_cards.isEmpty() && !m_panel.isOnboardingActive())
        m_holds.release(kHoldName);
}

namespace {

// Digits 1 to 9 as the key types them ("+3" and "-3" read as numbers too).
std::optional<int> digitOf(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1 || n > 9)
        return std::nullopt;
    return n;
}

std::optional<KeyAction> actionFor(const KeyEvent &e)
{
    switch (e.key) {
    case KeyId::Return:
        return e.hasCommand() ? KeyAction::goToTerminal() : KeyAction::select(-1);
    case KeyId::Escape:
        return KeyAction::closeNotch();
    case KeyId::Left:
        return KeyAction::navigate(-1);
    case KeyId::Right:
        return KeyAction::navigate(1);
    case KeyId::Down:
        return KeyAction::moveHighlight(1);
    case KeyId::Up:
        return KeyAction::moveHighlight(-1);
    default:
        break;
    }
    if (auto n = digitOf(e.text))
        return KeyAction::select(*n - 1);
    return std::nullopt;
}

} // namespace

bool ApprovalPresenter::handleKeyDown(const KeyEvent &event)
{
    const std::optional<InputRequest> card = currentCard();
    if (!card || m_isProcessing)
        return false;
    // Card keys belong to the card on screen: with the notch closed, or open
    // on the list or a chat, Return and digits go elsewhere.
    if (!m_panel.isShowing(NotchContentKind::InputRequest))
        return false;
    if (m_walkthrough && m_walkthrough->isActive() && m_walkthrough->isGated()) {
        if (!m_walkthrough->allowsKey(event)) {
            m_walkthrough->nudge();
            return true;
        }
        const WalkthroughStep step = m_walkthrough->currentStep();
        if (event.key == KeyId::Return && step != WalkthroughStep::ApproveATool &&
            step != WalkthroughStep::NavigateCards)
            return false;
    }
    const std::optional<KeyAction> action = actionFor(event);
    if (!action)
        return false;
    if (m_onKeyAction)
        m_onKeyAction(*card, *action);
    return true;
}

} // namespace halcyra::approvals
