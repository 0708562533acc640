/*
 * Checks how HumanPose and its nested records are stored: the word layout, the reads that must
 * give the same pose back, and the type trees. MakeFilledPose gives the floats running numbers, so
 * a field that is skipped or shifted shows up when ExpectPosesEqual compares the written bytes.
 * The round-trip test sends one pose through the plain read, the byte-swapped read and the reads
 * guided by a type tree. TwoGoalPose stands in as stored data with a shorter goal array, written
 * through the same helpers and then read into a full HumanPose.
 */
#include "Runtime/Animation/HumanPoseRecords.h"
#include "Runtime/Animation/Tests/BlobTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// A pose as older or foreign data may store it: the same fields with only two goals.
struct alignas(16) TwoGoalPose
{
    // Fields keep HumanPose's names and order, because the plain read goes by position and the
    // tree-guided read compares names. The goal array's capacity is the difference under test.
    xform m_RootX;
    float4 m_LookAtPosition;
    float4 m_LookAtWeight;
    staticvector<HumanGoal, 2> m_GoalArray;
    HandPose m_LeftHandPose;
    HandPose m_RightHandPose;
    staticvector<float, 52> m_DoFArray;

    // The tree built from this struct carries the name HumanPose at its root, so the stored data
    // passes for the type it is read into.
    static const char* GetTypeString() { return "HumanPose"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_RootX, "m_RootX");
        transfer.Transfer(m_LookAtPosition, "m_LookAtPosition");
        transfer.Transfer(m_LookAtWeight, "m_LookAtWeight");
        transfer.Transfer(m_GoalArray, "m_GoalArray");
        transfer.Transfer(m_LeftHandPose, "m_LeftHandPose");
        transfer.Transfer(m_RightHandPose, "m_RightHandPose");
        transfer.Transfer(m_DoFArray, "m_DoFArray");
    }
};

// Numbers run from 1 upwards in field order: the root's t gets 1 to 4, its q 5 to 8, its s 9 to
// 12, and the first goal starts at 21. With 200 floats the last one is 200, so the values are
// small whole numbers that a float holds exactly.
HumanPose MakeFilledPose()
{
    HumanPose pose;
    float next = 1.0f;
    // The four components are read from the counter before it moves on by 4, so two calls in a row
    // give 1, 2, 3, 4 and then 5, 6, 7, 8.
    auto fill4 = [&](float4& v) { v = float4(next, next + 1, next + 2, next + 3), next += 4; };
    auto fillX = [&](xform& x) { fill4(x.t), fill4(x.q), fill4(x.s); };
    fillX(pose.m_RootX);
    fill4(pose.m_LookAtPosition);
    fill4(pose.m_LookAtWeight);
    for (HumanGoal& goal : pose.m_GoalArray)
    {
        fillX(goal.m_X);
        goal.m_WeightT = next++;
        goal.m_WeightR = next++;
    }
    for (HandPose* hand : {&pose.m_LeftHandPose, &pose.m_RightHandPose})
    {
        fillX(hand->m_GrabX);
        for (float& dof : hand->m_DoFArray)
            dof = next++;
        hand->m_Override = next++;
        hand->m_CloseOpen = next++;
        hand->m_InOut = next++;
        hand->m_Grab = next++;
    }
    for (float& dof : pose.m_DoFArray)
        dof = next++;
    return pose;
}

// The finger array stores a count before its floats, so it reports size -1, and that -1 carries up
// to the HandPose root although the members around it have fixed sizes.
const char kHandPoseTree[] =
    "HandPose Base size -1 index 0 array 0 version 1 flags 0x0\n"
    "  xform m_GrabX size 48 index 1 array 0 version 1 flags 0x0\n"
    "    float4 t size 16 index 2 array 0 version 1 flags 0x0\n"
    "      float x size 4 index 3 array 0 version 1 flags 0x0\n"
    "      float y size 4 index 4 array 0 version 1 flags 0x0\n"
    "      float z size 4 index 5 array 0 version 1 flags 0x0\n"
    "      float w size 4 index 6 array 0 version 1 flags 0x0\n"
    "    float4 q size 16 index 7 array 0 version 1 flags 0x0\n"
    "      float x size 4 index 8 array 0 version 1 flags 0x0\n"
    "      float y size 4 index 9 array 0 version 1 flags 0x0\n"
    "      float z size 4 index 10 array 0 version 1 flags 0x0\n"
    "      float w size 4 index 11 array 0 version 1 flags 0x0\n"
    "    float4 s size 16 index 12 array 0 version 1 flags 0x0\n"
    "      float x size 4 index 13 array 0 version 1 flags 0x0\n"
    "      float y size 4 index 14 array 0 version 1 flags 0x0\n"
    "      float z size 4 index 15 array 0 version 1 flags 0x0\n"
    "      float w size 4 index 16 array 0 version 1 flags 0x0\n"
    "  staticvector m_DoFArray size -1 index 17 array 0 version 1 flags 0x0\n"
    "    Array Array size -1 index 18 array 1 version 1 flags 0x0\n"
    "      int size size 4 index 19 array 0 version 1 flags 0x0\n"
    "      float data size 4 index 20 array 0 version 1 flags 0x0\n"
    "  float m_Override size 4 index 21 array 0 version 1 flags 0x0\n"
    "  float m_CloseOpen size 4 index 22 array 0 version 1 flags 0x0\n"
    "  float m_InOut size 4 index 23 array 0 version 1 flags 0x0\n"
    "  float m_Grab size 4 index 24 array 0 version 1 flags 0x0\n";

