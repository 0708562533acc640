#pragma once

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/RPCRegistry.h"
#include "Runtime/Network/NetworkInstantiation.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/Tests/NetworkTestSupport.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <vector>

namespace NetworkObjectTest
{
// Components of modules the network library does not link: only their class ID matters to it.
template <int kID>
class StandIn : public Behaviour
{
public:
    StandIn(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    int GetClassIDVirtual() const override { return kID; }
    void EnterActiveState() override {}
    void LeaveActiveState() override {}
    // Factory handed to the class registry, so that a component can be built from its class ID
    // alone.
    static Object* Produce(MemoryLabel label, ObjectCreationMode mode)
    {
        return MORVO_NEW(StandIn, label)(label, mode);
    }
    // Each kID is a separate template instance with its own factory, so this has to run once for
    // each class a test wants to add.
    static void Supply() { SetClassImplementation(kID, {int(sizeof(StandIn)), &Produce, nullptr, nullptr, nullptr}); }
};

// The body-state operations of the physics module, kept per body; every other operation is inert.
struct FakePhysics : PhysicsModuleInterface
{
    std::map<Rigidbody*, RigidbodyState> bodies;
    // Counts writes and not reads, so a test can tell a state that was applied from one left alone
    // even when the values are equal.
    int sets = 0;
    void SetRigidbodyState(Rigidbody* body, const RigidbodyState& state) override
    {
        bodies[body] = state;
        ++sets;
    }
    // The lookup inserts a value-initialised entry for a body not seen before, so reading ahead of
    // a write works but also grows the map.
    void GetRigidbodyState(Rigidbody* body, RigidbodyState& state) override { state = bodies[body]; }
    void GetVelocity(Vector3f&, Rigidbody*) override {}
    void GetGravity(Vector3f&) override {}
    PhysicsMesh* CreatePhysicsMesh(bool, const CookedMeshData&) override { return nullptr; }
    void ReleaseTriangleMesh(PhysicsMesh*) override {}
    void ReleaseConvexMesh(PhysicsMesh*) override {}
    void SetColliderParameter(Collider*, float) override {}
    void* ConvertCollisionToManaged(const CollisionRecord&) override { return nullptr; }
    std::int32_t GetObjectReferenceA(Object*) override { return 0; }
    std::int32_t GetObjectReferenceB(Object*) override { return 0; }
    MemoryStreamBuffer* CookMesh(Mesh*, bool) override { return nullptr; }
    bool CookMeshWithParameters(const CookingParameters&, MemoryStreamBuffer&) override { return false; }
    PhysicsMesh* CookAndCreatePhysicsMesh(Mesh*, bool) override { return nullptr; }
    void DeleteCreatedObject(void*) override {}
    void ReleaseHeightField(PhysicsHeightField*) override {}
    PhysicsHeightField* CreateHeightField(const HeightFieldDescription&) override { return nullptr; }
    void UpdateSkinnedCloth(const SkinnedClothUpdate&, int, int, int, int) override {}
    void ReplaceHeightFieldSamples(PhysicsHeightField*, int, int, int, int, const std::uint32_t*, int) override {}
    void ReloadHeightField(PhysicsHeightField*, const HeightFieldDescription&) override {}
};

// Animation states per component.
struct FakeAnimation : LegacyAnimationInterface
{
    // Keyed by component address. Asking about an unknown component inserts an empty list, so its
    // state count is 0.
    std::map<Animation*, std::vector<AnimationStateRecord>> states;
    int sets = 0;
    int GetStateCount(Animation* animation) override { return int(states[animation].size()); }
    // The vector is indexed unchecked, so count must not exceed what GetStateCount returns for the
    // same component.
    void GetStates(Animation* animation, AnimationStateRecord* out, int count) override
    {
        for (int i = 0; i < count; ++i)
            out[i] = states[animation][std::size_t(i)];
    }
    // Replaces the whole list and merges nothing: three held states followed by a call with count
    // 1 leave one. A count of 0 empties the list and still adds to sets.
    void SetStates(Animation* animation, const AnimationStateRecord* in, int count) override
    {
        states[animation].assign(in, in + count);
        ++sets;
    }
};

inline AnimationStateRecord State(bool enabled, float weight, float time)
{
    // Value-initialisation zeroes the fields that are not set below, so two records built from
    // equal arguments hold equal fields.
    AnimationStateRecord record{};
    record.enabled = enabled;
    // The integer field carries the bit pattern of the weight, so the float survives exactly: 1.0f
    // is stored as 0x3F800000, where a plain conversion would store 1.
    record.stateValue = std::bit_cast<std::uint32_t>(weight);
    record.time = time;
    return record;
}

// The object world with stand-ins for rigid bodies (54), animations (111) and lights (108), and
// fakes of the physics and animation modules. No network manager: every view is linked to the
// session a test names, so several peers live in one process.
class ObjectWorldTest : public ::testing::Test
{
protected:
    // The class implementations are supplied before the runtime starts, and the fakes are in place
    // before the test body makes its first object.
    void SetUp() override
    {
        SceneObjects::SupplyClassImplementations();
        NetworkClasses::SupplyClassImplementations();
        StandIn<ClassID::Rigidbody>::Supply();
        StandIn<ClassID::Animation>::Supply();
        StandIn<ClassID::Light>::Supply();
        StandIn<ClassID::MonoBehaviour>::Supply();
        StartObjectRuntime();
        PhysicsModuleInterface::Set(&physics);
        LegacyAnimationInterface::Set(&animation);
    }

    void TearDown() override
    {
        // The fakes are members of this fixture, so the global pointers to them must be cleared
        // before the fixture is destroyed.
        PhysicsModuleInterface::Set(nullptr);
        LegacyAnimationInterface::Set(nullptr);
        // The hook is static and would otherwise carry over from a test that set it into the next
        // one.
        NetworkInstantiator::SetScriptInstantiateHook(nullptr);
        // Collects what the test left behind, so tests need not delete the objects they create.
        // This has to happen while the runtime is still up.
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        StopObjectRuntime();
    }

    static Morvo::GameObject* NewGameObject(const char* name, Transform* parent = nullptr)
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject(name);
        if (parent != nullptr)
            TransformOf(*gameObject)->SetParent(parent);
        return gameObject;
    }
    static Transform* TransformOf(Morvo::GameObject& gameObject)
    {
        return static_cast<Transform*>(gameObject.GetTransformComponent());
    }
    static Component* Add(Morvo::GameObject& gameObject, int classID)
    {
        // The error text is dropped here, so a test cannot learn from this helper why an add was
        // refused.
        EngineString error;
        return AddComponent(gameObject, classID, nullptr, &error);
    }
    // A view of the session observing the game object's Transform (or `observed`).
    static NetworkView* AddView(NetworkSession& session, Morvo::GameObject& gameObject, const NetworkViewID& viewID,
                                Component* observed = nullptr, int mode = NetworkViewState::kSyncReliableDeltaCompressed)
    {
        auto* view = static_cast<NetworkView*>(Add(gameObject, ClassID::NetworkView));
        view->SetStateSynchronization(mode);
        if (observed != nullptr)
            view->SetObserved(observed);
        // The view is tied to the named session before it is registered and given its ID, as there
        // is no global manager to find one through. With observed null, SetObserved is skipped and
        // the view keeps its own default.
        session.LinkView(*view);
        view->AddToManager(session);
        view->SetViewID(session, viewID);
        return view;
    }

    FakePhysics physics;
    FakeAnimation animation;
};

// An RPC packet as the kit delivers it.
inline std::vector<std::uint8_t> RPCPacket(const char* name, const BitStream& parameters)
{
    BitStream message;
    RPCRegistry::Write(name, &parameters, nullptr, message);
    // The bytes are copied out because the stream that owns them is local to this function.
    return std::vector<std::uint8_t>(message.GetData(), message.GetData() + message.GetNumberOfBytesUsed());
}
} // namespace NetworkObjectTest
