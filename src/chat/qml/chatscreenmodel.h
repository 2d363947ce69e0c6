#pragma once

#include "chat/qml/chatmessagelistmodel.h"
#include "chat/qml/chatscreenports.h"
#include "model/chatitemlist.h"
#include "model/sessionstate.h"
#include "platform/clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace halcyra::chat {

// The state of one session's chat screen: the history load, the list's
// following or pause with the new-messages count, the pending scroll, the
// bar of the session's phase, the input field and its sending. The QML view
// lays it out and animates; it reports the list's scroll position and
// serves scroll requests.
class ChatScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the panel")

    Q_PROPERTY(QString sessionId READ sessionId CONSTANT)
    Q_PROPERTY(halcyra::chat::ChatMessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY sessionChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool historyEmpty READ isHistoryEmpty NOTIFY historyChanged)
    Q_PROPERTY(bool processing READ isProcessing NOTIFY sessionChanged)
    Q_PROPERTY(QString processingText READ processingText NOTIFY historyChanged)
    Q_PROPERTY(bool autoscrollPaused READ isAutoscrollPaused NOTIFY scrollStateChanged)
    Q_PROPERTY(int newMessageCount READ newMessageCount NOTIFY scrollStateChanged)
    Q_PROPERTY(bool pillShown READ isPillShown NOTIFY scrollStateChanged)
    Q_PROPERTY(QString pillText READ pillText NOTIFY scrollStateChanged)
    Q_PROPERTY(bool scrollPending READ isScrollPending NOTIFY scrollPendingChanged)
    Q_PROPERTY(Bar bar READ bar NOTIFY sessionChanged)
    Q_PROPERTY(QString approvalTool READ approvalTool NOTIFY sessionChanged)
    Q_PROPERTY(QString approvalInput READ approvalInput NOTIFY sessionChanged)
    Q_PROPERTY(bool answeredOnCard READ isAnsweredOnCard NOTIFY sessionChanged)
    // A request another session holds, shown above the input bar while this
    // session waits for none: the draft and its focus stay.
    Q_PROPERTY(bool otherApproval READ hasOtherApproval NOTIFY otherApprovalChanged)
    Q_PROPERTY(QString otherApprovalTool READ otherApprovalTool NOTIFY otherApprovalChanged)
    Q_PROPERTY(QString otherApprovalInput READ otherApprovalInput NOTIFY otherApprovalChanged)
    Q_PROPERTY(bool inTmux READ isInTmux NOTIFY sessionChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY sessionChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY sessionChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool sendEnabled READ isSendEnabled NOTIFY inputTextChanged)
    Q_PROPERTY(bool inputFocused READ isInputFocused WRITE setInputFocused NOTIFY inputFocusedChanged)
    Q_PROPERTY(QString sendError READ sendError NOTIFY sendErrorChanged)

