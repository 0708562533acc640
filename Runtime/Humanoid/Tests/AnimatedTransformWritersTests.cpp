/*
 * Checks how animated values and skeleton poses reach scene transforms, and when the objects
 * concerned hear of it. The fixture builds a rig with three children, each with a listening
 * component whose callback appends the object's name and change mask to g_Changes. The tests write
 * through the batch functions, which stay silent, and then send the notifications in a separate
 * call; root channels and exposed transforms notify as they are written. Steps within a test build
 * on the state left by earlier ones, so the list is cleared between them.
 */
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/AnimatedTransformWriters.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// "<game object> <mask>" for every change notification a listening component received.
std::vector<std::string> g_Changes;

// A listener that destroys this game object when it hears of a change (a script could).
GameObject* g_DestroyOnChange = nullptr;

void RecordTransformChanged(Object* receiver, int, MessageData& data)
{
    g_Changes.push_back(std::string(static_cast<Component*>(receiver)->GetGameObject()->GetName()) + " " +
                        std::to_string(data.GetInt()));
    // The exchange empties the pointer before the destruction starts, so the object is destroyed
    // once, on the first notification, even if destroying it causes further ones.
    if (GameObject* doomed = std::exchange(g_DestroyOnChange, nullptr))
        DestroyObjectImmediate(doomed);
}

void SupplyClasses()
{
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
    UseRecordingComponentFor<ClassID::MeshFilter>();
}

void RegisterListener()
{
    // The callback is registered with an int parameter because it reads the mask through GetInt.
    // MeshFilter serves here only as the class that carries the listener.
    RegisterMessageCallback(ClassID::MeshFilter, kOnTransformChanged, &RecordTransformChanged, kMessageParameterInt);
}

AnimatorValueBinding Record(std::int32_t kind, Transform* target)
{
    AnimatorValueBinding record;
    record.kind = kind;
    record.target = target;
    // A record without a target gets instance ID 0.
    record.targetInstanceID = target != nullptr ? target->GetInstanceID() : 0;
    return record;
}

// rig / A, rig / B, rig / C; every game object listens to its change notifications.
class AnimatedTransformWritersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyClasses, &RegisterListener);
        rig = Make("rig", nullptr);
        a = Make("A", rig);
        b = Make("B", rig);
        c = Make("C", rig);
        // Values are numbered per type: positions 0 to 3, quaternion 0, scale 0. The binding
        // records in the first test follow this same order.
        const std::uint32_t types[] = {kValuePosition, kValuePosition, kValuePosition, kValuePosition,
                                       kValueQuaternion, kValueScale};
        ValueArrayConstant* layout = CreateValueArrayConstantFromTypes(types, 6, arena);
        values = CreateValueArray(*layout, arena);
        // Position i holds i + 1 in its first three lanes, so a transform's position shows which
        // slot it was given.
        for (int i = 0; i < 4; ++i)
            values->m_PositionValues[i] = float4(float(i + 1), float(i + 1), float(i + 1), 0.0f);
        // A rotation of length 2 about Y.
        values->m_QuaternionValues[0] = float4(0.0f, 2.0f * std::sin(0.25f), 0.0f, 2.0f * std::cos(0.25f));
        values->m_ScaleValues[0] = float4(2, 2, 2, 1);
        // Drops whatever building the hierarchy recorded, so that each test starts with an empty
        // list.
        g_Changes.clear();
    }
    void TearDown() override
    {
        // A test may end with the pointer still set; clearing it keeps a later test from
        // destroying an object that no longer exists.
        g_DestroyOnChange = nullptr;
        StopSceneRuntime();
    }

    static Transform* Make(const char* name, Transform* parent)
    {
        GameObject* gameObject = MakeGameObject(name, {ClassID::Transform, ClassID::MeshFilter});
        auto* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        transform->Reset();
        if (parent != nullptr)
            transform->SetParent(parent, 0);
        return transform;
    }

    // Value arrays, layouts, skeletons and poses are allocated here and live as long as the
    // fixture, which gtest creates anew for each test.
    BlobBlockAllocator arena;
    Transform *rig = nullptr, *a = nullptr, *b = nullptr, *c = nullptr;
    ValueArray* values = nullptr;
};
} // namespace

TEST_F(AnimatedTransformWritersTest, ValuesGoToTheirTransformsSilentlyAndTheBatchNotifiesEachChildOnce)
{
    // An unbound position still takes its value; the root's own position is skipped.
    using namespace AnimatorBindingKind;
    // The n-th position record takes the n-th position value, whether or not it has a usable
    // target. B is third and so gets 3, although the record before it is unbound.
    AnimatorValueBinding records[] = {Record(TransformPosition, a), Record(TransformPosition, nullptr),
                                      Record(TransformPosition, b), Record(TransformPosition, rig),
                                      Record(TransformRotation, a), Record(TransformScale, c)};
    AnimatorBindingConstant constant;
    constant.transforms = records;
    constant.transformCount = 6;
    // The mask is passed on as it stands. It is the 3 that the root test sees for position and
    // rotation, plus the 8 that appears there once a scale is written.
    constant.transformChangeMask = 11;
    SetTransformValues(constant, *values, rig);
    EXPECT_EQ(a->GetLocalPosition(), Vector3f(1, 1, 1));
    EXPECT_EQ(b->GetLocalPosition(), Vector3f(3, 3, 3));
    EXPECT_EQ(rig->GetLocalPosition(), Vector3f(0, 0, 0));
    const Quaternionf& q = a->GetLocalRotation();
    // The stored quaternion has length 2, so these values show that it was normalised on the way
    // in.
    EXPECT_NEAR(q.y, std::sin(0.25f), 1e-5f);
    EXPECT_NEAR(q.w, std::cos(0.25f), 1e-5f);
    EXPECT_TRUE(g_Changes.empty());

    g_Changes.clear();
    // The final true limits the batch to the children, so rig is missing from the expected list;
    // the call with false further down includes it.
    SendAnimatedTransformChanges(*rig, constant, nullptr, true);
    // The scaled child also hears the setter that reclassified its scale.
    EXPECT_EQ(g_Changes, (std::vector<std::string>{"C 11", "A 11", "B 11", "C 11"}));
    EXPECT_NEAR(c->GetLossyScale().x, 2.0f, 1e-6f);

    g_Changes.clear();
    constant.transformChangeMask = 3;
    SendAnimatedTransformChanges(*rig, constant, nullptr, false);
    EXPECT_EQ(g_Changes, (std::vector<std::string>{"rig 3", "A 3", "B 3", "C 3"}));

    // The current values read back in the same order.
    ValueArray* read = CreateValueArray(*CreateValueArrayConstantFromTypes(
                                            std::vector<std::uint32_t>{kValuePosition, kValuePosition, kValuePosition,
                                                                       kValuePosition, kValueQuaternion, kValueScale}
                                                .data(),
                                            6, arena),
                                        arena);
    // Reading goes into a fresh array, so matching numbers can only have come from the transforms.
    ReadTransformValues(6, *read, records);
    EXPECT_EQ(read->m_PositionValues[2], float4(3, 3, 3, 0));
    EXPECT_EQ(read->m_PositionValues[1], float4(0, 0, 0, 0)); // unbound: left as it was
    // The scale went in with 1 in the fourth lane and comes back with 0, since a transform keeps
    // three components.
    EXPECT_EQ(read->m_ScaleValues[0], float4(2, 2, 2, 0));

    // A receiver that destroys a later child: the batch passes over it.
    g_Changes.clear();
    // A is told first, and its callback destroys B before the batch gets there. C must still be
    // reached although the list of children has become shorter.
    g_DestroyOnChange = b->GetGameObject();
    SendAnimatedTransformChanges(*rig, constant, nullptr, true);
    EXPECT_EQ(g_Changes, (std::vector<std::string>{"A 3", "C 3"}));
}

TEST_F(AnimatedTransformWritersTest, TheRootsOwnChannelsComeWithOneNotification)
{
    AnimatorBindingConstant constant;
    // Index 3 selects the fourth position, (4, 4, 4). The scale index keeps its default here, and
    // the mask of 3 shows that no scale is written.
    constant.rootPositionIndex = 3;
    constant.rootRotationIndex = 0;
    SetRootTransformChannels(constant, *values, *rig);
    EXPECT_EQ(rig->GetLocalPosition(), Vector3f(4, 4, 4));
    EXPECT_NEAR(rig->GetLocalRotation().y, std::sin(0.25f), 1e-5f);
    EXPECT_EQ(g_Changes, (std::vector<std::string>{"rig 3", "A 3", "B 3", "C 3"}));

    g_Changes.clear();
    constant.rootScaleIndex = 0;
    SetRootTransformChannels(constant, *values, *rig);
    // Three channels are written, yet each listener is told once, with a mask that now includes
    // scale.
    EXPECT_EQ(g_Changes, (std::vector<std::string>{"rig 11", "A 11", "B 11", "C 11"}));
    // A's own scale is untouched; the 2 is inherited from the rig.
    EXPECT_NEAR(a->GetLossyScale().x, 2.0f, 1e-6f);
}

TEST_F(AnimatedTransformWritersTest, SkeletonPosesWriteEveryBoundNodeButTheRoot)
{
    Skeleton* skeleton = CreateSkeleton(3, 0, arena);
    SkeletonPose* pose = CreateSkeletonPose(*skeleton, arena);
    // The root node's translation must not reach the rig, which is expected to stay at the origin.
    pose->m_X.Get()[0].t = float4(5, 5, 5, 0);
    pose->m_X.Get()[1].t = float4(1, 0, 0, 0);
    pose->m_X.Get()[1].q = float4(0, 0, 0, 2);
    // This scale is expected to be ignored: A keeps a local scale of 1 below.
    pose->m_X.Get()[1].s = float4(3, 3, 3, 1);
    pose->m_X.Get()[2].t = float4(0, 7, 0, 0);
    // Node 2 has no transform, so the local pose passes over it; its translation is used later
    // through the exposed transform.
    Transform* nodes[] = {rig, a, nullptr};
    AvatarTransformBindings bindings;
    bindings.nodeCount = 3;
    bindings.nodeTransforms = nodes;
    bindings.changeMask = 3;
    SetSkeletonLocalPose(bindings, *pose);
    EXPECT_EQ(rig->GetLocalPosition(), Vector3f(0, 0, 0));
    EXPECT_EQ(a->GetLocalPosition(), Vector3f(1, 0, 0));
    EXPECT_NEAR(a->GetLocalRotation().w, 1.0f, 1e-5f);
    EXPECT_EQ(a->GetLocalScale(), Vector3f(1, 1, 1));
    EXPECT_TRUE(g_Changes.empty());

    // The skeleton's notification leaves out what the value bindings already sent.
    SendSkeletonTransformChanges(*rig, bindings, true, ~3u);
    // The last argument filters the mask, and 3 & ~3 leaves 0, so nothing is sent.
    EXPECT_TRUE(g_Changes.empty());
    // This filter keeps both bits of 3, and false includes the rig, which is told before its
    // children.
    SendSkeletonTransformChanges(*rig, bindings, false, 0x7FFFFFFF);
    EXPECT_EQ(g_Changes.front(), "rig 3");

    // Exposed Transforms of an optimized hierarchy take world poses (and notify themselves).
    g_Changes.clear();
    // Raising the parent makes world and local positions differ, so the checks can tell which was
    // written. The setter sends notifications of its own, hence the second clear.
    rig->SetLocalPosition(Vector3f(0, 10, 0));
    g_Changes.clear();
    // The last number is the node in the pose: B takes node 2, while 9 lies outside the three
    // nodes.
    ExposedTransform exposed[] = {{b, -1, 2}, {c, -1, 9}};
    bindings.exposed = exposed;
    bindings.exposedCount = 2;
    SetExposedTransformsWorldPose(bindings, *pose);
    EXPECT_NEAR(b->GetPosition().y, 7.0f, 1e-5f);
    // World height 7 under a rig at height 10 gives a local height of -3.
    EXPECT_NEAR(b->GetLocalPosition().y, -3.0f, 1e-5f);
    EXPECT_EQ(g_Changes, (std::vector<std::string>{"B 3"})); // the node outside the pose is passed over
}
