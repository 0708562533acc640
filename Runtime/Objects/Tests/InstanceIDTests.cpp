/*
 * Tests how instance IDs tie objects, references and the persistence layer together, and the hash
 * map underneath. The fixture supplies test factories, starts the runtime and clears the
 * persistence hooks afterwards. Hook functions write what they are asked into one global log,
 * which each test that installs them resets first. The map tests need no runtime: they use made-up
 * pointers as values and check probing, resizing and agreement with a standard map.
 */
#include "Runtime/Foundation/Containers/IntDenseHashMap.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
// Stand-ins for the texture classes, so that links typed with them are checked against their IDs.
class TestTexture : public TestObject
{
public:
    using TestObject::TestObject;
    static constexpr int kClassID = ClassID::Texture;
};

// Derives from TestTexture as Texture2D does from Texture, so a typed reference that passes the
// class ID check also gets a valid C++ cast.
class TestTexture2D : public TestTexture
{
public:
    using TestTexture::TestTexture;
    static constexpr int kClassID = ClassID::Texture2D;
};

Object* ProduceTestTexture2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestTexture2D, label)(label, mode, ClassID::Texture2D);
}

class InstanceIDTest : public testing::Test
{
protected:
    void SetUp() override
    {
        UseTestObjectFor<ClassID::Transform>();
        // Spelled out by hand because the object must really be a TestTexture2D: the typed
        // reference test casts to that type.
        SetClassImplementation(ClassID::Texture2D, {static_cast<int>(sizeof(TestTexture2D)), &ProduceTestTexture2D,
                                                    nullptr, nullptr, nullptr});
        UseTestObjectFor<ClassID::TimeManager>();
        UseTestObjectFor<ClassID::MonoBehaviour>();
        StartTestObjectRuntime();
    }
    void TearDown() override
    {
        // Done before the stop, so that nothing deleted while the runtime shuts down reaches the
        // test hooks.
        SetPersistentObjectManagerHooks(nullptr);
        StopTestObjectRuntime();
    }

    // Instance ID 0 makes ProduceObject draw the next runtime ID.
    Object* Make(int classID) { return ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault); }
};

// Keys whose first bucket in a 32-bucket map is the same.
std::vector<std::int32_t> KeysWithSameFirstBucket(std::size_t count)
{
    std::vector<std::int32_t> keys;
    // The map has 32 buckets, so the low five bits of the hash choose the first one. The search
    // begins at the reference key, so the first result is always 2.
    const std::uint32_t target = InstanceIDMap::Hash(2) & 31u;
    for (std::int32_t key = 2; keys.size() < count; key += 2)
    {
        if ((InstanceIDMap::Hash(static_cast<std::uint32_t>(key)) & 31u) == target)
            keys.push_back(key);
    }
    return keys;
}

// A distinct, 16-byte aligned pointer value that must never be dereferenced. n must be at least 1,
// since 0 would give null, which Find returns for a missing key.
Object* FakeObject(std::uintptr_t n)
{
    return reinterpret_cast<Object*>(n * 16);
}
} // namespace

TEST_F(InstanceIDTest, RuntimeIDsCountDownFromMinus12ThenFromMinus10002)
{
    Object* first = Make(ClassID::Transform);
    Object* second = Make(ClassID::Transform);
    EXPECT_EQ(first->GetInstanceID(), -12);
    EXPECT_EQ(second->GetInstanceID(), -14);
    // Moves the counter on so that the next ID is -10002. IDs already handed out, here -12 and
    // -14, stay valid.
    ReserveRuntimeInstanceIDs();
    Object* third = Make(ClassID::Transform);
    EXPECT_EQ(third->GetInstanceID(), -10002);
    ReserveRuntimeInstanceIDs(); // already below -10000: no change
    Object* fourth = Make(ClassID::Transform);
    EXPECT_EQ(fourth->GetInstanceID(), -10004);

    // A deleted object's ID is never handed out again.
    DeleteObject(fourth);
    Object* fifth = Make(ClassID::Transform);
    EXPECT_EQ(fifth->GetInstanceID(), -10006);
    EXPECT_EQ(FindObjectByInstanceID(-10004), nullptr);
    for (Object* object : {first, second, third, fifth})
        DeleteObject(object);
}

