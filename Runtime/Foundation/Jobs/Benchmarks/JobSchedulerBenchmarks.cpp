// Per-job overhead of the job scheduler for groups of 10^4 empty jobs, against std::async running
// the same empty functions. Both report ns_per_job.

#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"

#include <benchmark/benchmark.h>

#include <future>
#include <vector>

namespace
{
constexpr int kEmptyJobCount = 10000;

std::uint32_t EmptyJob(void*)
{
    return 0;
}

// Items in units of 10^9, as an inverted rate: seconds / (items / 10^9) = nanoseconds per item.
void ReportPerJob(benchmark::State& state)
{
    const double jobs = static_cast<double>(state.iterations()) * kEmptyJobCount;
    state.SetItemsProcessed(static_cast<std::int64_t>(jobs));
    state.counters["ns_per_job"] =
        benchmark::Counter(jobs / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_JobSchedulerEmptyJobs(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    JobScheduler scheduler(workers);
    for (auto _ : state)
    {
        const int group = scheduler.OpenGroup(kEmptyJobCount);
        for (int i = 0; i < kEmptyJobCount; ++i)
            scheduler.AddJob(group, EmptyJob, nullptr);
        scheduler.WaitGroup(group);
    }
    ReportPerJob(state);
}
BENCHMARK(BM_JobSchedulerEmptyJobs)->Arg(0)->Arg(1)->Arg(3)->Arg(7)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StdAsyncEmptyJobs(benchmark::State& state)
{
    std::vector<std::future<std::uint32_t>> futures;
    futures.reserve(kEmptyJobCount);
    for (auto _ : state)
    {
        futures.clear();
        for (int i = 0; i < kEmptyJobCount; ++i)
            futures.push_back(std::async(std::launch::async, EmptyJob, nullptr));
        for (std::future<std::uint32_t>& future : futures)
            benchmark::DoNotOptimize(future.get());
    }
    ReportPerJob(state);
}
BENCHMARK(BM_StdAsyncEmptyJobs)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
