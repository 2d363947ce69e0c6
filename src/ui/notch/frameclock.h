#pragma once

// The frame clock lives in the panel layer, where every view module finds it;
// the notch's own code keeps its names.
#include "ui/panel/frameclock.h"

namespace halcyra::ui::notch {
using panel::FrameClock;
using panel::FrameTicker;
} // namespace halcyra::ui::notch
