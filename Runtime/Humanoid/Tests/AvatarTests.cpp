/*
 * Tests avatars as engine objects: installing a constant, querying and adjusting it, storing and
 * reading it back, and telling users about changes. The fixture starts a scene runtime with a
 * message callback, and helpers build human or generic constants in an arena that
 * SetAvatarConstant then packs into the avatar's own block. Stored bytes are read back either
 * directly or through a type tree, and several tests edit the bytes or the tree's version to
 * imitate old or damaged data. The callback reports through globals, which a test must set before
 * the action it watches.
 */
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// An avatar that also uses other avatars, so that the message reaches an object of the class.
class UserAvatar : public Avatar
{
public:
    // The link is bound to its own avatar, so a message sent through a user list arrives at this
    // object.
    UserAvatar(MemoryLabel label, ObjectCreationMode mode) : Avatar(label, mode), link(this) {}
    BackRefLink link;
};

// Receivers in order of arrival. The pointers are not owned, so SetUp clears them before each
// test.
std::vector<UserAvatar*> g_Received;
// The avatar whose constant the callback looks at; while it is null the callback records false.
Avatar* g_Sender = nullptr;
bool g_SenderHadConstant = false;
// Keeps the queries' results observable.
volatile float g_QuerySink = 0.0f;

// Runs while the message is being sent, so it sees the sender as it is at that moment, which the
// destruction test depends on. The cast holds only because the avatars that receive messages here
// are made by MakeAvatar as UserAvatar.
void OnDidModifyAvatar(Object* receiver, int, MessageData&)
{
    g_Received.push_back(static_cast<UserAvatar*>(receiver));
    g_SenderHadConstant = g_Sender != nullptr && g_Sender->GetAvatarConstant() != nullptr;
}

void RegisterAvatarMessages()
{
    RegisterMessageCallback(ClassID::Avatar, kOnDidModifyAvatar, &OnDidModifyAvatar, 0);
}

class AvatarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&Humanoid::SupplyClassImplementations, &RegisterAvatarMessages);
        // The globals outlive a test, so the pointers left by the previous one must go.
        g_Received.clear();
        g_Sender = nullptr;
    }
    void TearDown() override { StopSceneRuntime(); }

    // Gives the object an instance ID and a name. The default name matters: the damage test counts
    // its three characters when it works out byte offsets and looks for 'rig' in the logged error.
    UserAvatar* MakeAvatar(const char* name = "rig")
    {
        UserAvatar* avatar = MORVO_NEW(UserAvatar, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(avatar);
        avatar->SetName(name);
        return avatar;
    }

    // A set-up biped as a human avatar's constant; the rig's skeleton is the human skeleton.
    AvatarConstant* MakeHumanConstant(BlobAllocator& arena, Biped* out = nullptr)
    {
        // The same skeleton serves as the avatar's and the human's, so node i maps to node i in
        // both index arrays. That is why the tests expect entry 4 to be 4 and entry 6 to be 6.
        Biped biped = MakeBiped(BipedDescription(), arena);
        SetupHumanAxes(*biped.human, *biped.globalPose);
        Skeleton* skeleton = biped.human->m_Skeleton.Get();
        AvatarConstant* constant = CreateAvatarConstant(skeleton, biped.human->m_SkeletonPose.Get(),
                                                        biped.human->m_SkeletonPose.Get(), biped.human, nullptr, -1,
                                                        xform(), arena);
        // Copies the struct, not the data its pointers lead to: the caller's biped and the
        // constant share one human, so a change made through either before installation ends up in
        // the avatar.
        if (out != nullptr)
            *out = biped;
        return constant;
    }
    // A generic chain of four nodes, root motion on node 3.
    AvatarConstant* MakeGenericConstant(BlobAllocator& arena)
    {
        // There is no human, and node 3, the last of the chain, carries the root motion. No root
        // motion skeleton is passed, which the version upgrade test relies on.
        Skeleton* skeleton = MakeGenericChain(4, arena);
        SkeletonPose* pose = CreateSkeletonPose(*skeleton, arena);
        return CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, 3, xform(), arena);
    }
};

