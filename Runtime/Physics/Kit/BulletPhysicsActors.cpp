/*
 * Implements the actor, body, shape and mesh calls of the physics kit on top of Bullet.
 * RunCreateActor puts an object into the scene's world, then RunCreateShape builds each collision
 * shape, attaches it and lets ApplyBody push the mass, flags and sweep settings. A Bullet body
 * sits at its centre of mass while kit poses name the actor's own frame, so ActorTransform and
 * SetActorTransform convert through massLocalPose. Setters store a value in the actor or shape
 * first; ApplyBody, RefreshChildren and RefreshPairs then carry it to Bullet where needed. Removal
 * clears the scene's references to a shape before detaching and freeing it.
 */
#include "Runtime/Physics/Kit/BulletPhysicsKit.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Physics/Kit/PhysicsKitValidation.h"

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
// Bullet turns a body of mass 0 into a static one; a kit mass of 0 keeps a tiny one instead.
constexpr float kSmallestBodyMass = 1e-6f;
constexpr float kPi = 3.14159265358979f;

// The compound hangs in the body's frame, which for a dynamic actor is the mass frame, so the
// shape's local pose is taken back through massLocalPose. With the mass at x = 1 and a shape at x
// = 3 the child sits at x = 2. A static object keeps the actor frame.
btTransform ChildTransform(const BulletActor& actor, const BulletShape& shape)
{
    if (!actor.dynamic)
        return ToBullet(shape.localPose);
    return ToBullet(actor.massLocalPose).inverse() * ToBullet(shape.localPose);
}

// Searches by pointer, because removing a child can change the index of the others and no index is
// stored in a shape. Answers -1 for a shape that is not in the compound, such as a wheel or a
// trigger.
int ChildIndex(const BulletActor& actor, const BulletShape& shape)
{
    for (int i = 0; i < actor.compound->getNumChildShapes(); ++i)
        if (actor.compound->getChildShape(i) == shape.collision.get())
            return i;
    return -1;
}

// Inertia of a solid shape of the given mass about its own centre, in its own frame.
btVector3 ShapeInertia(const BulletShape& shape, float mass)
{
    switch (shape.kind)
    {
    case kPhysicsShapeBox:
    {
        // The dimensions are half extents, hence m / 3 where full edge lengths would take m / 12.
        // A cube of half extent 1 and mass 3 gets (1 + 1) * 3 / 3 = 2 about each axis.
        const Vector3f e = shape.boxDimensions;
        return btVector3(e.y * e.y + e.z * e.z, e.x * e.x + e.z * e.z, e.x * e.x + e.y * e.y) * (mass / 3.0f);
    }
    case kPhysicsShapeSphere:
    {
        const float i = 0.4f * mass * shape.radius * shape.radius;
        return btVector3(i, i, i);
    }
    case kPhysicsShapeCapsule:
    {
        const float r = shape.radius, h = shape.height;
        // The capsule is split into its cylinder and the two caps, which together make one sphere.
        // Mass is shared by volume: r = 0.5 and h = 2 give volumes of about 1.571 and 0.524, so
        // the cylinder takes three quarters of the mass.
        const float cylinder = kPi * r * r * h, caps = 4.0f / 3.0f * kPi * r * r * r;
        const float mc = mass * cylinder / (cylinder + caps), ms = mass - mc;
        const float axial = mc * r * r * 0.5f + ms * 0.4f * r * r;
        // The h terms in the cap part move the two half spheres out to the ends of the cylinder;
        // with h = 0 only the plain sphere's 0.4 * m * r * r is left. The axis is y, as in
        // btCapsuleShape, so the axial value goes into the middle component below.
        const float across = mc * (r * r / 4.0f + h * h / 12.0f) + ms * (0.4f * r * r + h * h / 4.0f + 3.0f * h * r / 8.0f);
        return btVector3(across, axial, across);
    }
    default:
    {
        // Convex meshes take Bullet's own estimate from the built collision shape. Other kinds
        // stay at zero; ShapeVolume gives them no volume either, so RunUpdateMassFromShapes does
        // not bring them here.
        btVector3 inertia(0, 0, 0);
        if (shape.collision && shape.kind == kPhysicsShapeConvexMesh)
            shape.collision->calculateLocalInertia(mass, inertia);
        return inertia;
    }
    }
}

// Drops the shape from the pair and report bookkeeping of its scene.
void ForgetShape(BulletScene& scene, const BulletShape* shape)
{
    // The pair flags are keyed by serial numbers, so both halves of the key are compared with the
    // shape's serial. erase returns the next iterator, which keeps the loop valid while entries
    // go.
    for (auto it = scene.shapePairFlags.begin(); it != scene.shapePairFlags.end();)
        it = (it->first.first == shape->serial || it->first.second == shape->serial) ? scene.shapePairFlags.erase(it) : std::next(it);
    for (auto it = scene.triggering.begin(); it != scene.triggering.end();)
        it = (it->second.first == shape || it->second.second == shape) ? scene.triggering.erase(it) : std::next(it);
    scene.pendingTriggers.erase(std::remove_if(scene.pendingTriggers.begin(), scene.pendingTriggers.end(),
                                               [shape](const BulletPendingTrigger& e) { return e.trigger == shape || e.other == shape; }),
                                scene.pendingTriggers.end());
    // A waiting contact report is kept, since it belongs to the actor pair and may hold points of
    // other shapes. The pointer to this shape is nulled, so whoever reads a contact point must
    // expect a null shape.
    for (BulletPendingContact& contact : scene.pendingContacts)
        for (PhysicsContactPoint& point : contact.points)
            for (PhysicsShape*& s : point.shapes)
                if (s == shape)
                    s = nullptr;
    // A wheel remembers the shape it stands on. Clearing the contact along with the touching mark
    // keeps it from naming a shape that is about to be freed or turned into a trigger.
    for (BulletShape* wheel : scene.wheels)
        if (wheel->wheel.contact.shape == shape)
        {
            wheel->wheel.touching = false;
            wheel->wheel.contact = PhysicsWheelContact();
        }
}
} // namespace

// ---- helpers ----

BulletActor* BulletKit::ActorOf(const btCollisionObject* object)
{
    // The user index says which type the user pointer holds, so it must be read before the cast.
    // RunCreateActor tags actor objects and AttachShape tags trigger objects; an object with any
    // other index belongs to no actor and gives null.
    if (object->getUserIndex() == kBulletActorObject)
        return static_cast<BulletActor*>(object->getUserPointer());
    if (object->getUserIndex() == kBulletTriggerObject)
        return static_cast<BulletShape*>(object->getUserPointer())->actor;
    return nullptr;
}

// Finds the kit shape behind a Bullet hit. A trigger object stands for one shape, while an actor's
// object may carry a compound and then needs the child index that Bullet reported.
BulletShape* BulletKit::ShapeOf(const btCollisionObject* object, int childIndex)
{
    if (object->getUserIndex() == kBulletTriggerObject)
        return static_cast<BulletShape*>(object->getUserPointer());
    if (object->getUserIndex() != kBulletActorObject)
        return nullptr;
    // UpdateObjectShape may have hung a single shape directly on the object. The child index then
    // means nothing and is ignored; the user pointer set by BuildCollisionShape gives the shape.
    if (!object->getCollisionShape()->isCompound())
        return static_cast<BulletShape*>(object->getCollisionShape()->getUserPointer());
    const auto* compound = static_cast<const btCompoundShape*>(object->getCollisionShape());
    if (childIndex < 0 || childIndex >= compound->getNumChildShapes())
        return nullptr;
    return static_cast<BulletShape*>(compound->getChildShape(childIndex)->getUserPointer());
}

// Inverse of the product used in SetActorTransform: body = actor * massLocalPose, so actor = body
// * massLocalPose^-1. The result depends on massLocalPose, so code that changes that pose must
// read this transform first.
btTransform BulletKit::ActorTransform(const BulletActor& actor)
{
    if (!actor.dynamic)
        return ToBullet(actor.pose);
    return actor.body->getWorldTransform() * ToBullet(actor.massLocalPose).inverse();
}

// Places the actor, whichever frame Bullet keeps for it. A static actor has its pose stored as
// well, since ActorTransform answers from that field; a dynamic one has its pose in the body
// alone.
void BulletKit::SetActorTransform(BulletActor& actor, const btTransform& transform, bool teleport)
{
    if (actor.dynamic)
    {
        const btTransform bodyTransform = transform * ToBullet(actor.massLocalPose);
        actor.body->setWorldTransform(bodyTransform);
        // Bullet derives a kinematic body's velocity from the gap between the interpolation
        // transform and the world transform. Setting both on a teleport keeps the jump from
        // turning into a huge velocity.
        if (teleport)
            actor.body->setInterpolationWorldTransform(bodyTransform);
    }
    else
    {
        actor.pose = FromBullet(transform);
        actor.object->setWorldTransform(transform);
    }
    // Bounds in the broadphase do not follow a transform set by hand, so they are refreshed at
    // once. An object without a broadphase handle is not in the world and has no bounds to
    // refresh.
    if (actor.object->getBroadphaseHandle() != nullptr)
        actor.scene->world->updateSingleAabb(actor.object.get());
    SyncTriggerObjects(actor);
}

btTransform BulletKit::ShapeTransform(const BulletShape& shape)
{
    return ActorTransform(*shape.actor) * ToBullet(shape.localPose);
}

// Triggers are separate objects outside the compound, so they do not move with the body by
// themselves. This has to run after each change of the actor's transform or of a shape's local
// pose.
void BulletKit::SyncTriggerObjects(BulletActor& actor)
{
    for (BulletShape* shape : actor.shapes)
    {
        if (!shape->triggerObject)
            continue;
        shape->triggerObject->setWorldTransform(ShapeTransform(*shape));
        if (shape->triggerObject->getBroadphaseHandle() != nullptr)
            actor.scene->world->updateSingleAabb(shape->triggerObject.get());
    }
}

