/*
 * Checks how a particle system's start settings are stored, applied to new particles, turned into
 * gravity and replayed for late batches. Settings go through a write and a read to pin the field
 * order and the clamps. Start and StartDelayed then fill the particle arrays while a second Rand
 * with the same seed predicts the draws. The prediction holds only while test and module take the
 * same draws in the same order, two for each particle.
 */
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Particles/InitialModule.h"
#include "Runtime/Particles/ParticleSystemParticles.h"
#include "Runtime/Particles/Tests/StoredFormTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using InitialHolder = ModuleHolder<InitialModule>;

// A transform without scale, from degrees turned into radians. A turn of -90 carries local z, (0,
// 0, 1), to (0, 1, 0), and one of 90 carries it to (0, -1, 0); the velocity and gravity checks
// below rest on this.
Matrix4x4f RotatedAboutX(float degrees, const Vector3f& position)
{
    Quaternionf rotation;
    QuaternionFromEulerRad(rotation, Vector3f(degrees * 3.14159265f / 180.0f, 0.0f, 0.0f));
    Matrix4x4f m;
    m.SetTR(position, rotation);
    return m;
}

// Adds count slots to those already there; count is not the new total. A failed ASSERT leaves only
// this helper, so the calling test would go on with the old size.
void Grow(ParticleSystemParticles& particles, std::size_t count)
{
    ASSERT_TRUE(particles.ArrayResize(particles.array_size() + count));
}
} // namespace