AvatarTOS MakeTOS()
{
    AvatarTOS tos;
    // The larger key goes in first, so insertion order and key order differ.
    tos.entries[7] = "Hips";
    tos.entries[3] = "Hips/Spine";
    return tos;
}
} // namespace

TEST_F(AvatarTest, SetAvatarConstantPacksOneRelocatableBlockAndTellsTheUsers)
{
    BlobBlockAllocator arena;
    Biped biped;
    AvatarConstant* built = MakeHumanConstant(arena, &biped);
    UserAvatar* avatar = MakeAvatar();
    UserAvatar* first = MakeAvatar("first");
    UserAvatar* second = MakeAvatar("second");
    avatar->AddUser(first->link);
    avatar->AddUser(second->link);

    const AvatarTOS tos = MakeTOS();
    avatar->SetAvatarConstant(built, tos);
    // Users are told in the reverse of the order they were added.
    EXPECT_EQ(g_Received, (std::vector<UserAvatar*>{second, first}));
    ASSERT_TRUE(avatar->IsValid());
    EXPECT_TRUE(avatar->IsHuman());
    EXPECT_FALSE(avatar->HasRootMotion());
    // The avatar keeps a packed block of its own, so the arena's constant is no longer involved.
    EXPECT_NE(avatar->GetAvatarConstant(), built);
    EXPECT_EQ(avatar->GetTOS(), tos);
    EXPECT_NEAR(avatar->GetLeftFootLength(), 0.08f, 1e-6);
    EXPECT_EQ(avatar->GetHumanScale(), biped.human->m_Scale);
    EXPECT_EQ(avatar->HumanBoneToSkeletonIndex(5), biped.boneNode[5]);
    EXPECT_EQ(avatar->HumanBoneToSkeletonIndex(24), -1); // no fingers
    // Bones run from 0 to 53, so 54 is just past the end and gives -1, as an unmapped bone does.
    EXPECT_EQ(avatar->HumanBoneToSkeletonIndex(54), -1);
    const AvatarConstant& constant = *avatar->GetAvatarConstant();
    // Checked with ASSERT because the lines below index the array.
    ASSERT_EQ(constant.m_HumanSkeletonIndexCount, biped.human->m_Skeleton->m_Count);
    EXPECT_EQ(constant.m_HumanSkeletonIndexArray[4], 4);
    EXPECT_EQ(constant.m_HumanSkeletonReverseIndexArray[4], 4);

    // The packed block resolves the same at another 16-aligned address.
    const std::size_t size = avatar->GetAvatarSize();
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes become 115 / 16 * 16 = 112.
    auto* copy = static_cast<std::uint8_t*>(std::aligned_alloc(16, (size + 15) / 16 * 16));
    std::memcpy(copy, avatar->GetAvatarConstant(), size);
    // A plain byte copy works only if links inside the block are relative to their own position;
    // absolute pointers would still lead to the old block.
    const AvatarConstant& moved = *reinterpret_cast<const AvatarConstant*>(copy);
    EXPECT_EQ(moved.m_Human->m_Scale, constant.m_Human->m_Scale);
    EXPECT_EQ(moved.m_AvatarSkeleton->m_ID[3], constant.m_AvatarSkeleton->m_ID[3]);
    EXPECT_EQ(moved.m_Human->m_Skeleton->m_AxesArray[2].m_Length, constant.m_Human->m_Skeleton->m_AxesArray[2].m_Length);
    const char* reason = nullptr;
    EXPECT_TRUE(IsAvatarConstantValid(moved, &reason));
    // Nothing may use moved after this, since it refers into the freed copy.
    std::free(copy);

    // Its own map given back is kept as it is.
    avatar->SetAvatarConstant(avatar->GetAvatarConstant(), avatar->GetTOS());
    // Both arguments belonged to the avatar being changed, so the call had to finish with them
    // before replacing what they refer to.
    EXPECT_TRUE(avatar->IsHuman());
    EXPECT_EQ(avatar->GetTOS(), tos);
}

