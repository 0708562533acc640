// Transforms read from generated serialized files: bad links and values are repaired by
// CheckConsistency, and nothing loops on them before it runs.
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TransferBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace
{
// The stored layout of a transform, with references given as local IDs of the same file.
struct StoredTransform
{
    // The number by which other entries refer to this one in children and father.
    std::int32_t localID = 0;
    Vector3f position{0.0f, 0.0f, 0.0f};
    Quaternionf rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vector3f scale{1.0f, 1.0f, 1.0f};
    std::vector<std::int32_t> children;
    // 0 makes a null reference, so the transform is a root.
    std::int32_t father = 0;
};

// The record the writer visits; its field order is the transform's.
struct TransformRecord
{
    // Left null in the records built here, since these tests need no game object.
    PPtr<Object> gameObject;
    Quaternionf rotation;
    Vector3f position;
    Vector3f scale;
    std::vector<PPtr<Object>> children;
    PPtr<Object> father;

    static const char* GetTypeString() { return "Transform"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(rotation, "m_LocalRotation");
        transfer.Transfer(position, "m_LocalPosition");
        transfer.Transfer(scale, "m_LocalScale");
        transfer.Transfer(children, "m_Children");
        transfer.Transfer(father, "m_Father");
    }
};

// Writes a reference to local ID n of the same file as (0, n).
class SameFileResolver : public FileLocalReferenceResolver
{
public:
    // The resolver is used for writing alone; nothing is read through it, so a constant is enough.
    std::int32_t FileLocalToInstanceID(std::int32_t, std::int32_t) override { return 0; }
    void InstanceIDToFileLocal(std::int32_t instanceID, std::int32_t& fileID, std::int32_t& pathID) override
    {
        // The record's references hold local IDs where an instance ID would normally be, so the
        // number passes through unchanged. A child given as 7 is written as the pair (0, 7).
        fileID = 0;
        pathID = instanceID;
    }
};

class TransformLoadTest : public ManagerTestBase
{
protected:
    void SetUp() override { SetUpWithStubs({}); }

    // Turns each description into a record, serializes it and stores them all as "level0". Links
    // are written as given, without any check, which is how broken hierarchies get into the file.
    void WriteLevel(const std::vector<StoredTransform>& transforms)
    {
        TestSerializedFile description;
        SameFileResolver resolver;
        // The resolver is a local object installed globally, so it must be replaced before this
        // method returns.
        SetFileLocalReferenceResolver(&resolver);
        for (const StoredTransform& stored : transforms)
        {
            TransformRecord record{PPtr<Object>(), stored.rotation, stored.position, stored.scale, {},
                                   PPtr<Object>(stored.father)};
            for (std::int32_t child : stored.children)
                record.children.push_back(PPtr<Object>(child));
            TestFileObject entry;
            entry.localID = stored.localID;
            entry.classID = ClassID::Transform;
            // The option sends each reference through the installed resolver; without it the
            // references would not be written as file and local ID pairs.
            entry.data = WriteValue(record, TransferOptions::FileLocalReferences);
            description.objects.push_back(std::move(entry));
        }
        // Loading needs the persistent manager's own mapping again, to turn the stored pairs into
        // real instance IDs.
        SetFileLocalReferenceResolver(&GetPersistentObjectManager());
        WriteFile("level0", description);
    }

    // Maps the local ID to an instance ID and reads the object if it is not in memory yet. The
    // unchecked cast holds because the levels written here contain nothing but transforms; a
    // failed read stays null.
    Transform* Load(std::int32_t localID)
    {
        const std::int32_t id = GetPersistentObjectManager().InstanceIDFromPathAndLocalID("level0", localID);
        return static_cast<Transform*>(InstanceIDToObject(id));
    }

    // Loads in the order given, but the map iterates by ascending ID. Tests that depend on an
    // order therefore loop over their own list of IDs.
    std::map<std::int32_t, Transform*> LoadAll(const std::vector<std::int32_t>& localIDs)
    {
        std::map<std::int32_t, Transform*> loaded;
        for (std::int32_t localID : localIDs)
        {
            loaded[localID] = Load(localID);
            EXPECT_NE(loaded[localID], nullptr) << localID;
        }
        return loaded;
    }
};

// Copies the child list in order, so that a test can compare it as a whole or keep it while
// looking at other links.
std::vector<Transform*> Children(Transform& transform)
{
    std::vector<Transform*> children;
    for (int i = 0; i < transform.GetChildCount(); ++i)
        children.push_back(transform.GetChild(i));
    return children;
}
} // namespace

