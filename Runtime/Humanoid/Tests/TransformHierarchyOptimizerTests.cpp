/*
 * Collapses a character's bone hierarchy and rebuilds it from the avatar, checking child order,
 * world positions and the links of a skinned mesh. The fixture starts a scene runtime before each
 * test and stops it afterwards. Build() works in a fixed order: nodes first, then the avatar made
 * from them, then the mesh, whose bone hashes are looked up in the avatar. Optimizing removes
 * nodes, so tests then find transforms by path or hold on to one that survives, such as the spine.
 */
#include "Runtime/Animation/Motion.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/AvatarBuilder.h"
#include "Runtime/Humanoid/TransformHierarchyOptimizer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cmath>
#include <cstring>
#include <string>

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

class TransformHierarchyOptimizerTest : public ::testing::Test
{
protected:
    void SetUp() override { StartSceneRuntime(&SupplyClasses); }
    void TearDown() override { StopSceneRuntime(); }

    // extra: a second component class, or 0.
    Transform* MakeChild(const char* name, Transform* parent, const Vector3f& position, int extra = 0)
    {
        Morvo::GameObject* gameObject = extra != 0 ? MakeGameObject(name, {ClassID::Transform, extra})
                                                   : MakeGameObject(name, {ClassID::Transform});
        auto* transform = gameObject->QueryComponent<Transform>();
        transform->Reset();
        if (parent != nullptr)
            transform->SetParent(parent);
        // Set after the parent, so that the position stands as an offset from that parent whatever
        // SetParent did to it.
        transform->SetLocalPosition(position);
        return transform;
    }

    void MakeCharacter()
    {
        character = MakeGameObject("character", {ClassID::Transform, ClassID::Animator});
        root = character->QueryComponent<Transform>();
        root->Reset();
    }

    // A generic avatar of the character's hierarchy as it stands, on its animator.
    void GiveGenericAvatar()
    {
        avatar = MORVO_NEW(Avatar, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(avatar);
        // An empty string means success. A failed ASSERT leaves only this function, not the test,
        // and the animator is then not set here.
        ASSERT_TRUE(AvatarBuilder::BuildAvatar(*avatar, *character, HumanDescription(), AvatarBuilder::kBuildGeneric, 0)
                        .empty());
        animator = character->QueryComponent<Animator>();
        animator->SetAvatar(avatar);
    }

    // character (animator) / Hips (y 1) / Spine (y 2, with a second component) / Head (y 1);
    // Hips / LegL (x 1) / FootL (y -1); character / Body (skinned on Hips and Spine, root bone Hips).
    void Build()
    {
        MakeCharacter();
        Transform* hips = MakeChild("Hips", root, Vector3f(0, 1, 0));
        spine = MakeChild("Spine", hips, Vector3f(0, 2, 0), ClassID::MeshFilter);
        MakeChild("Head", spine, Vector3f(0, 1, 0));
        MakeChild("FootL", MakeChild("LegL", hips, Vector3f(1, 0, 0)), Vector3f(0, -1, 0));
        Transform* body = MakeChild("Body", root, Vector3f(), ClassID::SkinnedMeshRenderer);
        renderer = body->GetGameObject()->QueryComponent<SkinnedMeshRenderer>();
        // The avatar records the hierarchy as it stands now, so a node added later would not be in
        // it. NodeHash() below needs it too.
        GiveGenericAvatar();

        mesh = MORVO_NEW(Mesh, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(mesh);
        mesh->SetRootBoneNameHash(NodeHash("Hips"));
        // 12345 stands for a bone that is no node. The list is longer than the two bones set on
        // the renderer, so a rebuilt list of three shows that it came from these hashes.
        for (std::uint32_t hash : {NodeHash("Hips/Spine"), NodeHash("Hips"), 12345u})
            mesh->GetBoneNameHashes().push_back(hash);
        renderer->SetSharedMesh(mesh);
        renderer->SetRootBone(hips);
        dynamic_array<PPtr<Transform>> bones(kMemTempAlloc);
        bones.push_back(PPtr<Transform>(spine));
        bones.push_back(PPtr<Transform>(hips));
        renderer->SetBones(bones);
    }

    // Searches the avatar's table by path, so it works only after GiveGenericAvatar(). A missing
    // path is recorded as a failure and gives 0, and the test goes on.
    std::uint32_t NodeHash(const char* path)
    {
        for (const auto& entry : avatar->GetTOS().entries)
            if (std::strcmp(entry.second.c_str(), path) == 0)
                return entry.first;
        ADD_FAILURE() << "no node " << path;
        return 0;
    }

    // "name(x,y,z)" of each child of the root, world positions.
    std::string Children()
    {
        // Child order is part of the text, and each entry ends in a space. Coordinates are
        // rounded, so use whole offsets in scenes compared this way.
        std::string text;
        for (int i = 0; i < root->GetChildCount(); ++i)
        {
            Transform* child = root->GetChild(i);
            const Vector3f p = child->GetPosition();
            text += std::string(child->GetGameObject()->GetName()) + "(" + std::to_string(int(std::lround(p.x))) + "," +
                    std::to_string(int(std::lround(p.y))) + "," + std::to_string(int(std::lround(p.z))) + ") ";
        }
        return text;
    }
    Vector3f WorldAt(const char* path)
    {
        // A missing path gives a point far outside the scene, so a position check fails instead of
        // a null pointer being read.
        Transform* found = root->FindByPath(path);
        return found != nullptr ? found->GetPosition() : Vector3f(-99, -99, -99);
    }

    Morvo::GameObject* character = nullptr;
    Transform* root = nullptr;
    // Stays valid after optimizing, since its second component keeps it alive. Do not count on
    // that for a plain bone.
    Transform* spine = nullptr;
    Avatar* avatar = nullptr;
    Animator* animator = nullptr;
    Mesh* mesh = nullptr;
    SkinnedMeshRenderer* renderer = nullptr;
};

// Hips, LegL and Head go, and the kept bones move up to the root without changing their world
// positions: Spine at y 1 + 2 = 3, FootL at x 1 and y 1 - 1 = 0.
TEST_F(TransformHierarchyOptimizerTest, OptimizingKeepsBonesWithComponentsAndExposedOnesAsDirectChildren)
{
    Build();
    // Matched by its last name: no node is called "anything", yet FootL is kept.
    const EngineString exposed[] = {EngineString("anything/LegL/FootL")};
    OptimizeTransformHierarchy(*character, exposed, 1);
    EXPECT_FALSE(animator->GetHasTransformHierarchy());
    // Body was moved to its root bone, Spine kept its collider-like component, FootL was exposed.
    EXPECT_EQ(Children(), "Body(0,1,0) Spine(0,3,0) FootL(1,0,0) ");
    // The links are emptied along with the bones; the name hashes in the mesh are what restores
    // them later.
    EXPECT_EQ(static_cast<Transform*>(renderer->GetRootBone()), nullptr);
    EXPECT_TRUE(renderer->GetBones().empty());

    // The second time, the hierarchy is already optimized.
    OptimizeTransformHierarchy(*character, nullptr, 0);
    // No name is exposed this time, so a real second pass would have had no reason to keep FootL.
    EXPECT_EQ(Children(), "Body(0,1,0) Spine(0,3,0) FootL(1,0,0) ");
}

TEST_F(TransformHierarchyOptimizerTest, DeoptimizingRebuildsTheBonesAroundTheSurvivorsAndReconnectsSkinnedMeshes)
{
    Build();
    const std::int32_t spineID = spine->GetInstanceID();
    const EngineString exposed[] = {EngineString("FootL")};
    OptimizeTransformHierarchy(*character, exposed, 1);
    ASSERT_FALSE(animator->GetHasTransformHierarchy());

    DeoptimizeTransformHierarchy(*character);
    EXPECT_TRUE(animator->GetHasTransformHierarchy());
    // Body is back at its own place at the root, no longer at the Hips position it held while
    // optimized.
    EXPECT_EQ(Children(), "Hips(0,1,0) Body(0,0,0) ");
    struct Case
    {
        const char* path;
        Vector3f world;
    };
    const Case cases[] = {
        {"Hips/Spine", Vector3f(0, 3, 0)},
        {"Hips/Spine/Head", Vector3f(0, 4, 0)},
        {"Hips/LegL", Vector3f(1, 1, 0)},
        {"Hips/LegL/FootL", Vector3f(1, 0, 0)},
    };
    for (const Case& c : cases)
    {
        const Vector3f p = WorldAt(c.path);
        EXPECT_NEAR(p.x, c.world.x, 1e-5f) << c.path;
        EXPECT_NEAR(p.y, c.world.y, 1e-5f) << c.path;
        EXPECT_NEAR(p.z, c.world.z, 1e-5f) << c.path;
    }
    EXPECT_EQ(root->FindByPath("Hips/Spine")->GetInstanceID(), spineID) << "the survivor is moved back, not copied";

    // Bones by name hash; a hash that is no node gives none.
    Transform* hips = root->FindByPath("Hips");
    EXPECT_EQ(static_cast<Transform*>(renderer->GetRootBone()), hips);
    ASSERT_EQ(renderer->GetBones().size(), 3u);
    EXPECT_EQ(static_cast<Transform*>(renderer->GetBones()[0]), root->FindByPath("Hips/Spine"));
    EXPECT_EQ(static_cast<Transform*>(renderer->GetBones()[1]), hips);
    EXPECT_EQ(static_cast<Transform*>(renderer->GetBones()[2]), nullptr);

    // Already deoptimized: nothing happens.
    DeoptimizeTransformHierarchy(*character);
    EXPECT_EQ(Children(), "Hips(0,1,0) Body(0,0,0) ");
}

// When the mesh's root hash names the renderer's own node, rebuilding leaves the root bone alone.
// It is pointed at the spine in between, and that choice must survive instead of being replaced by
// Body.
TEST_F(TransformHierarchyOptimizerTest, ARendererWhoseRootBoneIsItselfKeepsItsRootBone)
{
    Build();
    mesh->SetRootBoneNameHash(NodeHash("Body"));
    OptimizeTransformHierarchy(*character, nullptr, 0);
    Transform* kept = root->FindByPath("Body");
    ASSERT_NE(kept, nullptr);
    renderer->SetRootBone(PPtr<Transform>(spine));
    DeoptimizeTransformHierarchy(*character);
    EXPECT_EQ(static_cast<Transform*>(renderer->GetRootBone()), root->FindByPath("Hips/Spine"));
}

TEST_F(TransformHierarchyOptimizerTest, DeoptimizingGivesBonesOfOneNameEachTheirOwnPlace)
{
    // character / FrontAxle (x 1) / Wheel (y -1) and character / RearAxle (x -1) / Wheel (y -1),
    // with no survivor, then with the front wheel exposed.
    for (const char* exposedName : {"", "Wheel"})
    {
        SCOPED_TRACE(exposedName);
        MakeCharacter();
        MakeChild("Wheel", MakeChild("FrontAxle", root, Vector3f(1, 0, 0)), Vector3f(0, -1, 0));
        MakeChild("Wheel", MakeChild("RearAxle", root, Vector3f(-1, 0, 0)), Vector3f(0, -1, 0));
        GiveGenericAvatar();
        const EngineString exposed[] = {EngineString(exposedName)};
        OptimizeTransformHierarchy(*character, exposed, 1);
        DeoptimizeTransformHierarchy(*character);
        ASSERT_TRUE(animator->GetHasTransformHierarchy());
        // The wheels share a name, so placing them by name alone could put both under one axle.
        // One child for each axle rules that out.
        for (const char* axle : {"FrontAxle", "RearAxle"})
        {
            Transform* axleTransform = root->FindByPath(axle);
            ASSERT_NE(axleTransform, nullptr) << axle;
            EXPECT_EQ(axleTransform->GetChildCount(), 1) << axle;
        }
        const Vector3f front = WorldAt("FrontAxle/Wheel");
        const Vector3f rear = WorldAt("RearAxle/Wheel");
        EXPECT_NEAR(front.x, 1.0f, 1e-5f);
        EXPECT_NEAR(rear.x, -1.0f, 1e-5f);
        EXPECT_NEAR(rear.y, -1.0f, 1e-5f);
        DestroyObjectImmediate(character);
    }
}

// The rebuild and the collapse both go by the avatar, so without one the hierarchy and the
// animator's flag have to stay as they were. It is taken away after Build(), which leaves the rest
// of the scene complete.
TEST_F(TransformHierarchyOptimizerTest, WithoutAnAvatarNothingChanges)
{
    Build();
    animator->SetAvatar(PPtr<Avatar>());
    const std::string before = Children();
    OptimizeTransformHierarchy(*character, nullptr, 0);
    EXPECT_EQ(Children(), before);
    EXPECT_TRUE(animator->GetHasTransformHierarchy());
}
} // namespace
