#pragma once

#include "platform/keymonitor.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace halcyra::approvals {

// The one place where key presses of this application are handed out. Every
// consumer registers with an explicit priority; a key press goes to the
// handlers in priority order (registration order within a priority) until one
// consumes it. Observers see every key event first and never consume.
//
// Installed once as an event filter on the application, it takes the key
// events that reach our windows, so the order in which Qt would run several
// filters never decides who answers.
class KeyRouter : public QObject
{
    Q_OBJECT
public:
    enum class Priority {
        Walkthrough,   // the walkthrough's input policy
        CardKeys,      // the approval presenter's card keys
        ApprovalQueue, // Return/Escape on the open approval queue
        Panel,         // the panel's own keys
        List,          // the session list
    };
    using Handler = std::function<bool(const platform::KeyEvent &)>;
    using Observer = std::function<void(const platform::KeyEvent &)>;

    using QObject::QObject;

    // The handler lives until removed or until `owner` is destroyed.
    int addHandler(Priority priority, QObject *owner, Handler handler);
    int addObserver(QObject *owner, Observer observer);
    void remove(int id);
    bool hasHandler(int id) const;

    // Routes one key event; true when a handler consumed it. Modifier changes
    // reach only the observers.
    bool route(const platform::KeyEvent &event);
    // A pointer button went down on one of our windows, at this time of the
    // window system's (seconds, as KeyEvent::timestamp; 0 unknown). A click
    // handled late is judged by it, as a key is by its own.
    void notePointerPress(double timestamp);
    double lastPointerPress() const { return m_lastPointerPress; }
    // A pointer button was let go on one of our windows (a click complete).
    void notePointerRelease(double timestamp);

signals:
    void pointerPressed(double timestamp);
    void pointerReleased(double timestamp);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        int id;
        Priority priority;
        bool observer;
        QPointer<QObject> owner;
        Handler handler;
        Observer observe;
    };
    QList<Entry> m_entries;
    int m_nextId = 1;
    // When each key was last let go, by the window system's clock: a repeat
    // the window system sends as a release and a press at one time is a
    // repeat, also when the two arrive apart and Qt does not pair them.
    QHash<int, quint64> m_releasedAt;
    double m_lastPointerPress = 0;
};

} // namespace halcyra::approvals
