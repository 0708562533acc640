#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Lighting/WindZone.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"

#include <cmath>
#include <vector>

namespace
{
Quaternionf AboutY(float radians)
{
    return Quaternionf(0.0f, std::sin(radians * 0.5f), 0.0f, std::cos(radians * 0.5f));
}

// A zone on a new active game object, pulse off: its force is its main wind.
WindZone* Zone(int mode, const Vector3f& position, const Quaternionf& rotation, float windMain, float radius = 20.0f)
{
    Morvo::GameObject* gameObject = Morvo::CreateGameObject("wind");
    static_cast<Transform*>(gameObject->GetTransformComponent())->SetPositionAndRotation(position, rotation);
    auto* zone = static_cast<WindZone*>(Morvo::AddComponentUnchecked(*gameObject, ClassID::WindZone, nullptr, nullptr));
    zone->SetMode(mode);
    zone->SetWindMain(windMain);
    zone->SetWindPulseMagnitude(0.0f);
    zone->SetRadius(radius);
    return zone;
}

void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
} // namespace

class ParticleWindTest : public ParticleSystemTest
{
protected:
    void SetUp() override
    {
        ParticleSystemTest::SetUp();
        Inputs().deltaTime = 0.02f;
    }

    // A playing system without emission, wind enabled, holding the particles given.
    ParticleSystem* Windy(std::initializer_list<ParticleSystemParticle> particles, float multiplier = 1.0f)
    {
        ParticleSystem* system = MakeSystem();
        system->GetEmissionModule().SetEnabled(false);
        system->GetExternalForcesModule().SetEnabled(true);
        system->GetExternalForcesModule().SetMultiplier(multiplier);
        system->Play();
        for (const ParticleSystemParticle& particle : particles)
            system->EmitParticle(particle);
        return system;
    }
};

TEST_F(ParticleWindTest, PulseKeepsTheMainWindWithoutMagnitudeAndSwingsAroundItWithOne)
{
    EXPECT_EQ(ExternalForcesModule::PulsedForce(2.0f, 0.0f, 0.37f, 12.5), 2.0f);
    EXPECT_FLOAT_EQ(ExternalForcesModule::PulsedForce(2.0f, 1.0f, 0.37f, 0.0), 2.0f * 1.999f);
    for (double time = 0.0; time < 200.0; time += 0.37)
    {
        const float force = ExternalForcesModule::PulsedForce(2.0f, 1.0f, 0.5f, time);
        EXPECT_GE(force, 2.0f * (1.0f - 0.999f) - 1e-5f) << time;
        EXPECT_LE(force, 2.0f * 1.999f + 1e-5f) << time;
    }
}

TEST_F(ParticleWindTest, DirectionalWindFollowsTheMultiplierAndNoZoneChangesNothing)
{
    ParticleSystem* still = Windy({MovingParticle(Vector3f(0, 0, 0), Vector3f(1, 2, 3))});
    RunFrames(2);
    EXPECT_EQ(still->GetParticleStorage().velocity[0], Vector3f(1, 2, 3)) << "no zones";
    EXPECT_EQ(still->GetState().windZones.capacity(), 0u);
    DestroyObjectImmediate(still->GetGameObject());

    // Facing +x (a quarter turn about y), main wind 4: 4 × 0.02 per step along +x.
    WindZone* zone = Zone(WindZone::kDirectional, Vector3f(50, 50, 50), AboutY(float(M_PI) * 0.5f), 4.0f);
    struct Case
    {
        float multiplier;
        float expectedX;
    } cases[] = {{1.0f, 0.08f}, {0.0f, 0.0f}, {-1.0f, -0.08f}, {2.5f, 0.2f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.multiplier);
        ParticleSystem* system = Windy({MovingParticle(Vector3f(0, 0, 0), Vector3f(0, 0, 0))}, c.multiplier);
        ParticleSystem::BeginUpdateAll();
        // Between the frame's start and its end the job reads the snapshot.
        ASSERT_EQ(system->GetState().windZones.size(), 1u);
        ParticleSystem::EndUpdateAll();
        EXPECT_EQ(system->GetState().windZones.capacity(), 0u) << "freed after the jobs";
        ExpectNear(system->GetParticleStorage().velocity[0], Vector3f(c.expectedX, 0, 0));
        DestroyObjectImmediate(system->GetGameObject());
    }
    // A zone whose values are not finite, or a sphere without radius, pushes nothing.
    zone->SetWindMain(std::nanf(""));
    Zone(WindZone::kSpherical, Vector3f(1, 0, 0), Quaternionf::Identity(), 4.0f, 0.0f);
    Zone(WindZone::kSpherical, Vector3f(1, 0, 0), Quaternionf::Identity(), 4.0f, -3.0f);
    ParticleSystem* system = Windy({MovingParticle(Vector3f(0, 0, 0), Vector3f(0, 0, 0))});
    RunFrames(2);
    EXPECT_EQ(system->GetParticleStorage().velocity[0], Vector3f(0, 0, 0));
}

