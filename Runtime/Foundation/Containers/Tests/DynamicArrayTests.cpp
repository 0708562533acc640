/*
 * Checks the growable array, the intrusive list and the bit set through what callers can observe:
 * sizes, capacities, storage pointers, element order and raw words. Each test builds its own
 * containers, so the tests can run in any order. The array cases follow storage from lent to owned
 * and compare data pointers, because equal contents alone would not show whether a block was
 * replaced. The refused-allocation case runs its requests inside a helper that makes large heap
 * requests fail, then compares the arrays with the state recorded beforehand.
 */
#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(DynamicArray, PushBackGrowsOneTwoFourEight)
{
    dynamic_array<int> values(kMemDynamicArray);
    std::vector<std::size_t> capacities;
    for (int i = 0; i < 9; ++i)
    {
        values.push_back(i);
        capacities.push_back(values.capacity());
    }
    // Growth starts at one and doubles only when the array is full: the fifth push finds 4 of 4
    // used and goes to 8, the ninth finds 8 of 8 and goes to 16.
    EXPECT_EQ(capacities, (std::vector<std::size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(values[i], i);
    EXPECT_EQ(values.label(), kMemDynamicArray);
}

TEST(DynamicArray, ResizeReservesExactlyTheRequestedCount)
{
    dynamic_array<float> values(kMemGeometry);
    values.resize(5);
    EXPECT_EQ(values.capacity(), 5u);
    // Shrinking lowers the size only; the block of five stays for later growth.
    values.resize(3);
    EXPECT_EQ(values.capacity(), 5u);
    EXPECT_EQ(values.size(), 3u);
}

TEST(DynamicArray, LentMemoryIsCopiedOnReserveAndNeverFreed)
{
    int lent[4] = {1, 2, 3, 4};
    {
        // The inner scope destroys the array before lent is read again, so the last check also
        // covers the destructor.
        dynamic_array<int> values;
        values.assign_external(lent, 4);
        EXPECT_FALSE(values.owns_data());
        EXPECT_EQ(values.capacity(), 4u);
        EXPECT_EQ(values.data(), lent);

        values.reserve(8);
        EXPECT_TRUE(values.owns_data());
        EXPECT_EQ(values.capacity(), 8u);
        EXPECT_NE(values.data(), lent);
        // Writes to the owned copy; before the reserve the same statement would have changed
        // lent[0].
        values[0] = 100;
    }
    EXPECT_EQ(lent[0], 1);

    dynamic_array<int> grown;
    grown.assign_external(lent, 4);
    // A lent array grows on its first push. The new capacity doubles the lent count of 4, giving
    // 8, and the four old elements are copied ahead of the 5.
    grown.push_back(5);
    EXPECT_TRUE(grown.owns_data());
    EXPECT_EQ(grown.capacity(), 8u);
    EXPECT_EQ(grown[4], 5);
    dynamic_array<int> copy(grown);
    EXPECT_EQ(copy.size(), 5u);
}

// Three-word records (vectors) over lent storage: reserving up to the capacity keeps the storage
// lent and untouched; only reserving more copies the elements into an owned block.
TEST(DynamicArray, ReserveWithinLentCapacityKeepsItLent)
{
    Vector3f lent[3] = {Vector3f(1.0f, 2.0f, 3.0f), Vector3f(4.0f, 5.0f, 6.0f), Vector3f(7.0f, 8.0f, 9.0f)};
    dynamic_array<Vector3f> values(kMemGeometry);
    values.assign_external(lent, 3);
    // No count here exceeds the lent capacity of 3, so reserve returns early. The comparison has
    // to use the capacity without its not-owned bit, which would otherwise make the value
    // enormous.
    for (std::size_t count : {std::size_t(0), std::size_t(2), std::size_t(3)})
    {
        EXPECT_TRUE(values.reserve(count));
        EXPECT_EQ(values.data(), lent);
        EXPECT_FALSE(values.owns_data());
        EXPECT_EQ(values.capacity(), 3u);
        EXPECT_EQ(values.size(), 3u);
    }
    EXPECT_EQ(lent[2], Vector3f(7.0f, 8.0f, 9.0f));

    EXPECT_TRUE(values.reserve(5));
    EXPECT_TRUE(values.owns_data());
    EXPECT_EQ(values.capacity(), 5u);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1], Vector3f(4.0f, 5.0f, 6.0f));
    // This write tells a real copy from an alias: lent[1] must keep its old value.
    values[1] = Vector3f::zero;
    EXPECT_EQ(lent[1], Vector3f(4.0f, 5.0f, 6.0f));
}

