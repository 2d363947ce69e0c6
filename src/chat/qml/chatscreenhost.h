#pragma once

#include "chat/qml/chatscreenmodel.h"
#include "chat/qml/chatscreenports.h"
#include "ui/panel/navigation.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace halcyra::chat {

// The chat screen of the panel of the moment: the panel shows a session's
// chat through show() and anything else through clear(); the root view loads
// ChatView over `screen` while it is set. A screen shown again for another
// session, or after clear(), starts afresh.
class ChatScreenHost final : public QObject, private ChatNavigation
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(halcyra::chat::ChatScreenModel *screen READ screen NOTIFY screenChanged)

public:
    struct Panel
    {
        std::function<void()> exitChat;   // forget the chat, show the session list
        std::function<void()> closePanel; // the user went to the terminal
        std::function<bool()> textFieldHasFocus;
    };
    // Shows the card of a session's held request (a question or a plan).
    using CardOpener = std::function<void(const QString &sessionId, const QString &toolUseId)>;

    ChatScreenHost(ChatSessionServices &services, platform::Clock &clock, Panel panel,
                   QObject *parent = nullptr);
    ~ChatScreenHost() override;

    ChatScreenModel *screen() const { return m_screen; }
    void setCardOpener(CardOpener opener) { m_openCard = std::move(opener); }

    void show(const model::SessionState &session);
    void clear();

    // The key that leaves the chat (Backspace), pressed while the chat shows;
    // true when it left, which it does only while no text field has the focus.
    bool leaveKeyPressed();
    // A key typed on the panel: Backspace leaves the chat for the session
    // list while the chat shows, unless it edits text. The key has no
    // identity of its own among the application's keys: it is the one that
    // types the backspace character. True when the key was taken.
    bool keyTyped(const QString &text, const ui::panel::Navigation &navigation);
    // Escape pressed on the panel: while the chat shows, it closes the panel
    // as it does on every other view (a draft stays with its session). True
    // when the key was taken.
    bool escapePressed(const ui::panel::Navigation &navigation);

signals:
    void screenChanged();

private:
    void exitChat() override;
    void closePanel() override;
    void openCard(const QString &sessionId, const QString &toolUseId) override;
    QObject *unsentKeeper() override { return this; }
    void keepUnsent(const QString &sessionId, const QString &text, const QString &error) override;

    ChatSessionServices &m_services;
    platform::Clock &m_clock;
    Panel m_panel;
    CardOpener m_openCard;
    QPointer<ChatScreenModel> m_screen;
    // What was typed into a session's input bar and not sent (or sent and
    // failed), kept while another content or another session's chat takes
    // the panel; with the failure's words until the chat shows them.
    QHash<QString, QString> m_drafts;
    QHash<QString, QString> m_sendErrors;
};

} // namespace halcyra::chat
