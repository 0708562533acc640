// ParticleSystem and its renderer through scripts: playback, properties, emission, particle
// arrays, collision events, the renderer's settings and mesh, and the bad arguments, on systems
// the test builds and frames it runs itself.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
// Frames of 1/32 s: two exact steps each, so that emission sums without rounding. No gravity.
constexpr int kFramesPerSecond = 32;

ParticleFrameInputs TestFrameInputs()
{
    ParticleFrameInputs inputs;
    inputs.deltaTime = 1.0f / kFramesPerSecond;
    inputs.fixedDeltaTime = 0.02f;
    return inputs;
}

void RunSeconds(float seconds)
{
    for (int i = 0; i < int(seconds * kFramesPerSecond); ++i)
    {
        ParticleSystem::BeginUpdateAll();
        ParticleSystem::EndUpdateAll();
    }
}

class ParticleSystemBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        ParticleSystem::SetFrameInputsSource(&TestFrameInputs);
        ParticleSystem::SetJobScheduler(nullptr);
    }
    void TearDown() override
    {
        // By instance ID: destroying a parent has destroyed its children already.
        for (int instanceID : m_GameObjects)
            if (Object* gameObject = InstanceIDToObject(instanceID))
                DestroyObjectImmediate(gameObject);
        for (int instanceID : m_Meshes)
            if (Object* mesh = InstanceIDToObject(instanceID))
                DestroyObjectImmediate(mesh);
        EXPECT_EQ(ParticleSystem::GetActiveCount(), 0);
        ParticleSystem::SetFrameInputsSource(nullptr);
    }

    Morvo::GameObject* MakeGameObject(const char* name)
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject(name);
        m_GameObjects.push_back(gameObject->GetInstanceID());
        return gameObject;
    }

    // A stopped, empty system: seed 1, rate 10 per second, lifetime 5, start speed 0, duration 5,
    // looping, no delay.
    ParticleSystem* MakeSystem(Morvo::GameObject* gameObject = nullptr)
    {
        if (gameObject == nullptr)
            gameObject = MakeGameObject("system");
        auto* system = static_cast<ParticleSystem*>(
            Morvo::AddComponentUnchecked(*gameObject, ClassID::ParticleSystem, nullptr, nullptr));
        EXPECT_NE(system, nullptr);
        system->Stop();
        system->Clear();
        system->GetReadOnlyState().randomSeed = 1;
        system->GetInitialModule().ResetSeed(1);
        system->GetInitialModule().GetStartLifetime().SetScalar(5.0f);
        system->GetInitialModule().GetStartSpeed().SetScalar(0.0f);
        system->GetEmissionModule().GetRate().SetScalar(10.0f);
        return system;
    }

    // The renderer the system brought to its game object.
    static ParticleSystemRenderer* RendererOf(ParticleSystem* system)
    {
        return system->GetGameObject()->QueryComponent<ParticleSystemRenderer>();
    }

    // One triangle, one sub-mesh: a mesh the renderer's slots take.
    Mesh* MakeTriangleMesh()
    {
        Mesh* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
        m_Meshes.push_back(mesh->GetInstanceID());
        const Vector3f positions[] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
        const std::uint16_t indices[] = {0, 1, 2};
        mesh->SetVertices(positions, 3);
        mesh->SetSubMeshCount(1);
        EXPECT_TRUE(mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles, kSetIndicesInput16Bit));
        return mesh;
    }

    static std::string Check(const char* method, std::vector<void*> arguments)
    {
        return RunCheckWith("ParticleSystemChecks", method, arguments.data(), static_cast<int>(arguments.size()));
    }
    static std::string Check(const char* method, Object* system) { return Check(method, {WrapperForObject(system)}); }

    std::vector<int> m_GameObjects;
    std::vector<int> m_Meshes;
};
} // namespace

