#pragma once

#include "platform/keymonitor.h"

namespace halcyra::testing {

// A desktop key monitor the test plays events into.
class FakeKeyMonitor final : public platform::KeyMonitor
{
    Q_OBJECT
public:
    using KeyMonitor::KeyMonitor;
    bool start() override
    {
        started = true;
        return available;
    }

    void keyDown(platform::KeyId key, double t, const QString &text = {},
                 platform::KeyModifiers modifiers = {})
    {
        emit keyEvent({platform::KeyEvent::Kind::KeyDown, key, text, modifiers, t});
    }
    // A press the desktop has sent that the app has not read yet.
    void keyDownUnread(platform::KeyId key, double t, const QString &text = {})
    {
        unread.append({platform::KeyEvent::Kind::KeyDown, key, text, {}, t});
    }
    void readPending() override
    {
        const QList<platform::KeyEvent> events = std::exchange(unread, {});
        for (const platform::KeyEvent &event : events)
            emit keyEvent(event);
    }
    void modifierChange(platform::KeyId key, platform::KeyModifiers after, double t)
    {
        emit keyEvent({platform::KeyEvent::Kind::ModifierChange, key, QString(), after, t});
    }

    bool available = true;
    bool started = false;
    QList<platform::KeyEvent> unread;
};

} // namespace halcyra::testing
