/*
 * Checks the modules that move particles: velocity over age, force, and the speed limit, alone and
 * inside a running system. VelocityModule adds into animatedVelocity, ForceModule adds value ×
 * time step into velocity, and ClampVelocityModule changes velocity so that the sum of both meets
 * the limit. A ParticleModuleFrame tells the modules which space the system simulates in and how
 * the emitter is turned. The last test runs the same setup through the closed-form fast-forward
 * and through stepping, and compares the two particle by particle.
 */
#include "Runtime/Particles/ClampVelocityModule.h"
#include "Runtime/Particles/Tests/ModuleTestParticles.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"
#include "Runtime/Particles/Tests/StoredFormTestUtil.h"
#include "Runtime/Particles/VelocityModules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr float kEps = 1e-5f;

// Compares each component on its own, so the tolerance bounds the error per axis, not the length
// of the difference. The closed-form test passes much wider tolerances than the default.
void ExpectVector(const Vector3f& actual, const Vector3f& expected, float eps = kEps)
{
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
}

// Sets just the scalars and leaves the curve states alone, so it gives constant axes as long as
// the module's axes are in the constant state.
template <typename Module>
void SetConstantAxes(Module& module, const Vector3f& v)
{
    module.GetX().SetScalar(v.x);
    module.GetY().SetScalar(v.y);
    module.GetZ().SetScalar(v.z);
}

// The emitter turned 90 degrees about y: local +z is world +x, local +x is world -z.
Matrix4x4f TurnedEmitter()
{
    Matrix4x4f m;
    // The position is not zero on purpose: a velocity is a direction, and converting it as a point
    // would add 3, 4, 5 to the result.
    m.SetPositionAndAxes(Vector3f(3.0f, 4.0f, 5.0f), Vector3f(0.0f, 0.0f, -1.0f), Vector3f(0.0f, 1.0f, 0.0f),
                         Vector3f(1.0f, 0.0f, 0.0f));
    return m;
}
} // namespace

// The value is (0, 0, 1) in the module's space. Into the world, local +z becomes world +x, giving
// (1, 0, 0). The other way, world +z is the opposite of local x, giving (-1, 0, 0). When both
// flags agree the value passes through unturned, whichever space that is.
TEST(VelocityModules, SpacesConvertOnlyWhenSystemAndModuleDiffer)
{
    struct Case
    {
        bool systemInWorld;
        bool moduleInWorld;
        Vector3f expected;
    } cases[] = {
        {true, true, Vector3f(0.0f, 0.0f, 1.0f)},
        {false, false, Vector3f(0.0f, 0.0f, 1.0f)},
        {true, false, Vector3f(1.0f, 0.0f, 0.0f)},  // a local value into the world
        {false, true, Vector3f(-1.0f, 0.0f, 0.0f)}, // a world value into the emitter's frame
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.systemInWorld << c.moduleInWorld);
        ParticleModuleFrame frame;
        frame.systemInWorld = c.systemInWorld;
        frame.localToWorld = TurnedEmitter();
        ParticleSystemParticles p;
        FillTestParticles(p, 2);

        VelocityModule velocity;
        SetConstantAxes(velocity, Vector3f(0.0f, 0.0f, 1.0f));
        velocity.SetInWorldSpace(c.moduleInWorld);
        velocity.Update(p, frame, 0, 2);
        // Reads the second particle, so a conversion applied to the first one alone would show.
        ExpectVector(p.animatedVelocity[1], c.expected);

        ForceModule force;
        SetConstantAxes(force, Vector3f(0.0f, 0.0f, 2.0f));
        force.SetInWorldSpace(c.moduleInWorld);
        // A force of 2 over a step of 0.5 s adds a velocity of 1, which lets both modules share
        // the expected vector.
        force.Update(p, frame, 0, 2, 0.5f);
        ExpectVector(p.velocity[1], c.expected);

        // A curve-valued axis takes the same conversion.
        SetCurves(velocity.GetZ(), MinMaxCurve::kCurve, 0.0f, 1.0f);
        velocity.Update(p, frame, 0, 1);
        // Update adds to animatedVelocity instead of replacing it: the constant call above left 1,
        // and the curve adds another 1, hence twice the expected vector. The range covers particle
        // 0 alone.
        ExpectVector(p.animatedVelocity[0], c.expected * 2.0f);
    }
}

