// Throughput of the threaded command stream with a writer and a reader thread both running: 16-byte
// commands (published every 64 commands) against a minimal ring, and 1 MB blocks streamed in 16 KB
// chunks, each through a 64 KB ring. "vs_memcpy" divides the time per byte by the time per byte of
// a memcpy of the same amount measured in the same run (2 or below: half of memcpy's bandwidth).

#include "Runtime/Foundation/Threads/ThreadedCommandStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr std::uint32_t kRingSize = 64 * 1024;
constexpr int kCommandsPerIteration = 65536;
constexpr int kCommandsPerPublish = 64;
constexpr std::uint32_t kBlockSize = 1 << 20;
constexpr std::uint32_t kBlockChunk = 16 * 1024;

struct Command16
{
    std::uint32_t id;
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t c;
};

double StreamSecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MemcpySecondsPerByte(std::size_t bytes)
{
    std::vector<char> source(bytes, 1);
    std::vector<char> destination(bytes, 0);
    double best = 1e30;
    for (int i = 0; i < 20; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
        best = std::min(best, StreamSecondsSince(start));
    }
    return best / static_cast<double>(bytes);
}

void ReportAgainstMemcpy(benchmark::State& state, double seconds, double bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["vs_memcpy"] = (seconds / bytes) / MemcpySecondsPerByte(1 << 20);
}

// The baseline for 16-byte commands: a minimal single-producer single-consumer ring of 16-byte
// slots with std::atomic indices, each command published on its own.
class MinimalRing
{
public:
    static constexpr std::uint32_t kSlots = kRingSize / sizeof(Command16);

    void Push(const Command16& command)
    {
        const std::uint32_t head = m_Head.load(std::memory_order_relaxed);
        while (head - m_Tail.load(std::memory_order_acquire) == kSlots)
            std::this_thread::yield();
        m_Slots[head % kSlots] = command;
        m_Head.store(head + 1, std::memory_order_release);
    }
    Command16 Pop()
    {
        const std::uint32_t tail = m_Tail.load(std::memory_order_relaxed);
        while (m_Head.load(std::memory_order_acquire) == tail)
            std::this_thread::yield();
        const Command16 command = m_Slots[tail % kSlots];
        m_Tail.store(tail + 1, std::memory_order_release);
        return command;
    }

private:
    alignas(64) std::atomic<std::uint32_t> m_Head{0};
    alignas(64) std::atomic<std::uint32_t> m_Tail{0};
    alignas(64) Command16 m_Slots[kSlots];
};

// One reader thread serves both rings in turn: each round it takes a round's commands from the
// command stream, then a round's from the minimal ring, counting them so the writer can wait for
// each half to be read before it stops the clock. A single reader keeps the comparison fair: a
// second reader spinning on the idle ring would take the cores from whichever ring is measured.
class AlternatingReader
{
public:
    AlternatingReader(ThreadedCommandStream& stream, MinimalRing& ring)
        : m_Thread([this, &stream, &ring] {
              std::uint64_t sum = 0;
              for (;;)
              {
                  for (int i = 1; i <= kCommandsPerIteration; ++i)
                  {
                      const Command16 command = stream.ReadValueType<Command16>();
                      if (command.id == 0) // the end, written at the start of a round
                      {
                          stream.PublishReads();
                          benchmark::DoNotOptimize(sum);
                          return;
                      }
                      sum += command.a;
                      if (i % kCommandsPerPublish == 0)
                          stream.PublishReads();
                  }
                  m_Read.fetch_add(kCommandsPerIteration, std::memory_order_release);
                  for (int i = 1; i <= kCommandsPerIteration; ++i)
                      sum += ring.Pop().a;
                  m_Read.fetch_add(kCommandsPerIteration, std::memory_order_release);
              }
          })
    {
    }
    ~AlternatingReader() { m_Thread.join(); }
    void WaitFor(std::uint64_t count) const
    {
        while (m_Read.load(std::memory_order_acquire) < count)
            std::this_thread::yield();
    }

private:
    std::atomic<std::uint64_t> m_Read{0};
    std::thread m_Thread;
};

// Both rings in one loop, so that machine noise hits them alike: "stream_over_minimal_ring" is the
// command stream's time over the minimal ring's, "stream_commands_per_second" its rate.
void BM_CommandStream16ByteCommands(benchmark::State& state)
{
    ThreadedCommandStream stream;
    stream.Create(ThreadedCommandStream::kModeThreaded, kRingSize);
    auto ring = std::make_unique<MinimalRing>();
    double streamSeconds = 0.0;
    double ringSeconds = 0.0;
    std::uint64_t written = 0;
    {
        AlternatingReader reader(stream, *ring);
        std::uint64_t read = 0;
        for (auto _ : state)
        {
            auto start = std::chrono::steady_clock::now();
            for (int i = 1; i <= kCommandsPerIteration; ++i)
            {
                stream.WriteValueType(Command16{static_cast<std::uint32_t>(i), 1, 2, 3});
                if (i % kCommandsPerPublish == 0)
                    stream.PublishWrites();
            }
            stream.PublishWrites();
            read += kCommandsPerIteration;
            reader.WaitFor(read);
            streamSeconds += StreamSecondsSince(start);

            start = std::chrono::steady_clock::now();
            for (int i = 1; i <= kCommandsPerIteration; ++i)
                ring->Push(Command16{static_cast<std::uint32_t>(i), 1, 2, 3});
            read += kCommandsPerIteration;
            reader.WaitFor(read);
            ringSeconds += StreamSecondsSince(start);
            written += kCommandsPerIteration;
        }
        stream.WriteValueType(Command16{0, 0, 0, 0});
        stream.PublishWrites();
    }
    const double commands = static_cast<double>(written);
    state.SetItemsProcessed(static_cast<std::int64_t>(commands));
    state.counters["stream_over_minimal_ring"] = ringSeconds > 0.0 ? streamSeconds / ringSeconds : 0.0;
    state.counters["stream_commands_per_second"] = streamSeconds > 0.0 ? commands / streamSeconds : 0.0;
    state.counters["ring_commands_per_second"] = ringSeconds > 0.0 ? commands / ringSeconds : 0.0;
}
BENCHMARK(BM_CommandStream16ByteCommands)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CommandStream1MBBlocks(benchmark::State& state)
{
    ThreadedCommandStream stream;
    stream.Create(ThreadedCommandStream::kModeThreaded, kRingSize);
    std::vector<std::uint8_t> source(kBlockSize, 7);
    std::vector<std::uint8_t> destination(kBlockSize, 0);
    std::thread reader([&] {
        for (;;)
        {
            const std::uint32_t more = stream.ReadValueType<std::uint32_t>();
            stream.PublishReads();
            if (more == 0)
                break;
            stream.ReadStreamingData(destination.data(), kBlockSize, 16, kBlockChunk);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        stream.WriteValueType<std::uint32_t>(1);
        stream.WriteStreamingData(source.data(), kBlockSize, 16, kBlockChunk);
    }
    stream.WriteValueType<std::uint32_t>(0);
    stream.PublishWrites();
    reader.join();
    const double seconds = StreamSecondsSince(start);
    ReportAgainstMemcpy(state, seconds, static_cast<double>(state.iterations()) * kBlockSize);
}
BENCHMARK(BM_CommandStream1MBBlocks)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
