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
    void modifierChange(platform::KeyId key, platform::KeyModifiers after, double t)
    {
        emit keyEvent({platform::KeyEvent::Kind::ModifierChange, key, QString(), after, t});
    }

    bool available = true;
    bool started = false;
};

} // namespace halcyra::testing