TEST_F(InstanceIDTest, FlagWordHoldsLabelHideFlagsPersistentAndClassID)
{
    Object* object = Make(ClassID::Texture2D);
    EXPECT_EQ(object->GetMemoryLabel(), kMemBaseObject);
    EXPECT_EQ(object->GetClassID(), ClassID::Texture2D);
    // The class ID fills the top 12 bits of the 32-bit word: 28 for Texture2D is stored as 28 <<
    // 20.
    EXPECT_EQ(object->GetFlagWord() >> 20, 28u);
    EXPECT_NE(object->GetFlagWord() & Object::kHeapBlockBit, 0u);
    EXPECT_EQ(object->GetFlagWord() & (1u << 14), 0u);

    const std::uint32_t before = object->GetFlagWord();
    // Only four bits are kept, so 0x1F becomes 0xF. The comparison below shows that the fifth bit
    // does not spill into a neighbouring field.
    object->SetHideFlags(0x1F);
    EXPECT_EQ(object->GetHideFlags(), 0xF);
    EXPECT_EQ(object->GetFlagWord() & ~Object::kHideFlagsMask, before & ~Object::kHideFlagsMask);
    object->SetPersistent(true);
    EXPECT_TRUE(object->IsPersistent());
    EXPECT_EQ(object->GetHideFlags(), 0xF);
    // Cleared before deletion, because DeleteObject turns to the persistence hooks for a
    // persistent object and this test installs none.
    object->SetPersistent(false);
    DeleteObject(object);

    // Objects on the temporary stack are not heap blocks; freed under their own label.
    Object* temporary = ProduceObject(ClassID::Transform, 0, kMemTempAlloc, kCreateObjectDefault);
    EXPECT_EQ(temporary->GetMemoryLabel(), kMemTempAlloc);
    EXPECT_EQ(temporary->GetFlagWord() & Object::kHeapBlockBit, 0u);
    DeleteObject(temporary);
}

TEST_F(InstanceIDTest, FindAllDerivedObjectsCountsAndSorts)
{
    std::vector<Object*> made;
    // Even i makes a Texture2D and odd i a Transform, so the textures get -12, -16 and -20 and the
    // Transforms -14 and -18.
    for (int i = 0; i < 5; ++i)
        made.push_back(Make(i % 2 ? ClassID::Transform : ClassID::Texture2D));
    Object* file = ProduceObject(ClassID::Transform, 10002, kMemBaseObject, kCreateObjectDefault);
    made.push_back(file);

    // A null list just counts. The three are the two Transforms and the file object 10002; all six
    // objects derive from Object.
    EXPECT_EQ(Object::FindAllDerivedObjects(ClassID::Component, nullptr, false), 3);
    EXPECT_EQ(Object::FindAllDerivedObjects(ClassID::Object, nullptr, false), 6);

    dynamic_array<std::int32_t> ids;
    ids.push_back(777); // existing entries stay in front
    EXPECT_EQ(Object::FindAllDerivedObjects(ClassID::Component, &ids, true), 3);
    // Only the newly added part is sorted. Sorting the whole list would move 777 between -14 and
    // 10002.
    const std::vector<std::int32_t> expectedIDs = {777, -18, -14, 10002};
    EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.end()), expectedIDs);

    dynamic_array<Object*> pointers;
    EXPECT_EQ(Object::FindAllDerivedObjectPointers(ClassID::Texture, &pointers, true), 3);
    ASSERT_EQ(pointers.size(), 3u);
    // Pointers are sorted by instance ID and not by address: -20, -16, -12.
    EXPECT_EQ(pointers[0]->GetInstanceID(), -20);
    EXPECT_EQ(pointers[2]->GetInstanceID(), -12);
    for (Object* object : made)
        DeleteObject(object);
}

namespace
{
// Keeps what a listener saw during the destroy call, since the object can no longer be asked
// afterwards.
struct DestroyProbe
{
    std::int32_t idSeen = 0;
    Object* foundDuringCall = nullptr;
    int calls = 0;
};

void RecordDestroyed(void* userData, Object* sender, int kind)
{
    DestroyProbe* probe = static_cast<DestroyProbe*>(userData);
    if (kind != kObjectEventDestroyed)
        return;
    ++probe->calls;
    probe->idSeen = sender->GetInstanceID();
    // Looks the sender up by its own ID from inside the callback, which shows whether the map
    // entry still exists at that moment.
    probe->foundDuringCall = FindObjectByInstanceID(sender->GetInstanceID());
}
} // namespace

TEST_F(InstanceIDTest, UnregisterCallsListenersWhileTheIDStillFindsTheObject)
{
    Object* object = Make(ClassID::Transform);
    DestroyProbe first, second;
    object->AddEvent(&RecordDestroyed, &first);
    object->AddEvent(&RecordDestroyed, &second);
    // Saved now, because the object is gone when the ID is looked up again.
    const std::int32_t id = object->GetInstanceID();
    // The counter is static and keeps running across tests, so only the difference means anything.
    const int destroyedBefore = TestObject::destroyedCount;
    DeleteObject(object);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.idSeen, id);
    EXPECT_EQ(first.foundDuringCall, object);
    EXPECT_EQ(FindObjectByInstanceID(id), nullptr);
    EXPECT_EQ(TestObject::destroyedCount, destroyedBefore + 1);
    EXPECT_EQ(GetEventEntriesInUse(), 0u);
}

namespace
{
// Records the calls made to the hooks. While loadable is null, both read hooks deliver nothing; a
// test sets it to make a read succeed.
struct PersistenceLog
{
    std::vector<std::pair<std::int32_t, int>> unpersisted;
    std::vector<std::int32_t> reads;
    std::vector<std::int32_t> threadedReads;
    bool mappedWhenUnpersisted = false;
    Object* loadable = nullptr;
};
PersistenceLog g_Persistence;

Object* HookReadObject(std::int32_t id)
{
    g_Persistence.reads.push_back(id);
    return g_Persistence.loadable;
}
Object* HookReadObjectThreaded(std::int32_t id)
{
    g_Persistence.threadedReads.push_back(id);
    return g_Persistence.loadable;
}
bool HookIsAvailable(std::int32_t id)
{
    return id == 20000;
}
void HookMakeUnpersistent(std::int32_t id, int mode)
{
    g_Persistence.unpersisted.emplace_back(id, mode);
    // Checks the order of steps: the mapping must be dropped while the object can still be found
    // by its ID.
    g_Persistence.mappedWhenUnpersisted = FindObjectByInstanceID(id) != nullptr;
}
// Static, because SetPersistentObjectManagerHooks is handed its address and the hooks are used
// long after that call.
const PersistentObjectManagerHooks kHooks = {&HookReadObject, &HookReadObjectThreaded, &HookIsAvailable,
                                             &HookMakeUnpersistent};
} // namespace

TEST_F(InstanceIDTest, DeletingAPersistentObjectDropsItsFileMappingFirst)
{
    g_Persistence = PersistenceLog{};
    SetPersistentObjectManagerHooks(&kHooks);
    Object* file = ProduceObject(ClassID::Transform, 10002, kMemBaseObject, kCreateObjectDefault);
    file->SetPersistent(true);
    DeleteObject(file);
    ASSERT_EQ(g_Persistence.unpersisted.size(), 1u);
    // Deleting a live object passes mode 1, while deletion by an ID that is not live passes 0, as
    // checked at the end of this test.
    EXPECT_EQ(g_Persistence.unpersisted[0], std::make_pair(10002, 1));
    EXPECT_TRUE(g_Persistence.mappedWhenUnpersisted);

    // The no-lock and locked deletions leave the mapping alone.
    Object* other = ProduceObject(ClassID::Transform, 10004, kMemBaseObject, kCreateObjectDefault);
    other->SetPersistent(true);
    DeleteObjectNoLock(other);
    Object* third = ProduceObject(ClassID::Transform, 10006, kMemBaseObject, kCreateObjectDefault);
    third->SetPersistent(true);
    DeleteObjectLocked(third);
    // Still one entry: neither 10004 nor 10006 reached the hook, although both objects were
    // persistent.
    EXPECT_EQ(g_Persistence.unpersisted.size(), 1u);

    DeleteObjectByInstanceID(10008); // not live: the mapping is still dropped
    EXPECT_EQ(g_Persistence.unpersisted.back(), std::make_pair(10008, 0));
    DeleteObject(nullptr);
}

// Resolving looks for a live object first. If there is none, a positive file ID goes to the read
// hook, while 0 and negative runtime IDs give null without asking.
TEST_F(InstanceIDTest, ReferencesResolveLiveObjectsAndLoadOnlyFileObjects)
{
    g_Persistence = PersistenceLog{};
    SetPersistentObjectManagerHooks(&kHooks);
    Object* runtime = Make(ClassID::Transform);
    PPtr<Object> reference(runtime);
    EXPECT_EQ(reference.GetInstanceID(), runtime->GetInstanceID());
    EXPECT_EQ(reference.Dereference(), runtime);
    EXPECT_EQ(PPtr<Object>().Dereference(), nullptr);
    EXPECT_EQ(PPtr<Object>(nullptr).GetInstanceID(), 0);

    // The reference holds an ID and not a pointer, so it can outlive the object and then resolves
    // to null.
    const std::int32_t gone = runtime->GetInstanceID();
    DeleteObject(runtime);
    EXPECT_EQ(reference.Dereference(), nullptr); // runtime objects are gone for good
    EXPECT_TRUE(g_Persistence.reads.empty());

    EXPECT_EQ(InstanceIDToObject(0), nullptr);
    EXPECT_TRUE(g_Persistence.reads.empty());
    EXPECT_EQ(InstanceIDToObject(10010), nullptr); // unmapped file ID: asked, nothing delivered
    EXPECT_EQ(g_Persistence.reads, std::vector<std::int32_t>{10010});

    Object* loaded = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
    g_Persistence.loadable = loaded;
    // No live object has ID 20000, so the read hook runs and its result is returned as it is, even
    // though that object's own ID is a runtime one.
    EXPECT_EQ(PPtr<Object>(20000).Dereference(), loaded);
    EXPECT_TRUE(IsObjectAvailable(20000));
    // The ID is neither live nor known to the availability hook, which accepts just 20000. The
    // next ID is available simply because its object is live.
    EXPECT_FALSE(IsObjectAvailable(gone));
    EXPECT_TRUE(IsObjectAvailable(loaded->GetInstanceID()));
    DeleteObject(loaded);
}

TEST_F(InstanceIDTest, TypedReferencesReadALinkToAnotherClassAsNull)
{
    Object* transform = Make(ClassID::Transform);
    auto* texture = static_cast<TestTexture2D*>(Make(ClassID::Texture2D));
    const std::int32_t transformID = transform->GetInstanceID();
    const std::int32_t textureID = texture->GetInstanceID();

    // The check follows the class table through kClassID: a Texture2D satisfies a link to Texture
    // as well as one to its own class.
    EXPECT_EQ(PPtr<TestTexture2D>(textureID).Dereference(), texture); // the class itself
    EXPECT_EQ(PPtr<TestTexture>(textureID).Dereference(), texture);   // a class derived from it
    EXPECT_EQ(static_cast<TestTexture*>(PPtr<TestTexture>(textureID)), texture);
    EXPECT_EQ(PPtr<TestTexture>(textureID).DereferenceVariant(), texture);

    // The object is live, but Transform does not derive from Texture. All three ways of resolving
    // must give null here and not a pointer of the wrong type.
    EXPECT_EQ(PPtr<TestTexture>(transformID).Dereference(), nullptr);
    EXPECT_EQ(static_cast<TestTexture*>(PPtr<TestTexture>(transformID)), nullptr);
    EXPECT_EQ(PPtr<TestTexture>(transformID).DereferenceVariant(), nullptr);
    EXPECT_EQ(PPtr<Object>(transformID).Dereference(), transform); // untyped links stay unchecked

    DeleteObject(transform);
    DeleteObject(texture);
}

