/*
 * Tests how particles respond to collisions, either with planes taken from transforms or with
 * colliders found by raycasts. The fixture registers a recording component as the collider class;
 * tests build systems, mostly with hand-placed particles, step them by 0.02 s and read the
 * particle arrays. World tests install the fixture's fake raycast service and count its rays to
 * see how quality, budget and voxel cache interact. Collision messages land in g_Heard, and
 * g_OnHeard lets a test act on a receiver in the middle of delivery. Both are globals, so the
 * fixture resets them around each test.
 */
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/ParticleCollisionVoxelCache.h"
#include "Runtime/Particles/Tests/FakeRaycastService.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// The game objects that heard OnParticleCollision, and the game object each heard of.
std::vector<std::pair<std::int32_t, std::int32_t>> g_Heard;
// What a receiver does after it heard a collision (a script's reply).
std::function<void(Component&)> g_OnHeard;

// Takes the place of the collider component under ClassID::WorldParticleCollider. It has no shape:
// it hears messages and supplies an instance ID that the fake service can report as the collider
// it hit.
class CollisionRecorder : public Component
{
public:
    CollisionRecorder(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::WorldParticleCollider; }
    static void InitializeClass()
    {
        RegisterMessageCallback(ClassID::WorldParticleCollider, kOnParticleCollision,
                                [](Object* receiver, int, MessageData& data) {
                                    auto* other = static_cast<Object*>(data.GetPointer());
                                    // Stores the game object's ID rather than the component's, so
                                    // tests compare pairs of game objects; a null other becomes 0.
                                    g_Heard.emplace_back(static_cast<Component*>(receiver)->GetGameObjectInstanceID(),
                                                         other != nullptr ? other->GetInstanceID() : 0);
                                    // Runs last because the reply may destroy the receiver, which
                                    // must not be touched afterwards.
                                    if (g_OnHeard)
                                        g_OnHeard(*static_cast<Component*>(receiver));
                                },
                                ClassID::GameObject);
    }
};

Object* ProduceRecorder(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(CollisionRecorder, label)(label, mode);
}

// A unit quaternion holds half the angle: a quarter turn gives z = w = 0.7071 and takes +y to -x;
// a half turn gives z = 1 with w near 0 and takes +y to -y.
Quaternionf AboutZ(float radians)
{
    return Quaternionf(0.0f, 0.0f, std::sin(radians * 0.5f), std::cos(radians * 0.5f));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

class ParticleCollisionTest : public ParticleSystemTest
{
protected:
    void SetUp() override
    {
        g_Heard.clear();
        // Has to be in place before Listener adds a component of this class; InitializeClass,
        // passed here, registers the message callback.
        SetClassImplementation(ClassID::WorldParticleCollider, {static_cast<int>(sizeof(CollisionRecorder)),
                                                                &ProduceRecorder, &CollisionRecorder::InitializeClass,
                                                                nullptr, nullptr});
        ParticleSystemTest::SetUp();
        // Set after the base SetUp, so nothing there replaces it. Speed 5 then moves 0.1 a frame,
        // which the start heights in the tests count on.
        Inputs().deltaTime = 0.02f;
    }
    void TearDown() override
    {
        // Cleared before the base TearDown, so no message sent while objects go away can run a
        // test's reply.
        g_OnHeard = nullptr;
        ParticleSystemTest::TearDown();
        // The interface was given the address of m_Service, a member of this fixture, so it has to
        // be dropped before the fixture is destroyed.
        RaycastInterface::Set(nullptr);
    }

    // A playing system without emission, colliding in the given mode, holding the particles given.
    ParticleSystem* Colliding(int type, std::initializer_list<ParticleSystemParticle> particles, const char* name = "system")
    {
        ParticleSystem* system = MakeSystem(name);
        // Without emission the system holds just the particles passed in, so tests can index them
        // in the order given.
        system->GetEmissionModule().SetEnabled(false);
        CollisionModule& collision = system->GetCollisionModule();
        collision.SetEnabled(true);
        collision.type = type;
        system->Play();
        for (const ParticleSystemParticle& particle : particles)
            system->EmitParticle(particle);
        return system;
    }

    // The plane passes through the position with the transform's up axis as its normal, so an
    // identity rotation gives a floor facing +y.
    static Morvo::GameObject* PlaneObject(const char* name, const Vector3f& position, const Quaternionf& rotation)
    {
        Morvo::GameObject* plane = Morvo::GameObject::CreateWithComponents(name, "Transform", nullptr);
        auto* transform = static_cast<Transform*>(plane->GetTransformComponent());
        transform->SetPositionAndRotation(position, rotation);
        return plane;
    }

    // A game object that hears particle collisions; its recorder's ID stands for its collider.
    static Component* Listener(Morvo::GameObject& gameObject)
    {
        return Morvo::AddComponentUnchecked(gameObject, ClassID::WorldParticleCollider, nullptr, nullptr);
    }

    // gtest builds a new fixture for each test, so shapes and ray counts start fresh. It has no
    // effect until a test passes it to RaycastInterface::Set.
    FakeRaycastService m_Service;
};

// --- Planes ---

TEST_F(ParticleCollisionTest, PlaneResponseFollowsBounceDampenEnergyLossAndKillSpeed)
{
    // One step of 0.02 s takes (0, 0.05, 0) moving (1, -5, 0) to y = -0.05, through the floor y = 0.
    struct Case
    {
        const char* name;
        // Scales the reversed normal speed: -5 becomes 5 at bounce 1, 10 at 2 and 0 at 0, while
        // the speed of 1 along the plane stays.
        float bounce;
        float dampen;
        float energyLoss;
        // Compared with the speed after the response: (1, 5) is about 5.1 and lives at 5, while
        // dampen 0.5 leaves (0.5, 2.5), about 2.55, and dies. The incoming speed of 5.1 would have
        // let both live.
        float minKillSpeed;
        bool survives;
        Vector3f velocity;
    } cases[] = {
        {"bounce 1 reflects", 1.0f, 0.0f, 0.0f, 0.0f, true, Vector3f(1.0f, 5.0f, 0.0f)},
        {"bounce 0 slides", 0.0f, 0.0f, 0.0f, 0.0f, true, Vector3f(1.0f, 0.0f, 0.0f)},
        {"bounce 2 doubles the normal speed", 2.0f, 0.0f, 0.0f, 0.0f, true, Vector3f(1.0f, 10.0f, 0.0f)},
        {"dampen scales both parts", 1.0f, 0.5f, 0.0f, 0.0f, true, Vector3f(0.5f, 2.5f, 0.0f)},
        {"energy loss 1 kills at the first hit", 1.0f, 0.0f, 1.0f, 0.0f, false, {}},
        {"faster than the kill speed lives", 1.0f, 0.0f, 0.0f, 5.0f, true, Vector3f(1.0f, 5.0f, 0.0f)},
        {"slower than the kill speed dies", 1.0f, 0.5f, 0.0f, 5.0f, false, {}},
    };
    // Planes are named by the transform's instance ID, not by pointer; one floor serves all the
    // cases.
    const std::int32_t floorID = PlaneObject("floor", Vector3f(0, 0, 0), Quaternionf::Identity())->GetTransformComponent()->GetInstanceID();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleSystem* system = Colliding(CollisionModule::kPlaneCollision,
                                           {MovingParticle(Vector3f(0.0f, 0.05f, 0.0f), Vector3f(1.0f, -5.0f, 0.0f)),
                                            // Resting on the plane: n · v = 0, never pushed out.
                                            MovingParticle(Vector3f(3.0f, 0.01f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f))});
        CollisionModule& collision = system->GetCollisionModule();
        collision.planes[0] = floorID;
        collision.bounce = c.bounce;
        collision.dampen = c.dampen;
        collision.energyLossOnCollision = c.energyLoss;
        collision.minKillSpeed = c.minKillSpeed;
        RunFrames(1);
        const ParticleSystemParticles& p = system->GetParticleStorage();
        ASSERT_EQ(system->GetParticleCount(), c.survives ? 2 : 1);
        // When particle 0 dies, the resting one moves into its place.
        const std::size_t resting = c.survives ? 1 : 0;
        EXPECT_FLOAT_EQ(p.position[resting].x, 3.02f);
        EXPECT_FLOAT_EQ(p.position[resting].y, 0.01f);
        EXPECT_EQ(p.velocity[resting], Vector3f(1.0f, 0.0f, 0.0f));
        if (c.survives)
        {
            EXPECT_NEAR(p.velocity[0].x, c.velocity.x, 1e-5f);
            EXPECT_NEAR(p.velocity[0].y, c.velocity.y, 1e-5f);
            EXPECT_GE(p.position[0].y, 0.01f - 1e-5f) << "out of the plane";
            // Only the frame time is spent: energy loss is 0 in the cases that survive.
            EXPECT_EQ(p.lifetime[0], 5.0f - 0.02f);
        }
        EXPECT_FALSE(p.UsesCollisionEvents()) << "plane hits name no collider";
        // Gone before the next case, so RunFrames steps one of these systems at a time.
        DestroyObjectImmediate(system->GetGameObject());
    }
}

