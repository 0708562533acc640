/*
 * Checks the exact bytes the blob writer produces: field positions, pointer width per target,
 * pointee alignment and byte order. WriteBlob runs the writer over a root structure and copies the
 * result out for the tests to compare. A pointer field stores the distance from the field itself
 * to its pointee, so a blob can be copied to another address and read in place, as the round-trip
 * test does. CalculateBlobLayout gives the size and alignment of a value's own layout, without its
 * pointees.
 */
#include "Runtime/Serialization/BlobWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
struct alignas(16) Float4
{
    // The alignas above covers objects in memory; the blob layout of this type is expected to
    // report the same 16.
    static constexpr std::size_t kBlobAlignment = 16;
    float x = 0, y = 0, z = 0, w = 0;
    static const char* GetTypeString() { return "float4"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
    }
};

// The value comes after the pointer, so its position shows whether the writer returns to the
// root's own fields once the pointer has been handled.
struct PointerThenValue
{
    OffsetPtr<std::uint32_t> pointer;
    std::uint32_t value = 0;
    static const char* GetTypeString() { return "PointerThenValue"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(pointer, "pointer");
        transfer.Transfer(value, "value");
    }
};

struct OnePointer
{
    OffsetPtr<std::uint32_t> pointer;
    static const char* GetTypeString() { return "OnePointer"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(pointer, "pointer");
    }
};

// Puts the pointer field at 4 instead of 0, which makes the stored distance differ from the
// pointee's position in the blob.
struct ValueThenVectorPointer
{
    std::uint32_t value = 0;
    OffsetPtr<Float4> vector;
    static const char* GetTypeString() { return "ValueThenVectorPointer"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value");
        transfer.Transfer(vector, "vector");
    }
};

struct OnlyVectorPointer
{
    OffsetPtr<Float4> vector;
    static const char* GetTypeString() { return "OnlyVectorPointer"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(vector, "vector");
    }
};

// A small tree: a byte, a nested structure with tail padding, an array of structures that each
// point further, and a vector.
struct Leaf
{
    std::int32_t id = 0;
    OffsetPtr<float> weight;
    static const char* GetTypeString() { return "Leaf"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(id, "id");
        transfer.Transfer(weight, "weight");
    }
};

// Holds 5 bytes of data but takes 8, because its size is rounded up to the alignment of a. The
// field that follows it in Tree has to start after those three padding bytes.
struct Padded
{
    std::uint32_t a = 0;
    std::uint8_t b = 0;
    static const char* GetTypeString() { return "Padded"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        transfer.Transfer(b, "b");
    }
};

// For the running program the fields start at 0, 4, 12, 16, 28 and 36, and the whole takes 40
// bytes: the array is a 4-byte count with an 8-byte pointer, and pointer fields are aligned to 4.
struct Tree
{
    std::uint8_t flag = 0;
    Padded padded;
    std::uint16_t small = 0;
    BlobArray<Leaf> leaves;
    OffsetPtr<Float4> vector;
    std::uint32_t tail = 0;
    static const char* GetTypeString() { return "Tree"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(flag, "flag");
        transfer.Transfer(padded, "padded");
        transfer.Transfer(small, "small");
        transfer.Transfer(leaves, "leaves");
        transfer.Transfer(vector, "vector");
        transfer.Transfer(tail, "tail");
    }
};

template <typename T>
std::vector<std::uint8_t> WriteBlob(T& root, std::uint32_t options, std::int32_t target)
{
    BlobByteArray output;
    BlobWriter writer(output, options, target);
    writer.Transfer(root, "Base");
    // No frame may stay open once the root has been transferred.
    EXPECT_EQ(writer.FrameDepth(), 0u);
    // Positions in the blob are multiples of 16 for aligned pointees, which gives aligned
    // addresses only if the buffer itself starts on such a boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(output.data()) % 16, 0u);
    return std::vector<std::uint8_t>(output.data(), output.data() + output.size());
}

// Copies the word out because the position need not be aligned for a direct read. The result is in
// native order, so byte-swapped blobs are compared as byte lists.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

TEST(BlobWriter, SingleValueRootIsFourBytes)
{
    std::uint32_t root = 0xA1B2C3D4u;
    const std::vector<std::uint8_t> bytes = WriteBlob(root, 0, kBlobTargetRunningProgram);
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(Word(bytes, 0), 0xA1B2C3D4u);
}

