/*
 * Drives particle systems through whole frames and compares their state with results worked out by
 * hand: stepping, emission, bounds, raycast shares, sub-emitters and collision messages. A typical
 * test makes a system, sets its modules, plays it, sets the shared frame inputs, runs frames and
 * then reads the particle storage directly. Where the middle of a frame matters, the two halves,
 * BeginUpdateAll and EndUpdateAll, are called by hand so that the test can look or interfere
 * between them. The inputs and the job scheduler are shared by all systems, so a test that
 * installs a local scheduler must unset it before leaving. Tests that let objects die during a
 * frame keep instance IDs and look those up afterwards, because the pointers may dangle.
 */
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
// One particle at the origin, at rest, under gravity (0, -10, 0), emission off.
ParticleSystem* FallingParticle(ParticleSystem* system, ParticleFrameInputs& inputs)
{
    // Writes to the shared inputs, so gravity stays on for whatever else the test runs. Emission
    // goes off before Play, which leaves the emitted particle as the only one, at index 0.
    inputs.hasPhysicsGravity = true;
    inputs.physicsGravity = Vector3f(0.0f, -10.0f, 0.0f);
    system->GetInitialModule().SetGravityModifier(1.0f);
    system->GetEmissionModule().SetEnabled(false);
    system->Play();
    system->Emit(1);
    return system;
}

template <typename T>
void AppendBytes(std::vector<std::uint8_t>& out, const dynamic_array<T>& array)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(array.data());
    out.insert(out.end(), bytes, bytes + array.size() * sizeof(T));
}
} // namespace

TEST_F(ParticleSystemTest, FramesAreCutIntoStepsOfAtMostThirtyMilliseconds)
{
    // Under gravity g, n equal steps of h move a particle born at rest by g h² n(n+1)/2.
    struct Case
    {
        // For 0.05 the two steps give -10 * 0.000625 * 3 = -0.01875, while a single uncut step
        // would give -0.025. The gap is far wider than the 1e-6 tolerance, so the result tells how
        // many steps were taken.
        float dt;
        float expectedY;
    } cases[] = {
        {0.05f, -10.0f * 0.025f * 0.025f * 3.0f}, // two steps of 0.025
        {0.03f, -10.0f * 0.03f * 0.03f},           // one step
        {0.01f, -10.0f * 0.01f * 0.01f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dt);
        ParticleSystem* system = FallingParticle(MakeSystem(), Inputs());
        Inputs().deltaTime = c.dt;
        RunFrames(1);
        ASSERT_EQ(system->GetParticleCount(), 1);
        EXPECT_NEAR(system->GetParticleStorage().position[0].y, c.expectedY, 1e-6f);
        // The system's clock moves by the whole frame, however many steps it was cut into.
        EXPECT_FLOAT_EQ(system->GetState().t, c.dt);
        // Each case starts with a fresh system; destroying this one keeps it out of the next
        // case's frame.
        DestroyObjectImmediate(system->GetGameObject());
    }
}

TEST_F(ParticleSystemTest, NoSpeedOrATinyFrameAdvancesNothing)
{
    // Zero and negative speed are both expected to freeze the clock and the particle; a negative
    // speed does not play backwards.
    for (float speed : {0.0f, -2.0f})
    {
        SCOPED_TRACE(speed);
        ParticleSystem* system = FallingParticle(MakeSystem(), Inputs());
        system->GetReadOnlyState().speed = speed;
        RunFrames(4);
        EXPECT_EQ(system->GetState().t, 0.0f);
        EXPECT_EQ(system->GetParticleStorage().position[0].y, 0.0f);
        DestroyObjectImmediate(system->GetGameObject());
    }
    // Below 0.0001 s no pre-update runs either: the moved emitter is not even looked at.
    ParticleSystem* system = FallingParticle(MakeSystem(), Inputs());
    Inputs().deltaTime = 0.00005f;
    TransformOf(system)->SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
    RunFrames(3);
    EXPECT_EQ(system->GetState().t, 0.0f);
    // The state holds its own copy of the transform. The emitter already stands at x = 3, so
    // reading 0 here shows that the copy was not refreshed.
    EXPECT_EQ(system->GetState().localToWorld.GetPosition().x, 0.0f);
    Inputs().deltaTime = 0.02f;
    RunFrames(1);
    EXPECT_EQ(system->GetState().localToWorld.GetPosition().x, 3.0f);
    // The skipped frames are lost, not saved up: had they been added, the clock would read
    // 0.02015.
    EXPECT_FLOAT_EQ(system->GetState().t, 0.02f);
}

