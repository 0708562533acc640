// Damaged values and links in files read through the real loading path: the repair after loading
// (CheckConsistency) runs before anything uses them.
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/Tests/LevelLoadingTestSupport.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <vector>

using namespace Morvo;

namespace
{
class DamagedData : public LevelLoadingTest
{
protected:
    // Serializes the description and stores it in the test's data folder, where the loading code
    // finds it by name. Binary mode keeps the bytes exactly as they were produced.
    void WriteFile(const std::string& name, const TestSerializedFile& description)
    {
        const ByteArray bytes = WriteSerializedFile(description);
        std::ofstream out(m_DataFolder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};
} // namespace

// Writes a time manager's file, overwrites its first values with unusable ones, loads it and
// checks both the repaired values and their effect. A fixed step near zero or a huge time scale
// would otherwise make the fixed-step loop run practically without end.
TEST_F(DamagedData, StoredTimeValuesAreRepairedOnLoadAndTheFixedStepLoopEnds)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* name;
        float stored[3]; // fixed step, maximum step, time scale, in their stored order
        // The values expected after the repair. The maximum step has no column, as it is checked
        // only by its relation to the fixed step.
        float fixedStep;
        float timeScale;
    };
    // NaN falls back to a default, 0.02 for the step and 1 for the scale, while a number out of
    // range moves to the nearest limit: 1e-30 becomes the minimum step, and both 1e30 and infinity
    // become a scale of 100.
    const Row rows[] = {
        {"fixed step NaN", {kNaN, 1.0f / 3.0f, 1.0f}, 0.02f, 1.0f},
        {"fixed step 1e-30", {1e-30f, 1.0f / 3.0f, 1.0f}, TimeManager::kMinimumFixedDeltaTime, 1.0f},
        {"time scale NaN", {0.02f, 1.0f / 3.0f, kNaN}, 0.02f, 1.0f},
        {"time scale infinite", {0.02f, 1.0f / 3.0f, kInfinity}, 0.02f, 100.0f},
        {"time scale 1e30", {0.02f, 1.0f / 3.0f, 1e30f}, 0.02f, 100.0f},
        {"everything NaN", {kNaN, kNaN, kNaN}, 0.02f, 1.0f},
        {"tiny step, huge scale, huge maximum", {1e-30f, 1e30f, 1e30f}, TimeManager::kMinimumFixedDeltaTime, 100.0f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TimeManager* source = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
        // The description keeps the serialized bytes, so the source can be deleted here and the
        // object examined later comes from the file alone.
        TestSerializedFile description = DescribeObjectsAsFile({source});
        DeleteObject(source);
        ASSERT_GE(description.objects[0].data.size(), sizeof(row.stored));
        // The three floats are the first 12 bytes of the object's data; the size check above keeps
        // this copy inside the buffer.
        std::memcpy(description.objects[0].data.data(), row.stored, sizeof(row.stored));
        // The row's distance from the array start is its index, which gives the files time0 to
        // time6, one per row.
        const std::string name = "time" + std::to_string(&row - rows);
        WriteFile(name, description);
        // Read on the loading side, then integrated as a level's objects are.
        PersistentObjectManager& manager = GetPersistentObjectManager();
        LoadProgress progress;
        ASSERT_EQ(0, manager.LoadFileCompletelyThreaded(name, nullptr, nullptr, -1, false, progress));
        // Integration has to come before the lookup below, which expects the finished object.
        manager.IntegrateAllThreadedObjects();
        // The file holds a single object, so its local ID is 1.
        TimeManager* time = static_cast<TimeManager*>(InstanceIDToObject(manager.InstanceIDFromPathAndLocalID(name, 1)));
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->GetFixedDeltaTime(), row.fixedStep);
        EXPECT_EQ(time->GetTimeScale(), row.timeScale);
        EXPECT_FALSE(std::isnan(time->GetMaximumDeltaTime()));
        // Comparisons with NaN are false, so a NaN maximum would fail here as well; the check
        // before it just names the cause more clearly.
        EXPECT_GE(time->GetMaximumDeltaTime(), time->GetFixedDeltaTime());

        // Frames as the player loop runs them: the loop must end every frame, with no more steps
        // than the frame's game time holds.
        FakeFrameClock clock;
        clock.now = 10.0;
        // The clock is set to its start value before it is attached and the time reset, so the
        // first frame measures 0.5 seconds and not a jump from zero.
        time->SetFrameClock(&clock);
        time->ResetTime();
        for (int frame = 0; frame < 4; ++frame)
        {
            clock.now += 0.5;
            time->Update();
            const double frameTime = time->GetCurTime();
            long steps = 0;
            // The cap turns an endless loop into a failed expectation below instead of a hanging
            // test.
            while (time->StepFixedTime() && steps < 10'000'000)
                ++steps;
            // With a game time of 0.33 and a fixed step of 0.02 the quotient is cut to 16, so up
            // to 18 steps are accepted.
            EXPECT_LE(steps, static_cast<long>(frameTime / time->GetFixedDeltaTime()) + 2) << "frame " << frame;
        }
        // The clock is a local of this iteration, so the manager has to let go of it before it
        // goes out of scope.
        time->SetFrameClock(nullptr);
        DeleteObject(time);
        GetPersistentObjectManager().UnloadUnusedSerializedFiles();
    }
}