// Makes the Bullet shape from the fields of the kit shape, which must be filled in beforehand. The
// new shape replaces shape.collision only at the end, so a refusal leaves the old one in place.
// Since the old one is destroyed then, it must already be detached from the compound or trigger
// object.
bool BulletKit::BuildCollisionShape(BulletShape& shape)
{
    std::unique_ptr<btCollisionShape> collision;
    switch (shape.kind)
    {
    case kPhysicsShapeBox:
    {
        // Half extents of (1, 1, 0.02) give a margin of 0.02, while a box of at least 0.04 along
        // each axis gets 0.04.
        const Vector3f e = shape.boxDimensions;
        auto box = std::make_unique<btBoxShape>(ToBullet(e));
        // The margin lies inside the box; thin or flat boxes get a thinner one.
        box->setMargin(std::min(0.04f, std::min(e.x, std::min(e.y, e.z))));
        collision = std::move(box);
        break;
    }
    case kPhysicsShapeSphere:
    case kPhysicsShapeWheel: // only for its bounds and rays against the shape itself
        collision = std::make_unique<btSphereShape>(shape.radius);
        break;
    case kPhysicsShapeCapsule:
        collision = std::make_unique<btCapsuleShape>(shape.radius, shape.height);
        break;
    case kPhysicsShapeConvexMesh:
    {
        if (shape.mesh == nullptr || !shape.mesh->convex)
            return false;
        // The hull is built from the unscaled cooked points and scaled through Bullet, so shapes
        // with different scales can share one mesh. The stride is that of Vector3f, as the points
        // lie in a plain array of them.
        const std::vector<Vector3f>& points = shape.mesh->cooked.vertices;
        auto hull = std::make_unique<btConvexHullShape>(&points[0].x, static_cast<int>(points.size()), sizeof(Vector3f));
        hull->setLocalScaling(ToBullet(shape.meshScale));
        hull->setMargin(0.01f);
        collision = std::move(hull);
        break;
    }
    case kPhysicsShapeTriangleMesh:
    {
        if (shape.mesh == nullptr || shape.mesh->convex)
            return false;
        // The triangle tree belongs to the mesh and is shared by the shapes made from it; this
        // wrapper adds just the scale. The mesh therefore has to outlive the shape, which its
        // users count ensures.
        collision = std::make_unique<btScaledBvhTriangleMeshShape>(shape.mesh->bvh.get(), ToBullet(shape.meshScale));
        break;
    }
    case kPhysicsShapeHeightField:
        // Height fields are scenery: a body cannot carry one.
        if (shape.heightField == nullptr || shape.actor->dynamic)
            return false;
        collision = MakeHeightFieldShape(shape);
        break;
    default:
        return false;
    }
    // ShapeOf follows this pointer from a Bullet hit back to the kit shape, so it has to be set on
    // each rebuilt collision shape.
    collision->setUserPointer(&shape);
    BulletKit::ForgetShapeDistances(shape);
    shape.collision = std::move(collision);
    return true;
}

// Puts a built shape into the world in one of three ways: a wheel is not added at all, a trigger
// gets its own collision object, and any other shape becomes a child of the actor's compound.
// DetachShape is the counterpart and tells the cases apart in the same order.
void BulletKit::AttachShape(BulletShape& shape)
{
    BulletActor& actor = *shape.actor;
    if (shape.kind == kPhysicsShapeWheel)
        return;
    if (shape.IsTrigger())
    {
        shape.triggerObject = std::make_unique<btCollisionObject>();
        shape.triggerObject->setCollisionShape(shape.collision.get());
        // No contact response lets bodies overlap the trigger without being pushed, while the
        // overlap is still found.
        shape.triggerObject->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE |
                                               btCollisionObject::CF_KINEMATIC_OBJECT);
        shape.triggerObject->setUserPointer(&shape);
        shape.triggerObject->setUserIndex(kBulletTriggerObject);
        shape.triggerObject->setWorldTransform(ShapeTransform(shape));
        // Bullet skips a pair when neither object is active. Keeping the trigger active means that
        // a sleeping body inside it is still tested.
        shape.triggerObject->forceActivationState(DISABLE_DEACTIVATION);
        actor.scene->world->addCollisionObject(shape.triggerObject.get());
        return;
    }
    actor.compound->addChildShape(ChildTransform(actor, shape), shape.collision.get());
    UpdateObjectShape(actor);
    // UpdateObjectShape returns early when the object already carries the compound, as when a
    // third shape joins two. The compound has grown all the same, so the bounds are refreshed here
    // too.
    if (actor.object && actor.object->getBroadphaseHandle() != nullptr)
        actor.scene->world->updateSingleAabb(actor.object.get());
}

// Chooses what the Bullet object carries: the compound, or the child itself when there is exactly
// one and it sits at the origin unrotated. Bullet then tests that shape directly, without the
// detour through a compound. It must be called after each change to the children, as the choice
// may flip.
void BulletKit::UpdateObjectShape(BulletActor& actor)
{
    if (!actor.object)
        return;
    btCollisionShape* wanted = actor.compound.get();
    if (actor.compound->getNumChildShapes() == 1)
    {
        const btTransform& child = actor.compound->getChildTransform(0);
        const btMatrix3x3& basis = child.getBasis();
        // The offset must be under 1e-6 in length (1e-12 squared) and each basis entry within 1e-6
        // of the identity. The tolerance absorbs the rounding left by going through massLocalPose
        // and back.
        bool identity = child.getOrigin().length2() < btScalar(1e-12);
        for (int r = 0; r < 3 && identity; ++r)
            for (int c = 0; c < 3 && identity; ++c)
                identity = btFabs(basis[r][c] - (r == c ? 1 : 0)) < btScalar(1e-6);
        if (identity)
            wanted = actor.compound->getChildShape(0);
    }
    if (actor.object->getCollisionShape() == wanted)
        return;
    actor.object->setCollisionShape(wanted);
    if (actor.object->getBroadphaseHandle() != nullptr)
    {
        actor.scene->world->updateSingleAabb(actor.object.get());
        // Cached pairs hold collision algorithms chosen for the previous shape type. Making the
        // proxy anew drops them, so the next step picks algorithms that fit the new shape.
        actor.scene->world->refreshBroadphaseProxy(actor.object.get());
    }
}

// Takes a shape out of the world but leaves it and its collision shape alive, so that callers can
// rebuild, reattach or free it. A trigger is recognised by its object and not by its flags, which
// lets RunSetShapeFlags detach by the old state.
void BulletKit::DetachShape(BulletShape& shape)
{
    BulletActor& actor = *shape.actor;
    if (shape.kind == kPhysicsShapeWheel)
        return;
    if (shape.triggerObject)
    {
        actor.scene->world->removeCollisionObject(shape.triggerObject.get());
        shape.triggerObject.reset();
        return;
    }
    // The child goes first; UpdateObjectShape then hangs something else on the object if it
    // carried this very shape, and RefreshPairs drops cached pairs that may still refer to it.
    // After these steps the collision shape can be destroyed.
    actor.compound->removeChildShape(shape.collision.get());
    UpdateObjectShape(actor);
    RefreshPairs(actor);
}

// Recomputes where the children sit after massLocalPose or a shape's local pose has changed.
// Wheels and triggers have no child in the compound and are skipped; SyncTriggerObjects moves the
// triggers at the end.
void BulletKit::RefreshChildren(BulletActor& actor)
{
    for (BulletShape* shape : actor.shapes)
    {
        const int index = shape->triggerObject ? -1 : ChildIndex(actor, *shape);
        if (index >= 0)
            actor.compound->updateChildTransform(index, ChildTransform(actor, *shape), false);
    }
    // The loop passes false to put off the compound's bounds, so they are computed once here for
    // all children. UpdateObjectShape follows because a lone child may have moved onto or off the
    // identity pose.
    actor.compound->recalculateLocalAabb();
    UpdateObjectShape(actor);
    if (actor.object->getBroadphaseHandle() != nullptr)
        actor.scene->world->updateSingleAabb(actor.object.get());
    SyncTriggerObjects(actor);
}

// Makes Bullet pair the actor's objects again. The pair filter is asked when an overlap first
// appears, so a change of group, flags or kinematic state does not reach pairs that already exist.
// The triggers have proxies of their own and need the same.
void BulletKit::RefreshPairs(BulletActor& actor)
{
    btDiscreteDynamicsWorld& world = *actor.scene->world;
    if (actor.object && actor.object->getBroadphaseHandle() != nullptr)
        world.refreshBroadphaseProxy(actor.object.get());
    for (BulletShape* shape : actor.shapes)
        if (shape->triggerObject && shape->triggerObject->getBroadphaseHandle() != nullptr)
            world.refreshBroadphaseProxy(shape->triggerObject.get());
}

// Volume in the units of the shape, used to share out mass. Triangle meshes, height fields and
// wheels count as 0 and so add no mass to a body.
float BulletKit::ShapeVolume(const BulletShape& shape)
{
    switch (shape.kind)
    {
    case kPhysicsShapeBox:
        return 8.0f * shape.boxDimensions.x * shape.boxDimensions.y * shape.boxDimensions.z;
    case kPhysicsShapeSphere:
        return 4.0f / 3.0f * kPi * shape.radius * shape.radius * shape.radius;
    case kPhysicsShapeCapsule:
        // Cylinder plus one sphere with pi * r^2 taken out: r = 0.5 and h = 2 give 0.785 * (2 +
        // 0.667), about 2.09.
        return kPi * shape.radius * shape.radius * (shape.height + 4.0f / 3.0f * shape.radius);
    case kPhysicsShapeConvexMesh:
        // The cooked volume holds for scale 1, so the product of the scale factors carries it
        // over. The absolute value keeps a mirrored mesh positive: a scale of (2, 2, -1) gives 4
        // times the unit volume.
        return shape.mesh != nullptr ? shape.mesh->unitVolume * std::fabs(shape.meshScale.x * shape.meshScale.y * shape.meshScale.z) : 0.0f;
    default:
        return 0.0f;
    }
}

// Copies the kit's settings of a dynamic actor into its btRigidBody. It derives them from the
// stored fields each time, so it can be called again after any change and leaves position and
// velocity alone. Static actors have no body and return at once.
void BulletKit::ApplyBody(BulletActor& actor)
{
    if (!actor.dynamic)
        return;
    btRigidBody& body = *actor.body;
    const BulletPhysicsKit& kit = *actor.scene->kit;
    // Taken before setMassProps, which sets Bullet's static flag itself for a mass of 0. Writing
    // these flags back afterwards clears it again, so a kinematic body is marked kinematic and not
    // static.
    int flags = body.getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
    if (actor.IsKinematic())
    {
        // Infinite mass: contacts push others, never the kinematic body.
        body.setMassProps(0.0f, btVector3(0, 0, 0));
        body.setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
        body.forceActivationState(DISABLE_DEACTIVATION);
    }
    else
    {
        // The smallest mass applies just to Bullet's copy; actor.mass keeps the 0 that the caller
        // gave, and RunGetMass returns it.
        body.setMassProps(std::max(actor.mass, kSmallestBodyMass), ToBullet(actor.inertia));
        body.setCollisionFlags(flags | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
        // A body that was kinematic is still barred from sleeping and has to be let go here. Other
        // activation states are left as they are, so applying settings does not wake a sleeping
        // body.
        if (body.getActivationState() == DISABLE_DEACTIVATION)
            body.forceActivationState(ACTIVE_TAG);
    }
    const std::uint32_t f = actor.bodyFlags;
    // A factor of 0 makes Bullet drop forces, impulses and solver corrections along that axis. The
    // linear axes are those of the world.
    body.setLinearFactor(btVector3((f & kPhysicsBodyFrozenPositionX) ? 0 : 1, (f & kPhysicsBodyFrozenPositionY) ? 0 : 1,
                                   (f & kPhysicsBodyFrozenPositionZ) ? 0 : 1));
    body.setAngularFactor(btVector3((f & kPhysicsBodyFrozenRotationX) ? 0 : 1, (f & kPhysicsBodyFrozenRotationY) ? 0 : 1,
                                    (f & kPhysicsBodyFrozenRotationZ) ? 0 : 1));
    body.setDamping(0.0f, 0.0f); // the kit damps per step itself
    // Gravity is set after the mass, because Bullet turns the acceleration into a force with the
    // mass of that moment. The flag keeps a later gravity change on the world from overwriting the
    // zero.
    if (f & kPhysicsBodyDisableGravity)
    {
        body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
        body.setGravity(btVector3(0, 0, 0));
    }
    else
    {
        body.setFlags(body.getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
        body.setGravity(ToBullet(actor.scene->gravity));
    }
    // A negative value on the actor stands for the kit-wide parameter. That parameter is stored
    // squared, so 0.0225 becomes a threshold of 0.15.
    const float linear = actor.sleepLinearVelocity >= 0.0f ? actor.sleepLinearVelocity
                                                            : std::sqrt(std::max(0.0f, kit.Parameter(kPhysicsSleepLinearVelocitySquared)));
    const float angular = actor.sleepAngularVelocity >= 0.0f ? actor.sleepAngularVelocity
                                                              : std::sqrt(std::max(0.0f, kit.Parameter(kPhysicsSleepAngularVelocitySquared)));
    body.setSleepingThresholds(linear, angular);
    // Continuous collision: Bullet sweeps a sphere through the body; the skeletons give its size.
    float sweptRadius = 0.0f;
    // The largest inner radius among the solid shapes is used for the whole body. Bullet sweeps
    // when a step moves the body farther than the threshold, and a threshold of 0 turns sweeping
    // off, which is what a body without skeletons gets.
    if (kit.Parameter(kPhysicsContinuousCollision) != 0.0f)
        for (const BulletShape* shape : actor.shapes)
            if (shape->skeleton != nullptr && !shape->IsTrigger())
                sweptRadius = std::max(sweptRadius, shape->skeleton->innerRadius);
    body.setCcdMotionThreshold(sweptRadius);
    body.setCcdSweptSphereRadius(sweptRadius);
}

// ---- actors ----

void BulletPhysicsKit::RemoveShape(BulletActor& actor, BulletShape* shape)
{
    // Frees one shape and everything that names it. The scene's records go first, while the serial
    // and pointers can still be compared; then it leaves the world and the lists, and memory is
    // freed last. Mass and sweep radius are not updated here, so a caller that keeps the actor
    // calls ApplyBody afterwards.
    ForgetShape(*actor.scene, shape);
    BulletKit::ForgetClothAttachments(*actor.scene, shape);
    BulletKit::ForgetShapeDistances(*shape);
    BulletKit::DetachShape(*shape);
    std::vector<BulletShape*>& wheels = actor.scene->wheels;
    wheels.erase(std::remove(wheels.begin(), wheels.end(), shape), wheels.end());
    actor.shapes.erase(std::find(actor.shapes.begin(), actor.shapes.end(), shape));
    // Gives back the use counted in RunCreateShape. ReleaseMesh refuses a mesh while this count is
    // above 0.
    if (shape->mesh != nullptr)
        --shape->mesh->users;
    if (shape->heightField != nullptr)
        --shape->heightField->users;
    MORVO_DELETE(shape, kMemPhysics);
}

// Tears down an actor and its shapes. RunCreateActor also calls it for a half-made actor, so it
// relies only on the actor having an object and being listed in scene.actors.
void BulletPhysicsKit::RemoveActor(BulletScene& scene, BulletActor* actor)
{
    // Pairs of a released actor end without a report: nothing may name it afterwards.
    scene.touching.erase(std::remove_if(scene.touching.begin(), scene.touching.end(),
                                        [actor](const BulletTouchingPair& p) { return p.actors[0] == actor || p.actors[1] == actor; }),
                         scene.touching.end());
    scene.pendingContacts.erase(std::remove_if(scene.pendingContacts.begin(), scene.pendingContacts.end(),
                                               [actor](const BulletPendingContact& c) {
                                                   return c.pair.actors[0] == actor || c.pair.actors[1] == actor;
                                               }),
                                scene.pendingContacts.end());
    // Joints go while the body still exists, since a Bullet constraint refers to its bodies.
    DetachJoints(scene, actor);
    // Taking shapes from the back means that RemoveShape erases the last entry and moves no
    // others. RemoveShape shortens the list itself, so the loop ends when it is empty.
    while (!actor->shapes.empty())
        RemoveShape(*actor, actor->shapes.back());
    // The object must leave the world before the actor that owns it is freed. Rigid bodies have
    // their own call because the dynamics world lists them separately from plain collision
    // objects.
    if (actor->object->getBroadphaseHandle() != nullptr)
    {
        if (actor->body != nullptr)
            scene.world->removeRigidBody(actor->body);
        else
            scene.world->removeCollisionObject(actor->object.get());
    }
    scene.actors.erase(std::find(scene.actors.begin(), scene.actors.end(), actor));
    MORVO_DELETE(actor, kMemPhysics);
}

// Builds the actor in stages: kit fields, Bullet object, entry into the scene, shapes, mass,
// activation. If a shape or the mass fails, the whole actor is taken down again and null is
// returned, so no partial actor stays in the scene.
PhysicsActor* BulletPhysicsKit::RunCreateActor(PhysicsScene* handle, const PhysicsActorDesc& desc)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    BulletActor* actor = MORVO_NEW(BulletActor, kMemPhysics)();
    actor->scene = &scene;
    // Actors and shapes draw from one counter per scene, so a serial names a single object. The
    // pair flags are keyed by these numbers.
    actor->serial = scene.nextSerial++;
    actor->dynamic = desc.hasBody;
    actor->pose = desc.pose;
    actor->group = desc.group;
    actor->actorFlags = desc.flags;
    actor->userData = desc.userData;
    actor->compound = std::make_unique<btCompoundShape>(true, std::max(desc.shapeCount, 1));
    if (desc.hasBody)
    {
        const PhysicsBodyDesc& body = desc.body;
        actor->mass = body.mass;
        actor->massLocalPose = body.massLocalPose;
        actor->inertia = body.massSpaceInertia;
        actor->bodyFlags = body.flags;
        actor->linearDamping = body.linearDamping;
        actor->angularDamping = body.angularDamping;
        actor->maxAngularVelocity = body.maxAngularVelocity;
        actor->sleepLinearVelocity = body.sleepLinearVelocity;
        actor->sleepAngularVelocity = body.sleepAngularVelocity;
        actor->solverIterationCount = std::clamp(body.solverIterationCount, 1, 255);
        // No motion state is passed, so the kit reads and writes the body's transform itself. The
        // compound is still empty here; the shapes join once the body is in the world.
        btRigidBody::btRigidBodyConstructionInfo info(std::max(body.mass, kSmallestBodyMass), nullptr, actor->compound.get(),
                                                      ToBullet(body.massSpaceInertia));
        auto rigid = std::make_unique<btRigidBody>(info);
        actor->body = rigid.get();
        actor->object = std::move(rigid);
        // The body starts at the centre of mass: an actor at x = 5 with its mass at x = 1 has its
        // body at x = 6. Both transforms are set so that no movement is seen in the first step.
        const btTransform bodyTransform = ToBullet(desc.pose) * ToBullet(body.massLocalPose);
        actor->body->setWorldTransform(bodyTransform);
        actor->body->setInterpolationWorldTransform(bodyTransform);
        actor->body->setLinearVelocity(ToBullet(body.linearVelocity));
        actor->body->setAngularVelocity(ToBullet(body.angularVelocity));
    }
    else
    {
        actor->object = std::make_unique<btCollisionObject>();
        actor->object->setCollisionShape(actor->compound.get());
        actor->object->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
        actor->object->setWorldTransform(ToBullet(desc.pose));
    }
    actor->object->setUserPointer(actor);
    actor->object->setUserIndex(kBulletActorObject);
    // The actor is listed and placed in the world before its shapes are made, because RemoveActor
    // looks it up in this list when a later stage fails.
    scene.actors.push_back(actor);
    // The static group with a mask of everything but static keeps two static actors from being
    // paired with each other.
    if (desc.hasBody)
        scene.world->addRigidBody(actor->body);
    else
        scene.world->addCollisionObject(actor->object.get(), btBroadphaseProxy::StaticFilter,
                                        btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    for (int i = 0; i < desc.shapeCount; ++i)
    {
        if (RunCreateShape(actor, desc.shapes[i]) == nullptr)
        {
            RemoveActor(scene, actor);
            return nullptr;
        }
    }
    // A density above 0 replaces the mass, inertia and mass pose taken from the description. This
    // has to wait until the shapes exist.
    if (desc.hasBody && desc.density > 0.0f && !RunUpdateMassFromShapes(actor, desc.density, 0.0f))
    {
        RemoveActor(scene, actor);
        return nullptr;
    }
    // Needed even though each shape has already applied the body: an actor without shapes gets its
    // flags, gravity and thresholds here.
    BulletKit::ApplyBody(*actor);
    if (desc.hasBody)
    {
        actor->body->forceActivationState(actor->IsKinematic() ? DISABLE_DEACTIVATION : ACTIVE_TAG);
        // Bullet counts upwards to gDeactivationTime, so the counter is turned round. If that
        // limit is 2, a counter of 0.4 starts the clock at 1.6 and leaves 0.4 seconds of rest
        // before sleep.
        actor->body->setDeactivationTime(gDeactivationTime - desc.body.wakeUpCounter);
    }
    return actor;
}

void BulletPhysicsKit::RunReleaseActor(PhysicsScene* handle, PhysicsActor* actor)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    auto* bulletActor = static_cast<BulletActor*>(actor);
    // The null test stands first, so the scene is read only from a real handle. An actor of
    // another scene is refused, as its records would not be found in this one.
    if (actor == nullptr || bulletActor->scene != &scene)
    {
        Report(kPhysicsErrorInvalidParameter, "ReleaseActor: not an actor of this scene", __FILE__, __LINE__);
        return;
    }
    if (bulletActor->controllerActor)
    {
        Report(kPhysicsErrorInvalidOperation, "ReleaseActor: the actor of a character controller goes with the controller",
               __FILE__, __LINE__);
        return;
    }
    RemoveActor(scene, bulletActor);
}

void BulletPhysicsKit::RunSetGlobalPose(PhysicsActor* actor, const PhysicsPose& pose)
{
    BulletKit::SetActorTransform(*static_cast<BulletActor*>(actor), ToBullet(pose), true);
}

PhysicsPose BulletPhysicsKit::RunGetGlobalPose(PhysicsActor* actor)
{
    return FromBullet(BulletKit::ActorTransform(*static_cast<BulletActor*>(actor)));
}

// Reads the whole transform, changes one part and writes it back, so the rotation is kept.
// RunSetGlobalOrientation does the same the other way round. Both count as teleports.
void BulletPhysicsKit::RunSetGlobalPosition(PhysicsActor* actor, const Vector3f& position)
{
    btTransform transform = BulletKit::ActorTransform(*static_cast<BulletActor*>(actor));
    transform.setOrigin(ToBullet(position));
    BulletKit::SetActorTransform(*static_cast<BulletActor*>(actor), transform, true);
}

Vector3f BulletPhysicsKit::RunGetGlobalPosition(PhysicsActor* actor)
{
    return FromBullet(BulletKit::ActorTransform(*static_cast<BulletActor*>(actor)).getOrigin());
}

void BulletPhysicsKit::RunSetGlobalOrientation(PhysicsActor* actor, const Quaternionf& rotation)
{
    btTransform transform = BulletKit::ActorTransform(*static_cast<BulletActor*>(actor));
    transform.setRotation(ToBullet(PhysicsPose{Vector3f(0, 0, 0), rotation}).getRotation());
    BulletKit::SetActorTransform(*static_cast<BulletActor*>(actor), transform, true);
}

Quaternionf BulletPhysicsKit::RunGetGlobalOrientation(PhysicsActor* actor)
{
    return FromBullet(BulletKit::ActorTransform(*static_cast<BulletActor*>(actor)).getRotation());
}

// Only stores a target and marks it pending; the body does not move in this call. A second call
// before the target is used replaces the first.
void BulletPhysicsKit::RunMoveGlobalPose(PhysicsActor* handle, const PhysicsPose& pose)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    if (!actor.IsKinematic())
    {
        Report(kPhysicsErrorInvalidOperation, "MoveGlobalPose: the actor is not kinematic", __FILE__, __LINE__);
        return;
    }
    actor.kinematicTarget = FromBullet(ToBullet(pose)); // normalised rotation
    actor.hasKinematicTarget = true;
}

