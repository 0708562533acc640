#pragma once

#include "Runtime/Foundation/Threads/Semaphore.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class Thread;

typedef std::uint32_t (*JobFunction)(void* userData);

struct JobInfo
{
    JobFunction entry;
    void* userData;
    // Receives the entry's result when not null.
    std::uint32_t* result;
};

// Runs short jobs on worker threads. A caller opens a group sized for its jobs, adds them, and
// waits for the group; while waiting it runs the group's jobs that no worker has taken yet, so the
// results are the same whoever ran them. Jobs run on workers and on waiting threads: they must not
// depend on the calling thread, and must not open or wait for groups themselves.
class JobScheduler
{
public:
    static constexpr int kDefaultGroupCount = 16;
    static constexpr int kMaximumWorkers = 128;
    // Job arrays are sized in steps of this many slots.
    static constexpr int kJobSlotGranularity = 256;
    static constexpr std::size_t kCacheLineSize = 64;

    // Workers are named "MorvoWorker". Without workers every job runs inside AddJob.
    explicit JobScheduler(int workerCount, int groupCount = kDefaultGroupCount);
    ~JobScheduler();
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    // A group holds at most this many jobs; a larger count is refused.
    static constexpr int kMaximumJobsPerGroup = 1 << 24;

    // A free group for up to jobCount jobs, or -1 (reported) when every group is open or the
    // group's job array cannot be had (more than kMaximumJobsPerGroup, or out of memory).
    int OpenGroup(int jobCount);
    // False (reported, nothing run) for a group id that is not open, or a job beyond the count the
    // group was opened with.
    bool AddJob(int groupId, JobFunction entry, void* userData, std::uint32_t* result = nullptr);
    // Returns when every job of the group has finished; the group is free again afterwards. Each
    // open group is waited for exactly once; an id that names no open group is reported.
    void WaitGroup(int groupId);

    int GetWorkerCount() const { return m_WorkerCount; }
    int GetGroupCount() const { return m_GroupCount; }
    // The job slots the group holds (its jobs' count rounded up to a multiple of 256).
    std::size_t GetGroupJobCapacity(int groupId) const;

private:
    struct JobGroup;

    static std::uint32_t WorkerLoop(void* scheduler);
    bool TakeJob(int& currentGroup, JobInfo& job);
    static bool ClaimJob(JobGroup& group, JobInfo& job);
    void RunJob(JobGroup& group, const JobInfo& job);
    void WakeWorkers(int count);
    // True when jobs were added since the count seen (or the scheduler quits) within a short spin.
    bool SpinForNewJobs(std::uint32_t seen);
    // Takes one worker off the sleepers' count; false when it is 0 already.
    bool LeaveSleepers();
    static void CpuRelax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // The bound of a spin: from about ten to some tens of microseconds, by the processor's pause
    // latency. A thread left without work sleeps after one such spin, so idle workers cost nothing.
    static constexpr int kSpinRounds = 1000;
    void LockScheduler();
    void UnlockScheduler();
    bool IsOpenGroup(int groupId) const;

    JobGroup* m_Groups = nullptr;
    int m_GroupCount = 0;
    int m_WorkerCount = 0;
    Thread* m_Workers = nullptr;
    std::atomic<bool> m_Quit{false};
    // Counters written by different threads at different moments live on cache lines of their own:
    // a claim reads the active group, which must not be lost to every lock, sleep or added job.
    // The scheduler lock: whoever raises the counter from 0 holds it; others wait on the semaphore.
    alignas(kCacheLineSize) std::atomic<int> m_LockCount{0};
    Semaphore m_LockSemaphore;
    // Idle workers sleep here; each signal wakes one.
    alignas(kCacheLineSize) Semaphore m_WakeSemaphore;
    std::atomic<int> m_SleepingWorkers{0};
    // Where workers look first: the group most recently waited for or served.
    alignas(kCacheLineSize) std::atomic<int> m_ActiveGroup{-1};
    // Counts every job added, so that spinning workers see new work without the lock.
    alignas(kCacheLineSize) std::atomic<std::uint32_t> m_JobsAdded{0};
};

// The process-wide scheduler: min(logical processors - 1, 128) workers and 16 groups.
void CreateJobScheduler();
void DestroyJobScheduler();
// Null before CreateJobScheduler and after DestroyJobScheduler.
JobScheduler* GetJobScheduler();
