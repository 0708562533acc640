#pragma once

#include <chrono>

// The mean wall time of one run of the body over the given number of runs: the baselines that a
// benchmark's ratio counters divide by are timed in the same loop as what they compare with.
template <typename Body>
double SecondsPerRun(Body&& body, int runs)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}