// Starts from a pending target if there is one, else from the current pose. Moving the position
// and then the orientation thus ends in one target with both changes, where starting from the
// current pose would lose the first. RunMoveGlobalPose refuses actors that are not kinematic.
void BulletPhysicsKit::RunMoveGlobalPosition(PhysicsActor* handle, const Vector3f& position)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    PhysicsPose target = actor.hasKinematicTarget ? actor.kinematicTarget : RunGetGlobalPose(handle);
    target.position = position;
    RunMoveGlobalPose(handle, target);
}

void BulletPhysicsKit::RunMoveGlobalOrientation(PhysicsActor* handle, const Quaternionf& rotation)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    PhysicsPose target = actor.hasKinematicTarget ? actor.kinematicTarget : RunGetGlobalPose(handle);
    target.rotation = rotation;
    RunMoveGlobalPose(handle, target);
}

namespace
{
// Whether contacts can be made with every triangle of a mesh shape: the contact tests normalise a
// triangle's cross product, whose squared length leaves the float range once its sides (after the
// mesh scale) reach about 4e9, and the normal comes out zero.
bool TrianglesFitContacts(const BulletShape& shape)
{
    const PhysicsCookedMesh& cooked = shape.mesh->cooked;
    const btVector3 scale = ToBullet(shape.meshScale);
    for (std::size_t i = 0; i + 2 < cooked.triangles.size(); i += 3)
    {
        const btVector3 a = ToBullet(cooked.vertices[cooked.triangles[i]]) * scale;
        const btVector3 b = ToBullet(cooked.vertices[cooked.triangles[i + 1]]) * scale;
        const btVector3 c = ToBullet(cooked.vertices[cooked.triangles[i + 2]]) * scale;
        // For a right angle between two sides L the tested value is L^4: 4e9 gives 2.56e38, still
        // under the float limit of about 3.4e38, while 5e9 gives 6.25e38 and becomes infinite. A
        // NaN fails the test as well.
        if (!std::isfinite((b - a).cross(c - a).length2()))
            return false;
    }
    return true;
}
} // namespace

// Creates a shape on an actor and returns null with a report if the material or the mesh does not
// fit. The body's mass stays as it was; RunUpdateMassFromShapes is the call that takes new shapes
// into account.
PhysicsShape* BulletPhysicsKit::RunCreateShape(PhysicsActor* handle, const PhysicsShapeDesc& desc)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    if (desc.materialIndex >= actor.scene->materials.size())
    {
        Report(kPhysicsErrorInvalidParameter, "CreateShape: no such material", __FILE__, __LINE__);
        return nullptr;
    }
    BulletShape* shape = MORVO_NEW(BulletShape, kMemPhysics)();
    shape->actor = &actor;
    shape->serial = actor.scene->nextSerial++;
    shape->kind = desc.kind;
    shape->flags = desc.flags;
    shape->group = desc.group;
    shape->material = desc.materialIndex;
    shape->skinWidth = desc.skinWidth;
    // The trip through a Bullet transform brings the rotation into the same form as in
    // RunMoveGlobalPose, so later products start from a clean rotation.
    shape->localPose = FromBullet(ToBullet(desc.localPose));
    shape->userData = desc.userData;
    shape->skeleton = static_cast<BulletCCDSkeleton*>(desc.ccdSkeleton);
    shape->boxDimensions = desc.boxDimensions;
    shape->radius = desc.radius;
    shape->height = desc.height;
    shape->mesh = static_cast<BulletMesh*>(desc.mesh);
    shape->meshScale = desc.meshScale;
    // A handle is compared with the kit's fields, never cast, since a stale one's object is gone.
    for (BulletHeightField* field : m_HeightFields)
        if (field == desc.heightField)
            shape->heightField = field;
    shape->heightScale = desc.heightScale;
    shape->rowScale = desc.rowScale;
    shape->columnScale = desc.columnScale;
    shape->materialIndexHighBits = desc.materialIndexHighBits;
    shape->holeMaterial = desc.holeMaterial;
    // Reads the fields filled in above, so it has to come after them. Use counts, the wheel list
    // and the actor's list are touched only once it succeeds, which is why a failure needs nothing
    // but the delete.
    if (!BulletKit::BuildCollisionShape(*shape))
    {
        Report(kPhysicsErrorInvalidParameter, "CreateShape: the mesh does not fit the shape kind", __FILE__, __LINE__);
        MORVO_DELETE(shape, kMemPhysics);
        return nullptr;
    }
    if (shape->mesh != nullptr)
        ++shape->mesh->users;
    if (shape->heightField != nullptr)
        ++shape->heightField->users;
    if (shape->kind == kPhysicsShapeWheel)
    {
        BulletWheel& wheel = shape->wheel;
        wheel.suspensionTravel = desc.suspensionTravel;
        wheel.suspension = desc.suspension;
        wheel.longitudinalTire = desc.longitudinalTire;
        wheel.lateralTire = desc.lateralTire;
        wheel.inverseMass = desc.inverseWheelMass;
        wheel.flags = desc.wheelFlags;
        wheel.motorTorque = desc.motorTorque;
        wheel.brakeTorque = desc.brakeTorque;
        wheel.steerAngle = desc.steerAngle;
        // Wheels have no object in the world, so this list is how the scene reaches them.
        // RemoveShape takes the entry out again.
        actor.scene->wheels.push_back(shape);
    }
    // The shape must be in the actor's list before ApplyBody runs, because the sweep radius is
    // gathered from that list.
    actor.shapes.push_back(shape);
    BulletKit::AttachShape(*shape);
    BulletKit::ApplyBody(actor);
    // Rays still meet such a mesh, so it is made (the report comes last, with the
    // shape whole); what would fall through it is said.
    if (shape->kind == kPhysicsShapeTriangleMesh && !TrianglesFitContacts(*shape))
        Report(kPhysicsErrorInvalidParameter,
               "CreateShape: a triangle of the mesh is too large for contacts (sides of about 4e9 or more after "
               "scaling); bodies pass through it",
               __FILE__, __LINE__);
    return shape;
}

// Removes a shape and then applies the body again, as the removed shape may have given the sweep
// radius. The mass is not recomputed.
void BulletPhysicsKit::RunReleaseShape(PhysicsActor* handle, PhysicsShape* shape)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    auto* bulletShape = static_cast<BulletShape*>(shape);
    if (shape == nullptr || bulletShape->actor != &actor)
    {
        Report(kPhysicsErrorInvalidParameter, "ReleaseShape: not a shape of this actor", __FILE__, __LINE__);
        return;
    }
    RemoveShape(actor, bulletShape);
    BulletKit::ApplyBody(actor);
}

int BulletPhysicsKit::RunGetShapeCount(PhysicsActor* actor)
{
    return static_cast<int>(static_cast<BulletActor*>(actor)->shapes.size());
}

// The index follows the order of creation and shifts down when an earlier shape is released, so it
// is no lasting name for a shape. Out of range gives null without a report.
PhysicsShape* BulletPhysicsKit::RunGetShape(PhysicsActor* handle, int index)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    if (index < 0 || index >= static_cast<int>(actor.shapes.size()))
        return nullptr;
    return actor.shapes[index];
}

bool BulletPhysicsKit::RunIsDynamic(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->dynamic;
}

void BulletPhysicsKit::RunSetActorGroup(PhysicsActor* actor, int group)
{
    if (group < 0 || group >= kPhysicsActorGroupCount)
    {
        Report(kPhysicsErrorInvalidParameter, "SetActorGroup: actor group out of range", __FILE__, __LINE__);
        return;
    }
    static_cast<BulletActor*>(actor)->group = group;
}

int BulletPhysicsKit::RunGetActorGroup(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->group;
}

void BulletPhysicsKit::RunSetActorFlags(PhysicsActor* handle, std::uint32_t flags)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    // The exclusive or leaves the bits that differ. Pairs are rebuilt only if the collision bit is
    // among them, since that costs a new broadphase proxy for the object and each trigger.
    const bool refilter = ((actor.actorFlags ^ flags) & kPhysicsActorDisableCollision) != 0;
    actor.actorFlags = flags;
    if (refilter)
        BulletKit::RefreshPairs(actor);
}

std::uint32_t BulletPhysicsKit::RunGetActorFlags(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->actorFlags;
}

void BulletPhysicsKit::RunSetActorUserData(PhysicsActor* actor, void* userData)
{
    static_cast<BulletActor*>(actor)->userData = userData;
}

void* BulletPhysicsKit::RunGetActorUserData(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->userData;
}

// The body operations below do nothing (or answer zero) on a static actor, as the kit reports.
#define BULLET_REQUIRE_BODY(actor, operation, answer)                                                     \
    if (!(actor).dynamic)                                                                                 \
    {                                                                                                     \
        Report(kPhysicsErrorInvalidOperation, operation ": the actor has no body", __FILE__, __LINE__); \
        return answer;                                                                                    \
    }

// Stores the flags and handles the switch between kinematic and dynamic, which needs more than
// ApplyBody does: stale targets and velocities must go, and pairs must be formed again.
void BulletPhysicsKit::RunSetBodyFlags(PhysicsActor* handle, std::uint32_t flags)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    // The last argument is empty on purpose, so that the macro's return has no value in a void
    // function.
    BULLET_REQUIRE_BODY(actor, "SetBodyFlags", )
    const bool wasKinematic = actor.IsKinematic();
    actor.bodyFlags = flags;
    if (wasKinematic != actor.IsKinematic())
    {
        actor.hasKinematicTarget = false;
        // Both transforms are made equal, so the movement before the switch is not read as
        // velocity after it. Going back to dynamic also clears the velocities, which lets the body
        // start from rest.
        actor.body->setInterpolationWorldTransform(actor.body->getWorldTransform());
        if (!actor.IsKinematic())
        {
            actor.body->setLinearVelocity(btVector3(0, 0, 0));
            actor.body->setAngularVelocity(btVector3(0, 0, 0));
        }
    }
    BulletKit::ApplyBody(actor);
    // Runs after ApplyBody, so that the new pairs are made with the collision flags of the new
    // state.
    if (wasKinematic != actor.IsKinematic())
        BulletKit::RefreshPairs(actor);
}

std::uint32_t BulletPhysicsKit::RunGetBodyFlags(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->bodyFlags;
}

// Changes the mass alone; the inertia stays as stored and does not scale with it. Zero is accepted
// and handled in ApplyBody.
void BulletPhysicsKit::RunSetMass(PhysicsActor* handle, float mass)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetMass", )
    if (mass < 0.0f)
    {
        Report(kPhysicsErrorInvalidParameter, "SetMass: negative mass", __FILE__, __LINE__);
        return;
    }
    actor.mass = mass;
    BulletKit::ApplyBody(actor);
}

float BulletPhysicsKit::RunGetMass(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->dynamic ? static_cast<BulletActor*>(actor)->mass : 0.0f;
}

// Moves the centre of mass without moving the actor or its shapes. Shifting the mass from x = 0 to
// x = 1 on an actor at the origin puts the body at x = 1 and a shape at local 0 into the compound
// at x = -1, so in the world it stays where it was.
void BulletPhysicsKit::RunSetCenterOfMassLocalPose(PhysicsActor* handle, const PhysicsPose& pose)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetCenterOfMassLocalPose", )
    const btTransform actorTransform = BulletKit::ActorTransform(actor);
    actor.massLocalPose = FromBullet(ToBullet(pose));
    // Uses the actor transform read before massLocalPose changed; reading it now would give a
    // shifted actor. RefreshChildren then needs the new mass pose to place the children.
    BulletKit::SetActorTransform(actor, actorTransform, true);
    BulletKit::RefreshChildren(actor);
}

PhysicsPose BulletPhysicsKit::RunGetCenterOfMassLocalPose(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->massLocalPose;
}

Vector3f BulletPhysicsKit::RunGetCenterOfMassGlobalPosition(PhysicsActor* handle)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    if (!actor.dynamic)
        return FromBullet(BulletKit::ActorTransform(actor).getOrigin());
    return FromBullet(actor.body->getCenterOfMassPosition());
}

// The three values are the principal moments in the mass frame. Bullet takes a moment of 0 as an
// infinite one, so the body does not turn about that axis.
void BulletPhysicsKit::RunSetMassSpaceInertiaTensor(PhysicsActor* handle, const Vector3f& inertia)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetMassSpaceInertiaTensor", )
    if (inertia.x < 0.0f || inertia.y < 0.0f || inertia.z < 0.0f)
    {
        Report(kPhysicsErrorInvalidParameter, "SetMassSpaceInertiaTensor: negative inertia", __FILE__, __LINE__);
        return;
    }
    actor.inertia = inertia;
    BulletKit::ApplyBody(actor);
}

Vector3f BulletPhysicsKit::RunGetMassSpaceInertiaTensor(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->inertia;
}

// Derives mass, centre of mass and principal inertia from the solid shapes. Each shape is weighed
// by volume, its inertia is turned into the actor frame and shifted to the common centre, and the
// sum is diagonalised. The actor is written to only after all results have been checked, so a
// refusal changes nothing.
bool BulletPhysicsKit::RunUpdateMassFromShapes(PhysicsActor* handle, float density, float totalMass)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "UpdateMassFromShapes", false)
    if (density < 0.0f || totalMass < 0.0f || (density == 0.0f && totalMass == 0.0f))
    {
        Report(kPhysicsErrorInvalidParameter, "UpdateMassFromShapes: needs a density or a total mass", __FILE__, __LINE__);
        return false;
    }
    struct Part
    {
        const BulletShape* shape;
        float mass;
    };
    std::vector<Part> parts;
    float total = 0.0f;
    for (const BulletShape* shape : actor.shapes)
    {
        const float volume = shape->IsTrigger() ? 0.0f : BulletKit::ShapeVolume(*shape);
        if (volume <= 0.0f)
            continue;
        // With no density given, 1 is used; the weights then only fix the shares between shapes
        // and are scaled to totalMass below.
        parts.push_back({shape, volume * (density > 0.0f ? density : 1.0f)});
        total += parts.back().mass;
    }
    // No solid shape with a volume: the answer is false without a report, and RunCreateActor drops
    // the actor in that case.
    if (total <= 0.0f)
        return false;
    // A total mass wins over the density. Volumes 1 and 3 with a total mass of 8 give a scale of 2
    // and masses of 2 and 6; with the shapes at x = 0 and x = 4 the centre lands at x = 3.
    const float scale = totalMass > 0.0f ? totalMass / total : 1.0f;
    btVector3 centre(0, 0, 0);
    for (Part& part : parts)
    {
        part.mass *= scale;
        centre += ToBullet(part.shape->localPose.position) * part.mass;
    }
    const float mass = total * scale;
    centre /= mass;
    btMatrix3x3 inertia(0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (const Part& part : parts)
    {
        const btMatrix3x3 rotation(ToBullet(part.shape->localPose).getRotation());
        const btVector3 own = ShapeInertia(*part.shape, part.mass);
        // scaled multiplies the columns, so this is R * diag(own) * R^T: the shape's inertia seen
        // along the actor's axes.
        inertia = inertia + rotation.scaled(own) * rotation.transpose();
        const btVector3 d = ToBullet(part.shape->localPose.position) - centre;
        const btScalar d2 = d.length2();
        // Parallel axis: m (|d|^2 E - d d^T).
        const btMatrix3x3 shift(d2 - d.x() * d.x(), -d.x() * d.y(), -d.x() * d.z(), -d.y() * d.x(), d2 - d.y() * d.y(),
                                -d.y() * d.z(), -d.z() * d.x(), -d.z() * d.y(), d2 - d.z() * d.z());
        inertia = inertia + shift.scaled(btVector3(part.mass, part.mass, part.mass));
    }
    btMatrix3x3 axes;
    axes.setIdentity();
    // Afterwards the diagonal holds the principal moments and axes is the rotation from the
    // principal frame to the actor frame. That rotation becomes the rotation of massLocalPose, so
    // a plain vector is enough to store the inertia.
    inertia.diagonalize(axes, btScalar(1e-6), 32);
    btQuaternion axesRotation;
    axes.getRotation(axesRotation);
    // Shapes too large for a float give infinite volumes and a NaN centre; the body keeps what it had.
    if (!std::isfinite(mass) || !PhysicsKitAccepts(FromBullet(centre)) ||
        !PhysicsKitAccepts(Vector3f(inertia[0][0], inertia[1][1], inertia[2][2])) ||
        !std::isfinite(axesRotation.length2()))
    {
        Report(kPhysicsErrorInvalidParameter, "UpdateMassFromShapes: the shapes' mass is not finite", __FILE__, __LINE__);
        return false;
    }
    // Read before massLocalPose changes, so that the actor can be put back to the same place. The
    // body and children then follow the new mass frame, as in RunSetCenterOfMassLocalPose.
    const btTransform actorTransform = BulletKit::ActorTransform(actor);
    actor.mass = mass;
    // Rounding can leave a principal moment slightly below zero, which the absolute value removes;
    // a negative moment would make the body turn against a torque.
    actor.inertia = Vector3f(std::fabs(inertia[0][0]), std::fabs(inertia[1][1]), std::fabs(inertia[2][2]));
    actor.massLocalPose = FromBullet(btTransform(axesRotation.normalized(), centre));
    BulletKit::SetActorTransform(actor, actorTransform, true);
    BulletKit::RefreshChildren(actor);
    BulletKit::ApplyBody(actor);
    return true;
}

// Changes just the kit's field. ApplyBody holds Bullet's own damping at 0, so there is nothing to
// pass on. Negative values become 0.
void BulletPhysicsKit::RunSetLinearDamping(PhysicsActor* handle, float damping)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetLinearDamping", )
    actor.linearDamping = std::max(0.0f, damping);
}

float BulletPhysicsKit::RunGetLinearDamping(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->linearDamping;
}

void BulletPhysicsKit::RunSetAngularDamping(PhysicsActor* handle, float damping)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetAngularDamping", )
    actor.angularDamping = std::max(0.0f, damping);
}

float BulletPhysicsKit::RunGetAngularDamping(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->angularDamping;
}

void BulletPhysicsKit::RunSetLinearVelocity(PhysicsActor* handle, const Vector3f& velocity)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetLinearVelocity", )
    actor.body->setLinearVelocity(ToBullet(velocity));
    // Bullet does not move a sleeping body when its velocity is set, so a non-zero velocity wakes
    // it. A zero velocity leaves a sleeping body asleep.
    if (!actor.IsKinematic() && (velocity.x != 0.0f || velocity.y != 0.0f || velocity.z != 0.0f))
        actor.body->activate(true);
}

Vector3f BulletPhysicsKit::RunGetLinearVelocity(PhysicsActor* handle)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    return actor.dynamic ? FromBullet(actor.body->getLinearVelocity()) : Vector3f(0, 0, 0);
}

void BulletPhysicsKit::RunSetAngularVelocity(PhysicsActor* handle, const Vector3f& velocity)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetAngularVelocity", )
    actor.body->setAngularVelocity(ToBullet(velocity));
    if (!actor.IsKinematic() && (velocity.x != 0.0f || velocity.y != 0.0f || velocity.z != 0.0f))
        actor.body->activate(true);
}

Vector3f BulletPhysicsKit::RunGetAngularVelocity(PhysicsActor* handle)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    return actor.dynamic ? FromBullet(actor.body->getAngularVelocity()) : Vector3f(0, 0, 0);
}

// Velocity of the body's material at a world point: v + w x r, with r measured from the centre of
// mass. With v = (1, 0, 0), w = (0, 0, 2) and r = (3, 0, 0) the result is (1, 6, 0).
Vector3f BulletPhysicsKit::RunGetPointVelocity(PhysicsActor* handle, const Vector3f& worldPoint)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    if (!actor.dynamic)
        return Vector3f(0, 0, 0);
    return FromBullet(actor.body->getVelocityInLocalPoint(ToBullet(worldPoint) - actor.body->getCenterOfMassPosition()));
}

// The point is given in the actor's frame and not in the mass frame, so it goes through
// ActorTransform.
Vector3f BulletPhysicsKit::RunGetLocalPointVelocity(PhysicsActor* handle, const Vector3f& localPoint)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    return RunGetPointVelocity(handle, FromBullet(BulletKit::ActorTransform(actor) * ToBullet(localPoint)));
}

namespace
{
// Inertia tensor along the world axes: R * diag(I) * R^T. The body's basis can be used directly
// because the body's frame is the mass frame in which actor.inertia is given.
btMatrix3x3 WorldInertia(const BulletActor& actor)
{
    const btMatrix3x3 basis = actor.body->getWorldTransform().getBasis();
    return basis.scaled(ToBullet(actor.inertia)) * basis.transpose();
}

// Restarts the sleep clock with the default wake counter, even if the body was awake. Bodies
// barred from sleeping keep that state, which a plain ACTIVE_TAG would overwrite.
void Wake(BulletActor& actor, bool wakeUp)
{
    if (wakeUp && actor.body->getActivationState() != DISABLE_DEACTIVATION)
    {
        actor.body->forceActivationState(ACTIVE_TAG);
        actor.body->setDeactivationTime(gDeactivationTime - kPhysicsDefaultWakeCounter);
    }
}
} // namespace

// Applies a force at the centre of mass. A static actor is reported, a kinematic one is skipped
// silently. The force modes act over the next step, the impulse and velocity modes change the
// velocity at once, and the smooth modes collect in actor.smoothForce.
void BulletPhysicsKit::RunAddForce(PhysicsActor* handle, const Vector3f& force, PhysicsForceMode mode, bool wakeUp)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "AddForce", )
    if (actor.IsKinematic())
        return;
    btRigidBody& body = *actor.body;
    const btVector3 f = ToBullet(force);
    switch (mode)
    {
    case kPhysicsForce: body.applyCentralForce(f); break;
    case kPhysicsImpulse: body.applyCentralImpulse(f); break;
    // Bullet applies the linear factor itself in its force and impulse calls. Here the velocity is
    // written directly, so the frozen axes have to be masked by hand.
    case kPhysicsVelocityChange: body.setLinearVelocity(body.getLinearVelocity() + f * body.getLinearFactor()); break;
    case kPhysicsAcceleration: body.applyCentralForce(f * actor.mass); break;
    case kPhysicsSmoothImpulse: actor.smoothForce += f * body.getLinearFactor(); break;
    // Multiplying by the mass turns a velocity change into an impulse, so both smooth modes add up
    // in one unit. A change of 3 on a mass of 2 adds 6.
    case kPhysicsSmoothVelocityChange: actor.smoothForce += f * body.getLinearFactor() * actor.mass; break;
    }
    Wake(actor, wakeUp);
}

// Turns the vector from the actor's axes to the world's with the basis alone, since a force is a
// direction and must not pick up the position.
void BulletPhysicsKit::RunAddLocalForce(PhysicsActor* handle, const Vector3f& force, PhysicsForceMode mode, bool wakeUp)
{
    const btTransform transform = BulletKit::ActorTransform(*static_cast<BulletActor*>(handle));
    RunAddForce(handle, FromBullet(transform.getBasis() * ToBullet(force)), mode, wakeUp);
}

void BulletPhysicsKit::RunAddTorque(PhysicsActor* handle, const Vector3f& torque, PhysicsForceMode mode, bool wakeUp)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "AddTorque", )
    if (actor.IsKinematic())
        return;
    btRigidBody& body = *actor.body;
    const btVector3 t = ToBullet(torque);
    switch (mode)
    {
    case kPhysicsForce: body.applyTorque(t); break;
    case kPhysicsImpulse: body.applyTorqueImpulse(t); break;
    case kPhysicsVelocityChange: body.setAngularVelocity(body.getAngularVelocity() + t * body.getAngularFactor()); break;
    // An angular acceleration needs the torque I * a. The tensor is taken along the world axes
    // because the vector is given in them; equal accelerations thus turn light and heavy bodies
    // alike.
    case kPhysicsAcceleration: body.applyTorque(WorldInertia(actor) * t); break;
    case kPhysicsSmoothImpulse: actor.smoothTorque += t; break;
    case kPhysicsSmoothVelocityChange: actor.smoothTorque += WorldInertia(actor) * t; break;
    }
    Wake(actor, wakeUp);
}

void BulletPhysicsKit::RunAddLocalTorque(PhysicsActor* handle, const Vector3f& torque, PhysicsForceMode mode, bool wakeUp)
{
    const btTransform transform = BulletKit::ActorTransform(*static_cast<BulletActor*>(handle));
    RunAddTorque(handle, FromBullet(transform.getBasis() * ToBullet(torque)), mode, wakeUp);
}

void BulletPhysicsKit::RunAddForceAtPosition(PhysicsActor* handle, const Vector3f& force, const Vector3f& position,
                                             PhysicsForceMode mode, bool wakeUp)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "AddForceAtPosition", )
    if (actor.IsKinematic())
        return;
    btRigidBody& body = *actor.body;
    const btVector3 f = ToBullet(force);
    // Lever arm from the centre of mass, not from the actor's origin. A force of (0, 10, 0) at an
    // arm of (2, 0, 0) adds a torque of (0, 0, 20).
    const btVector3 arm = ToBullet(position) - body.getCenterOfMassPosition();
    switch (mode)
    {
    case kPhysicsForce: body.applyForce(f, arm); break;
    case kPhysicsImpulse: body.applyImpulse(f, arm); break;
    // The mass turns the velocity change into an impulse, so the centre gains the given velocity
    // whatever the mass, while the spin still depends on arm and inertia.
    case kPhysicsVelocityChange: body.applyImpulse(f * actor.mass, arm); break;
    case kPhysicsAcceleration: body.applyForce(f * actor.mass, arm); break;
    case kPhysicsSmoothImpulse:
        actor.smoothForce += f;
        actor.smoothTorque += arm.cross(f);
        break;
    case kPhysicsSmoothVelocityChange:
        actor.smoothForce += f * actor.mass;
        actor.smoothTorque += arm.cross(f * actor.mass);
        break;
    }
    Wake(actor, wakeUp);
}

// Only the final sleeping state counts; a body that merely wants to sleep is still awake.
// Kinematic bodies are barred from sleeping and so answer false.
bool BulletPhysicsKit::RunIsSleeping(PhysicsActor* handle)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    return actor.dynamic && actor.body->getActivationState() == ISLAND_SLEEPING;
}

void BulletPhysicsKit::RunPutToSleep(PhysicsActor* handle)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "PutToSleep", )
    if (actor.IsKinematic())
        return;
    // Velocities are cleared first, or the body would go on with the old ones when something wakes
    // it.
    actor.body->setLinearVelocity(btVector3(0, 0, 0));
    actor.body->setAngularVelocity(btVector3(0, 0, 0));
    actor.body->forceActivationState(ISLAND_SLEEPING);
}

// Wakes the body for at least the given time of rest. A counter above gDeactivationTime gives a
// negative clock: with a limit of 2, a counter of 5 starts it at -3.
void BulletPhysicsKit::RunWakeUp(PhysicsActor* handle, float wakeCounter)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "WakeUp", )
    if (actor.IsKinematic())
        return;
    actor.body->forceActivationState(ACTIVE_TAG);
    // Bullet counts time spent below the sleep thresholds up to gDeactivationTime (the default wake
    // counter); a counter is what remains of it.
    actor.body->setDeactivationTime(gDeactivationTime - std::max(0.0f, wakeCounter));
}

float BulletPhysicsKit::RunGetWakeUpCounter(PhysicsActor* handle)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    if (!actor.dynamic || actor.body->getActivationState() == ISLAND_SLEEPING)
        return 0.0f;
    return std::max(0.0f, gDeactivationTime - actor.body->getDeactivationTime());
}

// A negative velocity is allowed and puts the actor back on the kit-wide parameter, which
// ApplyBody looks up.
void BulletPhysicsKit::RunSetSleepLinearVelocity(PhysicsActor* handle, float velocity)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetSleepLinearVelocity", )
    actor.sleepLinearVelocity = velocity;
    BulletKit::ApplyBody(actor);
}

// Returns the threshold in force and not the stored field, using the same fallback as ApplyBody,
// so the caller does not see the negative marker.
float BulletPhysicsKit::RunGetSleepLinearVelocity(PhysicsActor* handle)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    return actor.sleepLinearVelocity >= 0.0f ? actor.sleepLinearVelocity
                                             : std::sqrt(std::max(0.0f, Parameter(kPhysicsSleepLinearVelocitySquared)));
}

void BulletPhysicsKit::RunSetSleepAngularVelocity(PhysicsActor* handle, float velocity)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetSleepAngularVelocity", )
    actor.sleepAngularVelocity = velocity;
    BulletKit::ApplyBody(actor);
}

float BulletPhysicsKit::RunGetSleepAngularVelocity(PhysicsActor* handle)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    return actor.sleepAngularVelocity >= 0.0f ? actor.sleepAngularVelocity
                                              : std::sqrt(std::max(0.0f, Parameter(kPhysicsSleepAngularVelocitySquared)));
}

// Held in the kit's field without a call to ApplyBody, which does not use it. A negative value
// makes the getter fall back to the kit-wide parameter.
void BulletPhysicsKit::RunSetMaxAngularVelocity(PhysicsActor* handle, float velocity)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetMaxAngularVelocity", )
    actor.maxAngularVelocity = velocity;
}

float BulletPhysicsKit::RunGetMaxAngularVelocity(PhysicsActor* handle)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    return actor.maxAngularVelocity >= 0.0f ? actor.maxAngularVelocity : Parameter(kPhysicsMaxAngularVelocity);
}

void BulletPhysicsKit::RunSetSolverIterationCount(PhysicsActor* handle, int count)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    BULLET_REQUIRE_BODY(actor, "SetSolverIterationCount", )
    actor.solverIterationCount = std::clamp(count, 1, 255);
}

int BulletPhysicsKit::RunGetSolverIterationCount(PhysicsActor* actor)
{
    return static_cast<BulletActor*>(actor)->solverIterationCount;
}

// Collects the state in the form that RunCreateActor reads, so a body can be made again from it.
// Raw fields are copied for the sleep and spin limits: a negative value stays negative and still
// follows the kit-wide parameters. A static actor gives a default description.
PhysicsBodyDesc BulletPhysicsKit::RunSaveBodyToDesc(PhysicsActor* handle)
{
    const BulletActor& actor = *static_cast<BulletActor*>(handle);
    PhysicsBodyDesc desc;
    if (!actor.dynamic)
        return desc;
    desc.mass = actor.mass;
    desc.massLocalPose = actor.massLocalPose;
    desc.massSpaceInertia = actor.inertia;
    desc.linearVelocity = RunGetLinearVelocity(handle);
    desc.angularVelocity = RunGetAngularVelocity(handle);
    desc.linearDamping = actor.linearDamping;
    desc.angularDamping = actor.angularDamping;
    desc.maxAngularVelocity = actor.maxAngularVelocity;
    desc.sleepLinearVelocity = actor.sleepLinearVelocity;
    desc.sleepAngularVelocity = actor.sleepAngularVelocity;
    desc.wakeUpCounter = RunGetWakeUpCounter(handle);
    desc.solverIterationCount = actor.solverIterationCount;
    desc.flags = actor.bodyFlags;
    return desc;
}

// ---- shapes ----

PhysicsActor* BulletPhysicsKit::RunGetShapeActor(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->actor;
}

int BulletPhysicsKit::RunGetShapeKind(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->kind;
}

void BulletPhysicsKit::RunSetShapeGroup(PhysicsShape* handle, int group)
{
    if (group < 0 || group >= kPhysicsGroupCount)
    {
        Report(kPhysicsErrorInvalidParameter, "SetShapeGroup: group out of range", __FILE__, __LINE__);
        return;
    }
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    // An unchanged group is let through without work, as rebuilding pairs throws away their cached
    // contacts.
    if (shape.group == group)
        return;
    shape.group = group;
    BulletKit::RefreshPairs(*shape.actor);
}

int BulletPhysicsKit::RunGetShapeGroup(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->group;
}

void BulletPhysicsKit::RunSetShapeFlags(PhysicsShape* handle, std::uint32_t flags)
{
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    const bool wasTrigger = shape.IsTrigger();
    const bool ccdChanged = ((shape.flags ^ flags) & kPhysicsShapeDynamicDynamicCCD) != 0;
    if (wasTrigger != ((flags & kPhysicsTriggerEnable) != 0))
    {
        // Switching the trigger state moves the shape between the compound and an object of its
        // own. Overlaps and contacts recorded under the old role are dropped first, so none is
        // reported for the new one.
        ForgetShape(*shape.actor->scene, &shape);
        BulletKit::DetachShape(shape);
        // The flags change between the two calls: DetachShape still sees the old arrangement, and
        // AttachShape chooses the new one by IsTrigger.
        shape.flags = flags;
        BulletKit::AttachShape(shape);
        BulletKit::RefreshPairs(*shape.actor);
    }
    else
        shape.flags = flags;
    if (ccdChanged)
        BulletKit::ApplyBody(*shape.actor);
}

std::uint32_t BulletPhysicsKit::RunGetShapeFlags(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->flags;
}

void BulletPhysicsKit::RunSetShapeMaterial(PhysicsShape* handle, PhysicsMaterialIndex index)
{
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    if (index >= shape.actor->scene->materials.size())
    {
        Report(kPhysicsErrorInvalidParameter, "SetShapeMaterial: no such material", __FILE__, __LINE__);
        return;
    }
    shape.material = index;
}

PhysicsMaterialIndex BulletPhysicsKit::RunGetShapeMaterial(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->material;
}

// Moves the shape within its actor. RefreshChildren updates the compound, the bounds and the
// triggers; the body's mass and centre of mass stay as they were.
void BulletPhysicsKit::RunSetShapeLocalPose(PhysicsShape* handle, const PhysicsPose& pose)
{
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    shape.localPose = FromBullet(ToBullet(pose));
    BulletKit::RefreshChildren(*shape.actor);
}

PhysicsPose BulletPhysicsKit::RunGetShapeLocalPose(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->localPose;
}

// Moves the shape and not the actor: the world pose is taken back into the actor's frame. With the
// actor at x = 5, a wanted x = 7 becomes a local x = 2.
void BulletPhysicsKit::RunSetShapeGlobalPose(PhysicsShape* handle, const PhysicsPose& pose)
{
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    RunSetShapeLocalPose(handle, FromBullet(BulletKit::ActorTransform(*shape.actor).inverse() * ToBullet(pose)));
}

PhysicsPose BulletPhysicsKit::RunGetShapeGlobalPose(PhysicsShape* shape)
{
    return FromBullet(BulletKit::ShapeTransform(*static_cast<BulletShape*>(shape)));
}

// Asks the collision shape directly instead of the broadphase, so it also works for wheels, which
// are not in the world, and follows the pose of this moment.
PhysicsBounds BulletPhysicsKit::RunGetShapeWorldBounds(PhysicsShape* handle)
{
    const BulletShape& shape = *static_cast<BulletShape*>(handle);
    btVector3 minimum, maximum;
    shape.collision->getAabb(BulletKit::ShapeTransform(shape), minimum, maximum);
    return PhysicsBounds{FromBullet(minimum), FromBullet(maximum)};
}

// A null skeleton takes the shape out of continuous collision. ApplyBody then gathers the sweep
// radius again from all shapes of the actor.
void BulletPhysicsKit::RunSetShapeCCDSkeleton(PhysicsShape* handle, PhysicsCCDSkeleton* skeleton)
{
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    shape.skeleton = static_cast<BulletCCDSkeleton*>(skeleton);
    BulletKit::ApplyBody(*shape.actor);
}

PhysicsCCDSkeleton* BulletPhysicsKit::RunGetShapeCCDSkeleton(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->skeleton;
}

void BulletPhysicsKit::RunSetShapeUserData(PhysicsShape* shape, void* userData)
{
    static_cast<BulletShape*>(shape)->userData = userData;
}

void* BulletPhysicsKit::RunGetShapeUserData(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->userData;
}

namespace
{
// Resizes a primitive: the Bullet shape is rebuilt in place of the old one.
template <typename Change>
bool Resize(BulletPhysicsKit& kit, BulletShape& shape, int kind, const char* operation, Change change)
{
    // The kind is checked first because spheres and capsules share the radius field; without it a
    // sphere call would resize a capsule. The text passed as operation is the whole message of the
    // report.
    if (shape.kind != kind)
    {
        kit.Report(kPhysicsErrorInvalidOperation, operation, __FILE__, __LINE__);
        return false;
    }
    // The old Bullet shape must leave the world before BuildCollisionShape destroys it. The
    // callback then writes the new size, which the rebuild reads, so these steps cannot be
    // swapped.
    BulletKit::DetachShape(shape);
    change();
    // The result is not needed: the setters come here with boxes, spheres and capsules, and for
    // those the build has no way to refuse.
    BulletKit::BuildCollisionShape(shape);
    BulletKit::AttachShape(shape);
    BulletKit::RefreshPairs(*shape.actor);
    // Applies the stored mass and inertia again; they do not follow the new size.
    // RunUpdateMassFromShapes does that when wanted.
    BulletKit::ApplyBody(*shape.actor);
    return true;
}
} // namespace

void BulletPhysicsKit::RunSetBoxDimensions(PhysicsShape* handle, const Vector3f& halfExtents)
{
    if (halfExtents.x < 0.0f || halfExtents.y < 0.0f || halfExtents.z < 0.0f)
    {
        Report(kPhysicsErrorInvalidParameter, "SetBoxDimensions: negative dimension", __FILE__, __LINE__);
        return;
    }
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    Resize(*this, shape, kPhysicsShapeBox, "SetBoxDimensions: not a box", [&] { shape.boxDimensions = halfExtents; });
}

Vector3f BulletPhysicsKit::RunGetBoxDimensions(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->boxDimensions;
}

void BulletPhysicsKit::RunSetSphereRadius(PhysicsShape* handle, float radius)
{
    // Written as a negated comparison so that NaN is refused too, which radius <= 0 would let
    // through. The capsule setters test the same way.
    if (!(radius > 0.0f))
    {
        Report(kPhysicsErrorInvalidParameter, "SetSphereRadius: radius not above 0", __FILE__, __LINE__);
        return;
    }
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    Resize(*this, shape, kPhysicsShapeSphere, "SetSphereRadius: not a sphere", [&] { shape.radius = radius; });
}

float BulletPhysicsKit::RunGetSphereRadius(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->radius;
}

void BulletPhysicsKit::RunSetCapsuleRadius(PhysicsShape* handle, float radius)
{
    if (!(radius > 0.0f))
    {
        Report(kPhysicsErrorInvalidParameter, "SetCapsuleRadius: radius not above 0", __FILE__, __LINE__);
        return;
    }
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    Resize(*this, shape, kPhysicsShapeCapsule, "SetCapsuleRadius: not a capsule", [&] { shape.radius = radius; });
}

float BulletPhysicsKit::RunGetCapsuleRadius(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->radius;
}

// The height is that of the cylinder between the caps. A height of 2 with a radius of 0.5 makes a
// capsule 3 long.
void BulletPhysicsKit::RunSetCapsuleHeight(PhysicsShape* handle, float height)
{
    if (!(height > 0.0f))
    {
        Report(kPhysicsErrorInvalidParameter, "SetCapsuleHeight: height not above 0", __FILE__, __LINE__);
        return;
    }
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    Resize(*this, shape, kPhysicsShapeCapsule, "SetCapsuleHeight: not a capsule", [&] { shape.height = height; });
}

float BulletPhysicsKit::RunGetCapsuleHeight(PhysicsShape* shape)
{
    return static_cast<BulletShape*>(shape)->height;
}

// ---- meshes and skeletons ----

bool BulletPhysicsKit::CookTriangles(const PhysicsCookingMesh& input, std::uint16_t kind, const char* operation,
                                     std::vector<std::uint8_t>& stream)
{
    PhysicsCookedMesh mesh;
    // A mesh must have triangles here, as the surface itself is what gets cooked. Nothing is
    // written to the stream on failure.
    if (!ReadPhysicsCookingMesh(input, mesh) || mesh.triangles.empty())
    {
        const std::string message = std::string(operation) + ": invalid mesh";
        Report(kPhysicsErrorInvalidParameter, message.c_str(), __FILE__, __LINE__);
        return false;
    }
    // The kind goes into the stream, and the reading side passes the kind it expects, so a stream
    // cooked for one purpose is not taken for another.
    mesh.kind = kind;
    WritePhysicsCookedMesh(mesh, stream);
    return true;
}

