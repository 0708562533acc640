/*
 * Tests a value made of a scalar times one or two keyframe curves, where a state picks a constant,
 * one curve or a random blend of two. The tests set state, keys and scalar, call RebuildOptimized
 * to derive the fast forms, and compare Evaluate with the full curves or with worked numbers. Keys
 * are edited directly inside the curves, so a rebuild has to follow such an edit. Further tests
 * cover ranges, the stored layout and copying.
 */
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/Tests/CurveTestKeys.h"
#include "Runtime/Particles/Tests/StoredFormTestUtil.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
// gtest runs SetUp once before the first test, so it covers every test linked into the same
// program. gtest owns the registered object and deletes it, hence the plain new.
class ParticlesEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};
::testing::Environment* const gParticlesEnvironment = ::testing::AddGlobalTestEnvironment(new ParticlesEnvironment);

// The integer behind the curve acts as a probe: if the curve read or wrote the wrong number of
// bytes, after would come back wrong.
struct Holder
{
    MinMaxCurve curve;
    std::int32_t after = 0;
    static const char* GetTypeString() { return "Holder"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(curve, "m_Curve");
        transfer.Transfer(after, "m_After");
    }
};
} // namespace

TEST(MinMaxCurve, NewCurveHoldsTheDefaults)
{
    const MinMaxCurve curve;
    EXPECT_EQ(curve.GetScalar(), 1.0f);
    EXPECT_EQ(curve.GetState(), MinMaxCurve::kConstant);
    EXPECT_FALSE(curve.IsOptimized());
    ASSERT_EQ(curve.GetMaxCurve().GetKeyCount(), 2);
    EXPECT_EQ(curve.GetMaxCurve().GetKey(1).time, 1.0f);
    EXPECT_EQ(curve.GetMaxCurve().GetKey(1).value, 1.0f);
    EXPECT_EQ(curve.GetMinCurve().GetKey(0).value, 0.0f);
    // The flag is still false here, yet both forms already give values.
    EXPECT_EQ(curve.GetMaxOptimized().Evaluate(0.5f), 1.0f);
    EXPECT_EQ(curve.GetMinOptimized().Evaluate(0.5f), 1.0f) << "state 0 builds the min form from the max curve";
}

