// Joints through the kit against the same bodies joined by Bullet's own constraints in the same
// run: a 100-link hinge chain hanging from the world and a 30-body ragdoll pile (ten three-body
// limbs on six-motion joints), time per step.

#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
// Joint layouts are described once as plain data, and both a kit world and a raw Bullet world are
// built from the same description. Chain and Ragdolls produce the body centres and links, and the
// hinge flag selects which joint type each world creates. RunJointBenchmark builds a fresh pair of
// worlds per iteration, steps them alternately and accumulates time around the steps alone. Bodies
// start without rotation, and both sides rely on this when they turn world anchors into local ones
// by subtraction.
constexpr float kStep = 0.02f;
constexpr int kSteps = 100;
constexpr float kHalf = 0.2f;

struct JointLayout
{
    // Body centres, and per joint: the two body indices (-1: world) and the world anchor.
    std::vector<btVector3> centres;
    // Body a must be a valid index into centres, since both worlds use it unchecked; only b may be
    // -1.
    struct Link
    {
        int a, b;
        btVector3 anchor;
    };
    std::vector<Link> links;
    bool hinge = true;
};

JointLayout Chain()
{
    JointLayout layout;
    for (int i = 0; i < 100; ++i)
    {
        layout.centres.push_back(btVector3(float(i) * 2.0f * kHalf, 20.0f, 0));
        // The anchor lies halfway between a body and its predecessor: for i = 3 the centres are at
        // x = 1.2 and 0.8 and the anchor is at 1.0. For i = 0 the predecessor is -1, so the first
        // box hangs from the world at x = -0.2. The chain starts out horizontal and swings down
        // from that end.
        layout.links.push_back({i, i - 1, btVector3((float(i) * 2.0f - 1.0f) * kHalf, 20.0f, 0)});
    }
    return layout;
}

JointLayout Ragdolls()
{
    JointLayout layout;
    layout.hinge = false;
    for (int limb = 0; limb < 10; ++limb)
        for (int part = 0; part < 3; ++part)
        {
            const int index = limb * 3 + part;
            layout.centres.push_back(btVector3(float(limb) * 2.0f, 5.0f - float(part) * 2.0f * kHalf, 0));
            // The first part of a limb gets no link, so nothing ties a limb to the world and ten
            // limbs give 20 joints. For part 1 the centres are at y = 5.0 and 4.6 and the anchor
            // is at 4.8.
            if (part > 0)
                layout.links.push_back(
                    {index, index - 1, btVector3(float(limb) * 2.0f, 5.0f - (float(part) * 2.0f - 1.0f) * kHalf, 0)});
        }
    return layout;
}

struct KitWorld
{
    PhysicsKit* kit = CreateBulletPhysicsKit(nullptr);
    PhysicsScene* scene = nullptr;
    explicit KitWorld(const JointLayout& layout)
    {
        PhysicsSceneDesc desc;
        desc.gravity = Vector3f(0, -9.81f, 0);
        scene = kit->CreateScene(desc);
        PhysicsShapeDesc shape;
        shape.boxDimensions = Vector3f(kHalf, kHalf, kHalf);
        // Actors are stored in the order of layout.centres, so the link indices address them
        // directly.
        std::vector<PhysicsActor*> actors;
        for (const btVector3& c : layout.centres)
        {
            PhysicsActorDesc actor;
            actor.pose.position = Vector3f(c.x(), c.y(), c.z());
            actor.hasBody = true;
            actor.density = 1.0f;
            actor.shapes = &shape;
            actor.shapeCount = 1;
            actors.push_back(kit->CreateActor(scene, actor));
        }
        for (const JointLayout::Link& link : layout.links)
        {
            PhysicsJointDesc joint;
            joint.kind = layout.hinge ? kPhysicsJointRevolute : kPhysicsJointD6;
            joint.actors[0] = actors[link.a];
            joint.actors[1] = link.b >= 0 ? actors[link.b] : nullptr;
            for (int side = 0; side < 2; ++side)
            {
                const int body = side == 0 ? link.a : link.b;
                // Without rotation, a body's local anchor is the world anchor minus its centre.
                // Link 3 of the chain gives x = -0.2 on side 0 and +0.2 on side 1. The world side
                // has no centre to subtract and takes the anchor as it is.
                const btVector3 local = body >= 0 ? link.anchor - layout.centres[body] : link.anchor;
                joint.localAnchors[side] = Vector3f(local.x(), local.y(), local.z());
                joint.localAxes[side] = layout.hinge ? Vector3f(0, 0, 1) : Vector3f(0, -1, 0);
                joint.localNormals[side] = layout.hinge ? Vector3f(1, 0, 0) : Vector3f(1, 0, 0);
            }
            if (!layout.hinge)
            {
                // The first three motions are locked and the last three limited, with their ranges
                // in the twist and swing values below. Hinges skip this block and keep the
                // descriptor's defaults.
                std::fill(joint.motions, joint.motions + 3, int(kPhysicsMotionLocked));
                std::fill(joint.motions + 3, joint.motions + 6, int(kPhysicsMotionLimited));
                joint.twistLow.value = -0.35f;
                joint.twistHigh.value = 1.2f;
                joint.swing1Limit.value = 0.7f;
                joint.swing2Limit.value = 0.3f;
            }
            kit->CreateJoint(scene, joint);
        }
    }
    ~KitWorld() { DestroyBulletPhysicsKit(kit); }
    void Step()
    {
        kit->Simulate(scene, kStep);
        kit->FetchResults(scene);
    }
};

