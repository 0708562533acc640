/*
 * Checks the packing of rotation curves into small integers and their unpacking. Most tests build
 * a curve, send it through compression and back, and look at both the packed form and the result,
 * since the loss in times, values and slopes is part of what is expected. Damaged packed curves
 * have to come back empty instead of being read past their data. Messages are checked too: plain
 * ones through a listener that fills a global list, warnings through a log capture.
 */
#include "Runtime/Animation/RotationCurveCompression.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogCapture.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// All keys get the same rotation, so a test varies either the times or the value.
QuaternionCurve MakeRotationCurve(std::initializer_list<float> times, Quaternionf value = Quaternionf(0, 0, 0, 1))
{
    QuaternionCurve curve;
    curve.path = "Hips";
    for (float time : times)
        curve.curve.AddKey(KeyframeTpl<Quaternionf>(time, value));
    return curve;
}

QuaternionCurve RoundTrip(const QuaternionCurve& curve, CompressedAnimationCurve* packed = nullptr)
{
    CompressedAnimationCurve compressed;
    CompressRotationCurve(curve, compressed);
    if (packed != nullptr)
        *packed = compressed;
    QuaternionCurve out;
    // The hash is not part of the packed data. Setting it before the call lets a test see that
    // decompression leaves it alone.
    out.hash = 77;
    EXPECT_TRUE(DecompressRotationCurve(compressed, out));
    return out;
}

// Plain log messages (the capture of the log keeps errors and warnings only).
std::vector<std::string> g_LogMessages;
// The listener is a plain function without a context argument, so it collects into the global
// list. Text beyond 1023 characters is cut off by vsnprintf.
bool RecordLogMessage(LogSeverity severity, const char* format, va_list args)
{
    if (severity == kLogSeverityLog)
    {
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, args);
        g_LogMessages.push_back(text);
    }
    return true;
}

std::vector<float> Times(const QuaternionCurve& curve)
{
    std::vector<float> times;
    for (int i = 0; i < curve.curve.GetKeyCount(); ++i)
        times.push_back(curve.curve.GetKey(i).time);
    return times;
}
} // namespace

