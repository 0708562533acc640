// A 60,000-triangle terrain-like grid: cooking it (extraction, welding, the stream, the kit mesh)
// against building the bounding-volume tree straight from the same arrays, and rays cast at the cooked
// mesh through the kit's scene against the same rays on that raw tree, in one run. The ratio counters
// are cooked time over raw time.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/Benchmarks/PhysicsBenchmarkWorld.h"
#include "Runtime/Physics/CollisionMeshes.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicsKitHost.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// The grid has 151 x 201 = 30,351 vertices, so each vertex number fits the 16-bit indices MakeGrid
// writes. Growing either side must keep (kQuadsX + 1) * (kQuadsZ + 1) at 65,536 or less, or the
// casts there would wrap.
constexpr int kQuadsX = 150, kQuadsZ = 200; // 60,000 triangles
constexpr int kRays = 2000;
constexpr float kGridHeight = -500.0f; // below whatever the other benchmarks of the process build

// One set of triangles with its indices in two widths: 16-bit for the engine's Mesh, 32-bit for
// the raw Bullet tree. Both lists must stay equal for the comparison to mean anything.
struct Grid
{
    std::vector<Vector3f> positions;
    std::vector<std::uint16_t> indices;
    std::vector<int> indices32;
};

const Grid& MakeGrid()
{
    // Built on the first call and shared by both benchmarks. RawTree points into these vectors, so
    // they must not change once they are filled.
    static Grid grid;
    if (!grid.positions.empty())
        return grid;
    for (int z = 0; z <= kQuadsZ; ++z)
        for (int x = 0; x <= kQuadsX; ++x)
            grid.positions.push_back(Vector3f(float(x), std::sin(x * 0.3f) * std::cos(z * 0.2f), float(z)));
    const int row = kQuadsX + 1;
    for (int z = 0; z < kQuadsZ; ++z)
        for (int x = 0; x < kQuadsX; ++x)
        {
            // The corners of one quad: for x = 0, z = 0 they are a = 0, b = 1, c = 151, d = 152,
            // giving triangles 0, 151, 1 and 1, 151, 152. Both wind the same way, with (second -
            // first) x (third - first) pointing up.
            const int a = z * row + x, b = a + 1, c = a + row, d = c + 1;
            for (int index : {a, c, b, b, c, d})
            {
                grid.indices.push_back(static_cast<std::uint16_t>(index));
                grid.indices32.push_back(index);
            }
        }
    return grid;
}

Mesh* MakeGridMesh(const Grid& grid)
{
    Mesh* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    mesh->SetVertices(grid.positions.data(), static_cast<std::uint32_t>(grid.positions.size()));
    mesh->SetSubMeshCount(1);
    mesh->SetIndices(grid.indices.data(), static_cast<std::uint32_t>(grid.indices.size()), 0, kPrimitiveTriangles,
                     kSetIndicesInput16Bit);
    return mesh;
}

// The raw tree over the grid's own arrays, as the kit would build it without our cooking.
struct RawTree
{
    // Bullet keeps the pointers and strides and copies no vertices, so the grid must outlive the
    // tree. The const casts only satisfy its non-const parameters. The last flag of the shape
    // makes it build the tree right here, which is why constructing a RawTree is the work being
    // timed.
    explicit RawTree(const Grid& grid)
        : arrays(static_cast<int>(grid.indices32.size() / 3), const_cast<int*>(grid.indices32.data()), 3 * sizeof(int),
                 static_cast<int>(grid.positions.size()), const_cast<float*>(&grid.positions[0].x), sizeof(Vector3f)),
          shape(&arrays, true, true)
    {
    }
    // Must be declared before the shape: members are built in this order, and the shape reads the
    // arrays while it builds its tree.
    btTriangleIndexVertexArray arrays;
    btBvhTriangleMeshShape shape;
};

struct ClosestTriangle final : btTriangleRaycastCallback
{
    ClosestTriangle(const btVector3& from, const btVector3& to) : btTriangleRaycastCallback(from, to) {}
    // Bullet calls this for a triangle crossed nearer than the current fraction and takes the
    // returned value as the new limit.
    btScalar reportHit(const btVector3&, btScalar fraction, int, int) override
    {
        hit = true;
        return fraction; // later hits must be closer
    }
    bool hit = false;
};

std::vector<PhysicsRay> MakeRays()
{
    std::vector<PhysicsRay> rays;
    for (int i = 0; i < kRays; ++i)
    {
        PhysicsRay ray;
        // The steps spread the origins over the grid: ray 1000 starts near x = 370 mod 150 = 70
        // and z = 610 mod 200 = 10. Each starts 10 above the mean height, while the surface stays
        // between -1 and 1. Falling 10 units shifts a ray by 1 in x and 0.5 in z, so a few near
        // the far edges can miss.
        ray.origin = Vector3f(std::fmod(i * 0.37f, float(kQuadsX)), 10.0f, std::fmod(i * 0.61f, float(kQuadsZ)));
        ray.direction = Vector3f::Normalize(Vector3f(0.1f, -1.0f, 0.05f));
        rays.push_back(ray);
    }
    return rays;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both sides are timed by hand within the same iteration, so the time the library itself reports
// covers the two together; the counters hold the separate figures.
void BM_CookAgainstRawTree(benchmark::State& state)
{
    StartPhysicsBenchmarkWorld();
    const Grid& grid = MakeGrid();
    Mesh* mesh = MakeGridMesh(grid);
    double cooked = 0.0, raw = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        CookingParameters parameters;
        parameters.mesh = mesh;
        PhysicsMesh* kitMesh = CreateScaledPhysicsMesh(parameters);
        cooked += Seconds(start);
        benchmark::DoNotOptimize(kitMesh);
        // Released after the clock was read, so the cooked time holds creation only.
        ReleasePhysicsMesh(false, kitMesh);

        start = std::chrono::steady_clock::now();
        RawTree tree(grid);
        benchmark::DoNotOptimize(&tree.shape);
        // The tree is destroyed at the end of the iteration, after this reading, so its teardown
        // is not counted either.
        raw += Seconds(start);
    }
    DestroyObjectImmediate(mesh);
    state.counters["ratio_cook_to_raw_tree"] = cooked / raw;
    state.counters["cook_ms"] = 1000.0 * cooked / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CookAgainstRawTree)->Unit(benchmark::kMillisecond)->Iterations(5);

// The cooked mesh sits in the scene at kGridHeight while the raw tree stays at the grid's own
// coordinates. The same rays serve both, lowered for the scene side only.
void BM_RaysOnCookedMeshAgainstRawTree(benchmark::State& state)
{
    StartPhysicsBenchmarkWorld();
    const Grid& grid = MakeGrid();
    Mesh* mesh = MakeGridMesh(grid);
    Morvo::GameObject* ground = Morvo::GameObject::CreateWithComponents("Ground", "Transform", nullptr);
    static_cast<Transform*>(ground->GetTransformComponent())->SetPosition(Vector3f(0.0f, kGridHeight, 0.0f));
    Morvo::AddComponentByName(*ground, "MeshCollider", nullptr);
    static_cast<MeshCollider*>(ground->FindComponentDerivedFrom(ClassID::MeshCollider))->SetSharedMesh(PPtr<Mesh>(mesh));
    RawTree tree(grid);
    std::vector<PhysicsRay> rays = MakeRays();
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    double cooked = 0.0, raw = 0.0;
    int cookedHits = 0, rawHits = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (const PhysicsRay& ray : rays)
        {
            PhysicsRay lowered = ray;
            // An origin at y = 10 becomes y = -490, again 10 above the moved grid. This copy is
            // part of the cooked time.
            lowered.origin.y += kGridHeight;
            PhysicsRaycastHit hit;
            cookedHits += kit->RaycastClosestShape(scene, lowered, kPhysicsQueryAll, hit, 0xFFFFFFFFu, 40.0f) != nullptr;
        }
        cooked += Seconds(start);

        start = std::chrono::steady_clock::now();
        for (const PhysicsRay& ray : rays)
        {
            const btVector3 from(ray.origin.x, ray.origin.y, ray.origin.z);
            // The direction has unit length, so the segment is 40 long, the same reach as the
            // limit passed to the kit above.
            const btVector3 to = from + 40.0f * btVector3(ray.direction.x, ray.direction.y, ray.direction.z);
            ClosestTriangle callback(from, to);
            tree.shape.performRaycast(&callback, from, to);
            rawHits += callback.hit;
        }
        raw += Seconds(start);
    }
    benchmark::DoNotOptimize(cookedHits);
    benchmark::DoNotOptimize(rawHits);
    state.counters["ratio_rays_to_raw_tree"] = cooked / raw;
    // A value of 1 means both sides hit equally often over all iterations; a value far from it
    // would mean that the time ratio compares different work.
    state.counters["cooked_hit_share"] = static_cast<double>(cookedHits) / rawHits;
    // The ground goes first because its collider refers to the mesh.
    DestroyObjectImmediate(ground);
    DestroyObjectImmediate(mesh);
}
BENCHMARK(BM_RaysOnCookedMeshAgainstRawTree)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