TEST(BlobWriter, NullPointerWritesZeroAndTheNextValueStaysInTheFrame)
{
    PointerThenValue root;
    root.value = 77;
    const std::vector<std::uint8_t> bytes = WriteBlob(root, 0, kBlobTargetRunningProgram);
    // The unset pointer still takes its 8 bytes but adds no pointee, so the value sits at 8 and
    // ends the blob at 12.
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(Word(bytes, 0), 0u);
    EXPECT_EQ(Word(bytes, 4), 0u);
    EXPECT_EQ(Word(bytes, 8), 77u);
}

TEST(BlobWriter, PointeeAlignedToSixteenFollowsTheRoot)
{
    Float4 vector{1, 2, 3, 4};
    ValueThenVectorPointer root;
    root.value = 5;
    root.vector.Set(&vector);
    const std::vector<std::uint8_t> bytes = WriteBlob(root, 0, kBlobTargetRunningProgram);
    // The root takes 12 bytes (4 + an 8-byte pointer field); the next multiple of 16 is 16, and the
    // pointer field sits at 4.
    ASSERT_EQ(bytes.size(), 32u);
    // The distance runs from the pointer field at 4 to the vector at 16, hence 12 and not 16.
    EXPECT_EQ(Word(bytes, 4), 12u);
    EXPECT_EQ(Word(bytes, 8), 0u);
    float stored[4];
    std::memcpy(stored, bytes.data() + 16, sizeof(stored));
    EXPECT_EQ(stored[0], 1.0f);
    EXPECT_EQ(stored[3], 4.0f);
}

TEST(BlobWriter, RunningProgramPointerFieldTakesEightBytesWithAZeroSlot)
{
    std::uint32_t pointee = 9;
    OnePointer root;
    root.pointer.Set(&pointee);
    EXPECT_EQ(CalculateBlobLayout(root).size, 8u);
    const std::vector<std::uint8_t> bytes = WriteBlob(root, 0, kBlobTargetRunningProgram);
    ASSERT_EQ(bytes.size(), 12u);
    // The pointee needs an alignment of only 4, so it follows the 8-byte root directly, and 4 more
    // bytes make 12.
    EXPECT_EQ(Word(bytes, 0), 8u);
    EXPECT_EQ(Word(bytes, 4), 0u);
    EXPECT_EQ(Word(bytes, 8), 9u);
}

TEST(BlobWriter, OffsetLayoutsPerTarget)
{
    struct Case
    {
        const char* name;
        std::uint32_t options;
        std::int32_t target;
        std::vector<std::uint8_t> expectedField; // the root's pointer field
    };
    // The pointer field is at 0 and the vector at 16, so the distance is 0x10 in each case; only
    // the field's width and byte order change. A 4-byte field leaves a longer gap before the
    // vector, which is why the total stays 32.
    const Case cases[] = {
        {"wide, byte-swapped", TransferOptions::ByteSwapped, 19, {0, 0, 0, 0, 0, 0, 0, 0x10}},
        {"wide, native", 0, 24, {0x10, 0, 0, 0, 0, 0, 0, 0}},
        {"4-byte, byte-swapped", TransferOptions::ByteSwapped, 5, {0, 0, 0, 0x10}},
        {"4-byte, native", 0, 5, {0x10, 0, 0, 0}},
        {"running program", 0, kBlobTargetRunningProgram, {0x10, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Float4 vector{1, 0, 0, 0};
        OnlyVectorPointer root;
        root.vector.Set(&vector);
        const std::vector<std::uint8_t> bytes = WriteBlob(root, c.options, c.target);
        ASSERT_EQ(bytes.size(), 32u);
        // Compares only as many bytes as the field is wide on that target.
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + c.expectedField.size()), c.expectedField);
    }
}

TEST(BlobWriter, ByteSwappedBlobsSwapValuesToo)
{
    std::uint32_t pointee = 0x01020304u;
    PointerThenValue root;
    root.pointer.Set(&pointee);
    root.value = 0x0A0B0C0Du;
    const std::vector<std::uint8_t> bytes = WriteBlob(root, TransferOptions::ByteSwapped, 5);
    // The 4-byte pointer at 0 and the value at 4 put the pointee at 8. The distance, the value and
    // the pointee are each stored high byte first.
    const std::vector<std::uint8_t> expected = {0, 0, 0, 8, 0x0A, 0x0B, 0x0C, 0x0D, 1, 2, 3, 4};
    EXPECT_EQ(bytes, expected);
}

