/*
 * Checks colour tinting from the bottom up: first the packed four-byte arithmetic, then the
 * gradient lookup table, then the two modules that combine them. The module tests fill particles
 * with FillTestParticles and hand Update an array of colours that it tints in place. Colours are
 * compared byte for byte, because the mixing is integer work with a fixed rounding. Modules that
 * go through storage are read back by ReadInEveryForm, whose callback holds the expectations.
 */
#include "Runtime/Foundation/Math/ColorBlend.h"
#include "Runtime/Particles/ColorModules.h"
#include "Runtime/Particles/Tests/ModuleTestParticles.h"
#include "Runtime/Particles/Tests/StoredFormTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// A two-key gradient from a at time 0 to b at time 1 (colour and alpha).
void SetTwoKeys(Gradient& g, ColorRGBA8 a, ColorRGBA8 b)
{
    // Each key packs colour and alpha together, but their counts and times are separate, so both
    // sets are filled to make alpha ramp along with colour.
    g.GetKey(0) = a;
    g.GetKey(1) = b;
    g.SetNumColorKeys(2);
    g.SetNumAlphaKeys(2);
    g.GetColorTime(0) = g.GetAlphaTime(0) = 0;
    g.GetColorTime(1) = g.GetAlphaTime(1) = Gradient::kTimeOne;
}

std::vector<std::uint32_t> Tinted(const ColorModule& module, const ParticleSystemParticles& p)
{
    // Update works in place, so it gets a copy and p.color stays available as the untinted
    // reference.
    std::vector<ColorRGBA8> colors(p.color.begin(), p.color.end());
    module.Update(p, colors.data(), 0, colors.size());
    std::vector<std::uint32_t> words;
    for (const ColorRGBA8& c : colors)
        words.push_back(c.GetUInt32());
    return words;
}
} // namespace

TEST(ColorModules, PackedMixIsTheFlooredChannelMixForEveryPairAndWeight)
{
    // Channels 0 and 2 mix a toward b, 1 and 3 b toward a: both signs sit next to each other.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
        {
            const std::uint32_t x = static_cast<std::uint32_t>(a | b << 8 | a << 16 | b << 24);
            const std::uint32_t y = static_cast<std::uint32_t>(b | a << 8 | b << 16 | a << 24);
            for (int w = 0; w <= 256; ++w)
            {
                const std::uint32_t mixed = BlendPackedBytes(x, y, static_cast<std::uint32_t>(w));
                // The floor matters for falling channels: 255 toward 0 at weight 128 is 255 +
                // floor(-127.5) = 127, where truncation would give 128. Rising from 0 to 255 also
                // gives 127.
                const int up = a + static_cast<int>(std::floor((b - a) * w / 256.0));
                const int down = b + static_cast<int>(std::floor((a - b) * w / 256.0));
                const std::uint32_t expected = static_cast<std::uint32_t>(up | down << 8 | up << 16 | down << 24);
                if (mixed != expected)
                {
                    ADD_FAILURE() << a << " " << b << " " << w;
                    return;
                }
            }
        }
}

TEST(ColorModules, TintMultipliesEachByteAndWhiteKeepsTheColour)
{
    for (std::uint32_t v = 0; v < 256; ++v)
    {
        // Neighbouring bytes differ for every v, so a product that leaks into the next channel or
        // lands in it shows up.
        const std::uint32_t p = v | (255 - v) << 8 | (v ^ 0x5Au) << 16 | v << 24;
        // White multiplies by 255 + 1 and shifts by 8, which returns p itself; a zero byte
        // multiplies by 1, and p >> 8 is 0 for any byte.
        EXPECT_EQ(MultiplyPackedBytes(p, 0xFFFFFFFFu), p);
        EXPECT_EQ(MultiplyPackedBytes(p, 0u), 0u);
    }
    // (g + 1) × p >> 8 per byte: 128 of 200 is 100, 63 of 255 is 63.
    EXPECT_EQ(MultiplyPackedBytes(0x0000FFC8u, 0x00003F80u), 0x00003F64u);

    // The module with its default white colour leaves every drawn colour as it was.
    ColorModule module;
    ParticleSystemParticles p;
    FillTestParticles(p, 3, 0.4f);
    p.color[0] = ColorRGBA8(1, 2, 3, 4);
    p.color[1] = ColorRGBA8(250, 128, 0, 255);
    const std::vector<std::uint32_t> colors = Tinted(module, p);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(colors[i], p.color[i].GetUInt32());
}

