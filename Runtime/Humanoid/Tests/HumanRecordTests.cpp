/*
 * Checks the stored form of a human: its defaults, the word layout of its stream, reading it back,
 * using it in place as a packed block, and refusing bad indices. MakeHuman supplies one small
 * human; it is written to bytes, read into a fresh arena, compared by ExpectHumansEqual and judged
 * by IsHumanValid. The word-position constants describe exactly that human, so changing its nodes,
 * axes, handles or colliders means changing them too.
 */
#include "Runtime/Animation/Tests/BlobTestSupport.h"
#include "Runtime/Humanoid/HumanRecords.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Serialization/BlobWriter.h"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

namespace
{
// A human over a two-node skeleton (root and hips), one handle, two colliders, a left hand.
Human* MakeHuman(BlobAllocator& arena)
{
    // The records live in the caller's arena, which must outlast the returned human. The right
    // hand is left null on purpose, so the tests can follow what writing does with it.
    Skeleton* skeleton = CreateSkeleton(2, 1, arena);
    skeleton->m_Node[1] = {0, 0};
    skeleton->m_ID[0] = 11;
    skeleton->m_ID[1] = 22;
    SkeletonPose* pose = CreateSkeletonPose(*skeleton, arena);
    pose->m_X[1].t = float4(0, 1, 0, 0);
    Human* human = CreateHuman(skeleton, pose, 1, 2, arena);
    human->m_RootX.t = float4(0, 1.25f, 0, 0);
    human->m_Handles[0].m_ID = 5;
    human->m_Handles[0].m_ParentHumanIndex = 0;
    // Only the second collider is changed; the first keeps its defaults, which the comparison
    // checks through its type. The fractions used here are exact in binary, so they can be
    // compared with plain equality.
    human->m_ColliderArray[1].m_MaxLimitZ = 0.75f;
    human->m_ColliderArray[1].m_XMotionType = 2;
    human->m_HumanBoneIndex[0] = 1;
    human->m_ColliderIndex[0] = 1;
    human->m_Scale = 1.25f;
    human->m_FeetSpacing = 0.125f;
    human->m_LeftHand.Set(CreateHand(arena));
    human->m_LeftHand->m_HandBoneIndex[14] = 1;
    human->m_HasLeftHand = true;
    return human;
}

// Usable only for humans from MakeHuman, since several values are compared with the literals set
// there. A failed ASSERT leaves just this function, and the calling test carries on.
void ExpectHumansEqual(const Human& actual, const Human& expected)
{
    EXPECT_EQ(actual.m_RootX, expected.m_RootX);
    ASSERT_FALSE(actual.m_Skeleton.IsNull());
    EXPECT_EQ(actual.m_Skeleton->m_Count, expected.m_Skeleton->m_Count);
    EXPECT_EQ(actual.m_SkeletonPose->m_X[1], expected.m_SkeletonPose->m_X[1]);
    ASSERT_EQ(actual.m_HandlesCount, 1u);
    EXPECT_EQ(actual.m_Handles[0].m_ID, 5u);
    EXPECT_EQ(actual.m_Handles[0].m_ParentHumanIndex, 0u);
    ASSERT_EQ(actual.m_ColliderCount, 2u);
    EXPECT_EQ(actual.m_ColliderArray[1].m_MaxLimitZ, 0.75f);
    EXPECT_EQ(actual.m_ColliderArray[1].m_XMotionType, 2u);
    EXPECT_EQ(actual.m_ColliderArray[0].m_Type, 1u);
    for (std::uint32_t i = 0; i < 24; ++i)
    {
        EXPECT_EQ(actual.m_HumanBoneIndex[i], expected.m_HumanBoneIndex[i]) << i;
        EXPECT_EQ(actual.m_HumanBoneMass[i], expected.m_HumanBoneMass[i]) << i;
        EXPECT_EQ(actual.m_ColliderIndex[i], expected.m_ColliderIndex[i]) << i;
    }
    EXPECT_EQ(actual.m_LeftHand->m_HandBoneIndex[14], 1);
    EXPECT_EQ(actual.m_Scale, 1.25f);
    EXPECT_EQ(actual.m_FeetSpacing, 0.125f);
    // MakeHuman does not set this field, so the default itself has to survive the round trip.
    EXPECT_EQ(actual.m_ArmStretch, 0.05f);
    EXPECT_EQ(actual.m_HasLeftHand, expected.m_HasLeftHand);
    EXPECT_EQ(actual.m_HasRightHand, expected.m_HasRightHand);
}

// Word positions in the stream form of MakeHuman's human.
constexpr std::size_t kSkeletonWords = 1 + 4 + 1 + 2 + 1 + 22;
// Twelve words of root transform, the skeleton, then a count and two pose transforms of twelve
// words each: 12 + 31 + 25 = 68.
constexpr std::size_t kLeftHandWord = 12 + kSkeletonWords + 1 + 24;
// A hand takes 16 words, a count and 15 bone indices. Both hands are always present in the stream,
// so the handles start at word 100.
constexpr std::size_t kHandlesWord = kLeftHandWord + 2 * 16;
// Skips one handle of 14 words and two colliders of 20, each array behind its count. The result,
// word 156, is the count of the body-bone array and not its first entry.
constexpr std::size_t kBoneIndexWord = kHandlesWord + 1 + 14 + 1 + 2 * 20;
} // namespace

