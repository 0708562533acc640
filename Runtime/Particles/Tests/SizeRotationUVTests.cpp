/*
 * Checks how particle size, spin and sheet position follow curves over a particle's age or speed,
 * what becomes of out-of-range values once they are stored and read back, and how the results
 * reach the draw data. Tests of a single module fill a small particle array by hand and call
 * Update on an index range whose end is excluded. The ParticleSystemTest cases drive a whole
 * system through Emit, RunFrames and PrepareRenderData instead. Stored values pass through
 * ModuleHolder, which runs CheckConsistency in its Transfer; elsewhere raw values reach Update
 * unless a test calls CheckConsistency itself. Where a line curve is set by hand, RebuildOptimized
 * comes after its keys and state.
 */
#include "Runtime/Particles/SizeRotationModules.h"
#include "Runtime/Particles/Tests/ModuleTestParticles.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"
#include "Runtime/Particles/Tests/StoredFormTestUtil.h"
#include "Runtime/Particles/UVModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// Update multiplies the incoming size by scalar × curve and stops at zero. At age 0.25 the line
// from 1 to -1 stands at 0.5, so 2 × 3 × 0.5 = 3; at 0.75 it stands at -0.5, and the product of -3
// becomes 0 instead of a quad with a negative size.
TEST(SizeRotationModules, SizeCurveBelowZeroDrawsNothingNeverMirrored)
{
    SizeModule module;
    SetLineCurve(module.GetCurve().GetMaxCurve(), 1.0f, -1.0f);
    module.GetCurve().SetState(MinMaxCurve::kCurve);
    module.GetCurve().SetScalar(3.0f);
    module.GetCurve().RebuildOptimized();
    struct Case
    {
        float age;
        float size;
    } cases[] = {{0.0f, 6.0f}, {0.25f, 3.0f}, {0.5f, 0.0f}, {0.75f, 0.0f}, {1.0f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.age);
        ParticleSystemParticles p;
        FillTestParticles(p, 1, c.age);
        // The start size is not 1, so a module that overwrote the size instead of scaling it would
        // fail.
        float size = 2.0f;
        module.Update(p, &size, 0, 1);
        EXPECT_NEAR(size, c.size, 1e-5f);
        EXPECT_GE(size, 0.0f);
    }
}

// Speed maps to the curve position as (speed - min) / (max - min), held to 0..1. With the range 1
// to 3, speed 2 gives t = 0.5 and the line from 0.5 to 2.5 gives 1.5.
TEST(SizeRotationModules, BySpeedModulesTakeTheEndsOutsideTheRange)
{
    SizeBySpeedModule size;
    size.GetRange() = Vector2f(1.0f, 3.0f);
    SetLineCurve(size.GetCurve().GetMaxCurve(), 0.5f, 2.5f);
    size.GetCurve().SetState(MinMaxCurve::kCurve);
    size.GetCurve().RebuildOptimized();
    RotationBySpeedModule rotation;
    rotation.GetRange() = Vector2f(1.0f, 3.0f);
    // Both random ends are 2, so the result does not depend on the particle's random number.
    SetCurves(rotation.GetCurve(), MinMaxCurve::kRandomBetweenConstants, 2.0f, 2.0f);
    ParticleSystemParticles p;
    FillTestParticles(p, 3);
    p.SetUsesRotationalSpeed();
    p.velocity[0] = Vector3f(0.5f, 0.0f, 0.0f); // slower: t = 0
    p.velocity[1] = Vector3f(0.0f, 2.0f, 0.0f); // t = 0.5
    p.velocity[2] = Vector3f(0.0f, 0.0f, 8.0f); // faster: t = 1
    // Sizes start at 1, so what comes out is the curve's factor itself.
    std::vector<float> sizes(3, 1.0f);
    size.Update(p, sizes.data(), 0, 3);
    EXPECT_NEAR(sizes[0], 0.5f, 1e-5f);
    EXPECT_NEAR(sizes[1], 1.5f, 1e-5f);
    EXPECT_NEAR(sizes[2], 2.5f, 1e-5f);
    rotation.Update(p, 0, 3);
    // The second call shows that the module adds to rotationalSpeed: 2 + 2 = 4. A caller that
    // wants a fresh value has to reset the array between steps.
    rotation.Update(p, 0, 3);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(p.rotationalSpeed[i], 4.0f, 1e-5f) << "added each call, unclamped";
}

// An empty speed range would make the mapping divide by zero, so CheckConsistency opens it by
// 0.001. The size module lowers its minimum (2, 2 becomes 1.999, 2) and the rotation module raises
// its maximum (2, 2 becomes 2, 2.001); swapping the two rules would change loaded data.
TEST(SizeRotationModules, StoredSpeedRangesWidenTheirOwnEnd)
{
    ModuleHolder<SizeBySpeedModule> size;
    size.module.GetRange() = Vector2f(2.0f, 2.0f);
    size.module.GetCurve().SetScalar(-4.0f);
    size.after = 5;
    ModuleHolder<RotationBySpeedModule> rotation;
    rotation.module.GetRange() = Vector2f(2.0f, 2.0f);
    rotation.module.SetEnabled(true);
    rotation.after = 6;
    EXPECT_EQ(StoredFields(BuildTypeTree(size), "SizeBySpeedModule"),
              (std::vector<std::string>{"enabled:bool", "curve:MinMaxCurve", "range:Vector2f"}));
    ReadInEveryForm(size, [](const ModuleHolder<SizeBySpeedModule>& read) {
        // The holder arrives const, so the test copies the module to get one it can call non-const
        // accessors on.
        SizeBySpeedModule module = read.module;
        EXPECT_EQ(read.after, 5);
        EXPECT_FLOAT_EQ(module.GetRange().x, 1.999f);
        EXPECT_FLOAT_EQ(module.GetRange().y, 2.0f);
        EXPECT_EQ(module.GetCurve().GetScalar(), -4.0f);
    });
    ReadInEveryForm(rotation, [](const ModuleHolder<RotationBySpeedModule>& read) {
        RotationBySpeedModule module = read.module;
        EXPECT_EQ(read.after, 6);
        EXPECT_TRUE(module.GetEnabled());
        EXPECT_FLOAT_EQ(module.GetRange().x, 2.0f);
        EXPECT_FLOAT_EQ(module.GetRange().y, 2.001f);
    });
    ModuleHolder<SizeModule> plain;
    plain.module.GetCurve().SetScalar(0.25f);
    EXPECT_EQ(StoredFields(BuildTypeTree(plain), "SizeModule"),
              (std::vector<std::string>{"enabled:bool", "curve:MinMaxCurve"}));
    ReadInEveryForm(plain, [](const ModuleHolder<SizeModule>& read) {
        EXPECT_EQ(read.module.GetCurve().GetScalar(), 0.25f);
    });
}

// 32 frames add up to one second, so a spin of 3.14159 radians a second turns the particle by that
// same angle.
TEST_F(ParticleSystemTest, ConstantRotationTurnsHalfATurnASecondUntilDisabled)
{
    ParticleSystem* system = MakeSystem();
    // With emission off, the single particle from Emit is the only one, and index 0 stays the same
    // particle throughout.
    system->GetEmissionModule().SetEnabled(false);
    system->GetInitialModule().GetStartRotation().SetScalar(0.0f);
    RotationModule& rotation = system->GetRotationModule();
    rotation.SetEnabled(true);
    rotation.GetCurve().SetScalar(3.14159f);
    system->Emit(1);
    RunFrames(32);
    ParticleSystemParticles& p = system->GetParticleStorage();
    ASSERT_EQ(p.array_size(), 1u);
    EXPECT_NEAR(p.rotation[0], 3.14159f, 1e-4f);
    rotation.SetEnabled(false);
    RunFrames(4);
    EXPECT_NEAR(p.rotation[0], 3.14159f, 1e-4f);
    // The angle alone could hold still by chance of order; the zero speed shows that no spin from
    // the last enabled step is left to be integrated.
    EXPECT_EQ(p.rotationalSpeed[0], 0.0f);
}

// Each row pairs values as set with values as loaded. Cycles drop their fraction and are at least
// 1, tile counts are at least 1, the animation type ends at 0 or 1, and the frame scalar ends in
// 0..1. NaN must land on a definite value too: 1 for cycles, 0 for the frame.
TEST(UVModule, StoredValuesEndInsideTheSheet)
{
    struct Case
    {
        const char* name;
        int tilesX, tilesY, type, row;
        float cycles, frameScalar;
        int loadedX, loadedY, loadedType, loadedRow;
        float loadedCycles, loadedFrame;
    } cases[] = {
        {"cycles 2.7 to 2", 4, 4, 0, 0, 2.7f, 0.5f, 4, 4, 0, 0, 2.0f, 0.5f},
        {"cycles 0 to 1", 4, 4, 0, 0, 0.0f, 1.0f, 4, 4, 0, 0, 1.0f, 1.0f},
        {"row 7 of 4 to 3", 2, 4, 1, 7, 1.0f, 1.0f, 2, 4, 1, 3, 1.0f, 1.0f},
        {"negatives", -3, 0, -2, -5, -4.0f, -1.0f, 1, 1, 0, 0, 1.0f, 0.0f},
        {"too large", 8, 8, 9, 100, 1.5f, 7.0f, 8, 8, 1, 7, 1.0f, 1.0f},
        {"NaN", 3, 3, 0, 1, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 3, 3,
         0, 1, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleHolder<UVModule> source;
        source.module.SetTiles(c.tilesX, c.tilesY);
        source.module.SetAnimationType(c.type);
        source.module.SetRowIndex(c.row);
        source.module.SetCycles(c.cycles);
        source.module.SetRandomRow(false);
        source.module.GetFrameOverTime().SetScalar(c.frameScalar);
        source.after = 8;
        EXPECT_EQ(StoredFields(BuildTypeTree(source), "UVModule"),
                  (std::vector<std::string>{"enabled:bool", "frameOverTime:MinMaxCurve", "tilesX:int", "tilesY:int",
                                            "animationType:int", "rowIndex:int", "cycles:float", "randomRow:bool"}));
        ReadInEveryForm(source, [&](const ModuleHolder<UVModule>& read) {
            UVModule module = read.module;
            EXPECT_EQ(read.after, 8);
            EXPECT_EQ(module.GetTilesX(), c.loadedX);
            EXPECT_EQ(module.GetTilesY(), c.loadedY);
            EXPECT_EQ(module.GetAnimationType(), c.loadedType);
            EXPECT_EQ(module.GetRowIndex(), c.loadedRow);
            EXPECT_EQ(module.GetCycles(), c.loadedCycles);
            EXPECT_EQ(module.GetFrameOverTime().GetScalar(), c.loadedFrame);
            EXPECT_FALSE(module.GetRandomRow());
        });
    }
}

TEST(UVModule, SheetPositions)
{
    // Constant 1 over one cycle: 1 - floor(1) = 0, the first frame all life long.
    UVModule still;
    for (float age : {0.0f, 0.5f, 1.0f})
    {
        ParticleSystemParticles p;
        FillTestParticles(p, 1, age);
        // Starting at -1, outside the valid range, exposes an Update that writes nothing.
        float frame = -1.0f;
        still.Update(p, &frame, 0, 1);
        EXPECT_EQ(frame, 0.0f) << age;
    }

    // A 4 × 4 sheet over a rising line runs through all sixteen tiles once per cycle.
    UVModule sheet;
    sheet.SetTiles(4, 4);
    SetLineCurve(sheet.GetFrameOverTime().GetMaxCurve(), 0.0f, 1.0f);
    sheet.GetFrameOverTime().SetState(MinMaxCurve::kCurve);
    sheet.GetFrameOverTime().RebuildOptimized();
    sheet.CheckConsistency();
    for (int tile = 0; tile < 16; ++tile)
    {
        ParticleSystemParticles p;
        // Ages fall on tile centres, away from the borders where rounding could pick the
        // neighbour. Tile 5 gives age 5.5 / 16 = 0.34375, and 0.34375 × 16 = 5.5 floors back to 5.
        FillTestParticles(p, 1, (static_cast<float>(tile) + 0.5f) / 16.0f);
        float frame = -1.0f;
        sheet.Update(p, &frame, 0, 1);
        EXPECT_EQ(static_cast<int>(std::floor(frame * 16.0f)), tile);
    }

    // One row of four (row 2 of 4): a quarter of the sheet from 0.5.
    sheet.SetAnimationType(UVModule::kSingleRow);
    sheet.SetRandomRow(false);
    sheet.SetRowIndex(2);
    ParticleSystemParticles p;
    FillTestParticles(p, 1, 0.5f);
    float frame = -1.0f;
    sheet.Update(p, &frame, 0, 1);
    // Row 2 of 4 starts at 2 / 4 = 0.5 and spans a quarter of the sheet; half way through the life
    // that gives 0.625.
    EXPECT_NEAR(frame, 0.5f + 0.25f * 0.5f, 1e-5f);

    // Random rows stay inside the sheet; huge sheets and endless cycles give no NaN.
    sheet.SetRandomRow(true);
    // 65536 × 65536 is 2^32, more than a 32-bit int holds, so a tile count multiplied in int would
    // overflow. No CheckConsistency follows, so Update meets these values and the infinite cycles
    // as they are.
    sheet.SetTiles(65536, 65536);
    sheet.SetCycles(std::numeric_limits<float>::infinity());
    FillTestParticles(p, 64, 0.3f);
    std::vector<float> frames(64, -1.0f);
    sheet.Update(p, frames.data(), 0, 64);
    for (float f : frames)
    {
        // The range excludes 1, which would lie past the last tile. A NaN fails both comparisons,
        // so this pair also rules it out.
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
    }
}

// The modules' colour, size and sheet results go into the draw data and leave the stored particle
// values alone. If they were written back, preparing the same particles twice would apply the
// factors twice.
TEST_F(ParticleSystemTest, RenderDataTakesTheModulesOnTheStoredValues)
{
    ParticleSystem* system = MakeSystem();
    system->GetEmissionModule().SetEnabled(false);
    system->Emit(3);
    ParticleDrawData data;
    system->PrepareRenderData(data, 0, 3);
    ASSERT_EQ(data.colors.size(), 3u);
    EXPECT_TRUE(data.sheetFrames.empty()) << "no sheet until the module runs";
    EXPECT_EQ(data.sizes[0], system->GetParticleStorage().size[0]);

    system->GetColorModule().SetEnabled(true);
    system->GetColorModule().GetGradient().GetMaxColor() = ColorRGBA8(0, 0, 0, 255);
    system->GetSizeModule().SetEnabled(true);
    system->GetSizeModule().GetCurve().SetScalar(0.5f);
    system->GetUVModule().SetEnabled(true);
    system->GetUVModule().SetTiles(2, 3);
    // The range now starts at 1, yet results are still found at the particle's own index: particle
    // 2 is at [2], and sheetFrames has three entries, not two.
    system->PrepareRenderData(data, 1, 3);
    const ParticleSystemParticles& p = system->GetParticleStorage();
    EXPECT_EQ(data.colors[2], ColorRGBA8(0, 0, 0, 255));
    EXPECT_EQ(p.color[2], ColorRGBA8(255, 255, 255, 255)) << "the stored colour stays";
    EXPECT_EQ(data.sizes[2], p.size[2] * 0.5f);
    ASSERT_EQ(data.sheetFrames.size(), 3u);
    int x = 0;
    int y = 0;
    system->GetUVModuleTiles(x, y);
    // Packs both counts into one number, so 2 × 3 tiles read as 23 and swapped axes would read as
    // 32.
    EXPECT_EQ(x * 10 + y, 23);
    system->GetUVModule().SetEnabled(false);
    system->GetUVModuleTiles(x, y);
    // A disabled module reports a 1 × 1 sheet even though its own tiles are still 2 × 3.
    EXPECT_EQ(x * 10 + y, 11);
}

// The setters put NaN straight into the modules, and apart from the shape none of them gets a
// CheckConsistency call here, so the per-particle code has to cope by itself.
TEST_F(ParticleSystemTest, NaNModuleValuesNeverReachAnIndexOrADivision)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ParticleSystem* system = MakeSystem();
    system->GetEmissionModule().GetRate().SetScalar(100.0f);
    system->GetInitialModule().GetStartSpeed().SetScalar(1.0f);
    for (MinMaxCurve* curve :
         {&system->GetVelocityModule().GetX(), &system->GetForceModule().GetY(),
          &system->GetClampVelocityModule().GetMagnitude(), &system->GetSizeModule().GetCurve(),
          &system->GetRotationModule().GetCurve(), &system->GetSizeBySpeedModule().GetCurve(),
          &system->GetUVModule().GetFrameOverTime()})
    {
        SetLineCurve(curve->GetMaxCurve(), nan, nan);
        curve->SetState(MinMaxCurve::kCurve);
        curve->SetScalar(nan);
        curve->RebuildOptimized();
    }
    system->GetVelocityModule().SetEnabled(true);
    system->GetForceModule().SetEnabled(true);
    system->GetClampVelocityModule().SetEnabled(true);
    system->GetClampVelocityModule().SetDampen(nan);
    system->GetSizeModule().SetEnabled(true);
    system->GetRotationModule().SetEnabled(true);
    system->GetSizeBySpeedModule().SetEnabled(true);
    system->GetSizeBySpeedModule().GetRange() = Vector2f(nan, nan);
    system->GetColorBySpeedModule().SetEnabled(true);
    system->GetColorBySpeedModule().GetRange() = Vector2f(3.0f, 3.0f); // zero span, unclamped
    system->GetUVModule().SetEnabled(true);
    system->GetUVModule().SetTiles(4, 4);
    system->GetUVModule().SetAnimationType(UVModule::kSingleRow);
    ShapeModule& shape = system->GetShapeModule();
    shape.SetEnabled(true);
    shape.SetAngle(nan);
    shape.SetRadius(nan);
    // The clamps turn the NaN angle into 0 and the NaN radius into 0.01, a radius that stays above
    // zero.
    shape.CheckConsistency();
    EXPECT_EQ(shape.GetAngle(), 0.0f);
    EXPECT_EQ(shape.GetRadius(), 0.01f);
    system->Play();
    RunFrames(10);
    const std::size_t count = system->GetParticleStorage().array_size();
    // Without particles the loop below would pass while checking nothing.
    ASSERT_GT(count, 0u);
    ParticleDrawData data;
    system->PrepareRenderData(data, 0, count);
    for (std::size_t i = 0; i < count; ++i)
    {
        EXPECT_GE(data.sizes[i], 0.0f) << "NaN sizes draw nothing";
        EXPECT_TRUE(data.sheetFrames[i] >= 0.0f && data.sheetFrames[i] < 1.0f) << data.sheetFrames[i];
    }
}
