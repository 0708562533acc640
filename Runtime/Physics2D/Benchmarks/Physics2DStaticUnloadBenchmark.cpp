// A level of n static box colliders (no rigid body: every one hangs on the world's ground body)
// unloaded in the order it was loaded, as a scene change does. The counters give the load and the
// unload time per collider, which stay flat as n grows when removal does not walk the others.

#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Benchmarks/Physics2DBenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
void BM_UnloadStaticColliders(benchmark::State& state)
{
    StartEngine();
    const int count = static_cast<int>(state.range(0));
    double load = 0.0;
    double unload = 0.0;
    for (auto _ : state)
    {
        std::vector<Morvo::GameObject*> objects;
        objects.reserve(static_cast<std::size_t>(count));
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
        {
            Morvo::GameObject* tile = Morvo::GameObject::CreateWithComponents("Tile", "Transform", "BoxCollider2D", nullptr);
            static_cast<Transform*>(tile->GetTransformComponent())
                ->SetPosition(Vector3f(1.5f * static_cast<float>(i % 200), 1.5f * static_cast<float>(i / 200), 0.0f));
            objects.push_back(tile);
        }
        load += Seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        DestroyAll(objects);
        unload += Seconds(std::chrono::steady_clock::now() - start);
    }
    const double colliders = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.counters["load_us_per_collider"] = load / colliders * 1e6;
    state.counters["unload_us_per_collider"] = unload / colliders * 1e6;
}
BENCHMARK(BM_UnloadStaticColliders)->Arg(10000)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace
