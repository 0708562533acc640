/*
 * Tests that build avatars from small transform hierarchies and check the resulting constants,
 * error messages and memory ownership. The fixture starts a scene runtime around each of its
 * tests, and its helpers create transforms, a humanoid rig and the matching description, which a
 * test then alters before handing all three to the builder. The builder answers with an empty
 * string on success and a message on failure, so the tests compare strings first and read the
 * avatar's constant afterwards. The last test needs no scene: it creates and destroys constants
 * directly, with an allocator that reports leaks and foreign pointers as test failures.
 */
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/AvatarBuilder.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

using namespace HumanTrait;

namespace
{
// Heap blocks with a ledger: every block must come back.
class LedgerAllocator : public BlobAllocator
{
public:
    // Runs when the allocator leaves scope, so a test must destroy its constants before that
    // point. A leak becomes a normal test failure that states how many blocks remain.
    ~LedgerAllocator() { EXPECT_TRUE(m_Live.empty()) << m_Live.size() << " blocks not released"; }
    void* Allocate(std::size_t size, std::size_t) override
    {
        // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up:
        // 20 bytes become (20 + 15) / 16 * 16 = 32, while 32 stays 32.
        void* block = std::aligned_alloc(16, (size + 15) / 16 * 16);
        m_Live.insert(block);
        return block;
    }
    void Deallocate(void* pointer) override
    {
        // The erase count is 1 only for a block handed out here and not yet returned. A second
        // release, a null pointer or a block from another allocator gives 0 and fails the test.
        EXPECT_EQ(m_Live.erase(pointer), 1u);
        std::free(pointer);
    }

private:
    std::set<void*> m_Live;
};

class AvatarBuilderTest : public ::testing::Test
{
protected:
    // The runtime must be up before a helper creates a game object or an avatar, so tests that use
    // those helpers belong to this fixture.
    void SetUp() override { StartSceneRuntime(&Humanoid::SupplyClassImplementations, nullptr); }
    void TearDown() override { StopSceneRuntime(); }