public:
    // Approval: a request the app holds, answered here. Terminal: a request
    // nothing holds (Claude Code waits in its own dialog), answered there.
    enum class Bar { Input, Approval, Prompt, Terminal };
    Q_ENUM(Bar)

    static constexpr std::chrono::milliseconds ScrollAfterAnswer{300};
    static constexpr std::chrono::milliseconds FocusOnAppear{300};
    static constexpr std::chrono::milliseconds FocusOnEnable{100};
    // How long a request (the session's own or another's) is on screen
    // before Allow or Deny answers it (as long as a card's answer guard).
    static constexpr std::chrono::milliseconds ApprovalGuard{400};
    static constexpr qreal NearNewestEnd = 50; // points from the newest end

    // Starts from the history the services hold for the session, if any.
    ChatScreenModel(const model::SessionState &session, ChatSessionServices &services,
                    ChatNavigation &navigation, platform::Clock &clock, QObject *parent = nullptr);

    QString sessionId() const { return m_sessionId; }
    ChatMessageListModel *messages() { return &m_messages; }
    const model::ChatItemList &history() const { return m_history; }
    const model::SessionState &session() const { return m_session; }

    QString title() const;
    bool isLoading() const { return m_loading; }
    bool isHistoryEmpty() const { return m_history.isEmpty(); }
    bool isProcessing() const;
    QString processingText() const;
    bool isAutoscrollPaused() const { return m_paused; }
    int newMessageCount() const { return m_newMessageCount; }
    bool isPillShown() const { return m_paused && m_newMessageCount > 0; }
    QString pillText() const;
    bool isScrollPending() const { return m_scrollPending; }
    Bar bar() const;
    QString approvalTool() const;
    QString approvalInput() const; // empty when the request has no input
    // The request waiting is held here and answered on its card, not by a
    // plain allow (a question, a plan): the bar opens the card.
    bool isAnsweredOnCard() const;
    bool hasOtherApproval() const { return m_other.has_value(); }
    // The tool and the asking session's title; its input, empty without one.
    QString otherApprovalTool() const;
    QString otherApprovalInput() const;
    bool isInTmux() const { return m_session.isInTmux; }
    bool canSend() const;
    QString placeholder() const;
    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    bool isSendEnabled() const { return canSend() && !m_inputText.isEmpty(); }
    bool isInputFocused() const { return m_inputFocused; }
    void setInputFocused(bool focused);
    QString sendError() const { return m_sendError; }

    // The screen is shown: load the history once, follow the sources,
    // focus the field soon. disappear() stops following.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

    // Back to the session list.
    Q_INVOKABLE void exitChat();
    Q_INVOKABLE void resumeAutoscroll();
    // The list reports whether it is within NearNewestEnd of its newest end.
    Q_INVOKABLE void setNearNewestEnd(bool near);
    // The list scrolled to its newest end for a pending request.
    Q_INVOKABLE void scrollServed();

    // Allow; a question or a plan opens its card instead.
    Q_INVOKABLE void approve();
    Q_INVOKABLE void deny();
    Q_INVOKABLE void focusTerminal();
    // The card of the request waiting, when it is answered there.
    Q_INVOKABLE void openCard();
    // The other session's request: allowed (a question or a plan opens its
    // card instead) or denied, for the session that asked it.
    Q_INVOKABLE void approveOther();
    Q_INVOKABLE void denyOther();
    Q_INVOKABLE void sendMessage();
    // A line whose send failed comes back: in front of whatever was typed
    // meanwhile (none for empty text), with the error shown.
    void restoreUnsent(const QString &text, const QString &error);
    // The key that leaves the chat (Backspace) was pressed; true when it left,
    // which it does only while no text field has the focus.
    Q_INVOKABLE bool handleLeaveKey(bool textFieldFocused);

signals:
    void sessionChanged();
    void loadingChanged();
    void historyChanged();
    void scrollStateChanged();
    void scrollPendingChanged();
    void inputTextChanged();
    void inputFocusedChanged();
    void sendErrorChanged();
    void otherApprovalChanged();

private:
    // Whether the app holds the request, so an answer from here reaches it.
    bool isHeld(const model::PermissionContext &context) const;
    void historiesChanged();
    void sessionsChanged();
    // The request of another session the chat shows, looked up again.
    void followOtherRequest();
    // The other session's request has been on screen long enough to be read.
    // Whether a request shown since `shownMs` has been on screen long enough
    // to be answered; logs the answer ignored when not.
    bool readableSince(qint64 shownMs, const QString &sessionId) const;
    bool otherApprovalReadable() const;
    void noteOwnRequest();
    bool ownApprovalReadable() const;
    void setHistory(const model::ChatItemList &history);
    void setLoading(bool loading);
    void requestScroll();
    void setSendError(const QString &error);

    const QString m_sessionId;
    ChatSessionServices &m_services;
    ChatNavigation &m_navigation;
    platform::Clock &m_clock;
    ChatMessageListModel m_messages;

    model::SessionState m_session;
    std::optional<HeldRequest> m_other;
    qint64 m_otherShownMs = 0; // when the request in m_other came on screen
    QString m_ownShownId;      // the tool-use id of the session's own request shown
    qint64 m_ownShownMs = 0;   // when it came on screen
    model::ChatItemList m_history;
    bool m_loading = false;
    bool m_hasLoadedOnce = false;
    bool m_scrollPending = false;
    bool m_paused = false;
    bool m_nearNewestEnd = true;
    int m_newMessageCount = 0;
    qsizetype m_previousHistoryCount = 0;
    QString m_inputText;
    bool m_inputFocused = false;
    QString m_sendError;
    bool m_shown = false;
    quint64 m_appearance = 0; // callbacks of an earlier appearance are ignored
    QList<QMetaObject::Connection> m_subscriptions;
    QList<platform::ScheduledTask> m_tasks;
};

} // namespace halcyra::chat