TEST_F(ParticleCollisionTest, PlaneSlotsSkipWhatIsGoneOrUnusableAndFollowTheEmitter)
{
    Morvo::GameObject* a = PlaneObject("a", Vector3f(0, 1, 0), Quaternionf::Identity());
    Morvo::GameObject* gone = PlaneObject("gone", Vector3f(0, 2, 0), Quaternionf::Identity());
    Morvo::GameObject* nanPlane = PlaneObject("nan", Vector3f(0, 0, 0), Quaternionf::Identity());
    Morvo::GameObject* c = PlaneObject("c", Vector3f(0, 3, 0), AboutZ(float(M_PI) * 0.5f));
    static_cast<Transform*>(nanPlane->GetTransformComponent())->SetPosition(Vector3f(kNaN, 0, 0));
    ParticleSystem* system = Colliding(CollisionModule::kPlaneCollision, {});
    CollisionModule& collision = system->GetCollisionModule();
    collision.planes[0] = a->GetTransformComponent()->GetInstanceID();
    collision.planes[1] = gone->GetTransformComponent()->GetInstanceID();
    collision.planes[2] = nanPlane->GetTransformComponent()->GetInstanceID();
    // A slot naming an object that is no transform.
    collision.planes[3] = system->GetInstanceID();
    // Slot 4 is not set, so finding c shows that an unset slot is skipped and does not end the
    // list.
    collision.planes[5] = c->GetTransformComponent()->GetInstanceID();
    // Destroyed after its ID was stored, so slot 1 names an object that no longer exists.
    DestroyObjectImmediate(gone);

    // World simulation: the planes as they stand. c is turned a quarter about z: its up is -x.
    system->GetReadOnlyState().moveWithTransform = false;
    // Called directly instead of through RunFrames, because PostUpdate frees the planes and they
    // have to be inspected before that.
    system->PreUpdate(0.02f, false);
    const dynamic_array<ParticleCollisionPlane>& planes = system->GetState().planes;
    // Only a and c are left, packed in slot order. The distance is minus the dot product of normal
    // and point: a at y = 1 gives -1; c has normal (-1, 0, 0) and point (0, 3, 0), which gives 0.
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_EQ(planes[0].normal, Vector3f(0, 1, 0));
    EXPECT_EQ(planes[0].distance, -1.0f);
    EXPECT_NEAR(planes[1].normal.x, -1.0f, 1e-6f);
    EXPECT_NEAR(planes[1].distance, 0.0f, 1e-6f);
    system->PostUpdate();
    EXPECT_EQ(system->GetState().planes.capacity(), 0u) << "freed after the frame";

    // Local simulation: the planes in the emitter's frame, which is raised by 5 and turned.
    system->GetReadOnlyState().moveWithTransform = true;
    // Plane a's point (0, 1, 0) is 4 below the emitter. The half turn makes that (0, 4, 0) locally
    // with normal (0, -1, 0), so the distance is -(-1 * 4) = 4.
    TransformOf(system)->SetPositionAndRotation(Vector3f(0, 5, 0), AboutZ(float(M_PI)));
    system->PreUpdate(0.02f, false);
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_NEAR(planes[0].normal.y, -1.0f, 1e-6f) << "the emitter is upside down";
    EXPECT_NEAR(planes[0].distance, 4.0f, 1e-5f);
    system->PostUpdate();
}

