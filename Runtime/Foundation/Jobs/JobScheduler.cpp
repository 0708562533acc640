#include "Runtime/Foundation/Jobs/JobScheduler.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <algorithm>
#include <new>

namespace
{
constexpr int kJobGroupFree = -1;
const char kInvalidJobGroupText[] = "Invalid job group ID";

JobScheduler* g_JobScheduler = nullptr;
} // namespace

// Groups in use at once do not share cache lines, and within a group the claims (next job) are
// apart from the finishes (state).
struct alignas(JobScheduler::kCacheLineSize) JobScheduler::JobGroup
{
    // -1 free; 1 opened; +1 per job added, -1 per job finished; the waiter takes away the 1.
    std::atomic<int> state{kJobGroupFree};
    // Threads taking jobs from this group (guarded by the scheduler lock).
    int busy = 0;
    alignas(kCacheLineSize) std::atomic<int> nextJob{0};
    std::atomic<int> jobCount{0};
    dynamic_array<JobInfo> jobs{kMemDynamicArray};
    Semaphore done;
};

JobScheduler::JobScheduler(int workerCount, int groupCount)
{
    m_GroupCount = std::max(groupCount, 1);
    m_Groups = static_cast<JobGroup*>(MORVO_MALLOC_ALIGNED(kMemThread, sizeof(JobGroup) * m_GroupCount,
                                                           alignof(JobGroup)));
    for (int i = 0; i < m_GroupCount; ++i)
        new (&m_Groups[i]) JobGroup();

    m_WorkerCount = std::clamp(workerCount, 0, kMaximumWorkers);
    if (m_WorkerCount == 0)
        return;
    m_Workers = static_cast<Thread*>(MORVO_MALLOC_ALIGNED(kMemThread, sizeof(Thread) * m_WorkerCount,
                                                         alignof(Thread)));
    for (int i = 0; i < m_WorkerCount; ++i)
    {
        new (&m_Workers[i]) Thread();
        m_Workers[i].SetName("MorvoWorker");
        m_Workers[i].Start(&JobScheduler::WorkerLoop, this);
    }
}

