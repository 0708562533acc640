#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "Platform/Linux/SystemHash.h"
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"

namespace
{
// Container checksum throughput against the system MD5 of the same bytes in the same run: both run
// the same rounds, so the ratio shows what the block-at-a-time entry and the own padding cost.
void BM_DxbcChecksum(benchmark::State& state)
{
    std::vector<std::uint8_t> bytes(std::size_t(state.range(0)));
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = std::uint8_t(index * 131 + 7);
    std::uint8_t digest[16];
    double checksumSeconds = 0;
    double md5Seconds = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        ComputeDxbcChecksum(bytes.data(), bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
        checksumSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        SystemMD5(bytes.data(), bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
        md5Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double megabytes = double(state.iterations()) * double(bytes.size()) / 1e6;
    state.counters["checksum_MB_per_s"] = megabytes / checksumSeconds;
    state.counters["md5_MB_per_s"] = megabytes / md5Seconds;
    state.counters["ratio_checksum_to_md5"] = md5Seconds / checksumSeconds;
}
BENCHMARK(BM_DxbcChecksum)->Arg(256)->Arg(4096)->Arg(256 * 1024);
} // namespace

BENCHMARK_MAIN();
