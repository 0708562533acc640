// Throughput of the threaded command stream with a writer and a reader thread both running: 16-byte
// commands (published every 64 commands) and 1 MB blocks streamed in 16 KB chunks, each through a
// 64 KB ring. "vs_memcpy" divides the time per byte by the time per byte of a memcpy of the same
// amount measured in the same run.

#include "Runtime/Foundation/Threads/ThreadedCommandStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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

void BM_CommandStream16ByteCommands(benchmark::State& state)
{
    ThreadedCommandStream stream;
    stream.Create(ThreadedCommandStream::kModeThreaded, kRingSize);
    // The reader learns the iteration count from the stream: a command with id 0 ends it.
    std::thread reader([&] {
        std::uint64_t sum = 0;
        for (;;)
        {
            const Command16 command = stream.ReadValueType<Command16>();
            if (command.id == 0)
                break;
            sum += command.a;
            if (command.id % kCommandsPerPublish == 0)
                stream.PublishReads();
        }
        stream.PublishReads();
        benchmark::DoNotOptimize(sum);
    });
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (int i = 1; i <= kCommandsPerIteration; ++i)
        {
            stream.WriteValueType(Command16{static_cast<std::uint32_t>(i), 1, 2, 3});
            if (i % kCommandsPerPublish == 0)
                stream.PublishWrites();
        }
    }
    stream.WriteValueType(Command16{0, 0, 0, 0});
    stream.PublishWrites();
    reader.join();
    const double seconds = StreamSecondsSince(start);
    const double commands = static_cast<double>(state.iterations()) * kCommandsPerIteration;
    state.SetItemsProcessed(static_cast<std::int64_t>(commands));
    ReportAgainstMemcpy(state, seconds, commands * sizeof(Command16));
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
