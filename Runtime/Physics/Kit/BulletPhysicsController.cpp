#include "Runtime/Physics/Kit/BulletPhysicsKit.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

// Character controllers, our own: an upright capsule moved by collide-and-slide over capsule
// sweeps, not by the simulation. A move runs three passes:
//   up     by the step offset (when the move goes sideways) plus the move's upward part;
//   side   the horizontal part, sliding along what it meets: a surface counts as a wall (its normal
//          laid flat) unless it is walkable and climbing is easy;
//   down   back by the step actually taken plus the move's downward part, landing on what is below.
// A landing on a surface too steep to walk after a step up is not a climb: the move runs again
// without the step, so the steep face stops it sideways. The sweeps use the capsule grown by the
// skin width, so the capsule keeps that gap; a capsule found inside something at the start of a
// move is pushed out first. The controller's kinematic actor carries the real capsule, so bodies
// and rays meet it; the controller itself never pushes anything.

struct BulletController final : PhysicsController
{
    BulletScene* scene = nullptr;
    PhysicsControllerDesc desc;
    BulletActor* actor = nullptr;
    bool collision = true;
    // Its last move overflowed and was refused (reported once until a move succeeds).
    bool held = false;
};

namespace
{
constexpr int kMaxSlides = 4;
constexpr int kMaxRecoveries = 4;
// Kept back from a contact along the motion, so the next sweep starts outside.
constexpr btScalar kContactOffset = btScalar(1e-3);

bool FitsFloat(const PhysicsExtendedVector& v)
{
    for (const double c : {v.x, v.y, v.z})
        if (!(std::fabs(c) <= double(FLT_MAX)))
            return false;
    return true;
}

btVector3 ToFloat(const PhysicsExtendedVector& v)
{
    return btVector3(btScalar(v.x), btScalar(v.y), btScalar(v.z));
}

// One move in progress: the capsule's centre, the flags and the hits so far.
struct ControllerMove
{
    BulletScene& scene;
    BulletController& controller;
    std::uint32_t groups;
    btCapsuleShape sweepShape;
    btVector3 position;
    // What the move did so far, apart from the position: small moves far out keep their size.
    btVector3 moved{0, 0, 0};
    std::uint32_t flags = 0;
    std::vector<PhysicsSweepHit> hits;

    ControllerMove(BulletScene& s, BulletController& c, std::uint32_t g, const btVector3& at)
        : scene(s), controller(c), groups(g),
          sweepShape(c.desc.radius + c.desc.skinWidth, c.desc.height), position(at)
    {
    }

    void Advance(const btVector3& delta)
    {
        position += delta;
        moved += delta;
    }

    // Moves as far as the motion is free; the hit, when there is one, is kept and answered. The
    // sweep may look `reach` further than it moves (so a surface resting at the contact offset is found).
    bool Step(const btVector3& motion, PhysicsSweepHit& hit, btScalar reach = 0)
    {
        const btScalar length = motion.length();
        if (length < btScalar(1e-7))
            return false;
        const btScalar sweepLength = length + reach;
        const btTransform from(btQuaternion::getIdentity(), position);
        if (!BulletKit::SweepSolids(scene, sweepShape, from, motion * (sweepLength / length), groups, controller.actor, hit))
        {
            Advance(motion);
            return false;
        }
        const btScalar travel = btClamped(hit.fraction * sweepLength - kContactOffset, btScalar(0), length);
        Advance(motion * (travel / length));
        hit.fraction = travel / length;
        hits.push_back(hit);
        return true;
    }

    bool Walkable(const Vector3f& normal) const { return normal.y > 0.0f && normal.y >= controller.desc.slopeLimit; }

    // Slides the motion along what it meets; walls lay their normals flat.
    void Slide(btVector3 motion, bool climbWalkable, std::uint32_t wallFlag)
    {
        const btVector3 intended = motion;
        for (int i = 0; i < kMaxSlides; ++i)
        {
            PhysicsSweepHit hit;
            if (!Step(motion, hit))
                return;
            const bool walkable = Walkable(hit.normal);
            if (!walkable)
                flags |= wallFlag;
            btVector3 normal = ToBullet(hit.normal);
            if (!(walkable && climbWalkable))
            {
                normal.setY(0);
                if (normal.length2() < btScalar(1e-8))
                    return;
                normal.normalize();
            }
            const btVector3 left = motion * (1 - hit.fraction);
            motion = left - normal * left.dot(normal);
            // Never slide back against the intended direction.
            if (motion.dot(intended) <= 0)
                return;
        }
    }

    // Moves down and reports whether it landed on a walkable surface (or on nothing).
    bool Descend(btScalar distance)
    {
        btVector3 motion(0, -distance, 0);
        for (int i = 0; i < kMaxSlides && motion.length2() > btScalar(1e-14); ++i)
        {
            PhysicsSweepHit hit;
            if (!Step(motion, hit, i == 0 ? 2 * kContactOffset : 0))
                return true;
            flags |= kPhysicsControllerDown;
            if (Walkable(hit.normal))
                return true;
            if (i == 0 && stepped)
                return false;
            // Too steep to stand on: slide down along it.
            const btVector3 normal = ToBullet(hit.normal);
            const btVector3 left = motion * (1 - hit.fraction);
            motion = left - normal * left.dot(normal);
        }
        return true;
    }

    bool stepped = false;
};

// Pushes the real capsule out of what it is inside.
void Recover(ControllerMove& move)
{
    const BulletController& c = move.controller;
    btCapsuleShape capsule(c.desc.radius, c.desc.height);
    for (int i = 0; i < kMaxRecoveries; ++i)
    {
        btVector3 pushOut;
        btScalar depth = 0;
        const btTransform at(btQuaternion::getIdentity(), move.position);
        if (!BulletKit::DeepestOverlap(move.scene, capsule, at, move.groups, c.actor, pushOut, depth))
            return;
        move.Advance(pushOut * (depth + kContactOffset));
    }
}

// The step's lift for a sideways move. A step offset taller than the capsule is cut to what clears
// the highest thing in the column the move passes, with room to spare (nothing above it can stop
// the move sideways):
// a capsule lifted far past that would come down again at the sweeps' precision there, a metre or
// more off at 1e7 and missing the ground altogether further up.
btScalar StepLift(ControllerMove& move, const btVector3& horizontal)
{
    const BulletController& c = move.controller;
    const btScalar offset = btScalar(c.desc.stepOffset);
    const btScalar halfExtent = btScalar(0.5) * c.desc.height + c.desc.radius + c.desc.skinWidth;
    if (!(offset > 2 * halfExtent))
        return offset;
    const btScalar foot = move.position.y() - halfExtent;
    btVector3 minimum, maximum;
    move.sweepShape.getAabb(btTransform(btQuaternion::getIdentity(), move.position), minimum, maximum);
    minimum.setMin(minimum + horizontal);
    maximum.setMax(maximum + horizontal);
    minimum.setY(foot);
    maximum.setY(btScalar(std::min(double(maximum.y()) + double(offset), double(FLT_MAX))));
    btScalar top = 0;
    if (!BulletKit::HighestSolidTop(move.scene, minimum, maximum, move.groups, c.actor, top))
        return 0;
    // Clear by half the capsule's height: a sweep that grazes the top would stop the move there.
    return std::clamp(top - foot + halfExtent, btScalar(0), offset);
}

// One attempt of the three passes from the move's start; false when a step up landed on a surface
// too steep to walk.
bool RunPasses(ControllerMove& move, const btVector3& displacement, bool climb)
{
    const btVector3 horizontal(displacement.x(), 0, displacement.z());
    const btScalar rise = std::max(displacement.y(), btScalar(0));
    const btScalar fall = std::max(-displacement.y(), btScalar(0));
    const btScalar lift = climb && horizontal.length2() > 0 ? StepLift(move, horizontal) : btScalar(0);

    PhysicsSweepHit hit;
    const btScalar before = move.position.y();
    if (move.Step(btVector3(0, lift + rise, 0), hit) && rise > 0)
        move.flags |= kPhysicsControllerUp;
    const btScalar climbed = move.position.y() - before;
    const btScalar stepTaken = std::max(btScalar(0), climbed - rise);
    move.stepped = stepTaken > 0;

    move.Slide(horizontal, move.controller.desc.climbingMode == kPhysicsClimbingEasy, kPhysicsControllerSides);

    const btScalar down = stepTaken + fall;
    if (down > 0)
        return move.Descend(down);
    return true;
}
} // namespace

