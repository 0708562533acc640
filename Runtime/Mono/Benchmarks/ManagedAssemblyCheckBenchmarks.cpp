// The assembly check over the engine assembly, which every start runs before the runtime loads it,
// beside the read of the same file into memory that the load does anyway.
#include "Runtime/Mono/ManagedAssemblyCheck.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
const std::string kEngineAssembly = std::string(MORVO_TEST_MANAGED_DIR) + "/MorvoEngine.dll";

std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void BM_ReadEngineAssemblyFile(benchmark::State& state)
{
    std::size_t size = 0;
    for (auto _ : state)
    {
        const std::vector<char> bytes = ReadFile(kEngineAssembly);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadEngineAssemblyFile)->Unit(benchmark::kMicrosecond);

void BM_CheckEngineAssembly(benchmark::State& state)
{
    const std::vector<char> bytes = ReadFile(kEngineAssembly);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::string problem;
    for (auto _ : state)
    {
        const bool sound = CheckManagedAssembly(data, bytes.size(), problem);
        benchmark::DoNotOptimize(sound);
    }
    if (!CheckManagedAssembly(data, bytes.size(), problem))
        state.SkipWithError(problem.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CheckEngineAssembly)->Unit(benchmark::kMicrosecond);
} // namespace
