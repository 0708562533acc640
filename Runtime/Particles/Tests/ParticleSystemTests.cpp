/*
 * Drives particle systems through playback, simulation, script calls and serialization, and checks
 * their state, particle count and log. Playback tests advance time with RunFrames, in steps of
 * 1/32 s unless a test changes the inputs, or jump with Simulate, and take the expected counts
 * from rate, lifetime and cycle length. The stored-form tests write a system to bytes, sometimes
 * damage or shorten them, and read them into other systems; ReadEveryWay repeats this for four
 * ways of reading, and ExpectClamped holds the limits that have to survive a damaged read. Systems
 * a test does not destroy stay until the fixture's TearDown.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"
#include "Runtime/Particles/Tests/StoredFormTestUtil.h"
#include "Runtime/Serialization/ObjectCopy.h"

#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <string>
#include <vector>

namespace
{
// Tests count log entries that contain this text, so it has to match the reported message word for
// word.
const char kPrecisionMessage[] =
    "Precision issue while prewarming particle system - 'Duration' or 'Start Lifetime' is likely a too large value.";

int Count(ParticleSystem* system)
{
    return system->GetParticleCount();
}

// Reads the stored system into new systems natively, byte-swapped, and through the safe reader in
// both orders, and hands each to check with the way's name.
template <typename Make, typename Check>
void ReadEveryWay(Make&& make, const ByteArray& bytes, const ByteArray& swappedBytes, const TypeTree& tree,
                  Check&& check)
{
    // Each way reads into a system of its own, since values left by an earlier read could hide a
    // field that the next reader skips.
    ParticleSystem* native = make();
    ReadObjectFromMemory(*native, bytes, 0);
    check(*native, "native");
    ParticleSystem* swapped = make();
    // Ending exactly at the last byte shows that the reader consumed the whole record, which
    // checks of single values could miss.
    EXPECT_EQ(ReadObjectByteSwapped(*swapped, swappedBytes).position, swappedBytes.size());
    check(*swapped, "swapped");
    ParticleSystem* safe = make();
    SafeReadObject(*safe, bytes, tree, 0);
    check(*safe, "safe");
    ParticleSystem* safeSwapped = make();
    SafeReadObject(*safeSwapped, swappedBytes, tree, TransferOptions::ByteSwapped);
    check(*safeSwapped, "safe swapped");
}
} // namespace

TEST_F(ParticleSystemTest, EightPerSecondForOneSecondHoldsEight)
{
    ParticleSystem* system = MakeSystem();
    system->GetEmissionModule().GetRate().SetScalar(8.0f);
    system->GetInitialModule().GetStartLifetime().SetScalar(2.0f);
    system->Play();
    EXPECT_TRUE(system->IsPlaying());
    EXPECT_TRUE(system->IsInActiveList());
    // 32 frames of 1/32 s are one second, and 8 per second gives 8. None has died yet, as
    // particles live for 2 s.
    RunFrames(32);
    EXPECT_EQ(Count(system), 8);
    EXPECT_FLOAT_EQ(system->GetState().t, 1.0f);
}

TEST_F(ParticleSystemTest, PlayFromStoppedLoadsTheDelayFromPausedResumes)
{
    ParticleSystem* system = MakeSystem();
    // 16 frames last 0.5 s, exactly the delay. The next 16 run the cycle for 0.5 s, and at rate 10
    // that gives 5 particles.
    system->GetReadOnlyState().startDelay = 0.5f;
    system->Play();
    EXPECT_FLOAT_EQ(system->GetState().delayT, 0.5f);
    // The delay eats the first half second: no time passes in the cycle, nothing is emitted.
    RunFrames(16);
    EXPECT_EQ(Count(system), 0);
    EXPECT_FLOAT_EQ(system->GetState().t, 0.0f);
    RunFrames(16);
    EXPECT_EQ(Count(system), 5);
    const float t = system->GetState().t;

    system->Pause();
    EXPECT_TRUE(system->IsPaused());
    EXPECT_FALSE(system->IsInActiveList());
    // A paused system is off the active list, so these frames must change neither its time nor its
    // particles.
    RunFrames(4);
    // Resuming keeps t and does not load the 0.5 s delay again, unlike a Play from stopped.
    system->Play();
    EXPECT_EQ(system->GetState().t, t);
    EXPECT_EQ(Count(system), 5);
    EXPECT_FLOAT_EQ(system->GetState().delayT, 0.0f);
}

TEST_F(ParticleSystemTest, PlaysWhileStoppedBothRestartTheCycle)
{
    ParticleSystem* system = MakeSystem();
    system->Play();
    RunFrames(8);
    EXPECT_GT(system->GetState().t, 0.0f);
    system->Stop();
    EXPECT_TRUE(system->GetState().stopped);
    // In the second round the three frames run on the cycle that the first Play began, and Play
    // must still put it back to its start.
    for (int play = 0; play < 2; ++play)
    {
        RunFrames(3);
        system->Play();
        EXPECT_EQ(system->GetState().t, 0.0f) << play;
        EXPECT_EQ(system->GetState().numLoops, 0) << play;
        EXPECT_FALSE(system->GetState().stopEmitting) << play;
    }
}

TEST_F(ParticleSystemTest, PrewarmNeedsLoopingAndDropsTheDelay)
{
    struct Case
    {
        bool looping;
        bool warm;
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.looping);
        ParticleSystem* system = MakeSystem();
        system->GetReadOnlyState().prewarm = true;
        system->GetReadOnlyState().looping = c.looping;
        system->GetReadOnlyState().startDelay = 3.0f;
        system->GetInitialModule().GetStartLifetime().SetScalar(1.0f);
        // The warm-up happens inside Play, so there are particles before a single frame has run.
        system->Play();
        EXPECT_EQ(Count(system) > 0, c.warm);
        EXPECT_EQ(system->GetState().t, 0.0f);
        // The prewarm flag alone drops the delay: the system that does not loop gets no warm-up
        // and still has nothing to wait for.
        EXPECT_EQ(system->GetState().delayT, 0.0f) << "a prewarmed system never waits for its delay";
        EXPECT_TRUE(system->IsPlaying());
        DestroyObjectImmediate(system->GetGameObject());
    }
}

TEST_F(ParticleSystemTest, SimulateRestartPastTheCycleEndsStoppedAndEmpty)
{
    ParticleSystem* system = MakeSystem();
    system->GetReadOnlyState().looping = false;
    system->GetInitialModule().GetStartLifetime().SetScalar(1.0f);
    system->Play();
    RunFrames(10);
    ASSERT_GT(Count(system), 0);
    LogCapture log;
    // The cycle ends at 5 s and particles live for 1 s, so the last one is gone by about 6 s,
    // before the end of the 6.5 s simulated here.
    system->Simulate(5.0f + 1.5f, true);
    EXPECT_EQ(Count(system), 0);
    EXPECT_TRUE(system->IsStopped());
    EXPECT_FALSE(system->IsInActiveList());
    EXPECT_EQ(log.Count(), 0u);

    // Within the cycle it ends paused, with the particles of the last lifetime.
    system->Simulate(2.0f, true);
    EXPECT_TRUE(system->IsPaused());
    // Of the 20 particles born in 2 s at rate 10, those of the first second have died, which
    // leaves 10.
    EXPECT_EQ(Count(system), 10);
    EXPECT_FALSE(system->IsInActiveList());
}

TEST_F(ParticleSystemTest, LongSimulateWithoutRestartOrLongFrameSkipsWholeCyclesOrEnds)
{
    // Rate 10, lifetime 5, duration 5, fixed step 0.02 s: a looping system holds 50 particles
    // once warm. Stepping half a million seconds would take 25 million steps, and beyond 2^19 s a
    // step no longer counts a float time down. A frame that long (a script's huge time scale and
    // playback speed) is cut into steps of 0.03 s and skips alike.
    constexpr float kNever = std::numeric_limits<float>::infinity();
    // For a looping row, t and the loop count come from dividing by 5: 500002.5 = 100000 * 5 +
    // 2.5, and 500005.5 gives the same once the 3 s delay is taken off. A script particle that is
    // still alive adds one to the 50. A one-shot system stops at t = 5 with no loop counted; at 7
    // s the particles born between 2 s and 5 s are still alive, which makes 30.
    const struct
    {
        const char* name;
        bool looping;
        float delay;
        // A particle a script adds first, with this lifetime (0: none), and whether it is still
        // there at the end.
        float scriptLife;
        bool scriptAlive;
        float t;
        float expectedT;
        int expectedLoops;
        int expectedCount;
    } cases[] = {
        {"looping, half a million seconds", true, 0.0f, 0.0f, false, 500002.5f, 2.5f, 100000, 50},
        {"looping, past the float step", true, 0.0f, 0.0f, false, 10000002.0f, 2.0f, 2000000, 50},
        {"looping, after a start delay", true, 3.0f, 0.0f, false, 500005.5f, 2.5f, 100000, 50},
        {"looping, a script particle outlives the lifetime", true, 0.0f, 50.0f, false, 62.5f, 2.5f, 12, 50},
        {"looping, a script particle that never dies", true, 0.0f, kNever, true, 10000002.0f, 2.0f, 2000000, 51},
        {"looping, short", true, 0.0f, 0.0f, false, 7.5f, 2.5f, 1, 50},
        {"one-shot, long past its end", false, 0.0f, 0.0f, false, 2000000.0f, 5.0f, 0, 0},
        {"one-shot, its last particles still alive", false, 0.0f, 0.0f, false, 7.0f, 5.0f, 0, 30},
        // A life no step counts down.
        {"one-shot, long past its end, a script particle of 1e30 s", false, 0.0f, 1e30f, true, 2000000.0f, 5.0f, 0,
         1},
    };
    for (const bool frame : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (frame ? ", one frame" : ", Simulate"));
            ParticleSystem* system = MakeSystem();
            system->GetReadOnlyState().looping = c.looping;
            system->GetReadOnlyState().startDelay = c.delay;
            system->Play();
            // Emitted particles have start speed 0, so the x velocity of 1 marks the script's
            // particle in the count at the end.
            ParticleSystemParticle record = MovingParticle(Vector3f(0, 0, 0), Vector3f(1, 0, 0), c.scriptLife);
            if (c.scriptLife > 0.0f)
                system->SetParticles(&record, 1, 1);
            if (frame)
            {
                Inputs().deltaTime = c.t;
                RunFrames(1);
                // Delta time has to go back to 1/32 because the inputs are shared with the rows
                // that follow.
                Inputs().deltaTime = 1.0f / 32.0f;
            }
            else
            {
                system->Simulate(c.t, false);
                EXPECT_TRUE(system->IsPaused());
            }
            EXPECT_NEAR(system->GetState().t, c.expectedT, 0.05f);
            EXPECT_EQ(system->GetState().numLoops, c.expectedLoops);
            // One particle either way is allowed, as rounding in the steps can move a birth or
            // death across the end.
            EXPECT_NEAR(Count(system), c.expectedCount, 1);
            EXPECT_EQ(system->GetState().stopEmitting, !c.looping);
            // Every emitted particle stands still: only the script's moves.
            const ParticleSystemParticles& p = system->GetParticleStorage();
            int moving = 0;
            for (std::size_t i = 0; i < p.array_size(); ++i)
                moving += p.velocity[i].x != 0.0f ? 1 : 0;
            EXPECT_EQ(moving, c.scriptAlive ? 1 : 0);
            DestroyObjectImmediate(system->GetGameObject());
        }
}

TEST_F(ParticleSystemTest, LongSimulateWithRestartWarmsUpOverTheLastCycleOnly)
{
    // A looping system restarted at t is where it is at t's place in the cycle, 50 particles
    // warm. Its warm-up walks the window in fixed steps: ten million for 200000 s, and beyond
    // 2^18 s its float time fails the precision test.
    const struct
    {
        float t;
        float expectedT;
    } rows[] = {{7.5f, 2.5f}, {200002.5f, 2.5f}, {300002.5f, 2.5f}, {10000002.0f, 2.0f}};
    // The expected time is what remains after whole cycles of 5 s: 300002.5 = 60000 * 5 + 2.5.
    // That row lies beyond 2^18 = 262144, so a warm-up over the whole span would be reported and
    // fail the log check.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.t);
        ParticleSystem* system = MakeSystem();
        LogCapture log;
        system->Simulate(row.t, true);
        EXPECT_EQ(log.Count(), 0u);
        EXPECT_TRUE(system->IsPaused());
        EXPECT_NEAR(system->GetState().t, row.expectedT, 0.05f);
        EXPECT_NEAR(Count(system), 50, 1);
        DestroyObjectImmediate(system->GetGameObject());
    }
}

TEST_F(ParticleSystemTest, ScriptLifetimesWithoutAnEndKeepTheTimeInTheCycle)
{
    // A NaN lifetime starts particles with none; an infinite one cannot be warmed up to (reported).
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    const struct
    {
        float lifetime;
        bool prewarm;
        std::size_t precisionMessages;
        int countAfterASecond;
    } rows[] = {{kNaN, false, 0, 0}, {kNaN, true, 0, 0}, {kInf, false, 0, 10}, {kInf, true, 1, 10}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.lifetime << (row.prewarm ? " prewarmed" : ""));
        ParticleSystem* system = MakeSystem();
        system->GetReadOnlyState().prewarm = row.prewarm;
        system->SetStartLifetime(row.lifetime);
        LogCapture log;
        system->Simulate(3.0f, true);
        EXPECT_EQ(log.CountContaining(kPrecisionMessage), row.precisionMessages);
        system->Simulate(1.0f, false);
        const float t = system->GetState().t;
        // Written as one condition because a NaN time makes both comparisons false and so fails as
        // well.
        EXPECT_TRUE(t >= 0.0f && t <= 5.0f) << t;
        // Clearing first leaves just what the next 32 frames emit: 10 particles at rate 10, or
        // none for the NaN lifetime, whose particles start without one.
        system->Clear();
        system->Play();
        RunFrames(32);
        // Play resumes the paused system, so t runs on for one second from where Simulate left it;
        // fmod wraps it at the 5 s cycle.
        EXPECT_NEAR(system->GetState().t, std::fmod(t + 1.0f, 5.0f), 1e-4f);
        EXPECT_NEAR(Count(system), row.countAfterASecond, 1);
        DestroyObjectImmediate(system->GetGameObject());
    }
}

TEST_F(ParticleSystemTest, TooLongPrewarmReportsAndClears)
{
    ParticleSystem* system = MakeSystem();
    system->GetReadOnlyState().prewarm = true;
    system->GetReadOnlyState().lengthInSec = 100000.0f;
    system->GetInitialModule().GetStartLifetime().SetScalar(100000.0f);
    // Near 100000 neighbouring floats lie about 0.0078 apart, so taking away a step of 0.001 would
    // not change the remaining time and a countdown would not end. The warm-up is refused and
    // reported once instead.
    Inputs().fixedDeltaTime = 0.001f;
    LogCapture log;
    system->Play();
    EXPECT_EQ(log.CountContaining(kPrecisionMessage), 1);
    EXPECT_EQ(Count(system), 0);
    // Play goes on to start the cycle; only the warm-up was refused.
    EXPECT_TRUE(system->IsPlaying());
}

// The warm-up's report runs the script's log handler, which may destroy the system and make another
// in its memory: neither the warm-up nor the play that asked for it go on with that one.
TEST_F(ParticleSystemTest, AHandlerThatDestroysTheSystemWhileTheWarmUpReportsLeavesTheOtherAlone)
{
    const struct
    {
        const char* name;
        std::function<void(ParticleSystem&)> run;
    } kRows[] = {
        {"playing", [](ParticleSystem& s) { s.Play(); }},
        {"simulating", [](ParticleSystem& s) { s.Simulate(1.0f, true); }},
    };
    Inputs().fixedDeltaTime = 0.001f;
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        ParticleSystem* system = MakeSystem();
        system->GetReadOnlyState().prewarm = true;
        system->GetReadOnlyState().lengthInSec = 100000.0f;
        system->GetInitialModule().GetStartLifetime().SetScalar(100000.0f);
        ParticleSystem* other = nullptr;
        {
            // The old system is destroyed and the new one made inside the call to row.run, at the
            // moment the message is logged. When run returns, system points at a destroyed object
            // and must not be used.
            ScopedReportAction handler([&] {
                DestroyObjectImmediate(system->GetGameObject());
                other = MakeSystem("other");
                other->Play();
            });
            row.run(*system);
            ASSERT_TRUE(handler.Ran());
        }
        ASSERT_NE(other, nullptr);
        // Simulate normally ends by pausing its system, so had it gone on with this one, it would
        // no longer be playing.
        EXPECT_TRUE(other->IsPlaying());
        EXPECT_FALSE(other->GetState().stopEmitting);
        DestroyObjectImmediate(other->GetGameObject());
    }
}

TEST_F(ParticleSystemTest, AutomaticSeedsFollowOneAnother)
{
    ParticleSystem* a = MakeSystem("a");
    ParticleSystem* b = MakeSystem("b");
    // A stored seed of 0 asks for an automatic one when the system awakes.
    a->GetReadOnlyState().randomSeed = 0;
    b->GetReadOnlyState().randomSeed = 0;
    // This call takes a number itself, so the modules get the four after it: before + 1 and + 2
    // for a, + 3 and + 4 for b.
    const std::uint32_t before = InitialModule::NextAutoRandomSeed();
    a->AwakeAfterLoad(0);
    b->AwakeAfterLoad(0);
    // Each system's initial and shape modules take one seed each, in that order.
    Rand seen[4] = {a->GetInitialModule().GetRandom(), a->GetShapeModule().GetRandom(),
                    b->GetInitialModule().GetRandom(), b->GetShapeModule().GetRandom()};
    for (std::uint32_t k = 0; k < 4; ++k)
    {
        Rand expected(before + 1 + k);
        // Comparing the first draw of copied generators checks the seeds without advancing those
        // of the modules.
        EXPECT_EQ(seen[k].Next(), expected.Next()) << k;
    }
}

TEST_F(ParticleSystemTest, EmitStopsOwnEmissionUntilAFreshPlay)
{
    ParticleSystem* system = MakeSystem();
    // Emitting from a script starts a stopped system but switches its own rate off, so half a
    // second later there are still just the 5.
    system->Emit(5);
    EXPECT_EQ(Count(system), 5);
    EXPECT_TRUE(system->IsPlaying());
    EXPECT_TRUE(system->IsInActiveList());
    RunFrames(16);
    EXPECT_EQ(Count(system), 5) << "the rate stays off";
    // A Play turns the rate back on: 16 frames at rate 10 add 5 particles to the first 5, which
    // are far from the end of their 5 s.
    system->Play();
    RunFrames(16);
    EXPECT_EQ(Count(system), 10);

    system->Emit(0);
    system->Emit(-3);
    EXPECT_EQ(Count(system), 10);
}

TEST_F(ParticleSystemTest, EmitParticleCutsAndRefusesLifetimes)
{
    ParticleSystem* system = MakeSystem();
    ParticleSystemParticle record{};
    record.size = 2.0f;
    record.startLifetime = 3.0f;
    // NaN needs care of its own: a check written as lifetime <= 0 would let it pass, since such
    // comparisons with NaN are false.
    for (float refused : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        record.lifetime = refused;
        system->EmitParticle(record);
    }
    // A refusal comes before any change: it adds no particle and does not start the system.
    EXPECT_EQ(Count(system), 0);
    EXPECT_FALSE(system->IsPlaying());
    record.lifetime = 10.0f;
    system->EmitParticle(record);
    ASSERT_EQ(Count(system), 1);
    EXPECT_EQ(system->GetParticleStorage().lifetime[0], 3.0f);
    EXPECT_EQ(system->GetState().maxSize, 2.0f);
    EXPECT_TRUE(system->GetState().invalidateProcedural);
    EXPECT_TRUE(system->IsPlaying());
    RunFrames(8);
    EXPECT_EQ(Count(system), 1) << "emission stays off after a script emission";
}

TEST_F(ParticleSystemTest, ScriptPropertiesStoreAndMarkProcedural)
{
    ParticleSystem* system = MakeSystem();
    system->SetMaxParticles(-5);
    EXPECT_EQ(system->GetInitialModule().GetMaxNumParticles(), 0);
    system->Play();
    // A quarter of a second at rate 10 would give 2 particles if the limit of 0 did not hold.
    RunFrames(8);
    EXPECT_EQ(Count(system), 0) << "no room, and no negative resize";

    struct Case
    {
        const char* name;
        void (*set)(ParticleSystem&);
        bool invalidates;
    } cases[] = {
        {"emissionRate", [](ParticleSystem& s) { s.SetEmissionRate(3.0f); }, true},
        {"enableEmission", [](ParticleSystem& s) { s.SetEnableEmission(false); }, true},
        {"startSpeed", [](ParticleSystem& s) { s.SetStartSpeed(2.0f); }, true},
        {"startLifetime", [](ParticleSystem& s) { s.SetStartLifetime(0.0f); }, true},
        {"gravityModifier", [](ParticleSystem& s) { s.SetGravityModifier(2.0f); }, true},
        {"startSize", [](ParticleSystem& s) { s.SetStartSize(4.0f); }, false},
        {"startRotation", [](ParticleSystem& s) { s.SetStartRotation(1.0f); }, false},
        {"time", [](ParticleSystem& s) { s.SetTime(1.0f); }, false},
        {"maxParticles", [](ParticleSystem& s) { s.SetMaxParticles(7); }, false},
    };
    for (const Case& c : cases)
    {
        // Cleared before each setter, because a flag left over from the row before would pass for
        // one that this setter raised.
        system->GetState().invalidateProcedural = false;
        c.set(*system);
        EXPECT_EQ(system->GetState().invalidateProcedural, c.invalidates) << c.name;
    }
    EXPECT_EQ(system->GetEmissionModule().GetRate().GetScalar(), 3.0f);
    EXPECT_FALSE(system->GetEmissionModule().GetEnabled());
    EXPECT_EQ(system->GetInitialModule().GetStartSize().GetScalar(), 4.0f);
    EXPECT_EQ(system->GetInitialModule().GetMaxNumParticles(), 7);
}

TEST_F(ParticleSystemTest, StartColorAndSimulationSpaceAsScriptsSeeThem)
{
    ParticleSystem* system = MakeSystem();
    system->SetStartColor(ColorRGBA(1.5f, 0.5f, -1.0f, 0.2f));
    const ColorRGBA8 stored = system->GetInitialModule().GetStartColor().GetMaxColor();
    // Components are clamped to 0..1 and scaled to bytes with rounding: 1.5 becomes 255, 0.5 * 255
    // = 127.5 becomes 128, -1 becomes 0 and 0.2 becomes 51.
    EXPECT_EQ(stored.GetUInt32(), ColorRGBA8(255, 128, 0, 51).GetUInt32());
    const ColorRGBA read = system->GetStartColor();
    EXPECT_EQ(read.r, 1.0f);
    // The script reads the stored byte back, so 0.5 returns as 128/255, about 0.502.
    EXPECT_EQ(read.g, 128.0f / 255.0f);
    EXPECT_EQ(read.b, 0.0f);
    EXPECT_EQ(system->GetSimulationSpace(), 0);
    system->SetSimulationSpace(1);
    // Space 1 is world space, kept as the opposite flag: the particles do not move with the
    // transform.
    EXPECT_FALSE(system->GetReadOnlyState().moveWithTransform);
    EXPECT_EQ(system->GetSimulationSpace(), 1);
    system->SetSimulationSpace(7);
    EXPECT_EQ(system->GetSimulationSpace(), 1) << "anything but 0 is world space";
}

TEST_F(ParticleSystemTest, ZeroStartLifetimeFromAScriptDiesInTheFirstStep)
{
    ParticleSystem* system = MakeSystem();
    system->SetStartLifetime(0.0f);
    system->Emit(3);
    // Born dead: nothing divides by a zero start lifetime later.
    RunFrames(1);
    EXPECT_EQ(Count(system), 0);
}

TEST_F(ParticleSystemTest, DeactivationAndDestructionLeaveTheList)
{
    ParticleSystem* a = MakeSystem("a");
    ParticleSystem* b = MakeSystem("b");
    a->Play();
    b->Play();
    RunFrames(4);
    EXPECT_EQ(ParticleSystem::GetActiveCount(), 2);
    // Deactivation takes the system off the list and removes its particles at once, without
    // waiting for a frame.
    a->GetGameObject()->SetActive(false);
    EXPECT_FALSE(a->IsInActiveList());
    EXPECT_EQ(Count(a), 0);
    a->Play();
    EXPECT_FALSE(a->IsPlaying()) << "an inactive game object does not play";
    DestroyObjectImmediate(b->GetGameObject());
    EXPECT_EQ(ParticleSystem::GetActiveCount(), 0);
    // Frames after the removals must run without touching the destroyed system.
    RunFrames(2);
}

// --- Stored form ---

TEST_F(ParticleSystemTest, StoredFormRoundTripsInBothByteOrders)
{
    ParticleSystem* source = MakeSystem();
    ParticleSystemReadOnlyState& ro = source->GetReadOnlyState();
    ro.lengthInSec = 7.5f;
    ro.startDelay = 0.25f;
    ro.speed = 2.0f;
    ro.randomSeed = 77;
    ro.looping = false;
    ro.prewarm = true;
    ro.playOnAwake = false;
    ro.moveWithTransform = false;
    source->GetEmissionModule().SetType(EmissionModule::kDistanceBased);
    source->GetEmissionModule().SetBurstCount(2);
    source->GetEmissionModule().SetBurst(1, 0.5f, 12);
    source->GetInitialModule().SetMaxNumParticles(321);
    source->GetCollisionModule().SetEnabled(true);
    // The lifetime modules, some with values their clamps change after reading.
    source->GetVelocityModule().SetEnabled(true);
    source->GetVelocityModule().SetInWorldSpace(true);
    source->GetForceModule().SetRandomizePerFrame(true);
    source->GetClampVelocityModule().SetDampen(0.25f);
    source->GetClampVelocityModule().GetMagnitude().SetScalar(-2.0f);
    source->GetColorModule().GetGradient().SetState(MinMaxGradient::kRandomBetweenGradients);
    source->GetColorBySpeedModule().GetRange() = Vector2f(5.0f, 5.0f);
    source->GetSizeModule().GetCurve().SetScalar(0.75f);
    source->GetRotationModule().SetEnabled(true);
    source->GetSizeBySpeedModule().GetRange() = Vector2f(2.0f, 2.0f);
    source->GetRotationBySpeedModule().GetRange() = Vector2f(2.0f, 2.0f);
    source->GetUVModule().SetCycles(2.7f);
    source->GetUVModule().SetTiles(4, 4);
    source->GetUVModule().SetRowIndex(7);
    source->GetShapeModule().SetType(ShapeModule::kHemisphereShell);
    source->GetShapeModule().SetRadius(-1.0f);

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    const std::vector<std::string> modules = {
        "InitialModule", "ShapeModule", "EmissionModule", "SizeModule", "RotationModule", "ColorModule",
        "UVModule", "VelocityModule", "ForceModule", "ExternalForcesModule", "ClampVelocityModule",
        "SizeBySpeedModule", "RotationBySpeedModule", "ColorBySpeedModule", "CollisionModule", "SubModule"};
    std::vector<std::string> expected = {"m_GameObject:PPtr<GameObject>", "lengthInSec:float", "startDelay:float",
                                         "speed:float", "randomSeed:unsigned int", "looping:bool", "prewarm:bool",
                                         "playOnAwake:bool", "moveWithTransform:bool"};
    for (const std::string& module : modules)
        expected.push_back(module + ":" + module);
    // The native read goes by position alone, so a field that moves or changes its type here makes
    // bytes stored earlier unreadable that way.
    EXPECT_EQ(fields, expected);
    for (const std::string& module : modules)
    {
        const std::vector<std::string> moduleFields = StoredFields(tree, module.c_str());
        ASSERT_FALSE(moduleFields.empty()) << module;
        EXPECT_EQ(moduleFields[0], "enabled:bool") << module;
        // The one-byte flag is padded to four bytes, and the tree has to say so with this bit, or
        // a reader that follows the tree would start the next field three bytes too early.
        EXPECT_NE(FindTypeTreeChildByPath(tree, module.c_str())->m_Children.front().m_MetaFlag & 0x4000u, 0u)
            << module << " aligns after its flag";
    }

    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    ByteArray swappedBytes = bytes;
    // Reversing bytes needs the width of each field, so the swap follows the tree.
    ASSERT_TRUE(SwapByteOrderByTypeTree(swappedBytes, tree));
    auto expectSame = [&](ParticleSystem& read, const char* kind) {
        SCOPED_TRACE(kind);
        const ParticleSystemReadOnlyState& r = read.GetReadOnlyState();
        EXPECT_EQ(r.lengthInSec, 7.5f);
        EXPECT_EQ(r.startDelay, 0.25f);
        EXPECT_EQ(r.speed, 2.0f);
        EXPECT_EQ(r.randomSeed, 77u);
        EXPECT_FALSE(r.looping);
        EXPECT_TRUE(r.prewarm);
        EXPECT_FALSE(r.playOnAwake);
        EXPECT_FALSE(r.moveWithTransform);
        EXPECT_EQ(read.GetEmissionModule().GetType(), EmissionModule::kDistanceBased);
        EXPECT_EQ(read.GetEmissionModule().GetBurstCount(), 2);
        EXPECT_EQ(read.GetEmissionModule().GetBurstParticleCount(1), 12);
        EXPECT_EQ(read.GetInitialModule().GetMaxNumParticles(), 321);
        EXPECT_TRUE(read.GetCollisionModule().GetEnabled());
        EXPECT_FALSE(read.GetSubModule().GetEnabled());
        EXPECT_TRUE(read.GetVelocityModule().GetEnabled());
        EXPECT_TRUE(read.GetVelocityModule().GetInWorldSpace());
        EXPECT_TRUE(read.GetForceModule().GetRandomizePerFrame());
        EXPECT_EQ(read.GetClampVelocityModule().GetDampen(), 0.25f);
        // Here and below, the clamps applied on reading show: magnitude -2 becomes 0, equal range
        // ends are pulled apart by 0.001 (x from 5 to 4.999 and from 2 to 1.999, y from 2 to
        // 2.001), 2.7 cycles become 2, row 7 of 4 becomes 3, and radius -1 becomes 0.01.
        EXPECT_EQ(read.GetClampVelocityModule().GetMagnitude().GetScalar(), 0.0f);
        EXPECT_EQ(read.GetColorModule().GetGradient().GetState(), MinMaxGradient::kRandomBetweenGradients);
        EXPECT_FLOAT_EQ(read.GetColorBySpeedModule().GetRange().x, 4.999f);
        EXPECT_EQ(read.GetSizeModule().GetCurve().GetScalar(), 0.75f);
        EXPECT_TRUE(read.GetRotationModule().GetEnabled());
        EXPECT_FLOAT_EQ(read.GetSizeBySpeedModule().GetRange().x, 1.999f);
        EXPECT_FLOAT_EQ(read.GetRotationBySpeedModule().GetRange().y, 2.001f);
        EXPECT_EQ(read.GetUVModule().GetCycles(), 2.0f);
        EXPECT_EQ(read.GetUVModule().GetRowIndex(), 3);
        EXPECT_EQ(read.GetShapeModule().GetType(), ShapeModule::kHemisphereShell);
        EXPECT_EQ(read.GetShapeModule().GetRadius(), 0.01f);
        EXPECT_FALSE(read.GetState().supportsProcedural) << "world space, distance mode";
        EXPECT_TRUE(read.GetState().invalidateProcedural);
    };
    ReadEveryWay([this] { return MakeSystem(); }, bytes, swappedBytes, tree, expectSame);
}

namespace
{
// Where the four bytes of value first occur in bytes.
std::size_t FindFloat(const ByteArray& bytes, float value)
{
    // Adding 4 to i, instead of subtracting it from the size, keeps a buffer shorter than four
    // bytes from wrapping around to a huge bound.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, &value, 4) == 0)
            return i;
    // Not found is reported as the size, so a caller has to check for that before using the
    // offset.
    return bytes.size();
}

void EraseChild(TypeTree& tree, const char* name)
{
    for (auto it = tree.m_Children.begin(); it != tree.m_Children.end(); ++it)
        if (std::string(it->m_Name.c_str()) == name)
        {
            // Erasing invalidates the iterator, so the loop must not go on.
            tree.m_Children.erase(it);
            return;
        }
    // A name that is not there fails the test; otherwise the tree would stay whole while the bytes
    // lose the field.
    ADD_FAILURE() << "no " << name;
}

void ExpectClamped(ParticleSystem& system)
{
    const ParticleSystemReadOnlyState& r = system.GetReadOnlyState();
    // The limits are written as conditions that must be true, so a NaN, which makes each
    // comparison false, fails them.
    EXPECT_TRUE(r.lengthInSec >= 0.1f && r.lengthInSec <= 100000.0f) << r.lengthInSec;
    EXPECT_TRUE(r.startDelay >= 0.0f) << r.startDelay;
    EXPECT_TRUE(r.speed >= 0.0f) << r.speed;
    const float lifetime = system.GetInitialModule().GetStartLifetime().GetScalar();
    EXPECT_TRUE(lifetime >= 0.05f && lifetime <= 100000.0f) << lifetime;
    EXPECT_GE(system.GetInitialModule().GetMaxNumParticles(), 0);
    EXPECT_LE(system.GetEmissionModule().GetBurstCount(), EmissionModule::kMaxBursts);
    const float dampen = system.GetClampVelocityModule().GetDampen();
    EXPECT_TRUE(dampen >= 0.0f && dampen <= 1.0f) << dampen;
    UVModule& uv = system.GetUVModule();
    EXPECT_TRUE(uv.GetTilesX() >= 1 && uv.GetTilesY() >= 1 && uv.GetCycles() >= 1.0f);
    EXPECT_TRUE(uv.GetRowIndex() >= 0 && uv.GetRowIndex() < uv.GetTilesY());
    for (const Vector2f& range : {system.GetColorBySpeedModule().GetRange(), system.GetSizeBySpeedModule().GetRange(),
                                  system.GetRotationBySpeedModule().GetRange()})
        EXPECT_LT(range.x, range.y);
}
} // namespace

TEST_F(ParticleSystemTest, SafeReadFillsMissingFieldsAndClampsStoredValues)
{
    ParticleSystem* source = MakeSystem();
    ParticleSystemReadOnlyState& ro = source->GetReadOnlyState();
    // Out-of-range values go into the bytes as they are: the writer does not clamp.
    ro.lengthInSec = -3.0f;
    // Within the limits, and used to find the field again in the bytes: the value is exact as a
    // float and unlikely to occur elsewhere.
    ro.startDelay = 6789.25f;
    ro.speed = -1.0f;
    source->GetInitialModule().GetStartLifetime().SetScalar(1e9f);
    source->GetInitialModule().SetMaxNumParticles(-5);
    // Enabled in the source, so finding it disabled after the read shows that no stored value was
    // taken.
    source->GetSubModule().SetEnabled(true);
    // Marks where the collision record starts: its flag and padding, then this type.
    source->GetCollisionModule().type = 0x5A5A1234;
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    const std::int32_t marker = 0x5A5A1234;
    std::size_t collisionAt = bytes.size();
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, &marker, 4) == 0)
        {
            // The type field follows the module's flag byte and three bytes of padding, so the
            // module starts four bytes before the marker.
            collisionAt = i - 4;
            break;
        }
    ASSERT_LT(collisionAt, bytes.size());

    // An older layout: no startDelay, and the record ends before the collision and sub modules.
    const std::size_t delayAt = FindFloat(bytes, 6789.25f);
    ASSERT_LT(delayAt, bytes.size());
    // Taking out the four bytes of startDelay moves the rest forward, so the collision module now
    // starts at collisionAt - 4. Cutting there also removes the sub module, which is stored after
    // it.
    bytes.erase(bytes.begin() + delayAt, bytes.begin() + delayAt + 4);
    bytes.resize(collisionAt - 4);
    // The tree must lose the same fields as the bytes, because the safe reader finds its way by
    // the tree.
    EraseChild(tree, "startDelay");
    EraseChild(tree, "CollisionModule");
    EraseChild(tree, "SubModule");

    ParticleSystem* read = MakeSystem();
    // A known value beforehand shows that the missing field leaves the target as it was.
    read->GetReadOnlyState().startDelay = 0.0f;
    const ReadResult result = SafeReadObject(*read, bytes, tree, 0);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(read->GetReadOnlyState().startDelay, 0.0f);
    EXPECT_FALSE(read->GetSubModule().GetEnabled()) << "missing module keeps its default";
    // The stored -3, -1, 1e9 and -5 come back at the nearest limit: a length of 0.1 s, speed 0,
    // lifetime 100000 and a maximum of 0.
    EXPECT_EQ(read->GetReadOnlyState().lengthInSec, 0.1f);
    EXPECT_EQ(read->GetReadOnlyState().speed, 0.0f);
    EXPECT_EQ(read->GetInitialModule().GetStartLifetime().GetScalar(), 100000.0f);
    EXPECT_EQ(read->GetInitialModule().GetMaxNumParticles(), 0);
}

TEST_F(ParticleSystemTest, StoredPlaybackSpeedsKeepToWhatAFrameCanStep)
{
    // A damaged speed of 170000 made every 1/30 s frame take 190000 steps (seconds per frame).
    const std::pair<float, float> rows[] = {{2.5f, 2.5f}, {1000.0f, 1000.0f}, {169984.0f, 1000.0f},
                                            {std::numeric_limits<float>::infinity(), 1000.0f}, {-3.0f, 0.0f}};
    // The writer stores the speed as it is; the read applies the limits of 0 and 1000. So 2.5 and
    // 1000 pass unchanged, 169984 and infinity become 1000, and -3 becomes 0.
    for (const auto& [stored, kept] : rows)
    {
        ParticleSystem* source = MakeSystem();
        source->GetReadOnlyState().speed = stored;
        ByteArray bytes;
        WriteObjectToMemory(bytes, *source, 0);
        ParticleSystem* read = MakeSystem();
        ReadObjectFromMemory(*read, bytes, 0);
        EXPECT_EQ(read->GetReadOnlyState().speed, kept) << stored;
    }
}

TEST_F(ParticleSystemTest, DamagedStoredRecordsAreRefusedOrClamped)
{
    ParticleSystem* source = MakeSystem();
    source->GetEmissionModule().SetBurstCount(3);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    LogCapture log;

    // Every truncation: the reader stops, the values it kept are clamped.
    for (std::size_t length = 0; length < bytes.size(); length += 3)
    {
        SCOPED_TRACE(length);
        ByteArray cut = bytes;
        cut.resize(length);
        ParticleSystem* read = MakeSystem();
        // Only the closing alignment may go missing unnoticed.
        EXPECT_TRUE(SafeReadObject(*read, cut, tree, 0).failed || length + 4 > bytes.size());
        ExpectClamped(*read);
        DestroyObjectImmediate(read->GetGameObject());
    }
    // Each byte flipped in turn (counts of curve keys and gradient keys included): refused or clamped.
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        SCOPED_TRACE(at);
        ByteArray damaged = bytes;
        // The mask is not zero, so the byte always changes; a flag of 0 becomes 0xA5 and one of 1
        // becomes 0xA4.
        damaged[at] ^= 0xA5u;
        ParticleSystem* read = MakeSystem();
        // The result is not checked, because a changed byte may still form a valid value. What
        // counts is that the read ends and the limits hold.
        ReadObjectFromMemory(*read, damaged, 0);
        ExpectClamped(*read);
        DestroyObjectImmediate(read->GetGameObject());
    }
}

TEST_F(ParticleSystemTest, WindSubEmitterAndCollisionRecordsRoundTripAndClamp)
{
    ParticleSystem* source = MakeSystem();
    ParticleSystem* child = MakeSystem("child");
    Morvo::GameObject* plane = Morvo::GameObject::CreateWithComponents("plane", "Transform", nullptr);
    const std::int32_t planeID = plane->GetTransformComponent()->GetInstanceID();
    source->GetExternalForcesModule().SetEnabled(true);
    source->GetExternalForcesModule().SetMultiplier(-2.5f);
    SubModule& sub = source->GetSubModule();
    sub.SetEnabled(true);
    // Slot 1 is used and slot 0 left empty, so a reader that packs the slots together would be
    // noticed.
    sub.emitters[SubModule::kBirth][1] = child->GetInstanceID();
    sub.emitters[SubModule::kDeath][0] = child->GetInstanceID();
    CollisionModule& collision = source->GetCollisionModule();
    collision.SetEnabled(true);
    collision.type = CollisionModule::kWorldCollision;
    collision.planes[4] = planeID;
    // Out of range: the clamps after reading take them in.
    collision.dampen = 1.5f;
    collision.bounce = -1.0f;
    collision.energyLossOnCollision = std::numeric_limits<float>::quiet_NaN();
    collision.particleRadius = -3.0f;
    collision.minKillSpeed = -4.0f;
    // The highest bit and two low ones are set, so losing either end of the 32-bit mask would
    // show.
    collision.collidesWith.m_Bits = 0x80000005u;
    collision.quality = 2;
    collision.voxelSize = -0.25f;
    collision.collisionMessages = true;

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    EXPECT_EQ(StoredFields(tree, "ExternalForcesModule"), (std::vector<std::string>{"enabled:bool", "multiplier:float"}));
    EXPECT_EQ(StoredFields(tree, "SubModule"),
              (std::vector<std::string>{"enabled:bool", "subEmitterBirth:PPtr<ParticleSystem>",
                                        "subEmitterBirth1:PPtr<ParticleSystem>", "subEmitterCollision:PPtr<ParticleSystem>",
                                        "subEmitterCollision1:PPtr<ParticleSystem>", "subEmitterDeath:PPtr<ParticleSystem>",
                                        "subEmitterDeath1:PPtr<ParticleSystem>"}));
    EXPECT_EQ(StoredFields(tree, "CollisionModule"),
              (std::vector<std::string>{"enabled:bool", "type:int", "plane0:PPtr<Transform>", "plane1:PPtr<Transform>",
                                        "plane2:PPtr<Transform>", "plane3:PPtr<Transform>", "plane4:PPtr<Transform>",
                                        "plane5:PPtr<Transform>", "dampen:float", "bounce:float",
                                        "energyLossOnCollision:float", "minKillSpeed:float", "particleRadius:float",
                                        "collidesWith:BitField", "quality:int", "voxelSize:float", "collisionMessages:bool"}));
    EXPECT_EQ(StoredFields(tree, "CollisionModule.plane0"), (std::vector<std::string>{"m_FileID:int", "m_PathID:int"}));
    EXPECT_EQ(StoredFields(tree, "CollisionModule.collidesWith"), (std::vector<std::string>{"m_Bits:unsigned int"}));
    const TypeTree* bits = FindTypeTreeChildByPath(tree, "CollisionModule.collidesWith");
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->m_Version, 2);

    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    ByteArray swappedBytes = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swappedBytes, tree));
    auto expectSame = [&](ParticleSystem& read, const char* kind) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(read.GetExternalForcesModule().GetEnabled());
        EXPECT_EQ(read.GetExternalForcesModule().GetMultiplier(), -2.5f);
        const SubModule& s = read.GetSubModule();
        EXPECT_TRUE(s.GetEnabled());
        EXPECT_EQ(s.emitters[SubModule::kBirth][0].GetInstanceID(), 0);
        EXPECT_EQ(s.emitters[SubModule::kBirth][1].GetInstanceID(), child->GetInstanceID());
        EXPECT_EQ(s.emitters[SubModule::kDeath][0].GetInstanceID(), child->GetInstanceID());
        EXPECT_EQ(s.CountEmitters(SubModule::kBirth), 1);
        // Six entries: birth, collision and death with two slots each.
        ParticleSystem* all[6];
        // The child is referenced twice and counted twice; an entry after the last emitter is set
        // to null rather than left unset.
        EXPECT_EQ(s.GetAllEmitters(all), 2);
        EXPECT_EQ(all[0], child);
        EXPECT_EQ(all[2], nullptr);
        const CollisionModule& c = read.GetCollisionModule();
        EXPECT_EQ(c.type, CollisionModule::kWorldCollision);
        EXPECT_EQ(c.planes[4].GetInstanceID(), planeID);
        EXPECT_EQ(c.planes[0].GetInstanceID(), 0);
        // 1.5 is cut to 1, -1 and the NaN become 0, and radius -3 becomes 0.01. The kill speed and
        // voxel size have no such limit and come back negative.
        EXPECT_EQ(c.dampen, 1.0f);
        EXPECT_EQ(c.bounce, 0.0f);
        EXPECT_EQ(c.energyLossOnCollision, 0.0f);
        EXPECT_EQ(c.particleRadius, 0.01f);
        EXPECT_EQ(c.minKillSpeed, -4.0f) << "kept as stored";
        EXPECT_EQ(c.collidesWith.m_Bits, 0x80000005u);
        EXPECT_EQ(c.quality, 2);
        EXPECT_EQ(c.voxelSize, -0.25f) << "kept; the module runs as quality 0";
        // Quality 2 is stored and kept, but the negative voxel size makes the module work as
        // quality 0.
        EXPECT_EQ(c.GetEffectiveQuality(), 0);
        EXPECT_TRUE(c.collisionMessages);
    };
    ReadEveryWay([this] { return MakeSystem(); }, bytes, swappedBytes, tree, expectSame);
}
