#pragma once

// The main() of a benchmark that needs a Qt application object (threads,
// timers and queued calls) while Google Benchmark runs.
#include <benchmark/benchmark.h>

namespace halcyra::bench {

template <typename Application> int runBenchmarks(int argc, char **argv)
{
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace halcyra::bench
