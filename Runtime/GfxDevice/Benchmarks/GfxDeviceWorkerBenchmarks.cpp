#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxCommands.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceWorker.h"

// Commands from this thread through the worker thread to the null device, against memcpy of the
// same bytes in the same run: "ratio" is the worker's time over memcpy's.
namespace
{
constexpr std::uint32_t kRingSize = 64 * 1024;

struct WorkerOnNullDevice
{
    ThreadedCommandStream ring;
    GfxDeviceWorker* worker;

    WorkerOnNullDevice()
    {
        ResetGfxDeviceCreators();
        ring.Create(ThreadedCommandStream::kModeThreaded, kRingSize);
        worker = new GfxDeviceWorker(4, &ring);
        worker->Startup(kGfxRendererNull, true, false);
    }
    ~WorkerOnNullDevice()
    {
        delete worker;
        SetBackEndGfxDevice(nullptr);
    }
    void Sync()
    {
        GfxCommandFinishRendering::Write(ring);
        worker->WaitForSignal();
    }
};

template <typename Body>
double SecondsOf(int repeats, Body body)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_WorkerSmallStateCommands(benchmark::State& state)
{
    const int commands = static_cast<int>(state.range(0));
    WorkerOnNullDevice worker;
    double workerSeconds = 0.0;
    int rounds = 0;
    for (auto _ : state)
    {
        workerSeconds += SecondsOf(1, [&] {
            for (int i = 0; i < commands; ++i)
                GfxCommandSetViewport::Write(worker.ring, GfxRectBlock{i, i, 64, 64});
            worker.Sync();
        });
        ++rounds;
    }
    // The same bytes (id and block) copied by memcpy, command by command.
    const std::size_t commandBytes = 4 + sizeof(GfxRectBlock);
    std::vector<unsigned char> source(commandBytes * 1024), destination(source.size());
    const double memcpySeconds = SecondsOf(rounds, [&] {
        for (int i = 0; i < commands; ++i)
        {
            std::memcpy(destination.data() + (i % 1024) * commandBytes, source.data() + (i % 1024) * commandBytes,
                        commandBytes);
            benchmark::ClobberMemory();
        }
    });
    state.SetItemsProcessed(std::int64_t(rounds) * commands);
    state.counters["ratio"] = memcpySeconds > 0 ? workerSeconds / memcpySeconds : 0;
}
BENCHMARK(BM_WorkerSmallStateCommands)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WorkerStreamedBytes(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    WorkerOnNullDevice worker;
    std::vector<unsigned char> source(size, 7), destination(size);
    const GfxUpload2DBlock upload{12, kTexDim2D, 512, 512, 4, 1, 0, 0, 0, 0};
    double workerSeconds = 0.0;
    int rounds = 0;
    for (auto _ : state)
    {
        workerSeconds += SecondsOf(1, [&] {
            GfxCommandUploadTexture2D::Write(worker.ring, upload, GfxBytes{source.data(), std::uint32_t(size)});
            worker.Sync();
        });
        ++rounds;
    }
    const double memcpySeconds = SecondsOf(rounds, [&] {
        std::memcpy(destination.data(), source.data(), size);
        benchmark::ClobberMemory();
    });
    state.SetBytesProcessed(std::int64_t(rounds) * std::int64_t(size));
    state.counters["ratio"] = memcpySeconds > 0 ? workerSeconds / memcpySeconds : 0;
}
BENCHMARK(BM_WorkerStreamedBytes)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
