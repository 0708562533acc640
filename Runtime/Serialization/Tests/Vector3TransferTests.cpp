/*
 * Tests how Vector3f travels as a field and as an array element: the type tree node it produces,
 * and what comes back when the stored description differs from the current one. Records are
 * written with WriteValue and read with SafeReadValue against a tree, either the current one with
 * a flag removed or that of an older layout. Old and current records share type and field names,
 * which is how the reader can pair them.
 */
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
const std::uint32_t kVectorFlag = 0x200000;

struct Placed
{
    Vector3f position;
    std::vector<Vector3f> path;
    // Stored behind the vectors, so a vector read with the wrong length would show up here.
    std::int32_t after = 0;
    static const char* GetTypeString() { return "Placed"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(position, "m_Position");
        transfer.Transfer(path, "m_Path");
        transfer.Transfer(after, "m_After");
    }
};

// An older vector layout under the same type name: "x" stored as an int, no "z".
struct OldVector
{
    std::int32_t x = 0;
    float y = 0.0f;
    static const char* GetTypeString() { return "Vector3f"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
    }
};

// Has no m_Path, so a current record read from this data must find m_After without that field in
// between.
struct OldPlaced
{
    OldVector position;
    std::int32_t after = 0;
    static const char* GetTypeString() { return "Placed"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(position, "m_Position");
        transfer.Transfer(after, "m_After");
    }
};

// Changes the given tree in place, the node and everything below it.
void ClearFlag(TypeTree& node, std::uint32_t flag)
{
    node.m_MetaFlag &= ~flag;
    for (TypeTree& child : node.m_Children)
        ClearFlag(child, flag);
}

Placed MakePlaced()
{
    Placed placed;
    placed.position = Vector3f(1.5f, -2.25f, 1e30f);
    placed.path = {Vector3f(1.0f, 2.0f, 3.0f), Vector3f(-4.0f, 0.0f, 0.125f)};
    placed.after = 77;
    return placed;
}
} // namespace

TEST(Vector3Transfer, NodeCarriesTheVectorFlagOverThreeFloats)
{
    Placed placed;
    const TypeTree tree = BuildTypeTree(placed);
    // Covers a vector held directly and one held as an array element.
    for (const char* path : {"m_Position", "m_Path.Array.data"})
    {
        SCOPED_TRACE(path);
        const TypeTree* vector = FindTypeTreeChildByPath(tree, path);
        ASSERT_NE(vector, nullptr);
        EXPECT_STREQ(vector->m_Type.c_str(), "Vector3f");
        EXPECT_EQ(vector->m_MetaFlag & kVectorFlag, kVectorFlag);
        EXPECT_EQ(vector->m_ByteSize, 12);
        // Has to stop on a wrong count, as the names array below has just three entries.
        ASSERT_EQ(vector->m_Children.size(), 3u);
        const char* const names[] = {"x", "y", "z"};
        int i = 0;
        for (const TypeTree& child : vector->m_Children)
        {
            EXPECT_STREQ(child.m_Name.c_str(), names[i++]);
            EXPECT_STREQ(child.m_Type.c_str(), "float");
            EXPECT_EQ(child.m_ByteSize, 4);
        }
    }
    // The flag stays on the vectors: the holder and its other fields do not get it.
    EXPECT_EQ(tree.m_MetaFlag & kVectorFlag, 0u);
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_After")->m_MetaFlag & kVectorFlag, 0u);
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_Path")->m_MetaFlag & kVectorFlag, 0u);
}

// Files written before the flag existed describe the same bytes without it: both readers
// take them as they are, in either byte order.
TEST(Vector3Transfer, DataDescribedWithoutTheFlagReadsTheSame)
{
    Placed source = MakePlaced();
    TypeTree withoutFlag = BuildTypeTree(source);
    ClearFlag(withoutFlag, kVectorFlag);
    // The comparison looks at a single meta bit, 0x4000, so a difference in 0x200000 does not
    // count.
    EXPECT_TRUE(IsStreamedBinaryCompatible(withoutFlag, BuildTypeTree(source)));
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        // Written anew in each pass, because the swap below works in place.
        ByteArray bytes = WriteValue(source);
        // One vector, the four-byte element count, two vectors and the int: 44 bytes.
        EXPECT_EQ(bytes.size(), 12u + 4u + 24u + 4u);
        if (swapped)
            ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, withoutFlag));
        Placed read;
        const ReadResult result =
            SafeReadValue(read, bytes, withoutFlag, swapped ? TransferOptions::ByteSwapped : TransferOptions::None);
        EXPECT_FALSE(result.failed);
        EXPECT_EQ(result.position, bytes.size());
        EXPECT_EQ(read.position, source.position);
        EXPECT_EQ(read.path, source.path);
        EXPECT_EQ(read.after, 77);
    }
}

TEST(Vector3Transfer, AbsentChildKeepsItsValueAndAnotherTypeConverts)
{
    OldPlaced old;
    old.position.x = -3;
    old.position.y = 0.5f;
    old.after = 5;
    const ByteArray bytes = WriteValue(old);
    Placed read;
    read.position = Vector3f(100.0f, 200.0f, 300.0f);
    const ReadResult result = SafeReadValue(read, bytes, BuildTypeTree(old));
    EXPECT_FALSE(result.failed);
    // x is the stored int -3 converted to float, y is read directly, and z, which the old layout
    // lacks, keeps the 300 set before the read.
    EXPECT_EQ(read.position, Vector3f(-3.0f, 0.5f, 300.0f));
    EXPECT_EQ(read.after, 5);
}