TEST_F(ParticleSystemTest, NonLoopingSystemStopsAndLeavesWhenItsLastParticleDies)
{
    ParticleSystem* system = MakeSystem();
    system->GetReadOnlyState().looping = false;
    system->GetReadOnlyState().lengthInSec = 1.0f;
    system->GetInitialModule().GetStartLifetime().SetScalar(0.5f);
    system->Play();
    Inputs().deltaTime = 0.025f;
    // 41 frames of 0.025 s make 1.025 s, just past the length of 1 s, so the end is crossed even
    // if the float sum of forty steps falls slightly short. The clock must then stand at exactly
    // the length.
    RunFrames(41);
    EXPECT_EQ(system->GetState().t, 1.0f);
    EXPECT_TRUE(system->GetState().stopped);
    EXPECT_TRUE(system->GetState().stopEmitting);
    EXPECT_TRUE(system->IsPlaying()) << "its particles still live";
    EXPECT_GT(system->GetParticleCount(), 0);
    // The last births come at about 1 s and live 0.5 s, so they are gone by 1.5 s. Twenty more
    // frames bring the total to 1.525 s. Only then may the system stop playing and leave the
    // active list.
    RunFrames(20);
    EXPECT_EQ(system->GetParticleCount(), 0);
    EXPECT_FALSE(system->IsPlaying());
    EXPECT_FALSE(system->IsInActiveList());
    EXPECT_FALSE(system->IsAlive());
}

TEST_F(ParticleSystemTest, MovingWorldSpaceEmitterSpreadsParticlesAlongItsPath)
{
    ParticleSystem* system = MakeSystem();
    // Particles then live in world space, so moving the emitter leaves the existing ones behind
    // and matters only for where new ones are born.
    system->GetReadOnlyState().moveWithTransform = false;
    system->GetEmissionModule().GetRate().SetScalar(300.0f);
    system->Play();
    Inputs().deltaTime = 0.03f;
    // This frame at x = 0 gives the emitter a previous position; the next frame's path starts
    // there.
    RunFrames(1);
    const int before = system->GetParticleCount();
    // One frame of 0.03 s from x = 0 to x = 3: the new particles lie between.
    TransformOf(system)->SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
    RunFrames(1);
    const ParticleSystemParticles& p = system->GetParticleStorage();
    // 300 per second over 0.03 s makes 9 births. The new particles are appended, so the loop below
    // starts at the old count and skips those born at x = 0.
    ASSERT_EQ(system->GetParticleCount(), before + 9);
    // Both start values lie outside the path on the wrong side, so the first particle replaces
    // them both.
    float lowest = 10.0f;
    float highest = -10.0f;
    for (int i = before; i < system->GetParticleCount(); ++i)
    {
        lowest = std::min(lowest, p.position[i].x);
        highest = std::max(highest, p.position[i].x);
        EXPECT_GE(p.position[i].x, -1e-4f);
        EXPECT_LE(p.position[i].x, 3.0001f);
    }
    // Nine births spread evenly over 3 units are about 0.33 apart and span about 2.7; born on one
    // point they would span 0.
    EXPECT_GT(highest - lowest, 2.0f) << "spread over the path, not on one point";
}