TEST_F(AvatarTest, QueriesAndAdjustments)
{
    BlobBlockAllocator arena;
    Biped biped;
    AvatarConstant* built = MakeHumanConstant(arena, &biped);
    Skeleton& human = *biped.human->m_Skeleton;
    // Changed before installation, because the avatar packs its own copy and later edits in the
    // arena would not reach it. The w of 1 is there to show that GetLimitSign returns 0 in its
    // place.
    human.m_AxesArray[human.m_Node[biped.boneNode[7]].m_AxesId].m_Sgn = float4(-1, 1, -1, 1);
    UserAvatar* avatar = MakeAvatar();
    avatar->SetAvatarConstant(built, AvatarTOS());

    EXPECT_EQ(avatar->GetLimitSign(7), float4(-1, 1, -1, 0));
    EXPECT_EQ(avatar->GetLimitSign(30), float4(1, 1, 1, 0)); // unmapped finger
    // The normalisation starts from the processor's reciprocal square-root estimate, whose last
    // bits differ between processors: identity within a few units in the last place.
    for (const float4& roll : {avatar->GetZYRoll(7, float4()), avatar->GetZYRoll(30, float4(1, 1, 1, 0))})
    {
        EXPECT_NEAR(roll.x, 0.0f, 1e-6);
        EXPECT_NEAR(roll.y, 0.0f, 1e-6);
        EXPECT_NEAR(roll.z, 0.0f, 1e-6);
        EXPECT_NEAR(roll.w, 1.0f, 1e-6);
    }
    EXPECT_NEAR(avatar->GetAxisLength(1), 0.45f, 1e-6);
    // Bone numbers out of range give neutral answers instead of reading past the arrays: length 0
    // here, the identity rotation for bone 99 below.
    EXPECT_EQ(avatar->GetAxisLength(-3), 0.0f);
    const float4 pre = avatar->GetPreRotation(1);
    EXPECT_NEAR(math::Dot4(pre, pre).x, 1.0f, 1e-5);
    EXPECT_EQ(avatar->GetPostRotation(99), float4(0, 0, 0, 1));
    // The post rotation of a pure twist keeps no twist.
    const float4 zy = avatar->GetZYPostQ(3, float4(0, 0, 0, 1), float4(0, 0, 0, 1));
    EXPECT_NEAR(math::Dot4(zy, zy).x, 1.0f, 1e-5);
    EXPECT_FALSE(avatar->HasCollider(0));

    // Muscle 21 drives the left lower leg's Z axis: only those limits change.
    const Axes before = GetHumanBoneAxes(*avatar->GetAvatarConstant()->m_Human, 3);
    avatar->SetMuscleMinMax(21, -10.0f, 120.0f);
    const Axes after = GetHumanBoneAxes(*avatar->GetAvatarConstant()->m_Human, 3);
    // Limits are given in degrees and stored in radians: -10 becomes -0.1745 and 120 becomes
    // 2.0944.
    EXPECT_NEAR(after.m_Limit.m_Min.z, -0.1745f, 1e-4);
    EXPECT_NEAR(after.m_Limit.m_Max.z, 2.0944f, 1e-4);
    EXPECT_EQ(after.m_Limit.m_Min.x, before.m_Limit.m_Min.x);
    EXPECT_EQ(after.m_Limit.m_Max.x, before.m_Limit.m_Max.x);
    EXPECT_EQ(after.m_Limit.m_Min.y, before.m_Limit.m_Min.y);
    avatar->SetMuscleMinMax(92, 1.0f, 2.0f); // no such muscle: nothing happens

    // A reference into the installed block, so the adjustments below show through it without
    // fetching the constant again.
    const Human& stored = *avatar->GetAvatarConstant()->m_Human;
    avatar->SetParameter(4, 0.25f);
    // Parameter 4 is the arm stretch. The numbers -1 and 7 lie outside the range and must leave
    // the neighbouring values at their defaults.
    EXPECT_EQ(stored.m_ArmStretch, 0.25f);
    for (std::int32_t outside : {-1, 7})
        avatar->SetParameter(outside, 9.0f);
    EXPECT_EQ(stored.m_FeetSpacing, 0.0f);
    EXPECT_EQ(stored.m_ArmTwist, 0.5f);

    // A wrong-sized human index is rebuilt by identifier.
    AvatarConstant& writable = const_cast<AvatarConstant&>(*avatar->GetAvatarConstant());
    // The count is broken on purpose in the installed block, to give CheckConsistency a mismatch
    // with the human skeleton to mend.
    writable.m_HumanSkeletonIndexCount = 1;
    avatar->CheckConsistency();
    ASSERT_EQ(writable.m_HumanSkeletonIndexCount, human.m_Count);
    EXPECT_EQ(writable.m_HumanSkeletonIndexArray[6], 6);
}