TEST_F(InstanceIDTest, OtherThreadsLookUpUnderTheLockAndReadThreaded)
{
    g_Persistence = PersistenceLog{};
    SetPersistentObjectManagerHooks(&kHooks);
    Object* live = Make(ClassID::Transform);
    const std::int32_t id = live->GetInstanceID();
    Object* foundLive = nullptr;
    // Starts as a non-null dummy, so the null expected below proves that the worker stored a
    // result.
    Object* foundMissing = reinterpret_cast<Object*>(1);
    std::thread worker([&] {
        foundLive = InstanceIDToObjectThreadSafe(id);
        foundMissing = InstanceIDToObjectThreadSafe(10020);
    });
    // The worker writes to these locals and to the hook log without a lock, so nothing may be read
    // before the join.
    worker.join();
    EXPECT_EQ(foundLive, live);
    EXPECT_EQ(foundMissing, nullptr);
    // A missing file ID goes to the threaded read hook here, and the main-thread hook is not
    // called.
    EXPECT_EQ(g_Persistence.threadedReads, std::vector<std::int32_t>{10020});
    EXPECT_TRUE(g_Persistence.reads.empty());
    DeleteObject(live);
}

TEST_F(InstanceIDTest, ClearLoadedInstanceIDsZeroesLiveEntriesOnly)
{
    Object* live = Make(ClassID::Transform);
    std::int32_t ids[] = {live->GetInstanceID(), 10030, 0, -9998};
    // Zeroes the entries whose ID belongs to a live object. IDs without one, whether file or
    // runtime, stay as they are, and the live object itself is not touched.
    ClearLoadedInstanceIDs(ids, 4);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 10030);
    EXPECT_EQ(ids[3], -9998);
    EXPECT_EQ(InstanceIDToObjectChecked(live->GetInstanceID()), live);
    // A live object of another class counts as not found: the Transform gives null, the
    // MonoBehaviour is returned.
    EXPECT_EQ(InstanceIDToMonoBehaviour(live->GetInstanceID()), nullptr);
    Object* script = Make(ClassID::MonoBehaviour);
    EXPECT_EQ(InstanceIDToMonoBehaviour(script->GetInstanceID()), script);
    EXPECT_EQ(InstanceIDToMonoBehaviour(0), nullptr);
    DeleteObject(script);
    DeleteObject(live);
}

TEST(IntDenseHashMap, RemovalThenInsertionOnTheSameProbeSequenceReusesTheDeletedBucket)
{
    InstanceIDMap map;
    // All three keys start probing at the same bucket, which forces collisions in the default map
    // of 32 buckets.
    const std::vector<std::int32_t> keys = KeysWithSameFirstBucket(3);
    map.Insert(keys[0], FakeObject(1));
    map.Insert(keys[1], FakeObject(2));
    EXPECT_TRUE(map.Erase(keys[0]));
    EXPECT_EQ(map.DeletedCount(), 1u);
    // ElementCount includes deleted buckets: one live key and one deleted bucket make 2. The next
    // insertion takes over the deleted bucket, so the count stays at 2 while DeletedCount drops to
    // 0.
    EXPECT_EQ(map.ElementCount(), 2u);
    // An erased bucket must stay marked as deleted. If it became empty, the probe for keys[1]
    // would stop there and miss it.
    EXPECT_EQ(map.Find(keys[1]), FakeObject(2)); // still reached past the deleted bucket
    map.Insert(keys[2], FakeObject(3));
    EXPECT_EQ(map.DeletedCount(), 0u);
    EXPECT_EQ(map.ElementCount(), 2u);
    EXPECT_EQ(map.Find(keys[2]), FakeObject(3));
    EXPECT_EQ(map.Find(keys[0]), nullptr);
}

