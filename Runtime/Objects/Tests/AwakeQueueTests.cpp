/*
 * Checks the order in which AwakeQueue awakes objects: by class bucket first, then within a bucket
 * by script execution order or instance ID. The fixture replaces engine classes with TestObject,
 * which writes each awake into a shared log, and the tests compare that log with the expected IDs.
 * Objects made without an explicit ID get IDs that count down, so an object made later has the
 * lower ID.
 */
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The cast holds because the fixture registers TestObject as the script class.
int ScriptOrder(Object* script)
{
    return static_cast<TestObject*>(script)->executionOrder;
}

class AwakeQueueTest : public testing::Test
{
protected:
    // Classes are registered before the runtime starts, and the log and order function are set
    // last, before a test makes its first object.
    void SetUp() override
    {
        UseTestObjectFor<ClassID::GameObject>();
        UseTestObjectFor<ClassID::Transform>();
        UseTestObjectFor<ClassID::Rigidbody>();
        UseTestObjectFor<ClassID::Rigidbody2D>();
        UseTestObjectFor<ClassID::Canvas>();
        UseTestObjectFor<ClassID::Animator>();
        UseTestObjectFor<ClassID::TerrainData>();
        UseTestObjectFor<ClassID::MonoBehaviour>();
        UseTestObjectFor<ClassID::TimeManager>();
        UseTestObjectFor<ClassID::RenderSettings>();
        UseTestObjectFor<ClassID::Texture2D>();
        StartTestObjectRuntime();
        TestObject::awakeLog = &log;
        SetScriptExecutionOrderFunction(&ScriptOrder);
    }
    // Deletes the objects while the runtime is still up, then clears the static log pointer, which
    // would otherwise outlast the fixture's log. An object that a test deletes itself must not be
    // in made, or it would be deleted twice.
    void TearDown() override
    {
        for (Object* object : made)
            DeleteObject(object);
        TestObject::awakeLog = nullptr;
        SetScriptExecutionOrderFunction(nullptr);
        StopTestObjectRuntime();
    }

    // Passes ID 0 so that the runtime picks one, and records the object for TearDown.
    Object* Make(int classID, int executionOrder = 0)
    {
        Object* object = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
        static_cast<TestObject*>(object)->executionOrder = executionOrder;
        made.push_back(object);
        return object;
    }
    std::vector<std::int32_t> AwokenIDs() const
    {
        std::vector<std::int32_t> ids;
        for (const auto& entry : log)
            ids.push_back(entry.first);
        return ids;
    }

    std::vector<Object*> made;
    // Instance ID and awake mode of each awake, in the order they happened.
    std::vector<std::pair<std::int32_t, int>> log;
};
} // namespace

// Uses no fixture, so it starts and stops its own runtime.
TEST(AwakeQueueBuckets, FollowTheClassOrder)
{
    UseTestObjectFor<ClassID::Transform>();
    StartTestObjectRuntime();
    struct Case
    {
        const char* name;
        int classID;
        int bucket;
    };
    // Both kinds of manager share bucket 0, and class ID 16, which has no registered class, is
    // expected in the asset bucket 1.
    const Case cases[] = {
        {"global manager", ClassID::TimeManager, 0}, {"level manager", ClassID::RenderSettings, 0},
        {"texture asset", ClassID::Texture2D, 1},    {"material asset", ClassID::Material, 1},
        {"rigid body", ClassID::Rigidbody, 2},       {"2D rigid body", ClassID::Rigidbody2D, 2},
        {"canvas", ClassID::Canvas, 3},              {"game object", ClassID::GameObject, 4},
        {"transform", ClassID::Transform, 4},        {"collider", ClassID::BoxCollider, 4},
        {"animator", ClassID::Animator, 5},          {"terrain data", ClassID::TerrainData, 6},
        {"script", ClassID::MonoBehaviour, 7},       {"unregistered", 16, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AwakeQueueBucketForClass(c.classID), c.bucket) << c.name;
    StopTestObjectRuntime();
}

// Covers buckets 0 to 7 in one queue, with four scripts in the last one to test the order inside
// it.
TEST_F(AwakeQueueTest, AwakesBucketByBucketWithScriptsByExecutionOrder)
{
    Object* gameObject = Make(ClassID::GameObject);
    Object* body = Make(ClassID::Rigidbody);
    Object* lateScript = Make(ClassID::MonoBehaviour, 0);
    Object* earlyScript = Make(ClassID::MonoBehaviour, -100);
    Object* tieLow = Make(ClassID::MonoBehaviour, 5);
    Object* tieHigh = Make(ClassID::MonoBehaviour, 5);
    Object* terrain = Make(ClassID::TerrainData);
    Object* animator = Make(ClassID::Animator);
    Object* canvas = Make(ClassID::Canvas);
    Object* texture = Make(ClassID::Texture2D);
    Object* manager = Make(ClassID::TimeManager);

    AwakeQueue queue(kMemBaseObject);
    // Smaller than the eleven objects added below, so the reservation must not act as a limit.
    queue.Reserve(4);
    // The order of adding differs from the expected one, and tieHigh goes in before tieLow, so a
    // queue that merely kept insertion order would fail.
    for (Object* object : {gameObject, lateScript, earlyScript, tieHigh, tieLow, terrain, animator, canvas, texture,
                           body, manager})
        queue.Add(*object);
    queue.AwakeAll(kAwakeLoadedOnDemand);

    // Equal execution orders: the higher instance ID first (IDs count down, so tieLow's is higher).
    const std::vector<std::int32_t> expected = {
        manager->GetInstanceID(),     texture->GetInstanceID(), body->GetInstanceID(),
        canvas->GetInstanceID(),      gameObject->GetInstanceID(), animator->GetInstanceID(),
        terrain->GetInstanceID(),     earlyScript->GetInstanceID(), lateScript->GetInstanceID(),
        tieLow->GetInstanceID(),      tieHigh->GetInstanceID()};
    EXPECT_EQ(AwokenIDs(), expected);
    // The mode given to AwakeAll must reach each object unchanged.
    for (const auto& entry : log)
        EXPECT_EQ(entry.second, kAwakeLoadedOnDemand);
}

TEST_F(AwakeQueueTest, RigidBodyBeforeItsGameObjectInEitherOrder)
{
    Object* gameObject = Make(ClassID::GameObject);
    Object* body = Make(ClassID::Rigidbody2D);
    // Runs both insertion orders on the same two objects, with a cleared log and a new queue each
    // time. Bucket 2 comes before bucket 4, so the body is first in both runs.
    for (bool bodyFirst : {false, true})
    {
        log.clear();
        AwakeQueue queue(kMemBaseObject);
        queue.Add(bodyFirst ? *body : *gameObject);
        queue.Add(bodyFirst ? *gameObject : *body);
        queue.AwakeAll(kAwakeCreatedAtRuntime);
        EXPECT_EQ(AwokenIDs(), (std::vector<std::int32_t>{body->GetInstanceID(), gameObject->GetInstanceID()}));
    }
}

TEST_F(AwakeQueueTest, DestroyedObjectsAndEmptyQueuesAwakeNothing)
{
    AwakeQueue empty(kMemBaseObject);
    empty.AwakeAll(kAwakeCreatedAtRuntime);
    empty.AwakeAllByInstanceID(kAwakeCreatedAtRuntime);
    EXPECT_TRUE(log.empty());

    Object* kept = Make(ClassID::Transform);
    // Made without Make, because the test deletes it and TearDown must not do so again.
    Object* doomed = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
    AwakeQueue queue(kMemBaseObject);
    queue.Add(*doomed);
    queue.Add(*kept);
    // Deleted while still queued: AwakeAll has to pass over it and still awake the object behind
    // it.
    DeleteObject(doomed);
    queue.AwakeAll(kAwakeCreatedAtRuntime);
    EXPECT_EQ(AwokenIDs(), std::vector<std::int32_t>{kept->GetInstanceID()});
}

// Buckets keep their order, but scripts ignore execution order here. The script with order -50 was
// made first and so has the higher ID, which puts it after the one with order 50.
TEST_F(AwakeQueueTest, ByInstanceIDSortsEveryBucketAscending)
{
    Object* first = Make(ClassID::Transform);
    Object* second = Make(ClassID::Transform);
    Object* script = Make(ClassID::MonoBehaviour, -50);
    Object* otherScript = Make(ClassID::MonoBehaviour, 50);
    AwakeQueue queue(kMemBaseObject);
    for (Object* object : {first, script, second, otherScript})
        queue.Add(*object);
    queue.AwakeAllByInstanceID(kAwakeThreadedIntegration);
    EXPECT_EQ(AwokenIDs(), (std::vector<std::int32_t>{second->GetInstanceID(), first->GetInstanceID(),
                                                      otherScript->GetInstanceID(), script->GetInstanceID()}));
}

TEST_F(AwakeQueueTest, ManagersFirstThenTheRestAndLoadingThreadObjectsRegisterTogether)
{
    // Objects made by the loading thread carry their IDs but are not in the map yet.
    Object* manager = ProduceObject(ClassID::RenderSettings, 10002, kMemBaseObject, kCreateObjectFromNonMainThread);
    Object* transform = ProduceObject(ClassID::Transform, 10004, kMemBaseObject, kCreateObjectFromNonMainThread);
    // Added by hand, since these objects bypass Make and TearDown still has to delete them.
    made.push_back(manager);
    made.push_back(transform);
    AwakeQueue queue(kMemBaseObject);
    queue.Add(*transform);
    queue.Add(*manager);
    // Queuing alone must not publish an object; lookups find it after RegisterInstanceIDs.
    EXPECT_EQ(FindObjectByInstanceID(10002), nullptr);
    queue.RegisterInstanceIDs();
    EXPECT_EQ(FindObjectByInstanceID(10002), manager);
    EXPECT_EQ(FindObjectByInstanceID(10004), transform);

    // Awakes the managers on their own and empties their bucket, so the AwakeAll below must add
    // 10004 to the log without repeating 10002.
    queue.AwakeBucketByInstanceID(0, kAwakeThreadedIntegration);
    queue.ClearBucket(0);
    EXPECT_EQ(AwokenIDs(), std::vector<std::int32_t>{10002});
    queue.AwakeAll(kAwakeThreadedIntegration);
    EXPECT_EQ(AwokenIDs(), (std::vector<std::int32_t>{10002, 10004}));
    queue.ClearAll();
    // Bucket 4 is the transform's, so it held an entry until ClearAll.
    EXPECT_TRUE(queue.Bucket(4).empty());
}
