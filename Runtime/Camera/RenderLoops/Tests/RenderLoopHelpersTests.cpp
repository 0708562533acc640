/*
 * Pins down small render loop helpers: gamma conversion, exact comparison, the LOD fade keyword,
 * matrix arithmetic and a scoped wireframe switch. Numeric results are compared without tolerance,
 * so a change in rounding fails too. Tests that install a local recording device unset it before
 * returning, as it dies with the test body.
 */
#include "Runtime/Camera/RenderLoops/RenderLoopHelpers.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Shaders/ShaderKeywords.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(RenderLoopHelpersTest, GammaToLinearFollowsTheTransferCurveAndExtendsItPastOne)
{
    // Expected values widen float constants to double and round once at the end, since 12.92f
    // widened is not the double 12.92. Above one the offset is dropped: 2 gives 2^2.4, about 5.28,
    // where the offset curve would give about 4.95.
    struct Case
    {
        const char* name;
        float x;
        float expected;
    } cases[] = {
        {"linear toe end", 0.04045f, static_cast<float>(0.04045f / static_cast<double>(12.92f))},
        {"zero", 0.0f, 0.0f},
        {"negative stays on the toe", -0.5f, static_cast<float>(-0.5 / static_cast<double>(12.92f))},
        {"mid grey", 0.5f,
         static_cast<float>(std::pow((0.5 + static_cast<double>(0.055f)) / static_cast<double>(1.055f),
                                     static_cast<double>(2.4f)))},
        {"one", 1.0f, 1.0f},
        {"two: plain power", 2.0f, static_cast<float>(std::pow(2.0, static_cast<double>(2.4f)))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GammaToLinear(c.x), c.expected);
    }
    EXPECT_EQ(PowFloat(2.0f, 0.5f), static_cast<float>(std::sqrt(2.0)));
    const ColorRGBA converted = GammaToLinearColor(ColorRGBA(0.5f, 1.0f, 0.0f, 0.25f));
    EXPECT_EQ(converted.a, 0.25f) << "alpha untouched";
    EXPECT_EQ(converted.g, 1.0f);
}

TEST(RenderLoopHelpersTest, EqualityIsExactAndByBitPattern)
{
    EXPECT_TRUE(ColorsEqual(ColorRGBA(1, 2, 3, 4), ColorRGBA(1, 2, 3, 4)));
    EXPECT_FALSE(ColorsEqual(ColorRGBA(1, 2, 3, 4), ColorRGBA(1, 2, 3, 4.0001f)));
    EXPECT_TRUE(FourWordsEqual(Vector4f{1, 1, 0, 0}, Vector4f{1, 1, 0, 0}));
    // The two zeros compare equal as floats but differ in the sign bit.
    EXPECT_FALSE(FourWordsEqual(Vector4f{1, 1, 0, 0}, Vector4f{1, 1, -0.0f, 0})) << "-0 is another word";
}

TEST(RenderLoopHelpersTest, LODFadeKeywordIsOffOnlyAtTheNoFadeValue)
{
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    const ShaderKeyword keyword = GetOrCreateShaderKeyword("ENABLE_LOD_FADE");
    SetObjectScaleAndLODFade(device, 1.0f, 0.5f);
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(keyword));
    EXPECT_EQ(device.GetInverseScale()[3], 0.5f);
    // Here 2.0 is the no-fade value; it still reaches the fourth component although the keyword
    // goes off.
    SetObjectScaleAndLODFade(device, 0.999f, 2.0f);
    EXPECT_FALSE(GetGlobalShaderKeywords().IsEnabled(keyword));
    EXPECT_EQ(device.GetInverseScale()[3], 2.0f);
    GetGlobalShaderKeywords().Reset();
    SetGfxDevice(nullptr);
}

TEST(RenderLoopHelpersTest, ProjectedExtentAndPointTransform)
{
    Matrix4x4f m;
    m.SetIdentity();
    m.Get(2, 0) = -2.0f;
    m.Get(2, 1) = 0.5f;
    m.Get(2, 2) = -1.0f;
    m.Get(2, 3) = 7.0f;
    // Row 2 is weighted by absolute value, |-2|*1 + |0.5|*2 + |-1|*3 = 6, and the translation 7
    // stays out.
    EXPECT_EQ(ProjectedExtent(m, Vector3f(1.0f, 2.0f, 3.0f)), 2.0f + 1.0f + 3.0f);
    m.Get(3, 3) = 5.0f; // w is not divided by
    const Vector3f p = TransformPointNoDivide(m, Vector3f(1.0f, 2.0f, 3.0f));
    // The sum is 3; dividing by w = 5 would give 0.6.
    EXPECT_EQ(p.z, -2.0f + 1.0f - 3.0f + 7.0f);
    EXPECT_EQ(p.x, 1.0f);
}

TEST(RenderLoopHelpersTest, ScopedWireframeRestoresTheModeInForce)
{
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    // The device reports wireframe as on, so a scope asking for off has a different mode to
    // restore.
    device.SetAnswer(kRecordingGetWireframeOrdinal, true);
    {
        ScopedWireframe scope(false);
    }
    // Taken after the scope has closed, so the restoring call is included.
    const std::vector<RecordedGfxCall> calls = device.TakeCalls();
    std::vector<std::string> sets;
    for (const RecordedGfxCall& call : calls)
        if (std::string(call.name) == "SetWireframe")
            sets.push_back(call.arguments);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_NE(sets[0], sets[1]);
    SetGfxDevice(nullptr);
}