TEST(HumanRecords, DefaultsAndGoldenStreamForms)
{
    const Human human;
    EXPECT_FLOAT_EQ(human.m_HumanBoneMass[0], 12.0f / 82.5f);
    float sum = 0.0f;
    for (float mass : human.m_HumanBoneMass)
        sum += mass;
    // The default masses are fractions of the whole body, so they must add up to one.
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    for (int bone : {21, 22, 23})
        EXPECT_EQ(human.m_HumanBoneMass[bone], 0.0f) << bone;
    EXPECT_EQ(human.m_HumanBoneIndex[23], -1);
    EXPECT_EQ(human.m_ColliderIndex[0], -1);
    EXPECT_EQ(human.m_ArmTwist, 0.5f);

    Handle handle;
    handle.m_X.t = float4(1, 2, 3, 0);
    handle.m_ID = 9;
    const ByteArray handleBytes = WriteBlobValue(handle);
    ASSERT_EQ(handleBytes.size(), 56u);
    EXPECT_EQ(FloatAt(handleBytes, 1), 2.0f);
    EXPECT_EQ(FloatAt(handleBytes, 7), 1.0f); // q.w
    // The unset parent index is stored as -1, which reads as all ones in an unsigned word.
    EXPECT_EQ(WordAt(handleBytes, 12), 0xFFFFFFFFu);
    EXPECT_EQ(WordAt(handleBytes, 13), 9u);

    Collider collider;
    collider.m_ZMotionType = 4;
    collider.m_MinLimitX = -0.5f;
    collider.m_MaxLimitZ = 2.0f;
    const ByteArray colliderBytes = WriteBlobValue(collider);
    ASSERT_EQ(colliderBytes.size(), 80u);
    EXPECT_EQ(WordAt(colliderBytes, 12), 1u);
    EXPECT_EQ(WordAt(colliderBytes, 15), 4u);
    EXPECT_EQ(FloatAt(colliderBytes, 16), -0.5f);
    EXPECT_EQ(FloatAt(colliderBytes, 19), 2.0f);

    Hand hand;
    const ByteArray handBytes = WriteBlobValue(hand);
    ASSERT_EQ(handBytes.size(), 64u);
    EXPECT_EQ(WordAt(handBytes, 0), 15u);
    EXPECT_EQ(WordAt(handBytes, 15), 0xFFFFFFFFu);
}

