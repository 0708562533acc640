/*
 * Checks the job scheduler through its public calls, from its limits and refusals to which thread
 * ran a job. The scheduler tests follow one path: open a group, add jobs that point at data on the
 * test's stack, wait, then compare what the jobs wrote. That data must outlive the wait, because
 * jobs reach it by pointer. Refusals are checked by the log entries they leave, which a temporary
 * listener gathers in a file-level list. Tests that need a certain timing hold workers at a gate
 * or poll with a time limit.
 */
#include "Runtime/Foundation/Jobs/JobScheduler.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Threads/CurrentThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<std::string> g_JobLogTexts;

bool RecordJobLog(LogSeverity, const char* format, va_list args)
{
    // Longer entries are cut to 511 characters, which leaves room for the message parts the tests
    // search for.
    char buffer[512];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    g_JobLogTexts.push_back(buffer);
    return true;
}

// Runs body with the console quiet and returns the log entries it made.
template <typename Body>
std::vector<std::string> CaptureJobLog(Body body)
{
    // Drops what an earlier capture left, so that a test may capture more than once and count only
    // the latest entries.
    g_JobLogTexts.clear();
    AddLogListener(RecordJobLog);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    // Fetching the text is what ends a gtest capture; the text itself is dropped, as the listener
    // already has the entries.
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    RemoveLogListener(RecordJobLog);
    return g_JobLogTexts;
}

bool LogHas(const std::vector<std::string>& texts, const char* part)
{
    for (const std::string& text : texts)
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

// Each step can be undone (a shift-xor, or a multiplication by an odd number), so different inputs
// give different results. A result from the wrong job therefore never matches. Mix(0) is 0.
std::uint32_t Mix(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A job's input and the thread that ran it; ranOn stays 0 until the job has run.
struct CountingJob
{
    std::uint32_t input = 0;
    // Atomic: one test watches it while workers run.
    std::atomic<ThreadId> ranOn{0};
};

std::uint32_t RunCountingJob(void* userData)
{
    CountingJob& job = *static_cast<CountingJob*>(userData);
    job.ranOn.store(CurrentThreadId());
    return Mix(job.input);
}

// Spins (yielding) until done() or about ten seconds have passed.
template <typename Done>
bool WaitUntil(Done done)
{
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(JobScheduler, WithoutWorkersJobsRunInsideAddJob)
{
    JobScheduler scheduler(0);
    EXPECT_EQ(scheduler.GetWorkerCount(), 0);
    const int group = scheduler.OpenGroup(3);
    ASSERT_GE(group, 0);
    CountingJob jobs[3];
    std::uint32_t results[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        jobs[i].input = static_cast<std::uint32_t>(i);
        ASSERT_TRUE(scheduler.AddJob(group, RunCountingJob, &jobs[i], &results[i]));
        // Already run, on this thread.
        EXPECT_EQ(results[i], Mix(static_cast<std::uint32_t>(i)));
        // For i = 0 the result is 0 before and after the job, so this check is the one that shows
        // it ran.
        EXPECT_EQ(jobs[i].ranOn.load(), CurrentThreadId());
    }
    // Nothing is pending: the wait returns at once and frees the group.
    scheduler.WaitGroup(group);
    // The id can only come back if the wait freed it.
    EXPECT_EQ(scheduler.OpenGroup(1), group);
    scheduler.WaitGroup(group);
}

TEST(JobScheduler, JobSlotsRoundUpToMultiplesOf256)
{
    struct Case
    {
        const char* name;
        int jobs;
        std::size_t slots;
    };
    // 300 jobs need two steps of 256, so 512 slots; 513 is one more than two steps hold and takes
    // a third, 768. No jobs need no slots.
    const Case cases[] = {{"none", 0, 0}, {"one", 1, 256}, {"exact", 256, 256}, {"300", 300, 512}, {"513", 513, 768}};
    for (const Case& c : cases)
    {
        JobScheduler scheduler(1);
        const int group = scheduler.OpenGroup(c.jobs);
        ASSERT_GE(group, 0) << c.name;
        EXPECT_EQ(scheduler.GetGroupJobCapacity(group), c.slots) << c.name;
        // No job was added, so the wait must depend on the jobs added and not on the count the
        // group was opened for.
        scheduler.WaitGroup(group);
    }
}

TEST(JobScheduler, SeventeenthOpenGroupIsRefused)
{
    // The default group count applies here, 16, so the ids run from 0 to 15 and are handed out in
    // that order.
    JobScheduler scheduler(2);
    std::vector<int> groups;
    for (int i = 0; i < 16; ++i)
        groups.push_back(scheduler.OpenGroup(4));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(groups[i], i);
    int refused = 0;
    const std::vector<std::string> log = CaptureJobLog([&] { refused = scheduler.OpenGroup(4); });
    EXPECT_EQ(refused, -1);
    EXPECT_TRUE(LogHas(log, "JobScheduler: too many job groups"));
    for (int group : groups)
        scheduler.WaitGroup(group);
    EXPECT_GE(scheduler.OpenGroup(1), 0);
}

TEST(JobScheduler, AGroupTooLargeToHoldIsRefusedAndItsIdAddsNothing)
{
    JobScheduler scheduler(2);
    CountingJob job;
    // Both start at the opposite of the expected outcome, so the checks fail if the calls do not
    // set them.
    int refused = 0;
    bool added = true;
    const std::vector<std::string> log = CaptureJobLog([&] {
        refused = scheduler.OpenGroup(INT_MAX);
        added = scheduler.AddJob(refused, RunCountingJob, &job);
    });
    EXPECT_EQ(refused, -1);
    EXPECT_FALSE(added);
    EXPECT_TRUE(LogHas(log, "JobScheduler: a job group holds at most 16777216 jobs"));
    EXPECT_TRUE(LogHas(log, "Invalid job group ID"));
    EXPECT_EQ(job.ranOn.load(), ThreadId(0)) << "nothing ran";
    // The limit itself is accepted: 16777216 is 65536 steps of 256, so nothing is rounded up past
    // it.
    const int group = scheduler.OpenGroup(JobScheduler::kMaximumJobsPerGroup);
    // Id 0 shows that the refused request did not keep a group open.
    ASSERT_EQ(group, 0);
    EXPECT_GE(scheduler.GetGroupJobCapacity(group), std::size_t(JobScheduler::kMaximumJobsPerGroup));
    scheduler.WaitGroup(group);
}

TEST(JobScheduler, BadGroupIdsAndExtraJobsAreRefused)
{
    JobScheduler scheduler(2);
    CountingJob job;
    std::uint32_t result = 0;
    std::vector<std::string> log = CaptureJobLog([&] {
        // -1 is what a refused OpenGroup returns; neither call may index the groups with it.
        scheduler.WaitGroup(-1);
        // One past the last id, as the default groups are 0 to 15.
        scheduler.WaitGroup(16);
        EXPECT_FALSE(scheduler.AddJob(-1, RunCountingJob, &job, &result));
        EXPECT_FALSE(scheduler.AddJob(16, RunCountingJob, &job, &result));
        // A group that is not open.
        EXPECT_FALSE(scheduler.AddJob(3, RunCountingJob, &job, &result));
        scheduler.WaitGroup(3);
    });
    // One entry for each of the six calls above: three waits and three adds.
    EXPECT_EQ(log.size(), 6u);
    EXPECT_TRUE(LogHas(log, "Invalid job group ID"));
    EXPECT_EQ(job.ranOn.load(), 0u);

    const int group = scheduler.OpenGroup(2);
    CountingJob jobs[3];
    log = CaptureJobLog([&] {
        EXPECT_TRUE(scheduler.AddJob(group, RunCountingJob, &jobs[0]));
        EXPECT_TRUE(scheduler.AddJob(group, RunCountingJob, &jobs[1]));
        EXPECT_FALSE(scheduler.AddJob(group, RunCountingJob, &jobs[2]));
    });
    EXPECT_TRUE(LogHas(log, "more jobs added than the group was opened for"));
    // The refused third job must not be counted as pending, or this wait would not return.
    scheduler.WaitGroup(group);
    EXPECT_NE(jobs[1].ranOn.load(), 0u);
    EXPECT_EQ(jobs[2].ranOn.load(), 0u);
}

// Holds workers inside a job: started counts the jobs that have entered, and open lets them leave.
struct Gate
{
    std::atomic<int> started{0};
    std::atomic<bool> open{false};
};

std::uint32_t BlockUntilOpen(void* userData)
{
    Gate& gate = *static_cast<Gate*>(userData);
    gate.started.fetch_add(1);
    while (!gate.open.load())
        std::this_thread::yield();
    return 1;
}

// Opens the gate when the test leaves, failed assertions included: the scheduler's destructor
// (which runs after it) would wait for ever for a worker held inside.
struct GateOpener
{
    Gate& gate;
    ~GateOpener() { gate.open.store(true); }
};

TEST(JobScheduler, TheWaiterRunsEveryJobNoWorkerTakes)
{
    // Declared before the scheduler and so destroyed after it, because held jobs read the gate
    // until the workers have stopped.
    Gate gate;
    JobScheduler scheduler(2);
    const GateOpener opener{gate};
    // Both workers are held inside jobs of another group.
    const int held = scheduler.OpenGroup(2);
    scheduler.AddJob(held, BlockUntilOpen, &gate);
    scheduler.AddJob(held, BlockUntilOpen, &gate);
    // Until both jobs have started, a worker could still be free to take one of the 50 jobs below.
    ASSERT_TRUE(WaitUntil([&] { return gate.started.load() == 2; }));

    const int group = scheduler.OpenGroup(50);
    CountingJob jobs[50];
    std::uint32_t results[50] = {};
    for (int i = 0; i < 50; ++i)
    {
        jobs[i].input = static_cast<std::uint32_t>(i + 100);
        scheduler.AddJob(group, RunCountingJob, &jobs[i], &results[i]);
    }
    scheduler.WaitGroup(group);
    for (int i = 0; i < 50; ++i)
    {
        // Inputs 100 to 149 never mix to 0, so a job that did not run would show here.
        EXPECT_EQ(results[i], Mix(static_cast<std::uint32_t>(i + 100))) << i;
        EXPECT_EQ(jobs[i].ranOn.load(), CurrentThreadId()) << i;
    }
    // Must come before the wait: the held jobs return only once the gate is open.
    gate.open.store(true);
    scheduler.WaitGroup(held);
}

TEST(JobScheduler, AGroupFinishedBeforeTheWaitIsFreedAtOnce)
{
    JobScheduler scheduler(2);
    const int group = scheduler.OpenGroup(8);
    CountingJob jobs[8];
    std::uint32_t results[8] = {};
    for (int i = 0; i < 8; ++i)
        scheduler.AddJob(group, RunCountingJob, &jobs[i], &results[i]);
    ASSERT_TRUE(WaitUntil([&] {
        for (const CountingJob& job : jobs)
            if (job.ranOn.load() == 0)
                return false;
        return true;
    }));
    // A job sets ranOn before it returns, so the last one may still be finishing; the pause gives
    // the workers time to complete the group before the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    scheduler.WaitGroup(group);
    for (const CountingJob& job : jobs)
        EXPECT_NE(job.ranOn.load(), CurrentThreadId());
    // Free again: a new group takes the same slot.
    EXPECT_EQ(scheduler.OpenGroup(1), group);
    scheduler.WaitGroup(group);
}

// The arrays hold the largest round, 64 jobs.
struct Round
{
    std::uint32_t inputs[64];
    std::uint32_t results[64];
};

std::uint32_t RunRoundJob(void* userData)
{
    return Mix(*static_cast<std::uint32_t*>(userData));
}

// Many rounds of groups with varying sizes, from two threads at once: every result is the one the
// job computes, whoever ran it.
TEST(JobScheduler, ResultsDoNotDependOnWhoRanTheJobs)
{
    for (int workers : {2, 8})
    {
        JobScheduler scheduler(workers);
        auto rounds = [&](std::uint32_t seed, int count) {
            // Each call has its own arrays, so the two threads share nothing but the scheduler.
            Round round;
            int failures = 0;
            for (int r = 0; r < count; ++r)
            {
                // Gives 1 to 64 jobs, chosen by seed and round, so that every run uses the same
                // sizes.
                const int jobs = 1 + static_cast<int>(Mix(seed + r) % 64);
                const int group = scheduler.OpenGroup(jobs);
                if (group < 0)
                {
                    ++failures;
                    continue;
                }
                for (int i = 0; i < jobs; ++i)
                {
                    // Inputs never repeat: seed 1 covers 1 to at most 640000, and the other thread
                    // starts at 7000000. A result written by another job, or left at 0, therefore
                    // counts as a failure.
                    round.inputs[i] = seed + static_cast<std::uint32_t>(r * 64 + i);
                    round.results[i] = 0;
                    scheduler.AddJob(group, RunRoundJob, &round.inputs[i], &round.results[i]);
                }
                scheduler.WaitGroup(group);
                for (int i = 0; i < jobs; ++i)
                    if (round.results[i] != Mix(round.inputs[i]))
                        ++failures;
            }
            return failures;
        };
        // Stays -1, which fails the check below, unless the other thread finishes its rounds.
        int otherFailures = -1;
        std::thread other([&] { otherFailures = rounds(7000000u, 2000); });
        EXPECT_EQ(rounds(1u, 10000), 0) << workers << " workers";
        // The other thread writes otherFailures, so it is read only after the join.
        other.join();
        EXPECT_EQ(otherFailures, 0) << workers << " workers";
    }
}

TEST(JobScheduler, GlobalSchedulerLivesBetweenCreateAndDestroy)
{
    // Holds only while nothing else in the test process has created the global scheduler.
    EXPECT_EQ(GetJobScheduler(), nullptr);
    CreateJobScheduler();
    ASSERT_NE(GetJobScheduler(), nullptr);
    EXPECT_LE(GetJobScheduler()->GetWorkerCount(), JobScheduler::kMaximumWorkers);
    EXPECT_EQ(GetJobScheduler()->GetGroupCount(), 16);
    DestroyJobScheduler();
    EXPECT_EQ(GetJobScheduler(), nullptr);
}
} // namespace