TEST_F(ParticleSystemBindings, PlayStopPauseClearEmitAndSimulate)
{
    ParticleSystem* system = MakeSystem();
    EXPECT_EQ(Check("State", system), "stopped,dead,0,0");
    EXPECT_EQ(Check("Play", system), "playing,alive,0,0");
    RunSeconds(1.0f);
    EXPECT_EQ(Check("State", system), "playing,alive,10,1");
    // Stop ends emission only: the system plays on until its particles are gone.
    EXPECT_EQ(Check("Stop", system), "playing,alive,10,1");
    RunSeconds(1.0f);
    EXPECT_EQ(Check("State", system), "playing,alive,10,2");
    // The last particle (born at 1 s) is gone in the frame after 6 s, in the second cycle: the
    // system stops there.
    RunSeconds(5.0f);
    EXPECT_EQ(Check("State", system), "stopped,dead,0,1.0313");
    EXPECT_FALSE(system->IsInActiveList());

    // Pause keeps time and particles through frames; Play resumes.
    EXPECT_EQ(Check("Play", system), "playing,alive,0,0");
    RunSeconds(0.5f);
    EXPECT_EQ(Check("Pause", system), "paused,alive,5,0.5");
    RunSeconds(0.5f);
    EXPECT_EQ(Check("State", system), "paused,alive,5,0.5");
    EXPECT_EQ(Check("Play", system), "playing,alive,5,0.5");
    EXPECT_EQ(Check("Clear", system), "playing,alive,0,0.5");

    // Counts below 1 emit nothing; Emit(5) plays without emitting on its own.
    EXPECT_EQ(Check("Emit", system), "playing,alive,0,0.5|playing,alive,0,0.5|playing,alive,0,0.5|playing,alive,5,0.5|");
    EXPECT_TRUE(system->GetState().stopEmitting);
    RunSeconds(1.0f);
    EXPECT_EQ(Check("State", system), "playing,alive,5,1.5");

    // Simulate from a fresh start leaves the system paused after one second of emission.
    float t = 1.0f;
    bool restart = true;
    EXPECT_EQ(Check("Simulate", {WrapperForObject(system), &t, &restart}), "paused,alive,10,1");
    EXPECT_FALSE(system->IsInActiveList());
    restart = false;
    t = 0.5f;
    EXPECT_EQ(Check("Simulate", {WrapperForObject(system), &t, &restart}), "paused,alive,15,1.5");

    // An inactive game object does not play.
    system->Clear();
    system->Stop();
    system->GetGameObject()->SetActive(false);
    EXPECT_EQ(Check("Play", system), "stopped,dead,0,1.5");
}

