/*
 * Keeps one ChatScreenModel per shown session and carries the panel's callbacks and key handling
 * to it. show() builds a fresh screen for a new session and hands it any draft and send error kept
 * for that session; clear() saves the old screen's draft, drops the pointer, then deletes the
 * screen later. keepUnsent() lets a failed send outlive its screen: it goes to the current screen
 * when that screen shows the same session, or else into the hashes.
 */
#include "chat/qml/chatscreenhost.h"

namespace halcyra::chat {

ChatScreenHost::ChatScreenHost(ChatSessionServices &services, platform::Clock &clock, Panel panel,
                               QObject *parent)
    : QObject(parent), m_services(services), m_clock(clock), m_panel(std::move(panel))
{
}

ChatScreenHost::~ChatScreenHost()
{
    delete m_screen.data();
}

void ChatScreenHost::show(const model::SessionState &session)
{
    // Showing the same session again keeps the current screen, its scroll and its input.
    if (m_screen && m_screen->sessionId() == session.sessionId)
        return;
    clear();
    m_screen = new ChatScreenModel(session, m_services, *this, m_clock, this);
    if (const QString draft = m_drafts.take(session.sessionId); !draft.isEmpty())
        m_screen->setInputText(draft);
    // The error comes back with empty text, because the text went back into the input with the
    // draft.
    if (const QString error = m_sendErrors.take(session.sessionId); !error.isEmpty())
        m_screen->restoreUnsent(QString(), error);
    emit screenChanged();
}

void ChatScreenHost::clear()
{
    if (!m_screen)
        return;
    ChatScreenModel *old = m_screen;
    // A send error is kept only alongside a non-empty draft.
    if (!old->inputText().isEmpty()) {
        m_drafts.insert(old->sessionId(), old->inputText());
        if (!old->sendError().isEmpty())
            m_sendErrors.insert(old->sessionId(), old->sendError());
    }
    m_screen = nullptr;
    // Signal before disappear() and deleteLater(), so QML drops the screen while it is still
    // alive.
    emit screenChanged(); // the view lets go of it first
    old->disappear();
    old->deleteLater();
}

bool ChatScreenHost::leaveKeyPressed()
{
    if (!m_screen)
        return false;
    const bool typing = m_panel.textFieldHasFocus && m_panel.textFieldHasFocus();
    return m_screen->handleLeaveKey(typing);
}

bool ChatScreenHost::keyTyped(const QString &text, const ui::panel::Navigation &navigation)
{
    return text == u"\b" && navigation.isShowing(ui::panel::NotchContentKind::Chat) && leaveKeyPressed();
}

bool ChatScreenHost::escapePressed(const ui::panel::Navigation &navigation)
{
    if (!m_screen || !navigation.isShowing(ui::panel::NotchContentKind::Chat))
        return false;
    closePanel();
    return true;
}

void ChatScreenHost::openCard(const QString &sessionId, const QString &toolUseId)
{
    if (m_openCard)
        m_openCard(sessionId, toolUseId);
}

void ChatScreenHost::keepUnsent(const QString &sessionId, const QString &text, const QString &error)
{
    if (m_screen && m_screen->sessionId() == sessionId) {
        m_screen->restoreUnsent(text, error);
        return;
    }
    const QString draft = m_drafts.value(sessionId);
    // The failed text goes in front of the kept draft: "hi" failing with draft "more" keeps "hi
    // more".
    m_drafts.insert(sessionId, draft.isEmpty() ? text : text + u' ' + draft);
    m_sendErrors.insert(sessionId, error);
}

void ChatScreenHost::exitChat()
{
    if (m_panel.exitChat)
        m_panel.exitChat();
}

void ChatScreenHost::closePanel()
{
    if (m_panel.closePanel)
        m_panel.closePanel();
}

} // namespace halcyra::chat
