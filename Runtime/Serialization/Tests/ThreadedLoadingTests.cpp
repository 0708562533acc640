/*
 * Checks loading of serialized objects on one thread while another makes them live. Objects that
 * have been read wait in the manager, unregistered, until they are integrated: step by step with
 * IntegrateThreadedObjects, singly by dereferencing, all at once, or through an AwakeQueue, whose
 * instance IDs are registered before its objects are awakened. The tests follow this through
 * gLinkedAwakeLog, whose entries are in awake order. Results that a loading thread writes to plain
 * locals are read after its PreloadThread has left scope, since the destructor joins it.
 */
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Serialization/Tests/PersistentManagerFixture.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"

#include <chrono>
#include <functional>

namespace
{
// Runs a body on an engine thread named like the player's loading thread.
class PreloadThread
{
public:
    // The body and the flag are ready before Start, because Entry may use them at once through the
    // pointer to this object. The name is set before Start too, so it is in place when the body
    // runs; a test below compares it with the thread that ran ThreadAwake.
    explicit PreloadThread(std::function<void()> body) : m_Body(std::move(body))
    {
        m_Thread.SetName("MorvoPreload");
        m_Thread.Start(&Entry, this);
    }
    // Blocks until the body returns, so whatever the body waits for must be able to happen before
    // this scope ends. Variables the body captures by reference must be declared outside the
    // scope.
    ~PreloadThread() { m_Thread.Join(false); }
    bool Finished() const { return m_Finished.load(); }

private:
    static std::uint32_t Entry(void* self)
    {
        PreloadThread& thread = *static_cast<PreloadThread*>(self);
        thread.m_Body();
        // Stored after the body returns, so a thread that sees true also sees everything the body
        // wrote.
        thread.m_Finished.store(true);
        return 0;
    }
    std::function<void()> m_Body;
    std::atomic<bool> m_Finished{false};
    Thread m_Thread;
};

using Clock = std::chrono::steady_clock;

// Bounds the polling loops, so that a load that gets stuck ends the loop. The steady clock is not
// affected by changes to the system time.
bool Before(Clock::time_point deadline) { return Clock::now() < deadline; }

class ThreadedLoadingTest : public PersistentManagerTest
{
protected:
    // A file of count objects with local IDs 1..count, each linking to the next one.
    void WriteChain(const std::string& path, int count)
    {
        std::vector<std::array<std::int32_t, 3>> objects;
        // Each row is local ID, value, linked local ID. A count of 3 gives {1, 101, 2}, {2, 102,
        // 3}, {3, 103, 0}, where 0 ends the chain.
        for (int i = 1; i <= count; ++i)
            objects.push_back({i, 100 + i, i < count ? i + 1 : 0});
        WriteFile(path, objects, {});
    }
    std::vector<std::int32_t> IDsOf(const std::string& path, int count)
    {
        std::vector<std::int32_t> ids;
        // Local IDs start at 1 and the vector at 0, so ids[i] belongs to local ID i + 1. Asking
        // for an ID the manager has not mapped yet creates the mapping, so this also works before
        // the file is loaded.
        for (int i = 1; i <= count; ++i)
            ids.push_back(GetPersistentObjectManager().InstanceIDFromPathAndLocalID(path, i));
        return ids;
    }
    // Gives null while an object is still waiting for integration, since it is not registered yet.
    // The cast is unchecked, so the ID must belong to a LinkedObject.
    LinkedObject* Live(std::int32_t id) { return static_cast<LinkedObject*>(FindObjectByInstanceID(id)); }
};
} // namespace

TEST_F(ThreadedLoadingTest, LoadingThreadReadsWhileTheMainThreadIntegratesOnePerFrame)
{
    constexpr int kCount = 60;
    WriteChain("sharedassets0.assets", kCount);
    PersistentObjectManager& manager = GetPersistentObjectManager();
    manager.PrepareInstanceIDs();
    float progressValue = -1.0f;
    LoadProgress progress;
    progress.output = &progressValue;
    progress.weight = 0.5f;
    int result = -1;
    std::size_t largestStep = 0;
    {
        // AllowIntegrationAndWait lets the other thread integrate and holds this one until that is
        // done. The frame loop below therefore has to keep integrating until the loader reports
        // that it has finished.
        PreloadThread loader([&] {
            result = manager.LoadFileCompletelyThreaded("sharedassets0.assets", nullptr, nullptr, -1, false, progress);
            manager.AllowIntegrationAndWait();
        });
        // The main thread's frames: a limit of 0 integrates exactly one ready object per call.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!loader.Finished() && Before(deadline))
        {
            const std::size_t before = gLinkedAwakeLog.size();
            manager.IntegrateThreadedObjects(0.0);
            // The log grows by one entry per awakened object, so its growth during a call is the
            // number of objects that call integrated.
            largestStep = std::max(largestStep, gLinkedAwakeLog.size() - before);
            Thread::SleepSeconds(0.0005);
        }
        ASSERT_TRUE(loader.Finished());
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(1u, largestStep);
    // Progress is written as done * weight / total, so a completed load with a weight of 0.5 ends
    // at 0.5 rather than 1.
    EXPECT_FLOAT_EQ(0.5f, progressValue);
    EXPECT_FALSE(manager.HasThreadedObjectsToIntegrate());

    const std::vector<std::int32_t> ids = IDsOf("sharedassets0.assets", kCount);
    ASSERT_EQ(static_cast<std::size_t>(kCount), gLinkedAwakeLog.size());
    for (int i = 0; i < kCount; ++i)
    {
        SCOPED_TRACE(i);
        Track(ids[i]);
        EXPECT_EQ(ids[i], gLinkedAwakeLog[i].instanceID); // reading order
        EXPECT_EQ(kAwakeThreadedIntegration, gLinkedAwakeLog[i].awakeMode);
        LinkedObject* object = Live(ids[i]);
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(101 + i, object->value);
        EXPECT_TRUE(object->IsPersistent());
        // ThreadAwake ran on the loading thread, before the object was registered. Registration
        // and the logged awake belong to the later integration.
        EXPECT_EQ("MorvoPreload", object->threadAwakeThread);
        EXPECT_FALSE(object->registeredAtThreadAwake);
        EXPECT_EQ(i + 1 < kCount ? ids[i + 1] : 0, object->link.GetInstanceID());
    }
}

TEST_F(ThreadedLoadingTest, WaitingObjectsIntegrateOnlyWhenAllowedOrDereferenced)
{
    WriteChain("sharedassets0.assets", 4);
    PersistentObjectManager& manager = GetPersistentObjectManager();
    LoadProgress progress;
    // Runs on the test's own thread and without AllowIntegrationAndWait, so all four objects are
    // read and then stay in the queue.
    ASSERT_EQ(0, manager.LoadFileCompletelyThreaded("sharedassets0.assets", nullptr, nullptr, -1, false, progress));
    const std::vector<std::int32_t> ids = IDsOf("sharedassets0.assets", 4);
    for (std::int32_t id : ids)
        Track(id);
    EXPECT_TRUE(manager.HasThreadedObjectsToIntegrate());
    // A waiting object cannot be found by its instance ID yet, though the manager already reports
    // that ID as queued and available.
    EXPECT_EQ(nullptr, FindObjectByInstanceID(ids[0]));
    EXPECT_TRUE(manager.IsQueuedForIntegration(ids[0]));
    EXPECT_TRUE(manager.IsInstanceIDAvailable(ids[0]));

    manager.IntegrateThreadedObjects(10.0); // not allowed: nothing happens
    EXPECT_TRUE(gLinkedAwakeLog.empty());

    // Dereferencing the third object integrates it at once, out of order.
    PPtr<Object> third(ids[2]);
    // The inner cast runs the PPtr conversion, which is what integrates the object; the outer one
    // only narrows the type.
    LinkedObject* object = static_cast<LinkedObject*>(static_cast<Object*>(third));
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(103, object->value);
    EXPECT_EQ(object, FindObjectByInstanceID(ids[2]));
    EXPECT_FALSE(manager.IsQueuedForIntegration(ids[2]));
    ASSERT_EQ(1u, gLinkedAwakeLog.size());
    EXPECT_EQ(kAwakeThreadedIntegration, gLinkedAwakeLog[0].awakeMode);

    // Needs no permission, unlike the frame step above. It takes the three objects still waiting,
    // which brings the log from 1 to 4.
    manager.IntegrateAllThreadedObjects();
    EXPECT_FALSE(manager.HasThreadedObjectsToIntegrate());
    ASSERT_EQ(4u, gLinkedAwakeLog.size());
    for (std::int32_t id : ids)
        EXPECT_NE(nullptr, FindObjectByInstanceID(id));
}

TEST_F(ThreadedLoadingTest, AnUnfinishedFirstEntryStallsTheFrameStep)
{
    WriteChain("sharedassets0.assets", 2);
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const std::vector<std::int32_t> ids = IDsOf("sharedassets0.assets", 2);
    for (std::int32_t id : ids)
        Track(id);
    // Keeps the first object inside ThreadAwake on the reader thread, so it is queued but not
    // ready to integrate.
    gHoldThreadAwake.store(true);
    Object* read = nullptr;
    SerializationLogCapture capture;
    {
        PreloadThread reader([&] { read = InstanceIDToObjectThreadSafe(ids[0]); });
        // Waits until the object is inside ThreadAwake, so that an entry is already pending when
        // integration is allowed. Allowing it earlier could find an empty queue with nothing to
        // wait for.
        PreloadThread waiter([&] {
            while (!gInsideThreadAwake.load())
                Thread::SleepSeconds(0.001);
            manager.AllowIntegrationAndWait();
        });
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        int calls = 0;
        while (capture.CountContaining("Stalling Integration") < 3 && Before(deadline))
        {
            manager.IntegrateThreadedObjects(1.0);
            ++calls;
        }
        EXPECT_EQ(3, capture.CountContaining("Stalling Integration because ThreadAwake for object is not completed"));
        EXPECT_TRUE(gLinkedAwakeLog.empty());
        // Has to be released before the block ends, or the destructors would join threads that
        // cannot finish.
        gHoldThreadAwake.store(false);
        while (!waiter.Finished() && Before(deadline))
        {
            manager.IntegrateThreadedObjects(1.0);
            Thread::SleepSeconds(0.001);
        }
        EXPECT_TRUE(waiter.Finished());
    }
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(read, FindObjectByInstanceID(ids[0]));
    // Reading the first object does not load the one it links to, so a single awake is logged.
    ASSERT_EQ(1u, gLinkedAwakeLog.size());
    EXPECT_EQ(ids[0], gLinkedAwakeLog[0].instanceID);
}

TEST_F(ThreadedLoadingTest, BatchLoadSkipsLiveWaitingAndNullIDsButStepsForEach)
{
    WriteChain("sharedassets0.assets", 4);
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const std::vector<std::int32_t> ids = IDsOf("sharedassets0.assets", 4);
    for (std::int32_t id : ids)
        Track(id);
    ASSERT_NE(nullptr, Load(ids[0])); // alive
    LinkedObject* waiting = nullptr;
    {
        // The block ends straight after the thread is created, so the join makes this a complete
        // read on another thread before the test goes on.
        PreloadThread reader([&] {
            waiting = static_cast<LinkedObject*>(manager.ReadObjectThreaded(ids[1]));
            // A second read answers the waiting object instead of reading again.
            if (manager.ReadObjectThreaded(ids[1]) != waiting)
                waiting = nullptr;
        });
    }
    ASSERT_NE(nullptr, waiting);
    float progressValue = 0.0f;
    // The values are output, weight, total and steps done. Four IDs are passed and each counts as
    // a step, though only ids[3] needs reading, so the output is 4 * 2 / 5 = 1.6.
    LoadProgress progress{&progressValue, 2.0f, 5.0f, 0.0f};
    const std::int32_t batch[] = {ids[0], ids[1], 0, ids[3]};
    manager.LoadObjectsThreaded(batch, 4, progress);
    EXPECT_FLOAT_EQ(4.0f, progress.done);
    EXPECT_FLOAT_EQ(4.0f * 2.0f / 5.0f, progressValue);
    // ids[1] links to ids[2], but a link alone does not queue its target.
    EXPECT_FALSE(manager.IsQueuedForIntegration(ids[2]));
    EXPECT_TRUE(manager.IsQueuedForIntegration(ids[3]));

    AwakeQueue queue(kMemTempAlloc);
    manager.MoveThreadedObjectsToAwakeQueue(queue);
    EXPECT_FALSE(manager.HasThreadedObjectsToIntegrate());
    EXPECT_EQ(2u, queue.Bucket(AwakeQueueBucketForClass(kLinkedClass)).size()); // ids[1] and ids[3]
    // Registration comes before the awake, so that objects of the batch can already be found by ID
    // while others awaken.
    queue.RegisterInstanceIDs();
    manager.AwakeQueuedObjects(queue);
    EXPECT_EQ(waiting, FindObjectByInstanceID(ids[1]));
    EXPECT_EQ(kAwakeThreadedIntegration, waiting->lastAwakeMode);

    LoadProgress empty{&progressValue, 2.0f, 0.0f, 0.0f};
    // With a total of 0 there is nothing to divide by, and the step reports 1.0 rather than the
    // weight of 2.0.
    empty.Step();
    EXPECT_FLOAT_EQ(1.0f, progressValue);
}

TEST_F(ThreadedLoadingTest, SceneFileLoadsIntoOnePreallocatedRange)
{
    // Local 1 links to local 5, local 5 to local 9 (absent), local 2 to the shared file.
    WriteFile("level1", {{{1, 11, 5}, {2, 12, 1001}, {5, 15, 9}}}, {"sharedassets1.assets"});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    manager.PrepareInstanceIDs();
    const std::int32_t localIDs[] = {1, 2, 5, 7};
    std::int32_t ids[4] = {};
    LoadProgress progress;
    progress.total = 4.0f;
    ASSERT_EQ(0, manager.LoadFileCompletelyThreaded("level1", localIDs, ids, 4, true, progress));
    // Within the range an ID is 10002 + 2 * local ID: local 1 gives 10004, local 2 gives 10006 and
    // local 5 gives 10012. The highest local ID is 5, so the next free ID is 10014.
    EXPECT_EQ(10004, ids[0]);
    EXPECT_EQ(10006, ids[1]);
    EXPECT_EQ(10012, ids[2]);
    EXPECT_EQ(0, ids[3]); // past the file's highest local ID: outside the range, skipped
    // The skipped local ID 7 counts as a step too, so progress still reaches its total.
    EXPECT_FLOAT_EQ(4.0f, progress.done);
    AwakeQueue queue(kMemTempAlloc);
    manager.MoveThreadedObjectsToAwakeQueue(queue);
    queue.RegisterInstanceIDs();
    manager.AwakeQueuedObjects(queue);
    for (std::int32_t id : ids)
        Track(id);

    LinkedObject* first = Live(10004);
    LinkedObject* fifth = Live(10012);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, fifth);
    EXPECT_FALSE(first->IsPersistent());
    EXPECT_EQ(10012, first->link.GetInstanceID());
    SerializedObjectIdentifier identifier;
    // Objects of a preallocated range have no mapping back to a file. The failed look-up also
    // leaves the identifier at -1 and 0.
    EXPECT_FALSE(manager.InstanceIDToSerializedObjectIdentifier(10004, identifier));
    EXPECT_EQ(-1, identifier.serializedFileIndex);
    EXPECT_EQ(0, identifier.localIdentifierInFile);
    // A reference past the file's highest local ID gets an ordinary mapping after the range,
    // never an ID of the range or one handed out later.
    // (10014 went to the shared file's object, met first.)
    EXPECT_EQ(10014, Live(10006)->link.GetInstanceID());
    // The range's formula would give local 9 the ID 10020. It gets 10016 instead, the next free
    // one after the shared object's 10014, and can be mapped back to its file.
    EXPECT_EQ(10016, fifth->link.GetInstanceID());
    ASSERT_TRUE(manager.InstanceIDToSerializedObjectIdentifier(10016, identifier));
    EXPECT_EQ(9, identifier.localIdentifierInFile);
    EXPECT_EQ(manager.InstanceIDFromPathAndLocalID("sharedassets1.assets", 1), Live(10006)->link.GetInstanceID());
    EXPECT_EQ(10018, manager.InstanceIDFromPathAndLocalID("other", 1));
}

