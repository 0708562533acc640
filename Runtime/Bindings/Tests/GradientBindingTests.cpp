// Gradients through scripts: the default keys, keys replaced (clamped, sorted), refused key arrays
// that keep the old keys, and evaluation clamped to the gradient's range.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

TEST(GradientBindings, KeysRoundTripAndRefusedArraysChangeNothing)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    // Colour keys keep alpha 1 whatever the alpha keys say; blue 2 is stored as 1; keys come back
    // sorted by time; an alpha of -1 is stored as 0, so the middle is transparent.
    EXPECT_EQ(RunCheckOf("GradientChecks", "Keys"), "2,1,1,1,2,1|1,1,0,1|2,1,2|3,0.5000076");
    EXPECT_EQ(log.Containing("Max number of color keys is 8 (given 9)").size(), 1u);
    EXPECT_EQ(log.Containing("Max number of alpha keys is 8 (given 12)").size(), 1u);
    EXPECT_EQ(log.Containing("SetKeys: Invalid input ColorKey array").size(), 2u);
    EXPECT_EQ(log.Containing("SetKeys: Invalid input AlphaKey array").size(), 1u);
}
