/*
 * Turns one session's state into the strings, flags and enum values its list row shows, and gives
 * the point where the meter's gradient starts to fade. SessionRowView::of reads the phase for the
 * status line, accent and detail, then reads the last reply's usage through contextUse for the
 * meter, its opacity, the accessibility text and the tooltip. Because SessionRowView compares with
 * a defaulted ==, any field that differs between two calls counts as a change.
 */
#include "ui/notch/sessionrow.h"

#include "model/excerpt.h"
#include "model/sessionidentity.h"
#include "model/text.h"
#include "model/tooldisplay.h"

namespace halcyra::ui::notch {

using Kind = model::SessionPhase::Kind;

SessionRowView SessionRowView::of(const model::SessionState &session)
{
    SessionRowView row;
    const model::ConversationInfo &info = *session.conversationInfo;
    const Kind kind = session.phase.kind();

    // Titles and details come from outside: the row lays out a bounded part.
    row.title = model::excerpt(model::sessionTitle(session), model::kLabelExcerpt);
    // Only idle sessions dim their title. Ended ones share the Idle status below but keep a
    // full-strength title.
    row.titleDimmed = kind == Kind::idle;

    switch (kind) {
    case Kind::waitingForApproval: {
        const model::PermissionContext *context = session.phase.permissionContext();
        // With no permission context an empty tool name is passed, so the status still begins
        // "Approve: ".
        row.statusText = u"Approve: " + model::toolDisplayName(context ? context->toolName : QString());
        row.statusTone = Tone::Amber;
        row.accent = Accent::Amber;
        if (context) {
            // Setting the detail here keeps the last-message fallback below from replacing it.
            if (auto formatted = context->formattedToolInput())
                row.detail = model::excerpt(*formatted, model::kDescriptionExcerpt);
        }
        break;
    }
    case Kind::waitingForInput:
        row.statusText = QStringLiteral("Waiting for your input");
        row.statusTone = Tone::Amber;
        row.accent = Accent::Amber;
        break;
    case Kind::processing:
        row.statusText = QStringLiteral("Processing…");
        row.statusTone = Tone::Dim;
        row.accent = Accent::Green;
        break;
    case Kind::compacting:
        row.statusText = QStringLiteral("Compacting context…");
        row.statusTone = Tone::Dim;
        row.accent = Accent::Green;
        break;
    case Kind::idle:
    case Kind::ended:
        // No accent is set, so the edge bar stays None.
        row.statusText = QStringLiteral("Idle");
        row.statusTone = Tone::Faint;
        break;
    }
    row.needsUser = session.phase.needsUser();
    // The last thing said, as text (made plain with the session, not here).
    if (row.needsUser && !row.detail) {
        if (const std::optional<QString> message = model::lastMessageText(session))
            row.detail = model::excerpt(*message, model::kDescriptionExcerpt);
    }

    const ContextUse use = contextUse(session);
    // A session with neither a process, a terminal nor a reply read is one
    // whose hook never reported; the walkthrough's made-up sessions have none
    // by design and are no warning.
    row.hookMissing =
        !session.pid && !session.tty && !use.hasUsage && !model::isDemonstrationSession(session.sessionId);
    // This is set before the meter kind is chosen, so it also applies to the dashed and stub
    // meters.
    row.meterOpacity = notch::meterOpacity(session, use);
    // Checked first because a missing hook implies no usage. Without this order such a session
    // would fall into the no-meter branch.
    if (row.hookMissing) {
        row.meter = Meter::Dashed;
        row.accessibilityValue = QStringLiteral("hook not installed");
    } else if (!use.hasUsage) {
        row.meter = Meter::None;
    } else if (!use.window) {
        row.meter = Meter::Stub;
        row.accessibilityValue = QString::number(use.contextTokens) + u" tokens, model unknown";
    } else {
        row.meterFraction = use.fraction();
        // Zero tokens against a known window give fraction 0 and no bar, yet the accessibility
        // value still reads "context 0 percent".
        row.meter = row.meterFraction > 0 ? Meter::Bar : Meter::None;
        row.accessibilityValue = u"context " + QString::number(use.percent()) + u" percent";
    }

    row.hasTooltip = use.hasUsage;
    if (use.hasUsage) {
        row.tooltipModel = info.lastAssistantModel.value_or(QStringLiteral("unknown"));
        if (use.window)
            row.tooltipContext = formatTokenCount(use.contextTokens) + u" / " + formatTokenCount(*use.window);
        else
            row.tooltipContext = formatTokenCount(use.contextTokens) + u" \u00B7 model unknown";
        // hasUsage is set only when lastAssistantUsage holds a value, so this reads the same usage
        // the meter used.
        row.tooltipCacheRead = formatTokenCount(info.lastAssistantUsage->cacheReadTokens);
    }
    return row;
}

double meterGradientStop(double width)
{
    // The last 28 units of the bar fade. For width 100 the stop is 1 - 0.28 = 0.72, while widths
    // of 28 or less give 0, so the whole bar fades.
    if (width > 1 && 28.0 / width < 1)
        return std::max(1 - 28.0 / width, 0.0);
    return 0;
}

} // namespace halcyra::ui::notch