TEST_F(TransformLoadTest, ParentLoopIsBoundedBeforeRepairAndCutByCheckConsistency)
{
    // 1 and 2 are each other's parent; 3 hangs below the loop; 4 is its own parent.
    WriteLevel({{1, {1, 0, 0}, {}, {1, 1, 1}, {2, 3}, 2},
                {2, {0, 1, 0}, {}, {1, 1, 1}, {1}, 1},
                {3, {0, 0, 1}, {}, {1, 1, 1}, {}, 1},
                {4, {0, 0, 0}, {}, {1, 1, 1}, {4}, 4}});
    // Created before loading, so the count below includes messages from the load as well as from
    // the repair.
    ManagerLogCapture log;
    std::map<std::int32_t, Transform*> t = LoadAll({3, 1, 2, 4});

    // Every walk ends on the unrepaired data.
    Transform* below = t[3];
    // The results of these calls are not looked at. What matters is that they return, since
    // following fathers from 3 gives 1, 2, 1, 2 without end.
    below->GetPosition();
    below->GetLocalToWorldMatrix();
    below->InverseTransformPoint(Vector3f(1.0f, 2.0f, 3.0f));
    below->GetWorldToLocalMatrix();
    // At least 1 and 2 lie above 3. The exact depth is left open because a loop has none.
    EXPECT_GE(below->GetDepth(), 2);
    // 4 is not among the ancestors of 3, so the search cannot stop by finding it and has to be
    // ended by the bound.
    EXPECT_FALSE(below->IsChildOf(t[4]));
    t[1]->SendTransformChanged(kPositionChanged);
    t[4]->SendTransformChanged(kPositionChanged);
    t[4]->GetLossyScale();
    EXPECT_EQ(t[1]->FindByPath("x"), nullptr);

    // The order decides where the loop is cut. Going up from 3 reaches 1 first, so 1 loses its
    // father and becomes the root; starting elsewhere could cut another link.
    for (std::int32_t localID : {3, 1, 2, 4})
        t[localID]->CheckConsistency();

    // One message for the loop of 1 and 2, one for 4 being its own parent.
    EXPECT_EQ(log.CountContaining("its own ancestor"), 2);
    EXPECT_EQ(t[1]->GetParent(), nullptr) << "the loop is cut where the way up from 3 enters it";
    EXPECT_EQ(Children(*t[1]), (std::vector<Transform*>{t[2], t[3]}));
    EXPECT_EQ(t[2]->GetParent(), t[1]);
    // 2 listed 1 as its child, but 1 no longer has a father, so the entry has to go as well.
    EXPECT_EQ(t[2]->GetChildCount(), 0);
    EXPECT_EQ(t[3]->GetRoot(), t[1]);
    EXPECT_EQ(t[4]->GetParent(), nullptr);
    EXPECT_EQ(t[4]->GetChildCount(), 0);
    // 2 lies at local x = 0 below 1 at x = 1, which gives 0 + 1 = 1. The loop no longer adds to
    // the sum.
    EXPECT_NEAR(t[2]->GetPosition().x, 1.0f, 1e-6f);
}

TEST_F(TransformLoadTest, NonFiniteValuesBecomeZeroAndTheRotationIdentity)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Position and scale are repaired by component: the NaN x and the infinite y become 0 while
    // their neighbours stay. The rotation has one bad component too but is replaced as a whole,
    // because single components of a quaternion have no meaning of their own.
    WriteLevel({{1, {nan, 1.0f, 2.0f}, {nan, 0.0f, 0.0f, 0.0f}, {1.0f, infinity, 1.0f}, {}, 0}});
    Transform* t = Load(1);
    ASSERT_NE(t, nullptr);
    t->CheckConsistency();
    EXPECT_EQ(t->GetLocalPosition(), Vector3f(0.0f, 1.0f, 2.0f));
    EXPECT_EQ(t->GetLocalRotation(), Quaternionf::Identity());
    EXPECT_EQ(t->GetLocalScale(), Vector3f(1.0f, 0.0f, 1.0f));
    EXPECT_EQ(t->GetScaleClass(), 2);
}

TEST_F(TransformLoadTest, ChildListIsRepairedAgainstTheFathers)
{
    // 6 lists 7 twice, a missing object and 8, whose father is 9; 9 does not list 8.
    WriteLevel({{6, {}, {}, {1, 1, 1}, {7, 99, 7, 8}, 0},
                {7, {}, {}, {1, 1, 1}, {}, 6},
                {8, {}, {}, {1, 1, 1}, {}, 9},
                {9, {}, {}, {1, 1, 1}, {}, 0}});
    std::map<std::int32_t, Transform*> t = LoadAll({6, 7, 8, 9});
    // Created after loading, so the counts below belong to CheckConsistency alone.
    ManagerLogCapture log;
    // The children and 9 are checked before 6, the transform with the faulty list.
    for (std::int32_t localID : {7, 8, 9, 6})
        t[localID]->CheckConsistency();

    // Of the stored list 7, 99, 7, 8 one 7 remains: 99 does not exist, the second 7 is a duplicate
    // and 8 names 9 as its father. Each of the three faults is reported once.
    EXPECT_EQ(Children(*t[6]), (std::vector<Transform*>{t[7]}));
    // The father link wins over the child lists, so 9 gains 8 although it did not list it.
    EXPECT_EQ(Children(*t[9]), (std::vector<Transform*>{t[8]}));
    EXPECT_EQ(log.CountContaining("CheckConsistency: Transform child is linked multiple times to parent; removed "
                                  "extraneous links from parent"),
              1);
    EXPECT_EQ(log.CountContaining("CheckConsistency: Transform child can't be loaded"), 1);
    EXPECT_EQ(log.CountContaining("CheckConsistency: Transform child has another parent"), 1);
}

namespace
{
// Reads through the manager's own hook: refuses one ID, or destroys a chosen transform after a
// chosen read.
const PersistentObjectManagerHooks* gManagerHooks = nullptr;
// The hook is a plain function that receives just an instance ID, so what it should do is passed
// in these globals.
std::int32_t gRefused = 0;
std::int32_t gDestroyAfterReading = 0;
// Doubles as the sign that the destruction has happened, since the hook sets it to null.
Transform* gDestroyed = nullptr;

// The original hook finishes the read first, so the object asked for exists before the chosen
// transform is destroyed and can still be returned afterwards.
Object* ReadThroughTheManager(std::int32_t instanceID)
{
    if (instanceID == gRefused)
        return nullptr;
    Object* read = gManagerHooks->readObject(instanceID);
    if (instanceID == gDestroyAfterReading && gDestroyed != nullptr)
    {
        // Out of the hierarchy first (its children become roots), so no link is left to it.
        Transform* victim = gDestroyed;
        // Cleared before the links are undone, so that a further read of the same ID during that
        // work cannot start a second destruction.
        gDestroyed = nullptr;
        // Each pass takes the first child out of the list, so the count falls until the loop ends.
        // Counting an index upwards would skip children as the list shrinks.
        while (victim->GetChildCount() > 0)
            victim->GetChild(0)->RemoveFromParent();
        victim->RemoveFromParent();
        DestroyObjectImmediate(victim);
    }
    return read;
}
} // namespace

