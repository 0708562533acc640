// 1,000 boxes stacking among 200 static triangle-mesh colliders: the time per step through the
// kit (with contact reports extracted for every pair) against the same world built and stepped
// with Bullet directly, in the same run.

#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
// Two worlds with the same layout are built from shared constants and position functions, then
// stepped in turn so their times can be compared. KitWorld drives its scene through the kit
// interface and counts reported contact points, while RawWorld wires up the Bullet objects itself.
// Both read the mesh data from one static tile and place their objects through TilePosition and
// BoxPosition, so a change there moves both sides alike. The benchmark builds a fresh pair per
// iteration, accumulates time around the steps alone and publishes the comparison as counters.
constexpr int kColumns = 100;
constexpr int kHeight = 10;
constexpr int kMeshColliders = 200;
constexpr int kSteps = 60;
constexpr float kStep = 1.0f / 50.0f;
constexpr float kHalf = 0.25f;

// A tile of 8 x 8 quads, 4 m square, gently rippled.
struct Tile
{
    std::vector<float> points;
    std::vector<std::uint32_t> triangles;
    Tile()
    {
        for (int z = 0; z <= 8; ++z)
            for (int x = 0; x <= 8; ++x)
            {
                points.push_back(x * 0.5f - 2.0f);
                // Odd grid points rise by 0.02 and even ones stay at 0, so neighbouring vertices
                // alternate in height and the surface is never one flat plane.
                points.push_back(((x + z) % 2) * 0.02f);
                points.push_back(z * 0.5f - 2.0f);
            }
        for (int z = 0; z < 8; ++z)
            for (int x = 0; x < 8; ++x)
            {
                const std::uint32_t i = z * 9 + x;
                // A row holds 9 vertices, so i + 9 is the vertex one row further in z. Both
                // triangles wind so that their normals point to +y, the side the boxes land on.
                triangles.insert(triangles.end(), {i, i + 9, i + 1, i + 1, i + 9, i + 10});
            }
    }
};

const Tile& TheTile()
{
    // The raw world hands Bullet bare pointers into these vectors, so the tile has to outlive
    // every world and must not change once built.
    static const Tile tile;
    return tile;
}

Vector3f TilePosition(int i)
{
    // Tiles fill 20 columns by 10 rows at a 4 m pitch, edge to edge. Index 45 gives column 5, row
    // 2, so x = -20 and z = -12. The -0.02 puts the ripple crests at y = 0.
    return Vector3f((i % 20) * 4.0f - 40.0f, -0.02f, (i / 20) * 4.0f - 20.0f);
}

// Stacks stand on every other tile.
Vector3f BoxPosition(int column, int level)
{
    const Vector3f tile = TilePosition(column * 2);
    // Level 0 has its centre at 0.27 and its underside at 0.02, just above the crests. Each level
    // adds 0.501, which leaves a 1 mm gap so that no boxes start in penetration.
    return Vector3f(tile.x, 0.02f + kHalf + level * (2.0f * kHalf + 0.001f), tile.z);
}

struct CountingReport final : PhysicsContactReport
{
    long long points = 0;
    void OnContactNotify(const PhysicsContactPair& pair, std::uint32_t) override { points += pair.pointCount; }
};

struct KitWorld
{
    PhysicsKit* kit = CreateBulletPhysicsKit(nullptr);
    PhysicsScene* scene = nullptr;
    PhysicsMesh* mesh = nullptr;
    // The scene keeps using this object's address while it steps, so a KitWorld must stay where it
    // was built; the benchmark holds it by unique_ptr.
    CountingReport report;

    KitWorld()
    {
        PhysicsSceneDesc desc;
        desc.gravity = Vector3f(0, -9.81f, 0);
        scene = kit->CreateScene(desc);
        kit->SetContactReport(scene, &report);
        const std::uint32_t all = kPhysicsNotifyOnStartTouch | kPhysicsNotifyOnEndTouch | kPhysicsNotifyOnTouch;
        // Boxes are put in group 2 below, so the 2-2 line asks for box against box reports. The
        // mesh actors keep the descriptor's default group.
        kit->SetActorGroupPairFlags(scene, 0, 2, all);
        kit->SetActorGroupPairFlags(scene, 2, 2, all);
        PhysicsCookingMesh input;
        input.points = TheTile().points.data();
        input.pointCount = static_cast<std::uint32_t>(TheTile().points.size() / 3);
        input.triangles = TheTile().triangles.data();
        input.triangleCount = static_cast<std::uint32_t>(TheTile().triangles.size() / 3);
        std::vector<std::uint8_t> stream;
        kit->CookTriangleMesh(input, stream);
        // One cooked mesh serves all 200 static actors, just as the raw side shares a single
        // shape.
        mesh = kit->CreateTriangleMesh(stream.data(), stream.size());
        for (int i = 0; i < kMeshColliders; ++i)
        {
            PhysicsShapeDesc shape;
            shape.kind = kPhysicsShapeTriangleMesh;
            shape.mesh = mesh;
            PhysicsActorDesc actor;
            actor.pose.position = TilePosition(i);
            actor.shapes = &shape;
            actor.shapeCount = 1;
            kit->CreateActor(scene, actor);
        }
        for (int c = 0; c < kColumns; ++c)
            for (int l = 0; l < kHeight; ++l)
            {
                PhysicsShapeDesc shape;
                shape.kind = kPhysicsShapeBox;
                shape.boxDimensions = Vector3f(kHalf, kHalf, kHalf);
                PhysicsActorDesc actor;
                actor.pose.position = BoxPosition(c, l);
                actor.hasBody = true;
                actor.density = 1.0f;
                actor.group = 2;
                actor.shapes = &shape;
                actor.shapeCount = 1;
                kit->CreateActor(scene, actor);
            }
    }
    // Destroying the kit is the only release done here. It runs before the members are destroyed,
    // so the report is still alive during the teardown.
    ~KitWorld() { DestroyBulletPhysicsKit(kit); }
    void Step()
    {
        kit->Simulate(scene, kStep);
        kit->FetchResults(scene);
    }
};

