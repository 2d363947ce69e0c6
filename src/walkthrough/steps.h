#pragma once

#include "services/authtypes.h"

#include <QString>

#include <optional>

namespace halcyra::walkthrough {

// The walkthrough's steps, in the order they run.
enum class Step { Intro, NotchAndHotkey, ApproveATool, NavigateCards, Auth };

// What a step waits for; each belongs to one step. Intro and Auth have none
// of their own (the sub-step keeps its last value there).
enum class SubStep {
    WaitingForDoubleTapOpen,
    WaitingForSingleTapClose,
    WaitingForEnterAfterHotkey,
    WaitingForArrow,
    WaitingForApprove,
    WaitingForRight,
    WaitingForLeft,
    // A demo card waits, as every card does, for the user to give it the
    // keys: a tap of the left Control key (or a click on the panel).
    WaitingForTapOnCard,
};

// The sign-in providers the last step offers: the account's own.
using Provider = services::AuthProvider;

inline std::optional<Step> stepFromInt(int value)
{
    if (value < int(Step::Intro) || value > int(Step::Auth))
        return std::nullopt;
    return Step(value);
}

inline std::optional<Step> nextStep(Step step)
{
    return stepFromInt(int(step) + 1);
}

// The key-cap labels: one text per key, shared by the glow, the nudge and the
// instruction line.
namespace keycap {
inline const QString control = QStringLiteral("⌃ ctrl");
inline const QString enter = QStringLiteral("⏎");
inline const QString up = QStringLiteral("↑");
inline const QString down = QStringLiteral("↓");
inline const QString right = QStringLiteral("→");
inline const QString left = QStringLiteral("←");
} // namespace keycap

} // namespace halcyra::walkthrough
