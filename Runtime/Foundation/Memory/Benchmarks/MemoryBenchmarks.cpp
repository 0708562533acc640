// Allocation and free pairs through the memory system against glibc's
// malloc/free, each as a ratio measured in one loop so that machine noise hits
// both alike (counter engine_over_glibc; below 1 means faster than glibc):
//   - main thread, random sizes 16 to 1024 bytes over 1,024 live blocks;
//   - main thread, a fixed 32-byte size over the same live set;
//   - a worker thread's own heap (label Default on an attached worker);
//   - a thread's temporary stack (label TempAlloc, last in first out);
//   - blocks allocated on the main thread and freed on a worker (the memory
//     system queues those frees to the main thread, which releases them on its
//     next allocation; that cost is part of the main thread's time).
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr int kSizeCount = 4096;
constexpr int kLiveBlocks = 1024;
constexpr int kPairsPerRound = 4096;

using Clock = std::chrono::steady_clock;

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

// Which live slot each pair replaces: random, so frees do not come back in
// allocation order.
const std::vector<int>& RandomSlots()
{
    static const std::vector<int> slots = [] {
        std::vector<int> result(kSizeCount);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> distribution(0, kLiveBlocks - 1);
        for (int& slot : result)
            slot = distribution(random);
        return result;
    }();
    return slots;
}

struct EngineHeap
{
    static void* Allocate(std::size_t size) { return AllocateWithLabel(size, 16, kMemDefault, 0, __FILE__, __LINE__); }
    static void Free(void* block) { FreeWithLabel(block, kMemDefault); }
};

struct EngineTemp
{
    static void* Allocate(std::size_t size) { return AllocateWithLabel(size, 16, kMemTempAlloc, 0, __FILE__, __LINE__); }
    static void Free(void* block) { FreeWithLabel(block, kMemTempAlloc); }
};

struct Glibc
{
    static void* Allocate(std::size_t size) { return std::malloc(size); }
    static void Free(void* block) { std::free(block); }
};

// A set of live blocks that each pair frees one of and replaces.
template <typename Heap>
struct LiveSet
{
    void* blocks[kLiveBlocks] = {};