TEST_F(ParticleWindTest, SphericalPullFadesToTheRadiusAndSkipsFarBounds)
{
    // Radius 10 around (0, 0, 0), main wind 4: a particle at distance d gains 4 (1 - (d/10)²) × 0.02
    // toward the centre; at the centre itself there is no direction.
    Zone(WindZone::kSpherical, Vector3f(0, 0, 0), Quaternionf::Identity(), 4.0f, 10.0f);
    ParticleSystem* system = Windy({MovingParticle(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), MovingParticle(Vector3f(5, 0, 0), Vector3f(0, 0, 0)),
                                    MovingParticle(Vector3f(0, -8, 0), Vector3f(0, 0, 0)), MovingParticle(Vector3f(0, 0, 12), Vector3f(0, 0, 0))});
    RunFrames(1);
    const ParticleSystemParticles& p = system->GetParticleStorage();
    ExpectNear(p.velocity[0], Vector3f(0, 0, 0));
    ExpectNear(p.velocity[1], Vector3f(-4.0f * 0.75f * 0.02f, 0, 0));
    ExpectNear(p.velocity[2], Vector3f(0, 4.0f * (1.0f - 0.64f) * 0.02f, 0));
    // Past the radius.
    ExpectNear(p.velocity[3], Vector3f(0, 0, 0));
    DestroyObjectImmediate(system->GetGameObject());

    // A zone far from the system's bounds is skipped for every particle, even one that has moved
    // into the zone since the bounds were taken.
    Zone(WindZone::kSpherical, Vector3f(100, 0, 0), Quaternionf::Identity(), 4.0f, 10.0f);
    system = Windy({MovingParticle(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), MovingParticle(Vector3f(1, 0, 0), Vector3f(0, 0, 0))});
    RunFrames(1);
    system->GetParticleStorage().position[1] = Vector3f(95, 0, 0);
    system->GetParticleStorage().velocity[0] = Vector3f(0, 0, 0);
    system->GetParticleStorage().velocity[1] = Vector3f(0, 0, 0);
    RunFrames(1);
    // The centre zone reaches the bounds, but the particle at 95 lies past its radius.
    ExpectNear(system->GetParticleStorage().velocity[1], Vector3f(0, 0, 0));
}

TEST_F(ParticleWindTest, LocalSimulationTakesTheZoneIntoTheEmittersFrameWithoutItsScale)
{
    // The emitter at (10, 0, 0), turned a quarter about y (local +x is world -z) and scaled by 3.
    ParticleSystem* system = Windy({MovingParticle(Vector3f(0, 0, 0), Vector3f(0, 0, 0))});
    Transform* transform = TransformOf(system);
    transform->SetPositionAndRotation(Vector3f(10, 0, 0), AboutY(float(M_PI) * 0.5f));
    transform->SetLocalScale(Vector3f(3, 3, 3));
    // A sphere 5 away along local +x, radius 10: the pull is 4 × 0.75 × 0.02 along local +x. With
    // the scale the zone would sit 5/3 away and pull harder.
    Zone(WindZone::kSpherical, Vector3f(10, 0, -5), Quaternionf::Identity(), 4.0f, 10.0f);
    RunFrames(1);
    ExpectNear(system->GetParticleStorage().velocity[0], Vector3f(4.0f * 0.75f * 0.02f, 0, 0));

    Zone(WindZone::kDirectional, Vector3f(0, 0, 0), Quaternionf::Identity(), 2.0f);
    system->GetParticleStorage().velocity[0] = Vector3f(0, 0, 0);
    system->GetParticleStorage().position[0] = Vector3f(0, 0, 0);
    RunFrames(1);
    // Directional along world +z, local -x, 2 × 0.02; the sphere's pull as before.
    ExpectNear(system->GetParticleStorage().velocity[0], Vector3f(4.0f * 0.75f * 0.02f - 2.0f * 0.02f, 0, 0));
}

// --- Sub-emitters ---

namespace
{
void MakeBurstOnly(ParticleSystem* system, int burst)
{
    system->GetEmissionModule().GetRate().SetScalar(0.0f);
    system->GetEmissionModule().SetBurstCount(1);
    system->GetEmissionModule().SetBurst(0, 0.0f, static_cast<std::uint16_t>(burst));
    system->GetInitialModule().SetMaxNumParticles(100000);
}

// A child that emits at `rate` per second of its own time and whose particles outlive the test.
ParticleSystem* RateChild(ParticleSystemTest& test, ParticleSystem* child, float rate)
{
    (void)test;
    child->GetEmissionModule().GetRate().SetScalar(rate);
    child->SetStartLifetime(100.0f);
    child->GetInitialModule().SetMaxNumParticles(100000);
    return child;
}
} // namespace

class ParticleSubEmitterTest : public ParticleSystemTest
{
protected:
    void SetUp() override
    {
        ParticleSystemTest::SetUp();
        Inputs().deltaTime = 0.025f;
        Inputs().fixedDeltaTime = 0.02f;
    }

    // A parent holding one still particle at (3, 0, 0), emission off.
    ParticleSystem* Parent(float lifetime = 50.0f)
    {
        ParticleSystem* parent = MakeSystem("parent");
        parent->GetEmissionModule().SetEnabled(false);
        parent->GetSubModule().SetEnabled(true);
        parent->Play();
        parent->EmitParticle(MovingParticle(Vector3f(3, 0, 0), Vector3f(0, 0, 0), lifetime));
        return parent;
    }
};

TEST_F(ParticleSubEmitterTest, BirthSlotsEmitFromEveryLivingParticleAfterTheJobs)
{
    JobScheduler scheduler(3);
    ParticleSystem::SetJobScheduler(&scheduler);
    struct Case
    {
        const char* name;
        bool twice;
        bool deletedTwin;
        int expected;
    } cases[] = {
        // One second at 10 per second.
        {"one slot", false, false, 10},
        {"the same system in both slots", true, false, 20},
        {"a slot naming a deleted system", false, true, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleSystem* parent = Parent();
        ParticleSystem* child = RateChild(*this, MakeSystem("child"), 10.0f);
        SubModule& sub = parent->GetSubModule();
        sub.emitters[SubModule::kBirth][1] = child->GetInstanceID();
        if (c.twice)
            sub.emitters[SubModule::kBirth][0] = child->GetInstanceID();
        if (c.deletedTwin)
        {
            ParticleSystem* gone = MakeSystem("gone");
            sub.emitters[SubModule::kBirth][0] = gone->GetInstanceID();
            DestroyObjectImmediate(gone->GetGameObject());
        }
        ParticleSystem::BeginUpdateAll();
        EXPECT_EQ(child->GetParticleStorage().array_size(), 0u) << "queued while the jobs run";
        ParticleSystem::EndUpdateAll();
        // 1.025 s in all: a little over ten births a slot, so float sums cannot fall short.
        RunFrames(40);
        EXPECT_NEAR(child->GetParticleCount(), c.expected, 1);
        const ParticleSystemParticles& p = child->GetParticleStorage();
        for (int i = 0; i < child->GetParticleCount(); ++i)
            EXPECT_NEAR(p.position[i].x, 3.0f, 1e-4f) << "born where the parent's particle is";
        EXPECT_TRUE(child->GetState().isSubEmitter);
        DestroyObjectImmediate(parent->GetGameObject());
        DestroyObjectImmediate(child->GetGameObject());
    }
    ParticleSystem::SetJobScheduler(nullptr);
}

TEST_F(ParticleSubEmitterTest, NonLoopingBirthChildStopsAfterItsDelayAndDuration)
{
    ParticleSystem* parent = Parent();
    ParticleSystem* child = RateChild(*this, MakeSystem("child"), 10.0f);
    child->GetReadOnlyState().looping = false;
    child->GetReadOnlyState().lengthInSec = 1.0f;
    child->GetReadOnlyState().startDelay = 0.5f;
    parent->GetSubModule().emitters[SubModule::kBirth][0] = child->GetInstanceID();
    std::vector<int> counts;
    // 0.5 s, 1 s, 1.5 s, 2 s, 3 s of the parent particle's life.
    for (int frames : {20, 20, 20, 20, 40})
    {
        RunFrames(frames);
        counts.push_back(child->GetParticleCount());
    }
    EXPECT_LE(counts[0], 1) << "still inside the start delay";
    EXPECT_NEAR(counts[1], 5, 1);
    EXPECT_NEAR(counts[2], 10, 1);
    EXPECT_EQ(counts[3], counts[2]) << "older than delay + duration: no more";
    EXPECT_EQ(counts[4], counts[2]);
}

TEST_F(ParticleSubEmitterTest, CollisionAndDeathSlotsFire)
{
    ParticleSystem* parent = MakeSystem("parent");
    parent->GetEmissionModule().SetEnabled(false);
    parent->GetSubModule().SetEnabled(true);
    ParticleSystem* onCollision = MakeSystem("collision");
    ParticleSystem* onDeath = MakeSystem("death");
    MakeBurstOnly(onCollision, 3);
    MakeBurstOnly(onDeath, 2);
    parent->GetSubModule().emitters[SubModule::kCollision][1] = onCollision->GetInstanceID();
    parent->GetSubModule().emitters[SubModule::kDeath][0] = onDeath->GetInstanceID();
    // Bouncing between a floor and a ceiling 1 apart at 10 per second: hits at 0.05, 0.14 and 0.24 s,
    // death at 0.3 s.
    Morvo::GameObject* floor = Morvo::GameObject::CreateWithComponents("floor", "Transform", nullptr);
    Morvo::GameObject* ceiling = Morvo::GameObject::CreateWithComponents("ceiling", "Transform", nullptr);
    static_cast<Transform*>(ceiling->GetTransformComponent())
        ->SetPositionAndRotation(Vector3f(0, 1, 0), Quaternionf(1.0f, 0.0f, 0.0f, 0.0f));
    CollisionModule& collision = parent->GetCollisionModule();
    collision.SetEnabled(true);
    collision.planes[0] = floor->GetTransformComponent()->GetInstanceID();
    collision.planes[1] = ceiling->GetTransformComponent()->GetInstanceID();
    parent->GetReadOnlyState().moveWithTransform = false;
    parent->Play();
    parent->EmitParticle(MovingParticle(Vector3f(0, 0.5f, 0), Vector3f(0, -10, 0), 0.3f));
    Inputs().deltaTime = 0.01f;
    RunFrames(40);
    EXPECT_EQ(parent->GetParticleCount(), 0);
    EXPECT_EQ(onCollision->GetParticleCount(), 3 * 3);
    EXPECT_EQ(onDeath->GetParticleCount(), 2);
}

TEST_F(ParticleSubEmitterTest, ASystemNamingItselfNeverEmitsWithoutEnd)
{
    JobScheduler scheduler(2);
    for (JobScheduler* chosen : {static_cast<JobScheduler*>(nullptr), &scheduler})
    {
        ParticleSystem::SetJobScheduler(chosen);
        ParticleSystem* system = MakeSystem("self");
        system->GetInitialModule().SetMaxNumParticles(300);
        system->GetEmissionModule().GetRate().SetScalar(50.0f);
        system->SetStartLifetime(0.2f);
        SubModule& sub = system->GetSubModule();
        sub.SetEnabled(true);
        for (int kind = 0; kind < SubModule::kKindCount; ++kind)
            for (int slot = 0; slot < SubModule::kSlotsPerKind; ++slot)
                sub.emitters[kind][slot] = system->GetInstanceID();
        system->Play();
        system->EmitParticle(MovingParticle(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 1.0f));
        RunFrames(40);
        EXPECT_LE(system->GetParticleCount(), 300);
        system->Simulate(3.0f, true);
        EXPECT_LE(system->GetParticleCount(), 300);
        DestroyObjectImmediate(system->GetGameObject());
    }
    ParticleSystem::SetJobScheduler(nullptr);
}

// Systems that name several others as sub-emitters make exponentially many chains (a ladder where
// each names the next two; a ring where each names the six after it, cycles included): a frame
// and a warm-up still take a bounded walk, not one step per chain.
TEST_F(ParticleSubEmitterTest, ManyChainsOfSubEmittersAreNotWalkedOneByOne)
{
    const struct
    {
        const char* name;
        int systems;
        std::vector<int> offsets; // slot k names system (i + offsets[k]) mod the count
        bool ring;
    } cases[] = {
        {"ladder", 44, {1, 2}, false},
        {"ring", 16, {1, 2, 3, 4, 5, 6}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<ParticleSystem*> systems;
        for (int i = 0; i < c.systems; ++i)
        {
            systems.push_back(MakeSystem("chained"));
            systems.back()->GetInitialModule().SetMaxNumParticles(50);
            systems.back()->GetEmissionModule().GetRate().SetScalar(200.0f);
        }
        for (int i = 0; i < c.systems; ++i)
        {
            SubModule& sub = systems[std::size_t(i)]->GetSubModule();
            sub.SetEnabled(true);
            for (std::size_t k = 0; k < c.offsets.size(); ++k)
            {
                const int named = i + c.offsets[k];
                if (c.ring || named < c.systems)
                    sub.emitters[k / SubModule::kSlotsPerKind][k % SubModule::kSlotsPerKind] =
                        systems[std::size_t(named % c.systems)]->GetInstanceID();
            }
        }
        ParticleSystem* first = systems.front();
        first->Play();
        RunFrames(3);
        int emitted = 0;
        for (ParticleSystem* system : systems)
        {
            EXPECT_LE(system->GetParticleCount(), 50);
            emitted += system->GetParticleCount() > 0 ? 1 : 0;
        }
        EXPECT_GT(emitted, 1) << "the first system and its sub-emitters";
        first->Simulate(2.0f, true);
        EXPECT_TRUE(first->IsPaused());
        for (ParticleSystem* system : systems)
            DestroyObjectImmediate(system->GetGameObject());
    }
}

TEST_F(ParticleSubEmitterTest, ScriptAccessBetweenABirthAndItsMergeKeepsTheBirths)
{
    // A parent simulated from a script leaves its child's births waiting for the child's next
    // frame; reading or writing the child's particles meanwhile switches on the accumulators of
    // its main storage only.
    const struct
    {
        const char* name;
        void (*access)(ParticleSystem&);
        std::size_t kept;
    } cases[] = {
        {"GetParticles",
         [](ParticleSystem& s) {
             ParticleSystemParticle record;
             s.GetParticles(&record, 1);
         },
         0},
        {"SetParticles",
         [](ParticleSystem& s) {
             ParticleSystemParticle record = MovingParticle(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 100.0f);
             s.SetParticles(&record, 1, 1);
         },
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleSystem* parent = Parent();
        ParticleSystem* child = RateChild(*this, MakeSystem("child"), 10.0f);
        parent->GetSubModule().emitters[SubModule::kBirth][0] = child->GetInstanceID();
        parent->Simulate(0.5f, false);
        const std::size_t births = child->GetPendingParticles().array_size();
        ASSERT_GT(births, 0u);
        c.access(*child);
        RunFrames(1);
        EXPECT_EQ(child->GetParticleStorage().array_size(), c.kept + births);
        const ParticleSystemParticles& p = child->GetParticleStorage();
        for (std::size_t i = c.kept; i < c.kept + births; ++i)
            EXPECT_NEAR(p.position[i].x, 3.0f, 1e-4f) << "born where the parent's particle is";
        DestroyObjectImmediate(parent->GetGameObject());
        DestroyObjectImmediate(child->GetGameObject());
    }
}

TEST_F(ParticleSubEmitterTest, FramesTooLongToStepSkipWholeCycles)
{
    // A parent with a sub-emitter but nothing alive or emitting: the frame's event estimate walks
    // the frame's steps with nothing to stop it early.
    ParticleSystem* parent = MakeSystem("parent");
    parent->GetEmissionModule().SetEnabled(false);
    parent->GetSubModule().SetEnabled(true);
    ParticleSystem* child = RateChild(*this, MakeSystem("child"), 10.0f);
    parent->GetSubModule().emitters[SubModule::kBirth][0] = child->GetInstanceID();
    parent->Play();
    // Beyond 2^19 s a 30 ms step no longer counts down a float: the frame skips whole cycles
    // instead, and the parent goes on from where a million seconds leave it in its cycle.
    Inputs().deltaTime = 1e6f;
    RunFrames(1);
    EXPECT_NEAR(parent->GetState().numLoops * 5.0 + parent->GetState().t, 1e6, 0.1);
    EXPECT_TRUE(parent->IsPlaying());
    // Ordinary frames go on as before.
    Inputs().deltaTime = 0.025f;
    parent->EmitParticle(MovingParticle(Vector3f(3, 0, 0), Vector3f(0, 0, 0), 50.0f));
    RunFrames(41);
    EXPECT_NEAR(child->GetParticleCount(), 10, 1);
}

TEST_F(ParticleSubEmitterTest, ABirthCaughtUpOverAVeryLongFrameEnds)
{
    // The parent's particle dies at the start of a 5000 s frame; the child particle its death
    // starts moves at 1 per second and outlives the frame. Beyond 4096 s neither its age nor its
    // lifetime counts down by a 0.125 ms fixed step: catching up in such steps would never end.
    ParticleSystem* parent = Parent(0.05f);
    ParticleSystem* child = MakeSystem("child");
    MakeBurstOnly(child, 1);
    child->SetStartLifetime(100000.0f);
    child->SetStartSpeed(1.0f);
    parent->GetSubModule().emitters[SubModule::kDeath][0] = child->GetInstanceID();
    Inputs().fixedDeltaTime = 0.000125f;
    Inputs().deltaTime = 5000.0f;
    RunFrames(1);
    ASSERT_EQ(child->GetParticleCount(), 1);
    const ParticleSystemParticles& p = child->GetParticleStorage();
    // Caught up over the frame (its float-summed age a little short of 5000 s).
    EXPECT_NEAR(p.position[0].z, 5000.0f, 50.0f);
    EXPECT_NEAR(p.lifetime[0], 100000.0f - p.position[0].z, 5.0f);
}