TEST(HumanRecords, RoundTripsThroughEveryReaderAndThePackedBlob)
{
    BlobBlockAllocator arena;
    Human* source = MakeHuman(arena);
    const ByteArray bytes = WriteBlobValue(*source, &arena);
    // The null right hand was written as a default hand; its flag stays false.
    ASSERT_FALSE(source->m_RightHand.IsNull());
    EXPECT_FALSE(source->m_HasRightHand);
    EXPECT_EQ(WordAt(bytes, kLeftHandWord + 16), 15u);
    EXPECT_EQ(WordAt(bytes, kLeftHandWord + 16 + 15), 0xFFFFFFFFu);
    EXPECT_EQ(WordAt(bytes, kHandlesWord), 1u);
    EXPECT_EQ(WordAt(bytes, kBoneIndexWord), 24u);
    EXPECT_EQ(WordAt(bytes, kBoneIndexWord + 1), 1u);
    // Three fixed arrays, eight floats, two bools padded to four bytes.
    EXPECT_EQ(bytes.size(), (kBoneIndexWord + 3 * 25 + 8 + 1) * 4);

    // The type tree tells the swap how wide each field is, and it also guides the safe reader
    // below.
    const TypeTree tree = BuildTypeTree(*source);
    ByteArray swapped = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    // Kinds 0 and 1 are the stream reader on native and swapped bytes, 2 and 3 the safe reader on
    // the same pair. Each pass gets its own arena, so nothing carries over.
    for (int kind = 0; kind < 4; ++kind)
    {
        BlobBlockAllocator readArena;
        Human* read = NewBlobElements<Human>(&readArena, 1);
        const ReadResult result = kind == 0   ? ReadBlobValue<false>(*read, bytes, &readArena)
                                  : kind == 1 ? ReadBlobValue<true>(*read, swapped, &readArena)
                                  : kind == 2 ? SafeReadBlobValue(*read, bytes, tree, &readArena)
                                              : SafeReadBlobValue(*read, swapped, tree, &readArena,
                                                                  TransferOptions::ByteSwapped);
        EXPECT_FALSE(result.failed) << kind;
        // The safe reader ends after the last field; the stream readers also pass the padding.
        EXPECT_EQ(result.position, kind < 2 ? bytes.size() : bytes.size() - 2) << kind;
        ExpectHumansEqual(*read, *source);
        EXPECT_TRUE(IsHumanValid(*read)) << kind;
    }
    const std::string dump = DumpTree(tree);
    for (const char* field : {"OffsetPtr m_Skeleton", "Skeleton data", "OffsetPtr m_LeftHand", "vector m_Handles",
                              "staticvector m_HumanBoneIndex", "bool m_HasRightHand"})
        EXPECT_NE(dump.find(field), std::string::npos) << field;

    // Packed: offsets inside the block, the same values at a copy elsewhere.
    Human* packedSource = MakeHuman(arena);
    BlobByteArray packed;
    BlobWriter writer(packed, 0, kBlobTargetRunningProgram);
    writer.Transfer(*packedSource, "Base");
    // aligned_alloc needs a size that is a multiple of the alignment, so it is rounded up: 961
    // bytes would become 976.
    std::uint8_t* copy = static_cast<std::uint8_t*>(std::aligned_alloc(16, (packed.size() + 15) / 16 * 16));
    std::memcpy(copy, packed.data(), packed.size());
    for (const void* base : {static_cast<const void*>(packed.data()), static_cast<const void*>(copy)})
    {
        const Human& view = *static_cast<const Human*>(base);
        EXPECT_TRUE(view.m_RightHand.IsNull()); // a null record stays null in a packed blob
        ExpectHumansEqual(view, *packedSource);
        EXPECT_TRUE(IsHumanValid(view));
    }
    std::free(copy);
}

