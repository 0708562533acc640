/*
 * Checks how particles bounce off, die on and report hits with a flat floor at y = 0, using a
 * stand-alone raycast service in place of physics. The fixture installs that service and a ground
 * object whose component ID each hit reports. Tests emit particles by hand, run one update and
 * compare the particles left. Recorder components write the messages they hear into a global list,
 * which shows who was told and in which order. SetUp must clear that list and the destroy flag,
 * because both outlive a single test.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/Legacy/Tests/LegacyParticlesTestSupport.h"
#include "Runtime/Particles/Legacy/WorldParticleCollider.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace
{
// The game objects that heard OnParticleCollision and the game object each heard of.
std::vector<std::pair<std::int32_t, std::int32_t>> g_Heard;
// When set, a game object that hears of a collision is destroyed at once.
bool g_DestroyOnHearing = false;

// A component that records the collision messages of its game object (under a class this library
// does not register).
constexpr int kRecorderClass = ClassID::LineRenderer;
// Borrows an existing class ID, so it can be added like other components. Its callback captures
// nothing, which is why the results go to globals.
class CollisionRecorder : public Morvo::Component
{
public:
    CollisionRecorder(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    int GetClassIDVirtual() const override { return kRecorderClass; }
    static void InitializeClass()
    {
        // The last argument names the type the message must carry, a game object; the collider
        // sends its pointer with the same class ID, so the cast below fits.
        RegisterMessageCallback(kRecorderClass, kOnParticleCollision,
                                [](Object* receiver, int, MessageData& data) {
                                    auto* other = static_cast<Object*>(data.GetPointer());
                                    auto* self = static_cast<Morvo::Component*>(receiver);
                                    // IDs are stored instead of pointers, since either object may
                                    // be destroyed before the test compares them. A null partner
                                    // is recorded as 0.
                                    g_Heard.emplace_back(self->GetGameObjectInstanceID(),
                                                         other != nullptr ? other->GetInstanceID() : 0);
                                    // Must come after the entry is recorded, because self is gone
                                    // once its game object is destroyed.
                                    if (g_DestroyOnHearing)
                                        DestroyObjectImmediate(self->GetGameObject());
                                },
                                ClassID::GameObject);
    }
};

Object* ProduceRecorder(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(CollisionRecorder, label)(label, mode);
}

// The floor y = 0, hit from above on layer 0, as the given collider.
class FloorRaycasts final : public RaycastInterface
{
public:
    std::int32_t collider = 0;
    // Counts calls, misses included, so a test can tell a skipped particle from one whose ray
    // found nothing.
    int rays = 0;

    int BatchRaycast(const RaySegment*, int, RaycastHitRecord*, std::uint32_t, int) override { return 0; }
    bool Raycast(const Ray& ray, float maximumDistance, std::uint32_t layerMask, RaycastHitRecord& hit) override
    {
        ++rays;
        // Written as a negated comparison so that a NaN direction misses as well. Level and rising
        // rays miss, and so does a start below the floor.
        if ((layerMask & 1u) == 0 || !(ray.direction.y < 0.0f) || ray.origin.y < 0.0f)
            return false;
        // Holds for a unit direction: from y = 0.5 straight down, the distance is 0.5.
        const float distance = ray.origin.y / -ray.direction.y;
        if (distance > maximumDistance)
            return false;
        hit.point = ray.GetPoint(distance);
        // Removes rounding left by GetPoint, so the expected heights depend only on the particle's
        // size.
        hit.point.y = 0.0f;
        hit.normal = Vector3f(0.0f, 1.0f, 0.0f);
        hit.distance = distance;
        // This has to be a component's instance ID, because the collider looks up the component
        // and goes from there to its game object.
        hit.collider = collider;
        hit.rigidbody = collider;
        return true;
    }
};

class WorldParticleColliderTest : public ParticleEmitterTest
{
protected:
    void SetUp() override
    {
        g_Heard.clear();
        g_DestroyOnHearing = false;
        // The class needs its producer and callback in place before the ground below gets a
        // recorder.
        SetClassImplementation(kRecorderClass, {static_cast<int>(sizeof(CollisionRecorder)), &ProduceRecorder,
                                                &CollisionRecorder::InitializeClass, nullptr, nullptr});
        ParticleEmitterTest::SetUp();
        RaycastInterface::Set(&m_Floor);
        Morvo::GameObject* ground = Morvo::CreateGameObject("ground");
        m_Ground = AddComponentUnchecked(*ground, kRecorderClass, nullptr, nullptr);
        m_Floor.collider = m_Ground->GetInstanceID();
    }
    void TearDown() override
    {
        ParticleEmitterTest::TearDown();
        // The service is a member of this fixture, so the global pointer must be cleared before
        // the fixture goes away.
        RaycastInterface::Set(nullptr);
    }

    // A silent emitter with a collider, and a recorder beside them.
    WorldParticleCollider* MakeColliding(EllipsoidParticleEmitter*& emitter)
    {
        // Emission is off so that the particles in a test are just the ones it emits itself.
        emitter = MakeEmitter();
        emitter->SetEmit(false);
        AddComponentUnchecked(*emitter->GetGameObject(), kRecorderClass, nullptr, nullptr);
        return static_cast<WorldParticleCollider*>(
            AddComponentUnchecked(*emitter->GetGameObject(), ClassID::WorldParticleCollider, nullptr, nullptr));
    }

    static void Falling(EllipsoidParticleEmitter* emitter, float x, float energy = 5.0f)
    {
        // Over 0.1 seconds the step is 1 down, so the ray starts at y = 0.5 and meets the floor
        // halfway to the particle at -0.5.
        emitter->EmitOne(Vector3f(x, -0.5f, 0.0f), Vector3f(0.0f, -10.0f, 0.0f), 1.0f, energy, ColorRGBA8(), 0.0f, 0.0f);
    }

    FloorRaycasts m_Floor;
    Morvo::Component* m_Ground = nullptr;
};

TEST_F(WorldParticleColliderTest, HitsReflectDampCostEnergyAndKill)
{
    // kept is the particle count after the update; with 0 the three expected values are not read.
    struct Case
    {
        const char* name;
        float bounce, energyLoss, minKill;
        std::uint32_t layers;
        float velocityY;
        int kept;
        float expectedVelocityY, expectedY, expectedEnergy;
    };
    // Each kept hit ends at y = 0.51, which is 0.51 times size 1 above the floor. Half bounce: -10
    // becomes -5, is mirrored to 5, and energy drops from 5 to 3. Speed 0 survives a kill speed of
    // 0 because the comparison is strict, but not 0.1. Energy that reaches exactly 0 kills. The
    // last two rows get no hit, one because layer 0 is masked out and one because a zero step
    // casts no ray, so the particle stays at -0.5.
    const Case cases[] = {
        {"full bounce", 1.0f, 0.0f, 0.0f, ~0u, -10.0f, 1, 10.0f, 0.51f, 5.0f},
        {"half bounce, energy cost", 0.5f, 2.0f, 0.0f, ~0u, -10.0f, 1, 5.0f, 0.51f, 3.0f},
        {"stopped on the surface", 0.0f, 0.0f, 0.0f, ~0u, -10.0f, 1, 0.0f, 0.51f, 5.0f},
        {"stopped and too slow", 0.0f, 0.0f, 0.1f, ~0u, -10.0f, 0, 0.0f, 0.0f, 0.0f},
        {"energy spent exactly", 1.0f, 5.0f, 0.0f, ~0u, -10.0f, 0, 0.0f, 0.0f, 0.0f},
        {"layer not hit", 1.0f, 0.0f, 0.0f, ~1u, -10.0f, 1, -10.0f, -0.5f, 5.0f},
        {"at rest", 1.0f, 0.0f, 0.0f, ~0u, 0.0f, 1, 0.0f, -0.5f, 5.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EllipsoidParticleEmitter* emitter = nullptr;
        WorldParticleCollider* collider = MakeColliding(emitter);
        collider->bounceFactor = c.bounce;
        collider->collisionEnergyLoss = c.energyLoss;
        collider->minKillVelocity = c.minKill;
        collider->collidesWith.m_Bits = c.layers;
        emitter->EmitOne(Vector3f(0.0f, -0.5f, 0.0f), Vector3f(0.0f, c.velocityY, 0.0f), 1.0f, 5.0f, ColorRGBA8(), 0.0f,
                         0.0f);
        emitter->UpdateEmitter(0.1f);
        ASSERT_EQ(emitter->GetParticleCount(), c.kept);
        if (c.kept == 1)
        {
            const EmitterParticle& p = emitter->GetParticles()[0];
            EXPECT_NEAR(p.velocity.y, c.expectedVelocityY, 1e-5f);
            EXPECT_NEAR(p.position.y, c.expectedY, 1e-5f);
            EXPECT_FLOAT_EQ(p.energy, c.expectedEnergy);
        }
        DestroyObjectImmediate(emitter->GetGameObject());
    }
    // Every emitter above had a recorder beside it, so a sent message would have left an entry.
    EXPECT_TRUE(g_Heard.empty()) << "messages are off by default";
}

TEST_F(WorldParticleColliderTest, AKilledParticlesPlaceIsTestedAgainInTheSamePass)
{
    EllipsoidParticleEmitter* emitter = nullptr;
    WorldParticleCollider* collider = MakeColliding(emitter);
    collider->bounceFactor = 0.0f;
    collider->minKillVelocity = 1.0f;
    Falling(emitter, 1.0f);
    Falling(emitter, 2.0f);
    // Resting at the end: survives, and moves into the first place.
    emitter->EmitOne(Vector3f(3.0f, 4.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f), 1.0f, 5.0f, ColorRGBA8(), 0.0f, 0.0f);
    // Cleared here so that only rays of the pass below count.
    m_Floor.rays = 0;
    emitter->UpdateEmitter(0.1f);
    ASSERT_EQ(emitter->GetParticleCount(), 1);
    // The first kill moves the resting particle into place 0 and leaves the one at x = 2 in place
    // 1. The pass tests place 0 again without a ray, then kills place 1 with the second ray.
    EXPECT_EQ(emitter->GetParticles()[0].position.x, 3.0f);
    EXPECT_EQ(m_Floor.rays, 2) << "the resting particle casts no ray";
}

TEST_F(WorldParticleColliderTest, LocalSpaceParticlesBounceInTheWorldAndStayLocal)
{
    EllipsoidParticleEmitter* emitter = nullptr;
    WorldParticleCollider* collider = MakeColliding(emitter);
    collider->bounceFactor = 1.0f;
    emitter->SetUseWorldSpace(false);
    // Half a turn about z, two units up: local (0, 2.5, 0) is world (0, -0.5, 0).
    auto* transform = static_cast<Transform*>(emitter->GetGameObject()->GetTransformComponent());
    // The half turn flips x and y, so local velocity +10 is -10 in the world and the particle
    // falls onto the floor.
    transform->SetPositionAndRotation(Vector3f(0.0f, 2.0f, 0.0f), Quaternionf(0.0f, 0.0f, 1.0f, 0.0f));
    emitter->EmitOne(Vector3f(0.0f, 2.5f, 0.0f), Vector3f(0.0f, 10.0f, 0.0f), 1.0f, 5.0f, ColorRGBA8(), 0.0f, 0.0f);
    emitter->UpdateEmitter(0.1f);
    ASSERT_EQ(emitter->GetParticleCount(), 1);
    const EmitterParticle& p = emitter->GetParticles()[0];
    // The world result is y = 0.51 moving up at 10. Taking off the offset gives -1.49, and turning
    // back gives local 1.49 and velocity -10.
    EXPECT_NEAR(p.position.y, 1.49f, 1e-5f);
    EXPECT_NEAR(p.velocity.y, -10.0f, 1e-5f);
    EXPECT_NEAR(emitter->GetInfo().bounds.GetMin().y, 1.49f, 1e-5f) << "the bounds grow by the new local position";
}

TEST_F(WorldParticleColliderTest, EachHitTellsBothGameObjectsOwnFirst)
{
    EllipsoidParticleEmitter* emitter = nullptr;
    WorldParticleCollider* collider = MakeColliding(emitter);
    collider->sendCollisionMessage = true;
    Falling(emitter, 0.0f);
    Falling(emitter, 1.0f);
    const std::int32_t self = emitter->GetGameObject()->GetInstanceID();
    const std::int32_t ground = m_Ground->GetGameObjectInstanceID();
    emitter->UpdateEmitter(0.1f);
    // Both hits are gathered first and sent afterwards in particle order, so the pairs follow one
    // another and never mix.
    const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {
        {self, ground}, {ground, self}, {self, ground}, {ground, self}};
    EXPECT_EQ(g_Heard, expected);

    // No raycast service: no collisions, no messages.
    g_Heard.clear();
    RaycastInterface::Set(nullptr);
    Falling(emitter, 2.0f);
    emitter->UpdateEmitter(0.1f);
    EXPECT_TRUE(g_Heard.empty());
}

TEST_F(WorldParticleColliderTest, HandlersMayDestroyTheEmitterOrTheGround)
{
    // The emitter's own game object hears first and destroys itself, in the middle of the frame pass.
    EllipsoidParticleEmitter* emitter = nullptr;
    MakeColliding(emitter)->sendCollisionMessage = true;
    for (int i = 0; i < 3; ++i)
        Falling(emitter, static_cast<float>(i));
    // Taken before the frame, since the emitter pointer must not be used once its game object has
    // destroyed itself.
    const std::int32_t emitterID = emitter->GetGameObject()->GetInstanceID();
    g_DestroyOnHearing = true;
    RunFrames(1, 0.1f);
    EXPECT_EQ(FindObjectByInstanceID(emitterID), nullptr);
    // Three hits were queued. The first message destroys the sender, so the lookup of its ID fails
    // for the ground's half of that pair and for both later hits.
    EXPECT_EQ(g_Heard.size(), 1u) << "nobody is left to tell of the other hits";
    EXPECT_EQ(ParticleEmitter::GetUpdateListCount(), 0);

    // Only the ground listens: it goes at the first hit, the later hits find no collider.
    g_Heard.clear();
    // Built by hand instead of with MakeColliding, because this object must have no recorder and
    // so survives its own messages.
    Morvo::GameObject* quiet = Morvo::CreateGameObject("quiet");
    auto* silent = static_cast<EllipsoidParticleEmitter*>(
        AddComponentUnchecked(*quiet, ClassID::EllipsoidParticleEmitter, nullptr, nullptr));
    silent->SetEmit(false);
    static_cast<WorldParticleCollider*>(AddComponentUnchecked(*quiet, ClassID::WorldParticleCollider, nullptr, nullptr))
        ->sendCollisionMessage = true;
    for (int i = 0; i < 3; ++i)
        Falling(silent, static_cast<float>(i));
    RunFrames(1, 0.1f);
    g_DestroyOnHearing = false;
    // The one entry is the ground's, written just before it was destroyed.
    EXPECT_EQ(g_Heard.size(), 1u);
    // Messages go out only after the whole particle pass, so losing the ground cannot undo or skip
    // a bounce.
    EXPECT_EQ(silent->GetParticleCount(), 3) << "the bounces themselves all happened";
}

TEST_F(WorldParticleColliderTest, DamagedStoredValuesAreBoundedWhenRead)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EllipsoidParticleEmitter* emitter = nullptr;
    WorldParticleCollider* source = MakeColliding(emitter);
    source->bounceFactor = nan;
    source->collisionEnergyLoss = std::numeric_limits<float>::infinity();
    source->minKillVelocity = nan;
    source->collidesWith.m_Bits = 0x5u;
    const std::uint32_t options = TransferOptions::InMemoryCopy;
    ByteArray bytes;
    // Values are checked only while reading, so the bad numbers are written as they are.
    WriteObjectToMemory(bytes, *source, options);
    TypeTree tree;
    GenerateTypeTree(*source, tree, options);
    EllipsoidParticleEmitter* readEmitter = nullptr;
    WorldParticleCollider* read = MakeColliding(readEmitter);
    EXPECT_FALSE(SafeReadObject(*read, bytes, tree, options).failed);
    EXPECT_EQ(read->bounceFactor, 0.0f);
    EXPECT_EQ(read->collisionEnergyLoss, 0.0f);
    EXPECT_EQ(read->minKillVelocity, 0.0f);
    // The mask is not a float and passes through unchanged. It includes layer 0, which the floor
    // hit below relies on.
    EXPECT_EQ(read->collidesWith.m_Bits, 0x5u);
    Falling(readEmitter, 0.0f);
    readEmitter->UpdateEmitter(0.1f);
    // An infinite energy loss would have killed this particle, so its survival shows that the loss
    // was replaced by 0. The bounce factor of 0 then stops it.
    ASSERT_EQ(readEmitter->GetParticleCount(), 1);
    EXPECT_EQ(readEmitter->GetParticles()[0].velocity.y, 0.0f);

    // Flipped bytes never give NaN factors, whichever reader.
    LogCapture log;
    // One byte is changed at a time. Changing the lowest byte of the stored infinity, for example,
    // turns it into a NaN. Whether a read succeeds is not checked, only that the three floats end
    // up finite.
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        ByteArray damaged = bytes;
        damaged[at] ^= 0xA5u;
        for (bool safeReader : {false, true})
        {
            if (safeReader)
                SafeReadObject(*read, damaged, tree, options);
            else
                ReadObjectFromMemory(*read, damaged, options);
            EXPECT_TRUE(std::isfinite(read->bounceFactor) && std::isfinite(read->collisionEnergyLoss) &&
                        std::isfinite(read->minKillVelocity))
                << at;
        }
    }
}
} // namespace
