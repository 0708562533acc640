#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Benchmarks/SceneBenchmarkRuntime.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace Morvo;

namespace
{
void StartSceneRuntimeOnce()
{
    StartSceneBenchmarkRuntime();
}

GameObject* MakeActiveGameObject(std::uint16_t tag, int componentCount)
{
    GameObject* gameObject = static_cast<GameObject*>(ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    gameObject->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    for (int i = 0; i < componentCount; ++i)
        gameObject->AttachComponent(static_cast<Component*>(ProduceObject(ClassID::Component, 0, kMemBaseObject, kCreateObjectDefault)));
    gameObject->SetTag(tag);
    gameObject->Activate();
    return gameObject;
}

void DeleteGameObjects(std::vector<GameObject*>& gameObjects)
{
    for (GameObject* gameObject : gameObjects)
    {
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            DeleteObject(gameObject->GetComponentAtIndex(i));
        DeleteObject(gameObject);
    }
    gameObjects.clear();
}

// Finds walk the tagged list only: 10000 untagged game objects cost nothing. Argument: number of
// tagged game objects, the wanted one being the newest.
void BM_FindGameObjectWithTagAmongManyUntagged(benchmark::State& state)
{
    StartSceneRuntimeOnce();
    std::vector<GameObject*> gameObjects;
    for (int i = 0; i < 10000; ++i)
        gameObjects.push_back(MakeActiveGameObject(0, 0));
    for (int i = 0; i < state.range(0); ++i)
        gameObjects.push_back(MakeActiveGameObject(7, 0));
    gameObjects.push_back(MakeActiveGameObject(9, 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(FindGameObjectWithTag(9));
    DeleteGameObjects(gameObjects);
}
BENCHMARK(BM_FindGameObjectWithTagAmongManyUntagged)->Arg(1)->Arg(100);

// A message no component handles: one support-bit test per component.
void BM_SendUnhandledMessageToEightComponents(benchmark::State& state)
{
    StartSceneRuntimeOnce();
    std::vector<GameObject*> gameObjects{MakeActiveGameObject(0, 8)};
    MessageData data;
    for (auto _ : state)
        gameObjects.front()->SendMessageToComponents(kOnLayersChanged, data);
    state.SetItemsProcessed(state.iterations() * 8);
    DeleteGameObjects(gameObjects);
}
BENCHMARK(BM_SendUnhandledMessageToEightComponents);

// The cached answer of IsActive.
void BM_IsActiveCached(benchmark::State& state)
{
    StartSceneRuntimeOnce();
    std::vector<GameObject*> gameObjects{MakeActiveGameObject(0, 1)};
    for (auto _ : state)
        benchmark::DoNotOptimize(gameObjects.front()->IsActive());
    DeleteGameObjects(gameObjects);
}
BENCHMARK(BM_IsActiveCached);

// Seconds to activate the inactive top of a chain of game objects (waking every link), then to
// deactivate it again; the chain is built and destroyed outside the timing.
double ActivateAndDeactivateChain(int depth)
{
    GameObject* top = MakeActiveGameObject(0, 0);
    top->AddComponentInternal(static_cast<Component*>(ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault)));
    top->SetActive(false);
    Transform* father = static_cast<Transform*>(top->GetTransformComponent());
    for (int i = 0; i < depth; ++i)
    {
        GameObject* link = MakeActiveGameObject(0, 0);
        Transform* transform = static_cast<Transform*>(ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault));
        link->AddComponentInternal(transform);
        transform->SetParent(father, 0);
        father = transform;
    }
    const auto start = std::chrono::steady_clock::now();
    top->SetActive(true);
    top->SetActive(false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DestroyObjectImmediate(top);
    return seconds;
}

// The activation pass over a chain, by depth: the links per second stay about the same as the
// chain deepens (each level's awakening once walked every level below it, so 10,000 links took
// seconds).
void BM_DeepChainActivateAndDeactivate(benchmark::State& state)
{
    StartSceneRuntimeOnce();
    const int depth = static_cast<int>(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(ActivateAndDeactivateChain(depth));
    state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_DeepChainActivateAndDeactivate)->Arg(1000)->Arg(4000)->Arg(16000)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