// --- World collision through the raycast service ---

TEST_F(ParticleCollisionTest, QualityZeroRaycastsEveryParticleAgainstStaticAndDynamicColliders)
{
    RaycastInterface::Set(&m_Service);
    m_Service.floor.collider = 11;
    // The sphere's lowest point is y = 2.5; the second particle would climb from 2.45 to 2.55 in a
    // step and hits it. The third flies clear of both shapes.
    m_Service.sphere = {true, Vector3f(10.0f, 3.0f, 0.0f), 0.5f, 0, 21, 22};
    for (float voxelSize : {0.5f, 0.0f, -1.0f})
    {
        // A voxel size of 0 or below leaves the cache no voxels: quality 1 then raycasts as 0 does.
        SCOPED_TRACE(voxelSize);
        ParticleSystem* system = Colliding(CollisionModule::kWorldCollision,
                                           {MovingParticle(Vector3f(0.0f, 0.05f, 0.0f), Vector3f(0.0f, -5.0f, 0.0f)),
                                            MovingParticle(Vector3f(10.0f, 2.45f, 0.0f), Vector3f(0.0f, 5.0f, 0.0f)),
                                            MovingParticle(Vector3f(20.0f, 5.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f))});
        system->GetCollisionModule().voxelSize = voxelSize;
        // Size 0.5 runs at quality 0 and the other two sizes at quality 1, yet all three passes
        // expect the same rays, bounces and missing cache.
        system->GetCollisionModule().quality = voxelSize > 0.0f ? 0 : 1;
        m_Service.ResetCounts();
        RunFrames(1);
        EXPECT_EQ(m_Service.Rays(), 3);
        EXPECT_EQ(m_Service.Batches(), 1);
        const ParticleSystemParticles& p = system->GetParticleStorage();
        ASSERT_EQ(system->GetParticleCount(), 3);
        EXPECT_NEAR(p.velocity[0].y, 5.0f, 1e-5f) << "off the floor";
        EXPECT_GT(p.position[0].y, 0.0f);
        EXPECT_NEAR(p.velocity[1].y, -5.0f, 1e-5f) << "off the body's sphere";
        EXPECT_LT(p.position[1].y, 2.5f);
        EXPECT_EQ(p.velocity[2], Vector3f(1.0f, 0.0f, 0.0f));
        EXPECT_EQ(system->GetCollisionModule().GetVoxelCache(), nullptr) << "quality 0 keeps no cache";
        DestroyObjectImmediate(system->GetGameObject());
    }
}

TEST_F(ParticleCollisionTest, BudgetedQualitiesShareRaysMoveTheirCursorAndHitStaticCollidersOnly)
{
    RaycastInterface::Set(&m_Service);
    m_Service.floor.collider = 11;
    struct Case
    {
        int quality;
        // Expected rays per frame. With ten particles and a budget of 3 the window stops at the
        // last particle instead of wrapping: 3 + 3 + 3 + 1 = 10, then it starts over.
        std::vector<int> rays;
    } cases[] = {
        {1, {3, 3, 3, 1, 3, 3, 3, 1, 3, 3}},
        // Every fifth frame only.
        {2, {0, 0, 0, 0, 3, 0, 0, 0, 0, 3}},
    };
    Inputs().raycastBudget = 3;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.quality);
        ParticleSystem* system = Colliding(CollisionModule::kWorldCollision, {});
        // Particles at rest at height 100 hit nothing, so only budget and quality shape the ray
        // counts.
        for (int i = 0; i < 10; ++i)
            system->EmitParticle(MovingParticle(Vector3f(float(i), 100.0f, 0.0f), Vector3f(0, 0, 0), 100.0f));
        system->GetCollisionModule().quality = c.quality;
        std::vector<int> rays;
        for (std::size_t frame = 0; frame < c.rays.size(); ++frame)
        {
            m_Service.ResetCounts();
            RunFrames(1);
            rays.push_back(m_Service.Rays());
        }
        EXPECT_EQ(rays, c.rays);
        // A system left alive could add rays of its own to the next case's counts.
        DestroyObjectImmediate(system->GetGameObject());
    }

    // Static only: a body's sphere in the way is passed through.
    m_Service.sphere = {true, Vector3f(10.0f, 3.0f, 0.0f), 0.5f, 0, 21, 22};
    // Enough for both particles, so the one under the sphere passes through because of quality 1
    // and not for lack of a ray.
    Inputs().raycastBudget = 100;
    ParticleSystem* system = Colliding(CollisionModule::kWorldCollision,
                                       {MovingParticle(Vector3f(0.0f, 0.05f, 0.0f), Vector3f(0.0f, -5.0f, 0.0f)),
                                        MovingParticle(Vector3f(10.0f, 2.45f, 0.0f), Vector3f(0.0f, 5.0f, 0.0f))});
    system->GetCollisionModule().quality = 1;
    RunFrames(1);
    const ParticleSystemParticles& p = system->GetParticleStorage();
    EXPECT_NEAR(p.velocity[0].y, 5.0f, 1e-5f);
    // The same start at quality 0 turns round at the sphere, to -5.
    EXPECT_EQ(p.velocity[1].y, 5.0f);
}