TEST(InitialModule, StoredFormInBothByteOrdersAndItsClamps)
{
    InitialHolder source;
    source.module.SetEnabled(false); // written as enabled all the same
    source.module.GetStartLifetime().SetScalar(3.0f);
    source.module.GetStartSpeed().SetScalar(-7.0f);
    source.module.GetStartColor().SetState(MinMaxGradient::kRandomBetweenColors);
    source.module.GetStartColor().GetMinColor() = ColorRGBA8(10, 20, 30, 40);
    source.module.GetStartSize().SetScalar(2.0f);
    source.module.GetStartRotation().SetScalar(-1.5f);
    source.module.SetGravityModifier(0.5f);
    source.module.SetInheritVelocity(0.25f);
    source.module.SetMaxNumParticles(77);
    source.after = 5;

    // Names, types and order are pinned together, since changing any of them changes the stored
    // form.
    EXPECT_EQ(StoredFields(BuildTypeTree(source), "InitialModule"),
              (std::vector<std::string>{"enabled:bool", "startLifetime:MinMaxCurve", "startSpeed:MinMaxCurve",
                                        "startColor:MinMaxGradient", "startSize:MinMaxCurve",
                                        "startRotation:MinMaxCurve", "gravityModifier:float", "inheritVelocity:float",
                                        "maxNumParticles:int"}));

    ReadInEveryForm(source, [](const InitialHolder& read) {
        EXPECT_EQ(read.after, 5);
        EXPECT_TRUE(read.module.GetEnabled());
        EXPECT_EQ(read.module.GetStartLifetime().GetScalar(), 3.0f);
        EXPECT_EQ(read.module.GetStartSpeed().GetScalar(), -7.0f); // speed is not clamped
        EXPECT_EQ(read.module.GetStartColor().GetState(), MinMaxGradient::kRandomBetweenColors);
        EXPECT_EQ(read.module.GetStartColor().GetMinColor(), ColorRGBA8(10, 20, 30, 40));
        EXPECT_EQ(read.module.GetStartRotation().GetScalar(), -1.5f);
        EXPECT_EQ(read.module.GetGravityModifier(), 0.5f);
        EXPECT_EQ(read.module.GetInheritVelocity(), 0.25f);
        EXPECT_EQ(read.module.GetMaxNumParticles(), 77);
    });

    // Stored values out of range, as a damaged or hand-edited file holds them.
    struct Case
    {
        float lifetime, size;
        int maxParticles;
        float readLifetime, readSize;
        int readMaxParticles;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row holds three stored values, then what must be read: lifetime is kept within 0.05 to
    // 100000, size and particle count at 0 or more. NaN is treated as too low, so it reads as 0.05
    // for lifetime and 0 for size.
    const Case cases[] = {
        {0.0f, -1.0f, 0, 0.05f, 0.0f, 0},
        {1e9f, nan, -5, 100000.0f, 0.0f, 0},
        {nan, 4.0f, 1, 0.05f, 4.0f, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lifetime);
        InitialHolder damaged;
        damaged.module.GetStartLifetime().SetScalar(c.lifetime);
        damaged.module.GetStartSize().SetScalar(c.size);
        damaged.module.SetMaxNumParticles(c.maxParticles);
        InitialHolder read;
        // Values out of range are corrected without the read being reported as failed.
        EXPECT_FALSE(ReadValue<false>(read, WriteValue(damaged)).failed);
        EXPECT_EQ(read.module.GetStartLifetime().GetScalar(), c.readLifetime);
        EXPECT_EQ(read.module.GetStartSize().GetScalar(), c.readSize);
        EXPECT_EQ(read.module.GetMaxNumParticles(), c.readMaxParticles);
    }
}

TEST(InitialModule, StartFillsTheNewParticlesFromTwoDrawsEach)
{
    InitialModule module;
    // Lifetime, size and rotation random between the same constants: the same f serves all three.
    for (MinMaxCurve* curve : {&module.GetStartLifetime(), &module.GetStartSize(), &module.GetStartRotation()})
    {
        // With the lower constant at 0 and the upper one set below, each value is the upper
        // constant times f: f = 0.25 gives lifetime 1, size 0.5 and rotation 0.25.
        curve->SetState(MinMaxCurve::kRandomBetweenConstants);
        curve->GetMinCurve().GetKey(0).value = 0.0f;
    }
    module.GetStartLifetime().SetScalar(4.0f);
    module.GetStartSize().SetScalar(2.0f);
    module.GetStartRotation().SetScalar(1.0f);
    module.GetStartColor().SetState(MinMaxGradient::kRandomBetweenColors);
    module.GetStartColor().GetMinColor() = ColorRGBA8(0, 0, 0, 0);
    module.GetStartColor().GetMaxColor() = ColorRGBA8(255, 255, 255, 255);
    module.ResetSeed(1234);

    ParticleSystemParticles particles;
    particles.SetUsesRotationalSpeed();
    Grow(particles, 1); // an older particle stays as it is
    particles.lifetime[0] = 9.0f;
    Grow(particles, 3);
    const Matrix4x4f emission = RotatedAboutX(-90.0f, Vector3f(1.0f, 2.0f, 3.0f));
    module.Start(particles, emission, 1, 0.5f);

    Rand model(1234);
    EXPECT_EQ(particles.lifetime[0], 9.0f);
    for (std::size_t i = 1; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        // One draw serves both blends. Its low 23 bits over 8388607 give f from 0 to 1, and the
        // top eight of those bits give the colour step. For low bits 0x400000, f is about 0.5, the
        // step is 128 and each channel is 255 × 128 / 256 = 127.5, cut to 127.
        const std::uint32_t v = model.Next();
        const float f = static_cast<float>(v & 0x7FFFFFu) * 1.1920930376163597e-07f;
        // Black toward white by c: each channel floor(255 × c / 256).
        const std::uint8_t c = static_cast<std::uint8_t>((255u * ((v >> 15) & 0xFFu)) >> 8);
        // This check also advances the model: the second draw is the particle's own seed. Without
        // this line the model would be one draw behind for the next particle.
        EXPECT_EQ(particles.randomSeed[i], model.Next());
        EXPECT_FLOAT_EQ(particles.lifetime[i], 4.0f * f);
        EXPECT_EQ(particles.startLifetime[i], particles.lifetime[i]);
        EXPECT_FLOAT_EQ(particles.size[i], 2.0f * f);
        EXPECT_FLOAT_EQ(particles.rotation[i], f);
        EXPECT_EQ(particles.color[i], ColorRGBA8(c, c, c, c));
        EXPECT_EQ(particles.rotationalSpeed[i], 0.0f);
        EXPECT_EQ(particles.position[i].y, 2.0f);
        EXPECT_NEAR(particles.velocity[i].y, 1.0f, 1e-6f); // the matrix's third column
    }

    // The same non-zero seed gives the same start values; seed 0 takes consecutive automatic seeds.
    InitialModule again = module;
    // Setting the seed again restarts the stream, so slots 0 to 2 here match slots 1 to 3 of the
    // first run.
    again.ResetSeed(1234);
    ParticleSystemParticles copy;
    Grow(copy, 3);
    again.Start(copy, emission, 0, 0.5f);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(copy.randomSeed[i], particles.randomSeed[i + 1]);
    // Taking a seed moves the counter on, so the next one must be first + 1. Only a lower limit is
    // checked for first, as its value depends on how many seeds the process took earlier.
    const std::uint32_t first = InitialModule::NextAutoRandomSeed();
    EXPECT_GE(first, 4920u);
    InitialModule automatic;
    automatic.ResetSeed(0);
    EXPECT_EQ(automatic.GetRandom().x, first + 1);
}

TEST(InitialModule, GravityFollowsTheModifierAndTheEmittersFrame)
{
    InitialModule module;
    const Vector3f worldGravity(0.0f, -9.81f, 0.0f);
    const Matrix4x4f turned = RotatedAboutX(90.0f, Vector3f(5.0f, 0.0f, 0.0f));

    EXPECT_EQ(Vector3f::Magnitude(module.GetGravity(nullptr, false, turned)), 0.0f); // no 3D physics
    module.SetGravityModifier(2.0f);
    const Vector3f world = module.GetGravity(&worldGravity, false, turned);
    EXPECT_FLOAT_EQ(world.y, -19.62f);
    // Turned 90° about x, the world's down lies along the emitter's local z, at full strength.
    const Vector3f local = module.GetGravity(&worldGravity, true, turned);
    EXPECT_NEAR(std::fabs(local.z), 19.62f, 1e-4f);
    EXPECT_NEAR(local.y, 0.0f, 1e-4f);

    ParticleSystemParticles particles;
    Grow(particles, 2);
    particles.velocity[0] = particles.velocity[1] = Vector3f(1.0f, 0.0f, 0.0f);
    particles.animatedVelocity[0] = particles.animatedVelocity[1] = Vector3f(3.0f, 3.0f, 3.0f);
    // Half a second of -19.62 adds -9.81 to slot 0. Animated velocity is cleared over the same
    // range, whose end index 1 is not included.
    module.Update(particles, 0, 1, world, 0.5f);
    EXPECT_FLOAT_EQ(particles.velocity[0].y, -9.81f);
    EXPECT_EQ(particles.animatedVelocity[0].x, 0.0f);
    EXPECT_EQ(particles.velocity[1].y, 0.0f); // outside the range
    EXPECT_EQ(particles.animatedVelocity[1].x, 3.0f);
    // A step's gravity below the threshold leaves velocities alone.
    module.Update(particles, 0, 1, Vector3f(0.0f, -1e-5f, 0.0f), 1.0f);
    // EXPECT_FLOAT_EQ allows four float steps, about 4e-6 at this size, so an added 1e-5 would be
    // noticed.
    EXPECT_FLOAT_EQ(particles.velocity[0].y, -9.81f);
}

TEST(InitialModule, ReplayedBatchesSkipParticlesAlreadyDead)
{
    InitialModule module;
    module.GetStartLifetime().SetScalar(2.0f);
    module.ResetSeed(7);
    ParticleSystemParticles particles;
    Grow(particles, 1);
    particles.lifetime[0] = 5.0f;

    // Four particles 0.5 s apart from offset 0.5; the batch is 0.5 s old. The last is not spread.
    EmissionReplayRecord record;
    record.time = 1.0f;
    record.age = 0.5f;
    record.offset = 0.5f;
    record.step = 0.5f;
    record.particleCount = 4;
    record.spreadCount = 3;
    module.StartDelayed(particles, Matrix4x4f().SetIdentity(), 4.0f, record);
    ASSERT_EQ(particles.array_size(), 5u); // 2 − 0.5 − 2.5 × 0.5 = 0.25 lives, so all do
    // A spread particle has 2 − age − (offset + i) × step left: 2 − 0.5 − 0.25 = 1.25, then 0.5
    // less each time. The fourth loses only the batch's age: 2 − 0.5 = 1.5.
    const float remaining[] = {1.25f, 0.75f, 0.25f, 1.5f};
    Rand model(7);
    EXPECT_EQ(particles.lifetime[0], 5.0f);
    for (std::size_t i = 1; i < 5; ++i)
    {
        // The first draw of a pair is spent even though a constant lifetime does not need it;
        // leaving it out would misplace the seed checked below.
        model.Next();
        EXPECT_FLOAT_EQ(particles.lifetime[i], remaining[i - 1]) << i;
        EXPECT_EQ(particles.startLifetime[i], 2.0f);
        EXPECT_EQ(particles.randomSeed[i], model.Next());
    }

    // Older by 1 s: the third is dead (its draw spent), the rest stay; older than every lifetime:
    // nothing is appended.
    record.particleCount = 3;
    record.age = 1.0f;
    ParticleSystemParticles some;
    module.StartDelayed(some, Matrix4x4f().SetIdentity(), 4.0f, record);
    // 2 − 1 − 0.25 = 0.75 and 2 − 1 − 0.75 = 0.25 are left for the first two; the third would be
    // at −0.25. At age 3 even the first is at −1.25.
    ASSERT_EQ(some.array_size(), 2u);
    EXPECT_FLOAT_EQ(some.lifetime[1], 0.25f);
    record.age = 3.0f;
    ParticleSystemParticles none;
    module.StartDelayed(none, Matrix4x4f().SetIdentity(), 4.0f, record);
    EXPECT_EQ(none.array_size(), 0u);
}
