// 10,000 rays per frame through the raycast service against 256 candidate shapes, from one and from
// two worker jobs, against the same rays cast directly on the kit (closest shape) from one thread
// in the same run: the counters give rays per second and their ratio to the direct casts.

#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/Benchmarks/PhysicsBenchmarkWorld.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsRaycastService.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr int kRays = 10000;
// Tied to the service's own limit, so the grid offers as many candidates as it accepts.
constexpr int kShapes = PhysicsRaycastService::kMaxCandidates;
constexpr float kHeight = 1000.0f;

// 256 static unit boxes on a 16 x 16 grid 4 units apart, high above whatever the other benchmarks
// of the process build, and rays from above towards the grid.
const std::vector<RaySegment>& BuildScene()
{
    // The filled list also marks the scene as built. The benchmark runs once per worker count, and
    // a second set of boxes would double the shapes and go past the candidate limit.
    static std::vector<RaySegment> rays;
    if (!rays.empty())
        return rays;
    StartPhysicsBenchmarkWorld();
    for (int i = 0; i < kShapes; ++i)
    {
        Morvo::GameObject* box = Morvo::GameObject::CreateWithComponents("Box", "Transform", nullptr);
        // Box 37 is in place 5 of row 2, at x = 20, z = 8.
        static_cast<Transform*>(box->GetTransformComponent())->SetPosition(Vector3f((i % 16) * 4.0f, kHeight, (i / 16) * 4.0f));
        Morvo::AddComponentByName(*box, "BoxCollider", nullptr);
    }
    for (int i = 0; i < kRays; ++i)
    {
        // Ray 200 starts near x = 74 mod 64 = 10 and z = 122 mod 64 = 58, and passes the boxes'
        // height half a unit further along each axis. The boxes fill only part of each 4 x 4 cell,
        // so there are hits and misses.
        const float x = std::fmod(i * 0.37f, 64.0f), z = std::fmod(i * 0.61f, 64.0f);
        rays.push_back(RaySegment{0, Vector3f(x, kHeight + 10.0f, z), Vector3f(x + 1.0f, kHeight - 10.0f, z - 1.0f)});
    }
    return rays;
}

// One worker's share: the rays are borrowed from the static list, while the hit buffer is the
// job's own, so no two jobs write to the same memory.
struct Job
{
    const RaySegment* rays;
    int count;
    std::vector<RaycastHitRecord> hits;
};

std::uint32_t RunJob(void* data)
{
    auto& job = *static_cast<Job*>(data);
    RaycastInterface::Get()->BatchRaycast(job.rays, job.count, job.hits.data(), 0xFFFFFFFFu, 0);
    return 0;
}

double CastDirectly(const std::vector<RaySegment>& rays)
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    const auto start = std::chrono::steady_clock::now();
    int hits = 0;
    for (const RaySegment& segment : rays)
    {
        // The service takes segments but the kit wants a unit direction and a length, so this
        // conversion counts in the direct time. The length is never zero: each segment spans about
        // (1, -20, -1), some 20.05 units.
        const Vector3f delta = segment.end - segment.start;
        const float length = Vector3f::Magnitude(delta);
        PhysicsRay ray;
        ray.origin = segment.start;
        ray.direction = delta / length;
        PhysicsRaycastHit hit;
        hits += kit->RaycastClosestShape(scene, ray, kPhysicsQueryAll, hit, 0xFFFFFFFFu, length) != nullptr ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ServiceRaysAgainstDirectKitRays(benchmark::State& state)
{
    const std::vector<RaySegment>& rays = BuildScene();
    const int workers = static_cast<int>(state.range(0));
    JobScheduler scheduler(workers);
    std::vector<Job> jobs;
    const int perJob = kRays / workers;
    // The last job also takes the remainder: three workers would get 3333, 3333 and 3334 rays.
    // Each hit buffer has room for all the rays, more than a share needs.
    for (int i = 0; i < workers; ++i)
        jobs.push_back(Job{rays.data() + i * perJob, i + 1 == workers ? kRays - i * perJob : perJob,
                           std::vector<RaycastHitRecord>(static_cast<std::size_t>(kRays))});
    double service = 0.0, direct = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const int group = scheduler.OpenGroup(workers);
        // The scheduler gets pointers into the vector, so it must not grow until the group has
        // been waited for. The group was opened for exactly as many jobs as this loop adds.
        for (Job& job : jobs)
            scheduler.AddJob(group, &RunJob, &job);
        scheduler.WaitGroup(group);
        service += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Runs after the wait, so the workers are not casting at the same time as this thread.
        direct += CastDirectly(rays);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["service_rays_per_s"] = kRays * frames / service;
    state.counters["kit_rays_per_s"] = kRays * frames / direct;
    // Both sides cast the same number of rays, so the times alone give the ratio; above 1 the
    // service is faster.
    state.counters["ratio"] = direct / service;
}
BENCHMARK(BM_ServiceRaysAgainstDirectKitRays)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace
