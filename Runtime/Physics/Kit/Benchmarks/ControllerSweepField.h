#pragma once

// The field that character-controller benchmarks walk over, and the same walks issued as plain
// capsule sweeps on a bare Bullet world: a floor with rows of low steps and ramps, 100 capsules,
// each move swept in three passes (up by the step offset, sideways, down) to the first hit.

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <chrono>

#include <cmath>
#include <memory>
#include <vector>

namespace ControllerSweepField
{
inline constexpr int kControllers = 100;
inline constexpr int kMovesEach = 20;
inline constexpr float kRadius = 0.4f;
inline constexpr float kCylinder = 1.0f;
inline constexpr float kStepOffset = 0.3f;
inline constexpr float kSkin = 0.05f;

struct FieldBox
{
    btVector3 centre;
    btVector3 halfExtents;
    float turn; // about z, radians
};

// A floor, rows of low steps and ramps across a 40 x 40 field.
inline std::vector<FieldBox> Field()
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

inline btVector3 Start(int index)
{
    return btVector3(float(index % 10) * 4.0f - 20.0f, 1.0f, float(index / 10) * 4.0f - 19.0f);
}

inline btVector3 MoveOf(int move)
{
    const float angle = float(move) * 0.3f;
    return btVector3(0.1f * std::cos(angle) + 0.08f, -0.05f, 0.1f * std::sin(angle));
}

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

// Times kMovesEach moves of a fresh measured field (its Move(int) moves every controller) against a
// fresh raw field per iteration, and reports moves per second of both and the measured time over
// the raw time.
template <typename MakeField>
void MeasureAgainstRawSweeps(benchmark::State& state, MakeField makeField)
{
    double measuredSeconds = 0.0, rawSeconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto measuredField = makeField();
        auto rawField = std::make_unique<RawField>();
        state.ResumeTiming();
        double measuredTime = 0.0;
        for (int move = 0; move < kMovesEach; ++move)
        {
            const auto start = std::chrono::steady_clock::now();
            measuredField->Move(move);
            measuredTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto rawStart = std::chrono::steady_clock::now();
            rawField->Move(move);
            rawSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - rawStart).count();
        }
        measuredSeconds += measuredTime;
        state.SetIterationTime(measuredTime);
        state.PauseTiming();
        measuredField.reset();
        rawField.reset();
        state.ResumeTiming();
    }
    const double moves = static_cast<double>(state.iterations()) * kMovesEach * kControllers;
    state.counters["moves_per_second"] = measuredSeconds > 0.0 ? moves / measuredSeconds : 0.0;
    state.counters["raw_moves_per_second"] = rawSeconds > 0.0 ? moves / rawSeconds : 0.0;
    state.counters["ratio_to_raw_sweeps"] = rawSeconds > 0.0 ? measuredSeconds / rawSeconds : 0.0;
}
} // namespace ControllerSweepField