PhysicsController* BulletPhysicsKit::RunCreateController(PhysicsScene* handle, const PhysicsControllerDesc& desc)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    PhysicsShapeDesc shape;
    shape.kind = kPhysicsShapeCapsule;
    shape.radius = desc.radius;
    shape.height = desc.height;
    PhysicsActorDesc actorDesc;
    actorDesc.pose.position = FromBullet(ToFloat(desc.position));
    actorDesc.hasBody = true;
    actorDesc.body.flags = kPhysicsBodyKinematic;
    actorDesc.shapes = &shape;
    actorDesc.shapeCount = 1;
    PhysicsActor* actor = RunCreateActor(handle, actorDesc);
    if (actor == nullptr)
        return nullptr;
    BulletController* controller = MORVO_NEW(BulletController, kMemPhysics)();
    controller->scene = &scene;
    controller->desc = desc;
    controller->actor = static_cast<BulletActor*>(actor);
    controller->actor->controllerActor = true;
    scene.controllers.push_back(controller);
    return controller;
}

void BulletPhysicsKit::DestroyController(BulletScene& scene, BulletController* controller)
{
    controller->actor->controllerActor = false;
    RunReleaseActor(&scene, controller->actor);
    scene.controllers.erase(std::find(scene.controllers.begin(), scene.controllers.end(), controller));
    MORVO_DELETE(controller, kMemPhysics);
}

void BulletPhysicsKit::RunReleaseController(PhysicsScene* handle, PhysicsController* handleController)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    auto* controller = static_cast<BulletController*>(handleController);
    if (std::find(scene.controllers.begin(), scene.controllers.end(), controller) == scene.controllers.end())
    {
        Report(kPhysicsErrorInvalidParameter, "ReleaseController: not a controller of this scene", __FILE__, __LINE__);
        return;
    }
    DestroyController(scene, controller);
}

std::uint32_t BulletPhysicsKit::RunMoveController(PhysicsController* handle, const Vector3f& displacement,
                                                  std::uint32_t groups, float minDistance)
{
    BulletController& controller = *static_cast<BulletController*>(handle);
    BulletScene& scene = *controller.scene;
    if (Vector3f::Magnitude(displacement) < minDistance)
        return 0;
    const PhysicsExtendedVector origin = controller.desc.position;
    const btVector3 motion = ToBullet(displacement);
    // The passes run in single precision; the position adds up their result in double.
    ControllerMove move(scene, controller, groups, ToFloat(origin));
    if (!controller.collision)
        move.Advance(motion);
    else
    {
        Recover(move);
        const btVector3 recovered = move.position;
        const btVector3 recoveredBy = move.moved;
        if (!RunPasses(move, motion, true))
        {
            move.position = recovered;
            move.moved = recoveredBy;
            move.flags = 0;
            move.hits.clear();
            RunPasses(move, motion, false);
        }
    }
    const btVector3& moved = move.moved;
    const PhysicsExtendedVector reached{origin.x + double(moved.x()), origin.y + double(moved.y()),
                                        origin.z + double(moved.z())};
    // A capsule too large for the float range is pushed out or swept to infinity or NaN: such a
    // move is refused whole, hits and all, so the controller and its Transform stay usable.
    if (!FitsFloat(reached))
    {
        if (!controller.held)
            Report(kPhysicsErrorInvalidOperation, "MoveController: the move overflowed; the controller stays where it was",
                   __FILE__, __LINE__);
        controller.held = true;
        return 0;
    }
    controller.held = false;
    controller.desc.position = reached;
    RunSetGlobalPosition(controller.actor, FromBullet(ToFloat(controller.desc.position)));
    if (controller.desc.hitReport != nullptr)
    {
        const float length = Vector3f::Magnitude(displacement);
        const Vector3f direction = length > 0.0f ? displacement / length : Vector3f(0, 0, 0);
        for (const PhysicsSweepHit& hit : move.hits)
        {
            PhysicsControllerHit report;
            report.controller = &controller;
            report.shape = hit.shape;
            report.worldPosition = PhysicsExtendedVector{hit.point.x, hit.point.y, hit.point.z};
            report.worldNormal = hit.normal;
            report.direction = direction;
            report.length = length;
            controller.desc.hitReport->OnShapeHit(report);
        }
    }
    return move.flags;
}