TEST(ColorModules, OptimizedGradientMatchesKeysAndClampsTimes)
{
    Gradient g;
    SetTwoKeys(g, ColorRGBA8(0, 0, 0, 0), ColorRGBA8(255, 255, 255, 255));
    OptimizedGradient table;
    g.InitializeOptimized(table);
    struct Case
    {
        float time;
        std::uint8_t expected;
    } cases[] = {{-3.0f, 0}, {0.0f, 0}, {1.0f, 255}, {7.0f, 255}, {std::nanf(""), 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(EvaluateOptimizedGradient(table, c.time), ColorRGBA8(c.expected, c.expected, c.expected, c.expected));
        EXPECT_EQ(g.Evaluate(c.time), EvaluateOptimizedGradient(table, c.time));
    }
    // Halfway: q = 32768, w = 32768 × (2^24 / 65535 + 1) >> 16 = 128; 255 × 128 / 256 = 127.
    EXPECT_EQ(EvaluateOptimizedGradient(table, 0.5f), ColorRGBA8(127, 127, 127, 127));

    OptimizedGradient damaged = table;
    // One key leaves no span to mix across, and the lookup then answers opaque white, which as a
    // tint changes nothing.
    damaged.keyCount = 1;
    EXPECT_EQ(EvaluateOptimizedGradient(damaged, 0.3f).GetUInt32(), 0xFFFFFFFFu);
    damaged.keyCount = 1000;
    // A lying count stays inside the sixteen entries.
    (void)EvaluateOptimizedGradient(damaged, 0.3f);
}

// A table with a single key answers white, as the damaged table above shows, so a stored one-key
// gradient must not reach the lookup that way. The unused second key is transparent black, so any
// influence it has darkens the result.
TEST(ColorModules, AStoredOneKeyGradientIsThatKeysColourEverywhere)
{
    ModuleHolder<ColorModule> source;
    source.module.SetEnabled(true);
    MinMaxGradient& gradient = source.module.GetGradient();
    gradient.SetState(MinMaxGradient::kGradient);
    SetTwoKeys(gradient.GetMaxGradient(), ColorRGBA8(10, 200, 30, 90), ColorRGBA8(0, 0, 0, 0));
    gradient.GetMaxGradient().SetNumColorKeys(1);
    gradient.GetMaxGradient().SetNumAlphaKeys(1);
    // 20000 of 65535 is about 0.305, so the times tested below fall on both sides of the key.
    gradient.GetMaxGradient().GetColorTime(0) = 20000;
    ReadInEveryForm(source, [](const ModuleHolder<ColorModule>& read) {
        ColorModule module = read.module;
        EXPECT_TRUE(module.GetEnabled());
        for (float t : {0.0f, 0.3f, 1.0f})
        {
            EXPECT_EQ(module.GetGradient().GetMaxGradient().Evaluate(t), ColorRGBA8(10, 200, 30, 90)) << t;
            ParticleSystemParticles p;
            FillTestParticles(p, 1, t);
            // The gradient's bytes come through unchanged only if the particle itself is white:
            // (200 + 1) × 255 >> 8 is 200.
            EXPECT_EQ(Tinted(module, p)[0], ColorRGBA8(10, 200, 30, 90).GetUInt32()) << t;
        }
    });
}

TEST(ColorModules, GradientStatesAndTheirRandoms)
{
    struct Case
    {
        const char* name;
        int state;
        bool seedsMatter;
    } cases[] = {
        {"one gradient: age only", MinMaxGradient::kGradient, false},
        {"two gradients: the seed mixes them", MinMaxGradient::kRandomBetweenGradients, true},
        {"two colours: the seed mixes them", MinMaxGradient::kRandomBetweenColors, true},
        {"one colour", MinMaxGradient::kColor, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ColorModule module;
        MinMaxGradient& gradient = module.GetGradient();
        gradient.SetState(c.state);
        // Both gradients and both colours are filled for every state, so a state that reads the
        // wrong source can show it in the result.
        SetTwoKeys(gradient.GetMaxGradient(), ColorRGBA8(255, 0, 0, 255), ColorRGBA8(0, 0, 255, 255));
        SetTwoKeys(gradient.GetMinGradient(), ColorRGBA8(0, 255, 0, 255), ColorRGBA8(0, 255, 0, 255));
        gradient.GetMinColor() = ColorRGBA8(0, 0, 0, 255);
        gradient.GetMaxColor() = ColorRGBA8(255, 255, 255, 255);
        ParticleSystemParticles p;
        // All eight share the age 0.5, which leaves their random seeds as the reason for colours
        // to differ.
        FillTestParticles(p, 8, 0.5f);
        const std::vector<std::uint32_t> colors = Tinted(module, p);
        bool allEqual = true;
        for (std::uint32_t color : colors)
            allEqual &= color == colors[0];
        EXPECT_EQ(allEqual, !c.seedsMatter);
        if (c.state == MinMaxGradient::kGradient)
        {
            // Red to blue at age 0.5 (w 128): 255 - 128 of red (the floor of -127.5), 127 of blue.
            EXPECT_EQ(colors[0], ColorRGBA8(127, 0, 127, 255).GetUInt32());
        }
    }
}

TEST(ColorModules, SpeedMapsThroughTheRange)
{
    ColorBySpeedModule module;
    // Speeds map as (speed - 2) / (4 - 2), clamped to 0 and 1: speed 1 gives -0.5 and so 0, speed
    // 3 gives 0.5, speed 9 gives 3.5 and so 1.
    module.GetRange() = Vector2f(2.0f, 4.0f);
    module.GetGradient().SetState(MinMaxGradient::kGradient);
    SetTwoKeys(module.GetGradient().GetMaxGradient(), ColorRGBA8(0, 0, 0, 255), ColorRGBA8(255, 255, 255, 255));
    ParticleSystemParticles p;
    FillTestParticles(p, 4);
    // Slower than the range, inside it (half from velocity, half from the velocity module), faster.
    p.velocity[0] = Vector3f(1.0f, 0.0f, 0.0f);
    p.velocity[1] = Vector3f(0.0f, 1.5f, 0.0f);
    p.animatedVelocity[1] = Vector3f(0.0f, 1.5f, 0.0f);
    p.velocity[2] = Vector3f(0.0f, 0.0f, -9.0f);
    p.velocity[3] = Vector3f(std::nanf(""), 0.0f, 0.0f);
    std::vector<ColorRGBA8> colors(4, ColorRGBA8(255, 255, 255, 255));
    module.Update(p, colors.data(), 0, 4);
    EXPECT_EQ(colors[0], ColorRGBA8(0, 0, 0, 255));
    EXPECT_EQ(colors[1], ColorRGBA8(127, 127, 127, 255));
    EXPECT_EQ(colors[2], ColorRGBA8(255, 255, 255, 255));
    EXPECT_EQ(colors[3], ColorRGBA8(0, 0, 0, 255)) << "a NaN speed takes time 0";
}

// A range whose span is zero, reversed or NaN is repaired by the time it is loaded, since a speed
// is divided by that span. The upper end wins: 7 to 3 becomes 2.999 to 3, not 3 to 7. A range made
// of NaN falls back to 0 to 1.
TEST(ColorModules, StoredColorBySpeedRangeKeepsItsSpan)
{
    struct Case
    {
        Vector2f stored;
        Vector2f loaded;
    } cases[] = {
        {Vector2f(5.0f, 5.0f), Vector2f(4.999f, 5.0f)},
        {Vector2f(7.0f, 3.0f), Vector2f(2.999f, 3.0f)},
        {Vector2f(1.0f, 3.0f), Vector2f(1.0f, 3.0f)},
        {Vector2f(std::nanf(""), std::nanf("")), Vector2f(0.0f, 1.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.stored.x << " " << c.stored.y);
        ModuleHolder<ColorBySpeedModule> source;
        source.module.GetRange() = c.stored;
        // The field after the module reads back as 9 only if the module consumed exactly its own
        // bytes.
        source.after = 9;
        EXPECT_EQ(StoredFields(BuildTypeTree(source), "ColorBySpeedModule"),
                  (std::vector<std::string>{"enabled:bool", "gradient:MinMaxGradient", "range:Vector2f"}));
        ReadInEveryForm(source, [&](const ModuleHolder<ColorBySpeedModule>& read) {
            ColorBySpeedModule module = read.module;
            EXPECT_EQ(read.after, 9);
            EXPECT_FLOAT_EQ(module.GetRange().x, c.loaded.x);
            EXPECT_FLOAT_EQ(module.GetRange().y, c.loaded.y);
        });
    }
}
