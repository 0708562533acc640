// The download cache's scan of 10,000 bundle folders on tmpfs (every folder listed, sized and its
// __info read into the index) and MakeRoom evicting half of them, against a plain walk that lists the
// folders and reads every __info in the same run.
#include "Platform/Windows/FileSystem.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Web/DownloadCache.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kBundles = 10000;

// A fresh cache folder of kBundles bundles (one 1 KB file and an __info each) under /dev/shm.
std::string MakeCacheFolder(const std::string& base)
{
    const std::string folder = base + "/Bench_Game";
    std::filesystem::create_directories(folder);
    const std::string bytes(1024, 'b');
    // Recent times: nothing has expired.
    const std::int64_t now = DownloadCache::CurrentTime();
    for (int i = 0; i < kBundles; ++i)
    {
        const std::string bundle = folder + "/bundle" + std::to_string(i) + "@1";
        std::filesystem::create_directory(bundle);
        std::ofstream(bundle + "/data", std::ios::binary) << bytes;
        std::ofstream(bundle + "/__info") << "-1\n" << (now - i) << "\n1\ndata\n";
    }
    return folder;
}

double PlainWalk(const std::string& folder)
{
    const auto start = Clock::now();
    std::size_t total = 0;
    DIR* directory = opendir(folder.c_str());
    while (dirent* entry = readdir(directory))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream info(folder + "/" + entry->d_name + "/__info");
        std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
        total += text.size();
    }
    closedir(directory);
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CacheScanAndMakeRoom(benchmark::State& state)
{
    char pattern[] = "/dev/shm/morvo-cache-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
    {
        state.SkipWithError("no tmpfs folder");
        return;
    }
    const std::string base = pattern;
    double scan = 0.0;
    double room = 0.0;
    double walk = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const std::string folder = MakeCacheFolder(base);
        state.ResumeTiming();
        walk += PlainWalk(folder);
        auto start = Clock::now();
        DownloadCacheFolder cache(EngineString(base.c_str()));
        cache.SetMaximumSpace(~0ull);
        cache.Init("Bench_Game", true);
        cache.WaitUntilReady();
        const double scanned = std::chrono::duration<double>(Clock::now() - start).count();
        scan += scanned;
        const std::uint64_t occupied = cache.GetSpaceOccupied();
        cache.SetMaximumSpace(occupied);
        start = Clock::now();
        cache.MakeRoom(occupied / 2);
        room += std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(scanned);
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(base);
    state.counters["ratio_scan_to_walk"] = walk > 0.0 ? scan / walk : 0.0;
    state.counters["ratio_make_room_to_walk"] = walk > 0.0 ? room / walk : 0.0;
}
BENCHMARK(BM_CacheScanAndMakeRoom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace
