#include "Runtime/Navigation/Crowd/VelocitySampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
const float kStill[3] = {0.0f, 0.0f, 0.0f};

float Length2D(const float* v)
{
    return std::sqrt(v[0] * v[0] + v[2] * v[2]);
}
} // namespace

TEST(VelocitySampler, NothingToAvoidOrNoSpeed)
{
    VelocitySampler sampler;
    sampler.Reset();
    const float desired[3] = {1.25f, 0.5f, -3.0f};
    float out[3] = {9, 9, 9};
    EXPECT_EQ(sampler.Sample(kOrigin, 0.5f, 4.0f, kStill, desired, VelocitySamplingQuality(4), out), 0);
    EXPECT_EQ(out[0], desired[0]);
    EXPECT_EQ(out[1], desired[1]);
    EXPECT_EQ(out[2], desired[2]);

    const float other[3] = {3, 0, 0};
    sampler.AddCircle(other, 0.5f, 0.5f, kStill, kStill);
    EXPECT_EQ(sampler.Sample(kOrigin, 0.5f, 0.0f, kStill, desired, VelocitySamplingQuality(4), out), 0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
}

TEST(VelocitySampler, CapacityIsEightCirclesAndEightSegments)
{
    VelocitySampler sampler;
    sampler.Reset();
    const float p[3] = {1, 0, 1}, q[3] = {2, 0, 1};
    for (int i = 0; i < 9; ++i)
    {
        sampler.AddCircle(p, 0.5f, 0.5f, kStill, kStill);
        sampler.AddSegment(p, q);
    }
    EXPECT_EQ(sampler.GetCircleCount(), 8);
    EXPECT_EQ(sampler.GetSegmentCount(), 8);
    sampler.Reset();
    EXPECT_EQ(sampler.GetCircleCount(), 0);
    EXPECT_EQ(sampler.GetSegmentCount(), 0);
}

TEST(VelocitySampler, QualityLevelsAndPatternSizes)
{
    struct Case
    {
        int type, divisions, rings, depth, samples;
    };
    const Case cases[] = {{0, 7, 3, 3, 22}, {1, 5, 2, 1, 11}, {2, 5, 2, 2, 11}, {3, 7, 2, 3, 15}, {4, 7, 3, 3, 22}};
    const float desired[3] = {0, 0, 1};
    float pattern[VelocitySampler::kMaxSamples * 2];
    for (const Case& c : cases)
    {
        const VelocitySamplingParams params = VelocitySamplingQuality(c.type);
        EXPECT_EQ(params.patternDivisions, c.divisions) << c.type;
        EXPECT_EQ(params.patternRings, c.rings) << c.type;
        EXPECT_EQ(params.refinementDepth, c.depth) << c.type;
        EXPECT_EQ(params.velocityBias, 0.7f);
        EXPECT_EQ(params.horizonTime, 2.0f);
        EXPECT_EQ(VelocitySampler::BuildPattern(params, desired, pattern), c.samples) << c.type;
    }
    // Divisions and rings are clamped to 1..32 and 1..4: never more than 129 samples.
    VelocitySamplingParams huge;
    huge.patternDivisions = 200;
    huge.patternRings = 9;
    EXPECT_EQ(VelocitySampler::BuildPattern(huge, desired, pattern), 129);
    VelocitySamplingParams none;
    none.patternDivisions = 0;
    none.patternRings = 0;
    EXPECT_EQ(VelocitySampler::BuildPattern(none, desired, pattern), 2);
    // The outer ring starts on the desired direction, the next is turned by half a division.
    VelocitySampler::BuildPattern(VelocitySamplingQuality(1), desired, pattern);
    EXPECT_NEAR(pattern[2], 0.0f, 1e-6f);
    EXPECT_NEAR(pattern[3], 1.0f, 1e-6f);
    EXPECT_NEAR(std::atan2(pattern[13], pattern[12]), std::atan2(1.0f, 0.0f) + 3.14159265f / 5.0f, 1e-5f);
    EXPECT_NEAR(std::hypot(pattern[12], pattern[13]), 0.5f, 1e-6f);
}

TEST(VelocitySampler, ScoredCountsMatchAHandCount)
{
    // Four divisions, one ring, one pass around (0.84, 0) with radius 0.3 and maxSpeed 1: the
    // centre and three ring points fit, the one straight ahead (length 1.14) does not.
    VelocitySamplingParams params;
    params.patternDivisions = 4;
    params.patternRings = 1;
    params.refinementDepth = 1;
    VelocitySampler sampler;
    sampler.Reset();
    const float far[3] = {50, 0, 50};
    sampler.AddCircle(far, 0.5f, 0.5f, kStill, kStill);
    const float desired[3] = {1.2f, 0, 0};
    float out[3];
    EXPECT_EQ(sampler.Sample(kOrigin, 0.5f, 1.0f, kStill, desired, params, out), 4);
    EXPECT_LE(Length2D(out), 1.001f);

    // Low quality: 11 candidates, all within reach for a desired velocity at full speed.
    const float full[3] = {0, 0, 1};
    EXPECT_EQ(sampler.Sample(kOrigin, 0.5f, 1.0f, kStill, full, VelocitySamplingQuality(1), out), 11);

    // Every candidate of the pass too long: the pass ends at zero.
    const float tooFast[3] = {3, 0, 0};
    EXPECT_EQ(sampler.Sample(kOrigin, 0.5f, 1.0f, kStill, tooFast, params, out), 0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
}

TEST(VelocitySampler, ChosenVelocitiesNeverExceedTheSpeed)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-4.0f, 4.0f);
    VelocitySampler sampler;
    for (int round = 0; round < 200; ++round)
    {
        sampler.Reset();
        for (int i = 0; i < 3; ++i)
        {
            const float p[3] = {coord(rng), 0, coord(rng)}, v[3] = {coord(rng), 0, coord(rng)};
            sampler.AddCircle(p, 0.4f, 0.5f, v, v);
        }
        const float a[3] = {coord(rng), 0, coord(rng)}, b[3] = {coord(rng), 0, coord(rng)};
        sampler.AddSegment(a, b);
        const float maxSpeed = 0.5f + std::fabs(coord(rng));
        const float velocity[3] = {coord(rng), 0, coord(rng)}, desired[3] = {coord(rng), 0, coord(rng)};
        float out[3];
        sampler.Sample(kOrigin, 0.5f, maxSpeed, velocity, desired, VelocitySamplingQuality(round % 5), out);
        EXPECT_LE(Length2D(out), maxSpeed + 0.001f + 1e-5f) << round;
    }
}

TEST(VelocitySampler, TouchingWallsAndOverlappingAgentsAreAvoided)
{
    // On a wall along x: candidates heading into it (+z) meet it now, so the sampler keeps to the
    // free side although the desired velocity leans into the wall.
    VelocitySampler sampler;
    sampler.Reset();
    const float p[3] = {-5, 0, 0}, q[3] = {5, 0, 0};
    sampler.AddSegment(p, q);
    const float leaning[3] = {1, 0, 0.2f};
    float out[3];
    sampler.Sample(kOrigin, 0.5f, 1.0f, kStill, leaning, VelocitySamplingQuality(4), out);
    EXPECT_LT(out[2], 0.0f);
    EXPECT_GT(out[0], 0.5f);

    // Overlapping a still agent half a unit ahead: the negative entry time still counts, so the
    // sampler slows down far more than beside an agent that is far away (side bias off).
    VelocitySamplingParams params = VelocitySamplingQuality(4);
    params.sideWeight = 0.0f;
    const float ahead[3] = {1, 0, 0};
    float control[3];
    sampler.Reset();
    const float far[3] = {0, 0, 40};
    sampler.AddCircle(far, 0.5f, 1.0f, kStill, kStill);
    sampler.Sample(kOrigin, 0.5f, 1.0f, kStill, ahead, params, control);
    EXPECT_GT(control[0], 0.9f);
    sampler.Reset();
    const float overlapping[3] = {0.5f, 0, 0};
    sampler.AddCircle(overlapping, 0.5f, 1.0f, kStill, kStill);
    sampler.Sample(kOrigin, 0.5f, 1.0f, kStill, ahead, params, out);
    EXPECT_LT(out[0], 0.5f);

    // The sweep itself: entry and exit around the contact.
    float t0 = 0, t1 = 0;
    const float v[3] = {1, 0, 0}, other[3] = {3, 0, 0};
    ASSERT_TRUE(VelocitySampler::SweepCircleCircle(kOrigin, 0.5f, v, other, 0.5f, t0, t1));
    EXPECT_NEAR(t0, 2.0f, 1e-6f);
    EXPECT_NEAR(t1, 4.0f, 1e-6f);
    const float slow[3] = {0.005f, 0, 0};
    EXPECT_FALSE(VelocitySampler::SweepCircleCircle(kOrigin, 0.5f, slow, other, 0.5f, t0, t1));
    const float sideways[3] = {0, 0, 1};
    EXPECT_FALSE(VelocitySampler::SweepCircleCircle(kOrigin, 0.5f, sideways, other, 0.5f, t0, t1));
}