TEST(DynamicArray, HoldsStringsAcrossGrowthEraseAndInsert)
{
    dynamic_array<EngineString> names(kMemString);
    for (int i = 0; i < 20; ++i)
        names.emplace_back(EngineString(30, static_cast<char>('a' + i)));
    // The source is an element of the array itself. Twenty pushes left a capacity of 32, so it is
    // copied straight into the free slot without growth.
    names.push_back(names[0]);
    EXPECT_EQ(names.size(), 21u);
    EXPECT_EQ(names[20], names[0]);
    // The end of the range is exclusive: 'b' and 'c' go, and 'd' moves down to index 1.
    names.erase(names.begin() + 1, names.begin() + 3);
    EXPECT_EQ(names[1][0], 'd');
    // Insert appends the value and then swaps it down to its index, so the other names keep their
    // order.
    names.insert(names.begin(), EngineString("first"));
    EXPECT_EQ(names[0], "first");
    EXPECT_EQ(names[1][0], 'a');
    names.clear();
    // Unlike a resize to zero, clear gives up the block as well as the elements.
    EXPECT_EQ(names.capacity(), 0u);
}

namespace
{
struct Item : IntrusiveListNode
{
    explicit Item(int v) : value(v) {}
    int value;
};

// Collects the values in list order. The downcast holds only because the lists passed here link
// nothing but Item nodes.
std::vector<int> Values(const IntrusiveList& list)
{
    std::vector<int> values;
    for (IntrusiveListNode* node = list.First(); node != nullptr; node = list.After(*node))
        values.push_back(static_cast<Item*>(node)->value);
    return values;
}
} // namespace

TEST(IntrusiveList, LinksUnlinksAndMovesToFront)
{
    Item a(1), b(2), c(3);
    IntrusiveList list;
    EXPECT_FALSE(a.IsInList());
    list.PushBack(a);
    list.PushBack(b);
    list.PushBack(c);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
    list.MoveToFront(c);
    EXPECT_EQ(Values(list), (std::vector<int>{3, 1, 2}));
    list.MoveToFront(c);
    EXPECT_EQ(Values(list), (std::vector<int>{3, 1, 2}));
    // Takes c out of the front before linking it ahead of b, turning 3, 1, 2 into 1, 3, 2.
    IntrusiveListNode::InsertBefore(c, b);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 2}));
    EXPECT_TRUE(a.Unlink());
    // The first call nulled the links, so the second finds nothing to undo and returns false.
    EXPECT_FALSE(a.Unlink());
    EXPECT_EQ(Values(list), (std::vector<int>{3, 2}));
}

TEST(DynamicArray, AssignFromItsOwnRangeAndKeepTheLabel)
{
    dynamic_array<int> values({1, 2, 3, 4, 5}, kMemGeometry);
    // The source is the array's own tail, so the result must be complete before the old block is
    // released.
    values.assign(values.begin() + 2, values.end());
    EXPECT_EQ(std::vector<int>(values.begin(), values.end()), (std::vector<int>{3, 4, 5}));
    dynamic_array<int> other({9}, kMemTerrain);
    // Assignment copies elements but builds them under the target's label, so kMemTerrain outlives
    // the contents it came with.
    other = values;
    EXPECT_EQ(other.label(), kMemTerrain);
    EXPECT_EQ(other.size(), 3u);
    // Growing from 3 to 10 keeps the first three elements; the seven new ones are uninitialised
    // and must not be read.
    other.resize_uninitialized(10);
    EXPECT_EQ(other.size(), 10u);
    EXPECT_EQ(other[2], 5);
}

#include "Runtime/Foundation/Containers/DynamicBitSet.h"

TEST(DynamicBitSet, ResizeFillsNewBitsAndClearsBitsPastTheCount)
{
    DynamicBitSet bits;
    bits.Resize(5, true);
    EXPECT_EQ(bits.WordCount(), 1u);
    EXPECT_EQ(bits.Words()[0], 0x1Fu);
    // Clearing bit 1 turns 0x1F into 0x1D, a pattern that the later resizes must preserve.
    bits.Reset(1);
    bits.Resize(40, false);
    EXPECT_EQ(bits.WordCount(), 2u);
    EXPECT_EQ(bits.Words()[0], 0x1Du);
    EXPECT_EQ(bits.Words()[1], 0u);
    // Going from 40 to 36 bits adds none, so the fill value has no effect.
    bits.Resize(36, true);
    EXPECT_EQ(bits.Words()[1], 0u);
    bits.Resize(70, true);
    // Bits 36 to 69 are new and set: bits 4 to 31 of the second word and the low six of the third.
    // Bit 35 keeps the false it was given earlier.
    EXPECT_EQ(bits.Words()[1], 0xFFFFFFF0u);
    EXPECT_EQ(bits.Words()[2], 0x3Fu);
    EXPECT_TRUE(bits.Test(69));
    EXPECT_FALSE(bits.Test(35));
    // Only bits 0 to 2 of 0x1D survive, which leaves 0x5.
    bits.Resize(3);
    EXPECT_EQ(bits.Words()[0], 0x5u);
}

