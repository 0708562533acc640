// MorvoEngine.Random against an independent model of the generator written from its constants
// (seed spreading by 1812433253, xorshift128 with shifts 11/19/8, the value scale
// 1.1920930376163597e-07): the expected figures below were produced by that model.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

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

TEST(RandomBindings, ShapeSequencesFollowTheModelWithinRounding)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Seed 99: three each of onUnitSphere, insideUnitSphere, insideUnitCircle, rotation and
    // rotationUniform, from the model (float at every step; its sine and cosine are the double
    // ones rounded, so a last-bit difference is allowed).
    const float expected[] = {
        -0.893355787f, -0.259951055f, -0.366525531f, 0.466422081f,   -0.62201196f,  0.6289289f,    0.664336562f, 0.520462751f,
        -0.536447048f, 0.377731353f,  -0.66711539f,  0.403121263f,   -0.611325383f, -0.00109275233f, -0.666604578f, -0.578891635f,
        0.564424634f,  0.408671826f,  -0.00307264016f, 0.78639102f,  0.751773119f,  0.484024704f,  0.409070343f, -0.701288342f,
        0.862204432f,  0.364661932f,  -0.0193234477f, 0.351072282f,  0.588861406f,  -0.593881369f, 0.384740651f, 0.390540391f,
        -0.0577965938f, -0.445278078f, -0.775645316f, 0.443577826f,  0.325182855f,  -0.674258649f, -0.407238305f, 0.523247957f,
        0.566060483f,  -0.497665048f, -0.591938734f, 0.285505861f,   0.553455412f,  0.341732442f,  0.748005807f, 0.131883651f};
    std::istringstream answer(RunCheckOf("RandomShapeChecks", "Sequence"));
    std::vector<float> values;
    for (float value; answer >> value;)
        values.push_back(value);
    ASSERT_EQ(values.size(), sizeof(expected) / sizeof(expected[0]));
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], expected[i], 2e-6f) << "component " << i;
}