TEST_F(AvatarTest, StoredAvatarsRoundTripAndGenericOnesAreNotHuman)
{
    BlobBlockAllocator arena;
    UserAvatar* source = MakeAvatar();
    source->SetAvatarConstant(MakeHumanConstant(arena), MakeTOS());
    ByteArray bytes;
    // The bytes hold the values and the type tree describes their layout; the tree-driven read
    // below needs both.
    WriteObjectToMemory(bytes, *source, 0);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);

    UserAvatar* native = MakeAvatar();
    ReadObjectFromMemory(*native, bytes, 0);
    UserAvatar* safe = MakeAvatar();
    EXPECT_FALSE(SafeReadObject(*safe, bytes, tree).failed);
    // Both ways of reading must give the same avatar, so they share one set of checks.
    for (UserAvatar* read : {native, safe})
    {
        ASSERT_TRUE(read->IsHuman());
        EXPECT_EQ(read->GetTOS(), source->GetTOS());
        EXPECT_EQ(read->GetHumanScale(), source->GetHumanScale());
        EXPECT_EQ(read->GetLeftFootLength(), source->GetLeftFootLength());
        EXPECT_EQ(read->GetAvatarConstant()->m_HumanSkeletonReverseIndexCount,
                  source->GetAvatarConstant()->m_HumanSkeletonReverseIndexCount);
    }

    // A generic rig: the stored human is a default one with an empty skeleton.
    UserAvatar* generic = MakeAvatar();
    generic->SetAvatarConstant(MakeGenericConstant(arena), AvatarTOS());
    ASSERT_TRUE(generic->IsValid());
    EXPECT_TRUE(generic->HasRootMotion());
    EXPECT_EQ(generic->GetAvatarConstant()->m_RootMotionSkeletonIndexCount, 0u); // no chain given
    ByteArray genericBytes;
    WriteObjectToMemory(genericBytes, *generic, 0);
    UserAvatar* readGeneric = MakeAvatar();
    ReadObjectFromMemory(*readGeneric, genericBytes, 0);
    ASSERT_TRUE(readGeneric->IsValid());
    // A human object exists after reading even though none was given, so a non-null pointer does
    // not make an avatar human.
    EXPECT_FALSE(readGeneric->GetAvatarConstant()->m_Human.IsNull());
    EXPECT_FALSE(readGeneric->IsHuman());
    EXPECT_FALSE(readGeneric->HasCollider(0));
    EXPECT_EQ(readGeneric->GetHumanScale(), 1.0f);
    readGeneric->SetParameter(0, 3.0f);
    // Parameter 0 is the arm twist. The avatar is not human, so the value 3 is ignored and the
    // default of 0.5 stays.
    EXPECT_EQ(readGeneric->GetAvatarConstant()->m_Human->m_ArmTwist, 0.5f);
    EXPECT_EQ(readGeneric->GetLeftFootLength(), 0.0f);

    // Older stored versions: version 1 with root motion gains the chain, version 3 nothing.
    TypeTree genericTree;
    GenerateTypeTree(*generic, genericTree, 0);
    // Points into genericTree's children, so that list must not change while the pointer is in
    // use; the version is edited through it further down.
    TypeTree* constantNode = nullptr;
    for (TypeTree& child : genericTree.m_Children)
        if (std::string(child.m_Name.c_str()) == "m_Avatar")
            constantNode = &child;
    ASSERT_NE(constantNode, nullptr);
    EXPECT_EQ(constantNode->m_Version, 3);
    UserAvatar* current = MakeAvatar();
    SafeReadObject(*current, genericBytes, genericTree);
    // At version 3 an empty chain is taken as stored, even though the avatar has a root motion
    // node.
    EXPECT_TRUE(current->GetAvatarConstant()->m_RootMotionSkeleton->m_Count == 0);
    // Only the version in the tree changes. The bytes are the same, so any difference in the
    // result comes from the upgrade.
    constantNode->m_Version = 1;
    UserAvatar* old = MakeAvatar();
    EXPECT_FALSE(SafeReadObject(*old, genericBytes, genericTree).failed);
    ASSERT_TRUE(old->IsValid());
    const AvatarConstant& upgraded = *old->GetAvatarConstant();
    // The chain runs from the root to node 3 and so covers all four nodes, which is why its
    // identifiers and indices match the avatar skeleton one to one.
    ASSERT_EQ(upgraded.m_RootMotionSkeleton->m_Count, 4u);
    EXPECT_EQ(upgraded.m_RootMotionSkeleton->m_ID[2], upgraded.m_AvatarSkeleton->m_ID[2]);
    ASSERT_EQ(upgraded.m_RootMotionSkeletonIndexCount, 4u);
    EXPECT_EQ(upgraded.m_RootMotionSkeletonIndexArray[3], 3);
    EXPECT_EQ(upgraded.m_RootMotionSkeletonPose->m_Count, 4u);
}