bool BulletPhysicsKit::ReadTriangleStream(const std::uint8_t* data, std::size_t size, std::uint16_t kind,
                                          const char* operation, PhysicsCookedMesh& cooked)
{
    if (!ReadPhysicsCookedMesh(data, size, kind, cooked) || cooked.triangles.empty())
    {
        const std::string message = std::string(operation) + ": damaged or foreign stream";
        Report(kPhysicsErrorInvalidParameter, message.c_str(), __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool BulletPhysicsKit::RunCookTriangleMesh(const PhysicsCookingMesh& input, std::vector<std::uint8_t>& stream)
{
    return CookTriangles(input, kPhysicsCookedTriangleMesh, "CookTriangleMesh", stream);
}

// Does not ask for triangles, unlike the other cooking calls: the hull is made from the points,
// and fails when they lie in one plane or line.
bool BulletPhysicsKit::RunCookConvexMesh(const PhysicsCookingMesh& input, std::vector<std::uint8_t>& stream)
{
    PhysicsCookedMesh mesh;
    if (!ReadPhysicsCookingMesh(input, mesh) || !MakePhysicsConvexHull(mesh))
    {
        Report(kPhysicsErrorInvalidParameter, "CookConvexMesh: the points span no volume", __FILE__, __LINE__);
        return false;
    }
    mesh.kind = kPhysicsCookedConvexMesh;
    WritePhysicsCookedMesh(mesh, stream);
    return true;
}

bool BulletPhysicsKit::RunCookClothMesh(const PhysicsCookingMesh& input, std::vector<std::uint8_t>& stream)
{
    // Cloth vertices are handed back through 16-bit indices.
    if (input.pointCount > 0xFFFFu)
    {
        Report(kPhysicsErrorInvalidParameter, "CookClothMesh: more than 65535 vertices", __FILE__, __LINE__);
        return false;
    }
    PhysicsCookedMesh mesh;
    if (!ReadPhysicsCookingMesh(input, mesh) || mesh.triangles.empty())
    {
        Report(kPhysicsErrorInvalidParameter, "CookClothMesh: invalid mesh", __FILE__, __LINE__);
        return false;
    }
    mesh.kind = kPhysicsCookedClothMesh;
    // Bit 0 of the flags carries whether the cloth may tear. This flag and the vertex limit are
    // why cloth does not go through CookTriangles.
    mesh.flags = input.tearable ? 1u : 0u;
    WritePhysicsCookedMesh(mesh, stream);
    return true;
}

PhysicsMesh* BulletPhysicsKit::RunCreateTriangleMesh(const std::uint8_t* data, std::size_t size)
{
    PhysicsCookedMesh cooked;
    if (!ReadTriangleStream(data, size, kPhysicsCookedTriangleMesh, "CreateTriangleMesh", cooked))
        return nullptr;
    BulletMesh* mesh = MORVO_NEW(BulletMesh, kMemPhysics)();
    // The data is moved to its final place before any pointer to it is taken. Bullet keeps raw
    // pointers into these two vectors and copies nothing, so they must not be resized while the
    // mesh lives.
    mesh->cooked = std::move(cooked);
    btIndexedMesh part;
    part.m_numTriangles = static_cast<int>(mesh->cooked.triangles.size() / 3);
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(mesh->cooked.triangles.data());
    // Three 32-bit indices make one triangle, hence 12 bytes from one to the next; 36 indices
    // describe 12 triangles.
    part.m_triangleIndexStride = 3 * sizeof(std::uint32_t);
    part.m_numVertices = static_cast<int>(mesh->cooked.vertices.size());
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(mesh->cooked.vertices.data());
    part.m_vertexStride = sizeof(Vector3f);
    part.m_indexType = PHY_INTEGER;
    part.m_vertexType = PHY_FLOAT;
    mesh->vertexArray = std::make_unique<btTriangleIndexVertexArray>();
    mesh->vertexArray->addIndexedMesh(part, PHY_INTEGER);
    // Building the tree is the costly part and is done once per mesh. BuildCollisionShape wraps it
    // with a scale for each shape.
    mesh->bvh = std::make_unique<btBvhTriangleMeshShape>(mesh->vertexArray.get(), true);
    m_Meshes.push_back(mesh);
    return mesh;
}

PhysicsMesh* BulletPhysicsKit::RunCreateConvexMesh(const std::uint8_t* data, std::size_t size)
{
    PhysicsCookedMesh cooked;
    // Four points are the least that can enclose a volume, as in a tetrahedron.
    if (!ReadPhysicsCookedMesh(data, size, kPhysicsCookedConvexMesh, cooked) || cooked.vertices.size() < 4)
    {
        Report(kPhysicsErrorInvalidParameter, "CreateConvexMesh: damaged or foreign stream", __FILE__, __LINE__);
        return nullptr;
    }
    // Volume of the closed hull by the divergence theorem; a stream that is no closed hull gives
    // a non-positive volume and is refused.
    double volume = 0.0;
    const auto& v = cooked.vertices;
    for (std::size_t t = 0; t + 2 < cooked.triangles.size(); t += 3)
    {
        const Vector3f& a = v[cooked.triangles[t]];
        const Vector3f& b = v[cooked.triangles[t + 1]];
        const Vector3f& c = v[cooked.triangles[t + 2]];
        // Each triangle adds the signed volume of the tetrahedron it forms with the origin. For
        // the corner tetrahedron with legs of 1 the slanted face gives 1 / 6 and the three faces
        // through the origin give 0, which sums to its true volume.
        volume += Vector3f::Dot(a, Vector3f::Cross(b, c)) / 6.0;
    }
    if (!(std::fabs(volume) > 0.0))
    {
        Report(kPhysicsErrorInvalidParameter, "CreateConvexMesh: the hull has no volume", __FILE__, __LINE__);
        return nullptr;
    }
    BulletMesh* mesh = MORVO_NEW(BulletMesh, kMemPhysics)();
    mesh->convex = true;
    mesh->cooked = std::move(cooked);
    // The sign of the sum follows the winding of the triangles, so the magnitude is stored. No
    // Bullet shape is made here; BuildCollisionShape makes a hull for each shape.
    mesh->unitVolume = static_cast<float>(std::fabs(volume));
    m_Meshes.push_back(mesh);
    return mesh;
}

// Shared by both release calls, with the wanted kind and the report text passed in. A mesh in use
// is refused and stays, so the shapes must be released before it.
static void ReleaseMesh(BulletPhysicsKit& kit, std::vector<BulletMesh*>& meshes, PhysicsMesh* handle, bool convex,
                        const char* operation)
{
    auto* mesh = static_cast<BulletMesh*>(handle);
    const auto found = std::find(meshes.begin(), meshes.end(), mesh);
    // Membership in the list is tested first, so the fields are read only from a mesh that still
    // exists.
    if (found == meshes.end() || mesh->convex != convex || mesh->users > 0)
    {
        kit.Report(kPhysicsErrorInvalidOperation, operation, __FILE__, __LINE__);
        return;
    }
    meshes.erase(found);
    MORVO_DELETE(mesh, kMemPhysics);
}

void BulletPhysicsKit::RunReleaseTriangleMesh(PhysicsMesh* mesh)
{
    ReleaseMesh(*this, m_Meshes, mesh, false, "ReleaseTriangleMesh: unknown mesh or still used by shapes");
}

void BulletPhysicsKit::RunReleaseConvexMesh(PhysicsMesh* mesh)
{
    ReleaseMesh(*this, m_Meshes, mesh, true, "ReleaseConvexMesh: unknown mesh or still used by shapes");
}

// Checks the skeleton's points and triangles but keeps just one number from them, the inner
// radius. The caller's arrays are not needed after the call.
PhysicsCCDSkeleton* BulletPhysicsKit::RunCreateCCDSkeleton(const PhysicsCCDSkeletonDesc& desc)
{
    if (desc.points == nullptr || desc.pointCount == 0 || desc.triangles == nullptr || desc.triangleCount == 0)
    {
        Report(kPhysicsErrorInvalidParameter, "CreateCCDSkeleton: empty skeleton", __FILE__, __LINE__);
        return nullptr;
    }
    Vector3f minimum = desc.points[0], maximum = desc.points[0];
    for (std::uint32_t i = 0; i < desc.pointCount; ++i)
    {
        if (!PhysicsKitAccepts(desc.points[i]))
        {
            Report(kPhysicsErrorInvalidParameter, "CreateCCDSkeleton: non-finite point", __FILE__, __LINE__);
            return nullptr;
        }
        minimum = Vector3f::Min(minimum, desc.points[i]);
        maximum = Vector3f::Max(maximum, desc.points[i]);
    }
    for (std::uint32_t i = 0; i < desc.triangleCount * 3; ++i)
    {
        if (desc.triangles[i] >= desc.pointCount)
        {
            Report(kPhysicsErrorInvalidParameter, "CreateCCDSkeleton: index outside the points", __FILE__, __LINE__);
            return nullptr;
        }
    }
    BulletCCDSkeleton* skeleton = MORVO_NEW(BulletCCDSkeleton, kMemPhysics)();
    // Distance from the shape's origin to the nearest side of the points' bounding box. A box from
    // (-1, -0.5, -2) to (1, 3, 2) gives 0.5. If the origin lies outside the box the smallest value
    // is negative and becomes 0, which means no sweeping.
    skeleton->innerRadius = std::max(0.0f, std::min({-minimum.x, -minimum.y, -minimum.z, maximum.x, maximum.y, maximum.z}));
    m_Skeletons.push_back(skeleton);
    return skeleton;
}

// Unlike a mesh, a skeleton may be released while shapes use it: they lose the pointer and go on
// without it.
void BulletPhysicsKit::RunReleaseCCDSkeleton(PhysicsCCDSkeleton* handle)
{
    auto* skeleton = static_cast<BulletCCDSkeleton*>(handle);
    const auto found = std::find(m_Skeletons.begin(), m_Skeletons.end(), skeleton);
    if (found == m_Skeletons.end())
    {
        Report(kPhysicsErrorInvalidParameter, "ReleaseCCDSkeleton: unknown skeleton", __FILE__, __LINE__);
        return;
    }
    // Skeletons keep no count or list of their users, so each shape in each scene is looked at.
    // The pointer is cleared before ApplyBody, which would otherwise still count the radius of
    // this skeleton.
    for (BulletScene* scene : m_Scenes)
        for (BulletActor* actor : scene->actors)
            for (BulletShape* shape : actor->shapes)
                if (shape->skeleton == skeleton)
                {
                    shape->skeleton = nullptr;
                    BulletKit::ApplyBody(*actor);
                }
    m_Skeletons.erase(found);
    MORVO_DELETE(skeleton, kMemPhysics);
}
