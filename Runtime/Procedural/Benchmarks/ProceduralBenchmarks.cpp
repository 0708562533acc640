// Requests per second through the procedural-texture system (link, generate on the worker, upload
// in the update) against generating the same outputs directly on one thread with the stand-in
// engine, measured in the same run and reported as a ratio.
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Procedural/Tests/ProceduralTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every material linked and generated once through the system, then regenerated `rounds` times.
double ThroughSystem(int materials, int rounds, std::uint32_t sizeExponent)
{
    ScopedProceduralSystem system;
    // One package is shared by all materials and built before the clock starts.
    auto package = SharedTestPackage(false, sizeExponent);
    std::vector<std::unique_ptr<TestProceduralMaterial>> all;
    for (int i = 0; i < materials; ++i)
        all.push_back(std::make_unique<TestProceduralMaterial>(package, 1, 1 + i));
    const auto start = std::chrono::steady_clock::now();
    for (auto& material : all)
        system->QueueForLinking(material.get());
    // Round 0 waits for the generation that linking brings, so the loop covers rounds + 1
    // generations per material. Each round queues every material before waiting for the first,
    // which leaves the worker a full queue.
    for (int round = 0; round <= rounds; ++round)
    {
        if (round > 0)
            for (auto& material : all)
                system->QueueForGeneration(material.get());
        for (auto& material : all)
            system->WaitForMaterial(material.get());
    }
    // Read before the materials are destroyed, so their teardown stays out of the figure.
    const double seconds = Seconds(start);
    all.clear();
    return seconds;
}

// The same outputs from the stand-in directly: one link, then every request's three outputs.
double Directly(int materials, int rounds, std::uint32_t sizeExponent)
{
    const ProcEngineKit& kit = GetProcStandInKit();
    const std::vector<std::uint8_t> package = MakeTestPackageBytes("Stone", 100, false, sizeExponent);
    const auto start = std::chrono::steady_clock::now();
    ProcLinkerContext* linkerContext = nullptr;
    ProcLinkerHandle* linker = nullptr;
    kit.ProcLinkerCreateContext(&linkerContext, kProcLinkerContextVersion, kProcLinkerContextOptions);
    kit.ProcLinkerCreateHandle(&linker, linkerContext);
    kit.ProcLinkerHandlePushAssemblyMemory(linker, package.data(), package.size());
    const std::uint32_t formats[3] = {kProcPixelRGBA, kProcPixelDXT1, kProcPixelRGB};
    std::uint32_t uids[3];
    for (std::uint32_t i = 0; i < 3; ++i)
    {
        uids[i] = 100 + i;
        // An identity table: each destination channel takes the same channel of its own output,
        // with levels 0 to 1 that leave the value unchanged.
        ProcLinkerChannelTable table{};
        for (std::uint32_t c = 0; c < 4; ++c)
            table.channels[c] = ProcLinkerChannel{uids[i], c, 0.0f, 1.0f};
        kit.ProcLinkerShuffleOutput(linker, &uids[i], formats[i], 0, 2, &table);
    }
    const void* data = nullptr;
    std::size_t size = 0;
    kit.ProcLinkerHandleLink(linker, &data, &size);
    ProcEngineContext* context = nullptr;
    ProcEngineHandle* handle = nullptr;
    kit.ProcEngineCreateContext(&context, nullptr, kProcEngineContextVersion, 0);
    kit.ProcEngineHandleInit(&handle, context, data, size, 0);
    // The same number of generations as the system run: 16 materials with 4 rounds give 16 * 5 =
    // 80 requests.
    for (int request = 0; request < materials * (rounds + 1); ++request)
    {
        kit.ProcEnginePushOutputs(handle, kProcPushOutputs, uids, 3, 0);
        kit.ProcEngineStart(handle, 0);
        for (std::uint32_t uid : uids)
        {
            ProcEngineTexture texture{};
            kit.ProcEngineGrabOutput(handle, 2, uid, 1, &texture);
            benchmark::DoNotOptimize(texture.pixels);
            // Grabbing hands the pixels to the caller. No allocation callback is set on this
            // context, so the engine took them from kMemProcedural and they go back there.
            FreeWithLabel(texture.pixels, kMemProcedural);
        }
        kit.ProcEngineFinishRequest(handle);
    }
    // The handle goes before its context, because releasing it still frees leftover outputs
    // through the context.
    kit.ProcEngineReleaseHandle(handle);
    kit.ProcEngineReleaseContext(context);
    kit.ProcLinkerReleaseHandle(linker);
    kit.ProcLinkerReleaseContext(linkerContext);
    return Seconds(start);
}

void SystemAgainstDirectGeneration(benchmark::State& state)
{
    InitializeRuntime();
    const int materials = static_cast<int>(state.range(0));
    const std::uint32_t sizeExponent = static_cast<std::uint32_t>(state.range(1));
    const int rounds = 4;
    double system = 0.0, direct = 0.0;
    for (auto _ : state)
    {
        system += ThroughSystem(materials, rounds, sizeExponent);
        direct += Directly(materials, rounds, sizeExponent);
    }
    const double requests = static_cast<double>(materials) * (rounds + 1) * state.iterations();
    state.counters["system_requests_per_s"] = requests / system;
    state.counters["direct_requests_per_s"] = requests / direct;
    // Both runs make the same number of requests, so the ratio of the seconds is the ratio of the
    // rates: 0.5 means the system reaches half the direct throughput.
    state.counters["system_to_direct"] = direct / system;
}
// The arguments are the material count and the size exponent, so 16 materials at 2^5 = 32 pixels a
// side, 64 at 8 and 8 at 256. The milliseconds reported cover both runs and their setup together;
// the counters hold the comparison.
BENCHMARK(SystemAgainstDirectGeneration)->Args({16, 5})->Args({64, 3})->Args({8, 8})->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
