#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxCommands.h"
#include "Runtime/GfxDevice/GfxDeviceClient.h"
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

    explicit WorkerOnNullDevice(std::uint32_t ringSize = kRingSize)
    {
        ResetGfxDeviceCreators();
        ring.Create(ThreadedCommandStream::kModeThreaded, ringSize);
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


// A frame of state and draw calls from this thread through the threaded recording client onto a
// device that does nothing, against writing the same commands straight through the command
// writer to a worker over the same device: "client_over_writer" is the main thread's time of the
// client over the writer's (waiting for ring space included, the final wait for the worker not).
// Then a recorded pass replayed by one call against making the pass's calls through the client:
// "list_over_calls".
namespace
{
struct ThreadedClientOnNullDevice
{
    GfxDeviceClient client{true, 0};
    ThreadedClientOnNullDevice()
    {
        ResetGfxDeviceCreators();
        client.Startup(kGfxRendererNull, false);
    }
    ~ThreadedClientOnNullDevice() { SetBackEndGfxDevice(nullptr); }
    void Sync() { client.FinishRendering(); }
};

// Ten calls per round: the state a draw changes and the draw.
void ClientFrame(GfxDevice& device, int calls, const DeviceBlendState* blend)
{
    Matrix4x4f world;
    world.SetIdentity();
    const float color[4] = {1, 0.5f, 0.25f, 1};
    for (int i = 0; i < calls / 10; ++i)
    {
        world.Get(0, 3) = float(i);
        device.SetWorldMatrix(world.GetPtr());
        device.SetBlendState(blend, 0.5f);
        device.SetColor(color);
        device.SetTexture(kShaderFragment, 0, 0, TextureID(i), kTexDim2D, 0.0f);
        device.SetTexture(kShaderFragment, 1, 1, TextureID(i + 1), kTexDim2D, 0.0f);
        device.SetViewport(0, 0, 640, 480);
        device.SetScissorRect(0, 0, 64, 64);
        device.SetStencilState(nullptr, i & 0xFF);
        device.SetAmbient(color);
        device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    }
}

void WriterFrame(ThreadedCommandStream& ring, int calls, GfxClientBlendState* blend)
{
    Matrix4x4f world;
    world.SetIdentity();
    const GfxVector4 color{{1, 0.5f, 0.25f, 1}};
    for (int i = 0; i < calls / 10; ++i)
    {
        world.Get(0, 3) = float(i);
        GfxCommandSetWorldMatrix::Write(ring, world);
        GfxCommandSetBlendState::Write(ring, blend, 0.5f);
        GfxCommandSetColor::Write(ring, color);
        GfxCommandSetTexture::Write(ring, GfxSetTextureBlock{kShaderFragment, 0, 0, TextureID(i), kTexDim2D, 0.0f});
        GfxCommandSetTexture::Write(ring, GfxSetTextureBlock{kShaderFragment, 1, 1, TextureID(i + 1), kTexDim2D, 0.0f});
        GfxCommandSetViewport::Write(ring, GfxRectBlock{0, 0, 640, 480});
        GfxCommandSetScissorRect::Write(ring, GfxRectBlock{0, 0, 64, 64});
        GfxCommandSetStencilState::Write(ring, nullptr, i & 0xFF);
        GfxCommandSetAmbient::Write(ring, color);
        GfxCommandDrawNullGeometry::Write(ring, GfxInt3Block{kPrimitiveTriangles, 3, 1});
    }
}

void BM_ThreadedClientFrame(benchmark::State& state)
{
    const int calls = static_cast<int>(state.range(0));
    double clientSeconds = 0.0, writerSeconds = 0.0;
    int rounds = 0;
    {
        ThreadedClientOnNullDevice client;
        const DeviceBlendState* blend = client.client.CreateBlendState(BlendStateDesc());
        for (auto _ : state)
        {
            clientSeconds += SecondsOf(1, [&] { ClientFrame(client.client, calls, blend); });
            client.Sync();
            ++rounds;
        }
    }
    {
        // The client's ring size, so that both wait for space alike.
        WorkerOnNullDevice worker(GfxDeviceClient::kDefaultRingSize);
        GfxClientBlendState blend{BlendStateDesc(), nullptr};
        GfxCommandCreateBlendState::Write(worker.ring, &blend);
        for (int i = 0; i < rounds; ++i)
        {
            writerSeconds += SecondsOf(1, [&] { WriterFrame(worker.ring, calls, &blend); });
            worker.Sync();
        }
    }
    state.SetItemsProcessed(std::int64_t(rounds) * calls);
    state.counters["client_over_writer"] = writerSeconds > 0 ? clientSeconds / writerSeconds : 0;
}
BENCHMARK(BM_ThreadedClientFrame)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RecordedPassList(benchmark::State& state)
{
    const int calls = static_cast<int>(state.range(0));
    ThreadedClientOnNullDevice client;
    GfxDeviceClient& device = client.client;
    const DeviceBlendState* blend = device.CreateBlendState(BlendStateDesc());
    // A pass of 20 state calls, replayed calls / 20 times per frame.
    const int pass = 20;
    device.BeginRecording();
    ClientFrame(device, pass, blend);
    GfxDisplayList* list = nullptr;
    device.EndRecording(&list);
    double listSeconds = 0.0, callSeconds = 0.0;
    int rounds = 0;
    for (auto _ : state)
    {
        listSeconds += SecondsOf(calls / pass, [&] { device.CallDisplayList(*list); });
        client.Sync();
        callSeconds += SecondsOf(calls / pass, [&] { ClientFrame(device, pass, blend); });
        client.Sync();
        ++rounds;
    }
    list->Release();
    state.SetItemsProcessed(std::int64_t(rounds) * calls);
    state.counters["list_over_calls"] = callSeconds > 0 ? listSeconds / callSeconds : 0;
}
BENCHMARK(BM_RecordedPassList)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