TEST_F(ParticleSystemBindings, TimesTheStepCannotCountDownAreDroppedAndTheSystemGoesOn)
{
    ParticleSystem* system = MakeSystem();
    bool restart = false;
    for (float t : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(Check("Simulate", {WrapperForObject(system), &t, &restart}), "paused,alive,0,0") << t;
    EXPECT_EQ(Check("Play", system), "playing,alive,0,0");
    float speed = 1e30f;
    EXPECT_EQ(Check("SetSpeed", {WrapperForObject(system), &speed}), "playing,alive,0,0");
    RunSeconds(0.25f);
    EXPECT_EQ(Check("State", system), "playing,alive,0,0");
    speed = 1.0f;
    EXPECT_EQ(Check("SetSpeed", {WrapperForObject(system), &speed}), "playing,alive,0,0");
    RunSeconds(1.0f);
    EXPECT_EQ(Check("State", system), "playing,alive,10,1");
    // A looping system simulated far past what a step can count down goes on from as far into
    // its cycle: 1e7 s, whole cycles, after 15 s of them stepped (a float step short).
    float t = 1e7f;
    EXPECT_EQ(Check("Simulate", {WrapperForObject(system), &t, &restart}), "paused,alive,50,0.98");
}

TEST_F(ParticleSystemBindings, PropertiesReadBackWithTheEnginesConversions)
{
    ParticleSystem* system = MakeSystem();
    EXPECT_EQ(Check("Properties", system),
              "1.5,False,False,2.25,3,False,12.5,4,0.5,0.25,3,-1,77,4000000000,5|0|1:World|0:Local|7:World|-1:World|"
              "(1,0,0.502,1)");
    EXPECT_EQ(system->GetInitialModule().GetMaxNumParticles(), 0) << "a negative count is stored as 0";

    // The setters that change what emission or motion a closed form would predict take the system
    // off the closed-form path; the others leave it.
    const struct
    {
        const char* property;
        bool invalidates;
    } cases[] = {
        {"enableEmission", true}, {"emissionRate", true}, {"startSpeed", true},     {"startLifetime", true},
        {"gravityModifier", true}, {"startSize", false},  {"startRotation", false}, {"startColor", false},
        {"maxParticles", false},   {"time", false},
    };
    for (const auto& c : cases)
    {
        system->GetState().invalidateProcedural = false;
        EXPECT_EQ(Check("Set", {WrapperForObject(system), ManagedStringFromCString(c.property)}), "ok");
        EXPECT_EQ(system->GetState().invalidateProcedural, c.invalidates) << c.property;
    }
}

TEST_F(ParticleSystemBindings, ParticlesEmittedReadAndWritten)
{
    ParticleSystem* system = MakeSystem();
    // The emitted record with lifetime 5 of start 1 comes in cut to 1; lifetimes 0 and -1 add
    // nothing. Reading gives every particle an axis, (0, 1, 0) where none was kept; the script's
    // marker in the third element and the angular velocity (the system keeps none) stay.
    EXPECT_EQ(Check("EmitAndRead", system),
              "2|(1,2,3)(0,1,0)(0,1,0) r0 w7 s0.5 c10.20.30.40 seed0 life4/4|"
              "(9,0,0)(0,0,0)(0,1,0) r0 w0 s2 c0.0.0.0 seed0 life1/1|"
              "(42,0,0)(0,0,0)(0,0,0) r0 w0 s1 c0.0.0.0 seed0 life1/1|1|0");
    EXPECT_FLOAT_EQ(system->GetState().maxSize, 8.0f) << "refused records still raise the largest size";
    EXPECT_TRUE(system->GetState().invalidateProcedural);

    system->GetState().invalidateProcedural = false;
    system->GetState().maxSize = 0.0f;
    // The lifetime 9 of start 2 comes back cut to 2 in the script's array; the record of lifetime
    // -1 is removed. Sizes below 0 or past the array take the whole array.
    EXPECT_EQ(Check("Write", system), "2,2,-1|2:1,3|99:2 1:1 0:0 -7:2 -2147483648:2 2:1 empty:0");
    EXPECT_FLOAT_EQ(system->GetState().maxSize, 3.0f);
    EXPECT_TRUE(system->GetState().invalidateProcedural);
}

TEST_F(ParticleSystemBindings, CollisionEventsOfOneGameObject)
{
    ParticleSystem* system = MakeSystem();
    Morvo::GameObject* first = MakeGameObject("first");
    Morvo::GameObject* second = MakeGameObject("second");
    Morvo::GameObject* none = MakeGameObject("none");
    EngineString error;
    Component* collider = Morvo::AddComponent(*first, ClassID::BoxCollider, nullptr, &error);
    ASSERT_NE(collider, nullptr) << error.c_str();
    // The second game object's events name its Transform: scripts get no collider for it.
    const int secondID = second->GetTransformComponent()->GetInstanceID();
    ParticleCollisionEventBuffers& events = system->GetParticleStorage().collisionEvents;
    // Three alike: the sort need not keep their order.
    for (int i = 0; i < 3; ++i)
    {
        ParticleCollisionEvent event;
        event.intersection = Vector3f(0.0f, 1.0f, 2.0f);
        event.normal = Vector3f(0.0f, 1.0f, 0.0f);
        event.velocity = Vector3f(0.0f, -3.0f, 0.0f);
        event.scriptColliderID = event.colliderInstanceID = collider->GetInstanceID();
        events.AddEvent(event);
    }
    ParticleCollisionEvent other;
    other.scriptColliderID = other.colliderInstanceID = secondID;
    events.AddEvent(other);
    events.SortEvents();
    // Events not yet finished are not read.
    EXPECT_EQ(Check("Collisions", {WrapperForObject(system), WrapperForObject(first), WrapperForObject(second),
                                   WrapperForObject(none)}),
              "0|0,0|(0,0,0)(0,0,0)(0,0,0)|False|0,True|0,0");
    events.Flip();
    EXPECT_EQ(Check("Collisions", {WrapperForObject(system), WrapperForObject(first), WrapperForObject(second),
                                   WrapperForObject(none)}),
              "4|2,3|(0,1,2)(0,1,0)(0,-3,0)|True|1,True|0,0");
}

TEST_F(ParticleSystemBindings, NullArraysNegativeCountsAndADestroyedSystem)
{
    ParticleSystem* system = MakeSystem();
    Morvo::GameObject* gameObject = system->GetGameObject();
    const std::string nullArgument = "System.NullReferenceException: (null)";
    const std::string nullObject = "System.NullReferenceException: ";
    EXPECT_EQ(Check("BadArguments", {WrapperForObject(system), WrapperForObject(gameObject)}),
              nullArgument + "|" + nullArgument + "|" + nullArgument + "|" + nullObject + "|stopped,dead,0,0");

    system->Emit(4);
    RunSeconds(0.1f);
    ASSERT_TRUE(system->IsInActiveList());
    std::string everyCall;
    for (int i = 0; i < 13; ++i)
        everyCall += nullObject + "|";
    EXPECT_EQ(Check("Destroyed", {WrapperForObject(system), WrapperForObject(gameObject)}), everyCall);
    EXPECT_EQ(gameObject->GetComponentCount(), 2) << "only the Transform and the renderer the system brought are left";
    EXPECT_EQ(gameObject->GetComponentClassIDAtIndex(1), ClassID::ParticleSystemRenderer);
}

TEST_F(ParticleSystemBindings, WithChildrenReachesTheSystemsBelow)
{
    ParticleSystem* parent = MakeSystem();
    Morvo::GameObject* childObject = MakeGameObject("child");
    ParticleSystem* child = MakeSystem(childObject);
    auto* childTransform = static_cast<Transform*>(childObject->GetTransformComponent());
    ASSERT_TRUE(childTransform->SetParent(static_cast<Transform*>(parent->GetGameObject()->GetTransformComponent())));
    EXPECT_EQ(Check("Children", {WrapperForObject(parent), WrapperForObject(child)}),
              "True,False|True|True,False|False,True,2|False,0");
}

TEST_F(ParticleSystemBindings, RendererSettingsReadAndWrittenFieldByField)
{
    ParticleSystemRenderer* renderer = RendererOf(MakeSystem());
    ASSERT_NE(renderer, nullptr);
    // Defaults, then each field its own value (every one lands in its own field, not a neighbour's);
    // the largest size keeps to the clamp a loaded renderer gets.
    EXPECT_EQ(Check("RendererProperties", renderer), "Billboard,2,0,0,0.5,null|Stretch,3.5,0.25,-2,0.75|-1:0|NaN:0|2:2|Mesh");
    const ParticleRendererSettings& settings = renderer->GetSettings();
    EXPECT_EQ(settings.renderMode, ParticleSystemRenderer::kMesh);
    EXPECT_FLOAT_EQ(settings.lengthScale, 3.5f);
    EXPECT_FLOAT_EQ(settings.velocityScale, 0.25f);
    EXPECT_FLOAT_EQ(settings.cameraVelocityScale, -2.0f);
    EXPECT_FLOAT_EQ(settings.maxParticleSize, 2.0f);
}

TEST_F(ParticleSystemBindings, RendererMeshSetToAMeshToNullAndToADestroyedMesh)
{
    ParticleSystemRenderer* renderer = RendererOf(MakeSystem());
    ASSERT_NE(renderer, nullptr);
    Mesh* mesh = MakeTriangleMesh();
    const int meshID = mesh->GetInstanceID();
    const std::string id = std::to_string(meshID);

    // Set: the same wrapper comes back and the slot takes the mesh at once; null empties both.
    EXPECT_EQ(Check("SetRendererMesh", {WrapperForObject(renderer), WrapperForObject(mesh)}), id);
    EXPECT_EQ(renderer->GetMesh(0).GetInstanceID(), meshID);
    EXPECT_EQ(renderer->GetCachedMesh(0), mesh);
    EXPECT_EQ(renderer->GetCachedMeshIndices(0).size(), 3u);
    EXPECT_EQ(Check("RendererMesh", {WrapperForObject(renderer), WrapperForObject(mesh)}), id + ",True,True|null");
    EXPECT_TRUE(renderer->GetMesh(0).IsNull());
    EXPECT_EQ(renderer->GetCachedMesh(0), nullptr);

    // A mesh destroyed while set reads as null; setting the destroyed mesh stores its ID (nothing
    // is loaded) and leaves the slot empty.
    EXPECT_EQ(Check("DestroyedMesh", {WrapperForObject(renderer), WrapperForObject(mesh)}), "null|null");
    EXPECT_EQ(InstanceIDToObject(meshID), nullptr);
    EXPECT_EQ(renderer->GetMesh(0).GetInstanceID(), meshID);
    EXPECT_EQ(renderer->GetCachedMesh(0), nullptr);
}

TEST_F(ParticleSystemBindings, EveryRendererCallOnADestroyedRendererRaises)
{
    ParticleSystem* system = MakeSystem();
    ParticleSystemRenderer* renderer = RendererOf(system);
    ASSERT_NE(renderer, nullptr);
    Mesh* mesh = MakeTriangleMesh();
    MonoObject* wrapper = WrapperForObject(renderer);
    std::string everyCall;
    for (int i = 0; i < 12; ++i)
        everyCall += "System.NullReferenceException: |";
    EXPECT_EQ(Check("DestroyedRenderer", {wrapper, WrapperForObject(mesh)}), everyCall);
    EXPECT_EQ(system->GetGameObject()->GetComponentCount(), 2) << "the Transform and the system are left";
}
