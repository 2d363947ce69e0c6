/*
 * Turns the panel's open and close reasons into the snake_case texts used as analytics parameters,
 * and gives each content kind an identifier string. Each switch names every enumerator. The last
 * one breaks out to the shared return, which also answers any value outside the enum.
 */
#include "notchtypes.h"

namespace halcyra::ui::panel {

QString analyticsText(NotchOpenReason reason)
{
    switch (reason) {
    case NotchOpenReason::Click:
        return QStringLiteral("click");
    case NotchOpenReason::Hover:
        return QStringLiteral("hover");
    case NotchOpenReason::Notification:
        return QStringLiteral("notification");
    case NotchOpenReason::Boot:
        return QStringLiteral("boot");
    case NotchOpenReason::Unknown:
        // Unknown shares the return below with out-of-range values.
        break;
    }
    return QStringLiteral("unknown");
}

QString analyticsText(NotchCloseReason reason)
{
    switch (reason) {
    case NotchCloseReason::ClickOutside:
        return QStringLiteral("click_outside");
    case NotchCloseReason::NotchTap:
        return QStringLiteral("notch_tap");
    case NotchCloseReason::BootAutoclose:
        return QStringLiteral("boot_autoclose");
    case NotchCloseReason::HoverLeave:
        return QStringLiteral("hover_leave");
    case NotchCloseReason::Explicit:
        return QStringLiteral("explicit");
    case NotchCloseReason::Onboarding:
        return QStringLiteral("onboarding");
    case NotchCloseReason::Hotkey:
        // Hotkey breaks to the final return, so an unexpected value is also reported as "hotkey".
        break;
    }
    return QStringLiteral("hotkey");
}

QString NotchContent::identifier() const
{
    switch (kind) {
    case NotchContentKind::Chat:
        // The session id is appended as is, so an empty id gives "chat-".
        return QStringLiteral("chat-") + sessionId;
    case NotchContentKind::Instances:
        return QStringLiteral("instances");
    case NotchContentKind::Menu:
        return QStringLiteral("menu");
    case NotchContentKind::ApprovalQueue:
        return QStringLiteral("approvalQueue");
    case NotchContentKind::InputRequest:
        return QStringLiteral("inputRequest");
    case NotchContentKind::TelemetryOptIn:
        return QStringLiteral("telemetryOptIn");
    case NotchContentKind::Auth:
        // Auth shares the final return with any value outside the enum.
        break;
    }
    return QStringLiteral("auth");
}

} // namespace halcyra::ui::panel
