/*
 * Follows objects from creation through lookup by instance ID to deletion, along with the
 * process-wide tables behind them. Loading and managed wrappers are reached through hook tables,
 * which the tests replace with fakes that count or log their calls. The fixture starts the runtime
 * for each test and removes the hooks again before stopping it. Objects made in a test are deleted
 * there, and the threading test confirms that this empties the instance ID map.
 */
#include "Runtime/Foundation/Runtime/RuntimeInitialize.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Foundation/Containers/IntDenseHashMap.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Objects/TaggedObjectPtr.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

// Uses a local registry holding just these three entries, so the tables exist only between
// RunInitCallbacks and RunCleanupCallbacks. After cleanup the map and the event manager are null
// again, which leaves a clean start for later tests.
TEST(ObjectsRuntime, RegistryEntriesBuildAndFreeTheProcessWideTables)
{
    RuntimeCallbackRegistry registry;
    for (const RuntimeCallbackEntry* entry :
         {&kObjectRegistryRuntimeCallbacks, &kEventManagerRuntimeCallbacks, &kCommonStringsRuntimeCallbacks})
        EXPECT_TRUE(registry.Register(entry->initialize, entry->cleanUp, entry->order));
    registry.RunInitCallbacks();
    // Fatal on failure, because the next line dereferences the map.
    ASSERT_NE(GetInstanceIDMap(), nullptr);
    EXPECT_EQ(GetInstanceIDMap()->BucketCount(), 131072u);
    EXPECT_NE(GetEventManager(), nullptr);
    EXPECT_NE(CommonStrings::Find("TextMesh"), nullptr);
    registry.RunCleanupCallbacks();
    EXPECT_EQ(GetInstanceIDMap(), nullptr);
    EXPECT_EQ(GetEventManager(), nullptr);
    EXPECT_EQ(CommonStrings::Find(""), nullptr);
}

namespace
{
class ObjectLifetimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        UseTestObjectFor<ClassID::Transform>();
        StartTestObjectRuntime();
    }
    void TearDown() override
    {
        // The hook pointers are process-wide. Clearing them here also covers a test that stopped
        // early on a failed assertion.
        SetPersistentObjectManagerHooks(nullptr);
        SetManagedWrapperHooks(nullptr);
        StopTestObjectRuntime();
    }
};

Object* g_Loaded = nullptr;
int g_Loads = 0;
// Ignores the requested ID and hands out whatever the test placed in g_Loaded; null plays the part
// of an object that cannot be loaded yet.
Object* LoadOnDemand(std::int32_t)
{
    ++g_Loads;
    return g_Loaded;
}
const PersistentObjectManagerHooks kLoadHooks = {&LoadOnDemand, nullptr, nullptr, nullptr};

std::vector<std::string> g_WrapperCalls;
std::uint32_t NewPinned(void*)
{
    g_WrapperCalls.push_back("pin");
    // An arbitrary handle that is easy to recognise later in "free 77".
    return 77;
}
void FreeHandle(std::uint32_t handle)
{
    g_WrapperCalls.push_back("free " + std::to_string(handle));
}
void ClearWrapper(void*)
{
    g_WrapperCalls.push_back("clear");
}
const ManagedWrapperHooks kWrapperHooks = {&NewPinned, &FreeHandle, &ClearWrapper};
} // namespace

// The link holds an ID until a lookup succeeds and a pointer from then on. The load count shows
// it: the failed Get makes it 1, the successful one makes it 2, and the next Get leaves it there.
TEST_F(ObjectLifetimeTest, TaggedPointerResolvesItsInstanceIDOnceFound)
{
    SetPersistentObjectManagerHooks(&kLoadHooks);
    g_Loads = 0;
    g_Loaded = nullptr;
    TaggedObjectPtr<Object> link;
    EXPECT_TRUE(link.IsNull());
    link.SetInstanceID(10040);
    EXPECT_FALSE(link.IsResolved());
    EXPECT_EQ(link.GetInstanceID(), 10040);
    EXPECT_EQ(link.Get(), nullptr); // not loadable yet: the ID stays
    EXPECT_EQ(link.GetInstanceID(), 10040);

    g_Loaded = ProduceObject(ClassID::Transform, 10040, kMemBaseObject, kCreateObjectFromNonMainThread);
    EXPECT_EQ(link.Get(), g_Loaded);
    EXPECT_TRUE(link.IsResolved());
    EXPECT_EQ(link.Get(), g_Loaded);
    EXPECT_EQ(g_Loads, 2); // the resolved pointer is kept: no third load
    EXPECT_EQ(link.GetInstanceID(), 10040);

    Object* runtime = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
    TaggedObjectPtr<Object> negative;
    // IDs chosen by the runtime are negative, and the link must resolve those as well.
    negative.SetInstanceID(runtime->GetInstanceID());
    EXPECT_EQ(negative.Get(), runtime);
    DestroyAndFreeObject(g_Loaded);
    DeleteObject(runtime);
}

// The log follows the calls in turn. The first set pins, setting null clears and frees, and the
// repeated null adds nothing. The second set pins again, and deletion accounts for the last three
// entries.
TEST_F(ObjectLifetimeTest, ManagedWrapperIsPinnedAndReleasedWithTheObject)
{
    SetManagedWrapperHooks(&kWrapperHooks);
    g_WrapperCalls.clear();
    // Only the address matters; it stands in for a managed object.
    int managed = 0;
    Object* object = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
    object->SetManagedWrapper(&managed);
    EXPECT_EQ(object->GetWrapperHandle(), 77u);
    EXPECT_EQ(object->GetManagedWrapper(), &managed);
    object->SetManagedWrapper(nullptr);
    EXPECT_EQ(object->GetManagedWrapper(), nullptr);
    EXPECT_EQ(object->GetWrapperHandle(), 0u);
    object->SetManagedWrapper(nullptr); // none left: nothing to release
    object->SetManagedWrapper(&managed);
    DeleteObject(object);
    // Deleting clears the scripts' pointer before any destructor runs (destructors may call out to
    // scripts), then the base destructor releases the wrapper as usual.
    EXPECT_EQ(g_WrapperCalls,
              (std::vector<std::string>{"pin", "clear", "free 77", "pin", "clear", "clear", "free 77"}));
}

// Four threads create 500 objects each, so 2000 different IDs are expected.
TEST_F(ObjectLifetimeTest, ThreadsRegisteringAtOnceGetDistinctEvenIDs)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // Sized before any thread starts, and each thread appends only to its own inner vector, so the
    // vectors need no lock.
    std::vector<std::vector<Object*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; ++i)
            {
                Object* object = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
                made[t].push_back(object);
                // Other threads are still registering objects at this point, so the locking lookup
                // is used; the plain one appears only after the threads are joined.
                EXPECT_EQ(FindObjectByInstanceIDLocked(object->GetInstanceID()), object);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::set<std::int32_t> ids;
    for (const auto& list : made)
    {
        for (Object* object : list)
        {
            EXPECT_EQ(object->GetInstanceID() % 2, 0);
            // A set drops duplicates, so its final size reveals any ID that was handed out twice.
            ids.insert(object->GetInstanceID());
            EXPECT_EQ(FindObjectByInstanceID(object->GetInstanceID()), object);
        }
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // The set is sorted, so its last element is the ID closest to zero; generated IDs start at -12
    // and go down from there.
    EXPECT_EQ(*ids.rbegin(), -12);
    for (const auto& list : made)
    {
        for (Object* object : list)
            DeleteObject(object);
    }
    // Deleting an object also removes its entry from the map.
    EXPECT_EQ(GetInstanceIDMap()->Size(), 0u);
}
