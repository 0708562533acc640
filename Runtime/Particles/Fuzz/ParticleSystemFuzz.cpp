#include "Runtime/Particles/Fuzz/ParticleSystemFuzz.h"

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

namespace
{
ParticleSystem* NewSystem()
{
    Morvo::GameObject* gameObject = Morvo::CreateGameObject("fuzzed");
    auto* system = static_cast<ParticleSystem*>(
        Morvo::AddComponentUnchecked(*gameObject, ClassID::ParticleSystem, nullptr, nullptr));
    if (system != nullptr)
    {
        system->Stop();
        system->Clear();
    }
    return system;
}

const TypeTree& ParticleSystemTree()
{
    static const TypeTree tree = [] {
        TypeTree made;
        ParticleSystem* system = NewSystem();
        GenerateTypeTree(*system, made, 0);
        DestroyObjectImmediate(system->GetGameObject());
        return made;
    }();
    return tree;
}

// Stored sub-emitter references resolve, in a loaded file, to systems of that file, the system
// itself included. Each one that is set names, by its parity, the system itself or a neighbour
// whose own birth sub-emitter is the fuzzed system, so that cycles are played too.
ParticleSystem* LinkSubEmitters(ParticleSystem& system)
{
    ParticleSystem* neighbour = NewSystem();
    neighbour->GetSubModule().SetEnabled(true);
    neighbour->GetSubModule().emitters[SubModule::kBirth][0] = PPtr<ParticleSystem>(&system);
    for (auto& kind : system.GetSubModule().emitters)
        for (PPtr<ParticleSystem>& slot : kind)
            if (!slot.IsNull())
                slot = PPtr<ParticleSystem>(slot.GetInstanceID() % 2 != 0 ? &system : neighbour);
    neighbour->Play();
    return neighbour;
}

const char* CheckCount(ParticleSystem& system)
{
    const int maximum = system.GetInitialModule().GetMaxNumParticles();
    if (system.GetParticleCount() > (maximum > 0 ? maximum : 0))
        return "more particles than the stored maximum";
    return nullptr;
}

const char* Run(ParticleSystem& system)
{
    // Budgets of any size are valid and the particles' memory grows with them: the runs keep them
    // to what shows every path.
    if (system.GetInitialModule().GetMaxNumParticles() > 200)
        system.GetInitialModule().SetMaxNumParticles(200);
    // A warm-up steps through a whole cycle and lifetime, times the playback speed, at the fixed
    // step: with the stored limits (100000 s each, speed 1000) that is millions of steps, so only
    // short, slow systems warm up here.
    ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
    if (ro.prewarm && (!(ro.lengthInSec <= 5.0f && system.GetInitialModule().GetStartLifetime().GetRange().second <= 5.0f &&
                         ro.speed <= 4.0f) ||
                       system.GetSubModule().GetEnabled()))
        ro.prewarm = false;
    system.AwakeAfterLoad(0);
    system.Play();
    for (int frame = 0; frame < 4; ++frame)
    {
        ParticleSystem::BeginUpdateAll();
        ParticleSystem::EndUpdateAll();
    }
    if (const char* fault = CheckCount(system))
        return fault;
    system.Emit(7);
    system.Simulate(0.1f, false);
    if (const char* fault = CheckCount(system))
        return fault;
    system.Simulate(0.05f, true);
    return CheckCount(system);
}
} // namespace

std::string RunParticleSystemFuzzInput(const std::uint8_t* data, std::size_t size)
{
    ByteArray bytes;
    bytes.assign(data, data + size);
    for (int kind = 0; kind < 4; ++kind)
    {
        ParticleSystem* system = NewSystem();
        if (system == nullptr)
            return "no particle system could be made";
        // The stored game object link is resolved by loading, not by this reader: the system stays
        // on the game object it was made on.
        Morvo::GameObject* gameObject = system->GetGameObject();
        ReadWithReaderKind(kind, bytes, ParticleSystemTree(), [&](auto& transfer) { system->VirtualRedirectTransfer(transfer); });
        system->SetGameObjectInternal(gameObject);
        ParticleSystem* neighbour = LinkSubEmitters(*system);
        const char* fault = Run(*system);
        DestroyObjectImmediate(system->GetGameObject());
        DestroyObjectImmediate(neighbour->GetGameObject());
        if (fault != nullptr)
            return fault;
    }
    return std::string();
}

void StartParticleFuzzRuntime()
{
    static const bool started = [] {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
        ParticleSystem::SetFrameInputsSource([] {
            ParticleFrameInputs inputs;
            inputs.deltaTime = 1.0f / 30.0f;
            return inputs;
        });
        ParticleSystem::SetJobScheduler(nullptr);
        SceneObjects::SupplyClassImplementations();
        Meshes::SupplyClassImplementations();
        Lighting::SupplyClassImplementations();
        Particles::SupplyClassImplementations();
        InitializeObjectRuntime();
        InitializeManagerContextClassIDs();
        return true;
    }();
    (void)started;
}
