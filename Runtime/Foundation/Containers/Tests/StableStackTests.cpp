/*
 * Checks that entries keep their addresses while the stack grows, shrinks and is refilled. It
 * records the address of each entry when pushed, then compares those addresses after other entries
 * have come and gone above them.
 */
#include "Runtime/Foundation/Containers/StableStack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
struct Entry
{
    std::int64_t value;
    const char* name;
};

// Four entries inside the stack, then chunks of four: 11 entries span the stack and two chunks.
TEST(StableStack, EntriesKeepTheirAddressesWhileOthersArePushedAndPopped)
{
    StableStack<Entry, 4> stack(kMemSerialization);
    EXPECT_TRUE(stack.empty());
    std::vector<Entry*> addresses;
    for (std::int64_t i = 0; i < 11; ++i)
    {
        ASSERT_TRUE(stack.push_back({i, "pushed"}));
        addresses.push_back(&stack.back());
    }
    // One reference for each kind of place: index 1 is inline, 5 is slot 1 of the first chunk, and
    // 9 is slot 1 of the second.
    Entry& low = stack[1];
    Entry& mid = stack[5];
    Entry& high = stack[9];
    for (int round = 0; round < 3; ++round)
    {
        // Climbs from 11 to 20 entries, so the first round adds two chunks and the later rounds
        // reuse them.
        for (std::int64_t i = 0; i < 9; ++i)
            ASSERT_TRUE(stack.push_back({100 + i, "above"}));
        for (int i = 0; i < 9; ++i)
            stack.pop_back();
    }
    EXPECT_EQ(stack.size(), 11u);
    EXPECT_EQ(&low, addresses[1]);
    EXPECT_EQ(&mid, addresses[5]);
    EXPECT_EQ(&high, addresses[9]);
    low.value = -1;
    high.value = -9;
    for (std::size_t i = 0; i < stack.size(); ++i)
    {
        const std::int64_t expected = i == 1 ? -1 : i == 9 ? -9 : static_cast<std::int64_t>(i);
        EXPECT_EQ(stack[i].value, expected) << "entry " << i;
        EXPECT_EQ(&stack[i], addresses[i]);
    }

    // Cleared and filled again: the same places are used, chunks are kept.
    stack.clear();
    EXPECT_TRUE(stack.empty());
    for (std::int64_t i = 0; i < 11; ++i)
    {
        ASSERT_TRUE(stack.push_back({i * 2, "again"}));
        EXPECT_EQ(&stack.back(), addresses[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(stack.back().value, 20);
    // Reaches the const overload of back.
    const StableStack<Entry, 4>& view = stack;
    EXPECT_STREQ(view.back().name, "again");
}
} // namespace