TEST_F(AvatarTest, AVersionTwoHumanGainsItsReverseIndex)
{
    BlobBlockAllocator arena;
    UserAvatar* source = MakeAvatar();
    source->SetAvatarConstant(MakeHumanConstant(arena), AvatarTOS());
    // The reverse index has one entry per avatar node, so this is the length the upgrade must
    // produce.
    const std::uint32_t nodes = source->GetAvatarConstant()->m_AvatarSkeleton->m_Count;
    // Stored as a version-2 writer stored it: no reverse index.
    AvatarConstant& stored = const_cast<AvatarConstant&>(*source->GetAvatarConstant());
    // Count and pointer are cleared together, so that the block describes an empty array rather
    // than a length without data.
    stored.m_HumanSkeletonReverseIndexCount = 0;
    stored.m_HumanSkeletonReverseIndexArray.Set(nullptr);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    for (TypeTree& child : tree.m_Children)
        if (std::string(child.m_Name.c_str()) == "m_Avatar")
            child.m_Version = 2;

    UserAvatar* read = MakeAvatar();
    EXPECT_FALSE(SafeReadObject(*read, bytes, tree).failed);
    ASSERT_TRUE(read->IsHuman());
    const AvatarConstant& constant = *read->GetAvatarConstant();
    ASSERT_EQ(constant.m_HumanSkeletonReverseIndexCount, nodes);
    // Avatar and human share a skeleton, so the rebuilt entry 5 is 5.
    EXPECT_EQ(constant.m_HumanSkeletonReverseIndexArray[5], 5);

    // The same data claiming the current version lacks the index and is refused.
    SceneLogCapture log;
    UserAvatar* current = MakeAvatar();
    // This read is given no tree and so no version: the data counts as current, and the missing
    // index is an error instead of something to rebuild.
    ReadObjectFromMemory(*current, bytes, 0);
    EXPECT_FALSE(current->IsValid());
    EXPECT_EQ(log.CountContaining("reverse human index"), 1);
}

