/*
 * Turns keys, clicks and row actions on the session list into navigation. The controller owns the
 * list model and a keyboard controller. Each appear swaps in a new keyboard controller bound to
 * that model, whose Enter and Escape handlers call back into the controller. The model's
 * displayedIdsChanged keeps the highlight in range. Every path ends in showCard, showChat, or
 * focusTerminal followed by an explicit close.
 */
#include "ui/notch/sessionlistcontroller.h"

#include <algorithm>

namespace halcyra::ui::notch {

SessionListKeyboardController::SessionListKeyboardController(QObject *parent) : QObject(parent) {}

void SessionListKeyboardController::setFocusedIndex(int index)
{
    // No range check and no equality test, so it emits on every call. syncRows and the arrow keys
    // keep the index in range.
    m_focusedIndex = index;
    emit focusedIndexChanged();
}

void SessionListKeyboardController::syncRows()
{
    const int count = m_rows ? m_rows->rowCount() : 0;
    // Clamps only from above. With 5 rows and the highlight at 7 it moves to 4. With no rows it
    // goes to 0, which handleKey treats as no row because 0 < 0 fails.
    if (m_focusedIndex >= count)
        setFocusedIndex(count > 0 ? count - 1 : 0);
}

bool SessionListKeyboardController::handleKey(int key, int modifiers)
{
    if (!m_monitoring)
        return false;
    const int count = m_rows ? m_rows->rowCount() : 0;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With no model the count is 0, so this also stops a null m_rows from being read. The
        // session is copied at the key press.
        if (m_focusedIndex < count && onEnter) {
            if (const auto highlighted = m_rows->sessionAt(m_focusedIndex))
                onEnter(*highlighted, (modifiers & Qt::ControlModifier) != 0);
        }
        return true;
    case Qt::Key_Escape:
        if (onEsc)
            onEsc();
        return true;
    case Qt::Key_Down:
        // With 3 rows the highlight stops at 2. With no rows count - 1 is -1 and nothing moves.
        if (m_focusedIndex < count - 1)
            setFocusedIndex(m_focusedIndex + 1);
        return true;
    case Qt::Key_Up:
        if (m_focusedIndex >= 1)
            setFocusedIndex(m_focusedIndex - 1);
        return true;
    default:
        return false;
    }
}

SessionListController::SessionListController(ui::panel::Navigation &navigation, SessionListActions actions,
                                             QObject *parent)
    : QObject(parent), m_navigation(navigation), m_actions(std::move(actions)),
      m_keyboard(new SessionListKeyboardController(this))
{
    // m_keyboard is read at each emission, so the signal reaches whichever controller appear
    // swapped in last.
    connect(&m_model, &SessionListModel::displayedIdsChanged, this, [this] { m_keyboard->syncRows(); });
}

void SessionListController::appear()
{
    // The old controller is stopped, swapped out and deleted on a later event-loop pass rather
    // than reset, so anything still bound to it is not freed mid-call.
    if (m_keyboard->isMonitoring())
        m_keyboard->stopMonitoring();
    auto *fresh = new SessionListKeyboardController(this);
    std::swap(fresh, m_keyboard);
    fresh->deleteLater();
    m_model.setShowCompleted(false);
    m_keyboard->setRows(m_model);
    m_keyboard->setFocusedIndex(0);
    // The highlighted row's session as it is at the key press.
    m_keyboard->onEnter = [this](const model::SessionState &highlighted, bool commandHeld) {
        handleEnter(highlighted, commandHeld);
    };
    m_keyboard->onEsc = [this] { m_navigation.close(ui::panel::NotchCloseReason::Explicit); };
    m_keyboard->startMonitoring();
    emit keyboardChanged();
}

void SessionListController::disappear()
{
    m_keyboard->stopMonitoring();
}

void SessionListController::showCard(const model::SessionState &session)
{
    if (m_actions.selectCard)
        m_actions.selectCard(session.sessionId);
    m_navigation.showContent(ui::panel::NotchContentKind::InputRequest);
}

void SessionListController::focusTerminal(const model::SessionState &session)
{
    if (m_actions.focusTerminal)
        m_actions.focusTerminal(session);
}

void SessionListController::handleEnter(const model::SessionState &session, bool commandHeld)
{
    // Command wins over the phase: even a session waiting on the user gets its terminal brought
    // forward and the panel closed.
    if (commandHeld) {
        focusTerminal(session);
        m_navigation.close(ui::panel::NotchCloseReason::Explicit);
        return;
    }
    if (session.phase.needsUser()) {
        showCard(session);
        return;
    }
    m_navigation.showChat(session.sessionId);
}

void SessionListController::handleRowAction(RowAction action, const model::SessionState &session)
{
    switch (action) {
    case RowAction::GoToCard:
        showCard(session);
        break;
    case RowAction::Chat:
        m_navigation.showChat(session.sessionId);
        break;
    case RowAction::Terminal:
        focusTerminal(session);
        m_navigation.close(ui::panel::NotchCloseReason::Explicit);
        break;
    }
}

void SessionListController::rowClicked(int row)
{
    // Unlike Enter, which asks phase.needsUser(), a click tests only the approval phase or held
    // permissions. A stale or out-of-range row yields no session and does nothing.
    const auto session = m_model.sessionAt(row);
    if (session && (session->phase.kind() == model::SessionPhase::Kind::waitingForApproval ||
                    !session->heldPermissions.isEmpty()))
        showCard(*session);
}

void SessionListController::rowAction(int row, RowAction action)
{
    if (const auto session = m_model.sessionAt(row))
        handleRowAction(action, *session);
}

} // namespace halcyra::ui::notch
