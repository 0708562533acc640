// The web stream against the libraries that do the same work in one piece: a 64 MB LZMA container
// fed in 16 KB pieces (first feed to IsDone) against liblzma decoding the same data area in
// memory, CRC-32 against zlib's, and the time from the final feed of a 10 KB container to IsDone.
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Web/Tests/WebContainerFixtures.h"
#include "Runtime/Web/WebStream.h"

#include <benchmark/benchmark.h>

#include <lzma.h>
#include <zlib.h>

#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Built on first use and kept for the whole run, because compressing 64 MB is slow and must not
// fall into a timed section. The four levels hold 16 MB each and the LZMA dictionary is 8 MB.
const WebFixture& LargeContainer()
{
    static const WebFixture fixture = [] {
        WebFixtureDescription description = DescribeLevels(true, {16u << 20, 16u << 20, 16u << 20, 16u << 20});
        description.dictionarySize = 1u << 23;
        description.lzmaLevel = 1;
        return WriteWebContainer(description);
    }();
    return fixture;
}

double DecodeWithLiblzma(const WebBytes& dataArea, std::size_t expected)
{
    // The buffer is sized by the first call only and reused afterwards, so later calls must expect
    // the same size. Reuse also keeps the allocation out of the timing.
    static WebBytes out(expected);
    const auto start = Clock::now();
    lzma_stream stream = LZMA_STREAM_INIT;
    // The data area is in the older LZMA format with its own short header, which this decoder
    // reads itself. UINT64_MAX lifts the decoder's memory limit.
    lzma_alone_decoder(&stream, UINT64_MAX);
    stream.next_in = dataArea.data();
    stream.avail_in = dataArea.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    // All input is present and the output has room for the whole result, so one call with
    // LZMA_FINISH decodes everything.
    lzma_code(&stream, LZMA_FINISH);
    lzma_end(&stream);
    benchmark::DoNotOptimize(out.data());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Holds the pool and the stream list for one benchmark. It has to be declared before any stream is
// made and outlive the last one, since its destructor destroys both.
struct StreamGlobals
{
    StreamGlobals()
    {
        WebStream::CreateBlockPool();
        WebStream::CreateStreamList();
    }
    ~StreamGlobals()
    {
        WebStream::DestroyStreamList();
        WebStream::DestroyBlockPool();
        ReleaseSharedLzmaDecoderBlock();
    }
};

// Feeds the container in pieces and waits for IsDone; answers the seconds from the first feed.
double StreamContainer(const WebBytes& container, std::size_t piece, double* fromFinalFeed = nullptr)
{
    WebStream* stream = MORVO_NEW(WebStream, kMemFile)(nullptr, 0, 0);
    stream->AddRef();
    const auto start = Clock::now();
    for (std::size_t at = 0; at < container.size(); at += piece)
        stream->Feed(container.data() + at, std::min(piece, container.size() - at), false);
    // Taken before the final feed, so the latency includes the call that marks the end of the
    // data. That feed carries no bytes; the last real piece, possibly shorter than the others, was
    // sent by the loop.
    const auto finalFeed = Clock::now();
    stream->Feed(nullptr, 0, true);
    while (!stream->IsDone() || !stream->IsFinished())
    {
        // The levels are advanced from this thread, so the wait must keep calling this until both
        // conditions hold. The sleep between rounds limits the precision: a result can come out
        // about 200 microseconds or more too late.
        stream->UpdateLevels();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto end = Clock::now();
    if (fromFinalFeed != nullptr)
        *fromFinalFeed = std::chrono::duration<double>(end - finalFeed).count();
    stream->Release();
    return std::chrono::duration<double>(end - start).count();
}

void BM_StreamLzmaContainer(benchmark::State& state)
{
    StreamGlobals globals;
    const WebFixture& fixture = LargeContainer();
    double baseline = 0.0;
    double measured = 0.0;
    for (auto _ : state)
    {
        // The baseline is decoded in the same round as the measured stream, so both sums cover
        // equally many passes over the same data.
        baseline += DecodeWithLiblzma(fixture.dataArea, fixture.uncompressed.size());
        const double seconds = StreamContainer(fixture.container, 16384);
        measured += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fixture.uncompressed.size()));
    // Total decoded megabytes over total seconds: two rounds of 64 MB that take 4 seconds together
    // give 32.
    state.counters["decoded_MB_per_second"] =
        benchmark::Counter(double(fixture.uncompressed.size()) * state.iterations() / (1 << 20) / measured);
    state.counters["ratio_to_liblzma"] = baseline > 0.0 ? measured / baseline : 0.0;
}
BENCHMARK(BM_StreamLzmaContainer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Crc32(benchmark::State& state)
{
    const WebBytes bytes = MakeFixtureBytes(8u << 20, 5);
    double ours = 0.0;
    double zlib = 0.0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        benchmark::DoNotOptimize(Crc32Finish(Crc32Update(kCrc32Start, bytes.data(), bytes.size())));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ours += seconds;
        start = Clock::now();
        // The inner call with Z_NULL returns zlib's starting value; the outer one runs over the
        // same 8 MB as the engine's own function.
        benchmark::DoNotOptimize(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
        zlib += std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
    state.counters["ratio_to_zlib"] = zlib > 0.0 ? ours / zlib : 0.0;
}
BENCHMARK(BM_Crc32)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SmallContainerLatency(benchmark::State& state)
{
    StreamGlobals globals;
    const WebFixture fixture = WriteWebContainer(DescribeLevels(true, {10 * 1024}));
    for (auto _ : state)
    {
        double fromFinalFeed = 0.0;
        StreamContainer(fixture.container, 16384, &fromFinalFeed);
        // Only the time after the last real piece is reported. The total that StreamContainer
        // returns is dropped here.
        state.SetIterationTime(fromFinalFeed);
    }
}
BENCHMARK(BM_SmallContainerLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace

// Defines main for the program and runs the benchmarks registered in it, also those that other
// linked files register.
BENCHMARK_MAIN();
