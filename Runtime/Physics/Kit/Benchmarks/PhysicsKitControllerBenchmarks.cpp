// Character controllers through the kit against the same capsule sweeps issued directly on Bullet
// in the same run: 100 controllers walking over a field of static box steps and ramps, Move calls
// per second. The raw side sweeps each move's three passes (up by the step offset, sideways, down)
// with Bullet's world sweep and moves to the first hit; the kit adds its filters, sliding, the
// steep-landing retry, penetration recovery and the hit report.

#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int kControllers = 100;
constexpr int kMovesEach = 20;
constexpr float kRadius = 0.4f;
constexpr float kCylinder = 1.0f;
constexpr float kStepOffset = 0.3f;
constexpr float kSkin = 0.05f;

struct FieldBox
{
    btVector3 centre;
    btVector3 halfExtents;
    float turn; // about z, radians
};

// A floor, rows of low steps and ramps across a 40 x 40 field.
std::vector<FieldBox> Field()
{
    std::vector<FieldBox> boxes{{btVector3(0, -0.5f, 0), btVector3(30, 0.5f, 30), 0.0f}};
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
        {
            const btVector3 at(float(i) * 4.0f - 18.0f, 0, float(j) * 4.0f - 18.0f);
            if ((i + j) % 2 == 0)
                boxes.push_back({at + btVector3(0, 0.1f, 0), btVector3(0.8f, 0.1f, 0.8f), 0.0f});
            else
                boxes.push_back({at + btVector3(0, -0.3f, 0), btVector3(1.2f, 0.5f, 0.8f), 0.35f});
        }
    return boxes;
}

btVector3 Start(int index)
{
    return btVector3(float(index % 10) * 4.0f - 20.0f, 1.0f, float(index / 10) * 4.0f - 19.0f);
}

btVector3 MoveOf(int move)
{
    const float angle = float(move) * 0.3f;
    return btVector3(0.1f * std::cos(angle) + 0.08f, -0.05f, 0.1f * std::sin(angle));
}

struct KitField
{
    PhysicsKit* kit = CreateBulletPhysicsKit(nullptr);
    PhysicsScene* scene = nullptr;
    std::vector<PhysicsController*> controllers;
    KitField()
    {
        PhysicsSceneDesc desc;
        desc.gravity = Vector3f(0, -9.81f, 0);
        scene = kit->CreateScene(desc);
        for (const FieldBox& box : Field())
        {
            PhysicsShapeDesc shape;
            shape.boxDimensions = Vector3f(box.halfExtents.x(), box.halfExtents.y(), box.halfExtents.z());
            PhysicsActorDesc actor;
            actor.pose.position = Vector3f(box.centre.x(), box.centre.y(), box.centre.z());
            actor.pose.rotation = Quaternionf(0, 0, std::sin(0.5f * box.turn), std::cos(0.5f * box.turn));
            actor.shapes = &shape;
            actor.shapeCount = 1;
            kit->CreateActor(scene, actor);
        }
        for (int i = 0; i < kControllers; ++i)
        {
            PhysicsControllerDesc controller;
            const btVector3 start = Start(i);
            controller.position = PhysicsExtendedVector{start.x(), start.y() + kSkin, start.z()};
            controller.radius = kRadius;
            controller.height = kCylinder;
            controller.stepOffset = kStepOffset;
            controller.skinWidth = kSkin;
            controllers.push_back(kit->CreateController(scene, controller));
        }
    }
    ~KitField() { DestroyBulletPhysicsKit(kit); }
    void Move(int move)
    {
        const btVector3 m = MoveOf(move);
        for (PhysicsController* controller : controllers)
            kit->MoveController(controller, Vector3f(m.x(), m.y(), m.z()), 0xFFFFFFFFu, 0.0f);
    }
};

struct RawField
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &configuration};
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    btCapsuleShape capsule{kRadius + kSkin, kCylinder};
    std::vector<btVector3> positions;
    RawField()
    {
        for (const FieldBox& box : Field())
        {
            shapes.push_back(std::make_unique<btBoxShape>(box.halfExtents));
            auto object = std::make_unique<btCollisionObject>();
            object->setCollisionShape(shapes.back().get());
            object->setWorldTransform(btTransform(btQuaternion(btVector3(0, 0, 1), box.turn), box.centre));
            world.addCollisionObject(object.get());
            objects.push_back(std::move(object));
        }
        for (int i = 0; i < kControllers; ++i)
            positions.push_back(Start(i) + btVector3(0, kSkin, 0));
        world.updateAabbs();
    }
    ~RawField()
    {
        for (auto& object : objects)
            world.removeCollisionObject(object.get());
    }
    void Sweep(btVector3& position, const btVector3& motion)
    {
        if (motion.length2() < 1e-12f)
            return;
        const btTransform from(btQuaternion::getIdentity(), position);
        const btTransform to(btQuaternion::getIdentity(), position + motion);
        btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), to.getOrigin());
        world.convexSweepTest(&capsule, from, to, result);
        position += motion * (result.hasHit() ? result.m_closestHitFraction : btScalar(1));
    }
    void Move(int move)
    {
        const btVector3 m = MoveOf(move);
        for (btVector3& position : positions)
        {
            Sweep(position, btVector3(0, kStepOffset, 0));
            Sweep(position, btVector3(m.x(), 0, m.z()));
            Sweep(position, btVector3(0, m.y() - kStepOffset, 0));
        }
    }
};

void BM_KitControllerMoves(benchmark::State& state)
{
    double kitSeconds = 0.0, rawSeconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto kitField = std::make_unique<KitField>();
        auto rawField = std::make_unique<RawField>();
        state.ResumeTiming();
        double kitTime = 0.0;
        for (int move = 0; move < kMovesEach; ++move)
        {
            const auto start = std::chrono::steady_clock::now();
            kitField->Move(move);
            kitTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto rawStart = std::chrono::steady_clock::now();
            rawField->Move(move);
            rawSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - rawStart).count();
        }
        kitSeconds += kitTime;
        state.SetIterationTime(kitTime);
        state.PauseTiming();
        kitField.reset();
        rawField.reset();
        state.ResumeTiming();
    }
    const double moves = static_cast<double>(state.iterations()) * kMovesEach * kControllers;
    state.counters["moves_per_second"] = kitSeconds > 0.0 ? moves / kitSeconds : 0.0;
    state.counters["raw_moves_per_second"] = rawSeconds > 0.0 ? moves / rawSeconds : 0.0;
    state.counters["ratio_to_raw_sweeps"] = rawSeconds > 0.0 ? kitSeconds / rawSeconds : 0.0;
}
BENCHMARK(BM_KitControllerMoves)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace
