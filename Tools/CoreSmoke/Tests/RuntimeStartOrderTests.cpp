// The player's runtime start and end in a process of their own: the registrations run in their
// fixed order, the clean-ups in the reverse, and a second start or end does nothing.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Player/PlayerRuntimeCallbacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// Record appends one entry per callback in the order the calls arrive, "+name" for a start and
// "-name" for an end. The test clears it between phases, so each comparison sees one phase only.
std::vector<std::string> gTrace;

void Record(void*, int index, bool initialize)
{
    // The index is the callback's row in the player's table, so the name can be looked up there.
    // This holds while the table's rows are the only callbacks registered.
    gTrace.push_back(std::string(initialize ? "+" : "-") + GetPlayerRuntimeCallbacks()[index].name);
}

// The rows with a function of the phase, in registration order.
std::vector<std::string> RowsWith(bool initialize)
{
    // Both phases come back in registration order, so a caller checking clean-ups has to reverse
    // the result itself. Rows without a function for the phase are left out.
    std::vector<std::string> names;
    const PlayerRuntimeCallback* rows = GetPlayerRuntimeCallbacks();
    for (int i = 0; i < kPlayerRuntimeCallbackCount; ++i)
    {
        const RuntimeCallback function = initialize ? rows[i].entry.initialize : rows[i].entry.cleanUp;
        if (function != nullptr)
            names.push_back(std::string(initialize ? "+" : "-") + rows[i].name);
    }
    return names;
}
} // namespace

TEST(PlayerRuntimeStart, RegistrationsInitialiseInOrderAndCleanUpInReverse)
{
    const std::vector<std::string> expectedStart = {
        "+object registry",      "+event manager pool",           "+tag and layer tables",
        "+plugin folder container", "+common strings",            "+component requirement tables",
        "+resource manager state", "+block pool list",        "+web stream access state",
        "+web stream list",
    };
    // The written-out list is compared with the table before anything runs, so an added or removed
    // initialiser stops the test here and not as a confusing trace difference.
    ASSERT_EQ(expectedStart, RowsWith(true)) << "the implemented initialisers changed";

    RegisterPlayerRuntimeCallbacks();
    // Set before the start, because callbacks that ran without the hook would be missing from the
    // trace.
    SetRuntimeCallbackTrace(&Record, nullptr);
    ASSERT_FALSE(IsRuntimeStarted());
    InitializeRuntime();
    EXPECT_TRUE(IsRuntimeStarted());
    EXPECT_EQ(expectedStart, gTrace);

    gTrace.clear();
    InitializeRuntime();
    EXPECT_TRUE(gTrace.empty()) << "a second start runs nothing";

    PlayerFinalCleanup();
    EXPECT_FALSE(IsRuntimeStarted());
    std::vector<std::string> expectedEnd = RowsWith(false);
    std::reverse(expectedEnd.begin(), expectedEnd.end());
    EXPECT_EQ("-web stream list", expectedEnd.front());
    EXPECT_EQ("-object registry", expectedEnd.back());
    EXPECT_EQ(expectedEnd, gTrace);

    gTrace.clear();
    PlayerFinalCleanup();
    EXPECT_TRUE(gTrace.empty()) << "a second clean-up runs nothing";
    SetRuntimeCallbackTrace(nullptr, nullptr);
}

TEST(PlayerRuntimeStart, TheListKeepsEveryRowInPlace)
{
    const PlayerRuntimeCallback* rows = GetPlayerRuntimeCallbacks();
    // Rows without an initialiser keep their place too: "common strings" is fifth in the start
    // list above but sits at row 7, so three rows before it have none.
    EXPECT_STREQ("object registry", rows[0].name);
    EXPECT_STREQ("common strings", rows[7].name);
    EXPECT_STREQ("block pool list", rows[14].name);
    EXPECT_STREQ("Direct3D 11 texture table", rows[25].name);
    for (int i = 0; i < kPlayerRuntimeCallbackCount; ++i)
        EXPECT_EQ(0, rows[i].entry.order) << rows[i].name;
}