TEST_F(ThreadedLoadingTest, InstanceIDRangesThatDoNotFitAreRefused)
{
    // A range covers every local ID up to the highest at two instance IDs apiece, and twice
    // 0x7FFFFFF0 does not fit in a signed 32-bit ID.
    WriteFile("level2", {{{1, 1, 0}, {0x7FFFFFF0, 2, 0}}}, {});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    manager.PrepareInstanceIDs();
    const std::int32_t localIDs[] = {1, 0x7FFFFFF0};
    std::int32_t ids[2] = {-1, -1};
    LoadProgress progress;
    SerializationLogCapture capture;
    EXPECT_EQ(1, manager.LoadFileCompletelyThreaded("level2", localIDs, ids, 2, true, progress));
    EXPECT_TRUE(capture.Contains("cannot be given one instance-ID range"));
    EXPECT_FALSE(manager.HasThreadedObjectsToIntegrate());
    EXPECT_EQ(10002, manager.InstanceIDFromPathAndLocalID("other", 1)); // nothing was reserved

    // Without preallocation the same file loads through ordinary mappings.
    EXPECT_EQ(0, manager.LoadFileCompletelyThreaded("level2", localIDs, ids, 2, false, progress));
    // Ordinary mappings are handed out one by one, so the huge gap between the local IDs costs
    // nothing: 10004 and 10006 follow the 10002 given out above.
    EXPECT_EQ(10004, ids[0]);
    EXPECT_EQ(10006, ids[1]);
    manager.IntegrateAllThreadedObjects();
    Track(ids[0]);
    Track(ids[1]);
    ASSERT_NE(nullptr, Live(ids[1]));
    EXPECT_EQ(2, Live(ids[1])->value);

    Remapper remapper;
    // One step of 2 leads to 0x7FFFFFFE, the last even value of a signed 32-bit ID. The next step
    // would overflow, so the request returns 0 and logs a message.
    remapper.m_HighestInstanceID = 0x7FFFFFFC;
    EXPECT_EQ(0x7FFFFFFE, remapper.GetOrCreateInstanceID({0, 1}));
    EXPECT_EQ(0, remapper.GetOrCreateInstanceID({0, 2}));
    EXPECT_TRUE(capture.Contains("No instance IDs are left"));
    EXPECT_FALSE(remapper.PreallocateRange(0, 1));
}

TEST_F(ThreadedLoadingTest, TheManagersLockIsRecursiveForItsHolderAndKeepsOtherThreadsOut)
{
    WriteChain("sharedassets0.assets", 3);
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const std::vector<std::int32_t> ids = IDsOf("sharedassets0.assets", 3);
    for (std::int32_t id : ids)
        Track(id);
    manager.Lock();
    manager.Lock();
    // The holder re-enters freely: reading resolves the link through the manager again.
    LinkedObject* first = Load(ids[0]);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(ids[1], first->link.GetInstanceID());
    // Atomic because this thread polls it while the other may be storing. It stays at -1 for as
    // long as the look-up is blocked by the lock.
    std::atomic<std::int32_t> seen{-1};
    {
        PreloadThread other([&] { seen.store(manager.InstanceIDFromPathAndLocalID("sharedassets0.assets", 3)); });
        // Gives the other thread time to reach the lock, as a look-up that has not started would
        // also leave -1.
        Thread::SleepSeconds(0.05);
        EXPECT_EQ(-1, seen.load()); // held twice
        manager.Unlock();
        Thread::SleepSeconds(0.05);
        EXPECT_EQ(-1, seen.load()); // still held once
        // Each Lock needs its own Unlock, so only this second one lets the other thread in.
        manager.Unlock();
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!other.Finished() && Before(deadline))
            Thread::SleepSeconds(0.001);
        ASSERT_TRUE(other.Finished());
    }
    EXPECT_EQ(ids[2], seen.load());
}