namespace
{
// A stored link to local ID n of the same file.
void AppendLink(std::vector<std::uint8_t>& data, std::int32_t localID)
{
    // A link is two 32-bit values, 8 bytes: file index 0, meaning the same file, and then the
    // local ID. A local ID of 0 serves as the empty link, as for the father of a root.
    const std::int32_t link[2] = {0, localID};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(link);
    data.insert(data.end(), bytes, bytes + sizeof(link));
}

void AppendInt(std::vector<std::uint8_t>& data, std::int32_t value)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    data.insert(data.end(), bytes, bytes + sizeof(value));
}

// A transform's stored bytes with its child list and father replaced: the component's game-object
// link, rotation, position and scale (48 bytes) stay.
void SetTransformLinks(ByteArray& data, const std::vector<std::int32_t>& children, std::int32_t father)
{
    constexpr std::size_t kLinksStart = 8 + 16 + 12 + 12;
    // The 4 extra bytes stand for the child count that must follow the fixed part. In a helper
    // function a failed ASSERT returns from the helper alone; the calling test goes on, already
    // marked as failed.
    ASSERT_GE(data.size(), kLinksStart + 4);
    // The fixed part is copied and everything after it rebuilt, so the length follows the new
    // list. Two children and a father give 48 + 4 + 2 * 8 + 8 = 76 bytes.
    std::vector<std::uint8_t> bytes(data.begin(), data.begin() + kLinksStart);
    AppendInt(bytes, static_cast<std::int32_t>(children.size()));
    for (std::int32_t child : children)
        AppendLink(bytes, child);
    AppendLink(bytes, father);
    data.assign(bytes.begin(), bytes.end());
}

// A game object's stored bytes with one more component entry (class ID, link) at the list's end.
void AppendComponentEntry(ByteArray& data, int classID, std::int32_t localID)
{
    std::int32_t count = 0;
    std::memcpy(&count, data.data(), sizeof(count));
    // The data starts with the component count, followed by entries of 12 bytes, a class ID of 4
    // and a link of 8. With one component the list ends at 4 + 12 = 16.
    const std::size_t end = 4 + static_cast<std::size_t>(count) * 12;
    std::vector<std::uint8_t> bytes(data.begin(), data.end());
    std::vector<std::uint8_t> entry;
    AppendInt(entry, classID);
    AppendLink(entry, localID);
    // Inserting at the list's end moves the fields behind it back by 12 bytes without changing
    // them.
    bytes.insert(bytes.begin() + static_cast<long>(end), entry.begin(), entry.end());
    ++count;
    // The count has to grow with the list, or a reader would take the new entry for the fields
    // that follow. The pointer is taken again because the insertion may have moved the buffer.
    std::memcpy(bytes.data(), &count, sizeof(count));
    data.assign(bytes.begin(), bytes.end());
}
} // namespace

