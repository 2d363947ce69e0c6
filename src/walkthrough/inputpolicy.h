#pragma once

#include "platform/keymonitor.h"
#include "walkthrough/steps.h"

#include <QSet>
#include <QString>

#include <optional>

namespace halcyra::walkthrough {

// The clickable things a step may let through.
enum class ClickTarget { OverlayAuthButton, OverlayTelemetryCheckbox, OverlaySkipButton, CardOption };

// What may act at one moment of the walkthrough: everything, or only some
// keys, some click targets and perhaps the Control hotkey. A refused input
// nudges `nudgeKey` when there is one.
struct InputPolicy
{
    bool gated = false;
    QSet<platform::KeyId> allowedKeys;
    QSet<ClickTarget> allowedClickTargets;
    bool allowsHotkey = false;
    std::optional<QString> nudgeKey;

    static InputPolicy passThrough() { return {}; }

    bool allowsKey(platform::KeyId key) const { return !gated || allowedKeys.contains(key); }
    bool allowsClick(ClickTarget target) const { return !gated || allowedClickTargets.contains(target); }
    bool allowsControlTaps() const { return !gated || allowsHotkey; }

    friend bool operator==(const InputPolicy &a, const InputPolicy &b)
    {
        if (!a.gated || !b.gated)
            return a.gated == b.gated;
        return a.allowedKeys == b.allowedKeys && a.allowedClickTargets == b.allowedClickTargets &&
               a.allowsHotkey == b.allowsHotkey && a.nudgeKey == b.nudgeKey;
    }
};

// The policy of a step and sub-step; nothing passes before the overlay's
// entrance has ended.
InputPolicy makeInputPolicy(Step step, SubStep subStep, bool entranceComplete);

} // namespace halcyra::walkthrough
