// Main-thread allocate/free pairs of random sizes (16 to 1024 bytes) through
// the memory system against glibc malloc, in the same run. The main-thread
// path takes no lock: the group's main heap is unlocked.
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
constexpr int kSizeCount = 4096;

const std::vector<std::size_t>& RandomSizes()
{
    static const std::vector<std::size_t> sizes = [] {
        std::vector<std::size_t> result(kSizeCount);
        std::mt19937 random(2024);
        std::uniform_int_distribution<std::size_t> distribution(16, 1024);
        for (std::size_t& size : result)
            size = distribution(random);
        return result;
    }();
    return sizes;
}

// A few live blocks so that the pairs do not always hit one empty pool.
template <typename Allocate, typename Free>
double TimePairs(int pairs, Allocate allocate, Free release)
{
    const std::vector<std::size_t>& sizes = RandomSizes();
    void* live[8] = {};
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < pairs; ++i)
    {
        int slot = i & 7;
        release(live[slot]);
        live[slot] = allocate(sizes[i & (kSizeCount - 1)]);
        benchmark::DoNotOptimize(live[slot]);
    }
    for (void*& block : live)
        release(block);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void* EngineAllocate(std::size_t size)
{
    return AllocateWithLabel(size, 16, kMemDefault, 0, __FILE__, __LINE__);
}

void EngineFree(void* block)
{
    FreeWithLabel(block, kMemDefault);
}

void* GlibcAllocate(std::size_t size)
{
    return std::malloc(size);
}

void GlibcFree(void* block)
{
    std::free(block);
}

void MemorySystemAllocFree(benchmark::State& state)
{
    InitializeRuntime();
    for (auto _ : state)
        state.SetIterationTime(TimePairs(1024, EngineAllocate, EngineFree));
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(MemorySystemAllocFree)->UseManualTime();

void GlibcMallocFree(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(TimePairs(1024, GlibcAllocate, GlibcFree));
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(GlibcMallocFree)->UseManualTime();

// Both in one loop, so machine noise hits them alike; the counter is the
// memory system's time over glibc's.
void MemorySystemOverGlibcRatio(benchmark::State& state)
{
    InitializeRuntime();
    double engine = 0.0;
    double glibc = 0.0;
    for (auto _ : state)
    {
        engine += TimePairs(1024, EngineAllocate, EngineFree);
        glibc += TimePairs(1024, GlibcAllocate, GlibcFree);
    }
    state.counters["engine_over_glibc"] = glibc > 0.0 ? engine / glibc : 0.0;
}
BENCHMARK(MemorySystemOverGlibcRatio);
} // namespace
