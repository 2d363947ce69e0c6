#pragma once

// What the request benchmarks report of their timings, in milliseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace halcyra::bench {

// The median of `ms`, 0 when there is none.
inline double medianOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0.0 : ms[ms.size() / 2];
}

// How many of `ms` are over `limit`.
inline double countOver(const std::vector<double> &ms, double limit)
{
    return double(std::count_if(ms.begin(), ms.end(), [limit](double each) { return each > limit; }));
}

// The median and the longest of `ms`, as the counters NAME_median_ms and NAME_longest_ms.
inline void reportLatencies(benchmark::State &state, const std::string &name, const std::vector<double> &ms)
{
    state.counters[name + "_median_ms"] = medianOf(ms);
    state.counters[name + "_longest_ms"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
}

} // namespace halcyra::bench