TEST_F(ParticleSystemTest, ParticleWhoseSpreadShareExceedsItsLifeDiesAtBirth)
{
    ParticleSystem* system = MakeSystem();
    // Births are 0.001 s apart at this rate, so about ten of them are young enough to outlive a
    // life of 0.01 s. The accepted range of 9 to 12 leaves room for rounding at either end.
    system->GetEmissionModule().GetRate().SetScalar(1000.0f);
    system->SetStartLifetime(0.01f);
    system->Play();
    Inputs().deltaTime = 0.03f;
    RunFrames(1);
    // 30 are born over the step; those placed more than 0.01 s back are dead already.
    const int count = system->GetParticleCount();
    EXPECT_GE(count, 9);
    EXPECT_LE(count, 12);
    for (int i = 0; i < count; ++i)
        EXPECT_GE(system->GetParticleStorage().lifetime[i], 0.0f);
}

TEST_F(ParticleSystemTest, RaycastBudgetIsSharedOut)
{
    ParticleSystem* low = MakeSystem("low");
    ParticleSystem* high = MakeSystem("high");
    for (ParticleSystem* system : {low, high})
    {
        system->GetCollisionModule().SetEnabled(true);
        system->GetCollisionModule().type = CollisionModule::kWorldCollision;
        system->GetEmissionModule().SetEnabled(false);
        system->Play();
        system->Emit(300);
    }
    // Only this system's quality changes; the other keeps its default and serves as the
    // comparison.
    high->GetCollisionModule().quality = 1;
    Inputs().raycastBudget = 100;
    ParticleSystem::BeginUpdateAll();
    // The default quality gets a ray for each of its 300 particles, three times the shared budget,
    // and takes nothing from it: the system at quality 1 still receives the full 100.
    EXPECT_EQ(low->GetRaycastBudget(), 300);
    EXPECT_EQ(high->GetRaycastBudget(), 100);
    ParticleSystem::EndUpdateAll();

    // Quality 2 shares only every fifth frame.
    high->GetCollisionModule().quality = 2;
    // One entry per frame. The last 0 matters as much as the 100 before it: a share granted in one
    // frame must not carry over into the next.
    std::vector<int> budgets;
    for (int frame = 0; frame < 6; ++frame)
    {
        ParticleSystem::BeginUpdateAll();
        budgets.push_back(high->GetRaycastBudget());
        ParticleSystem::EndUpdateAll();
    }
    EXPECT_EQ(budgets, (std::vector<int>{0, 0, 0, 0, 100, 0}));
}

TEST_F(ParticleSystemTest, SetParticlesCompletesSizeProceduralAndBounds)
{
    ParticleSystem* system = MakeSystem();
    std::vector<ParticleSystemParticle> records(3, ParticleSystemParticle{});
    for (int i = 0; i < 3; ++i)
    {
        records[i].position = Vector3f(static_cast<float>(i), 0.0f, 0.0f);
        // Sizes run 0.5, 1.0, 1.5 at x = 0, 1, 2, so the largest particle is also the outermost
        // one.
        records[i].size = 0.5f * static_cast<float>(i + 1);
        records[i].lifetime = 4.0f;
        records[i].startLifetime = 2.0f;
    }
    // A negative lifetime marks this record as dead, so it is dropped and the call reports 2 kept
    // particles out of 3.
    records[1].lifetime = -1.0f;
    // Cleared first, so that finding it set afterwards can only be the work of SetParticles.
    system->GetState().invalidateProcedural = false;
    EXPECT_EQ(system->SetParticles(records.data(), 3, -1), 2);
    EXPECT_EQ(records[0].lifetime, 2.0f) << "cut to the start lifetime in the caller's records too";
    EXPECT_EQ(system->GetState().maxSize, 1.5f);
    EXPECT_TRUE(system->GetState().invalidateProcedural);
    // Not playing: the bounds cover the kept particles plus the size margin.
    const MinMaxBounds& bounds = system->GetState().bounds;
    // Kept particles reach from x = 0 to x = 2, and the margin on each side is the largest size,
    // 1.5, giving -1.5 to 3.5.
    EXPECT_FLOAT_EQ(bounds.m_Min.x, -1.5f);
    EXPECT_FLOAT_EQ(bounds.m_Max.x, 2.0f + 1.5f);
}

TEST_F(ParticleSystemTest, ProceduralBoundsCoverTheFlightAndTheFall)
{
    ParticleSystem* system = MakeSystem();
    system->GetInitialModule().GetStartSpeed().SetScalar(2.0f);
    system->GetInitialModule().GetStartLifetime().SetScalar(3.0f);
    system->GetInitialModule().SetGravityModifier(1.0f);
    Inputs().hasPhysicsGravity = true;
    Inputs().physicsGravity = Vector3f(0.0f, -10.0f, 0.0f);
    system->Play();
    RunFrames(4);
    // The bounds checked below are those of the procedural path, so the test ends here if the
    // system does not qualify for it.
    ASSERT_TRUE(system->CanUseProcedural());
    const MinMaxBounds& bounds = system->GetState().bounds;
    const float margin = 0.71f;
    // The bounds cover a whole lifetime, not the positions reached so far. Flight along z is 2 * 3
    // = 6, and the fall is 10 * 3² / 2 = 45. Nothing rises above the emitter, so the top is the
    // margin alone.
    EXPECT_FLOAT_EQ(bounds.m_Max.z, 6.0f + margin);
    EXPECT_FLOAT_EQ(bounds.m_Min.y, -45.0f - margin);
    EXPECT_FLOAT_EQ(bounds.m_Max.y, margin);
}

TEST_F(ParticleSystemTest, LocalSpaceGravityFollowsTheEmittersTurn)
{
    ParticleSystem* system = FallingParticle(MakeSystem(), Inputs());
    Quaternionf turn;
    // A quarter turn about x lays the world's down direction along the emitter's local z axis. The
    // particle was emitted before the turn but is stored in local space, so gravity has to be
    // rotated into that space.
    QuaternionFromEulerRad(turn, Vector3f(3.14159265f / 2.0f, 0.0f, 0.0f));
    TransformOf(system)->SetRotation(turn);
    Inputs().deltaTime = 0.02f;
    RunFrames(1);
    const Vector3f v = system->GetParticleStorage().velocity[0];
    EXPECT_NEAR(v.x, 0.0f, 1e-5f);
    EXPECT_NEAR(v.y, 0.0f, 1e-5f);
    // One step of 0.02 s under gravity 10 gives a speed of 0.2. The absolute value leaves the sign
    // open, since only the axis and the strength are tested.
    EXPECT_NEAR(std::fabs(v.z), 0.2f, 1e-5f) << "full strength along local z";
}

namespace
{
// Holds copies, because the systems are destroyed before the two runs are compared. The bytes of
// all systems are joined without separators; the counts, in the same order, show how they divide.
struct Snapshot
{
    std::vector<std::uint8_t> bytes;
    std::vector<int> counts;
};
} // namespace

TEST_F(ParticleSystemTest, ZeroAndSevenWorkersGiveBitIdenticalParticles)
{
    Inputs().hasPhysicsGravity = true;
    Inputs().physicsGravity = Vector3f(0.0f, -9.81f, 0.0f);
    // Plays the same scene from scratch with the given number of workers. Everything that shapes
    // the result depends only on the system's index and the frame number, so the worker count is
    // the one difference between runs.
    auto run = [this](int workers) {
        JobScheduler scheduler(workers);
        ParticleSystem::SetJobScheduler(&scheduler);
        std::vector<ParticleSystem*> systems;
        for (int s = 0; s < 24; ++s)
        {
            ParticleSystem* system = MakeSystem();
            // The seed is set on the state and on the initial module alike, so that both runs draw
            // the same random numbers.
            system->GetReadOnlyState().randomSeed = static_cast<std::uint32_t>(100 + s);
            system->GetInitialModule().ResetSeed(static_cast<std::uint32_t>(100 + s));
            // Even systems simulate in local space and odd ones in world space, so both kinds are
            // compared.
            system->GetReadOnlyState().moveWithTransform = s % 2 == 0;
            system->GetInitialModule().GetStartSpeed().SetScalar(1.0f + static_cast<float>(s));
            system->GetInitialModule().SetGravityModifier(0.5f);
            system->GetEmissionModule().GetRate().SetScalar(50.0f + 10.0f * static_cast<float>(s));
            // Lifetimes run from 0.3 s to 1.45 s against about 0.83 s of simulated time, so some
            // systems lose particles during the run while others only gain them.
            system->GetInitialModule().GetStartLifetime().SetScalar(0.3f + 0.05f * static_cast<float>(s));
            system->Play();
            systems.push_back(system);
        }
        Snapshot snapshot;
        for (int frame = 0; frame < 30; ++frame)
        {
            // Every third frame is long enough to be cut into two steps; the others take one.
            Inputs().deltaTime = frame % 3 == 0 ? 0.05f : 1.0f / 60.0f;
            for (std::size_t s = 0; s < systems.size(); ++s)
                TransformOf(systems[s])->SetPosition(Vector3f(0.1f * static_cast<float>(frame * (int(s) + 1)), 0.0f, 0.0f));
            ParticleSystem::BeginUpdateAll();
            ParticleSystem::EndUpdateAll();
        }
        for (ParticleSystem* system : systems)
        {
            const ParticleSystemParticles& p = system->GetParticleStorage();
            snapshot.counts.push_back(system->GetParticleCount());
            AppendBytes(snapshot.bytes, p.position);
            AppendBytes(snapshot.bytes, p.velocity);
            AppendBytes(snapshot.bytes, p.lifetime);
            AppendBytes(snapshot.bytes, p.randomSeed);
            AppendBytes(snapshot.bytes, p.color);
            AppendBytes(snapshot.bytes, p.size);
            // Clears the scene, so the second run updates only its own 24 systems.
            DestroyObjectImmediate(system->GetGameObject());
        }
        // The scheduler is a local of this lambda and dies on return, so the systems must let go
        // of it first.
        ParticleSystem::SetJobScheduler(nullptr);
        return snapshot;
    };
    const Snapshot inline0 = run(0);
    const Snapshot threaded = run(7);
    EXPECT_EQ(inline0.counts, threaded.counts);
    // Guards against an empty success: two runs without particles would also compare equal.
    EXPECT_GT(inline0.bytes.size(), 1000u);
    EXPECT_TRUE(inline0.bytes == threaded.bytes);
}

// --- Callbacks that destroy systems during the frame ---

namespace
{
// A component answering OnParticleCollision by destroying the game object the message names.
int g_DestroyedByMessage = 0;

// Stands in for the built-in collider class by taking its class ID, so adding a component with
// that ID creates this type once the implementation is registered. The callback belongs to the
// class and keeps no state per object, which is why the counter is global.
class CollisionListener : public Component
{
public:
    CollisionListener(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::WorldParticleCollider; }
    static void InitializeClass()
    {
        RegisterMessageCallback(ClassID::WorldParticleCollider, kOnParticleCollision,
                                [](Object* receiver, int, MessageData& data) {
                                    // Counts messages received, before the pointer is tested, and
                                    // not objects destroyed. The destruction then happens inside
                                    // the message call, while the sender is still walking its
                                    // events.
                                    ++g_DestroyedByMessage;
                                    (void)receiver;
                                    if (auto* target = static_cast<Object*>(data.GetPointer()))
                                        DestroyObjectImmediate(target);
                                },
                                ClassID::GameObject);
    }
};

Object* ProduceListener(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(CollisionListener, label)(label, mode);
}
} // namespace

class ParticleCollisionMessageTest : public ParticleSystemTest
{
protected:
    void SetUp() override
    {
        // The counter is global and would otherwise carry over from the previous test in the same
        // process.
        g_DestroyedByMessage = 0;
        SetClassImplementation(ClassID::WorldParticleCollider, {static_cast<int>(sizeof(CollisionListener)),
                                                                &ProduceListener, &CollisionListener::InitializeClass,
                                                                nullptr, nullptr});
        ParticleSystemTest::SetUp();
    }

    // A system whose collision events name the colliders given, in that order.
    ParticleSystem* SystemHitting(const char* name, std::initializer_list<Component*> colliders)
    {
        ParticleSystem* system = MakeSystem(name);
        system->GetCollisionModule().collisionMessages = true;
        system->Play();
        ParticleSystemParticles& p = system->GetParticleStorage();
        // Events are written straight into the storage, so no real collision is needed. Only the
        // collider's ID is filled in and the rest stays zero. Repeated colliders become separate
        // events, and the order given is the order in which they are walked.
        p.SetUsesCollisionEvents(true);
        for (Component* collider : colliders)
        {
            ParticleCollisionEvent event{};
            event.colliderInstanceID = collider->GetInstanceID();
            p.collisionEvents.AddEvent(event);
        }
        return system;
    }
};

TEST_F(ParticleCollisionMessageTest, ReceiversDestroyingSystemsAndCollidersDoNotCrash)
{
    Morvo::GameObject* wallA = Morvo::GameObject::CreateWithComponents("wallA", "Transform", nullptr);
    Morvo::GameObject* wallB = Morvo::GameObject::CreateWithComponents("wallB", "Transform", nullptr);
    Component* colliderA = Morvo::AddComponentUnchecked(*wallA, ClassID::WorldParticleCollider, nullptr, nullptr);
    Component* colliderB = Morvo::AddComponentUnchecked(*wallB, ClassID::WorldParticleCollider, nullptr, nullptr);
    ASSERT_NE(colliderA, nullptr);
    // Two systems hit both walls; the walls' listeners destroy the system that hit them, so the
    // first message kills the first system mid-walk and the second system's walk meets a system
    // already gone from the list.
    ParticleSystem* first = SystemHitting("first", {colliderA, colliderA, colliderB});
    ParticleSystem* second = SystemHitting("second", {colliderB});
    // Taken while both systems are alive; after the frame the pointers may not be followed.
    const std::int32_t firstID = first->GetInstanceID();
    const std::int32_t secondID = second->GetInstanceID();
    RunFrames(1);
    EXPECT_EQ(FindObjectByInstanceID(firstID), nullptr);
    EXPECT_EQ(FindObjectByInstanceID(secondID), nullptr);
    // One message per system. The first system lists three hits, but it dies on the first message,
    // so its other two send nothing.
    EXPECT_EQ(g_DestroyedByMessage, 2);
    EXPECT_EQ(ParticleSystem::GetActiveCount(), 0);
    // Further frames with an empty list must run without touching what was destroyed.
    RunFrames(2);

    // A listener beside the system destroys each wall it hears of before the wall hears back.
    g_DestroyedByMessage = 0;
    const std::int32_t wallBID = wallB->GetInstanceID();
    const std::int32_t wallAID = wallA->GetInstanceID();
    ParticleSystem* third = SystemHitting("third", {colliderB, colliderA});
    // The system's own object now listens as well, and it is told first, with the wall as the
    // message's target. Had a wall's listener been reached, it would have destroyed the system, so
    // the count of 2 and the check that the system still plays belong together.
    Morvo::AddComponentUnchecked(*third->GetGameObject(), ClassID::WorldParticleCollider, nullptr, nullptr);
    RunFrames(1);
    EXPECT_EQ(FindObjectByInstanceID(wallBID), nullptr);
    EXPECT_EQ(FindObjectByInstanceID(wallAID), nullptr);
    EXPECT_EQ(g_DestroyedByMessage, 2) << "the walls were gone before their messages";
    EXPECT_TRUE(third->IsPlaying());
    RunFrames(1);
}

TEST_F(ParticleSystemTest, DestroyingASystemWhileItsJobRunsWaitsForIt)
{
    JobScheduler scheduler(3);
    ParticleSystem::SetJobScheduler(&scheduler);
    std::vector<ParticleSystem*> systems;
    for (int s = 0; s < 8; ++s)
    {
        ParticleSystem* system = MakeSystem();
        // A high rate gives each job real work, making it likelier that one is still running when
        // its system is destroyed.
        system->GetEmissionModule().GetRate().SetScalar(2000.0f);
        system->Play();
        systems.push_back(system);
    }
    for (int frame = 0; frame < 5; ++frame)
    {
        // Starts the frame's jobs. The destruction that follows falls between the two halves, so
        // it has to wait for that system's job, which would otherwise go on writing to freed
        // particle arrays.
        ParticleSystem::BeginUpdateAll();
        // LateUpdate scripts run here while the jobs may still run.
        DestroyObjectImmediate(systems[static_cast<std::size_t>(frame)]->GetGameObject());
        ParticleSystem::EndUpdateAll();
    }
    // Five of the eight systems were destroyed, one per frame. The remaining three must still have
    // been updated.
    EXPECT_EQ(ParticleSystem::GetActiveCount(), 3);
    for (int s = 5; s < 8; ++s)
        EXPECT_GT(systems[static_cast<std::size_t>(s)]->GetParticleCount(), 0);
    ParticleSystem::SetJobScheduler(nullptr);
}

// --- Sub-emitters ---

namespace
{
// A system that emits `burst` particles at the start of each cycle and nothing from its rate.
void MakeBurstOnly(ParticleSystem* system, int burst)
{
    // With no rate, the child's particle count is a plain multiple of the events it received. The
    // raised maximum keeps the cap from cutting that number.
    system->GetEmissionModule().GetRate().SetScalar(0.0f);
    system->GetEmissionModule().SetBurstCount(1);
    system->GetEmissionModule().SetBurst(0, 0.0f, static_cast<std::uint16_t>(burst));
    system->GetInitialModule().SetMaxNumParticles(100000);
}

// The link is the child's instance ID, not a pointer, and it fills the first death slot, replacing
// whatever was there. The child must already exist.
void SetDeathSubEmitter(ParticleSystem* parent, ParticleSystem* child)
{
    parent->GetSubModule().SetEnabled(true);
    parent->GetSubModule().emitters[SubModule::kDeath][0] = child->GetInstanceID();
}
} // namespace

TEST_F(ParticleSystemTest, DeathsQueuedInJobsStartTheSubEmitterAfterTheSync)
{
    JobScheduler scheduler(3);
    ParticleSystem::SetJobScheduler(&scheduler);
    ParticleSystem* parent = MakeSystem("parent");
    ParticleSystem* child = MakeSystem("child");
    MakeBurstOnly(child, 2);
    SetDeathSubEmitter(parent, child);
    parent->SetStartLifetime(0.1f);
    TransformOf(parent)->SetPosition(Vector3f(5.0f, 0.0f, 0.0f));
    parent->Play();
    // The child is never played by the test; the parent's first death has to bring it into the
    // list.
    EXPECT_FALSE(child->IsInActiveList());
    // One second at rate 10: ten born, and every one no longer alive gave two.
    RunFrames(32);
    // Rules out a pass by equality at zero. With one parent particle left, for example, nine
    // deaths give 18.
    EXPECT_GT(child->GetParticleCount(), 10);
    EXPECT_EQ(child->GetParticleCount(), 2 * (10 - parent->GetParticleCount())) << "two per death";
    EXPECT_TRUE(child->IsInActiveList());
    EXPECT_TRUE(child->GetState().isSubEmitter);
    EXPECT_TRUE(child->GetState().stopEmitting);
    // Born where the parent's particles died, in the world.
    const ParticleSystemParticles& p = child->GetParticleStorage();
    // The child's own emitter was never moved, so x = 5 can only come from the position carried by
    // the death event.
    for (int i = 0; i < child->GetParticleCount(); ++i)
        EXPECT_EQ(p.position[i].x, 5.0f);
    ParticleSystem::SetJobScheduler(nullptr);
}

TEST_F(ParticleSystemTest, SubEmitterEventsOfOneFrameStopAt1024)
{
    ParticleSystem* parent = MakeSystem("parent");
    ParticleSystem* child = MakeSystem("child");
    // One particle per event, so the child's count equals the number of events accepted.
    MakeBurstOnly(child, 1);
    SetDeathSubEmitter(parent, child);
    // Lifts the cap above the 3000 emitted below, so all of them are really born.
    parent->GetInitialModule().SetMaxNumParticles(5000);
    parent->GetEmissionModule().SetEnabled(false);
    // Shorter than the single frame of 0.03 s, so all 3000 die in the same frame and compete for
    // the event limit.
    parent->SetStartLifetime(0.01f);
    parent->Play();
    parent->Emit(3000);
    Inputs().deltaTime = 0.03f;
    RunFrames(1);
    // The limit drops events, not deaths: every parent particle is gone, though 1976 of the deaths
    // give the child nothing.
    EXPECT_EQ(parent->GetParticleCount(), 0);
    EXPECT_EQ(child->GetParticleCount(), 1024);
}

TEST_F(ParticleSystemTest, SubEmitterCycleNeitherRecursesNorHangs)
{
    ParticleSystem* a = MakeSystem("a");
    ParticleSystem* b = MakeSystem("b");
    SetDeathSubEmitter(a, b);
    SetDeathSubEmitter(b, a);
    for (ParticleSystem* system : {a, b})
    {
        // Rate-born sub-emitter particles with no life die at birth and fire the other system.
        system->SetStartLifetime(0.0f);
        // An extreme rate against a cap of 50 floods both systems with births and deaths, so
        // events that triggered each other without limit would show as a hang or a stack overflow.
        system->GetEmissionModule().GetRate().SetScalar(100000.0f);
        system->GetInitialModule().SetMaxNumParticles(50);
    }
    a->GetReadOnlyState().prewarm = true;
    // Takes the prewarm and simulate route through the cycle first; the frames after Play take the
    // normal one.
    a->Simulate(1.0f, true);
    a->Play();
    b->Play();
    RunFrames(4);
    EXPECT_LE(a->GetParticleCount(), 50);
    EXPECT_LE(b->GetParticleCount(), 50);

    // The prewarm window counts each system of the cycle once.
    a->SetStartLifetime(1.0f);
    b->SetStartLifetime(3.0f);
    a->Simulate(0.5f, true);
    // Simulate leaves the system paused. Reaching this line at all shows that the walk over the
    // cycle ended.
    EXPECT_TRUE(a->IsPaused());
}

TEST_F(ParticleCollisionMessageTest, ScriptsReadTheCompletedEventsOfOneGameObject)
{
    Morvo::GameObject* wallA = Morvo::GameObject::CreateWithComponents("wallA", "Transform", nullptr);
    Morvo::GameObject* wallB = Morvo::GameObject::CreateWithComponents("wallB", "Transform", nullptr);
    // The walls' transforms stand in for colliders: components without a message listener.
    Component* a = wallA->GetTransformComponent();
    Component* b = wallB->GetTransformComponent();
    ParticleSystem* system = SystemHitting("system", {a, a, b});
    // Events added during a frame stay apart from the readable ones until a frame has completed
    // them.
    EXPECT_EQ(system->GetSafeCollisionEventSize(), 0) << "this frame's events are not readable yet";
    RunFrames(1);
    EXPECT_EQ(system->GetSafeCollisionEventSize(), 3);
    ScriptParticleCollisionEvent records[4];
    // The query takes the ID of a game object, while the events store the ID of a component, so
    // each event's collider has to be resolved to its owner.
    EXPECT_EQ(system->GetCollisionEvents(wallB->GetInstanceID(), records, 4), 1);
    EXPECT_EQ(system->GetCollisionEvents(wallA->GetInstanceID(), records, 4), 2);
    // The caller's capacity limits the result: wallA has two events, but only one fits.
    EXPECT_EQ(system->GetCollisionEvents(wallA->GetInstanceID(), records, 1), 1);
    EXPECT_EQ(system->GetCollisionEvents(system->GetGameObjectInstanceID(), records, 4), 0);
    // Messages were enabled, but neither wall has a listener, so none was answered.
    EXPECT_EQ(g_DestroyedByMessage, 0);
}
