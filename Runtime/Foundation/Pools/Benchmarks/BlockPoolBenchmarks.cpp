// Block pool allocate/free pairs against the labelled allocation entry points for the same size.
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Pools/BlockPool.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr std::size_t kRecordSize = 48;
constexpr int kLiveBlocks = 64;

void BlockPoolPairs(benchmark::State& state)
{
    InitializeRuntime();
    // A bubble holds 32768 / 48 = 682 blocks, so the 64 live ones fit in the first and later
    // rounds never add another.
    BlockPool pool(false, "benchmark", kRecordSize, 32768, kMemPoolAlloc);
    void* live[kLiveBlocks] = {};
    int slot = 0;
    for (auto _ : state)
    {
        // During the first 64 rounds the slot is null and the call does nothing; afterwards the
        // pool hands the same block straight back.
        pool.Deallocate(live[slot]);
        live[slot] = pool.Allocate();
        benchmark::DoNotOptimize(live[slot]);
        slot = (slot + 1) % kLiveBlocks;
    }
    for (void* block : live)
        pool.Deallocate(block);
}

void LabelledAllocationPairs(benchmark::State& state)
{
    InitializeRuntime();
    void* live[kLiveBlocks] = {};
    int slot = 0;
    for (auto _ : state)
    {
        FreeWithLabel(live[slot], kMemPoolAlloc);
        // Alignment 16 matches what the pool gives: its bubbles are 16-byte aligned and 48 is a
        // multiple of 16.
        live[slot] = AllocateWithLabel(kRecordSize, 16, kMemPoolAlloc, 0, __FILE__, __LINE__);
        benchmark::DoNotOptimize(live[slot]);
        slot = (slot + 1) % kLiveBlocks;
    }
    for (void* block : live)
        FreeWithLabel(block, kMemPoolAlloc);
}

void IndexFreeListCycle(benchmark::State& state)
{
    IndexFreeList list;
    std::uint32_t held[kLiveBlocks] = {};
    // Filled before timing starts, so each timed Release gets an index in use and the following
    // Acquire returns that same index.
    for (std::uint32_t& index : held)
        index = list.Acquire();
    int slot = 0;
    for (auto _ : state)
    {
        list.Release(held[slot]);
        held[slot] = list.Acquire();
        benchmark::DoNotOptimize(held[slot]);
        slot = (slot + 1) % kLiveBlocks;
    }
}
} // namespace

BENCHMARK(BlockPoolPairs);
BENCHMARK(LabelledAllocationPairs);
BENCHMARK(IndexFreeListCycle);