TEST_F(ParticleCollisionTest, CachedHitsAnswerTheParticlesOutsideTheWindowAndABudgetOfZero)
{
    RaycastInterface::Set(&m_Service);
    m_Service.floor.collider = 11;
    Inputs().raycastBudget = 3;
    // Ten particles falling through the floor inside one voxel of size 0.5 (x and z below 0.5,
    // previous y below 2), one more in that voxel far enough above the floor not to reach it.
    auto falling = [](int i) { return MovingParticle(Vector3f(0.1f + 0.03f * i, 0.05f, 0.25f), Vector3f(0.0f, -5.0f, 0.0f)); };
    ParticleSystem* system = Colliding(CollisionModule::kWorldCollision, {});
    system->GetCollisionModule().quality = 1;
    // x runs from 0.1 to 0.1 + 0.03 * 9 = 0.37, so all ten stay in the voxel.
    for (int i = 0; i < 10; ++i)
        system->EmitParticle(falling(i));
    system->EmitParticle(MovingParticle(Vector3f(0.2f, 1.5f, 0.25f), Vector3f(0.0f, -5.0f, 0.0f)));
    RunFrames(1);
    // Particles 0 to 2 get the rays; 3 to 9 bounce from the hit left in the shared voxel, which is
    // why the cache needs just one element.
    EXPECT_EQ(m_Service.Rays(), 3);
    // The next frame's window would start at particle 3.
    EXPECT_EQ(system->GetState().rayCursor, 3);
    ASSERT_NE(system->GetCollisionModule().GetVoxelCache(), nullptr);
    EXPECT_EQ(system->GetCollisionModule().GetVoxelCache()->ElementCount(), 1u);
    const ParticleSystemParticles& p = system->GetParticleStorage();
    ASSERT_EQ(system->GetParticleCount(), 11);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(p.velocity[i].y, 5.0f, 1e-5f) << i;
    EXPECT_EQ(p.velocity[10].y, -5.0f) << "a cached hit is no contact until the step reaches the surface";

    // No budget: no rays at all, the cache alone answers.
    Inputs().raycastBudget = 0;
    // Clear removes the particles, but the cached hit has to outlast it, since no ray can renew it
    // at budget 0.
    system->Clear();
    system->Play();
    for (int i = 0; i < 4; ++i)
        system->EmitParticle(falling(i));
    m_Service.ResetCounts();
    RunFrames(1);
    EXPECT_EQ(m_Service.Rays(), 0);
    ASSERT_EQ(system->GetParticleCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(system->GetParticleStorage().velocity[i].y, 5.0f, 1e-5f) << i;
}

TEST_F(ParticleCollisionTest, MessagesReachBothGameObjectsAndOffFreesTheStore)
{
    RaycastInterface::Set(&m_Service);
    Morvo::GameObject* floor = Morvo::GameObject::CreateWithComponents("floor", "Transform", nullptr);
    // The service reports this recorder as the collider, so the hit leads back to a game object
    // that can receive the message.
    m_Service.floor.collider = Listener(*floor)->GetInstanceID();
    ParticleSystem* system = Colliding(CollisionModule::kWorldCollision,
                                       {MovingParticle(Vector3f(0.0f, 0.05f, 0.0f), Vector3f(0.0f, -5.0f, 0.0f))});
    Listener(*system->GetGameObject());
    system->GetCollisionModule().collisionMessages = true;
    RunFrames(1);
    const std::int32_t floorID = floor->GetInstanceID();
    const std::int32_t selfID = system->GetGameObjectInstanceID();
    // Each pair is the receiver, then the one it heard of: the system's object is told first, the
    // floor second.
    ASSERT_EQ(g_Heard.size(), 2u);
    EXPECT_EQ(g_Heard[0], std::make_pair(selfID, floorID));
    EXPECT_EQ(g_Heard[1], std::make_pair(floorID, selfID));
    ScriptParticleCollisionEvent events[2];
    ASSERT_EQ(system->GetCollisionEvents(floorID, events, 2), 1);
    // The contact lies just above the surface, not at y = 0; the tolerance is tight enough to tell
    // the two apart.
    EXPECT_NEAR(events[0].intersection.y, 0.00001f, 1e-6f);
    EXPECT_EQ(events[0].normal, Vector3f(0, 1, 0));
    EXPECT_EQ(events[0].velocity, Vector3f(0, -5, 0)) << "the velocity before the bounce";
    EXPECT_EQ(events[0].colliderID, m_Service.floor.collider);

    system->GetCollisionModule().collisionMessages = false;
    // Joins as index 1, behind the particle that already bounced.
    system->EmitParticle(MovingParticle(Vector3f(0.0f, 0.05f, 0.0f), Vector3f(0.0f, -5.0f, 0.0f)));
    g_Heard.clear();
    RunFrames(1);
    EXPECT_TRUE(g_Heard.empty());
    const ParticleSystemParticles& p = system->GetParticleStorage();
    EXPECT_FALSE(p.UsesCollisionEvents());
    // Capacity and not just size: switching messages off has to release both event buffers.
    EXPECT_EQ(p.collisionEvents.Readable().capacity() + p.collisionEvents.Writable().capacity(), 0u);
    EXPECT_NEAR(p.velocity[1].y, 5.0f, 1e-5f) << "still bouncing";
}

TEST_F(ParticleCollisionTest, ReceiversMayDestroyOrDeactivateWhatTheyHearOf)
{
    RaycastInterface::Set(&m_Service);
    const struct
    {
        const char* name;
        void (*reply)(Component&);
        // A destroyed system's game object is gone before its message to the floor; a
        // deactivated one still tells it, once.
        std::size_t heard;
    } cases[] = {
        {"destroy the game object", [](Component& c) { DestroyObjectImmediate(c.GetGameObject()); }, 2},
        {"deactivate the game object", [](Component& c) { c.GetGameObject()->SetActive(false); }, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Heard.clear();
        Morvo::GameObject* floor = Morvo::GameObject::CreateWithComponents("floor", "Transform", nullptr);
        m_Service.floor.collider = Listener(*floor)->GetInstanceID();
        ParticleSystem* systems[2];
        for (ParticleSystem*& system : systems)
        {
            system = Colliding(CollisionModule::kWorldCollision,
                               {MovingParticle(Vector3f(0.0f, 0.05f, 0.0f), Vector3f(0.0f, -5.0f, 0.0f))});
            Listener(*system->GetGameObject());
            system->GetCollisionModule().collisionMessages = true;
        }
        const std::int32_t floorID = floor->GetInstanceID();
        // Taken now, because the system may be destroyed by the time the pairs are compared.
        const std::int32_t secondID = systems[1]->GetGameObjectInstanceID();
        // Every receiver but the floor replies: both systems hear first and go.
        g_OnHeard = [floorID, reply = c.reply](Component& receiver) {
            if (receiver.GetGameObjectInstanceID() != floorID)
                reply(receiver);
        };
        RunFrames(2);
        // Dropped before the clean-up below and the next case, so the reply acts during these two
        // frames only.
        g_OnHeard = nullptr;
        // Destroying allows one message per system, 2 in all; deactivating lets each system's
        // message to the floor through as well, 4 in all. The second frame adds nothing in either
        // case.
        EXPECT_EQ(g_Heard.size(), c.heard);
        EXPECT_NE(std::find(g_Heard.begin(), g_Heard.end(), std::make_pair(secondID, floorID)), g_Heard.end())
            << "the second system is still told after the first went";
        DestroyObjectImmediate(floor);
    }
}

TEST_F(ParticleCollisionTest, LocalSimulationCastsInTheWorldAndAnswersInTheEmittersFrame)
{
    RaycastInterface::Set(&m_Service);
    Morvo::GameObject* floor = Morvo::GameObject::CreateWithComponents("floor", "Transform", nullptr);
    m_Service.floor.collider = Listener(*floor)->GetInstanceID();
    // The emitter hangs 10 above the floor upside down: local +y is world -y.
    ParticleSystem* system = MakeSystem();
    // Local y = 9.95 is world y = 10 - 9.95 = 0.05, and the local speed +5 is a world fall of 5.
    // The floor lies at local y = 10.
    TransformOf(system)->SetPositionAndRotation(Vector3f(0, 10, 0), AboutZ(float(M_PI)));
    system->GetEmissionModule().SetEnabled(false);
    system->GetCollisionModule().SetEnabled(true);
    system->GetCollisionModule().type = CollisionModule::kWorldCollision;
    system->GetCollisionModule().collisionMessages = true;
    system->Play();
    system->EmitParticle(MovingParticle(Vector3f(0.0f, 9.95f, 0.0f), Vector3f(0.0f, 5.0f, 0.0f)));
    RunFrames(1);
    const ParticleSystemParticles& p = system->GetParticleStorage();
    ASSERT_EQ(system->GetParticleCount(), 1);
    // Minus in the emitter's frame is up in the world, away from the floor; staying below local y
    // = 10 means staying above it.
    EXPECT_NEAR(p.velocity[0].y, -5.0f, 1e-4f);
    EXPECT_LT(p.position[0].y, 10.0f);
    ScriptParticleCollisionEvent events[1];
    ASSERT_EQ(system->GetCollisionEvents(floor->GetInstanceID(), events, 1), 1);
    EXPECT_NEAR(events[0].intersection.y, 0.0f, 1e-4f) << "events are in the world";
    EXPECT_NEAR(events[0].normal.y, 1.0f, 1e-5f);
    EXPECT_NEAR(events[0].velocity.y, -5.0f, 1e-4f);
}

TEST_F(ParticleCollisionTest, NaNAndFarAwayParticlesNeverSpreadNaNOrBreakTheCache)
{
    RaycastInterface::Set(&m_Service);
    m_Service.floor.collider = 11;
    Inputs().raycastBudget = 10;
    Morvo::GameObject* floor = PlaneObject("floor", Vector3f(0, 0, 0), Quaternionf::Identity());
    for (int type : {CollisionModule::kPlaneCollision, CollisionModule::kWorldCollision})
    {
        SCOPED_TRACE(type);
        // By index: NaN position, far away, NaN in one velocity axis, and a sound one. 1e38 is
        // finite, but its square overflows float to infinity, and infinity minus infinity would
        // give NaN.
        ParticleSystem* system = Colliding(type, {MovingParticle(Vector3f(kNaN, 0.05f, 0.0f), Vector3f(0.0f, -5.0f, 0.0f)),
                                                  MovingParticle(Vector3f(1e38f, 1e38f, 1e38f), Vector3f(1e38f, 0.0f, 0.0f)),
                                                  MovingParticle(Vector3f(0.0f, 0.05f, 0.0f), Vector3f(0.0f, -5.0f, kNaN)),
                                                  MovingParticle(Vector3f(0.2f, 0.05f, 0.2f), Vector3f(0.0f, -5.0f, 0.0f))});
        system->GetCollisionModule().planes[0] = floor->GetTransformComponent()->GetInstanceID();
        system->GetCollisionModule().quality = 1;
        RunFrames(3);
        const ParticleSystemParticles& p = system->GetParticleStorage();
        ASSERT_EQ(system->GetParticleCount(), 4);
        EXPECT_TRUE(IsFinite(p.position[3]));
        EXPECT_NEAR(p.velocity[3].y, 5.0f, 1e-5f) << "the sound particle still bounces";
        EXPECT_TRUE(std::isnan(p.position[0].x)) << "NaN stays where it was";
        EXPECT_FALSE(std::isnan(p.velocity[1].x) || std::isnan(p.velocity[1].y)) << "no NaN from far away";
        EXPECT_FALSE(std::isnan(p.position[1].x) || std::isnan(p.position[1].y));
        if (const ParticleCollisionVoxelCache* cache = system->GetCollisionModule().GetVoxelCache())
        {
            // The bound is checked after three frames, so bad positions must not keep adding cells
            // of their own.
            EXPECT_LE(cache->ElementCount(), 2u);
        }
        DestroyObjectImmediate(system->GetGameObject());
    }
}

TEST_F(ParticleCollisionTest, CollisionJobsOfManySystemsCastConcurrently)
{
    RaycastInterface::Set(&m_Service);
    m_Service.floor.collider = 11;
    m_Service.sphere = {true, Vector3f(0.0f, 8.0f, 0.0f), 1.0f, 0, 21, 22};
    // Four of the systems, 50 particles each, run at quality 1, so 200 covers a ray for each of
    // those particles.
    Inputs().raycastBudget = 200;
    JobScheduler scheduler(4);
    // The system class is handed a pointer to a local scheduler, so it has to be reset before the
    // scheduler goes out of scope; TearDown runs only after that.
    ParticleSystem::SetJobScheduler(&scheduler);
    std::vector<ParticleSystem*> systems;
    for (int s = 0; s < 8; ++s)
    {
        ParticleSystem* system = Colliding(CollisionModule::kWorldCollision, {}, "system");
        system->GetCollisionModule().quality = s % 2;
        // Start heights run from 0.05 to 0.099 and a step drops 0.1, so every particle would cross
        // the floor in the first frame.
        for (int i = 0; i < 50; ++i)
            system->EmitParticle(MovingParticle(Vector3f(0.01f * i, 0.05f + 0.001f * i, 0.1f * s), Vector3f(0.0f, -5.0f, 0.0f)));
        systems.push_back(system);
    }
    RunFrames(5);
    for (ParticleSystem* system : systems)
    {
        const ParticleSystemParticles& p = system->GetParticleStorage();
        ASSERT_EQ(system->GetParticleCount(), 50);
        for (int i = 0; i < 50; ++i)
            EXPECT_GT(p.position[i].y, 0.0f);
    }
    // Eight systems over five frames: more than 8 batches shows that casting went on after one
    // batch each.
    EXPECT_GT(m_Service.Batches(), 8);
    ParticleSystem::SetJobScheduler(nullptr);
}
