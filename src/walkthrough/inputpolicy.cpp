/*
 * Maps each step and sub-step of the walkthrough to the input that may act, for the coordinator's
 * key and click checks.
 */
#include "inputpolicy.h"

namespace halcyra::walkthrough {

using platform::KeyId;

namespace {
// Every gated policy lets exactly one click through, the overlay's skip button, whatever the step;
// the card option is never among the allowed targets here.
InputPolicy gatedTo(QSet<KeyId> keys, bool hotkey, std::optional<QString> nudge)
{
    return {true, std::move(keys), {ClickTarget::OverlaySkipButton}, hotkey, std::move(nudge)};
}
} // namespace

InputPolicy makeInputPolicy(Step step, SubStep subStep, bool entranceComplete)
{
    // Until the overlay's entrance ends, no key and no hotkey pass and nothing is nudged; only the
    // skip button works.
    if (!entranceComplete)
        return gatedTo({}, false, std::nullopt);
    switch (step) {
    case Step::Intro:
        return gatedTo({KeyId::Return}, false, keycap::enter);
    case Step::NotchAndHotkey:
        switch (subStep) {
        case SubStep::WaitingForDoubleTapOpen:
        case SubStep::WaitingForSingleTapClose:
            return gatedTo({}, true, keycap::control);
        case SubStep::WaitingForEnterAfterHotkey:
            return gatedTo({KeyId::Return}, false, keycap::enter);
        // A sub-step belonging to another step blocks every key and nudges nothing.
        default:
            return gatedTo({}, false, std::nullopt);
        }
    case Step::ApproveATool:
        switch (subStep) {
        case SubStep::WaitingForTapOnCard:
            return gatedTo({}, true, keycap::control);
        // For example, Down while waiting for the arrow is allowed, but Return there is refused
        // and nudges the down key cap.
        case SubStep::WaitingForArrow:
            return gatedTo({KeyId::Up, KeyId::Down}, false, keycap::down);
        case SubStep::WaitingForApprove:
            // The arrows still move the highlight both ways; Return approves
            // the option it stands on.
            return gatedTo({KeyId::Return, KeyId::Up, KeyId::Down}, false, keycap::enter);
        default:
            return gatedTo({}, false, std::nullopt);
        }
    case Step::NavigateCards:
        switch (subStep) {
        case SubStep::WaitingForTapOnCard:
            return gatedTo({}, true, keycap::control);
        case SubStep::WaitingForRight:
            return gatedTo({KeyId::Right}, false, keycap::right);
        case SubStep::WaitingForLeft:
            return gatedTo({KeyId::Left}, false, keycap::left);
        default:
            return gatedTo({}, false, std::nullopt);
        }
    // The sign-in step gates nothing: every key and click passes, as with passThrough().
    case Step::Auth:
        break;
    }
    return InputPolicy::passThrough();
}

} // namespace halcyra::walkthrough