TEST(IntDenseHashMap, ShrinksAtTheInsertionAfterARemoval)
{
    InstanceIDMap map(0x20000);
    EXPECT_EQ(map.BucketCount(), 131072u);
    // The keys run from -12 down to -1012. Insertions alone do not shrink an oversized map.
    for (std::int32_t i = 0; i < 501; ++i)
        map.Insert(-12 - 2 * i, FakeObject(i + 1));
    EXPECT_EQ(map.BucketCount(), 131072u);
    map.Erase(-12);
    EXPECT_EQ(map.BucketCount(), 131072u); // removal never rehashes
    // The removal left 500 live entries. This insertion rebuilds the map for them, going from
    // 131072 to 2048 buckets, and then adds the 501st.
    map.Insert(-5000, FakeObject(9));
    EXPECT_EQ(map.BucketCount(), 2048u);
    EXPECT_EQ(map.Size(), 501u);
    EXPECT_EQ(map.DeletedCount(), 0u);
    EXPECT_EQ(map.Find(-14), FakeObject(2));
}

TEST(IntDenseHashMap, GrowsPastHalfFullAndKeepsExistingEntries)
{
    struct Case
    {
        const char* name;
        std::size_t inserted;
        std::size_t buckets;
    };
    // A 32-bucket map holds 16 entries, and the 17th doubles it to 64. The 33rd doubles it again
    // to 128; continuing this way, the 513th leads to 2048, where 1000 entries still fit.
    const Case cases[] = {{"half of 32 fits", 16, 32}, {"one more doubles", 17, 64}, {"33 in 128", 33, 128},
                          {"1000 in 2048", 1000, 2048}};
    for (const Case& c : cases)
    {
        InstanceIDMap map;
        for (std::size_t i = 0; i < c.inserted; ++i)
            map.Insert(static_cast<std::int32_t>(2 * i + 2), FakeObject(i + 1));
        EXPECT_EQ(map.BucketCount(), c.buckets) << c.name;
        // Inserting a key that exists returns false and keeps the first value.
        EXPECT_FALSE(map.Insert(2, FakeObject(99))) << c.name;
        EXPECT_EQ(map.Find(2), FakeObject(1)) << c.name;
    }
    EXPECT_EQ(InstanceIDMap::BucketCountFor(500, 2048), 2048u);
    // 1024 entries fill exactly half of 2048 buckets and leave no room for another, so the size
    // doubles.
    EXPECT_EQ(InstanceIDMap::BucketCountFor(1024, 2048), 4096u);
}

TEST(IntDenseHashMap, AgreesWithAStandardMapOverRandomOperations)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937 random(1234);
    InstanceIDMap map;
    std::unordered_map<std::int32_t, Object*> reference;
    for (int step = 0; step < 200000; ++step)
    {
        // Gives the even keys from -4000 to 3998. The cast comes before the subtraction, because
        // random() is unsigned and a negative result would wrap around.
        std::int32_t key = static_cast<std::int32_t>(random() % 4000) * 2 - 4000;
        // The map reserves this key as a marker. Its replacement, 4000, lies just outside the
        // random range and so does not coincide with another key.
        if (key == InstanceIDMap::kDeletedKey)
            key = 4000;
        const int action = static_cast<int>(random() % 3);
        if (action == 0)
        {
            // The added 1 keeps the value from being null, so a null from Find can only mean that
            // the key is missing.
            Object* value = FakeObject(random() % 1000 + 1);
            const bool inserted = map.Insert(key, value);
            // Insert has to match emplace: true for a new key, false with the old value kept for
            // an existing one.
            EXPECT_EQ(inserted, reference.emplace(key, value).second);
        }
        else if (action == 1)
        {
            EXPECT_EQ(map.Erase(key), reference.erase(key) == 1);
        }
        else
        {
            auto found = reference.find(key);
            ASSERT_EQ(map.Find(key), found == reference.end() ? nullptr : found->second);
        }
    }
    EXPECT_EQ(map.Size(), reference.size());
    // The two marker keys cannot be stored: inserting one returns false, and looking up the
    // deleted marker finds nothing even when deleted buckets exist.
    EXPECT_FALSE(map.Insert(InstanceIDMap::kDeletedKey, FakeObject(1)));
    EXPECT_FALSE(map.Insert(InstanceIDMap::kEmptyKey, FakeObject(1)));
    EXPECT_EQ(map.Find(InstanceIDMap::kDeletedKey), nullptr);
    // Live entries and deleted buckets together fill at most half of the map, which leaves empty
    // buckets for an unsuccessful probe to end on.
    EXPECT_LE(map.ElementCount() * 2, map.BucketCount());
}