struct RawWorld
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    // The world keeps pointers to the four members above, so they must be declared before it: they
    // are then built first and destroyed last.
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    btTriangleIndexVertexArray vertices;
    std::unique_ptr<btBvhTriangleMeshShape> mesh;
    btBoxShape box{btVector3(kHalf, kHalf, kHalf)};
    std::vector<std::unique_ptr<btCollisionObject>> objects;

    RawWorld()
    {
        world.setGravity(btVector3(0, -9.81f, 0));
        // With a threshold of 0, every penetrating contact is corrected by split impulse, not just
        // those deeper than Bullet's default threshold.
        world.getSolverInfo().m_splitImpulsePenetrationThreshold = 0.0f;
        btIndexedMesh part;
        part.m_numTriangles = static_cast<int>(TheTile().triangles.size() / 3);
        part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(TheTile().triangles.data());
        // Three 32-bit indices make 12 bytes, as do the three floats of a vertex below. Bullet
        // reads the arrays in place and copies nothing.
        part.m_triangleIndexStride = 12;
        part.m_numVertices = static_cast<int>(TheTile().points.size() / 3);
        part.m_vertexBase = reinterpret_cast<const unsigned char*>(TheTile().points.data());
        part.m_vertexStride = 12;
        vertices.addIndexedMesh(part, PHY_INTEGER);
        mesh = std::make_unique<btBvhTriangleMeshShape>(&vertices, true);
        for (int i = 0; i < kMeshColliders; ++i)
        {
            auto object = std::make_unique<btCollisionObject>();
            object->setCollisionShape(mesh.get());
            const Vector3f p = TilePosition(i);
            object->getWorldTransform().setOrigin(btVector3(p.x, p.y, p.z));
            // Static objects are masked off from each other, so adjoining tiles create no
            // broadphase pairs.
            world.addCollisionObject(object.get(), btBroadphaseProxy::StaticFilter,
                                     btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
            objects.push_back(std::move(object));
        }
        // The full box volume at density 1: 8 * 0.25^3 = 0.125, to match the density given to the
        // kit's actors.
        const float mass = 8.0f * kHalf * kHalf * kHalf;
        btVector3 inertia;
        box.calculateLocalInertia(mass, inertia);
        for (int c = 0; c < kColumns; ++c)
            for (int l = 0; l < kHeight; ++l)
            {
                auto body = std::make_unique<btRigidBody>(mass, nullptr, &box, inertia);
                const Vector3f p = BoxPosition(c, l);
                // The position is set before the body is added, because adding it computes the
                // broadphase bounds from the current transform.
                body->getWorldTransform().setOrigin(btVector3(p.x, p.y, p.z));
                world.addRigidBody(body.get());
                objects.push_back(std::move(body));
            }
    }
    ~RawWorld()
    {
        // Objects must leave the world while they still exist, since the members are destroyed in
        // reverse order and the world outlives them.
        for (auto& object : objects)
            world.removeCollisionObject(object.get());
    }
    // Zero substeps selects Bullet's variable step mode, which advances exactly one step of kStep
    // without interpolation.
    void Step() { world.stepSimulation(kStep, 0, kStep); }
};

void BM_KitStackingStep(benchmark::State& state)
{
    double kitSeconds = 0.0, rawSeconds = 0.0;
    long long reportedPoints = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto kitWorld = std::make_unique<KitWorld>();
        auto rawWorld = std::make_unique<RawWorld>();
        state.ResumeTiming();
        double kitTime = 0.0;
        // The two worlds alternate step by step, so a change in machine load during the run falls
        // on both.
        for (int i = 0; i < kSteps; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            kitWorld->Step();
            kitTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto rawStart = std::chrono::steady_clock::now();
            rawWorld->Step();
            rawSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - rawStart).count();
        }
        kitSeconds += kitTime;
        reportedPoints += kitWorld->report.points;
        // The manual time is the mean per step, so the reported figure is milliseconds per step,
        // not per iteration of 60 steps.
        state.SetIterationTime(kitTime / kSteps);
        state.PauseTiming();
        kitWorld.reset();
        rawWorld.reset();
        state.ResumeTiming();
    }
    // Above 1 the kit is slower: 0.9 s against 0.6 s gives 1.5. A zero raw time yields 0 instead
    // of a division by zero.
    state.counters["ratio_to_raw_bullet"] = rawSeconds > 0.0 ? kitSeconds / rawSeconds : 0.0;
    state.counters["raw_step_ms"] = rawSeconds * 1e3 / (static_cast<double>(state.iterations()) * kSteps);
    state.counters["reported_points_per_step"] =
        static_cast<double>(reportedPoints) / (static_cast<double>(state.iterations()) * kSteps);
}
BENCHMARK(BM_KitStackingStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
