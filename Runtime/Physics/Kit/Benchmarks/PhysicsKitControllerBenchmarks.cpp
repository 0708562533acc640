// Character controllers through the kit against the same capsule sweeps issued directly on Bullet
// in the same run: 100 controllers walking over a field of static box steps and ramps, Move calls
// per second. The raw side sweeps each move's three passes (up by the step offset, sideways, down)
// with Bullet's world sweep and moves to the first hit; the kit adds its filters, sliding, the
// steep-landing retry, penetration recovery and the hit report.

#include "Runtime/Physics/Kit/Benchmarks/ControllerSweepField.h"
#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace ControllerSweepField;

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

void BM_KitControllerMoves(benchmark::State& state)
{
    MeasureAgainstRawSweeps(state, [] { return std::make_unique<KitField>(); });
}
BENCHMARK(BM_KitControllerMoves)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace
