#include <benchmark/benchmark.h>

// The one entry point of FoundationBenchmarks; each area adds only its benchmarks.
BENCHMARK_MAIN();
