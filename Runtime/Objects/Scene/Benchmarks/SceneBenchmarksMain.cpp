#include <benchmark/benchmark.h>

// The one entry point of SceneObjectsBenchmarks; the benchmark files beside it only register.
BENCHMARK_MAIN();