bool BulletPhysicsKit::RunSetControllerPosition(PhysicsController* handle, const PhysicsExtendedVector& position)
{
    BulletController& controller = *static_cast<BulletController*>(handle);
    controller.desc.position = position;
    RunSetGlobalPosition(controller.actor, FromBullet(ToFloat(position)));
    return true;
}

PhysicsExtendedVector BulletPhysicsKit::RunGetControllerPosition(PhysicsController* handle)
{
    return static_cast<BulletController*>(handle)->desc.position;
}

void BulletPhysicsKit::ApplyControllerShape(BulletController& controller)
{
    PhysicsShape* shape = RunGetShape(controller.actor, 0);
    RunSetCapsuleRadius(shape, controller.desc.radius);
    RunSetCapsuleHeight(shape, controller.desc.height);
}

void BulletPhysicsKit::RunSetControllerRadius(PhysicsController* handle, float radius)
{
    BulletController& controller = *static_cast<BulletController*>(handle);
    if (!(radius > 0.0f))
    {
        Report(kPhysicsErrorInvalidParameter, "SetControllerRadius: the radius must be above 0", __FILE__, __LINE__);
        return;
    }
    controller.desc.radius = radius;
    ApplyControllerShape(controller);
}

void BulletPhysicsKit::RunSetControllerHeight(PhysicsController* handle, float height)
{
    BulletController& controller = *static_cast<BulletController*>(handle);
    if (!(height > 0.0f))
    {
        Report(kPhysicsErrorInvalidParameter, "SetControllerHeight: the height must be above 0", __FILE__, __LINE__);
        return;
    }
    controller.desc.height = height;
    ApplyControllerShape(controller);
}

void BulletPhysicsKit::RunSetControllerStepOffset(PhysicsController* handle, float offset)
{
    if (!(offset >= 0.0f))
    {
        Report(kPhysicsErrorInvalidParameter, "SetControllerStepOffset: the offset must be at least 0", __FILE__, __LINE__);
        return;
    }
    static_cast<BulletController*>(handle)->desc.stepOffset = offset;
}

void BulletPhysicsKit::RunSetControllerCollision(PhysicsController* handle, bool enabled)
{
    BulletController& controller = *static_cast<BulletController*>(handle);
    controller.collision = enabled;
    // Without collision bodies pass through the capsule as the capsule passes through them.
    const std::uint32_t flags = RunGetActorFlags(controller.actor);
    RunSetActorFlags(controller.actor, enabled ? flags & ~std::uint32_t(kPhysicsActorDisableCollision)
                                               : flags | kPhysicsActorDisableCollision);
}

void* BulletPhysicsKit::RunGetControllerUserData(PhysicsController* handle)
{
    return static_cast<BulletController*>(handle)->desc.userData;
}

PhysicsActor* BulletPhysicsKit::RunGetControllerActor(PhysicsController* handle)
{
    return static_cast<BulletController*>(handle)->actor;
}