namespace
{
// Runs body while the system heap refuses every request of 1 MB or more; the
// out-of-memory report it provokes is swallowed.
template <typename Body>
void WithRefusingSystemHeap(Body body)
{
    testing::internal::CaptureStdout();
    {
        // Lives in its own scope so that it is destroyed before the captured output is collected.
        RefusingSystemHeap refusing(1024 * 1024);
        body();
    }
    testing::internal::GetCapturedStdout();
}

// Counts elements, not bytes: even at one byte each this is 4 MB, above the 1 MB limit of the
// refusing heap.
constexpr std::size_t kRefusedCount = 4 * 1024 * 1024;
} // namespace

TEST(DynamicArray, FailedGrowthLeavesTheArrayAsItWasAndSaysSo)
{
    dynamic_array<int> trivial;
    for (int i = 0; i < 5; ++i)
        trivial.push_back(i);
    dynamic_array<EngineString> strings;
    strings.push_back(EngineString("a string long enough for the heap"));
    int lentStorage[3] = {7, 8, 9};
    dynamic_array<int> lent;
    lent.assign_external(lentStorage, 3);

    // Built before the refusal starts, since this vector needs a large block of its own.
    const std::vector<int> many(kRefusedCount, 1);
    const int* trivialData = trivial.data();
    const EngineString* stringData = strings.data();
    WithRefusingSystemHeap([&] {
        EXPECT_FALSE(trivial.reserve(kRefusedCount));
        EXPECT_FALSE(trivial.resize(kRefusedCount));
        EXPECT_FALSE(trivial.resize(kRefusedCount, 3));
        EXPECT_FALSE(trivial.resize_uninitialized(kRefusedCount));
        EXPECT_FALSE(strings.reserve(kRefusedCount));
        EXPECT_FALSE(strings.resize(kRefusedCount));
        EXPECT_FALSE(lent.reserve(kRefusedCount));
        // The failure happens in the temporary array that assign fills, so the swap into trivial
        // is never reached.
        EXPECT_FALSE(trivial.assign(many.begin(), many.end()));
    });
    EXPECT_EQ(trivial.data(), trivialData);
    EXPECT_EQ(trivial.size(), 5u);
    // Five pushes took the capacity through 1, 2 and 4 to 8; no refused request may change it.
    EXPECT_EQ(trivial.capacity(), 8u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(trivial[i], i);
    EXPECT_EQ(strings.data(), stringData);
    ASSERT_EQ(strings.size(), 1u);
    EXPECT_STREQ(strings[0].CStr(), "a string long enough for the heap");
    EXPECT_EQ(lent.data(), lentStorage);
    EXPECT_FALSE(lent.owns_data());
    EXPECT_EQ(lent.size(), 3u);

    // A byte count that would overflow is refused without asking the allocator.
    EXPECT_FALSE(trivial.reserve(SIZE_MAX / 2));
    EXPECT_EQ(trivial.data(), trivialData);
    // Growth that fits still works afterwards.
    EXPECT_TRUE(trivial.push_back(5));
    EXPECT_EQ(trivial[5], 5);
}

TEST(DynamicArray, CapacitiesOf2To31ElementsAndMoreAreKept)
{
    // Lent memory of a claimed length: nothing is touched beyond the pointer.
    static char lentStorage[1];
    // Just above 2^31, so a count squeezed into 32 bits, or a flag kept in bit 31, would show up
    // as a wrong capacity.
    const std::size_t huge = (std::size_t(1) << 31) + 3;
    dynamic_array<char> lent;
    lent.assign_external(lentStorage, huge);
    EXPECT_FALSE(lent.owns_data());
    EXPECT_EQ(lent.capacity(), huge);
    EXPECT_EQ(lent.size(), huge);
    // Only forgets the pointer; freeing the static byte would be an error.
    lent.clear();

    // Owned storage of 2^31 bytes (reserved, never touched).
    dynamic_array<char> owned;
    ASSERT_TRUE(owned.reserve(std::size_t(1) << 31));
    EXPECT_TRUE(owned.owns_data());
    EXPECT_EQ(owned.capacity(), std::size_t(1) << 31);
    owned.push_back('x');
    EXPECT_EQ(owned.capacity(), std::size_t(1) << 31) << "no growth while there is room";
}