    void Fill(bool fixedSize)
    {
        const std::vector<std::size_t>& sizes = RandomSizes();
        for (int i = 0; i < kLiveBlocks; ++i)
            blocks[i] = Heap::Allocate(fixedSize ? 32 : sizes[i]);
    }
    void Clear()
    {
        for (void*& block : blocks)
        {
            Heap::Free(block);
            block = nullptr;
        }
    }
    double TimePairs(bool fixedSize)
    {
        const std::vector<std::size_t>& sizes = RandomSizes();
        const std::vector<int>& slots = RandomSlots();
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kPairsPerRound; ++i)
        {
            int slot = slots[i & (kSizeCount - 1)];
            Heap::Free(blocks[slot]);
            blocks[slot] = Heap::Allocate(fixedSize ? 32 : sizes[i & (kSizeCount - 1)]);
            benchmark::DoNotOptimize(blocks[slot]);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

// Nested scopes of temporary memory: 16 blocks allocated, then freed in reverse.
template <typename Heap>
double TimeStackPairs()
{
    const std::vector<std::size_t>& sizes = RandomSizes();
    void* blocks[16];
    Clock::time_point start = Clock::now();
    for (int round = 0; round < kPairsPerRound / 16; ++round)
    {
        for (int i = 0; i < 16; ++i)
        {
            blocks[i] = Heap::Allocate(sizes[(round * 16 + i) & (kSizeCount - 1)]);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 15; i >= 0; --i)
            Heap::Free(blocks[i]);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs functions on one attached engine thread, one at a time.
class WorkerThread
{
public:
    WorkerThread()
        : m_Thread([this] {
              AttachThreadToMemorySystem();
              std::unique_lock<std::mutex> lock(m_Mutex);
              for (;;)
              {
                  m_Wake.wait(lock, [this] { return m_Job != nullptr || m_Stop; });
                  if (m_Job == nullptr)
                      break;
                  m_Job();
                  m_Job = nullptr;
                  m_Done.notify_all();
              }
              DetachThreadFromMemorySystem();
          })
    {
    }
    ~WorkerThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
        }
        m_Wake.notify_all();
        m_Thread.join();
    }
    void Run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Job = std::move(job);
        m_Wake.notify_all();
        m_Done.wait(lock, [this] { return m_Job == nullptr; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Done;
    std::function<void()> m_Job;
    bool m_Stop = false;
    std::thread m_Thread;
};

void ReportPairs(benchmark::State& state, double engine, double glibc)
{
    state.counters["engine_over_glibc"] = glibc > 0.0 ? engine / glibc : 0.0;
    double pairs = static_cast<double>(state.iterations()) * kPairsPerRound;
    state.counters["engine_ns_per_pair"] = pairs > 0.0 ? engine * 1e9 / pairs : 0.0;
    state.counters["glibc_ns_per_pair"] = pairs > 0.0 ? glibc * 1e9 / pairs : 0.0;
}

template <typename Heap>
void MainThreadPairs(benchmark::State& state, bool fixedSize)
{
    InitializeRuntime();
    LiveSet<Heap> live;
    live.Fill(fixedSize);
    for (auto _ : state)
        state.SetIterationTime(live.TimePairs(fixedSize));
    live.Clear();
    state.SetItemsProcessed(state.iterations() * kPairsPerRound);
}

void MemorySystemAllocFree(benchmark::State& state)
{
    MainThreadPairs<EngineHeap>(state, false);
}
BENCHMARK(MemorySystemAllocFree)->UseManualTime();

void GlibcMallocFree(benchmark::State& state)
{
    MainThreadPairs<Glibc>(state, false);
}
BENCHMARK(GlibcMallocFree)->UseManualTime();

void MainThreadRatio(benchmark::State& state, bool fixedSize)
{
    InitializeRuntime();
    LiveSet<EngineHeap> engineLive;
    LiveSet<Glibc> glibcLive;
    engineLive.Fill(fixedSize);
    glibcLive.Fill(fixedSize);
    double engine = 0.0;
    double glibc = 0.0;
    for (auto _ : state)
    {
        engine += engineLive.TimePairs(fixedSize);
        glibc += glibcLive.TimePairs(fixedSize);
    }
    engineLive.Clear();
    glibcLive.Clear();
    ReportPairs(state, engine, glibc);
}

void MemorySystemOverGlibcRatio(benchmark::State& state)
{
    MainThreadRatio(state, false);
}
BENCHMARK(MemorySystemOverGlibcRatio);

void MemorySystemOverGlibcRatioFixed32(benchmark::State& state)
{
    MainThreadRatio(state, true);
}
BENCHMARK(MemorySystemOverGlibcRatioFixed32);

// A worker's allocations go to its group's other-thread heap.
void WorkerThreadOverGlibcRatio(benchmark::State& state)
{
    InitializeRuntime();
    WorkerThread worker;
    LiveSet<EngineHeap> engineLive;
    LiveSet<Glibc> glibcLive;
    worker.Run([&] {
        engineLive.Fill(false);
        glibcLive.Fill(false);
    });
    double engine = 0.0;
    double glibc = 0.0;
    for (auto _ : state)
        worker.Run([&] {
            engine += engineLive.TimePairs(false);
            glibc += glibcLive.TimePairs(false);
        });
    worker.Run([&] {
        engineLive.Clear();
        glibcLive.Clear();
    });
    ReportPairs(state, engine, glibc);
}
BENCHMARK(WorkerThreadOverGlibcRatio);

void TempStackOverGlibcRatio(benchmark::State& state)
{
    InitializeRuntime();
    WorkerThread worker;
    double engine = 0.0;
    double glibc = 0.0;
    for (auto _ : state)
        worker.Run([&] {
            engine += TimeStackPairs<EngineTemp>();
            glibc += TimeStackPairs<Glibc>();
        });
    ReportPairs(state, engine, glibc);
}
BENCHMARK(TempStackOverGlibcRatio);

// The main thread allocates a batch, a worker frees it; the time is the sum
// of both sides' work (the hand-over itself is not timed).
template <typename Heap>
double TimeCrossThreadBatch(WorkerThread& worker, std::vector<void*>& batch)
{
    const std::vector<std::size_t>& sizes = RandomSizes();
    Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < batch.size(); ++i)
    {
        batch[i] = Heap::Allocate(sizes[i & (kSizeCount - 1)]);
        benchmark::DoNotOptimize(batch[i]);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    worker.Run([&] {
        Clock::time_point freeStart = Clock::now();
        for (void* block : batch)
            Heap::Free(block);
        seconds += std::chrono::duration<double>(Clock::now() - freeStart).count();
    });
    return seconds;
}

void CrossThreadFreeOverGlibcRatio(benchmark::State& state)
{
    InitializeRuntime();
    WorkerThread worker;
    std::vector<void*> batch(kLiveBlocks);
    double engine = 0.0;
    double glibc = 0.0;
    for (auto _ : state)
    {
        engine += TimeCrossThreadBatch<EngineHeap>(worker, batch);
        glibc += TimeCrossThreadBatch<Glibc>(worker, batch);
    }
    // Gives the queued frees back before the worker goes.
    EngineHeap::Free(EngineHeap::Allocate(16));
    ReportPairs(state, engine, glibc);
    double pairs = static_cast<double>(state.iterations()) * kLiveBlocks;
    state.counters["engine_ns_per_pair"] = pairs > 0.0 ? engine * 1e9 / pairs : 0.0;
    state.counters["glibc_ns_per_pair"] = pairs > 0.0 ? glibc * 1e9 / pairs : 0.0;
}
BENCHMARK(CrossThreadFreeOverGlibcRatio);
} // namespace