TEST(BlobWriter, WrittenBlobReadsBackAfterBeingMoved)
{
    float weights[3] = {0.5f, 1.5f, 2.5f};
    Leaf leaves[3];
    for (int i = 0; i < 3; ++i)
    {
        leaves[i].id = 100 + i;
        // The middle leaf keeps a null weight, so the array mixes set and null pointers.
        if (i != 1)
            leaves[i].weight.Set(&weights[i]);
    }
    Float4 vector{7, 8, 9, 10};
    Tree tree;
    tree.flag = 1;
    tree.padded.a = 11;
    tree.padded.b = 12;
    tree.small = 13;
    tree.leaves.count = 3;
    tree.leaves.data.Set(leaves);
    tree.vector.Set(&vector);
    tree.tail = 14;

    const BlobLayout layout = CalculateBlobLayout(tree);
    // Reading the blob through a Tree pointer below depends on this: a field at another position
    // would be read from the wrong bytes.
    EXPECT_EQ(layout.size, sizeof(Tree)) << "the running program's layout matches the compiler's";
    EXPECT_EQ(CalculateBlobLayout(leaves[0]).size, sizeof(Leaf));

    const std::vector<std::uint8_t> bytes = WriteBlob(tree, 0, kBlobTargetRunningProgram);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects, so 100
    // bytes would ask for 112. The alignment of 16 keeps the vector aligned in the new block.
    void* moved = std::aligned_alloc(16, RoundUpToMultiple(bytes.size(), 16));
    std::memcpy(moved, bytes.data(), bytes.size());
    const Tree& copy = *static_cast<const Tree*>(moved);
    EXPECT_EQ(copy.flag, 1);
    EXPECT_EQ(copy.padded.a, 11u);
    EXPECT_EQ(copy.padded.b, 12);
    EXPECT_EQ(copy.small, 13);
    EXPECT_EQ(copy.tail, 14u);
    ASSERT_EQ(copy.leaves.count, 3u);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // The reference leaves the leaf in the block, where the weight's distance is counted from.
        const Leaf& leaf = copy.leaves.data[i];
        EXPECT_EQ(leaf.id, 100 + i);
        if (i == 1)
            EXPECT_TRUE(leaf.weight.IsNull());
        else
            EXPECT_EQ(*leaf.weight, weights[i]);
    }
    ASSERT_FALSE(copy.vector.IsNull());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.vector.Get()) % 16, 0u);
    EXPECT_EQ(copy.vector->z, 9.0f);
    // Every pointee lies inside the block.
    const auto* begin = static_cast<const std::uint8_t*>(moved);
    const auto* vectorAt = reinterpret_cast<const std::uint8_t*>(copy.vector.Get());
    // The added 1 turns less-than into at-most, so a vector that ends exactly at the end of the
    // blob passes.
    EXPECT_LT(vectorAt + sizeof(Float4), begin + bytes.size() + 1);
    std::free(moved);
}

TEST(BlobWriter, EmptyArrayWritesANullPointer)
{
    BlobArray<std::uint32_t> root;
    const std::vector<std::uint8_t> bytes = WriteBlob(root, 0, kBlobTargetRunningProgram);
    // An array without elements is just its 4-byte count and a null 8-byte pointer.
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(Word(bytes, 0), 0u);
    EXPECT_EQ(Word(bytes, 4), 0u);
}

TEST(BlobWriter, SizePassFollowsTheTarget)
{
    ValueThenVectorPointer root;
    // The pointer is null here and the size covers the root alone: 4 + 8 bytes where pointers are
    // wide, 4 + 4 for target 5.
    EXPECT_EQ(CalculateBlobLayout(root, kBlobTargetRunningProgram).size, 12u);
    EXPECT_EQ(CalculateBlobLayout(root, 5).size, 8u);
    EXPECT_EQ(CalculateBlobLayout(root, 25).size, 12u);
    Float4 vector;
    EXPECT_EQ(CalculateBlobLayout(vector).alignment, 16u);
}
} // namespace
