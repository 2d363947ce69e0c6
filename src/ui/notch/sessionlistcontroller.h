#pragma once

#include "ui/notch/sessionlistmodel.h"

#include "ui/panel/navigation.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace halcyra::ui::notch {

// The highlight of the session list and the keys that move and use it, over
// the rows of a session list model it follows (given when the list comes on
// screen; told when the displayed ids change).
class SessionListKeyboardController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the session list")
    Q_PROPERTY(int focusedIndex READ focusedIndex NOTIFY focusedIndexChanged)

public:
    using EnterHandler = std::function<void(const model::SessionState &, bool commandHeld)>;

    explicit SessionListKeyboardController(QObject *parent = nullptr);

    int focusedIndex() const { return m_focusedIndex; }
    void setFocusedIndex(int index);
    // Follows the rows of `rows`, which must outlive the controller.
    void setRows(const SessionListModel &rows) { m_rows = &rows; }
    // The displayed ids changed: the highlight is kept when it is still in
    // range, else moved to the last row.
    void syncRows();

    EnterHandler onEnter;
    std::function<void()> onEsc;

    bool isMonitoring() const { return m_monitoring; }
    void startMonitoring() { m_monitoring = true; }
    void stopMonitoring() { m_monitoring = false; }

    // Up, Down, Return (Control held counts as the command modifier) and
    // Escape are consumed; every other key passes on. Keys pass on unchanged
    // while the controller is not monitoring.
    Q_INVOKABLE bool handleKey(int key, int modifiers);

Q_SIGNALS:
    void focusedIndexChanged();

private:
    int m_focusedIndex = 0;
    const SessionListModel *m_rows = nullptr;
    bool m_monitoring = false;
};

// What a row's actions reach besides the panel's navigation: the approvals
// (a session's card is selected before the card view shows; its oldest, when
// it has several) and the terminal integration (brings the session's
// terminal forward, asynchronously).
struct SessionListActions
{
    std::function<void(const QString &sessionId)> selectCard;
    std::function<void(const model::SessionState &session)> focusTerminal;
};

// The session list as the opened panel shows it: the rows, the keyboard
// highlight and the actions of rows and keys.
class SessionListController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the root view")
    Q_PROPERTY(halcyra::ui::notch::SessionListModel *model READ model CONSTANT)
    Q_PROPERTY(
        halcyra::ui::notch::SessionListKeyboardController *keyboard READ keyboard NOTIFY keyboardChanged)

public:
    enum class RowAction { GoToCard, Chat, Terminal };
    Q_ENUM(RowAction)

    SessionListController(ui::panel::Navigation &navigation, SessionListActions actions,
                          QObject *parent = nullptr);

    SessionListModel *model() { return &m_model; }
    SessionListKeyboardController *keyboard() const { return m_keyboard; }
    void setInstances(const SessionList &instances) { m_model.setInstances(instances); }
    void updateInstances(const SessionList &instances, std::shared_ptr<const SessionListModel::Places> places,
                         const QSet<QString> &touched)
    {
        m_model.updateInstances(instances, std::move(places), touched);
    }

    // The list came on screen: a fresh keyboard controller on the most urgent
    // row, the completed group collapsed. Leaving stops the key handling.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

    void handleEnter(const model::SessionState &session, bool commandHeld);
    void handleRowAction(RowAction action, const model::SessionState &session);
    Q_INVOKABLE void rowAction(int row, halcyra::ui::notch::SessionListController::RowAction action);
    // One click on a row: a session that waits for a decision (a held
    // request: a tool, a question, a plan) shows its card; any other row
    // waits for a second click (a double click opens the chat).
    Q_INVOKABLE void rowClicked(int row);

Q_SIGNALS:
    void keyboardChanged();

private:
    void showCard(const model::SessionState &session);
    void focusTerminal(const model::SessionState &session);

    ui::panel::Navigation &m_navigation;
    SessionListActions m_actions;
    SessionListModel m_model;
    SessionListKeyboardController *m_keyboard = nullptr;
};

} // namespace halcyra::ui::notch