// The dispatcher, broadphase and solver must be declared before the world that points to them, and
// the bodies before the constraints that refer to them.
struct RawWorld
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    btBoxShape box{btVector3(kHalf, kHalf, kHalf)};
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<btTypedConstraint>> constraints;

    explicit RawWorld(const JointLayout& layout)
    {
        world.setGravity(btVector3(0, -9.81f, 0));
        // The full box volume at density 1: 8 * 0.2^3 = 0.064, to match the density given to the
        // kit's actors.
        const float mass = 8.0f * kHalf * kHalf * kHalf;
        btVector3 inertia;
        box.calculateLocalInertia(mass, inertia);
        for (const btVector3& c : layout.centres)
        {
            auto body = std::make_unique<btRigidBody>(mass, nullptr, &box, inertia);
            body->getWorldTransform().setOrigin(c);
            world.addRigidBody(body.get());
            bodies.push_back(std::move(body));
        }
        for (const JointLayout::Link& link : layout.links)
        {
            btRigidBody& a = *bodies[link.a];
            // Bullet's shared fixed body stands in for the world. It sits at the origin, so the
            // frame on that side can use the world anchor directly.
            btRigidBody& b = link.b >= 0 ? *bodies[link.b] : btTypedConstraint::getFixedBody();
            btTransform frameA(btQuaternion::getIdentity(), link.anchor - layout.centres[link.a]);
            btTransform frameB(btQuaternion::getIdentity(), link.b >= 0 ? link.anchor - layout.centres[link.b] : link.anchor);
            std::unique_ptr<btTypedConstraint> constraint;
            if (layout.hinge)
                constraint = std::make_unique<btHingeConstraint>(a, b, frameA, frameB);
            else
            {
                auto d6 = std::make_unique<btGeneric6DofSpring2Constraint>(a, b, frameA, frameB, RO_XYZ);
                // Equal lower and upper limits lock an axis, so the anchors cannot drift apart.
                d6->setLinearLowerLimit(btVector3(0, 0, 0));
                d6->setLinearUpperLimit(btVector3(0, 0, 0));
                // The limits are listed per axis as x, y and z: x runs from -0.35 to 1.2, while y
                // and z are symmetric.
                d6->setAngularLowerLimit(btVector3(-0.35f, -0.7f, -0.3f));
                d6->setAngularUpperLimit(btVector3(1.2f, 0.7f, 0.3f));
                constraint = std::move(d6);
            }
            // Passing true turns off collision between the two linked bodies. Neighbouring boxes
            // start face to face, so contacts would otherwise work against the joint.
            world.addConstraint(constraint.get(), true);
            constraints.push_back(std::move(constraint));
        }
    }
    ~RawWorld()
    {
        // Constraints go first, because removing one also clears the references that its two
        // bodies hold to it, and so needs both bodies alive.
        for (auto& constraint : constraints)
            world.removeConstraint(constraint.get());
        for (auto& body : bodies)
            world.removeRigidBody(body.get());
    }
    // Zero substeps makes Bullet take exactly one step of kStep, to match the single Simulate call
    // on the kit side.
    void Step() { world.stepSimulation(kStep, 0, kStep); }
};

void RunJointBenchmark(benchmark::State& state, const JointLayout& layout)
{
    double kitSeconds = 0.0, rawSeconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto kitWorld = std::make_unique<KitWorld>(layout);
        auto rawWorld = std::make_unique<RawWorld>(layout);
        state.ResumeTiming();
        double kitTime = 0.0;
        // 100 steps of 0.02 s simulate 2 s per iteration. Construction stays outside the measured
        // spans.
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
        // Dividing by kSteps makes the reported manual time a mean per step, comparable with
        // raw_step_ms.
        state.SetIterationTime(kitTime / kSteps);
        state.PauseTiming();
        kitWorld.reset();
        rawWorld.reset();
        state.ResumeTiming();
    }
    state.counters["ratio_to_raw_bullet"] = rawSeconds > 0.0 ? kitSeconds / rawSeconds : 0.0;
    // With 3 iterations the divisor is 300 steps, so 0.6 s of raw time reads as 2 ms.
    state.counters["raw_step_ms"] = rawSeconds * 1e3 / (static_cast<double>(state.iterations()) * kSteps);
}

void BM_KitHingeChainStep(benchmark::State& state)
{
    // The temporary layout lives until the call returns, which covers every world built from it.
    RunJointBenchmark(state, Chain());
}
BENCHMARK(BM_KitHingeChainStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_KitRagdollStep(benchmark::State& state)
{
    RunJointBenchmark(state, Ragdolls());
}
BENCHMARK(BM_KitRagdollStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
