#include "chat/qml/chatscreenmodel.h"

#include "model/sessionidentity.h"
#include "model/tooldisplay.h"
#include "platform/logging.h"

#include <algorithm>

// The chat's account of itself for the acceptance tests (sessionchatservices.cpp).
HALCYRA_DECLARE_LOG(lcChatRows)

namespace halcyra::chat {

using Kind = model::SessionPhase::Kind;

namespace {
QString notSent(const QString &why)
{
    return QStringLiteral("Not sent: ") + why;
}
} // namespace

ChatScreenModel::ChatScreenModel(const model::SessionState &session, ChatSessionServices &services,
                                 ChatNavigation &navigation, platform::Clock &clock, QObject *parent)
    : QObject(parent), m_sessionId(session.sessionId), m_services(services), m_navigation(navigation),
      m_clock(clock), m_session(session)
{
    m_history = m_services.history(m_sessionId).value_or(model::ChatItemList());
    m_loading = m_history.isEmpty();
    m_hasLoadedOnce = !m_history.isEmpty();
    const QString id = m_sessionId;
    ChatSessionServices *services_ = &m_services;
    m_messages.setAgentDescriptionLookup(
        [services_, id](const QString &agentId) { return services_->agentDescription(id, agentId); });
    m_messages.setItems(m_history);
    noteOwnRequest();
}

QString ChatScreenModel::title() const
{
    // The title the session list gives the session (text, not Markdown).
    return model::sessionTitle(m_session);
}

bool ChatScreenModel::isProcessing() const
{
    const Kind kind = m_session.phase.kind();
    return kind == Kind::processing || kind == Kind::compacting;
}

QString ChatScreenModel::processingText() const
{
    for (auto it = m_history.rbegin(); it != m_history.rend(); ++it)
        if (it->type.kind() == model::ChatItemKind::user)
            return processingBaseText(it->id);
    return processingBaseText(QString());
}

QString ChatScreenModel::pillText() const
{
    return newMessagesText(m_newMessageCount);
}

ChatScreenModel::Bar ChatScreenModel::bar() const
{
    const model::PermissionContext *context = m_session.phase.permissionContext();
    if (!context)
        return Bar::Input;
    if (context->toolName == u"AskUserQuestion")
        return Bar::Prompt;
    return isHeld(*context) ? Bar::Approval : Bar::Terminal;
}

bool ChatScreenModel::isHeld(const model::PermissionContext &context) const
{
    return std::any_of(
        m_session.heldPermissions.cbegin(), m_session.heldPermissions.cend(),
        [&context](const model::PermissionContext &held) { return held.toolUseId == context.toolUseId; });
}

QString ChatScreenModel::approvalTool() const
{
    const model::PermissionContext *context = m_session.phase.permissionContext();
    return context ? model::toolDisplayName(context->toolName) : QString();
}

QString ChatScreenModel::approvalInput() const
{
    const model::PermissionContext *context = m_session.phase.permissionContext();
    return context ? context->formattedToolInput().value_or(QString()) : QString();
}

bool ChatScreenModel::canSend() const
{
    // Text is typed into the session's pane on its own tmux server: both
    // must be known. The session's hook events name them.
    return m_session.isInTmux && m_session.tty && !m_session.tty->isEmpty() && m_session.tmuxSocket;
}

QString ChatScreenModel::placeholder() const
{
    if (canSend())
        return QStringLiteral("Message Claude…");
    if (m_session.isInTmux)
        return QStringLiteral("Type a prompt in Claude Code's terminal to enable messaging");
    return QStringLiteral("Open Claude Code in tmux to enable messaging");
}

void ChatScreenModel::setInputText(const QString &text)
{
    if (text == m_inputText)
        return;
    m_inputText = text;
    emit inputTextChanged();
}

void ChatScreenModel::setInputFocused(bool focused)
{
    if (focused == m_inputFocused)
        return;
    m_inputFocused = focused;
    qCDebug(lcChatRows).noquote() << "Chat input" << (focused ? "focused" : "unfocused") << m_sessionId;
    emit inputFocusedChanged();
}

void ChatScreenModel::appear()
{
    if (m_shown)
        return;
    m_shown = true;
    const quint64 appearance = ++m_appearance;

    m_subscriptions << connect(&m_services, &ChatSessionServices::historiesChanged, this,
                               &ChatScreenModel::historiesChanged);
    m_subscriptions << connect(&m_services, &ChatSessionServices::sessionsChanged, this,
                               &ChatScreenModel::sessionsChanged);
    historiesChanged();
    sessionsChanged();

    if (!m_hasLoadedOnce) {
        m_hasLoadedOnce = true;
        if (!m_services.isHistoryLoaded(m_sessionId)) {
            m_services.loadHistory(m_sessionId, m_session.cwd, this, [this, appearance] {
                if (!m_shown || appearance != m_appearance)
                    return;
                setHistory(m_services.history(m_sessionId).value_or(model::ChatItemList()));
                setLoading(false);
            });
        } else {
            setHistory(m_services.history(m_sessionId).value_or(model::ChatItemList()));
            setLoading(false);
        }
    }

    m_tasks << m_clock.schedule(FocusOnAppear, this, [this] {
        if (canSend())
            setInputFocused(true);
    });
}

void ChatScreenModel::disappear()
{
    if (!m_shown)
        return;
    m_shown = false;
    for (const QMetaObject::Connection &c : std::as_const(m_subscriptions))
        disconnect(c);
    m_subscriptions.clear();
    for (platform::ScheduledTask &task : m_tasks)
        task.cancel();
    m_tasks.clear();
}

void ChatScreenModel::historiesChanged()
{
    const std::optional<model::ChatItemList> delivered = m_services.history(m_sessionId);
    if (!delivered) {
        if (m_hasLoadedOnce)
            exitChat();
        return;
    }
    const model::ChatItemList &items = *delivered;
    const bool countChanged = items.size() != m_history.size();
    // The agents' descriptions are published with the histories.
    m_messages.refreshAgentDescriptions();
    if (items == m_history)
        return;
    if (m_paused && m_previousHistoryCount < items.size()) {
        m_newMessageCount += int(items.size() - m_previousHistoryCount);
        m_previousHistoryCount = items.size();
        emit scrollStateChanged();
    }
    setHistory(items);
    if (!m_paused && countChanged)
        requestScroll();
    if (!items.isEmpty() && m_loading)
        setLoading(false);
}

void ChatScreenModel::sessionsChanged()
{
    followOtherRequest();
    const std::optional<model::SessionState> delivered = m_services.session(m_sessionId);
    if (!delivered || *delivered == m_session)
        return;
    const bool wasWaiting = m_session.phase.kind() == Kind::waitingForApproval;
    const bool couldSend = canSend();
    m_session = *delivered;
    noteOwnRequest();
    emit sessionChanged();
    if (wasWaiting && m_session.phase.kind() == Kind::processing)
        m_tasks << m_clock.schedule(ScrollAfterAnswer, this, [this] { requestScroll(); });
    if (!couldSend && canSend() && !m_inputFocused)
        m_tasks << m_clock.schedule(FocusOnEnable, this, [this] { setInputFocused(true); });
}

void ChatScreenModel::followOtherRequest()
{
    // While this session waits for an answer of its own, its bar takes the
    // place; the other request waits in the queue.
    const std::optional<model::SessionState> own = m_services.session(m_sessionId);
    const bool ownWaits = (own ? *own : m_session).phase.permissionContext() != nullptr;
    std::optional<HeldRequest> other = ownWaits ? std::nullopt : m_services.oldestHeldElsewhere(m_sessionId);
    const auto key = [](const std::optional<HeldRequest> &r) {
        return r ? std::pair(r->session.sessionId, r->context.toolUseId) : std::pair(QString(), QString());
    };
    const bool changed = key(other) != key(m_other) || (other && model::sessionTitle(other->session) !=
                                                                     model::sessionTitle(m_other->session));
    if (key(other) != key(m_other))
        m_otherShownMs = m_clock.monotonicMs();
    m_other = std::move(other);
    if (changed)
        emit otherApprovalChanged();
}

void ChatScreenModel::noteOwnRequest()
{
    const model::PermissionContext *context = m_session.phase.permissionContext();
    const QString id = context ? context->toolUseId : QString();
    if (id == m_ownShownId)
        return;
    m_ownShownId = id;
    m_ownShownMs = m_clock.monotonicMs();
}

bool ChatScreenModel::readableSince(qint64 shownMs, const QString &sessionId) const
{
    // Judged by when the click was made, not when it is handled: a loaded
    // machine hands a click made as the bar came on late.
    const qint64 pressedMs =
        std::min(m_services.clickPressedAtMs().value_or(m_clock.monotonicMs()), m_clock.monotonicMs());
    const qint64 shownFor = pressedMs - shownMs;
    if (shownFor >= ApprovalGuard.count())
        return true;
    qCInfo(lcChatRows).noquote() << QStringLiteral(
                                        "Chat: an answer to %1's request %2 ms after it came was ignored")
                                        .arg(sessionId.left(8))
                                        .arg(shownFor);
    return false;
}

bool ChatScreenModel::ownApprovalReadable() const
{
    // The session's request takes the foot of the chat as it comes, moving
    // what was there: a click aimed at that a moment before is not an answer.
    return readableSince(m_ownShownMs, m_sessionId);
}

bool ChatScreenModel::otherApprovalReadable() const
{
    // Another session's request comes above the input without the user
    // asking for it: a click aimed at what was there a moment before is
    // not an answer.
    return readableSince(m_otherShownMs, m_other->session.sessionId);
}

QString ChatScreenModel::otherApprovalTool() const
{
    if (!m_other)
        return {};
    return model::toolDisplayName(m_other->context.toolName) + u" · " + model::sessionTitle(m_other->session);
}

QString ChatScreenModel::otherApprovalInput() const
{
    return m_other ? m_other->context.formattedToolInput().value_or(QString()) : QString();
}

void ChatScreenModel::approveOther()
{
    if (!m_other || !otherApprovalReadable())
        return;
    const QString sessionId = m_other->session.sessionId;
    const QString toolUseId = m_other->context.toolUseId;
    // A question or a plan is answered on its card, not by a plain allow;
    // the draft stays with this session while the card shows.
    if (!model::takesPlainAllow(m_other->context.toolName)) {
        m_navigation.openCard(sessionId, toolUseId);
        return;
    }
    m_services.answer(model::PermissionReply::allow(sessionId, toolUseId), this);
}

void ChatScreenModel::denyOther()
{
    if (m_other && otherApprovalReadable())
        m_services.answer(
            model::PermissionReply::deny(m_other->session.sessionId, m_other->context.toolUseId), this);
}

void ChatScreenModel::setHistory(const model::ChatItemList &history)
{
    if (history.isSharedWith(m_history))
        return;
    m_history = history;
    m_messages.setItems(m_history);
    emit historyChanged();
}

void ChatScreenModel::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void ChatScreenModel::requestScroll()
{
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    emit scrollPendingChanged();
}

void ChatScreenModel::exitChat()
{
    m_navigation.exitChat();
}

void ChatScreenModel::resumeAutoscroll()
{
    m_paused = false;
    m_newMessageCount = 0;
    m_previousHistoryCount = m_history.size();
    emit scrollStateChanged();
}

void ChatScreenModel::setNearNewestEnd(bool near)
{
    if (near == m_nearNewestEnd)
        return;
    m_nearNewestEnd = near;
    if (!near) {
        m_paused = true;
        m_previousHistoryCount = m_history.size();
        emit scrollStateChanged();
    } else if (m_paused) {
        resumeAutoscroll();
    }
}

void ChatScreenModel::scrollServed()
{
    if (m_scrollPending) {
        m_scrollPending = false;
        emit scrollPendingChanged();
    }
    resumeAutoscroll();
}

void ChatScreenModel::approve()
{
    const model::PermissionContext *context = m_session.phase.permissionContext();
    if (!context || !isHeld(*context))
        return;
    // A question or a plan is answered on its card, not by a plain allow.
    if (!model::takesPlainAllow(context->toolName)) {
        openCard();
        return;
    }
    if (ownApprovalReadable())
        m_services.answer(model::PermissionReply::allow(m_sessionId, context->toolUseId), this);
}

bool ChatScreenModel::isAnsweredOnCard() const
{
    const model::PermissionContext *context = m_session.phase.permissionContext();
    if (!context)
        return false;
    // Held here, or asked in Claude Code's own dialog, which the card
    // answers through the session's tmux pane.
    if (context->inTerminalDialog)
        return m_session.isInTmux && !context->toolUseId.isEmpty();
    return isHeld(*context) && !model::takesPlainAllow(context->toolName);
}

void ChatScreenModel::openCard()
{
    if (isAnsweredOnCard())
        m_navigation.openCard(m_sessionId, m_session.phase.permissionContext()->toolUseId);
}

void ChatScreenModel::deny()
{
    if (const model::PermissionContext *context = m_session.phase.permissionContext();
        context && isHeld(*context) && ownApprovalReadable())
        m_services.answer(model::PermissionReply::deny(m_sessionId, context->toolUseId), this);
}

void ChatScreenModel::focusTerminal()
{
    m_services.focusTerminal(m_session);
    m_navigation.closePanel();
}

void ChatScreenModel::sendMessage()
{
    const QString text = m_inputText.trimmed();
    if (text.isEmpty() || !canSend())
        return;
    setInputText(QString());
    setSendError(QString());
    resumeAutoscroll();
    requestScroll();
    // The field empties at once; a send that fails puts the text back (in
    // front of whatever was typed meanwhile), so nothing typed is lost. Each
    // try may take seconds, and this screen may be gone by then (the panel
    // closed, or another view took it): the keeper that outlives the screens
    // takes the failure and gives it to the session's screen of the moment,
    // or keeps it in the session's draft.
    ChatNavigation &navigation = m_navigation;
    if (QObject *keeper = navigation.unsentKeeper()) {
        m_services.sendText(
            m_sessionId, text, keeper,
            [&navigation, sessionId = m_sessionId, text](const std::expected<void, QString> &sent) {
                if (!sent)
                    navigation.keepUnsent(sessionId, text, notSent(sent.error()));
            });
        return;
    }
    m_services.sendText(m_sessionId, text, this, [this, text](const std::expected<void, QString> &sent) {
        if (!sent)
            restoreUnsent(text, notSent(sent.error()));
    });
}

void ChatScreenModel::restoreUnsent(const QString &text, const QString &error)
{
    if (!text.isEmpty())
        setInputText(m_inputText.isEmpty() ? text : text + u' ' + m_inputText);
    setSendError(error);
}

bool ChatScreenModel::handleLeaveKey(bool textFieldFocused)
{
    if (textFieldFocused)
        return false;
    exitChat();
    return true;
}

void ChatScreenModel::setSendError(const QString &error)
{
    if (error == m_sendError)
        return;
    m_sendError = error;
    emit sendErrorChanged();
}

} // namespace halcyra::chat
