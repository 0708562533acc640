// World collision of particles against the physics module's own raycast service over Bullet: a
// static floor and a sphere on a rigid body.
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/ParticleCollisionVoxelCache.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"

namespace
{
// Kept at namespace scope because the source installed by SetUp is a lambda without captures. That
// lambda returns a copy, so a change made here is seen the next time the source is asked.
ParticleFrameInputs g_Inputs;

ParticleSystemParticle Record(const Vector3f& position, const Vector3f& velocity)
{
    ParticleSystemParticle record{};
    record.position = position;
    record.velocity = velocity;
    record.size = 1.0f;
    record.lifetime = record.startLifetime = 5.0f;
    return record;
}
} // namespace

class ParticlePhysicsServiceTest : public PhysicsWorldTest
{
protected:
    void SetUp() override
    {
        Particles::SupplyClassImplementations();
        PhysicsWorldTest::SetUp();
        // The global outlives a single test, so it is reset before the values this fixture relies
        // on are filled in.
        g_Inputs = ParticleFrameInputs();
        g_Inputs.deltaTime = 0.02f;
        g_Inputs.raycastBudget = 100;
        ParticleSystem::SetFrameInputsSource([] { return g_Inputs; });
        ASSERT_NE(RaycastInterface::Get(), nullptr);
        // A unit box scaled to height 1 and centred at y = -0.5 has its top face at y = 0, the
        // height expected of the floor's contact point.
        Morvo::GameObject* floor = Make("floor", Vector3f(0.0f, -0.5f, 0.0f), {"BoxCollider"});
        TransformOf(floor)->SetLocalScale(Vector3f(100.0f, 1.0f, 100.0f));
        m_Floor = Get<Collider>(floor)->GetInstanceID();
        m_FloorObject = floor->GetInstanceID();
        Morvo::GameObject* ball = Make("ball", Vector3f(10.0f, 3.0f, 0.0f), {"Rigidbody", "SphereCollider"});
        // Without gravity the ball stays at y = 3, so its underside remains just above the
        // particle starting at y = 2.45.
        Get<Rigidbody>(ball)->SetUseGravity(false);
        m_Ball = Get<Collider>(ball)->GetInstanceID();
    }
    void TearDown() override
    {
        // The scheduler is a local of the test body, so its registration is dropped before the
        // world is torn down.
        ParticleSystem::SetJobScheduler(nullptr);
        PhysicsWorldTest::TearDown();
        ParticleSystem::SetFrameInputsSource(nullptr);
    }

    // Falling onto the floor, rising into the ball's underside, and free.
    ParticleSystem* Colliding(int quality)
    {
        Morvo::GameObject* gameObject = Make("particles", Vector3f(0, 0, 0), {});
        auto* system = static_cast<ParticleSystem*>(
            Morvo::AddComponentUnchecked(*gameObject, ClassID::ParticleSystem, nullptr, nullptr));
        // With automatic emission stopped, cleared and disabled, the three records emitted below
        // are the only particles and keep storage indices 0, 1 and 2.
        system->Stop();
        system->Clear();
        system->GetEmissionModule().SetEnabled(false);
        CollisionModule& collision = system->GetCollisionModule();
        collision.SetEnabled(true);
        collision.type = CollisionModule::kWorldCollision;
        collision.quality = quality;
        collision.collisionMessages = true;
        system->Play();
        // At 5 units per second a 0.02 s frame covers 0.1, twice the 0.05 gap to the floor, so the
        // hit falls within one update.
        system->EmitParticle(Record(Vector3f(0.0f, 0.05f, 0.0f), Vector3f(0.0f, -5.0f, 0.0f)));
        system->EmitParticle(Record(Vector3f(10.0f, 2.45f, 0.0f), Vector3f(0.0f, 5.0f, 0.0f)));
        system->EmitParticle(Record(Vector3f(20.0f, 5.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f)));
        return system;
    }

    std::int32_t m_Floor = 0;
    std::int32_t m_FloorObject = 0;
    std::int32_t m_Ball = 0;
};

TEST_F(ParticlePhysicsServiceTest, QualityZeroHitsTheFloorAndTheBodyQualityOneTheFloorOnly)
{
    JobScheduler scheduler(2);
    ParticleSystem::SetJobScheduler(&scheduler);
    ParticleSystem* every = Colliding(0);
    ParticleSystem* budgeted = Colliding(1);
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
    for (ParticleSystem* system : {every, budgeted})
    {
        SCOPED_TRACE(system == every ? "quality 0" : "quality 1");
        const ParticleSystemParticles& p = system->GetParticleStorage();
        ASSERT_EQ(system->GetParticleCount(), 3);
        EXPECT_NEAR(p.velocity[0].y, 5.0f, 1e-3f) << "off the floor";
        EXPECT_GT(p.position[0].y, 0.0f);
        EXPECT_EQ(p.velocity[2], Vector3f(1.0f, 0.0f, 0.0f));
        ScriptParticleCollisionEvent events[2];
        // Events are looked up by the floor's game object but name its collider, hence the two
        // IDs. The buffer holds two, so a second event for the same hit would show.
        ASSERT_EQ(system->GetCollisionEvents(m_FloorObject, events, 2), 1);
        EXPECT_EQ(events[0].colliderID, m_Floor);
        EXPECT_NEAR(events[0].intersection.y, 0.0f, 1e-3f);
    }
    EXPECT_NEAR(every->GetParticleStorage().velocity[1].y, -5.0f, 1e-3f) << "off the ball";
    // Compared exactly, because a particle that hits nothing must keep its velocity bit for bit.
    EXPECT_EQ(budgeted->GetParticleStorage().velocity[1].y, 5.0f) << "static colliders only";
    ASSERT_NE(budgeted->GetCollisionModule().GetVoxelCache(), nullptr);
    // Only the floor hit leaves an entry; the particle passing the ball and the free one add none.
    EXPECT_EQ(budgeted->GetCollisionModule().GetVoxelCache()->ElementCount(), 1u);
}