// Without an array the size is a plain sum: 48 for the transform and 4 for each of the two weights
// give 56.
const char kHumanGoalTree[] =
    "HumanGoal Base size 56 index 0 array 0 version 1 flags 0x0\n"
    "  xform m_X size 48 index 1 array 0 version 1 flags 0x0\n"
    "    float4 t size 16 index 2 array 0 version 1 flags 0x0\n"
    "      float x size 4 index 3 array 0 version 1 flags 0x0\n"
    "      float y size 4 index 4 array 0 version 1 flags 0x0\n"
    "      float z size 4 index 5 array 0 version 1 flags 0x0\n"
    "      float w size 4 index 6 array 0 version 1 flags 0x0\n"
    "    float4 q size 16 index 7 array 0 version 1 flags 0x0\n"
    "      float x size 4 index 8 array 0 version 1 flags 0x0\n"
    "      float y size 4 index 9 array 0 version 1 flags 0x0\n"
    "      float z size 4 index 10 array 0 version 1 flags 0x0\n"
    "      float w size 4 index 11 array 0 version 1 flags 0x0\n"
    "    float4 s size 16 index 12 array 0 version 1 flags 0x0\n"
    "      float x size 4 index 13 array 0 version 1 flags 0x0\n"
    "      float y size 4 index 14 array 0 version 1 flags 0x0\n"
    "      float z size 4 index 15 array 0 version 1 flags 0x0\n"
    "      float w size 4 index 16 array 0 version 1 flags 0x0\n"
    "  float m_WeightT size 4 index 17 array 0 version 1 flags 0x0\n"
    "  float m_WeightR size 4 index 18 array 0 version 1 flags 0x0\n";

// Compares written bytes and not fields, so the array counts are covered too. The size check comes
// first because the memcmp reads the left side's length from both buffers. A failed ASSERT here
// leaves this helper, not the calling test.
void ExpectPosesEqual(HumanPose& a, HumanPose& b)
{
    const ByteArray left = WriteBlobValue(a);
    const ByteArray right = WriteBlobValue(b);
    ASSERT_EQ(left.size(), right.size());
    EXPECT_EQ(0, std::memcmp(left.data(), right.data(), left.size()));
}
} // namespace

TEST(HumanPoseRecords, DefaultPoseIs204WordsWithItsCountsInPlace)
{
    HumanPose pose;
    const ByteArray bytes = WriteBlobValue(pose);
    // 200 floats and 4 array counts: 20 + (1 + 56) + 2 x 37 + (1 + 52) = 204 words of 4 bytes.
    ASSERT_EQ(bytes.size(), 204u * 4);
    // Identity root: q.w and the scale are 1.
    EXPECT_EQ(FloatAt(bytes, 7), 1.0f);
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(FloatAt(bytes, i), 1.0f);
    struct Count
    {
        const char* name;
        std::size_t word;
        std::uint32_t value;
    };
    // 20 floats, the goal count, 4 x 14 goal floats, then two hands of 37 words, then the body.
    const Count counts[] = {{"goals", 20, 4}, {"left fingers", 77 + 12, 20}, {"right fingers", 114 + 12, 20},
                            {"body", 151, 52}};
    for (const Count& count : counts)
        EXPECT_EQ(WordAt(bytes, count.word), count.value) << count.name;
    // Each goal is an identity transform with zero weights.
    for (int goal = 0; goal < 4; ++goal)
    {
        // A goal is 14 words: t, q, s and two weights. Goal 2 starts at word 21 + 28 = 49, so its
        // q.w is word 56 and its weights are words 61 and 62.
        EXPECT_EQ(FloatAt(bytes, 21 + 14 * goal + 7), 1.0f);
        EXPECT_EQ(FloatAt(bytes, 21 + 14 * goal + 12), 0.0f);
        EXPECT_EQ(FloatAt(bytes, 21 + 14 * goal + 13), 0.0f);
    }
}