TEST(HumanRecords, FixedArraysOfOtherLengths)
{
    BlobBlockAllocator arena;
    Human* source = MakeHuman(arena);
    const ByteArray bytes = WriteBlobValue(*source, &arena);

    // 20 stored body-bone indices: entries 20 to 23 keep their values and the read stays in step.
    ByteArray shorter = bytes;
    // Entry i lies at count word + 1 + i. Lowering the count to 20 therefore means cutting words
    // 21 to 24 after it, which are entries 20 to 23.
    PutWord(shorter, kBoneIndexWord, 20u);
    shorter.erase(shorter.begin() + (kBoneIndexWord + 21) * 4, shorter.begin() + (kBoneIndexWord + 25) * 4);
    // 30 stored: 24 kept, the surplus passed over.
    ByteArray longer = bytes;
    PutWord(longer, kBoneIndexWord, 30u);
    for (int extra = 0; extra < 6; ++extra)
    {
        // The four bytes go in at one fixed position in reverse order, so they end up as a
        // little-endian 7. That word follows entry 23, and six such words match the count of 30.
        const std::uint8_t word[4] = {0x07, 0, 0, 0};
        longer.insert(longer.begin() + (kBoneIndexWord + 25) * 4, word[3]);
        longer.insert(longer.begin() + (kBoneIndexWord + 25) * 4, word[2]);
        longer.insert(longer.begin() + (kBoneIndexWord + 25) * 4, word[1]);
        longer.insert(longer.begin() + (kBoneIndexWord + 25) * 4, word[0]);
    }
    for (const ByteArray* stored : {&shorter, &longer})
    {
        BlobBlockAllocator readArena;
        Human* read = NewBlobElements<Human>(&readArena, 1);
        // Set before reading to tell the cases apart: the short array leaves this 1 alone, while
        // the long one overwrites it with the stored -1.
        read->m_HumanBoneIndex[21] = 1;
        const ReadResult result = ReadBlobValue<false>(*read, *stored, &readArena);
        EXPECT_FALSE(result.failed);
        EXPECT_EQ(result.position, stored->size());
        EXPECT_EQ(read->m_HumanBoneIndex[0], 1);
        EXPECT_EQ(read->m_HumanBoneIndex[21], stored == &shorter ? 1 : -1);
        // The masses and the scale come after the resized array, so they are right only if the
        // reader moved on by the stored length.
        EXPECT_EQ(read->m_HumanBoneMass[0], source->m_HumanBoneMass[0]);
        EXPECT_EQ(read->m_Scale, 1.25f);
    }
}

TEST(HumanRecords, ValidationRefusesIndicesOutsideTheirArrays)
{
    BlobBlockAllocator arena;
    EXPECT_TRUE(IsHumanValid(*MakeHuman(arena)));
    struct Case
    {
        const char* name;
        void (*damage)(Human&);
    };
    // The skeleton has two nodes and the human two colliders, so 2 is the first index outside
    // either. For a body bone -1 means unmapped and is accepted, which makes -2 the first refused
    // value below.
    const Case cases[] = {
        {"body bone past the human skeleton", [](Human& h) { h.m_HumanBoneIndex[3] = 2; }},
        {"body bone below -1", [](Human& h) { h.m_HumanBoneIndex[3] = -2; }},
        {"collider index past the colliders", [](Human& h) { h.m_ColliderIndex[5] = 2; }},
        {"finger bone past the human skeleton", [](Human& h) { h.m_LeftHand->m_HandBoneIndex[0] = 7; }},
        {"pose shorter than the skeleton", [](Human& h) { h.m_SkeletonPose->m_Count = 1; }},
        {"collider count without colliders", [](Human& h) { h.m_ColliderArray.Set(nullptr); }},
        {"no skeleton", [](Human& h) { h.m_Skeleton.Set(nullptr); }},
        {"child before its parent", [](Human& h) { h.m_Skeleton->m_Node[0].m_ParentId = 1; }},
    };
    for (const Case& c : cases)
    {
        // A new human for each case keeps one kind of damage from hiding another.
        Human* human = MakeHuman(arena);
        c.damage(*human);
        EXPECT_FALSE(IsHumanValid(*human)) << c.name;
    }

    // A stored generic avatar's human: an empty skeleton, nothing mapped.
    Human* generic = CreateHuman(CreateSkeleton(0, 0, arena), nullptr, 0, 0, arena);
    generic->m_SkeletonPose.Set(CreateSkeletonPose(*generic->m_Skeleton, arena));
    // Absent and invalid are separate answers: an empty human is not present, yet passes
    // validation.
    EXPECT_FALSE(HumanIsPresent(*generic));
    EXPECT_TRUE(IsHumanValid(*generic));

    // Truncated streams fail or give a human the validation pass can judge without reading outside.
    const ByteArray bytes = WriteBlobValue(*MakeHuman(arena), &arena);
    // Steps of three also cut inside four-byte words, not just between fields.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 3)
    {
        ByteArray truncated = bytes;
        truncated.resize(cut);
        BlobBlockAllocator readArena;
        Human* read = NewBlobElements<Human>(&readArena, 1);
        const ReadResult result = ReadBlobValue<false>(*read, truncated, &readArena);
        // The order of the conditions matters: validation runs only when the reader did not report
        // failure.
        EXPECT_TRUE(result.failed || IsHumanValid(*read) || !HumanIsPresent(*read)) << cut;
    }
}
