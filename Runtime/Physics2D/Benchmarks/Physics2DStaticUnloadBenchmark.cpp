// A level of n static box colliders (no rigid body: every one hangs on the world's ground body)
// unloaded in the order it was loaded, as a scene change does; in the other forms a dynamic box
// rests on every tenth or on every tile, so the unload also ends that many contacts. The counters
// give the load and the unload time per collider, and the time per body to remove the boxes
// afterwards (their contact records are still there), which stay flat as n grows when removing one
// collider or body does not walk the others or every contact.

#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Benchmarks/Physics2DBenchmarkSupport.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
Vector3f TilePosition(int i)
{
    return Vector3f(1.5f * static_cast<float>(i % 200), 3.0f * static_cast<float>(i / 200), 0.0f);
}

void BM_UnloadStaticColliders(benchmark::State& state)
{
    StartEngine();
    const int count = static_cast<int>(state.range(0));
    const int every = static_cast<int>(state.range(1)); // a box on every such tile, none for 0
    double load = 0.0;
    double unload = 0.0;
    double unloadBodies = 0.0;
    double bodies = 0.0;
    for (auto _ : state)
    {
        std::vector<Morvo::GameObject*> tiles;
        std::vector<Morvo::GameObject*> boxes;
        tiles.reserve(static_cast<std::size_t>(count));
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
        {
            Morvo::GameObject* tile = Morvo::GameObject::CreateWithComponents("Tile", "Transform", "BoxCollider2D", nullptr);
            static_cast<Transform*>(tile->GetTransformComponent())->SetPosition(TilePosition(i));
            tiles.push_back(tile);
        }
        load += Seconds(std::chrono::steady_clock::now() - start);
        for (int i = 0; every > 0 && i < count; i += every)
        {
            Morvo::GameObject* box = Morvo::GameObject::CreateWithComponents("Box", "Transform", "BoxCollider2D", nullptr);
            static_cast<Transform*>(box->GetTransformComponent())->SetPosition(TilePosition(i) + Vector3f(0.0f, 0.99f, 0.0f));
            Morvo::AddComponentByName(*box, "Rigidbody2D", nullptr);
            boxes.push_back(box);
        }
        Physics2DManager::Get()->FixedUpdate();
        start = std::chrono::steady_clock::now();
        DestroyAll(tiles);
        unload += Seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        bodies += static_cast<double>(boxes.size());
        DestroyAll(boxes);
        unloadBodies += Seconds(std::chrono::steady_clock::now() - start);
    }
    const double colliders = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.counters["load_us_per_collider"] = load / colliders * 1e6;
    state.counters["unload_us_per_collider"] = unload / colliders * 1e6;
    state.counters["unload_us_per_body"] = bodies > 0.0 ? unloadBodies / bodies * 1e6 : 0.0;
    state.SetLabel(every == 0 ? "nothing on them" : every == 1 ? "a box on every tile" : "a box on every tenth tile");
}
BENCHMARK(BM_UnloadStaticColliders)
    ->ArgsProduct({{10000, 25000, 50000}, {0, 10, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The same level where every tile ignores collisions with the next one: each unloaded collider
// drops its own ignored pairs.
void BM_UnloadCollidersThatIgnoreTheirNeighbours(benchmark::State& state)
{
    StartEngine();
    const int count = static_cast<int>(state.range(0));
    double unload = 0.0;
    for (auto _ : state)
    {
        std::vector<Morvo::GameObject*> tiles;
        tiles.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            Morvo::GameObject* tile = Morvo::GameObject::CreateWithComponents("Tile", "Transform", "BoxCollider2D", nullptr);
            static_cast<Transform*>(tile->GetTransformComponent())->SetPosition(TilePosition(i));
            tiles.push_back(tile);
        }
        Physics2DManager* manager = Physics2DManager::Get();
        for (int i = 0; i + 1 < count; ++i)
        {
            manager->IgnoreCollision(tiles[i]->QueryComponent<Collider2D>(),
                                     tiles[i + 1]->QueryComponent<Collider2D>(), true);
        }
        auto start = std::chrono::steady_clock::now();
        DestroyAll(tiles);
        unload += Seconds(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(manager->IgnoredPairCount());
    }
    state.counters["unload_us_per_collider"] = unload / (static_cast<double>(state.iterations()) * count) * 1e6;
}
BENCHMARK(BM_UnloadCollidersThatIgnoreTheirNeighbours)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The level with a box resting on every tile; then every tile moves to another layer, as a script
// that sorts its level into layers does. Each change looks at the contacts of that tile only.
void BM_RelayerStaticCollidersUnderBoxes(benchmark::State& state)
{
    StartEngine();
    const int count = static_cast<int>(state.range(0));
    double relayer = 0.0;
    for (auto _ : state)
    {
        std::vector<Morvo::GameObject*> objects;
        for (int i = 0; i < count; ++i)
        {
            Morvo::GameObject* tile =
                Morvo::GameObject::CreateWithComponents("Tile", "Transform", "BoxCollider2D", nullptr);
            static_cast<Transform*>(tile->GetTransformComponent())->SetPosition(TilePosition(i));
            Morvo::GameObject* box =
                Morvo::GameObject::CreateWithComponents("Box", "Transform", "BoxCollider2D", nullptr);
            Transform* boxTransform = static_cast<Transform*>(box->GetTransformComponent());
            boxTransform->SetPosition(TilePosition(i) + Vector3f(0.0f, 0.99f, 0.0f));
            Morvo::AddComponentByName(*box, "Rigidbody2D", nullptr);
            objects.push_back(tile);
            objects.push_back(box);
        }
        Physics2DManager::Get()->FixedUpdate();
        auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < objects.size(); i += 2)
            objects[i]->SetLayer(3);
        relayer += Seconds(std::chrono::steady_clock::now() - start);
        DestroyAll(objects);
    }
    state.counters["relayer_us_per_tile"] = relayer / (static_cast<double>(state.iterations()) * count) * 1e6;
}
BENCHMARK(BM_RelayerStaticCollidersUnderBoxes)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
} // namespace