// A subtree walk reads the children it reaches through links not resolved yet. Reading one may run
// code that destroys a transform of the walk, even the one whose link is being resolved: the walk
// leaves it, touches nothing of it afterwards (the sanitizer build sees any use of the freed
// transform or of its child list) and goes on with the transforms above it.
TEST_F(TransformLoadTest, AWalkLeavesATransformDestroyedWhileReadingItsChild)
{
    // 5 > 4 > 1 > (2, 3)
    WriteLevel({{1, {}, {}, {1, 1, 1}, {2, 3}, 4},
                {2, {}, {}, {1, 1, 1}, {}, 1},
                {3, {}, {}, {1, 1, 1}, {}, 1},
                {4, {}, {}, {1, 1, 1}, {1}, 5},
                {5, {}, {}, {1, 1, 1}, {4}, 0}});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const std::int32_t ownerID = manager.InstanceIDFromPathAndLocalID("level0", 1);
    const std::int32_t childID = manager.InstanceIDFromPathAndLocalID("level0", 2);
    // Kept for two purposes: the replacement hook forwards its reads to it, and it is put back at
    // the end.
    gManagerHooks = GetPersistentObjectManagerHooks();
    // A copy in which one entry is replaced, so the other hooks go on working as before.
    PersistentObjectManagerHooks hooks = *gManagerHooks;
    hooks.readObject = &ReadThroughTheManager;
    SetPersistentObjectManagerHooks(&hooks);

    // Refusing the read keeps the link from 1 to 2 unresolved when the level loads, so that the
    // later walk is the one to read 2.
    gRefused = childID; // 2 stays unread, its link an ID
    // Loading 5 also brings in 4 and 1, as the lookups below confirm.
    Transform* top = Load(5);
    ASSERT_NE(top, nullptr);
    Transform* owner = static_cast<Transform*>(FindObjectByInstanceID(ownerID));
    ASSERT_NE(owner, nullptr);
    Transform* middle = owner->GetParent();
    ASSERT_NE(middle, nullptr);
    // The setup depends on this: if 2 were in memory already, the walk would not call the hook for
    // it.
    ASSERT_EQ(FindObjectByInstanceID(childID), nullptr);

    // From here 2 can be read, and reading it destroys 1, the transform whose child list the walk
    // is in at that moment.
    gRefused = 0;
    gDestroyAfterReading = childID;
    gDestroyed = owner;
    // Goes down from 5 through 4 to 1, and resolving the link to 2 triggers the hook. The walk
    // then has to leave 1 and return to 4.
    top->SetPositionSilently(Vector3f(1.0f, 2.0f, 3.0f));
    // Put back before the local copy goes out of scope.
    SetPersistentObjectManagerHooks(gManagerHooks);

    EXPECT_EQ(gDestroyed, nullptr) << "2 was read by the walk";
    EXPECT_EQ(FindObjectByInstanceID(ownerID), nullptr);
    Object* child = FindObjectByInstanceID(childID);
    // 2 outlives its former parent as a root, because the hook detached it before destroying 1.
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(static_cast<Transform*>(child)->GetParent(), nullptr);
    // 5 still has 4 as its child, and 4 has lost 1, the one child it had.
    EXPECT_EQ(top->GetChildCount(), 1);
    EXPECT_EQ(middle->GetChildCount(), 0);
}

TEST_F(TransformLoadTest, FieldsCarryTheirTypesAndFlagsAndCopiesLeaveTheHierarchyOut)
{
    Transform source(kMemBaseObject, kCreateObjectDefault);
    source.CacheClassID();
    source.Reset();
    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    // The flags are a mask of required bits: further bits on a node are ignored, and a mask of 0
    // requires none.
    struct Row
    {
        const char* path;
        const char* type;
        std::uint32_t metaFlags;
    };
    const Row rows[] = {
        {"m_GameObject", "PPtr<GameObject>", 0x10041},   {"m_LocalRotation", "Quaternionf", 0x800},
        {"m_LocalPosition", "Vector3f", 0x800},          {"m_LocalScale", "Vector3f", 0x800},
        {"m_Children", "vector", 0x10041},               {"m_Children.Array.data", "PPtr<Transform>", 0},
        {"m_Father", "PPtr<Transform>", 0x10001},
    };
    for (const Row& row : rows)
    {
        const TypeTree* node = FindTypeTreeChildByPath(tree, row.path);
        ASSERT_NE(node, nullptr) << row.path;
        EXPECT_STREQ(node->m_Type.c_str(), row.type) << row.path;
        EXPECT_EQ(node->m_MetaFlag & row.metaFlags, row.metaFlags) << row.path;
    }
    EXPECT_STREQ(tree.m_Type.c_str(), "Transform");

    TypeTree copyTree;
    // The same object described for an in-memory copy lacks both hierarchy links, so a copy does
    // not claim the children or the father of its source.
    GenerateTypeTree(source, copyTree, TransferOptions::InMemoryCopy);
    EXPECT_EQ(FindTypeTreeChildByPath(copyTree, "m_Children"), nullptr);
    EXPECT_EQ(FindTypeTreeChildByPath(copyTree, "m_Father"), nullptr);

    // A stream read recomputes the scale class from the stored scale.
    source.SetLocalScale(Vector3f(-2.0f, -2.0f, -2.0f));
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, source, 0);
    Transform target(kMemBaseObject, kCreateObjectDefault);
    ReadObjectFromMemory(target, bytes, 0);
    EXPECT_EQ(target.GetLocalScale(), Vector3f(-2.0f, -2.0f, -2.0f));
    // None of the stored fields holds the scale class, so the target has to derive it from the
    // scale it has just read.
    EXPECT_EQ(target.GetScaleClass(), 6);
}

TEST_F(TransformLoadTest, RandomLinkGraphsEndAsConsistentForests)
{
    constexpr int kCount = 12;
    // The fixed seed makes a run repeatable. The generator carries on from round to round, so the
    // 60 graphs differ.
    std::mt19937 random(1234);
    for (int round = 0; round < 60; ++round)
    {
        // All twelve are created before the first record is filled in, so that a record can refer
        // to transforms that come later in the list.
        std::vector<Transform*> transforms;
        for (int i = 0; i < kCount; ++i)
            transforms.push_back(
                static_cast<Transform*>(ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault)));
        // Fathers and child lists drawn independently: loops, self links, duplicates, strangers, gaps.
        for (Transform* t : transforms)
        {
            TransformRecord record{PPtr<Object>(), Quaternionf::Identity(), Vector3f(1.0f, 0.0f, 0.0f), Vector3f::one,
                                   {}, PPtr<Object>()};
            // On average one transform in four gets no father. The others may draw themselves or
            // one of their own descendants.
            if (random() % 4 != 0)
                record.father = PPtr<Object>(transforms[random() % kCount]->GetInstanceID());
            // Gives 0 to 3 children, about one in eight of which is an ID that the test expects to
            // belong to no object.
            const int childCount = static_cast<int>(random() % 4);
            for (int c = 0; c < childCount; ++c)
                record.children.push_back(random() % 8 == 0 ? PPtr<Object>(-999998)
                                                             : PPtr<Object>(transforms[random() % kCount]->GetInstanceID()));
            // Written without the file-local option, so the references stay instance IDs and point
            // straight at the transforms in memory.
            ReadObjectFromMemory(*t, WriteValue(record), 0);
        }
        // These walks run on the broken links before any repair in this round, so simply getting
        // through the loop is the check.
        for (Transform* t : transforms)
        {
            t->AwakeAfterLoad(kAwakeLoadedOnDemand);
            t->GetPosition();
            t->GetLocalToWorldMatrix();
            t->InverseTransformPoint(Vector3f::one);
            t->SendTransformChanged(kPositionChanged);
        }
        // A shuffled copy, because the forest has to come out consistent whatever the order of
        // repair. The original list stays as it is for the checks and the deletion.
        std::vector<Transform*> order = transforms;
        std::shuffle(order.begin(), order.end(), random);
        for (Transform* t : order)
            t->CheckConsistency();

        // The links are compared after all twelve repairs are done, because repairing one
        // transform can change the lists of another.
        for (Transform* t : transforms)
        {
            // In a chain of twelve the lowest transform has eleven above it, so a depth of 12 or
            // more would mean that a loop is left.
            EXPECT_LT(t->GetDepth(), kCount) << "round " << round;
            if (Transform* father = t->GetParent())
            {
                const std::vector<Transform*> siblings = Children(*father);
                // Exactly 1 rules out both a father that does not know its child and a duplicate
                // entry. The loop below tests the other direction, from the list back to the
                // father.
                EXPECT_EQ(std::count(siblings.begin(), siblings.end(), t), 1) << "round " << round;
            }
            for (Transform* child : Children(*t))
                EXPECT_EQ(child->GetParent(), t) << "round " << round;
        }
        for (Transform* t : transforms)
            DeleteObject(t);
    }
}