TEST_F(AvatarTest, TheIdentifierMapKeepsTheFirstValueAndWritesInKeyOrder)
{
    BlobBlockAllocator arena;
    UserAvatar* source = MakeAvatar();
    AvatarTOS tos;
    // Key 9 is added before key 2, so finding 2 first in the stream shows that writing sorts by
    // key.
    tos.entries[9] = "b";
    tos.entries[2] = "a";
    source->SetAvatarConstant(MakeGenericConstant(arena), tos);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // The map ends the stream: count, then (key, length, one character and padding) per entry.
    const std::size_t map = bytes.size() - (4 + 2 * 12);
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + map, 4);
    EXPECT_EQ(word, 2u);
    std::memcpy(&word, bytes.data() + map + 4, 4);
    EXPECT_EQ(word, 2u); // key 2 first
    std::memcpy(&word, bytes.data() + map + 16, 4);
    EXPECT_EQ(word, 9u);
    const std::uint32_t repeated = 2;
    // Key 9 becomes a second key 2, so the stream now holds (2, "a") and then (2, "b"); the first
    // must win and the second be dropped.
    std::memcpy(bytes.data() + map + 16, &repeated, 4);
    UserAvatar* read = MakeAvatar();
    ReadObjectFromMemory(*read, bytes, 0);
    ASSERT_EQ(read->GetTOS().entries.size(), 1u);
    EXPECT_EQ(std::string(read->GetTOS().entries.at(2).c_str()), "a");
}

