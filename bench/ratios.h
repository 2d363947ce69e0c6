#pragma once

// A goal told as a ratio against a baseline measured in the same run: one
// ratio a round, reported as the median of the rounds with the lowest and
// highest, so that one round a burst of load hit does not decide it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace halcyra::bench {

// The counters NAME (the median of `ratios`), NAME_min and NAME_max, and
// "rounds"; nothing when there is none.
inline void reportRatios(benchmark::State &state, const std::string &name, std::vector<double> ratios)
{
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    state.counters[name] = ratios[ratios.size() / 2];
    state.counters[name + "_min"] = ratios.front();
    state.counters[name + "_max"] = ratios.back();
    state.counters["rounds"] = double(ratios.size());
}

} // namespace halcyra::bench
