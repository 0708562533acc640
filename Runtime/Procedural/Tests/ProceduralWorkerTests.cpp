// The worker's limits per wake-up and per update, the single wake-up per cycle, the lock order and
// a loading thread waiting for its load while the main thread updates.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Threads/CurrentThread.h"
#include "Runtime/Procedural/ProceduralLocks.h"
#include "Runtime/Procedural/Tests/ProceduralTestSupport.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Sums the uploads of the first texture of each material. The counters are never reset, so the
// tests compare running totals: 80 after settling, then 121, then 160.
int Uploads(std::vector<std::unique_ptr<TestProceduralMaterial>>& materials)
{
    int total = 0;
    for (auto& material : materials)
        total += material->Textures()[0]->uploads;
    return total;
}

// Builds materials with one RGBA output each on a single shared package, with consecutive IDs from
// firstID. Callers pick starts far enough apart that the ranges do not meet.
std::vector<std::unique_ptr<TestProceduralMaterial>> MakeMaterials(int count, std::int32_t firstID)
{
    auto package = SharedTestPackage(false, 1);
    std::vector<std::unique_ptr<TestProceduralMaterial>> materials;
    for (int i = 0; i < count; ++i)
        materials.push_back(std::make_unique<TestProceduralMaterial>(package, 1, firstID + i,
                                                                     std::vector<std::uint32_t>{kProcPixelRGBA}));
    return materials;
}

// Brings the materials to a quiet starting point: linked, generated once, uploaded, and the worker
// asleep. The calling thread has to keep updating while it waits, because uploads happen inside
// Update.
void SettleAll(ProceduralSystem& system, std::vector<std::unique_ptr<TestProceduralMaterial>>& materials)
{
    for (auto& material : materials)
        system.QueueForLinking(material.get());
    ASSERT_TRUE(WaitUntil([&] {
        system.Update(false);
        for (auto& material : materials)
            if (system.IsMaterialPending(material.get()))
                return false;
        // Waiting for the worker to sleep as well makes the next update's wake-up start a new
        // cycle, so counts read afterwards are a firm base.
        return !system.IsWorkerAwake();
    }));
}

TEST(ProceduralWorker, FortyRequestsPerWakeAndFortyOneUploadsPerUpdate)
{
    ScopedProceduralSystem system;
    auto materials = MakeMaterials(80, 700);
    SettleAll(*system, materials);
    // A failed assertion inside SettleAll only leaves that helper, so the total is checked again
    // here before the limits are measured.
    ASSERT_EQ(Uploads(materials), 80);

    // The worker holds at the first request until the update that woke it has returned, so that
    // update uploads nothing.
    std::atomic<bool> release{false};
    materials[0]->beforeGenerate = [&] {
        while (!release)
            Thread::SleepSeconds(0.001);
    };
    for (auto& material : materials)
        system->QueueForGeneration(material.get());
    const std::uint64_t cycles = system->GetWorkerCycleCount();
    system->Update(false);
    EXPECT_EQ(Uploads(materials), 80);
    release = true;
    // The cycle count goes up when a cycle ends. Of the 80 queued requests, one cycle takes 40 to
    // completion and leaves 40 in the queue.
    ASSERT_TRUE(WaitUntil([&] { return system->GetWorkerCycleCount() == cycles + 1; }));
    EXPECT_EQ(system->CountCompletedRequests(), 40u);
    EXPECT_EQ(system->CountQueuedRequests(), 40u);

    // The next update wakes the worker again; its animation step holds until that cycle ended, so
    // 80 requests wait for the upload step.
    TestProceduralMaterial animated(SharedTestPackage(), 0, 799);
    animated.onAnimation = [&](float) {
        WaitUntil([&] { return system->GetWorkerCycleCount() == cycles + 2; });
    };
    system->AddAnimatedMaterial(&animated);
    // Inside this update the worker is woken first, the animation step then waits for its cycle,
    // and the upload step comes last. The 40 requests completed earlier and the 40 from this cycle
    // are therefore all ready when uploading starts.
    system->Update(false);
    EXPECT_EQ(animated.animationUpdates.load(), 1);
    // Out of 80 completed requests 41 are uploaded, giving 121 in total, and 39 stay behind. The
    // next update uploads those 39 and reaches 160.
    EXPECT_EQ(Uploads(materials), 80 + 41);
    EXPECT_EQ(system->CountCompletedRequests(), 39u);
    // The callback waits for an exact cycle count. It is removed because the next update may wake
    // the worker again, and a count that has moved past that number would never match.
    animated.onAnimation = nullptr;
    system->Update(false);
    EXPECT_EQ(Uploads(materials), 160);
    // The system was given a plain pointer and outlives this local material, so the material has
    // to be taken out first.
    system->RemoveMaterial(&animated);
}

TEST(ProceduralWorker, TheSemaphoreIsPostedOncePerWorkerCycle)
{
    ScopedProceduralSystem system;
    auto materials = MakeMaterials(2, 800);
    SettleAll(*system, materials);
    std::atomic<bool> release{false};
    // Holding the worker inside its first request keeps one cycle open for as long as the test
    // wants, which makes the number of wake-ups predictable.
    materials[0]->beforeGenerate = [&] {
        while (!release)
            Thread::SleepSeconds(0.001);
    };
    system->QueueForGeneration(materials[0].get());
    const std::uint64_t wakes = system->GetWakeCount();
    const std::uint64_t cycles = system->GetWorkerCycleCount();
    // Twenty updates arrive with fresh work while the cycle is still open. Only the first may
    // post; posting each time would leave the semaphore with wake-ups for cycles that have nothing
    // to do.
    for (int i = 0; i < 20; ++i)
    {
        system->QueueForGeneration(materials[1].get());
        system->Update(false);
    }
    EXPECT_EQ(system->GetWakeCount(), wakes + 1);
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return system->GetWorkerCycleCount() == cycles + 1; }));
    // Work is left (uploads): the next update wakes it once more.
    system->Update(false);
    EXPECT_EQ(system->GetWakeCount(), wakes + 2);
    ASSERT_TRUE(WaitUntil([&] {
        system->Update(false);
        return !system->IsMaterialPending(materials[0].get()) && !system->IsMaterialPending(materials[1].get()) &&
               !system->IsWorkerAwake();
    }));
    // A post can be ahead of the cycle count by one at most, namely the one whose cycle has not
    // been counted yet.
    EXPECT_LE(system->GetWakeCount(), system->GetWorkerCycleCount() + 1);
}