TEST_F(AvatarTest, DamagedConstantsAreDroppedWithOneError)
{
    BlobBlockAllocator arena;
    UserAvatar* source = MakeAvatar();
    source->SetAvatarConstant(MakeHumanConstant(arena), AvatarTOS());
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Name "rig" (4 + 3 + 1 padding bytes), size, then the rig skeleton: node count and nodes.
    const std::size_t nodes = 12;
    struct Case
    {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
    };
    // The first row gives node 0 the parent 1, which comes after it. The second, at 12 + 4 + 8 + 4
    // = 28, hits the axes index of node 1. The third replaces the node count itself.
    const Case cases[] = {
        {"a child before its parent", nodes + 4, 1u},
        {"an axes index past the array", nodes + 4 + 8 + 4, 0x7FFFu},
        {"differing node and identifier counts", nodes, 3u},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case, so that damage does not add up.
        ByteArray damaged = bytes;
        std::memcpy(damaged.data() + c.offset, &c.value, 4);
        SceneLogCapture log;
        UserAvatar* read = MakeAvatar();
        ReadObjectFromMemory(*read, damaged, 0);
        EXPECT_FALSE(read->IsValid()) << c.name;
        // Exactly one error per avatar, even where a single bad value upsets several parts of the
        // description.
        EXPECT_EQ(log.CountContaining("Avatar 'rig' is not usable"), 1) << c.name;
    }

    // A human bone index past the human skeleton, installed directly.
    AvatarConstant* bad = MakeHumanConstant(arena);
    // Written into the arena's human before installation, so this takes the direct path through
    // SetAvatarConstant and no stream is involved.
    bad->m_Human->m_HumanBoneIndex[3] = 500;
    SceneLogCapture log;
    UserAvatar* avatar = MakeAvatar();
    avatar->SetAvatarConstant(bad, AvatarTOS());
    EXPECT_FALSE(avatar->IsValid());
    EXPECT_FALSE(avatar->IsHuman());
    // With the constant dropped, a query still answers, with -1.
    EXPECT_EQ(avatar->HumanBoneToSkeletonIndex(3), -1);
    EXPECT_EQ(log.CountContaining("human description is damaged"), 1);

    // Every truncation: the read fails and drops the constant, or what is kept passes the check.
    for (std::size_t cut = 8; cut < bytes.size(); cut += 7)
    {
        ByteArray truncated = bytes;
        truncated.resize(cut);
        SceneLogCapture quiet;
        UserAvatar* read = MakeAvatar();
        ReadObjectFromMemory(*read, truncated, 0);
        const char* reason = nullptr;
        // Failing is not required, since a late cut may leave the constant whole; what is refused
        // is a kept constant that does not pass the check.
        EXPECT_TRUE(!read->IsValid() || IsAvatarConstantValid(*read->GetAvatarConstant(), &reason)) << cut;
    }

    // Flipped bytes: whatever is kept answers every per-bone query inside its arrays (the sanitizer
    // builds check the reads).
    for (std::size_t at = 8; at < bytes.size(); at += 5)
    {
        ByteArray flipped = bytes;
        // The mask varies with the position, so different bits are flipped along the stream: at
        // byte 8 it is 0x5A + 8 = 0x62.
        flipped[at] ^= static_cast<std::uint8_t>(0x5A + at);
        SceneLogCapture quiet;
        UserAvatar* read = MakeAvatar();
        ReadObjectFromMemory(*read, flipped, 0);
        // A dropped constant is a correct outcome here; only one that was kept has to stand up to
        // the queries.
        if (!read->IsValid())
            continue;
        const char* reason = nullptr;
        EXPECT_TRUE(IsAvatarConstantValid(*read->GetAvatarConstant(), &reason)) << at;
        float sum = read->GetHumanScale() + read->GetLeftFootLength() + read->GetRightFootLength();
        for (std::int32_t bone = 0; bone < HumanTrait::kBoneCount; ++bone)
        {
            sum += read->GetAxisLength(bone) + read->GetLimitSign(bone).x + read->GetPreRotation(bone).w +
                   read->GetZYRoll(bone, float4(0.5f, -0.5f, 0.25f, 0)).w + (read->HasCollider(bone) ? 1.0f : 0.0f);
            // Covers the writing side too: limits are set through the muscle found for each bone's
            // third axis, using the indices that came from the flipped data.
            read->SetMuscleMinMax(HumanTrait::MuscleFromBone(bone, 2), -5.0f, 5.0f);
        }
        // Runs last, so that it also has to cope with a constant that has just been adjusted.
        read->CheckConsistency();
        g_QuerySink = sum;
    }
}

TEST_F(AvatarTest, DestructionTellsTheUsersWhileTheConstantExists)
{
    BlobBlockAllocator arena;
    UserAvatar* avatar = MakeAvatar();
    avatar->SetAvatarConstant(MakeHumanConstant(arena), AvatarTOS());
    UserAvatar* user = MakeAvatar("user");
    avatar->AddUser(user->link);
    // Leaves only the messages sent by the destruction to be counted.
    g_Received.clear();
    // Set before the deletion, because the callback reads the sender's constant while DeleteObject
    // is still running.
    g_Sender = avatar;
    DeleteObject(avatar);
    EXPECT_EQ(g_Received, std::vector<UserAvatar*>{user});
    // Shows that users are told before the constant is released, so they can still read it while
    // letting go.
    EXPECT_TRUE(g_SenderHadConstant);
    // The user outlives the avatar, so its link must be detached or it would refer to a deleted
    // object.
    EXPECT_FALSE(user->link.IsRegistered());
    // The avatar is gone, and a later message would make the callback follow this pointer.
    g_Sender = nullptr;

    // The class builds the trait name lists while the classes are initialised.
    EXPECT_EQ(HumanTrait::GetBoneNames().size(), 54u);
}