// The axes are evaluated together. A per-particle random mix is used when all three axes are
// random; if x is random while y and z are not, x takes its upper value for every particle. The
// tests pin this down because existing effects would move differently if a mixed set began to use
// randoms.
TEST(VelocityModules, EvaluationPathFollowsTheAxisStates)
{
    struct Case
    {
        const char* name;
        int xState;
        int yzState;
        // Every particle gets the upper value of x (no per-particle random).
        bool upperOnly;
    } cases[] = {
        {"random x among plain curves: upper curve", MinMaxCurve::kRandomBetweenCurves, MinMaxCurve::kCurve, true},
        {"random constants among constants: upper", MinMaxCurve::kRandomBetweenConstants, MinMaxCurve::kConstant, true},
        {"all random: per-particle mix", MinMaxCurve::kRandomBetweenCurves, MinMaxCurve::kRandomBetweenCurves, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VelocityModule module;
        SetCurves(module.GetX(), c.xState, 0.0f, 5.0f);
        SetCurves(module.GetY(), c.yzState, 0.0f, 2.0f);
        SetCurves(module.GetZ(), c.yzState, 0.0f, 3.0f);
        ParticleSystemParticles p;
        FillTestParticles(p, 16, 0.5f);
        module.Update(p, ParticleModuleFrame(), 0, 16);
        int atUpper = 0;
        for (std::size_t i = 0; i < 16; ++i)
        {
            EXPECT_GE(p.animatedVelocity[i].x, -kEps);
            EXPECT_LE(p.animatedVelocity[i].x, 5.0f + kEps);
            // Counts particles at x = 5, the upper end of 0 to 5.
            atUpper += std::fabs(p.animatedVelocity[i].x - 5.0f) < kEps ? 1 : 0;
        }
        // For the mixed case it is enough that one of the 16 particles lies below the upper value.
        EXPECT_EQ(atUpper == 16, c.upperOnly);
        if (c.upperOnly && c.yzState != MinMaxCurve::kConstant)
            ExpectVector(p.animatedVelocity[3], Vector3f(5.0f, 2.0f, 3.0f));
    }
}

// With randomizePerFrame the random numbers come in the order particles are visited, so reversing
// the seeds hands them to other particles. Without it they derive from each particle's seed, and
// the order does not matter.
TEST(VelocityModules, RandomizedForcesRepeatOnlyInEqualParticleOrder)
{
    auto run = [](bool randomize, bool reversed) {
        // Each run builds a fresh module, so its random sequence starts from the same point; two
        // equal runs could not match otherwise.
        ForceModule module;
        module.SetRandomizePerFrame(randomize);
        for (MinMaxCurve* axis : {&module.GetX(), &module.GetY(), &module.GetZ()})
            SetCurves(*axis, MinMaxCurve::kRandomBetweenConstants, -10.0f, 10.0f);
        ParticleSystemParticles p;
        FillTestParticles(p, 4);
        if (reversed)
            for (std::size_t i = 0; i < 4; ++i)
                p.randomSeed[i] = static_cast<std::uint32_t>(4 - i);
        for (int step = 0; step < 3; ++step)
            module.Update(p, ParticleModuleFrame(), 0, 4, 0.1f);
        // Keyed by the particle's seed, so orders compare.
        std::vector<Vector3f> bySeed(5);
        for (std::size_t i = 0; i < 4; ++i)
            bySeed[p.randomSeed[i]] = p.velocity[i];
        return bySeed;
    };
    EXPECT_EQ(run(true, false), run(true, false));
    EXPECT_NE(run(true, false), run(true, true));
    // Per-particle randoms follow the seeds, whatever the order.
    EXPECT_EQ(run(false, false), run(false, true));
}

// 32 frames make one second, so speed 1 moves the particle by 1. As VelocityModule adds to
// animatedVelocity, the system has to clear that array for each step; otherwise the speed would
// grow from frame to frame.
TEST_F(ParticleSystemTest, ConstantVelocityMovesWhileEnabledAndStopsTheStepItIsDisabled)
{
    ParticleSystem* system = MakeSystem();
    system->GetEmissionModule().SetEnabled(false);
    VelocityModule& velocity = system->GetVelocityModule();
    velocity.SetEnabled(true);
    SetConstantAxes(velocity, Vector3f(0.0f, 0.0f, 1.0f));
    system->Emit(1);
    RunFrames(32);
    ParticleSystemParticles& p = system->GetParticleStorage();
    ASSERT_EQ(p.array_size(), 1u);
    EXPECT_NEAR(p.position[0].z, 1.0f, 1e-4f);
    velocity.SetEnabled(false);
    RunFrames(1);
    EXPECT_NEAR(p.position[0].z, 1.0f, 1e-4f);
    // After the disabled step the value is exactly zero, not the leftover of the last enabled one.
    EXPECT_EQ(p.animatedVelocity[0], Vector3f(0.0f, 0.0f, 0.0f));
}

// Unlike animatedVelocity, velocity carries over between steps, so a constant force of 1 gives 1
// after the first second and 2 after the next.
TEST_F(ParticleSystemTest, ConstantForceRaisesTheSpeedByOneUnitEachSecond)
{
    ParticleSystem* system = MakeSystem();
    system->GetEmissionModule().SetEnabled(false);
    ForceModule& force = system->GetForceModule();
    force.SetEnabled(true);
    SetConstantAxes(force, Vector3f(0.0f, 0.0f, 1.0f));
    system->Emit(1);
    ParticleSystemParticles& p = system->GetParticleStorage();
    for (int second = 1; second <= 2; ++second)
    {
        RunFrames(32);
        EXPECT_NEAR(p.velocity[0].z, static_cast<float>(second), 1e-4f);
    }
}

TEST(ClampVelocityModule, LimitRuleOverDampenSpeedAndAxes)
{
    struct Case
    {
        const char* name;
        bool separateAxis;
        float dampen;
        Vector3f velocity;
        Vector3f expected;
    } cases[] = {
        {"dampen 1 cuts to the limit", false, 1.0f, Vector3f(0.0f, 6.0f, 8.0f), Vector3f(0.0f, 1.2f, 1.6f)},
        {"dampen 0.5 halves the excess", false, 0.5f, Vector3f(0.0f, 0.0f, 10.0f), Vector3f(0.0f, 0.0f, 6.0f)},
        {"dampen 0 leaves it", false, 0.0f, Vector3f(0.0f, 0.0f, 10.0f), Vector3f(0.0f, 0.0f, 10.0f)},
        {"slower than the limit", false, 1.0f, Vector3f(1.0f, 0.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f)},
        {"at rest stays at rest", false, 1.0f, Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)},
        {"separate axes keep the sign", true, 1.0f, Vector3f(-5.0f, 1.0f, 9.0f), Vector3f(-2.0f, 1.0f, 4.0f)},
        {"separate axes, half the excess", true, 0.5f, Vector3f(-5.0f, 1.0f, 9.0f), Vector3f(-3.5f, 1.0f, 6.5f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClampVelocityModule module;
        // Both kinds of limit are set in every case, so the separateAxis flag alone decides which
        // one applies.
        module.GetMagnitude().SetScalar(2.0f);
        module.GetX().SetScalar(2.0f);
        module.GetY().SetScalar(3.0f);
        module.GetZ().SetScalar(4.0f);
        module.SetSeparateAxis(c.separateAxis);
        module.SetDampen(c.dampen);
        ParticleSystemParticles p;
        FillTestParticles(p, 1);
        // Part of the motion comes from the velocity module: the limit holds for the sum.
        p.animatedVelocity[0] = Vector3f(0.5f, 0.0f, 0.0f);
        // Takes the animated part off, so the sum starts at the case's velocity. In the case at
        // rest the sum has length zero, which must not end in a division by that length.
        p.velocity[0] = c.velocity - p.animatedVelocity[0];
        module.Update(p, ParticleModuleFrame(), 0, 1);
        ExpectVector(p.velocity[0] + p.animatedVelocity[0], c.expected);
    }
}

TEST(ClampVelocityModule, SeparateAxesLimitInTheModulesSpace)
{
    // A local-space limit on a world-space system turned 45 degrees about z: a particle moving
    // along the emitter's own x axis at 5 is cut to 2 there, whatever its world direction.
    const float h = std::sqrt(0.5f);
    ParticleModuleFrame frame;
    frame.systemInWorld = true;
    frame.localToWorld.SetPositionAndAxes(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(h, h, 0.0f), Vector3f(-h, h, 0.0f),
                                          Vector3f(0.0f, 0.0f, 1.0f));
    ClampVelocityModule module;
    module.SetSeparateAxis(true);
    module.GetX().SetScalar(2.0f);
    // Limits of 100 keep y and z out of play, so any change comes from the x limit.
    module.GetY().SetScalar(100.0f);
    module.GetZ().SetScalar(100.0f);
    ParticleSystemParticles p;
    FillTestParticles(p, 1);
    p.velocity[0] = Vector3f(5.0f * h, 5.0f * h, 0.0f);
    module.Update(p, frame, 0, 1);
    // Limiting the world components directly would cut x from about 3.54 to 2 and leave y at 3.54,
    // bending the path. In the emitter's frame the whole speed of 5 lies on x, drops to 2 and
    // turns back to about (1.41, 1.41, 0).
    ExpectVector(p.velocity[0], Vector3f(2.0f * h, 2.0f * h, 0.0f));
}

// StoredFields fixes the names, types and order of the stored fields, and ReadInEveryForm then
// checks the values through four ways of reading. The flags are set to differ between modules, so
// a field read from the wrong place is likely to show.
TEST(VelocityModules, StoredFormsInBothByteOrdersAndTheirClamps)
{
    ModuleHolder<VelocityModule> velocity;
    velocity.module.SetEnabled(true);
    velocity.module.SetInWorldSpace(true);
    SetCurves(velocity.module.GetY(), MinMaxCurve::kRandomBetweenCurves, -1.0f, 3.0f);
    velocity.after = 41;
    EXPECT_EQ(StoredFields(BuildTypeTree(velocity), "VelocityModule"),
              (std::vector<std::string>{"enabled:bool", "x:MinMaxCurve", "y:MinMaxCurve", "z:MinMaxCurve",
                                        "inWorldSpace:bool"}));
    ReadInEveryForm(velocity, [](const ModuleHolder<VelocityModule>& read) {
        EXPECT_EQ(read.after, 41);
        EXPECT_TRUE(read.module.GetEnabled());
        EXPECT_TRUE(read.module.GetInWorldSpace());
        EXPECT_EQ(read.module.GetY().GetState(), MinMaxCurve::kRandomBetweenCurves);
        // A random of 0.25 between -1 and 3 gives -1 + 0.25 × 4 = 0.
        EXPECT_FLOAT_EQ(read.module.GetY().Evaluate(0.5f, 0.25f), 0.0f);
    });

    ModuleHolder<ForceModule> force;
    force.module.SetRandomizePerFrame(true);
    force.module.GetZ().SetScalar(-7.0f);
    force.after = 42;
    EXPECT_EQ(StoredFields(BuildTypeTree(force), "ForceModule"),
              (std::vector<std::string>{"enabled:bool", "x:MinMaxCurve", "y:MinMaxCurve", "z:MinMaxCurve",
                                        "inWorldSpace:bool", "randomizePerFrame:bool"}));
    ReadInEveryForm(force, [](const ModuleHolder<ForceModule>& read) {
        EXPECT_EQ(read.after, 42);
        EXPECT_FALSE(read.module.GetEnabled());
        EXPECT_TRUE(read.module.GetRandomizePerFrame());
        EXPECT_EQ(read.module.GetZ().GetScalar(), -7.0f);
    });

    // Negative, NaN and too-large values from a file end in the clamps.
    ModuleHolder<ClampVelocityModule> clamp;
    clamp.module.SetEnabled(true);
    clamp.module.SetSeparateAxis(true);
    clamp.module.SetDampen(1.5f);
    clamp.module.GetX().SetScalar(-3.0f);
    // NaN fails ordinary comparisons, so a clamp has to be written to catch it; here it must end
    // at 0 like a negative limit.
    clamp.module.GetY().SetScalar(std::nanf(""));
    clamp.module.GetMagnitude().SetScalar(-1.0f);
    clamp.after = 43;
    EXPECT_EQ(StoredFields(BuildTypeTree(clamp), "ClampVelocityModule"),
              (std::vector<std::string>{"enabled:bool", "x:MinMaxCurve", "y:MinMaxCurve", "z:MinMaxCurve",
                                        "magnitude:MinMaxCurve", "separateAxis:bool", "inWorldSpace:bool",
                                        "dampen:float"}));
    ReadInEveryForm(clamp, [](const ModuleHolder<ClampVelocityModule>& read) {
        ClampVelocityModule module = read.module;
        EXPECT_EQ(read.after, 43);
        EXPECT_TRUE(module.GetSeparateAxis());
        EXPECT_EQ(module.GetDampen(), 1.0f);
        EXPECT_EQ(module.GetX().GetScalar(), 0.0f);
        EXPECT_EQ(module.GetY().GetScalar(), 0.0f);
        // z was never set, so this is the default limit of 1.
        EXPECT_EQ(module.GetZ().GetScalar(), 1.0f);
        EXPECT_EQ(module.GetMagnitude().GetScalar(), 0.0f);
        // A limit of 0 with dampen 1 stops particles on every axis.
        ParticleSystemParticles p;
        FillTestParticles(p, 1);
        p.velocity[0] = Vector3f(-5.0f, 2.0f, 0.5f);
        module.Update(p, ParticleModuleFrame(), 0, 1);
        // x and y have limit 0 and stop. The z speed of 0.5 is under its limit of 1 and stays. The
        // magnitude of 0 plays no part while separateAxis is on.
        ExpectVector(p.velocity[0], Vector3f(0.0f, 0.0f, 0.5f));
    });
    ClampVelocityModule nanDampen;
    nanDampen.SetDampen(std::nanf(""));
    nanDampen.CheckConsistency();
    // A NaN dampen falls to 0, which leaves speeds unlimited, while 1.5 above was cut to 1.
    EXPECT_EQ(nanDampen.GetDampen(), 0.0f);
}

namespace
{
// A system whose particles fly, are pushed and spin by curves: velocity over age along y (a line
// from 0 to 2, in world space), a force along x random between -1 and 2, constant spin, gravity.
// The stepped twin also limits its speed far above anything reached, which rules the closed form
// out without changing the motion.
void SetUpMovingSystem(ParticleSystem& system, bool stepped)
{
    // At 20 particles a second, 1.5 s of simulation gives about 30, and the 2 s lifetime means
    // none has died by then.
    system.GetEmissionModule().GetRate().SetScalar(20.0f);
    system.GetInitialModule().GetStartLifetime().SetScalar(2.0f);
    system.GetInitialModule().GetStartSpeed().SetScalar(1.0f);
    system.GetInitialModule().SetGravityModifier(0.5f);
    VelocityModule& velocity = system.GetVelocityModule();
    velocity.SetEnabled(true);
    velocity.SetInWorldSpace(true);
    velocity.GetX().SetScalar(0.0f);
    velocity.GetZ().SetScalar(0.0f);
    // The curve runs over the fraction of the lifetime: at 1.5 s of 2 s it gives speed 1.5, and
    // the distance covered is 1.125. A closed form that forgot the lifetime factor would be off by
    // a half.
    SetLineCurve(velocity.GetY().GetMaxCurve(), 0.0f, 2.0f);
    velocity.GetY().SetState(MinMaxCurve::kCurve);
    velocity.GetY().RebuildOptimized();
    ForceModule& force = system.GetForceModule();
    force.SetEnabled(true);
    SetCurves(force.GetX(), MinMaxCurve::kRandomBetweenConstants, -1.0f, 2.0f);
    force.GetY().SetScalar(0.0f);
    force.GetZ().SetScalar(0.0f);
    system.GetRotationModule().SetEnabled(true);
    system.GetRotationModule().GetCurve().SetScalar(3.14159f);
    if (stepped)
    {
        system.GetClampVelocityModule().SetEnabled(true);
        system.GetClampVelocityModule().GetMagnitude().SetScalar(1e6f);
    }
    // Called last, so the flag the test reads reflects the modules as set up above.
    system.UpdateSupportsProcedural();
}
} // namespace

TEST_F(ParticleSystemTest, ClosedFormFastForwardAgreesWithSteppingAndStaysInItsBounds)
{
    Inputs().hasPhysicsGravity = true;
    Inputs().physicsGravity = Vector3f(0.0f, -9.81f, 0.0f);
    ParticleSystem* closed = MakeSystem("closed");
    SetUpMovingSystem(*closed, false);
    ParticleSystem* stepped = MakeSystem("stepped");
    SetUpMovingSystem(*stepped, true);
    // Turning both emitters separates local from world, so the world-space velocity and the force
    // exercise the conversion in both paths.
    for (ParticleSystem* system : {closed, stepped})
        TransformOf(system)->SetLocalEulerAngles(Vector3f(0.0f, 90.0f, 0.0f));
    EXPECT_TRUE(closed->GetState().supportsProcedural);
    EXPECT_FALSE(stepped->GetState().supportsProcedural);

    closed->Simulate(1.5f, true);
    stepped->Simulate(1.5f, true);
    // Confirms that the fast-forward was open to this system; without it the comparison could be
    // stepping against stepping.
    ASSERT_TRUE(closed->CanUseProcedural());
    const ParticleSystemParticles& a = closed->GetParticleStorage();
    const ParticleSystemParticles& b = stepped->GetParticleStorage();
    // Equal counts let index i stand for the same particle in both systems. The random force also
    // has to draw the same number for it in each.
    ASSERT_EQ(a.array_size(), b.array_size());
    ASSERT_GE(a.array_size(), 25u);
    // Fixed steps of 0.02 s against the exact integrals: the steps lag by about half a step of
    // speed (0.5 × (4.9 + 2 + 2) × 0.02 × 1.5 ≈ 0.13 at the oldest); a missing factor of the closed
    // forms would be off by whole units.
    for (std::size_t i = 0; i < a.array_size(); ++i)
    {
        SCOPED_TRACE(i);
        ExpectVector(a.position[i], b.position[i], 0.15f);
        // Compares the sums, since the motion follows velocity plus animatedVelocity.
        ExpectVector(a.velocity[i] + a.animatedVelocity[i], b.velocity[i] + b.animatedVelocity[i], 0.05f);
        // One step of spin is 3.14159 × 0.02 ≈ 0.063, so the tolerance allows a lag of one step
        // but not of two.
        EXPECT_NEAR(a.rotation[i], b.rotation[i], 0.1f);
    }

    // Every fast-forwarded particle lies inside the analytic box (margin included).
    const MinMaxBounds& bounds = closed->GetState().bounds;
    for (std::size_t i = 0; i < a.array_size(); ++i)
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_GE(a.position[i][axis], bounds.m_Min[axis]) << i << " " << axis;
            EXPECT_LE(a.position[i][axis], bounds.m_Max[axis]) << i << " " << axis;
        }
}