TEST(ProceduralLockOrder, OnlyThePermittedNestingsPass)
{
    // Held locks are a mask with one bit for each lock ID, the same form
    // ProceduralLocksHeldByThisThread returns.
    auto bit = [](ProceduralLockID id) { return 1u << id; };
    struct Case
    {
        unsigned held;
        ProceduralLockID taking;
        bool allowed;
    };
    // The permitted rows form two chains: animated, link, link queue, and link, pending, queue,
    // current. Taking the queue lock while holding it passes too. The refused rows are mostly
    // these steps reversed, but completed and queue exclude each other in both directions, and
    // pending may not lead to the link queue although both may follow link.
    const Case cases[] = {
        {0, kProceduralCompletedLock, true},
        {bit(kProceduralAnimatedLock), kProceduralLinkLock, true},
        {bit(kProceduralAnimatedLock) | bit(kProceduralLinkLock), kProceduralLinkQueueLock, true},
        {bit(kProceduralPendingLock), kProceduralQueueLock, true},
        {bit(kProceduralPendingLock) | bit(kProceduralQueueLock), kProceduralCurrentLock, true},
        {bit(kProceduralLinkLock), kProceduralPendingLock, true},
        {bit(kProceduralQueueLock), kProceduralQueueLock, true},
        {bit(kProceduralLinkQueueLock), kProceduralLinkLock, false},
        {bit(kProceduralLinkLock), kProceduralAnimatedLock, false},
        {bit(kProceduralQueueLock), kProceduralPendingLock, false},
        {bit(kProceduralCurrentLock), kProceduralQueueLock, false},
        {bit(kProceduralCompletedLock), kProceduralQueueLock, false},
        {bit(kProceduralQueueLock), kProceduralCompletedLock, false},
        {bit(kProceduralBudgetLock), kProceduralCurrentLock, false},
        {bit(kProceduralPendingLock), kProceduralLinkQueueLock, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProceduralLockOrderAllows(c.held, c.taking), c.allowed)
            << ProceduralLockName(c.taking) << " holding 0x" << std::hex << c.held;

    ProceduralLogEntries log;
    ProceduralLock queue(kProceduralQueueLock), pending(kProceduralPendingLock);
    {
        ProceduralLockScope inOrder(pending);
        ProceduralLockScope inner(queue);
        EXPECT_EQ(ProceduralLocksHeldByThisThread(), bit(kProceduralPendingLock) | bit(kProceduralQueueLock));
    }
    // The log keeps collecting, so the correct nesting has to be judged before the wrong one below
    // adds its report.
    EXPECT_TRUE(log.Containing("Procedural lock order").empty());
    {
        // The wrong order is reported as an assert and execution goes on. With both locks used by
        // this thread alone, the nesting cannot deadlock here.
        ProceduralLockScope outOfOrder(queue);
        ProceduralLockScope inner(pending);
    }
    const auto reports = log.Containing("Procedural lock order: pendingLock taken");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].mode, kLogModeAssert);
    // The mask must be back to zero even after the wrong nesting, or later checks on this thread
    // would start from a lock it no longer holds.
    EXPECT_EQ(ProceduralLocksHeldByThisThread(), 0u);
}

// The loading thread links its load's materials and waits for them; the main thread only updates.
// Uploads happen on the main thread alone. Run under ThreadSanitizer by the thread build.
TEST(ProceduralWorker, ALoadingThreadWaitsForItsLoadWhileTheMainThreadUpdates)
{
    ScopedProceduralSystem system;
    ProceduralLogEntries log;
    for (int round = 0; round < 3; ++round)
    {
        // Filled by the loading thread and read here only after the join, so the vector needs no
        // lock of its own.
        std::vector<std::unique_ptr<TestProceduralMaterial>> materials;
        std::atomic<bool> done{false};
        float shown = 0.0f;
        LoadProgress progress;
        progress.output = &shown;
        std::thread loading([&] {
            // The load is announced before its materials are made and queued, and waited for last.
            system->IncrementLoadCounter();
            // Rounds start at 900, 920 and 940 with 12 materials each, so their IDs never overlap.
            materials = MakeMaterials(12, 900 + round * 20);
            for (auto& material : materials)
                system->QueueForLinking(material.get());
            system->WaitForAll(&progress);
            done = true;
        });
        const ThreadId mainThread = CurrentThreadId();
        // The waiting thread depends on this loop: its materials are finished only once their
        // uploads have run, and those run in the main thread's updates. Joining straight away
        // would leave both threads waiting.
        while (!done)
        {
            system->Update(false);
            Thread::SleepSeconds(0.001);
        }
        loading.join();
        // Materials the worker linked before the wait began are not part of its progress.
        EXPECT_LE(progress.total, 12.0f);
        EXPECT_EQ(progress.done, progress.total);
        EXPECT_EQ(shown, 1.0f);
        EXPECT_EQ(Uploads(materials), 12);
        for (auto& material : materials)
            EXPECT_EQ(material->Textures()[0]->uploadThread, mainThread);
        materials.clear();
    }
    EXPECT_TRUE(log.Containing("Procedural lock order").empty());
}
} // namespace
