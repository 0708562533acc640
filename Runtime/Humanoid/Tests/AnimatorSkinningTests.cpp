/*
 * Checks how skinned meshes get bone matrices from an animator's skeleton pose when the animator
 * keeps no Transform hierarchy. A hand-made pose tests the matrix job alone; the fixture then
 * builds a character with an avatar, looks nodes up by hash, and goes through matching, matrix
 * calculation and finally a renderer. Matrices come from the evaluated pose once it is marked
 * ready and from the rest pose before that. The module interface has to exist between the start
 * and the stop of the runtime.
 */
#include "Runtime/Animation/Motion.h"
#include "Runtime/Foundation/Hardware/CpuFeatures.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorMemory.h"
#include "Runtime/Humanoid/AnimatorSkinning.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/AvatarBuilder.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>

#include <gtest/gtest.h>

namespace
{
void SupplyClasses()
{
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
    MeshRenderers::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
}

bool Near(const Vector3f& a, const Vector3f& b)
{
    // Strict comparison per axis; a NaN component compares false, so it never counts as near.
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}

// A three-node pose: node 1 at (1, 2, 3), a quarter turn about z stored at twice unit length, scale 2.
struct PoseFixture
{
    PoseFixture()
    {
        skeleton = CreateSkeleton(3, 0, arena);
        pose = CreateSkeletonPose(*skeleton, arena);
        for (std::uint32_t i = 0; i < 3; ++i)
            pose->m_X[i] = xform();
        pose->m_X[1].t = float4(1, 2, 3, 0);
        // Both parts of 1.4142136 give length 2, as sqrt(2 + 2), where a unit quarter turn has
        // 0.7071068. The expected points hold only if the rotation is normalized before use.
        pose->m_X[1].q = float4(0, 0, 1.4142136f, 1.4142136f);
        pose->m_X[1].s = float4(2, 2, 2, 1);
        pose->m_X[2].t = float4(0, 0, -5, 0);
    }
    BlobBlockAllocator arena;
    Skeleton* skeleton = nullptr;
    SkeletonPose* pose = nullptr;
};

TEST(AnimatorSkinning, SkinMatricesChainRootNodeAndBindPoseOnBothProductPaths)
{
    PoseFixture fixture;
    // Bones 0 and 2 share node 1 and differ only in their bind pose, so the third result shows the
    // bind pose at work.
    const std::uint16_t indices[] = {1, 2, 1};
    Matrix4x4f bind[3];
    for (Matrix4x4f& m : bind)
        m.SetIdentity();
    bind[2].SetTranslate(Vector3f(0, 1, 0));
    struct Case
    {
        const char* name;
        bool sse;
        bool bindPoses;
        // Bone 2 with its bind pose: (1, 0, 0) moves to (1, 1, 0), scales to (2, 2, 0), turns to
        // (-2, 2, 0), moves to (-1, 4, 3), and the root makes it (9, 4, 3). Bone 1 gives (11, 0,
        // -5) from node 2 and the root alone; no other node's transform enters.
        Vector3f expected[3]; // where (1, 0, 0) lands for each bone
    };
    // Bone 0: scaled to (2,0,0), turned to (0,2,0), moved to (1,4,3), root adds x 10.
    const Case cases[] = {
        {"sse", true, true, {Vector3f(11, 4, 3), Vector3f(11, 0, -5), Vector3f(9, 4, 3)}},
        {"scalar", false, true, {Vector3f(11, 4, 3), Vector3f(11, 0, -5), Vector3f(9, 4, 3)}},
        {"no bind poses", true, false, {Vector3f(11, 4, 3), Vector3f(11, 0, -5), Vector3f(11, 4, 3)}},
    };
    for (const Case& c : cases)
    {
        CpuFeatures features = GetCpuFeatures();
        features.sse = c.sse;
        // The CPU features are shared beyond this test, so the previous ones are kept and put back
        // before the results are checked.
        const CpuFeatures previous = SetCpuFeatures(features);
        Matrix4x4f out[3];
        BoneJob job;
        job.skeleton = fixture.pose;
        job.bindingIndices = indices;
        job.rootMatrix.SetTranslate(Vector3f(10, 0, 0));
        job.boneCount = 3;
        job.bindPoses = c.bindPoses ? bind : nullptr;
        job.outMatrices = out;
        AnimatorSkinningInterface module;
        module.GetSkinningJob()(&job);
        SetCpuFeatures(previous);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(Near(out[i].TransformPoint(Vector3f(1, 0, 0)), c.expected[i])) << c.name << " bone " << i;
    }
}

class AnimatorSkinningTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyClasses);
        // Created after the runtime has started and destroyed before it stops, as the calls in
        // TearDown mirror.
        CreateAnimationModuleInterface();
    }
    void TearDown() override
    {
        DestroyAnimationModuleInterface();
        StopSceneRuntime();
    }

    Transform* MakeChild(const char* name, Transform* parent, const Vector3f& position)
    {
        Morvo::GameObject* gameObject = MakeGameObject(name, {ClassID::Transform});
        auto* transform = gameObject->QueryComponent<Transform>();
        transform->Reset();
        if (parent != nullptr)
            transform->SetParent(parent);
        // Set last, so that it is relative to the new parent whatever parenting did to the
        // position.
        transform->SetLocalPosition(position);
        return transform;
    }

    // character (animator, at x 5) / Hips (y 1) / Spine (y 2), with a generic avatar of it whose
    // hierarchy is optimized.
    Animator* MakeOptimizedCharacter(bool withAvatar = true)
    {
        Morvo::GameObject* character = MakeGameObject("character", {ClassID::Transform, ClassID::Animator});
        Transform* root = character->QueryComponent<Transform>();
        root->Reset();
        Transform* hips = MakeChild("Hips", root, Vector3f(0, 1, 0));
        MakeChild("Spine", hips, Vector3f(0, 2, 0));
        // The member is replaced on each call, so NodeHash and NodeOf answer for the character
        // built last, with or without the avatar being set on it.
        avatar = MORVO_NEW(Avatar, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(avatar);
        avatar->SetName("hero");
        EXPECT_TRUE(AvatarBuilder::BuildAvatar(*avatar, *character, HumanDescription(), AvatarBuilder::kBuildGeneric, 0)
                        .empty());
        // Moved only after the avatar was built, so an x of 5 in a bone matrix can come only from
        // the animator's placement, not from the stored skeleton.
        root->SetLocalPosition(Vector3f(5, 0, 0));
        Animator* animator = character->QueryComponent<Animator>();
        if (withAvatar)
            animator->SetAvatar(avatar);
        animator->SetHasTransformHierarchy(false);
        return animator;
    }
    std::uint32_t NodeHash(const char* path)
    {
        // Searches the avatar's path table backwards, from text to hash. A missing path marks the
        // test as failed but goes on with 0.
        for (const auto& entry : avatar->GetTOS().entries)
            if (std::strcmp(entry.second.c_str(), path) == 0)
                return entry.first;
        ADD_FAILURE() << "no node " << path;
        return 0;
    }
    std::int32_t NodeOf(const char* path)
    {
        return SkeletonFindNode(*avatar->GetAvatarConstant()->m_AvatarSkeleton, NodeHash(path));
    }

    Avatar* avatar = nullptr;
};

TEST_F(AnimatorSkinningTest, BonesMatchSkeletonNodesByNameHashAndTheFirstMissingOneStopsTheScan)
{
    Animator* animator = MakeOptimizedCharacter();
    auto& module = *static_cast<AnimatorSkinningInterface*>(AnimationModuleInterface::Get());
    const std::int32_t hips = NodeOf("Hips");
    const std::int32_t spine = NodeOf("Hips/Spine");
    ASSERT_GT(hips, 0);
    ASSERT_GT(spine, 0);
    struct Case
    {
        const char* name;
        std::vector<std::uint32_t> hashes;
        bool result;
        std::vector<std::int16_t> indices; // 99: left untouched
    };
    // The output follows the order of the hashes, not of the skeleton. A missing hash writes -1 in
    // its own slot and ends the scan, so Hips, 12345, Hips gives the node of Hips, -1 and an
    // untouched 99; an empty list succeeds.
    const Case cases[] = {
        {"all found", {NodeHash("Hips/Spine"), NodeHash("Hips")}, true, {std::int16_t(spine), std::int16_t(hips)}},
        {"no bones", {}, true, {}},
        {"first missing", {12345, NodeHash("Hips")}, false, {-1, 99}},
        {"later missing", {NodeHash("Hips"), 12345, NodeHash("Hips")}, false, {std::int16_t(hips), -1, 99}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::int16_t> out(c.hashes.size(), 99);
        LogCapture log;
        EXPECT_EQ(module.MatchBonesToSkeleton(*animator, c.hashes.data(), int(c.hashes.size()), out.data()), c.result)
            << c.name;
        EXPECT_EQ(out, c.indices) << c.name;
        // The error is expected exactly in the rows whose result is false.
        EXPECT_EQ(log.Contains("The input bones do not match the skeleton of the Avatar(hero).\nPlease check if the "
                               "Avatar is generated in optimized mode"),
                  !c.result)
            << c.name;
    }

    // Bones of a hierarchy with Transforms are the Transforms themselves.
    animator->SetHasTransformHierarchy(true);
    std::int16_t out = 99;
    const std::uint32_t hash = NodeHash("Hips");
    EXPECT_FALSE(module.MatchBonesToSkeleton(*animator, &hash, 1, &out));
    // Unlike a missing bone, this refusal does not write -1.
    EXPECT_EQ(out, 99);
}

TEST_F(AnimatorSkinningTest, BoneMatricesComeFromTheEvaluatedPoseOrTheRestPoseAtTheAnimator)
{
    Animator* animator = MakeOptimizedCharacter();
    auto& module = *static_cast<AnimatorSkinningInterface*>(AnimationModuleInterface::Get());
    const std::int16_t nodes[] = {std::int16_t(NodeOf("Hips/Spine")), std::int16_t(NodeOf("Hips"))};
    Matrix4x4f out[2];

    // Nothing evaluated yet: the rest pose with its root placed at the animator (x 5).
    ASSERT_EQ(module.GetSkeletonPose(*animator), nullptr);
    ASSERT_TRUE(module.CalculateBoneMatrices(*animator, nodes, 2, out));
    // Spine stands at y 1 + 2 = 3 because its rest placement is below Hips.
    EXPECT_TRUE(Near(out[0].GetPosition(), Vector3f(5, 3, 0)));
    EXPECT_TRUE(Near(out[1].GetPosition(), Vector3f(5, 1, 0)));

    // An evaluated pose is read as it stands.
    ASSERT_TRUE(animator->GetAvatarMemory() != nullptr && animator->GetAvatarOutput() != nullptr);
    SkeletonPose* pose = animator->GetAvatarOutput()->m_SkeletonPose;
    ASSERT_NE(pose, nullptr);
    // With every other node at identity, the origin expected for Hips shows that the animator's x
    // of 5 is not added to an evaluated pose.
    for (std::uint32_t i = 0; i < pose->m_Count; ++i)
        pose->m_X[i] = xform();
    pose->m_X[nodes[0]].t = float4(7, 8, 9, 0);
    // This flag makes GetSkeletonPose answer the pose; it is set here by hand in place of an
    // update.
    animator->GetAvatarMemory()->m_SkeletonPoseOutputReady = true;
    EXPECT_EQ(module.GetSkeletonPose(*animator), pose);
    ASSERT_TRUE(module.CalculateBoneMatrices(*animator, nodes, 2, out));
    EXPECT_TRUE(Near(out[0].GetPosition(), Vector3f(7, 8, 9)));
    EXPECT_TRUE(Near(out[1].GetPosition(), Vector3f(0, 0, 0)));

    // No avatar: no skeleton to take matrices from.
    Animator* bare = MakeOptimizedCharacter(false);
    EXPECT_FALSE(module.CalculateBoneMatrices(*bare, nodes, 2, out));
}

TEST_F(AnimatorSkinningTest, SkinnedMeshWithoutBoneTransformsTakesItsBonesFromTheAnimator)
{
    Animator* animator = MakeOptimizedCharacter();
    Morvo::GameObject* body = MakeGameObject("Body", {ClassID::Transform, ClassID::SkinnedMeshRenderer});
    // Besides the parenting nothing here connects the renderer to the animator.
    body->QueryComponent<Transform>()->SetParent(animator->GetGameObject()->QueryComponent<Transform>());
    auto* mesh = MORVO_NEW(Mesh, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndRegisterInstanceID(mesh);
    Matrix4x4f bind[2];
    bind[0].SetIdentity();
    bind[1].SetIdentity();
    // Identity bind poses leave the world matrices equal to the nodes' own, and their number
    // matches the two name hashes below.
    mesh->SetBindPoses(bind, 2);
    mesh->GetBoneNameHashes().push_back(NodeHash("Hips/Spine"));
    mesh->GetBoneNameHashes().push_back(NodeHash("Hips"));
    auto* renderer = body->QueryComponent<SkinnedMeshRenderer>();
    renderer->SetSharedMesh(mesh);
    ASSERT_EQ(renderer->GetBoundBoneCount(), 2);
    Matrix4x4f world[2];
    ASSERT_TRUE(renderer->GetBoneWorldMatrices(world, 2));
    EXPECT_TRUE(Near(world[0].GetPosition(), Vector3f(5, 3, 0)));
    EXPECT_TRUE(Near(world[1].GetPosition(), Vector3f(5, 1, 0)));
}

// Stored controller constants of an older layout.
struct OlderLayers
{
    std::uint32_t m_HumanLayerCount = 0;
    // Both structs answer the same type name and differ in the field name, so the read succeeds
    // only through a rename registered for that type.
    static const char* GetTypeString() { return "ControllerConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_HumanLayerCount, "m_HumanLayerCount");
    }
};
struct CurrentLayers
{
    std::uint32_t m_LayerCount = 0;
    static const char* GetTypeString() { return "ControllerConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_LayerCount, "m_LayerCount");
    }
};

TEST(AnimatorSkinning, OlderFieldNamesOfTheConstantsStillRead)
{
    RegisterAnimationConstantRenamedFields();
    OlderLayers old;
    old.m_HumanLayerCount = 3;
    CurrentLayers read;
    EXPECT_FALSE(SafeReadValue(read, WriteValue(old), BuildTypeTree(old)).failed);
    EXPECT_EQ(read.m_LayerCount, 3u);
    // The registries are shared beyond this test. Clearing drops the defaults along with the
    // renames, so the defaults are registered again.
    ClearTypeConversionRegistries();
    RegisterDefaultTypeConversions();
}
} // namespace