TEST_F(ThreadedLoadingTest, LookUpsFromAnotherThreadWhileTheLoadingThreadReads)
{
    constexpr int kCount = 200;
    WriteChain("sharedassets0.assets", kCount);
    PersistentObjectManager& manager = GetPersistentObjectManager();
    manager.PrepareInstanceIDs();
    LoadProgress progress;
    int result = -1;
    int mismatches = 0;
    {
        PreloadThread loader([&] {
            // Does not wait for integration, so the loader can finish while the main thread does
            // nothing but look-ups. The objects stay queued for the AwakeQueue below.
            result = manager.LoadFileCompletelyThreaded("sharedassets0.assets", nullptr, nullptr, -1, false, progress);
        });
        // The same look-ups the loading thread makes for every link, from here, all along.
        int round = 0;
        // Goes on for at least three rounds, so the look-ups are still checked if the loader
        // finishes early.
        while (!loader.Finished() || round < 3)
        {
            ++round;
            for (int i = 1; i <= kCount; ++i)
            {
                const std::int32_t id = manager.InstanceIDFromPathAndLocalID("sharedassets0.assets", i);
                SerializedObjectIdentifier identifier;
                // Takes each local ID to an instance ID and back again, and expects the ID to be
                // available whether its object has been read yet or not.
                if (!manager.InstanceIDToSerializedObjectIdentifier(id, identifier) ||
                    identifier.localIdentifierInFile != i || !manager.IsInstanceIDAvailable(id))
                    ++mismatches;
            }
        }
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, mismatches);
    AwakeQueue queue(kMemTempAlloc);
    manager.MoveThreadedObjectsToAwakeQueue(queue);
    queue.RegisterInstanceIDs();
    manager.AwakeQueuedObjects(queue);
    const std::vector<std::int32_t> ids = IDsOf("sharedassets0.assets", kCount);
    for (int i = 0; i < kCount; ++i)
    {
        Track(ids[i]);
        LinkedObject* object = Live(ids[i]);
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(i + 1 < kCount ? ids[i + 1] : 0, object->link.GetInstanceID());
    }
}
