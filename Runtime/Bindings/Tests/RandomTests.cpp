// MorvoEngine.Random against an independent model of the generator written from its constants
// (seed spreading by 1812433253, xorshift128 with shifts 11/19/8, the value scale
// 1.1920930376163597e-07): the expected figures below were produced by that model.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

TEST(RandomBindings, SeededSequencesEqualTheModel)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // seed 0: get_seed 0 until the first draw, then the former y (1); six values, four
    // Range(-5, 10) and six Range(-2, 2) and Range(5, 2) (float bits and integers) after seed
    // 20261214; Range(5, 5) is 5 without a draw; Range(3, 3) is 3.
    EXPECT_EQ(RunCheckOf("RandomChecks", "Sequence"),
              "0|1058376237|1|1063212972|1015389633|1064328952|1062486774|1064701860|1057493231|1090589986|1092198333|"
              "1087530788|1080231212|-2|0|-1|0|1|1|3|5|3|3|4|5|5|True|3");
}

TEST(RandomBindings, ValuesReachBothEndsAndShapesStayInBounds)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Seeds the model found whose first draw has all 23 low bits clear, and all set.
    int zero = 3351175;
    int one = 7597963;
    void* arguments[] = {&zero, &one};
    EXPECT_EQ(RunCheckWith("RandomChecks", "FirstValues", arguments, 2), "0|1");
    // Swapped bounds stay between them, integers never reach the upper bound, sphere points are
    // unit length, inside points and circle points within, rotations unit with w never negative.
    EXPECT_EQ(RunCheckOf("RandomChecks", "Shapes"), "True|True|True|True|True");
}
