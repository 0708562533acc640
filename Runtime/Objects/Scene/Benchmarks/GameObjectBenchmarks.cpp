#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Benchmarks/SceneBenchmarkRuntime.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"

#include <benchmark/benchmark.h>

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
} // namespace