// Links of the wrong class or shape, read through the loading thread and the integration: each
// level loads with its hierarchy repaired (every child listed once, by its own father), and the
// next replacing load destroys it without touching freed memory or looping.
TEST_F(DamagedData, HierarchyLinksOfTheWrongClassOrShapeAreRepairedWhenTheLevelLoads)
{
    // Local IDs: 1 Root, 2 its transform, 3 Child, 4 its transform (below Root), 5 Other, 6 its transform.
    enum : std::int32_t
    {
        // Local IDs count from 1 in the order the objects are described, so the data of an ID is
        // at objects[ID - 1].
        kRoot = 1,
        kRootTransform = 2,
        kChild = 3,
        kChildTransform = 4,
        kOther = 5,
        kOtherTransform = 6,
    };
    struct Case
    {
        const char* name;
        // Each case changes the bytes of an intact description, so a single link is wrong and the
        // rest of the hierarchy is as it should be.
        void (*damage)(TestSerializedFile& file);
        const char* message; // reported while loading
    };
    const Case cases[] = {
        {"a child listed twice",
         [](TestSerializedFile& file) {
             // The list names transform 4 twice, and the father 0 leaves Root without a parent.
             SetTransformLinks(file.objects[kRootTransform - 1].data, {kChildTransform, kChildTransform}, 0);
         },
         "linked multiple times to parent"},
        {"a transform listing itself as its child",
         [](TestSerializedFile& file) {
             // The transform's father remains Root's transform, so its own entry in its child list
             // contradicts the father it stores.
             SetTransformLinks(file.objects[kChildTransform - 1].data, {kChildTransform}, kRootTransform);
         },
         "Transform child has another parent"},
        {"a father that is a game object",
         [](TestSerializedFile& file) {
             // Root's transform still lists this child, but the child's father link now leads to
             // the game object Root, which is no transform.
             SetTransformLinks(file.objects[kChildTransform - 1].data, {}, kRoot);
         },
         "Transform child has another parent"},
        {"a child that is a game object",
         [](TestSerializedFile& file) {
             // The valid child stays first, so the repair has to drop the second entry without
             // losing the first.
             SetTransformLinks(file.objects[kRootTransform - 1].data, {kChildTransform, kOther}, 0);
         },
         "Transform child can't be loaded"},
        {"a game object listing another one's transform",
         [](TestSerializedFile& file) { AppendComponentEntry(file.objects[kOther - 1].data, ClassID::Transform, kChildTransform); },
         "Failed to load component"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        GameObject* root = MakeRuntimeObject("Root");
        GameObject* child = MakeRuntimeObject("Child", root);
        GameObject* other = MakeRuntimeObject("Other");
        std::vector<Object*> sources;
        for (GameObject* gameObject : {root, child, other})
        {
            // Each game object is followed at once by its transform, the component at index 0.
            // This order produces the local IDs 1 to 6 that the damage functions rely on.
            sources.push_back(gameObject);
            sources.push_back(gameObject->GetComponentAtIndex(0));
        }
        TestSerializedFile description = DescribeObjectsAsFile(sources);
        // Child goes with Root, its parent, so two calls remove all three. This has to follow the
        // description, which reads the live objects, and precede the load, so that the originals
        // are not among the transforms checked later.
        for (GameObject* gameObject : {root, other})
            DestroyObjectImmediate(gameObject);
        // The damage functions index this list without checks of their own.
        ASSERT_EQ(description.objects.size(), 6u);
        test.damage(description);
        WriteFile("level0", description);

        // Capturing starts before the load because the repair reports its message while loading.
        LogCapture log;
        PreloadOperation* operation = LoadLevel("Menu", kLoadLevelReplacingScene);
        ASSERT_NE(nullptr, operation);
        // The load runs in the background, so the checks have to wait for it; the operation is
        // released once it is no longer needed.
        PreloadScheduler::Get().WaitForAll();
        operation->Release();
        // On failure the first captured message is printed, which shows what the load reported
        // instead.
        EXPECT_TRUE(log.Contains(test.message)) << (log.Texts().empty() ? "" : log.Texts().front());

        dynamic_array<Object*> transforms(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Transform, &transforms, true);
        for (Object* object : transforms)
        {
            Transform* transform = static_cast<Transform*>(object);
            EXPECT_NE(transform->GetParent(), transform);
            // Looks from the parent downwards: each entry must exist, name this transform as its
            // parent and differ from the entries after it. Comparing with later entries is enough,
            // since each pair is then met once.
            for (int i = 0; i < transform->GetChildCount(); ++i)
            {
                Transform* listed = transform->GetChild(i);
                ASSERT_NE(listed, nullptr);
                EXPECT_EQ(listed->GetParent(), transform);
                for (int j = i + 1; j < transform->GetChildCount(); ++j)
                    EXPECT_NE(transform->GetChild(j), listed);
            }
            // Looks from the child upwards, which the loop above cannot cover: a transform whose
            // father does not list it would go unnoticed there. Counting the entries tells a
            // missing one (0) from a repeated one (2).
            if (Transform* father = transform->GetParent())
            {
                int listed = 0;
                for (int i = 0; i < father->GetChildCount(); ++i)
                    listed += father->GetChild(i) == transform ? 1 : 0;
                EXPECT_EQ(listed, 1);
            }
        }
        dynamic_array<Object*> gameObjects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::GameObject, &gameObjects, true);
        for (Object* object : gameObjects)
        {
            GameObject* gameObject = static_cast<GameObject*>(object);
            for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            {
                Component* component = gameObject->GetComponentAtIndex(i);
                ASSERT_NE(component, nullptr);
                // A component belongs to one game object. In the last case Other lists Child's
                // transform too, and that extra entry must be gone, since the transform can name
                // only one owner.
                EXPECT_EQ(component->GetGameObject(), gameObject);
            }
        }
    }
    // The last damaged level goes the way a scene goes when the next one replaces it.
    UnloadCurrentScene();
}
