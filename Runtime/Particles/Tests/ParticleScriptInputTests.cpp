// What scripts hand a system that no effect would: NaN and infinite particles and settings, times
// outside the cycle, negative simulation times and playback speeds beyond any stored system's.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// Ordered comparisons with NaN are false, so range checks below such as `set >= 0.0f && set <=
// length` reject NaN without a separate test.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Inclusive on all six faces, so a point lying exactly on a face counts as inside. A NaN in the
// box or the point gives false, but a box from minus to plus infinity would hold any finite point,
// which is why the caller checks finiteness as well.
bool Holds(const MinMaxBounds& bounds, const Vector3f& point)
{
    return bounds.m_Min.x <= point.x && bounds.m_Min.y <= point.y && bounds.m_Min.z <= point.z &&
           point.x <= bounds.m_Max.x && point.y <= bounds.m_Max.y && point.z <= bounds.m_Max.z;
}
} // namespace

TEST_F(ParticleSystemTest, NonFiniteParticlesAndSettingsLeaveTheBoundsFinite)
{
    const Vector3f kept(1.0f, 2.0f, 3.0f);
    const struct
    {
        const char* name;
        std::function<void(ParticleSystem&)> spoil;
        // Settings need the system's own emission; a spoiled record must stay the last particle.
        bool plays;
    } cases[] = {
        {"NaN particle",
         [](ParticleSystem& s) { s.EmitParticle(MovingParticle(Vector3f(kNaN, 0, 0), Vector3f(0, 0, 0))); }, false},
        {"infinite particle",
         [](ParticleSystem& s) { s.EmitParticle(MovingParticle(Vector3f(0, -kInfinity, 0), Vector3f(0, 0, 0))); },
         false},
        {"NaN velocity",
         [](ParticleSystem& s) { s.EmitParticle(MovingParticle(Vector3f(0, 0, 0), Vector3f(0, kNaN, 0))); }, false},
        {"infinite size record",
         [](ParticleSystem& s) {
             // The helper is given just a position and a velocity here, so the size has to be
             // overwritten on the record before it is emitted.
             ParticleSystemParticle record = MovingParticle(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
             record.size = kInfinity;
             s.EmitParticle(record);
         },
         false},
        {"NaN start size", [](ParticleSystem& s) { s.SetStartSize(kNaN); }, true},
        {"infinite start size", [](ParticleSystem& s) { s.SetStartSize(kInfinity); }, true},
        {"NaN start speed", [](ParticleSystem& s) { s.SetStartSpeed(kNaN); }, true},
        {"infinite start speed", [](ParticleSystem& s) { s.SetStartSpeed(kInfinity); }, true},
        {"infinite start lifetime", [](ParticleSystem& s) { s.SetStartLifetime(kInfinity); }, true},
        // Left on the closed form, which would reach infinitely far.
        {"closed form at infinite speed",
         [](ParticleSystem& s) { s.GetInitialModule().GetStartSpeed().SetScalar(kInfinity); }, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleSystem* system = MakeSystem(c.name);
        // The finite particle goes in before the spoiled one, so the bounds have something real to
        // enclose once the bad record is left out. Without it, the later check that good particles
        // stay inside would have nothing to test.
        system->EmitParticle(MovingParticle(kept, Vector3f(0, 0, 0)));
        c.spoil(*system);
        if (c.plays)
            system->Play();
        RunFrames(4);
        const MinMaxBounds& bounds = system->GetState().bounds;
        EXPECT_TRUE(IsFinite(bounds.m_Min) && IsFinite(bounds.m_Max))
            << bounds.m_Min.x << " " << bounds.m_Min.y << " " << bounds.m_Min.z << " / " << bounds.m_Max.x << " "
            << bounds.m_Max.y << " " << bounds.m_Max.z;
        // A fresh play takes the closed form, which knows nothing of the script's particles.
        if (!c.plays)
        {
            EXPECT_TRUE(Holds(bounds, kept)) << "the finite particles stay inside";
        }
    }
}

TEST_F(ParticleSystemTest, AnInfiniteEmissionRateFillsTheSystemAndEmissionGoesOnAfterIt)
{
    ParticleSystem* system = MakeSystem();
    system->Play();
    system->SetEmissionRate(kInfinity);
    RunFrames(1);
    EXPECT_EQ(system->GetParticleCount(), system->GetInitialModule().GetMaxNumParticles());
    // An infinite remainder would stay infinite whatever later frames added or subtracted, and the
    // lower rate set next could never take effect.
    EXPECT_TRUE(std::isfinite(system->GetState().emissionState.remainder));
    system->SetEmissionRate(10.0f);
    // The system is full at this point. Emptying it makes the final count show just what the new
    // rate produces: 32 frames of 1/32 s at 10 per second give 10.
    system->Clear();
    RunFrames(32);
    EXPECT_EQ(system->GetParticleCount(), 10) << "one second at rate 10";
}

TEST_F(ParticleSystemTest, BudgetsNearTwoToTheThirtyOneStopAtWhatTheStorageHolds)
{
    const std::size_t kMax = ParticleSystemParticles::kMaxParticleCount;
    const struct
    {
        // The budget is signed while the capacity is unsigned, so negatives must become 0 before
        // conversion; -5 converted directly would turn into an enormous count. 1000 passes through
        // unchanged, and the two budgets above the storage limit come back as that limit.
        int budget;
        std::size_t capacity;
    } cases[] = {{std::numeric_limits<int>::max(), kMax}, {static_cast<int>(kMax) + 1, kMax}, {1000, 1000}, {-5, 0}};
    for (const auto& c : cases)
    {
        InitialModule module;
        module.SetMaxNumParticles(c.budget);
        EXPECT_EQ(module.GetParticleCapacity(), c.capacity) << c.budget;
    }

    ParticleSystemParticles storage;
    ASSERT_TRUE(storage.ArrayResize(3));
    EXPECT_FALSE(storage.ArrayResize(kMax + 1));
    // A refused resize must leave the array as it was, with its three elements, neither emptied
    // nor partly grown.
    EXPECT_EQ(storage.array_size(), 3u);

    ParticleSystem* system = MakeSystem();
    // Raising the budget out of the way leaves the storage limit as the one that has to stop the
    // emission below.
    system->SetMaxParticles(std::numeric_limits<int>::max());
    LogCapture log;
    system->Emit(std::numeric_limits<int>::max());
    EXPECT_TRUE(log.Contains("ParticleSystem.Emit: a particle system holds at most 16777216 particles"));
    EXPECT_EQ(system->GetParticleCount(), 0) << "refused, not 25 GB reserved";
    // The refusal must not leave the system stuck: a request of ordinary size still succeeds
    // afterwards.
    system->Emit(10);
    EXPECT_EQ(system->GetParticleCount(), 10);
}

TEST_F(ParticleSystemTest, ScriptTimesOutsideTheCycleKeepTheSystemEmitting)
{
    for (float t : {kNaN, 1e9f, -1e9f, kInfinity})
    {
        SCOPED_TRACE(t);
        ParticleSystem* system = MakeSystem();
        system->Play();
        // Near 1e9 neighbouring floats are 64 apart, so adding a frame of 1/32 s to such a time
        // would change nothing and the cycle would stand still. The stored time therefore has to
        // be brought back into the cycle.
        system->SetTime(t);
        const float set = system->GetState().t;
        EXPECT_TRUE(set >= 0.0f && set <= system->GetReadOnlyState().lengthInSec) << set;
        RunFrames(32);
        EXPECT_EQ(system->GetParticleCount(), 10) << "one second at rate 10";
    }
}

TEST_F(ParticleSystemTest, NegativeOrNaNSimulateTimesAdvanceNothing)
{
    const struct
    {
        const char* name;
        float t;
        bool restart;
    } cases[] = {
        {"negative", -100.0f, false},
        {"negative, restarted", -100.0f, true},
        {"NaN, restarted", kNaN, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleSystem* system = MakeSystem(c.name);
        // No frame runs between this and the simulation, so the time is still 0 and the same
        // expectation serves the cases with and without a restart.
        system->Play();
        LogCapture log;
        system->Simulate(c.t, c.restart);
        EXPECT_EQ(log.Count(), 0u) << "nothing to report";
        EXPECT_TRUE(system->IsPaused());
        EXPECT_EQ(system->GetState().t, 0.0f);
        // Playing on from the pause owes nothing to the simulated time.
        system->Play();
        RunFrames(32);
        EXPECT_EQ(system->GetParticleCount(), 10) << "one second at rate 10";
    }
}

TEST_F(ParticleSystemTest, PlaybackSpeedsAboveTheStoredLimitDropTheFramesTime)
{
    ParticleSystem* system = MakeSystem();
    system->Play();
    // At the limit a frame of 1/32 s runs 31.25 s of the 5-second cycle.
    system->GetReadOnlyState().speed = ParticleSystemReadOnlyState::kMaximumSpeed;
    RunFrames(1);
    // 31.25 s over a 5-second cycle is 6.25 cycles, hence six completed loops.
    EXPECT_EQ(system->GetState().numLoops, 6);
    // A script's speed far beyond it would cost each frame about a hundred thousand steps.
    system->Clear();
    // Restarting with zero time takes the system back to its start, so the six loops counted above
    // don't leak into the next check. Simulating leaves the system paused, so it has to be played
    // again before the frame runs.
    system->Simulate(0.0f, true);
    system->Play();
    system->GetReadOnlyState().speed = 1e5f;
    RunFrames(1);
    // Zero loops shows that the frame's time is dropped whole. Clamping the speed to the limit
    // would have given six loops again.
    EXPECT_EQ(system->GetState().numLoops, 0);
    EXPECT_EQ(system->GetState().t, 0.0f);
    EXPECT_TRUE(system->IsPlaying());
}

TEST_F(ParticleSystemTest, RenderersWalkDeepChainsOfChildSystemsWithoutRecursing)
{
    // Each system the only child of the one before, none but the first with a renderer: the first
    // renderer draws and bounds them all, whatever the depth a script nests them to.
    constexpr std::size_t kDepth = 1000;
    ParticleSystem* root = MakeSystem("root");
    ParticleSystem* deepest = root;
    for (std::size_t i = 0; i < kDepth; ++i)
    {
        ParticleSystem* system = MakeSystem("link");
        // Removed at once, so the link has no renderer of its own by the time the tree is walked.
        DestroyObjectImmediate(system->GetGameObject()->QueryComponent<ParticleSystemRenderer>());
        TransformOf(system)->SetParent(TransformOf(deepest));
        // One particle per link and none in the root, so the expected total equals the depth
        // exactly.
        system->EmitParticle(MovingParticle(Vector3f(0, 0, 0), Vector3f(0, 0, 0)));
        deepest = system;
    }
    // Moved after the chain is complete, and the last link has no children to carry along. Its
    // particle alone lies at z = 50, so bounds reaching that far prove the walk got to the end.
    TransformOf(deepest)->SetPosition(Vector3f(0.0f, 0.0f, 50.0f));
    // The thread function receives a single pointer, so the input and the results travel together
    // in one struct. It lives on this test's stack and must outlast the thread.
    struct Walks
    {
        ParticleSystem* root = nullptr;
        std::size_t count = 0;
        MinMaxBounds bounds;
    } walks;
    walks.root = root;
    // On a small stack, which one frame per level of the chain would overflow.
    Thread thread;
    ASSERT_TRUE(thread.Start(
        [](void* userData) -> std::uint32_t {
            Walks& w = *static_cast<Walks*>(userData);
            w.count = ParticleSystemRenderer::CountParticlesInTree(*w.root);
            ParticleSystemRenderer::EnableAxisOfRotationInTree(*w.root, true);
            ParticleSystemRenderer::CombineBoundsInTree(*w.root, *w.root, w.bounds);
            return 0;
        },
        &walks, 64 * 1024));
    // The results are written by the other thread and may be read only after it has finished.
    thread.Join(false);
    EXPECT_EQ(walks.count, kDepth);
    EXPECT_TRUE(deepest->GetParticleStorage().UsesAxisOfRotation());
    EXPECT_GE(walks.bounds.m_Max.z, 50.0f) << "the deepest system's particle is inside";
}
