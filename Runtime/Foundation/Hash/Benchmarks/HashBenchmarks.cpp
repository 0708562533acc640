// Throughput of the three name and key hashes over a 4 KB buffer.
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Hash/MurmurHash.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// The static is built on the first call, which each benchmark makes before its timed loop, so
// filling the buffer is not measured.
const std::vector<unsigned char>& HashInput()
{
    static const std::vector<unsigned char> input = [] {
        std::vector<unsigned char> bytes(4096);
        // 131 is odd, so each run of 256 bytes holds every byte value once: 7, 138, then 269 - 256
        // = 13, and so on.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 131 + 7);
        return bytes;
    }();
    return input;
}

void Crc32Bytes(benchmark::State& state)
{
    const std::vector<unsigned char>& input = HashInput();
    // Without DoNotOptimize the compiler could drop a hash whose result is unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32OfBytes(input.data(), input.size()));
    // Total over all iterations, 4096 bytes each, from which the library reports bytes per second.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void Murmur2ABytes(benchmark::State& state)
{
    const std::vector<unsigned char>& input = HashInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(MurmurHash2A(input.data(), input.size(), 0x9747b28c));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void Murmur64ABytes(benchmark::State& state)
{
    const std::vector<unsigned char>& input = HashInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(MurmurHash64A(input.data(), input.size(), 0x9747b28c));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
} // namespace

BENCHMARK(Crc32Bytes);
BENCHMARK(Murmur2ABytes);
BENCHMARK(Murmur64ABytes);