TEST(MinMaxCurve, StatesEvaluate)
{
    MinMaxCurve curve;
    curve.SetScalar(2.0f);
    EXPECT_EQ(curve.Evaluate(0.3f, 0.9f), 2.0f) << "state 0 is the scalar";

    SetKeys(curve.GetMaxCurve(), {Key(0.0f, 3.0f), Key(1.0f, 5.0f)});
    SetKeys(curve.GetMinCurve(), {Key(0.0f, 1.0f), Key(1.0f, 7.0f)});
    curve.SetState(MinMaxCurve::kRandomBetweenConstants);
    ASSERT_TRUE(curve.RebuildOptimized());
    // r weighs the max side: min gives 1 * 2 = 2, max gives 3 * 2 = 6, and 2 + 0.25 * (6 - 2) = 3.
    // The time 0.8 plays no part.
    EXPECT_FLOAT_EQ(curve.Evaluate(0.8f, 0.25f), 3.0f) << "first keys 1 and 3 times 2, a quarter of the way";

    curve.SetState(MinMaxCurve::kCurve);
    ASSERT_TRUE(curve.RebuildOptimized());
    const float atHalf = curve.Evaluate(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(atHalf, 8.0f);
    for (float r : {0.25f, 0.5f, 1.0f})
        EXPECT_EQ(curve.Evaluate(0.5f, r), atHalf) << "state 1 ignores r";

    curve.SetState(MinMaxCurve::kRandomBetweenCurves);
    ASSERT_TRUE(curve.RebuildOptimized());
    // Both curves pass through 4 at time 0.5, so r = 0 and r = 1 must agree. The check at time 1
    // has different ends, 14 and 10, and gives 12.
    EXPECT_FLOAT_EQ(curve.Evaluate(0.5f, 0.0f), 8.0f) << "min curve at 0.5 is 4, times 2";
    EXPECT_FLOAT_EQ(curve.Evaluate(0.5f, 1.0f), 8.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(1.0f, 0.5f), 0.5f * 14.0f + 0.5f * 10.0f);
}

TEST(MinMaxCurve, QualifyingCurvesOptimiseAndOthersTakeTheFullPath)
{
    struct Case
    {
        const char* name;
        std::vector<Keyframe> keys;
        bool optimized;
        // Time of the middle key, or 1 with only two keys; not compared for curves that do not
        // qualify.
        float split;
    };
    // The qualifying curves have two or three keys with ends within 0.0001 of 0 and 1: 0.00009 and
    // 0.99991 sit just inside that, 0.1 and 0.9 clearly outside.
    const Case cases[] = {
        {"keys at 0, 0.5 and 1", {Key(0.0f, 0.0f, 0.0f, 2.0f), Key(0.5f, 1.0f, 1.0f, -1.0f), Key(1.0f, 0.25f)}, true, 0.5f},
        {"two keys", {Key(0.0f, 1.0f, 0.0f, 3.0f), Key(1.0f, 2.0f, -1.0f, 0.0f)}, true, 1.0f},
        {"ends within the tolerance", {Key(0.00009f, 1.0f), Key(0.99991f, 2.0f)}, true, 1.0f},
        {"first key at 0.1", {Key(0.1f, 1.0f), Key(1.0f, 2.0f)}, false, 1.0f},
        {"last key at 0.9", {Key(0.0f, 1.0f), Key(0.9f, 2.0f)}, false, 1.0f},
        {"four keys", {Key(0.0f, 1.0f), Key(0.3f, 2.0f), Key(0.6f, 0.0f), Key(1.0f, 1.0f)}, false, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MinMaxCurve curve;
        curve.SetState(MinMaxCurve::kCurve);
        SetKeys(curve.GetMaxCurve(), c.keys);
        EXPECT_EQ(curve.RebuildOptimized(), c.optimized);
        EXPECT_EQ(curve.IsOptimized(), c.optimized);
        if (c.optimized)
        {
            EXPECT_EQ(curve.GetMaxOptimized().split, c.split);
        }
        // The scalar changes only after the rebuild, so the loop below also shows that it reaches
        // the result on both the fast and the full path.
        curve.SetScalar(1.5f);
        for (float t : {0.0f, 0.05f, 0.25f, 0.5f, 0.7f, 0.95f, 1.0f})
            // Ends inside the tolerance shift the fast form's local time by up to 0.0001.
            EXPECT_NEAR(curve.Evaluate(t, 0.5f), 1.5f * curve.GetMaxCurve().Evaluate(t), 1e-3f) << t;
    }
}

// The fast form against the full curve on random qualifying curves: within 1e-4 of the value
// scale (float cubics in shifted local time against the Hermite evaluation).
TEST(MinMaxCurve, FastFormAgreesWithTheFullCurve)
{
    // A fixed seed, so repeated runs of the same build test the same curves.
    std::mt19937 rng(46);
    std::uniform_real_distribution<float> value(-5.0f, 5.0f);
    // Keeps the middle key strictly between the end keys at 0 and 1, so the keys stay in time
    // order.
    std::uniform_real_distribution<float> middle(0.1f, 0.9f);
    for (int i = 0; i < 200; ++i)
    {
        MinMaxCurve curve;
        curve.SetState(MinMaxCurve::kRandomBetweenCurves);
        std::vector<Keyframe> keys = {Key(0.0f, value(rng), value(rng), value(rng)),
                                      Key(middle(rng), value(rng), value(rng), value(rng)),
                                      Key(1.0f, value(rng), value(rng), value(rng))};
        SetKeys(curve.GetMaxCurve(), keys);
        SetKeys(curve.GetMinCurve(), {Key(0.0f, value(rng), 0.0f, value(rng)), Key(1.0f, value(rng), value(rng), 0.0f)});
        curve.SetScalar(value(rng));
        ASSERT_TRUE(curve.RebuildOptimized());
        const float scalar = curve.GetScalar();
        for (int s = 0; s <= 20; ++s)
        {
            const float t = static_cast<float>(s) / 20.0f;
            // 7 and 11 share no factor, so s = 0 to 10 visits each remainder once and r covers 0
            // to 1 in mixed order: s = 1 gives 0.7, s = 3 gives 1.
            const float r = static_cast<float>((s * 7) % 11) / 10.0f;
            const float expected =
                r * scalar * curve.GetMaxCurve().Evaluate(t) + (1.0f - r) * scalar * curve.GetMinCurve().Evaluate(t);
            ASSERT_NEAR(curve.Evaluate(t, r), expected, 1e-3f) << "curve " << i << " t " << t;
        }
    }
}

TEST(MinMaxCurve, RangesAndScaleOffset)
{
    MinMaxCurve constant;
    constant.SetScalar(4.0f);
    EXPECT_EQ(constant.GetRange(), std::make_pair(4.0f, 4.0f));
    constant.SetScalar(-4.0f);
    EXPECT_EQ(constant.GetRange(), std::make_pair(-4.0f, -4.0f));

    MinMaxCurve ramp;
    ramp.SetState(MinMaxCurve::kCurve);
    SetKeys(ramp.GetMaxCurve(), {Key(0.0f, 0.0f), Key(1.0f, 1.0f)});
    ramp.RebuildOptimized();
    ramp.SetScalar(-3.0f);
    // Ordered, unlike the raw product (0, -3).
    EXPECT_EQ(ramp.GetRange(), std::make_pair(-3.0f, 0.0f));

    MinMaxCurve both;
    both.SetState(MinMaxCurve::kRandomBetweenCurves);
    SetKeys(both.GetMaxCurve(), {Key(0.0f, 1.0f), Key(1.0f, 2.0f)});
    SetKeys(both.GetMinCurve(), {Key(0.0f, -1.0f), Key(1.0f, 0.5f)});
    both.SetScalar(2.0f);
    // The curves span -1 to 0.5 and 1 to 2, together -1 to 2, then times 2.
    EXPECT_EQ(both.GetRange(), std::make_pair(-2.0f, 4.0f));
    both.SetState(MinMaxCurve::kCurve);
    EXPECT_EQ(both.GetRange(), std::make_pair(2.0f, 4.0f)) << "state 1 leaves the min curve out";

    float scale = 0.0f, offset = 0.0f;
    RangeToScaleOffset(std::make_pair(-2.0f, 6.0f), scale, offset);
    // Scale 1/8 and offset 1/4 meet both checks: -2/8 + 1/4 = 0 and 6/8 + 1/4 = 1. These values
    // are exact in float, which allows EXPECT_EQ.
    EXPECT_EQ(-2.0f * scale + offset, 0.0f);
    EXPECT_EQ(6.0f * scale + offset, 1.0f);
}

TEST(MinMaxCurve, SetScalarRebuildsBothFormsAndKeepsTheFlag)
{
    MinMaxCurve curve;
    curve.SetState(MinMaxCurve::kRandomBetweenCurves);
    SetKeys(curve.GetMaxCurve(), {Key(0.0f, 2.0f), Key(1.0f, 2.0f)});
    SetKeys(curve.GetMinCurve(), {Key(0.0f, -1.0f), Key(1.0f, -1.0f)});
    ASSERT_TRUE(curve.RebuildOptimized());
    // No RebuildOptimized follows, so 2 * 3 = 6 and -1 * 3 = -3 have to come from SetScalar
    // itself. Flat curves make the sample time irrelevant.
    curve.SetScalar(3.0f);
    EXPECT_TRUE(curve.IsOptimized());
    EXPECT_FLOAT_EQ(curve.GetMaxOptimized().Evaluate(0.4f), 6.0f);
    EXPECT_FLOAT_EQ(curve.GetMinOptimized().Evaluate(0.4f), -3.0f);
    MinMaxCurve fresh;
    fresh.SetScalar(2.0f);
    EXPECT_FALSE(fresh.IsOptimized());
}

TEST(MinMaxCurve, SerializedFormInBothByteOrdersRebuildsTheForms)
{
    Holder source;
    source.curve.SetState(MinMaxCurve::kRandomBetweenCurves);
    SetKeys(source.curve.GetMaxCurve(), {Key(0.0f, 1.0f, 0.0f, 2.0f), Key(0.5f, 3.0f), Key(1.0f, 0.0f)});
    SetKeys(source.curve.GetMinCurve(), {Key(0.0f, -1.0f), Key(1.0f, -2.0f)});
    source.curve.SetScalar(2.5f);
    source.after = 99;

    const TypeTree tree = BuildTypeTree(source);
    const TypeTree* node = FindTypeTreeChildByPath(tree, "m_Curve");
    ASSERT_NE(node, nullptr);
    // Names, types and order make up the stored layout, so renaming or moving a field fails here.
    // Neither the flag nor the fast forms are stored; a read has to derive them.
    EXPECT_EQ(StoredFields(tree, "m_Curve"), (std::vector<std::string>{"scalar:float", "maxCurve:AnimationCurve",
                                                                      "minCurve:AnimationCurve", "minMaxState:SInt16"}));
    // The last field is 16 bits wide; the alignment flag pads it so that the 32-bit m_After starts
    // on its boundary.
    EXPECT_NE(node->m_Children.back().m_MetaFlag & TransferMetaFlags::AlignAfterField, 0u);

    ReadInEveryForm(source, [&source](const Holder& read) {
        EXPECT_EQ(read.after, 99);
        EXPECT_EQ(read.curve.GetScalar(), 2.5f);
        EXPECT_EQ(read.curve.GetState(), MinMaxCurve::kRandomBetweenCurves);
        ASSERT_EQ(read.curve.GetMaxCurve().GetKeyCount(), 3);
        EXPECT_TRUE(read.curve.IsOptimized());
        // The split is not among the stored fields; 0.5 comes from the middle key during the read.
        EXPECT_EQ(read.curve.GetMaxOptimized().split, 0.5f);
        for (float t : {0.1f, 0.6f})
            EXPECT_FLOAT_EQ(read.curve.Evaluate(t, 0.3f), source.curve.Evaluate(t, 0.3f));
    });

    // Four stored keys: the read still rebuilds, and records that the form does not fit.
    Holder wide = source;
    SetKeys(wide.curve.GetMaxCurve(), {Key(0.0f, 1.0f), Key(0.2f, 1.0f), Key(0.4f, 1.0f), Key(1.0f, 1.0f)});
    Holder read;
    // Builds the forms of the default curves first, so the read has to replace an earlier result
    // rather than fill a fresh object.
    read.curve.RebuildOptimized();
    ReadValue<false>(read, WriteValue(wide));
    EXPECT_FALSE(read.curve.IsOptimized());
}

TEST(MinMaxCurve, CopiesCarryFormsFlagAndCurves)
{
    MinMaxCurve source;
    source.SetState(MinMaxCurve::kRandomBetweenCurves);
    SetKeys(source.GetMaxCurve(), {Key(0.0f, 1.0f, 0.0f, 2.0f), Key(0.5f, 3.0f), Key(1.0f, 0.0f)});
    SetKeys(source.GetMinCurve(), {Key(0.0f, -1.0f), Key(1.0f, -2.0f)});
    source.SetScalar(1.5f);
    ASSERT_TRUE(source.RebuildOptimized());
    // No rebuild is called on the copy, so its flag and split show that the derived state travels
    // with it.
    const MinMaxCurve copy = source;
    EXPECT_TRUE(copy.IsOptimized());
    EXPECT_EQ(copy.GetScalar(), 1.5f);
    EXPECT_EQ(copy.GetMaxOptimized().split, 0.5f);
    for (float t : {0.2f, 0.7f})
        EXPECT_EQ(copy.Evaluate(t, 0.4f), source.Evaluate(t, 0.4f));
    // The copy's curves are its own.
    source.GetMaxCurve().GetKey(1).value = 9.0f;
    EXPECT_EQ(copy.GetMaxCurve().GetKey(1).value, 3.0f);
}
