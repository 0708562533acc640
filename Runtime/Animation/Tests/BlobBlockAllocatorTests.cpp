/*
 * Checks how an arena that serves pieces from a chain of blocks counts, sizes and fills those
 * blocks. The tests build their own arenas and watch the block count, the current block's capacity
 * and used bytes, and whether a pointer lies in the block with a given zero-based index. Requests
 * that cannot be met have to come back null and leave the chain unchanged.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace
{
bool IsAligned(const void* p, std::size_t alignment)
{
    return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}
} // namespace

TEST(BlobBlockAllocator, ReservingNothingLeavesItEmpty)
{
    BlobBlockAllocator arena;
    arena.Reserve(0);
    EXPECT_TRUE(arena.IsEmpty());
    EXPECT_EQ(arena.GetBlockCount(), 0);
}

TEST(BlobBlockAllocator, ExactFitStaysInTheReservedBlockOnlyWithoutAlignmentSlack)
{
    BlobBlockAllocator exact;
    exact.Reserve(100);
    // Alignment 1 needs no slack, so the piece may fill the block to its last byte.
    void* piece = exact.Allocate(100, 1);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(exact.GetBlockCount(), 1);
    EXPECT_TRUE(exact.IsInBlock(piece, 0));
    EXPECT_EQ(exact.GetCurrentBlockUsedBytes(), 100u);

    // Alignment 16 keeps 15 bytes of slack even at an aligned cursor: a new default block opens.
    BlobBlockAllocator aligned;
    aligned.Reserve(100);
    void* vector = aligned.Allocate(100, 16);
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(aligned.GetBlockCount(), 2);
    EXPECT_TRUE(aligned.IsInBlock(vector, 1));
    EXPECT_EQ(aligned.GetCurrentBlockCapacity(), BlobBlockAllocator::kDefaultBlockSize);
    EXPECT_TRUE(IsAligned(vector, 16));
}

TEST(BlobBlockAllocator, LargeRequestsGetBlocksOfExactlyTheirSize)
{
    BlobBlockAllocator arena;
    arena.Allocate(8, 4);
    void* big = arena.Allocate(5000, 16);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(arena.GetBlockCount(), 2);
    // The capacity is the 5000 bytes asked for; the 15 bytes of alignment slack do not show in it.
    EXPECT_EQ(arena.GetCurrentBlockCapacity(), 5000u);
    // Alignments above the data start's still fit in their block.
    void* wide = arena.Allocate(6000, 64);
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(IsAligned(wide, 64));
    // Offset 5999 is the last byte of the piece, so this shows that moving the start up to a
    // 64-byte boundary does not push the end out of the block.
    EXPECT_TRUE(arena.IsInBlock(static_cast<char*>(wide) + 5999, 2));
    // A later reservation appends a block of at least the default size.
    arena.Reserve(10);
    EXPECT_EQ(arena.GetBlockCount(), 4);
    EXPECT_EQ(arena.GetCurrentBlockCapacity(), BlobBlockAllocator::kDefaultBlockSize);
}

TEST(BlobBlockAllocator, FreedPiecesAreNeverReusedAndReleaseStartsAnewChain)
{
    BlobBlockAllocator arena;
    char* first = static_cast<char*>(arena.Allocate(32, 4));
    arena.Deallocate(first);
    char* second = static_cast<char*>(arena.Allocate(32, 4));
    // At least 32 bytes further on, not exactly 32, because padding may lie between two pieces.
    EXPECT_GE(second, first + 32);

    arena.Release();
    EXPECT_TRUE(arena.IsEmpty());
    void* again = arena.Allocate(16, 16);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(arena.GetBlockCount(), 1);
    EXPECT_TRUE(arena.IsInBlock(again, 0));
}

TEST(BlobBlockAllocator, AFailedBlockLeavesTheAllocatorAsItWas)
{
    BlobBlockAllocator arena;
    arena.Allocate(40, 4);
    const std::size_t used = arena.GetCurrentBlockUsedBytes();
    EXPECT_EQ(arena.Allocate(std::size_t(1) << 62, 4), nullptr);
    // Adding 15 bytes of slack to SIZE_MAX - 8 would wrap round to 6, a size that seems to fit the
    // current block.
    EXPECT_EQ(arena.Allocate(SIZE_MAX - 8, 16), nullptr);
    EXPECT_EQ(arena.GetBlockCount(), 1);
    EXPECT_EQ(arena.GetCurrentBlockUsedBytes(), used);
    void* next = arena.Allocate(4, 4);
    EXPECT_TRUE(arena.IsInBlock(next, 0));
    // Reserve reports nothing here, so the unchanged block count has to show the failure.
    arena.Reserve(std::size_t(1) << 62);
    EXPECT_EQ(arena.GetBlockCount(), 1);
}