TEST(RotationCurveCompression, KeyTimesBecomeHundredthSteps)
{
    CompressedAnimationCurve packed;
    const QuaternionCurve out = RoundTrip(MakeRotationCurve({0.0f, 0.5f, 1.0f}), &packed);
    ASSERT_EQ(packed.m_Times.m_NumItems, 3u);
    // Six bits are what the largest step needs: 50 is above 31 and below 64.
    EXPECT_EQ(packed.m_Times.m_BitSize, 6);
    std::uint32_t steps[3];
    packed.m_Times.UnpackInts(steps);
    EXPECT_EQ(steps[0], 0u);
    EXPECT_EQ(steps[1], 50u);
    // Each entry is the distance from the key before it, not a time: 0, 50, 50 adds up to 0, 50,
    // 100 hundredths. A wrong entry would therefore shift all keys after it.
    EXPECT_EQ(steps[2], 50u);
    EXPECT_EQ(Times(out), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_STREQ(out.path.c_str(), "Hips");
    EXPECT_EQ(out.hash, 77u);

    // Truncated, not rounded; and a curve starting before 0 comes back starting at 0.
    EXPECT_EQ(Times(RoundTrip(MakeRotationCurve({0.034f}))), std::vector<float>{0.03f});
    // The first step cannot be negative and becomes 0, while the distances of 0.5 and 1.0 survive.
    // The whole curve is thus moved half a second later, not cut off at 0.
    EXPECT_EQ(Times(RoundTrip(MakeRotationCurve({-0.5f, 0.0f, 1.0f}))), (std::vector<float>{0.0f, 0.5f, 1.5f}));
}

TEST(RotationCurveCompression, NegativeTimesAreReportedOncePerWrite)
{
    dynamic_array<QuaternionCurve> curves;
    // Two of the three curves start below zero, yet the call has to report once, for the clip as a
    // whole.
    curves.push_back(MakeRotationCurve({-0.5f, 1.0f}));
    curves.push_back(MakeRotationCurve({0.0f, 1.0f}));
    curves.push_back(MakeRotationCurve({-1.0f, 1.0f}));
    dynamic_array<CompressedAnimationCurve> compressed;
    // The list is global, so messages left by an earlier test would spoil the counts.
    g_LogMessages.clear();
    AddLogListener(&RecordLogMessage);
    CompressRotationCurves(curves, compressed, "Walk", 0);
    EXPECT_EQ(compressed.size(), 3u);
    ASSERT_EQ(g_LogMessages.size(), 1u);
    EXPECT_NE(g_LogMessages[0].find("Animation Clip Walk contains negative time keys. This may cause your animation to "
                                    "look wrong, as negative time keys are not supported in compressed animation "
                                    "clips!"),
              std::string::npos);
    // The same curves again: the report is held back within one call, not for good, so the total
    // becomes two.
    CompressRotationCurves(curves, compressed, "Walk", 0);
    RemoveLogListener(&RecordLogMessage);
    EXPECT_EQ(g_LogMessages.size(), 2u);
}

TEST(RotationCurveCompression, QuaternionsPackIntoOneWordKeepingTheLargestSign)
{
    CompressedAnimationCurve packed;
    const QuaternionCurve identity = RoundTrip(MakeRotationCurve({0.0f}), &packed);
    // A single key takes four bytes, 32 bits for the whole quaternion.
    ASSERT_EQ(packed.m_Values.m_Data.size(), 4u);
    const std::uint8_t expected[4] = {0xFB, 0xF7, 0xDF, 0x7F};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(packed.m_Values.m_Data[i], expected[i]) << i;
    const Quaternionf q = identity.curve.GetKey(0).value;
    // Zero is not on the grid, so it comes back as the step just below: about -0.00196 for x and
    // -0.00098 for y and z, whose steps are half as wide.
    EXPECT_EQ(q.x, 255.0f / 255.5f - 1.0f);
    EXPECT_EQ(q.y, 511.0f / 511.5f - 1.0f);
    EXPECT_EQ(q.z, q.y);
    // With errors this small in x, y and z, unit length puts w about 3e-6 below 1, well within the
    // tolerance.
    EXPECT_NEAR(q.w, 1.0f, 1e-5f);

    const QuaternionCurve flipped = RoundTrip(MakeRotationCurve({0.0f}, Quaternionf(0, 0, 0, -1)));
    // The negated quaternion is the same rotation, but the sign has to survive: interpolating
    // between keys of opposite sign would take another path.
    EXPECT_NEAR(flipped.curve.GetKey(0).value.w, -1.0f, 1e-5f);
    // Here the largest component is y and it is negative, so both the choice of component and its
    // sign are tested away from w.
    const QuaternionCurve turned = RoundTrip(MakeRotationCurve({0.0f}, Quaternionf(0.0f, -0.8f, 0.0f, 0.6f)));
    EXPECT_NEAR(turned.curve.GetKey(0).value.y, -0.8f, 2e-3f);
    EXPECT_NEAR(turned.curve.GetKey(0).value.w, 0.6f, 2e-3f);
}

TEST(RotationCurveCompression, SlopesTakeFourOrEightFloatsPerKey)
{
    QuaternionCurve shared = MakeRotationCurve({0.0f, 1.0f});
    for (int i = 0; i < 2; ++i)
    {
        // The in and out slopes are equal at both keys, so one set of four floats per key is
        // enough: 2 * 4 = 8.
        shared.curve.GetKey(i).inSlope = Quaternionf(0.5f, -0.5f, 0.25f, 0.0f);
        shared.curve.GetKey(i).outSlope = shared.curve.GetKey(i).inSlope;
    }
    CompressedAnimationCurve packed;
    QuaternionCurve out = RoundTrip(shared, &packed);
    EXPECT_EQ(packed.m_Slopes.m_NumItems, 8u);
    EXPECT_EQ(packed.m_Slopes.m_BitSize, 6);
    // -0.5 and 0.5 are the ends of the packed range, and the ends come back exactly; values
    // between them are rounded to a step.
    EXPECT_EQ(out.curve.GetKey(1).outSlope.y, -0.5f);
    EXPECT_EQ(out.curve.GetKey(1).inSlope.x, 0.5f);

    QuaternionCurve separate = shared;
    // One differing component at one key makes the whole curve store both slopes for each key, so
    // the count doubles to 2 * 8 = 16.
    separate.curve.GetKey(1).outSlope.w = 0.5f;
    out = RoundTrip(separate, &packed);
    EXPECT_EQ(packed.m_Slopes.m_NumItems, 16u);
    EXPECT_EQ(out.curve.GetKey(1).outSlope.w, 0.5f);
    // Six bits over [-0.5, 0.5]: 0 comes back within one step.
    EXPECT_NEAR(out.curve.GetKey(1).inSlope.w, 0.0f, 1.0f / 63.0f);

    // No keys: empty vectors, and no keys back.
    QuaternionCurve empty;
    // The wrap mode belongs to the curve and not to its keys, so it has to survive even when there
    // are none.
    empty.curve.SetPreInfinityInternal(kCurveWrapPingPong);
    out = RoundTrip(empty, &packed);
    EXPECT_EQ(packed.m_Times.m_NumItems, 0u);
    EXPECT_TRUE(packed.m_Values.m_Data.empty());
    EXPECT_EQ(packed.m_Slopes.m_NumItems, 0u);
    EXPECT_EQ(out.curve.GetKeyCount(), 0);
    EXPECT_EQ(out.curve.GetPreInfinityInternal(), kCurveWrapPingPong);
}

TEST(RotationCurveCompression, DisagreeingCountsGiveEmptyCurvesWithOneWarning)
{
    CompressedAnimationCurve good;
    CompressRotationCurve(MakeRotationCurve({0.0f, 0.5f}), good);
    struct Damage
    {
        const char* name;
        void (*apply)(CompressedAnimationCurve&);
    };
    // The good curve has two keys, which need 8 bytes of values and 8 or 16 slopes. Each entry
    // breaks one of these agreements or sets a bit size outside what can be unpacked.
    const Damage damages[] = {
        {"more times than values", [](CompressedAnimationCurve& c) { c.m_Times.m_NumItems = 3; }},
        {"fewer values than times", [](CompressedAnimationCurve& c) { c.m_Values.m_NumItems = 1; }},
        {"value data too short", [](CompressedAnimationCurve& c) { c.m_Values.m_Data.resize(7); }},
        {"slopes for half the keys", [](CompressedAnimationCurve& c) { c.m_Slopes.m_NumItems = 4; }},
        {"slope bits past 32", [](CompressedAnimationCurve& c) { c.m_Slopes.m_BitSize = 40; }},
        {"no slope bits", [](CompressedAnimationCurve& c) { c.m_Slopes.m_BitSize = 0; }},
        {"time bits past 32", [](CompressedAnimationCurve& c) { c.m_Times.m_BitSize = 33; }},
        {"time data too short", [](CompressedAnimationCurve& c) { c.m_Times.m_Data.clear(); }},
        {"huge counts without data",
         [](CompressedAnimationCurve& c) {
             // Times and values agree here, so comparing the counts finds nothing wrong. At four
             // bytes per value the needed size is 2^32, which would wrap to 0 in 32 bits.
             c.m_Times.m_NumItems = c.m_Values.m_NumItems = 0x40000000u;
             // With zero bits per time no data is needed for any number of them, so the time data
             // cannot expose the count either.
             c.m_Times.m_BitSize = 0;
         }},
    };
    dynamic_array<CompressedAnimationCurve> packed;
    for (const Damage& damage : damages)
    {
        CompressedAnimationCurve bad = good;
        damage.apply(bad);
        // The target starts with three keys, so finding none afterwards shows that a refused curve
        // clears old contents.
        QuaternionCurve out = MakeRotationCurve({0.0f, 1.0f, 2.0f});
        EXPECT_FALSE(DecompressRotationCurve(bad, out)) << damage.name;
        EXPECT_EQ(out.curve.GetKeyCount(), 0) << damage.name;
        packed.push_back(bad);
    }
    // The intact curve goes last, to show that the refused ones before it do not stop the loop.
    packed.push_back(good);
    dynamic_array<QuaternionCurve> curves;
    LogCapture log;
    DecompressRotationCurves(packed, curves, "Run", 0);
    // Nine curves are refused, but the warning is given once for the clip.
    EXPECT_EQ(log.Count(), 1u);
    // Refused curves keep their place as empty ones, so positions still match between the two
    // arrays.
    ASSERT_EQ(curves.size(), packed.size());
    EXPECT_EQ(curves.back().curve.GetKeyCount(), 2);
}
