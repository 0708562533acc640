/*
 * Starts the object runtime before each test and stops it after, and drives particle frames by
 * hand from inputs the test can change. SetUp resets the shared inputs and registers a source that
 * reads them; MakeSystem then adds a system and brings it to a known stopped state, and RunFrames
 * runs the begin and end of each update. TearDown destroys the objects before it checks the active
 * list and takes the source away.
 */
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"

#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"

ParticleFrameInputs& ParticleSystemTest::Inputs()
{
    static ParticleFrameInputs inputs;
    return inputs;
}

void ParticleSystemTest::SetUp()
{
    Inputs() = ParticleFrameInputs();
    // 1/32 is exact in binary, so 32 frames add up to one second without rounding.
    Inputs().deltaTime = 1.0f / 32.0f;
    // The lambda returns a copy made at each call, so a change a test makes to Inputs counts from
    // the next call on.
    ParticleSystem::SetFrameInputsSource([] { return Inputs(); });
    ParticleSystem::SetJobScheduler(nullptr);
    SceneObjects::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
    Lighting::SupplyClassImplementations();
    Particles::SupplyClassImplementations();
    // The start-up that numbers messages before the classes register their handlers: the
    // collision messages reach test components.
    InitializeObjectRuntime();
    InitializeManagerContextClassIDs();
}

void ParticleSystemTest::TearDown()
{
    SceneObjects::DestroyObjectsAndStopRuntime();
    EXPECT_EQ(ParticleSystem::GetActiveCount(), 0) << "destroyed systems leave the active list";
    ParticleSystem::SetFrameInputsSource(nullptr);
}

ParticleSystem* ParticleSystemTest::MakeSystem(const char* name)
{
    Morvo::GameObject* gameObject = Morvo::CreateGameObject(name);
    auto* system = static_cast<ParticleSystem*>(
        Morvo::AddComponentUnchecked(*gameObject, ClassID::ParticleSystem, nullptr, nullptr));
    if (system == nullptr)
        return nullptr;
    // Added components play on awake; the tests start from a stopped, empty system.
    system->Stop();
    system->Clear();
    // A fixed seed other than 0 keeps the random values repeatable.
    system->GetReadOnlyState().randomSeed = 1;
    system->GetInitialModule().ResetSeed(1);
    system->GetInitialModule().GetStartLifetime().SetScalar(5.0f);
    system->GetInitialModule().GetStartSpeed().SetScalar(0.0f);
    system->GetEmissionModule().GetRate().SetScalar(10.0f);
    // Particles start at the emitter's origin along its forward axis unless a test shapes them.
    system->GetShapeModule().SetEnabled(false);
    return system;
}

Transform* ParticleSystemTest::TransformOf(ParticleSystem* system)
{
    return static_cast<Transform*>(system->GetGameObject()->GetTransformComponent());
}

void ParticleSystemTest::RunFrames(int count)
{
    for (int i = 0; i < count; ++i)
    {
        ParticleSystem::BeginUpdateAll();
        ParticleSystem::EndUpdateAll();
    }
}