JobScheduler::~JobScheduler()
{
    if (m_WorkerCount > 0)
    {
        m_Quit.store(true, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        for (int i = 0; i < m_WorkerCount; ++i)
            m_WakeSemaphore.Signal();
        for (int i = 0; i < m_WorkerCount; ++i)
            m_Workers[i].Join(false);
        for (int i = 0; i < m_WorkerCount; ++i)
            m_Workers[i].~Thread();
        MORVO_FREE(kMemThread, m_Workers);
    }
    for (int i = 0; i < m_GroupCount; ++i)
        m_Groups[i].~JobGroup();
    MORVO_FREE(kMemThread, m_Groups);
}

void JobScheduler::LockScheduler()
{
    if (m_LockCount.fetch_add(1, std::memory_order_acq_rel) > 0)
        m_LockSemaphore.WaitForSignal();
}

void JobScheduler::UnlockScheduler()
{
    if (m_LockCount.fetch_sub(1, std::memory_order_acq_rel) > 1)
        m_LockSemaphore.Signal();
}

bool JobScheduler::IsOpenGroup(int groupId) const
{
    return groupId >= 0 && groupId < m_GroupCount &&
           m_Groups[groupId].state.load(std::memory_order_acquire) != kJobGroupFree;
}

std::size_t JobScheduler::GetGroupJobCapacity(int groupId) const
{
    if (groupId < 0 || groupId >= m_GroupCount)
        return 0;
    return m_Groups[groupId].jobs.capacity();
}

int JobScheduler::OpenGroup(int jobCount)
{
    jobCount = std::max(jobCount, 0);
    if (jobCount > kMaximumJobsPerGroup)
    {
        ErrorString("JobScheduler: a job group holds at most 16777216 jobs");
        return -1;
    }
    LockScheduler();
    // Prefer a group no thread is still leaving.
    int chosen = -1;
    for (int pass = 0; pass < 2 && chosen < 0; ++pass)
        for (int i = 0; i < m_GroupCount && chosen < 0; ++i)
            if (m_Groups[i].state.load(std::memory_order_acquire) == kJobGroupFree &&
                (pass == 1 || m_Groups[i].busy == 0))
                chosen = i;
    if (chosen < 0)
    {
        UnlockScheduler();
        ErrorString("JobScheduler: too many job groups");
        return -1;
    }
    JobGroup& group = m_Groups[chosen];
    group.state.store(1, std::memory_order_release);
    // Threads still counted in the group may claim from it without the lock: let them leave before
    // its counters and job array are reset.
    while (group.busy != 0)
    {
        UnlockScheduler();
        LockScheduler();
    }
    group.jobCount.store(0, std::memory_order_release);
    group.nextJob.store(0, std::memory_order_release);
    const std::size_t slots = (static_cast<std::size_t>(jobCount) + kJobSlotGranularity - 1) /
                              kJobSlotGranularity * kJobSlotGranularity;
    if (!group.jobs.reserve(slots) || !group.jobs.resize_uninitialized(static_cast<std::size_t>(jobCount)))
    {
        // The allocator has reported; the group goes back to the free ones.
        group.jobs.resize_uninitialized(0);
        group.state.store(kJobGroupFree, std::memory_order_release);
        UnlockScheduler();
        return -1;
    }
    UnlockScheduler();
    return chosen;
}

bool JobScheduler::AddJob(int groupId, JobFunction entry, void* userData, std::uint32_t* result)
{
    if (m_WorkerCount == 0)
    {
        const std::uint32_t value = entry(userData);
        if (result != nullptr)
            *result = value;
        return true;
    }
    if (!IsOpenGroup(groupId))
    {
        ErrorString(kInvalidJobGroupText);
        return false;
    }
    JobGroup& group = m_Groups[groupId];
    const int index = group.jobCount.load(std::memory_order_relaxed);
    // The array is never grown here: a worker may be reading it.
    if (index >= static_cast<int>(group.jobs.size()))
    {
        ErrorString("JobScheduler: more jobs added than the group was opened for");
        return false;
    }
    group.state.fetch_add(1, std::memory_order_acq_rel);
    group.jobs[static_cast<std::size_t>(index)] = JobInfo{entry, userData, result};
    group.jobCount.fetch_add(1, std::memory_order_acq_rel);
    // Ordered with the sleepers' count read next (a worker going to sleep does the reverse).
    m_JobsAdded.fetch_add(1, std::memory_order_seq_cst);
    WakeWorkers(index + 1 - group.nextJob.load(std::memory_order_acquire));
    return true;
}

void JobScheduler::WakeWorkers(int count)
{
    for (int i = 0; i < count; ++i)
    {
        int sleeping = m_SleepingWorkers.load(std::memory_order_seq_cst);
        if (sleeping <= 0)
            return;
        if (m_SleepingWorkers.fetch_sub(1, std::memory_order_acq_rel) <= 0)
        {
            // Another waker took the last sleeper meanwhile.
            m_SleepingWorkers.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        m_WakeSemaphore.Signal();
    }
}

bool JobScheduler::ClaimJob(JobGroup& group, JobInfo& job)
{
    int index = group.nextJob.load(std::memory_order_acquire);
    while (index < group.jobCount.load(std::memory_order_acquire))
    {
        if (group.nextJob.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel))
        {
            job = group.jobs[static_cast<std::size_t>(index)];
            return true;
        }
    }
    return false;
}

bool JobScheduler::TakeJob(int& currentGroup, JobInfo& job)
{
    if (currentGroup != -1 && currentGroup == m_ActiveGroup.load(std::memory_order_acquire) &&
        ClaimJob(m_Groups[currentGroup], job))
        return true;

    LockScheduler();
    if (currentGroup != -1)
        --m_Groups[currentGroup].busy;
    currentGroup = -1;
    const int active = std::max(m_ActiveGroup.load(std::memory_order_acquire), 0);
    for (int k = 0; k < m_GroupCount; ++k)
    {
        const int index = (active + k) % m_GroupCount;
        JobGroup& group = m_Groups[index];
        if (group.state.load(std::memory_order_acquire) == kJobGroupFree || !ClaimJob(group, job))
            continue;
        ++group.busy;
        m_ActiveGroup.store(index, std::memory_order_release);
        currentGroup = index;
        UnlockScheduler();
        return true;
    }
    UnlockScheduler();
    return false;
}

void JobScheduler::RunJob(JobGroup& group, const JobInfo& job)
{
    const std::uint32_t value = job.entry(job.userData);
    if (job.result != nullptr)
    {
        *job.result = value;
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    // The last pending job of a group that is being waited for wakes the waiter.
    if (group.state.fetch_sub(1, std::memory_order_acq_rel) == 1)
        group.done.Signal();
}

bool JobScheduler::SpinForNewJobs(std::uint32_t seen)
{
    for (int spin = 0; spin < kSpinRounds; ++spin)
    {
        CpuRelax();
        if (m_JobsAdded.load(std::memory_order_acquire) != seen || m_Quit.load(std::memory_order_acquire))
            return true;
    }
    return false;
}

bool JobScheduler::LeaveSleepers()
{
    int sleeping = m_SleepingWorkers.load(std::memory_order_acquire);
    while (sleeping > 0)
        if (m_SleepingWorkers.compare_exchange_weak(sleeping, sleeping - 1, std::memory_order_acq_rel))
            return true;
    return false;
}

std::uint32_t JobScheduler::WorkerLoop(void* userData)
{
    JobScheduler& scheduler = *static_cast<JobScheduler*>(userData);
    int currentGroup = -1;
    JobInfo job;
    while (!scheduler.m_Quit.load(std::memory_order_acquire))
    {
        // Taken before looking for a job: whatever is added later shows as a change.
        const std::uint32_t seen = scheduler.m_JobsAdded.load(std::memory_order_seq_cst);
        if (scheduler.TakeJob(currentGroup, job))
        {
            scheduler.RunJob(scheduler.m_Groups[currentGroup], job);
            continue;
        }
        // Jobs come in bursts (a frame opens its groups one after another): a worker that stays
        // awake a little while takes them at once instead of waiting for a wake-up.
        if (scheduler.SpinForNewJobs(seen))
            continue;
        scheduler.m_SleepingWorkers.fetch_add(1, std::memory_order_seq_cst);
        // An adder that counted the sleepers before this one joined them woke nobody; its job shows
        // in the added count. Leave the sleepers again and take it (when a waker has already taken
        // this worker off them, its signal ends the wait at once).
        if (scheduler.m_JobsAdded.load(std::memory_order_seq_cst) != seen && scheduler.LeaveSleepers())
            continue;
        scheduler.m_WakeSemaphore.WaitForSignal();
    }
    // Leave the group so that a later opener does not wait for this worker.
    if (currentGroup != -1)
    {
        scheduler.LockScheduler();
        --scheduler.m_Groups[currentGroup].busy;
        scheduler.UnlockScheduler();
    }
    return 0;
}

void JobScheduler::WaitGroup(int groupId)
{
    // -1 is what a failed OpenGroup hands out: it must not index the groups.
    if (!IsOpenGroup(groupId))
    {
        ErrorString(kInvalidJobGroupText);
        return;
    }
    JobGroup& group = m_Groups[groupId];
    if (group.state.fetch_sub(1, std::memory_order_acq_rel) != 1)
    {
        m_ActiveGroup.store(groupId, std::memory_order_release);
        JobInfo job;
        while (ClaimJob(group, job))
            RunJob(group, job);
        // The jobs still running on workers are short as a rule: a short spin saves the waiter a
        // sleep and a wake-up.
        bool signalled = false;
        for (int spin = 0; spin < kSpinRounds && !signalled; ++spin)
        {
            CpuRelax();
            signalled = group.state.load(std::memory_order_acquire) == 0 && group.done.TryWaitForSignal();
        }
        if (!signalled)
            group.done.WaitForSignal();
    }
    group.state.fetch_sub(1, std::memory_order_acq_rel);
}

void CreateJobScheduler()
{
    if (g_JobScheduler != nullptr)
        return;
    const int workers = std::min(CountLogicalProcessors() - 1, JobScheduler::kMaximumWorkers);
    g_JobScheduler = MORVO_NEW(JobScheduler, kMemThread)(workers);
}

void DestroyJobScheduler()
{
    MORVO_DELETE(g_JobScheduler, kMemThread);
    g_JobScheduler = nullptr;
}

JobScheduler* GetJobScheduler()
{
    return g_JobScheduler;
}
