#include "keyrouter.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace halcyra::approvals {

int KeyRouter::addHandler(Priority priority, QObject *owner, Handler handler)
{
    const int id = m_nextId++;
    // Keep the list ordered by priority; a new entry goes after its equals.
    auto pos = std::upper_bound(m_entries.begin(), m_entries.end(), priority,
                                [](Priority p, const Entry &e) { return !e.observer && p < e.priority; });
    m_entries.insert(pos, Entry{id, priority, false, owner, std::move(handler), {}});
    return id;
}

int KeyRouter::addObserver(QObject *owner, Observer observer)
{
    const int id = m_nextId++;
    // Observers come first, in registration order.
    auto pos = std::find_if(m_entries.begin(), m_entries.end(), [](const Entry &e) { return !e.observer; });
    m_entries.insert(pos, Entry{id, Priority::Walkthrough, true, owner, {}, std::move(observer)});
    return id;
}

void KeyRouter::remove(int id)
{
    m_entries.removeIf([id](const Entry &e) { return e.id == id; });
}

bool KeyRouter::hasHandler(int id) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [id](const Entry &e) { return e.id == id; });
}

bool KeyRouter::route(const platform::KeyEvent &event)
{
    m_entries.removeIf([](const Entry &e) { return e.owner.isNull(); });
    // Handlers may add or remove entries while running: walk a copy and skip
    // entries removed on the way.
    const QList<Entry> entries = m_entries;
    for (const Entry &e : entries) {
        if (e.owner.isNull() || !hasHandler(e.id))
            continue;
        if (e.observer) {
            e.observe(event);
            continue;
        }
        if (event.kind == platform::KeyEvent::Kind::KeyDown && e.handler(event))
            return true;
    }
    return false;
}

void KeyRouter::notePointerPress(double timestamp)
{
    m_lastPointerPress = timestamp;
    emit pointerPressed(timestamp);
}

void KeyRouter::notePointerRelease(double timestamp)
{
    emit pointerReleased(timestamp);
}

bool KeyRouter::eventFilter(QObject *watched, QEvent *event)
{
    // Qt hands a key event to the window first and then on to items inside
    // it; route it once, at the window.
    if (!watched->isWindowType())
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        notePointerPress(double(static_cast<QMouseEvent *>(event)->timestamp()) / 1000.0);
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        notePointerRelease(double(static_cast<QMouseEvent *>(event)->timestamp()) / 1000.0);
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto &qtEvent = *static_cast<QKeyEvent *>(event);
    auto key = platform::keyEventFromQt(qtEvent);
    if (!qtEvent.isAutoRepeat() && qtEvent.key() != 0) {
        if (event->type() == QEvent::KeyRelease)
            m_releasedAt.insert(qtEvent.key(), qtEvent.timestamp());
        else if (key && platform::isRepeatPair(m_releasedAt.take(qtEvent.key()), qtEvent.timestamp()))
            key->isRepeat = true;
    }
    return key && route(*key);
}

} // namespace halcyra::approvals
