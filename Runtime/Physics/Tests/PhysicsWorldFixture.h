#pragma once

// The object runtime with the scene classes and the 3D physics classes, for tests of the physics
// components. The kit is Bullet unless a test asks for the recording kit (or for none). A native
// recording component (class WorldParticleCollider, unused here otherwise) notes every report message its
// game object hears.

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/Kit/RecordingPhysicsKit.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

class FixedJoint;
class PhysicsManager;
class TimeManager;

enum class TestKit
{
    kBullet,
    kRecording,
    kNone,
    kCountingBullet,
};

// Bullet behind a kit that counts the calls of every operation (from any thread) and can run a
// test's function inside Simulate.
class CountingPhysicsKit final : public PhysicsKit
{
public:
    enum Operation
    {
#define COUNTING_KIT_ENUMERATE(Name, Result, Params, Args, Role, Key) k##Name,
        PHYSICS_KIT_OPERATIONS(COUNTING_KIT_ENUMERATE)
#undef COUNTING_KIT_ENUMERATE
        kOperationCount
    };

    explicit CountingPhysicsKit(PhysicsKit* bullet) : m_Bullet(bullet) {}
    ~CountingPhysicsKit() override { DestroyBulletPhysicsKit(m_Bullet); }

#define COUNTING_KIT_FORWARD(Name, Result, Params, Args, Role, Key) \
    Result Name Params override                                     \
    {                                                               \
        m_Counts[k##Name].fetch_add(1);                             \
        BeforeCall(k##Name);                                        \
        return m_Bullet->Name Args;                                 \
    }
    PHYSICS_KIT_OPERATIONS(COUNTING_KIT_FORWARD)
#undef COUNTING_KIT_FORWARD

    int Count(Operation operation) const { return m_Counts[operation].load(); }
    void ResetCounts()
    {
        for (auto& count : m_Counts)
            count.store(0);
    }
    std::function<void()> onSimulate;

private:
    void BeforeCall(Operation operation)
    {
        if (operation == kSimulate && onSimulate)
            onSimulate();
    }

    PhysicsKit* m_Bullet;
    std::atomic<int> m_Counts[kOperationCount] = {};
};

// What a report recorder heard: "<receiver game object> <message> <detail>".
std::vector<std::string>& HeardReports();
// The game objects whose recorder heard OnDidVelocityChange, with the velocity's y.
std::vector<std::string>& HeardVelocities();
// Called after a recorder noted a collision or trigger message (receiver, the other side's game object).
std::function<void(Morvo::GameObject& receiver, Morvo::GameObject* other)>& OnHeardContact();

// Called when a recorder hears OnControllerColliderHit, with what the message carried.
std::function<void(Morvo::GameObject& receiver, const void* hit)>& OnHeardControllerHit();

// Called after a recorder noted OnJointBreak.
std::function<void(Morvo::GameObject& receiver)>& OnHeardJointBreak();

// Test classes beside the physics ones: the recording component (WorldParticleCollider), a
// stand-in joint (FixedJoint) and a stand-in MeshFilter (a plain component whose local bounds the
// test's rendering services answer).
class PhysicsWorldTest : public ::testing::Test
{
protected:
    explicit PhysicsWorldTest(TestKit kit = TestKit::kBullet) : m_Kit(kit) {}
    void SetUp() override;
    void TearDown() override;

    // A named active game object with a Transform and the listed components, at a position.
    Morvo::GameObject* Make(const char* name, const Vector3f& position, std::initializer_list<const char*> components);
    static Transform* TransformOf(Morvo::GameObject* gameObject);
    template <typename T>
    static T* Get(Morvo::GameObject* gameObject)
    {
        return static_cast<T*>(gameObject->FindComponentDerivedFrom(T::kClassID));
    }
    // Adds the recording component to a game object (wanting stay reports too when asked).
    void Listen(Morvo::GameObject* gameObject, bool wantStay = false);
    // Adds a FixedJoint (and the Rigidbody it requires) to a game object.
    FixedJoint* AddJoint(Morvo::GameObject* gameObject);
    // Fixed steps of 0.02 s through the fixed-step cell.
    void Step(int count);

    PhysicsManager* m_Manager = nullptr;
    TimeManager* m_Time = nullptr;
    RecordingPhysicsKit* m_Recording = nullptr;
    CountingPhysicsKit* m_Counting = nullptr;
    TestKit m_Kit;
};

class RecordingKitWorldTest : public PhysicsWorldTest
{
protected:
    RecordingKitWorldTest() : PhysicsWorldTest(TestKit::kRecording) {}
};

// The reading helpers of stored data: an older layout (a struct named like the class) read with
// the type-tree reader.
bool ReadObjectSafe(Object& object, const ByteArray& bytes, const TypeTree& storedTree);
template <typename OldLayout>
bool ReadOldLayout(Object& target, OldLayout& old)
{
    ByteArray bytes = WriteValue(old);
    const TypeTree tree = BuildTypeTree(old);
    return ReadObjectSafe(target, bytes, tree);
}
// Written natively and read back into another object with the streamed reader.
bool CopyByStream(Object& source, Object& target);

// Rendering services that know only the bounds of mesh filters, by the filter's instance ID.
class MeshBoundsServices final : public RenderingServices
{
public:
    PPtr<Material> GetInstantiatedMaterial(PPtr<Material>, Renderer&, bool) override { return PPtr<Material>(); }
    bool MaterialHasProperty(PPtr<Material>, int) override { return false; }
    float MaterialGetFloat(PPtr<Material>, int) override { return 0.0f; }
    ColorRGBA MaterialGetColor(PPtr<Material>, int) override { return ColorRGBA(); }
    int PropertyIDFromNameHash(std::uint32_t) override { return -1; }
    bool GetMeshFilterLocalBounds(Morvo::Component& meshFilter, AABB& bounds) override
    {
        const auto found = meshBounds.find(meshFilter.GetInstanceID());
        if (found == meshBounds.end())
            return false;
        bounds = found->second;
        return true;
    }
    bool GetSpriteRendererLocalBounds(Morvo::Component&, AABB&) override { return false; }
    std::map<std::int32_t, AABB> meshBounds;
};

// Writes the object natively, reads it back into a new object of its class with the native,
// byte-swapped and type-tree readers and expects each copy to write the same bytes.
void ExpectRoundTripsInEveryReader(Object& object);