    Avatar* MakeAvatar()
    {
        Avatar* avatar = MORVO_NEW(Avatar, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(avatar);
        return avatar;
    }
    // Creates a game object with just a transform and returns that transform. A null parent leaves
    // it at the top of the hierarchy.
    Transform* MakeChild(const std::string& name, Transform* parent, const Vector3f& position = Vector3f())
    {
        GameObject* gameObject = MakeGameObject(name.c_str(), {ClassID::Transform});
        auto* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        if (parent != nullptr)
            transform->SetParent(parent, 0);
        // Set after parenting, so that the values are local to the new parent whatever SetParent
        // does to the local position.
        transform->SetLocalPosition(position);
        transform->SetLocalScale(Vector3f(1, 1, 1));
        return transform;
    }
    static GameObject& Of(Transform* transform) { return *transform->GetGameObject(); }

    // rig / Armature / Hips / ... : the body bones of the test biped as transforms named "T" + bone
    // name, with a description naming them and a skeleton list of every transform.
    Transform* MakeHumanRig(const BipedDescription& biped, HumanDescription& description)
    {
        // The rig is the root given to the builder, and Armature is the extra level that serves as
        // the parent of the hips, which a humanoid build requires.
        Transform* rig = MakeChild("rig", nullptr);
        Transform* armature = MakeChild("Armature", rig);
        // Indexed by bone number. A null entry means that the bone has not been created, which the
        // parent search below relies on.
        Transform* nodes[kBodyBoneCount] = {};
        for (int bone = 0; bone < kBodyBoneCount; ++bone)
        {
            // Required bones are built in every rig, the listed optional ones only when the biped
            // asks for them. Other body bones are left out.
            const bool built = RequiredBone(bone) || (bone == kChest && biped.chest) || (bone == kNeck && biped.neck) ||
                               ((bone == kLeftShoulder || bone == kRightShoulder) && biped.shoulders) ||
                               ((bone == kLeftToes || bone == kRightToes) && biped.toes);
            if (!built)
                continue;
            int parent = HumanBoneParent(bone);
            // Climb past bones that were not built. Without neck and chest, the head goes from
            // neck to chest to spine and becomes a child of TSpine. A parent numbered after its
            // child would still be null here and be skipped as well, so parents have to come first
            // in the bone order.
            while (parent != -1 && nodes[parent] == nullptr)
                parent = HumanBoneParent(parent);
            const float4 p = BipedBonePosition(bone, biped);
            const float4 q = parent == -1 ? float4(0, 0, 0, 0) : BipedBonePosition(parent, biped);
            const std::string name = std::string("T") + BoneName(bone);
            // Biped positions share one space, so subtracting the parent's gives the local offset;
            // the rig has no rotations and unit scale. The hips have no parent bone and keep their
            // full position under Armature.
            nodes[bone] = MakeChild(name, parent == -1 ? armature : nodes[parent], Vector3f(p.x - q.x, p.y - q.y, p.z - q.z));
            HumanBoneDescription described;
            described.m_BoneName = name.c_str();
            described.m_HumanName = BoneName(bone);
            description.m_Human.push_back(described);
        }
        std::vector<BuilderTransformRecord> records;
        // Collected once the tree is complete, with the rig itself as the first record. A
        // transform that a test adds later is not in the list and needs its own skeleton entry to
        // pass the builder's skeleton filter.
        AvatarBuilder::CollectTransforms(*rig, {}, records);
        for (const BuilderTransformRecord& record : records)
        {
            SkeletonBoneDescription bone;
            bone.m_Name = record.name;
            bone.m_Position = record.transform->GetLocalPosition();
            description.m_Skeleton.push_back(bone);
        }
        return rig;
    }
    // Finds an entry by human bone name, or returns null. The pointer refers into m_Human, so
    // adding or erasing entries can invalidate it.
    HumanBoneDescription* Described(HumanDescription& description, const char* humanName)
    {
        for (HumanBoneDescription& bone : description.m_Human)
            if (bone.m_HumanName == humanName)
                return &bone;
        return nullptr;
    }
    // Humanoid build in which only transforms named in the description's skeleton list take part.
    // Removing an entry from that list therefore hides a transform that still exists in the scene.
    EngineString BuildHuman(Avatar& avatar, Transform* rig, const HumanDescription& description)
    {
        return AvatarBuilder::BuildAvatar(avatar, Of(rig), description, AvatarBuilder::kBuildHumanoid,
                                          AvatarBuilder::kFilterBySkeleton);
    }
};
} // namespace

TEST_F(AvatarBuilderTest, GenericAvatarsWithAndWithoutRootMotion)
{
    // top / rig / A / B, rig / A (same path), rig / C at (0, 2, 0).
    Transform* top = MakeChild("top", nullptr);
    Transform* rig = MakeChild("rig", top);
    Transform* a = MakeChild("A", rig, Vector3f(1, 0, 0));
    MakeChild("B", a, Vector3f(0, 1, 0));
    MakeChild("A", rig);
    MakeChild("C", rig, Vector3f(0, 2, 0));

    Avatar* avatar = MakeAvatar();
    HumanDescription description;
    EXPECT_TRUE(AvatarBuilder::BuildAvatar(*avatar, Of(rig), description, AvatarBuilder::kBuildGeneric, 0).empty());
    ASSERT_TRUE(avatar->IsValid());
    const AvatarConstant& constant = *avatar->GetAvatarConstant();
    EXPECT_EQ(constant.m_RootMotionBoneIndex, -1);
    EXPECT_TRUE(constant.m_Human.IsNull());
    const Skeleton& skeleton = *constant.m_AvatarSkeleton;
    ASSERT_EQ(skeleton.m_Count, 5u);
    // Records in depth-first order with paths continuing the nested root's own.
    const char* paths[] = {"rig", "rig/A", "rig/A/B", "rig/A", "rig/C"};
    // Records 1 and 3 are the two children named A. They share a path, and so an identifier, which
    // means that an identifier does not pick out a single node here.
    const std::int32_t parents[] = {-1, 0, 1, 0, 0};
    for (std::uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(skeleton.m_ID[i], Crc32OfString(paths[i])) << i;
        EXPECT_EQ(skeleton.m_Node[i].m_ParentId, parents[i]) << i;
    }
    // This array hashes the bare name, where m_ID hashes the whole path.
    EXPECT_EQ(constant.m_SkeletonNameIDArray[2], Crc32OfString("B"));
    EXPECT_EQ(constant.m_SkeletonNameIDArray[0], Crc32OfString("rig"));
    // Five nodes but four distinct paths, because "rig/A" occurs twice and is stored once.
    EXPECT_EQ(avatar->GetTOS().entries.size(), 4u);
    // Without the pose flag the reference pose is the identity; the default pose holds the transforms.
    EXPECT_EQ(constant.m_AvatarSkeletonPose->m_X[4].t, float4(0, 0, 0, 0));
    EXPECT_EQ(constant.m_DefaultPose->m_X[4].t, float4(0, 2, 0, 0));

    // Root motion on B: the chain rig, A, B with its global transform from the skeleton bones.
    description.m_RootMotionBoneName = "B";
    SkeletonBoneDescription first;
    first.m_Name = "A"; // the first entry is compared with the first record only
    first.m_Position = Vector3f(7, 7, 7);
    // The first record is "rig", so this "A" matches nothing and its (7, 7, 7) must not show up in
    // the result.
    description.m_Skeleton.push_back(first);
    SkeletonBoneDescription moved;
    moved.m_Name = "A";
    moved.m_Position = Vector3f(0, 0, 5);
    // This entry is the one that overrides A's transform position of (1, 0, 0). B has no entry and
    // keeps (0, 1, 0), so B's global position is (0, 0, 5) + (0, 1, 0) = (0, 1, 5), as checked
    // below.
    description.m_Skeleton.push_back(moved);
    EXPECT_TRUE(AvatarBuilder::BuildAvatar(*avatar, Of(rig), description, AvatarBuilder::kBuildGeneric,
                                           AvatarBuilder::kPoseFromTransforms).empty());
    // Fetched again after the rebuild, so that the checks do not depend on the earlier reference
    // still being current.
    const AvatarConstant& motion = *avatar->GetAvatarConstant();
    EXPECT_EQ(motion.m_RootMotionBoneIndex, 2);
    EXPECT_NEAR(motion.m_RootMotionBoneX.t.x, 0.0f, 1e-6);
    EXPECT_NEAR(motion.m_RootMotionBoneX.t.y, 1.0f, 1e-6);
    EXPECT_NEAR(motion.m_RootMotionBoneX.t.z, 5.0f, 1e-6);
    ASSERT_EQ(motion.m_RootMotionSkeleton->m_Count, 3u);
    EXPECT_EQ(motion.m_RootMotionSkeleton->m_ID[1], Crc32OfString("rig/A"));
    EXPECT_EQ(motion.m_RootMotionSkeleton->m_Node[2].m_ParentId, 1);

    // A name that matches nothing fails and leaves the avatar as it was.
    description.m_RootMotionBoneName = "Missing";
    EXPECT_EQ(std::string(AvatarBuilder::BuildAvatar(*avatar, Of(rig), description, AvatarBuilder::kBuildGeneric, 0)),
              "AvatarBuilder 'rig': Cannot find root motion transform 'Missing'");
    // Index 2 is left from the successful build on B, which shows that the failed build did not
    // overwrite the constant.
    EXPECT_EQ(avatar->GetAvatarConstant()->m_RootMotionBoneIndex, 2);

    // A root without parent gets name identifier 0.
    description.m_RootMotionBoneName = "";
    EXPECT_TRUE(AvatarBuilder::BuildAvatar(*avatar, Of(top), description, AvatarBuilder::kBuildGeneric, 0).empty());
    EXPECT_EQ(avatar->GetAvatarConstant()->m_SkeletonNameIDArray[0], 0u);
    // With top as the root the paths start below it, so its child is "rig". When rig was the
    // nested root, its own name began each path.
    EXPECT_EQ(avatar->GetAvatarConstant()->m_AvatarSkeleton->m_ID[1], Crc32OfString("rig"));
}

TEST_F(AvatarBuilderTest, HumanoidAvatar)
{
    HumanDescription description;
    BipedDescription bare;
    // Leaving these out forces the builder to connect the head and upper arms straight to the
    // spine and to hand over the missing bones' mass.
    bare.chest = bare.neck = bare.shoulders = false;
    Transform* rig = MakeHumanRig(bare, description);
    description.m_ArmStretch = 0.125f;
    HumanBoneDescription* head = Described(description, "Head");
    // The limits are given in degrees and come out in radians. They are written before the finger
    // is appended below, since growing m_Human could invalidate this pointer.
    head->m_Limit.m_Min = Vector3f(-30, -20, -10);
    head->m_Limit.m_Max = Vector3f(30, 20, 10);
    head->m_Limit.m_Modified = true;
    // One finger of the left hand makes a left hand; the right one stays out.
    Transform* leftHand = rig->FindDescendantByName("TLeftHand");
    ASSERT_NE(leftHand, nullptr);
    // The finger is added after the rig's lists were made, so it needs three things: the
    // transform, a human entry mapping it, and a skeleton entry to get it through the filter.
    MakeChild("TLeftIndex1", leftHand, Vector3f(-0.05f, 0, 0.02f));
    HumanBoneDescription finger;
    finger.m_BoneName = "TLeftIndex1";
    finger.m_HumanName = "Left Index Proximal";
    description.m_Human.push_back(finger);
    SkeletonBoneDescription fingerBone;
    fingerBone.m_Name = "TLeftIndex1";
    fingerBone.m_Position = Vector3f(-0.05f, 0, 0.02f);
    description.m_Skeleton.push_back(fingerBone);

    Avatar* avatar = MakeAvatar();
    EXPECT_EQ(std::string(BuildHuman(*avatar, rig, description)), "");
    ASSERT_TRUE(avatar->IsHuman());
    const AvatarConstant& constant = *avatar->GetAvatarConstant();
    const Human& human = *constant.m_Human;
    const Skeleton& skeleton = *human.m_Skeleton;
    EXPECT_EQ(skeleton.m_Count, 17u); // Armature, the 15 required bones and the finger
    EXPECT_EQ(skeleton.m_ID[0], Crc32OfString("Armature")); // the root's own path is empty
    // Index 0 is Armature, the parent of the hips. The rig above it is not part of the human
    // skeleton.
    EXPECT_EQ(human.m_HumanBoneIndex[kHips], 1);
    EXPECT_EQ(skeleton.m_Node[1].m_ParentId, 0);
    EXPECT_EQ(skeleton.m_ID[human.m_HumanBoneIndex[kHead]], Crc32OfString("Armature/THips/TSpine/THead"));
    EXPECT_EQ(human.m_HumanBoneIndex[kChest], -1);
    EXPECT_TRUE(human.m_HasLeftHand);
    EXPECT_FALSE(human.m_HasRightHand);
    EXPECT_TRUE(human.m_RightHand.IsNull());
    // Slot 3 is where "Left Index Proximal" ends up. Slot 4, checked below, has no mapped bone and
    // holds -1.
    const std::int32_t index = human.m_LeftHand->m_HandBoneIndex[3];
    EXPECT_EQ(skeleton.m_ID[index], Crc32OfString("Armature/THips/TSpine/TLeftUpperArm/TLeftLowerArm/TLeftHand/TLeftIndex1"));
    EXPECT_EQ(skeleton.m_Node[index].m_ParentId, human.m_HumanBoneIndex[kLeftHand]);
    EXPECT_GE(skeleton.m_Node[index].m_AxesId, 0);
    EXPECT_EQ(human.m_LeftHand->m_HandBoneIndex[4], -1);
    EXPECT_EQ(human.m_ArmStretch, 0.125f);
    EXPECT_EQ(human.m_HumanBoneMass[kChest], 0.0f);
    EXPECT_EQ(human.m_HumanBoneMass[kLeftToes], 0.0f);
    const Human defaults;
    // The mass of an absent bone goes to its nearest built ancestor. Chest, neck and both
    // shoulders all lead to the spine here, so it carries its own default plus those four.
    EXPECT_FLOAT_EQ(human.m_HumanBoneMass[kSpine],
                    defaults.m_HumanBoneMass[kSpine] + defaults.m_HumanBoneMass[kChest] +
                        defaults.m_HumanBoneMass[kNeck] + defaults.m_HumanBoneMass[kLeftShoulder] +
                        defaults.m_HumanBoneMass[kRightShoulder]);
    EXPECT_EQ(human.m_ColliderCount, 16u); // one per node with axes; the finger's stays unused
    EXPECT_EQ(human.m_ColliderIndex[kHead], 8);
    EXPECT_GT(human.m_Scale, 0.5f);
    const Limit& limit = skeleton.m_AxesArray[skeleton.m_Node[human.m_HumanBoneIndex[kHead]].m_AxesId].m_Limit;
    // 30 degrees are 30 * pi / 180 = 0.5236 radians; 20 and 10 degrees give 0.3491 and 0.1745 in
    // the same way.
    EXPECT_NEAR(limit.m_Min.x, -0.5236f, 1e-4);
    EXPECT_NEAR(limit.m_Min.y, -0.3491f, 1e-4);
    EXPECT_NEAR(limit.m_Min.z, -0.1745f, 1e-4);
    EXPECT_EQ(limit.m_Min.w, 0.0f);
    // Without the flag the defaults stay (the spine's are not 30 degrees).
    const Limit& spine = skeleton.m_AxesArray[skeleton.m_Node[human.m_HumanBoneIndex[kSpine]].m_AxesId].m_Limit;
    EXPECT_NE(spine.m_Min.x, limit.m_Min.x);
    EXPECT_EQ(constant.m_HumanSkeletonIndexCount, skeleton.m_Count);
}

TEST_F(AvatarBuilderTest, HumanoidValidationMessages)
{
    // One way to break a valid description. The damage functions capture nothing, so they convert
    // to plain function pointers, and the expected text leaves out the prefix that the loop adds.
    struct Case
    {
        const char* name;
        void (*damage)(HumanDescription&);
        const char* expected;
    };
    // Several cases address m_Human by position and depend on the order in which the rig helper
    // adds bones: 0 is Hips, 1 is LeftUpperLeg and 3 is LeftLowerLeg.
    const Case cases[] = {
        {"missing required bone",
         [](HumanDescription& d) { std::erase_if(d.m_Human, [](auto& b) { return b.m_HumanName == "Spine"; }); },
         "Required human bone 'Spine' not found"},
        {"duplicate transform",
         [](HumanDescription& d) { d.m_Human[3].m_BoneName = d.m_Human[1].m_BoneName; },
         "Found duplicate transform 'TLeftUpperLeg' for human bone 'LeftLowerLeg' and 'LeftUpperLeg'"},
        {"duplicate human bone",
         [](HumanDescription& d) {
             d.m_Human.push_back(d.m_Human[1]);
             // Renaming the transform leaves the human name as the only duplicate. The rig has no
             // "TOther", so the expected message also shows that duplicates are reported before
             // missing transforms.
             d.m_Human.back().m_BoneName = "TOther";
         },
         "Found duplicate human bone 'LeftUpperLeg' with transform 'TOther' and 'TLeftUpperLeg'"},
        {"hips transform missing",
         [](HumanDescription& d) { d.m_Human[0].m_BoneName = "Nowhere"; },
         "Transform 'Nowhere' for human bone 'Hips' not found"},
        {"hips parent filtered out",
         [](HumanDescription& d) { std::erase_if(d.m_Skeleton, [](auto& b) { return b.m_Name == "Armature"; }); },
         "Hips bone parent 'Armature' must be included in the HumanDescription Skeleton"},
        {"required transform filtered out",
         [](HumanDescription& d) { std::erase_if(d.m_Skeleton, [](auto& b) { return b.m_Name == "THead"; }); },
         "Transform 'THead' for human bone 'Head' not found"},
        {"hand outside its arm",
         [](HumanDescription& d) {
             // Both hands are swapped so that each transform name stays unique. Changing only one
             // would map a transform twice and produce the duplicate message instead of the
             // ancestor one.
             for (HumanBoneDescription& b : d.m_Human)
                 if (b.m_HumanName == "LeftHand")
                     b.m_BoneName = "TRightHand";
                 else if (b.m_HumanName == "RightHand")
                     b.m_BoneName = "TLeftHand";
         },
         "Transform 'TLeftLowerArm' is not an ancestor of 'TRightHand'"},
    };
    for (const Case& c : cases)
    {
        // Each case starts from a new description, rig and avatar, so damage does not carry over
        // and the avatar can be expected to remain invalid.
        HumanDescription description;
        Transform* rig = MakeHumanRig(BipedDescription(), description);
        c.damage(description);
        Avatar* avatar = MakeAvatar();
        EXPECT_EQ(std::string(BuildHuman(*avatar, rig, description)), std::string("AvatarBuilder 'rig': ") + c.expected)
            << c.name;
        EXPECT_FALSE(avatar->IsValid()) << c.name;
    }

    // Hips at the top of the hierarchy have no parent.
    HumanDescription description;
    Transform* rig = MakeHumanRig(BipedDescription(), description);
    // The first child of the rig is Armature and its first child is THips. Once detached, the hips
    // are themselves the build root, which is why the message prefix names 'THips'.
    Transform* hips = rig->GetChild(0)->GetChild(0);
    hips->SetParent(nullptr, 0);
    EXPECT_EQ(std::string(BuildHuman(*MakeAvatar(), hips, description)),
              "AvatarBuilder 'THips': Hips bone 'THips' must have a parent");
}

TEST_F(AvatarBuilderTest, TwoTransformsWithAMappedNameBothGetAxesAndTheLaterIsTheBone)
{
    HumanDescription description;
    Transform* rig = MakeHumanRig(BipedDescription(), description);
    // A second "THead" beside the neck.
    Transform* neck = rig->FindDescendantByName("TNeck");
    ASSERT_NE(neck, nullptr);
    // Added last under TChest, so a depth-first walk reaches it after the head below TNeck. That
    // order decides which of the two becomes the bone.
    MakeChild("THead", neck->GetParent(), Vector3f(0.0f, 0.45f, 0.0f));
    SkeletonBoneDescription second;
    second.m_Name = "THead";
    // The rig's list already holds one "THead" entry; this gives the second transform an entry of
    // its own.
    description.m_Skeleton.push_back(second);

    Avatar* avatar = MakeAvatar();
    ASSERT_EQ(std::string(BuildHuman(*avatar, rig, description)), "");
    const Human& human = *avatar->GetAvatarConstant()->m_Human;
    const Skeleton& skeleton = *human.m_Skeleton;
    // The names are equal but the paths differ, so hashing the full path finds each node
    // separately.
    const std::int32_t first = SkeletonFindNode(skeleton, Crc32OfString("Armature/THips/TSpine/TChest/TNeck/THead"));
    const std::int32_t later = SkeletonFindNode(skeleton, Crc32OfString("Armature/THips/TSpine/TChest/THead"));
    ASSERT_GE(first, 0);
    ASSERT_GE(later, 0);
    EXPECT_GE(skeleton.m_Node[first].m_AxesId, 0);
    EXPECT_GE(skeleton.m_Node[later].m_AxesId, 0);
    // Both nodes receive axes, but the bone index has room for one node, and the later match
    // replaces the earlier one.
    EXPECT_EQ(human.m_HumanBoneIndex[kHead], later);
}

TEST(AvatarConstantLifetime, DestroyReturnsEveryIndexArrayAndTheDefaultIsEmpty)
{
    // The arena provides the biped and the chain, and the ledger only what the constants allocate.
    // If destroying a constant also released its skeleton or human through the ledger, the unknown
    // pointer would fail the test.
    BlobBlockAllocator arena;
    Biped biped = MakeBiped(BipedDescription(), arena);
    {
        // The inner scope ends the ledger's life, and with it runs the leak check, while the arena
        // and the biped still exist.
        LedgerAllocator ledger;
        Skeleton* skeleton = biped.human->m_Skeleton.Get();
        AvatarConstant* constant = CreateAvatarConstant(skeleton, biped.globalPose, biped.globalPose, biped.human,
                                                        nullptr, -1, xform(), ledger);
        ASSERT_NE(constant, nullptr);
        // Confirms that a constant with a human allocates the reverse index array, so that the
        // destroy call below has it to return.
        EXPECT_FALSE(constant->m_HumanSkeletonReverseIndexArray.IsNull());
        DestroyAvatarConstant(constant, ledger);
        // Destroying null has to be a no-op: passing the null pointer on to the ledger would fail
        // its erase check.
        DestroyAvatarConstant(nullptr, ledger);

        Skeleton* chain = MakeGenericChain(3, arena);
        // The generic form has no poses and no human, and the same chain serves as avatar skeleton
        // and root motion skeleton. Destroying it must cope with the null members and with the
        // shared pointer.
        AvatarConstant* generic = CreateAvatarConstant(chain, nullptr, nullptr, nullptr, chain, 2, xform(), ledger);
        DestroyAvatarConstant(generic, ledger);

        AvatarConstant* empty = CreateDefaultAvatarConstant(ledger);
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->m_AvatarSkeleton.IsNull());
        EXPECT_TRUE(empty->m_Human.IsNull());
        EXPECT_EQ(empty->m_RootMotionBoneIndex, -1);
        EXPECT_EQ(empty->m_RootMotionBoneX, xform());
        DestroyAvatarConstant(empty, ledger);
    }
}