TEST(HumanPoseRecords, RoundTripNativeSwappedAndSafe)
{
    HumanPose source = MakeFilledPose();
    const ByteArray bytes = WriteBlobValue(source);
    const TypeTree tree = BuildTypeTree(source);

    HumanPose native;
    ReadResult result = ReadBlobValue<false>(native, bytes, nullptr);
    EXPECT_FALSE(result.failed);
    // The read must end exactly at the last byte; a field left out at the end would otherwise pass
    // unnoticed.
    EXPECT_EQ(result.position, bytes.size());
    ExpectPosesEqual(native, source);

    ByteArray swapped = bytes;
    // The swap walks the bytes by the tree, so it depends on the tree describing this very pose.
    // The two swapped reads below use its result, hence the ASSERT.
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    // Every float of a transform is swapped on its own.
    EXPECT_EQ(WordAt(swapped, 1), __builtin_bswap32(WordAt(bytes, 1)));
    HumanPose fromSwapped;
    result = ReadBlobValue<true>(fromSwapped, swapped, nullptr);
    EXPECT_FALSE(result.failed);
    ExpectPosesEqual(fromSwapped, source);

    HumanPose safe;
    result = SafeReadBlobValue(safe, bytes, tree, nullptr);
    EXPECT_FALSE(result.failed);
    ExpectPosesEqual(safe, source);

    HumanPose safeSwapped;
    // The plain reader takes the byte order as a template argument, the tree-guided one as an
    // option.
    SafeReadBlobValue(safeSwapped, swapped, tree, nullptr, TransferOptions::ByteSwapped);
    ExpectPosesEqual(safeSwapped, source);
}

TEST(HumanPoseRecords, AShorterStoredGoalArrayLeavesTheOtherGoals)
{
    TwoGoalPose stored;
    stored.m_GoalArray[0].m_WeightT = 0.25f;
    stored.m_GoalArray[1].m_WeightR = 0.75f;
    // The last body float lies behind the goal array. It arrives only if the reader moves on by
    // the two stored goals and not by the four that HumanPose holds.
    stored.m_DoFArray[51] = 9.0f;
    const ByteArray bytes = WriteBlobValue(stored);
    const TypeTree tree = BuildTypeTree(stored);

    for (int kind = 0; kind < 2; ++kind)
    {
        HumanPose pose;
        // Goals 2 and 3 get values that the stored data does not hold, so a reader that resets the
        // missing goals to defaults would fail below.
        pose.m_GoalArray[2].m_WeightT = 3.0f;
        pose.m_GoalArray[3].m_WeightR = 4.0f;
        const ReadResult result =
            kind == 0 ? ReadBlobValue<false>(pose, bytes, nullptr) : SafeReadBlobValue(pose, bytes, tree, nullptr);
        EXPECT_FALSE(result.failed);
        EXPECT_EQ(pose.m_GoalArray[0].m_WeightT, 0.25f) << kind;
        EXPECT_EQ(pose.m_GoalArray[1].m_WeightR, 0.75f) << kind;
        EXPECT_EQ(pose.m_GoalArray[2].m_WeightT, 3.0f) << kind;
        EXPECT_EQ(pose.m_GoalArray[3].m_WeightR, 4.0f) << kind;
        EXPECT_EQ(pose.m_DoFArray[51], 9.0f) << kind;
    }
}

TEST(HumanPoseRecords, TypeTreesFollowTheFieldLists)
{
    HandPose hand;
    EXPECT_EQ(DumpTree(BuildTypeTree(hand)), kHandPoseTree);
    HumanGoal goal;
    EXPECT_EQ(DumpTree(BuildTypeTree(goal)), kHumanGoalTree);

    HumanPose pose;
    const TypeTree tree = BuildTypeTree(pose);
    std::string fields;
    for (const TypeTree& child : tree.m_Children)
        fields += std::string(child.m_Type.c_str()) + " " + child.m_Name.c_str() + "; ";
    EXPECT_EQ(fields, "xform m_RootX; float4 m_LookAtPosition; float4 m_LookAtWeight; staticvector m_GoalArray; "
                      "HandPose m_LeftHandPose; HandPose m_RightHandPose; staticvector m_DoFArray; ");
    // The path goes through the Array node that sits between the field and its elements; "data" is
    // the element's own node.
    const TypeTree* goalElement = FindChild(tree, "m_GoalArray.Array.data");
    ASSERT_NE(goalElement, nullptr);
    EXPECT_STREQ(goalElement->m_Type.c_str(), "HumanGoal");
    EXPECT_EQ(goalElement->m_ByteSize, 56);
}
