/*
 * Carries joints from descriptor to solver and back through binding, stepping, breaking and
 * release. BindJoint drops whatever a joint had, turns the descriptor's anchors and axes into one
 * frame per body, and builds and registers the constraints. Around each internal step,
 * JointsBeforeStep clears the shared feedback, refreshes stale frames and applies motor and spring
 * impulses, and JointsAfterStep reads the feedback the solver has added up. A joint over its
 * limits is queued in scene.pendingBreaks, and DeliverJointBreaks later asks the user's notify
 * whether to destroy it. The descriptor stored in the joint is the source for all of this, so
 * setters write there and later steps or bindings read it.
 */
#include "Runtime/Physics/Kit/BulletJointLimits.h"
#include "Runtime/Physics/Kit/BulletPhysicsKit.h"

#include "Runtime/Foundation/Math/FloatMath.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>
#include <BulletDynamics/ConstraintSolver/btHingeConstraint.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

// Joints on Bullet constraints. Each kit joint owns one constraint, built afresh from its
// descriptor whenever the descriptor is loaded:
//   revolute   btHingeConstraint (frame z = axis, x = normal); the motor's force becomes an impulse per internal step,
//              a free-spinning motor is switched off while the hinge turns faster than its target;
//              the spring pulls towards its target angle with torque impulses before each step;
//   fixed, spherical, D6
//              btGeneric6DofSpring2Constraint (frame x = axis (twist), y = normal (swing 1)) for the
//              locked and free motions; drives are the constraint's springs (position) and motors
//              (velocity), the slerp drive drives all three angular motions with its settings;
//   distance   a constraint of our own (below): one row along the line between the anchors while
//              the distance is outside [min, max]; with the spring enabled the range is kept by
//              spring and damper impulses instead (a soft range).
// Limits (the hinge's, and the limited motions of D6) are rows of our own (BulletJointLimits), a
// second constraint beside the main one.
// A joint side without a dynamic actor is the scene's fixed body, its frame in world space.
// Breaking: after every internal step the constraint's feedback gives the force and the torque
// about the anchor (the torque of the force's lever removed), each compared with its limit; a
// broken joint is switched off and reported by FetchResults.

namespace
{

// Unit axis and a unit normal perpendicular to it.
void OrthonormalFrame(const Vector3f& axisIn, const Vector3f& normalIn, btVector3& axis, btVector3& normal)
{
    axis = ToBullet(axisIn);
    // The axis must not be zero, because normalising divides by its length.
    axis.normalize();
    normal = ToBullet(normalIn);
    // Removes the part of the normal that lies along the axis: axis (0,0,1) with normal (1,0,1)
    // leaves (1,0,0).
    normal -= axis * axis.dot(normal);
    // A remainder shorter than 1e-5 means the normal was zero or nearly parallel to the axis.
    // Normalising it would give noise or a division by zero, so some perpendicular is picked
    // instead.
    if (normal.length2() < btScalar(1e-10))
    {
        btVector3 other;
        btPlaneSpace1(axis, normal, other);
    }
    normal.normalize();
}

// The joint frame of side i in its actor's frame (world for none): columns x, y, z.
btTransform LocalFrame(const PhysicsJointDesc& desc, int side, bool axisIsZ)
{
    btVector3 axis, normal;
    OrthonormalFrame(desc.localAxes[side], desc.localNormals[side], axis, normal);
    btMatrix3x3 basis;
    if (axisIsZ)
    {
        // With z = axis and x = normal, y has to be z cross x for the frame to stay right-handed.
        const btVector3 y = axis.cross(normal);
        // setValue takes its numbers row by row, so each group of three holds one component of x,
        // y and z, which makes the vectors the columns.
        basis.setValue(normal.x(), y.x(), axis.x(), normal.y(), y.y(), axis.y(), normal.z(), y.z(), axis.z());
    }
    else
    {
        const btVector3 z = axis.cross(normal);
        basis.setValue(axis.x(), normal.x(), z.x(), axis.y(), normal.y(), z.y(), axis.z(), normal.z(), z.z());
    }
    return btTransform(basis, ToBullet(desc.localAnchors[side]));
}

// Euler angles of the order the 6-dof constraint uses (x, then y, then z).
btVector3 EulerXYZ(const btMatrix3x3& m)
{
    // For a rotation Rx * Ry * Rz, element [0][2] is the sine of the y angle. Rounding can push it
    // just past 1, hence the clamp.
    const btScalar sy = btClamped(m[0][2], btScalar(-1), btScalar(1));
    if (sy < btScalar(0.99999))
    {
        if (sy > btScalar(-0.99999))
            return btVector3(btAtan2(-m[1][2], m[2][2]), btAsin(sy), btAtan2(-m[0][1], m[0][0]));
        // Near y = -90 degrees the x and z turns share one axis and only their difference is
        // defined, so z is set to 0 and x takes it all.
        return btVector3(-btAtan2(m[1][0], m[1][1]), -SIMD_HALF_PI, 0);
    }
    // At y = +90 degrees the sum of x and z is what remains, again given to x. The branch starts
    // at a sine of 0.99999, about 89.7 degrees.
    return btVector3(btAtan2(m[1][0], m[1][1]), SIMD_HALF_PI, 0);
}

// Keeps the distance between two anchors within [min, max] with one unilateral row.
class BulletDistanceConstraint final : public btTypedConstraint
{
public:
    // The type tag is the enum's end value, which belongs to none of Bullet's own constraints. The
    // base class keeps references to both bodies, so they must outlive this object.
    BulletDistanceConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA, const btTransform& frameB)
        : btTypedConstraint(MAX_CONSTRAINT_TYPE, a, b), m_FrameA(frameA), m_FrameB(frameB)
    {
    }

    void SetFrames(const btTransform& a, const btTransform& b)
    {
        m_FrameA = a;
        m_FrameB = b;
    }
    // With both flags false the solver gets no row at all. The soft range relies on that and uses
    // this object just for its anchors.
    void SetRange(float minDistance, float maxDistance, bool useMin, bool useMax)
    {
        m_Min = minDistance;
        m_Max = maxDistance;
        m_UseMin = useMin;
        m_UseMax = useMax;
    }
    btVector3 AnchorA() const { return m_rbA.getCenterOfMassTransform() * m_FrameA.getOrigin(); }
    btVector3 AnchorB() const { return m_rbB.getCenterOfMassTransform() * m_FrameB.getOrigin(); }

    // Decides whether this step needs a row, and getInfo2 relies on the answer. With a range of
    // [1, 2], a distance of 2.5 gives one row and 1.5 gives none.
    void getInfo1(btConstraintInfo1* info) override
    {
        const btScalar distance = (AnchorB() - AnchorA()).length();
        // Coinciding anchors have no direction between them, and getInfo2 would divide by zero, so
        // they get no row even below the minimum.
        m_Active = distance > btScalar(1e-6) &&
                   ((m_UseMax && distance > m_Max) || (m_UseMin && distance < m_Min));
        info->m_numConstraintRows = m_Active ? 1 : 0;
        info->nub = m_Active ? 5 : 6;
    }

    void getInfo2(btConstraintInfo2* info) override
    {
        if (!m_Active)
            return;
        const btVector3 a = AnchorA();
        const btVector3 b = AnchorB();
        const btVector3 delta = b - a;
        const btScalar distance = delta.length();
        const btVector3 n = delta / distance;
        const btVector3 ra = a - m_rbA.getCenterOfMassPosition();
        const btVector3 rb = b - m_rbB.getCenterOfMassPosition();
        // The row's velocity is the rate of change of the distance.
        const btVector3 linearA = -n;
        // An anchor moves at v + w x r, and its part along n is w dot (r x n). That gives the
        // angular terms, negative for A because the distance grows as A moves against n.
        const btVector3 angularA = -ra.cross(n);
        const btVector3 angularB = rb.cross(n);
        for (int k = 0; k < 3; ++k)
        {
            info->m_J1linearAxis[k] = linearA[k];
            info->m_J1angularAxis[k] = angularA[k];
            info->m_J2linearAxis[k] = n[k];
            info->m_J2angularAxis[k] = angularB[k];
        }
        // Turns a position error into a correcting speed that removes the fraction erp of it per
        // step. At 60 steps a second and erp 0.2 the gain is 12.
        const btScalar gain = info->fps * info->erp;
        if (m_UseMax && distance > m_Max)
        {
            // Too long: for maximum 2 and distance 2.5 at gain 12 the row asks for a rate of -6.
            // Only negative impulses are allowed, so the row can pull the anchors together but
            // never push them apart.
            info->m_constraintError[0] = gain * (m_Max - distance);
            info->m_lowerLimit[0] = -SIMD_INFINITY;
            info->m_upperLimit[0] = 0;
        }
        else
        {
            // Too short: the mirror case, where only positive impulses are allowed and the row can
            // push but not pull.
            info->m_constraintError[0] = gain * (m_Min - distance);
            info->m_lowerLimit[0] = 0;
            info->m_upperLimit[0] = SIMD_INFINITY;
        }
    }

    // The base class declares both parameter methods pure virtual, so they must exist. Setting
    // does nothing and reading gives 0.
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }

private:
    btTransform m_FrameA;
    btTransform m_FrameB;
    btScalar m_Min = 0;
    btScalar m_Max = 0;
    bool m_UseMin = false;
    bool m_UseMax = false;
    // Written by getInfo1 and read by getInfo2 in the same solve.
    bool m_Active = false;
};
} // namespace

struct BulletJoint final : PhysicsJoint
{
    // Set before the first BindJoint, which reaches the world and the fixed body through it.
    BulletScene* scene = nullptr;
    PhysicsJointDesc desc;
    // Unbound until BindJoint, then simulating. Broken is final: UnbindJoint keeps it and loading
    // a descriptor is refused.
    int state = kPhysicsJointUnbound;
    // Owned here while the world holds a plain pointer, so it has to be removed from the world
    // before it is reset.
    std::unique_ptr<btTypedConstraint> constraint;
    std::unique_ptr<BulletJointLimits> limits; // none when the joint has no limit of ours
    // True while the constraints are registered with the world. Main constraint and limits enter
    // and leave together, so one flag covers both.
    bool inWorld = false;
    // Both constraints keep a pointer to this member, so a joint must not be moved or copied while
    // bound.
    btJointFeedback feedback;
    // Not owned. Null while unbound; otherwise a side without a dynamic actor points at the
    // scene's fixed body.
    btRigidBody* bodies[2] = {nullptr, nullptr};
    // The centre-of-mass poses the body frames were made for; a moved centre re-poses the frames.
    PhysicsPose massPoses[2];
};

namespace
{
// Null means the side is attached to the world.
BulletActor* SideActor(const BulletJoint& joint, int side)
{
    return static_cast<BulletActor*>(joint.desc.actors[side]);
}

// The joint frame of a side in the space of the body standing for it.
btTransform BodyFrame(const BulletJoint& joint, int side, bool axisIsZ)
{
    const btTransform local = LocalFrame(joint.desc, side, axisIsZ);
    const BulletActor* actor = SideActor(joint, side);
    if (actor == nullptr)
        return local;
    // A Bullet body's origin is its centre of mass, not the actor's origin. With the centre at
    // (0,1,0) unrotated, an anchor at (0,3,0) becomes (0,2,0) in body space.
    if (actor->dynamic)
        return ToBullet(actor->massLocalPose).inverse() * local;
    // The fixed body stands in for a non-dynamic actor, so the actor's own pose has to be folded
    // into the frame here.
    return ToBullet(actor->pose) * local;
}

// BindJoint and ApplyFrames both ask this, so a constraint is re-posed with the same axis layout
// it was built with.
bool AxisIsZ(const PhysicsJointDesc& desc)
{
    return desc.kind == kPhysicsJointRevolute;
}

// Re-poses the existing constraints without rebuilding them. The casts hold because BindJoint
// picks the class by the same kind, so a new kind with its own class needs a case in both
// switches.
void ApplyFrames(BulletJoint& joint)
{
    const bool axisIsZ = AxisIsZ(joint.desc);
    const btTransform a = BodyFrame(joint, 0, axisIsZ);
    const btTransform b = BodyFrame(joint, 1, axisIsZ);
    switch (joint.desc.kind)
    {
    case kPhysicsJointRevolute: static_cast<btHingeConstraint*>(joint.constraint.get())->setFrames(a, b); break;
    case kPhysicsJointDistance: static_cast<BulletDistanceConstraint*>(joint.constraint.get())->SetFrames(a, b); break;
    default: static_cast<btGeneric6DofSpring2Constraint*>(joint.constraint.get())->setFrames(a, b); break;
    }
    if (joint.limits != nullptr)
        joint.limits->SetFrames(a, b);
    // Recording the poses marks the frames as current; otherwise JointsBeforeStep would re-pose
    // the joint on every step.
    for (int side = 0; side < 2; ++side)
        if (const BulletActor* actor = SideActor(joint, side))
            joint.massPoses[side] = actor->massLocalPose;
}

// Sets up one axis, 0 to 2 linear and 3 to 5 angular. Position and velocity bits are independent,
// so a drive can have spring and motor at once.
void SetDrive(btGeneric6DofSpring2Constraint& d6, int index, const PhysicsJointDrive& drive, float position, float velocity)
{
    const bool spring = (drive.driveType & kPhysicsDrivePosition) != 0;
    const bool motor = (drive.driveType & kPhysicsDriveVelocity) != 0;
    d6.enableSpring(index, spring);
    if (spring)
    {
        d6.setStiffness(index, drive.spring);
        d6.setDamping(index, drive.damping);
        // The constraint measures its linear motions from actor 0 to actor 1; targets are of actor 0.
        d6.setEquilibriumPoint(index, index < 3 ? -position : position);
    }
    d6.enableMotor(index, motor);
    if (motor)
    {
        d6.setTargetVelocity(index, velocity);
        // Larger limits, such as FLT_MAX, reach Bullet as 1e30.
        d6.setMaxMotorForce(index, std::min(drive.forceLimit, 1e30f));
    }
}

void ConfigureD6(btGeneric6DofSpring2Constraint& d6, const PhysicsJointDesc& desc)
{
    int motions[kPhysicsD6AxisCount];
    // Works on a copy, since fixed and spherical joints replace the motions while the descriptor
    // must stay as the user gave it.
    std::copy(std::begin(desc.motions), std::end(desc.motions), motions);
    if (desc.kind == kPhysicsJointFixed)
        std::fill(std::begin(motions), std::end(motions), int(kPhysicsMotionLocked));
    else if (desc.kind == kPhysicsJointSpherical)
    {
        std::fill(motions, motions + 3, int(kPhysicsMotionLocked));
        std::fill(motions + 3, motions + 6, int(kPhysicsMotionFree));
    }
    // Limited motions are free here: BulletJointLimits keeps them.
    for (int i = 0; i < kPhysicsD6AxisCount; ++i)
    {
        // Bullet reads equal limits as locked and a lower limit above the upper one as free, hence
        // (0, 0) and (1, -1).
        if (motions[i] == kPhysicsMotionLocked)
            d6.setLimit(i, 0, 0);
        else
            d6.setLimit(i, 1, -1);
    }
    // The middle angle of the x-y-z order turns the other two over beyond +-pi/2: beside a locked
    // angular motion a limited swing 1 stays inside that here too.
    const bool angularLocked = motions[kPhysicsD6Twist] == kPhysicsMotionLocked || motions[kPhysicsD6Swing2] == kPhysicsMotionLocked;
    // The bound is about 1.561 rad, or 89.4 degrees, just short of the point where the angles
    // flip.
    if (motions[kPhysicsD6Swing1] == kPhysicsMotionLimited && angularLocked)
        d6.setLimit(kPhysicsD6Swing1, -(0.5f * kPI - 0.01f), 0.5f * kPI - 0.01f);
    // Fixed and spherical joints stop here, so drive settings in their descriptors have no effect.
    if (desc.kind != kPhysicsJointD6)
        return;
    const PhysicsJointDrive* linear[3] = {&desc.xDrive, &desc.yDrive, &desc.zDrive};
    // Indexing from the address of x needs x, y and z to lie next to each other as plain floats.
    for (int i = 0; i < 3; ++i)
        SetDrive(d6, i, *linear[i], (&desc.drivePosition.x)[i], (&desc.driveLinearVelocity.x)[i]);
    const bool slerp = (desc.flags & kPhysicsD6SlerpDrive) != 0;
    // The springs work per angle, so the target orientation is split in the constraint's own
    // order. A 90 degree turn about x gives (pi/2, 0, 0).
    const btVector3 target = EulerXYZ(btMatrix3x3(ToBullet(desc.driveOrientation).normalized()));
    // Without the slerp drive, twist drives x and the one swing drive serves both y and z.
    const PhysicsJointDrive* angular[3] = {slerp ? &desc.slerpDrive : &desc.twistDrive,
                                           slerp ? &desc.slerpDrive : &desc.swingDrive,
                                           slerp ? &desc.slerpDrive : &desc.swingDrive};
    for (int i = 0; i < 3; ++i)
        SetDrive(d6, 3 + i, *angular[i], target[i], (&desc.driveAngularVelocity.x)[i]);
}

btRigidBody* SideBody(BulletScene& scene, const BulletJoint& joint, int side)
{
    BulletActor* actor = SideActor(joint, side);
    return actor != nullptr && actor->dynamic ? actor->body : scene.fixedBody.get();
}

bool IsLiveActor(const BulletScene& scene, PhysicsActor* actor)
{
    // Null passes because it stands for the world. The pointer is only compared, not followed, so
    // an unknown one is rejected without being read.
    return actor == nullptr || std::find(scene.actors.begin(), scene.actors.end(), actor) != scene.actors.end();
}

float HingeVelocity(const BulletJoint& joint)
{
    const auto& hinge = static_cast<const btHingeConstraint&>(*joint.constraint);
    // Column 2 is the frame's z, the hinge axis, turned into world space by body A's rotation.
    const btVector3 axis = hinge.getRigidBodyA().getCenterOfMassTransform().getBasis() * hinge.getAFrame().getBasis().getColumn(2);
    // Positive when A turns about the axis faster than B. Callers must have checked that the joint
    // is revolute, as the cast above does not.
    return (hinge.getRigidBodyA().getAngularVelocity() - hinge.getRigidBodyB().getAngularVelocity()).dot(axis);
}

void WakeSides(BulletJoint& joint)
{
    // Sleeping bodies would not react to a joint that was just made or broken. The fixed body has
    // no inverse mass and is skipped.
    for (btRigidBody* body : joint.bodies)
        if (body != nullptr && body->getInvMass() > 0)
            body->activate(true);
}
} // namespace

bool BulletPhysicsKit::BindJoint(BulletJoint& joint)
{
    // The old constraints must leave the world before their owners are overwritten below. On a
    // fresh joint this does nothing.
    UnbindJoint(joint);
    BulletScene& scene = *joint.scene;
    joint.bodies[0] = SideBody(scene, joint, 0);
    joint.bodies[1] = SideBody(scene, joint, 1);
    const bool axisIsZ = AxisIsZ(joint.desc);
    const btTransform a = BodyFrame(joint, 0, axisIsZ);
    const btTransform b = BodyFrame(joint, 1, axisIsZ);
    switch (joint.desc.kind)
    {
    case kPhysicsJointRevolute:
    {
        auto hinge = std::make_unique<btHingeConstraint>(*joint.bodies[0], *joint.bodies[1], a, b);
        // Lower above upper leaves the hinge free, so Bullet's own limit does not compete with
        // BulletJointLimits.
        hinge->setLimit(1, -1);
        joint.constraint = std::move(hinge);
        break;
    }
    case kPhysicsJointDistance:
    {
        auto distance = std::make_unique<BulletDistanceConstraint>(*joint.bodies[0], *joint.bodies[1], a, b);
        // With the spring on, both hard bounds are switched off; otherwise the row would hold the
        // range rigidly and the spring impulses would act on top.
        const bool spring = (joint.desc.flags & kPhysicsDistanceSpringEnabled) != 0;
        distance->SetRange(joint.desc.minDistance, joint.desc.maxDistance,
                           !spring && (joint.desc.flags & kPhysicsDistanceMinEnabled) != 0,
                           !spring && (joint.desc.flags & kPhysicsDistanceMaxEnabled) != 0);
        joint.constraint = std::move(distance);
        break;
    }
    default:
    {
        // RO_XYZ has to match the order in EulerXYZ, or drive targets would land on the wrong
        // angles.
        auto d6 = std::make_unique<btGeneric6DofSpring2Constraint>(*joint.bodies[0], *joint.bodies[1], a, b, RO_XYZ);
        ConfigureD6(*d6, joint.desc);
        joint.constraint = std::move(d6);
        break;
    }
    }
    for (int side = 0; side < 2; ++side)
        if (const BulletActor* actor = SideActor(joint, side))
            joint.massPoses[side] = actor->massLocalPose;
    if (BulletJointLimits::Needed(joint.desc))
        joint.limits = std::make_unique<BulletJointLimits>(*joint.bodies[0], *joint.bodies[1], a, b, joint.desc);
    // Both constraints add to one feedback: the break check sees the limits' load too.
    for (btTypedConstraint* constraint : {joint.constraint.get(), static_cast<btTypedConstraint*>(joint.limits.get())})
        if (constraint != nullptr)
        {
            constraint->setJointFeedback(&joint.feedback);
            constraint->enableFeedback(true);
        }
    // Two sides without a dynamic body have nothing to solve.
    const bool solvable = joint.bodies[0]->getInvMass() > 0 || joint.bodies[1]->getInvMass() > 0;
    if (solvable)
    {
        const bool noCollision = (joint.desc.jointFlags & kPhysicsJointCollisionEnabled) == 0;
        // Bullet's second argument turns off collision between the two linked bodies, so the
        // descriptor's flag is passed inverted. Both constraints must get the same value.
        scene.world->addConstraint(joint.constraint.get(), noCollision);
        if (joint.limits != nullptr)
            scene.world->addConstraint(joint.limits.get(), noCollision);
        joint.inWorld = true;
    }
    for (int side = 0; side < 2; ++side)
        if (BulletActor* actor = SideActor(joint, side))
            BulletKit::RefreshPairs(*actor);
    joint.state = kPhysicsJointSimulating;
    WakeSides(joint);
    return true;
}

// Can be called on an unbound joint. It leaves the descriptor alone, so BindJoint can build the
// joint again from it.
void BulletPhysicsKit::UnbindJoint(BulletJoint& joint)
{
    if (joint.inWorld)
    {
        if (joint.limits != nullptr)
            joint.scene->world->removeConstraint(joint.limits.get());
        joint.scene->world->removeConstraint(joint.constraint.get());
    }
    joint.inWorld = false;
    joint.limits.reset();
    joint.constraint.reset();
    joint.bodies[0] = joint.bodies[1] = nullptr;
    // A broken joint keeps its state, so taking its constraints away does not make it loadable
    // again.
    if (joint.state == kPhysicsJointSimulating)
        joint.state = kPhysicsJointUnbound;
}

// Unhooks an actor from its joints without deleting them, so the user's handles stay valid. The
// actor must not be null, since null would match every joint with a world side.
void BulletPhysicsKit::DetachJoints(BulletScene& scene, BulletActor* actor)
{
    for (BulletJoint* joint : scene.joints)
    {
        if (joint->desc.actors[0] != actor && joint->desc.actors[1] != actor)
            continue;
        const bool broken = joint->state == kPhysicsJointBroken;
        UnbindJoint(*joint);
        joint->state = broken ? kPhysicsJointBroken : kPhysicsJointUnbound;
        // Later code follows these pointers, so the leaving actor is cleared. The joint does not
        // become a world joint by this; it stays unbound until a descriptor is loaded.
        for (PhysicsActor*& side : joint->desc.actors)
            if (side == actor)
                side = nullptr;
        // Runs after the clearing, so only the remaining actor is refreshed.
        for (int side = 0; side < 2; ++side)
            if (BulletActor* other = SideActor(*joint, side))
                BulletKit::RefreshPairs(*other);
    }
}

void BulletPhysicsKit::DestroyJoint(BulletScene& scene, BulletJoint* joint)
{
    UnbindJoint(*joint);
    for (int side = 0; side < 2; ++side)
        if (BulletActor* actor = SideActor(*joint, side))
            BulletKit::RefreshPairs(*actor);
    // A queued break would otherwise keep a pointer to the deleted joint.
    scene.pendingBreaks.erase(std::remove_if(scene.pendingBreaks.begin(), scene.pendingBreaks.end(),
                                             [joint](const BulletPendingBreak& b) { return b.joint == joint; }),
                              scene.pendingBreaks.end());
    // The joint must be in the list, since erasing at end() is undefined. Both callers look it up
    // first.
    scene.joints.erase(std::find(scene.joints.begin(), scene.joints.end(), joint));
    MORVO_DELETE(joint, kMemPhysics);
}

void BulletPhysicsKit::DeliverJointBreaks(BulletScene& scene)
{
    std::vector<BulletPendingBreak> breaks;
    // The notify may release joints, which erases from pendingBreaks. Looping over a swapped-out
    // copy keeps the iteration valid, and breaks queued meanwhile wait for the next delivery.
    breaks.swap(scene.pendingBreaks);
    for (const BulletPendingBreak& event : breaks)
    {
        // A joint released by an earlier answer (or by the notify itself) is gone.
        if (std::find(scene.joints.begin(), scene.joints.end(), event.joint) == scene.joints.end())
            continue;
        // A true answer asks for the joint to be destroyed. With false, or with no notify, the
        // joint stays in the scene as broken.
        if (scene.userNotify == nullptr || !scene.userNotify->OnJointBreak(event.impulse, event.joint))
            continue;
        // The notify may have released this joint itself before returning true, and destroying it
        // twice must not happen.
        if (std::find(scene.joints.begin(), scene.joints.end(), event.joint) != scene.joints.end())
            DestroyJoint(scene, event.joint);
    }
}

PhysicsJoint* BulletPhysicsKit::RunCreateJoint(PhysicsScene* handle, const PhysicsJointDesc& desc)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    if (!IsLiveActor(scene, desc.actors[0]) || !IsLiveActor(scene, desc.actors[1]))
    {
        Report(kPhysicsErrorInvalidParameter, "CreateJoint: an actor is not in this scene", __FILE__, __LINE__);
        return nullptr;
    }
    BulletJoint* joint = MORVO_NEW(BulletJoint, kMemPhysics)();
    // Has to be set before BindJoint, which dereferences it.
    joint->scene = &scene;
    joint->desc = desc;
    scene.joints.push_back(joint);
    BindJoint(*joint);
    return joint;
}

void BulletPhysicsKit::RunReleaseJoint(PhysicsScene* handle, PhysicsJoint* handleJoint)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    auto* joint = static_cast<BulletJoint*>(handleJoint);
    // Also catches null and already released handles, because the search compares pointers without
    // reading the joint.
    if (std::find(scene.joints.begin(), scene.joints.end(), joint) == scene.joints.end())
    {
        Report(kPhysicsErrorInvalidParameter, "ReleaseJoint: not a joint of this scene", __FILE__, __LINE__);
        return;
    }
    DestroyJoint(scene, joint);
}

void BulletPhysicsKit::RunSetJointBreakable(PhysicsJoint* handle, const PhysicsJointBreakLimits& limits)
{
    auto* joint = static_cast<BulletJoint*>(handle);
    // JointsAfterStep reads the limits from the descriptor, so new values count from its next
    // check without rebinding.
    joint->desc.maxForce = limits.maxForce;
    joint->desc.maxTorque = limits.maxTorque;
}

int BulletPhysicsKit::RunGetJointState(PhysicsJoint* joint)
{
    return static_cast<BulletJoint*>(joint)->state;
}

void BulletPhysicsKit::RunLoadJointFromDesc(PhysicsJoint* handle, const PhysicsJointDesc& desc)
{
    auto* joint = static_cast<BulletJoint*>(handle);
    if (joint->state == kPhysicsJointBroken)
    {
        Report(kPhysicsErrorInvalidOperation, "LoadJointFromDesc: the joint is broken", __FILE__, __LINE__);
        return;
    }
    // All checks come before the assignment below, so a refused load leaves the joint exactly as
    // it was.
    if (desc.kind != joint->desc.kind)
    {
        Report(kPhysicsErrorInvalidParameter, "LoadJointFromDesc: a descriptor of another kind", __FILE__, __LINE__);
        return;
    }
    if (!IsLiveActor(*joint->scene, desc.actors[0]) || !IsLiveActor(*joint->scene, desc.actors[1]))
    {
        Report(kPhysicsErrorInvalidParameter, "LoadJointFromDesc: an actor is not in this scene", __FILE__, __LINE__);
        return;
    }
    // Replaces the whole descriptor, break limits and user data included.
    joint->desc = desc;
    BindJoint(*joint);
}

PhysicsJointDesc BulletPhysicsKit::RunSaveJointToDesc(PhysicsJoint* joint)
{
    // Includes later changes through the setters, and a null side where an actor was detached.
    return static_cast<BulletJoint*>(joint)->desc;
}

float BulletPhysicsKit::RunGetJointParameter(PhysicsJoint* handle, int which)
{
    auto* joint = static_cast<BulletJoint*>(handle);
    // Other kinds and unbound joints answer 0. A broken hinge still has its constraint and keeps
    // answering.
    if (joint->desc.kind != kPhysicsJointRevolute || joint->constraint == nullptr)
        return 0.0f;
    auto& hinge = static_cast<btHingeConstraint&>(*joint->constraint);
    switch (which)
    {
    case kPhysicsJointAngle: return hinge.getHingeAngle();
    case kPhysicsJointVelocity: return HingeVelocity(*joint);
    default:
        Report(kPhysicsErrorInvalidParameter, "GetJointParameter: unknown parameter", __FILE__, __LINE__);
        return 0.0f;
    }
}

void BulletPhysicsKit::RunSetJointUserData(PhysicsJoint* joint, void* userData)
{
    static_cast<BulletJoint*>(joint)->desc.userData = userData;
}

void* BulletPhysicsKit::RunGetJointUserData(PhysicsJoint* joint)
{
    return static_cast<BulletJoint*>(joint)->desc.userData;
}

void BulletKit::JointsBeforeStep(BulletScene& scene, float timeStep)
{
    for (BulletJoint* joint : scene.joints)
    {
        if (joint->state != kPhysicsJointSimulating || !joint->inWorld)
            continue;
        // The solver adds to the feedback instead of overwriting it, so without this reset loads
        // would pile up over steps and break the joint.
        joint->feedback = btJointFeedback();
        if (joint->limits != nullptr)
            joint->limits->SetTimeStep(timeStep);
        for (int side = 0; side < 2; ++side)
        {
            const BulletActor* actor = SideActor(*joint, side);
            if (actor != nullptr && actor->dynamic &&
                (actor->massLocalPose.position != joint->massPoses[side].position ||
                 !(actor->massLocalPose.rotation == joint->massPoses[side].rotation)))
            {
                // Must come before the anchors and axes are read below. One call re-poses both
                // sides, so the loop can end.
                ApplyFrames(*joint);
                break;
            }
        }
        btRigidBody& a = *joint->bodies[0];
        btRigidBody& b = *joint->bodies[1];
        const PhysicsJointDesc& desc = joint->desc;
        if (desc.kind == kPhysicsJointRevolute)
        {
            auto& hinge = static_cast<btHingeConstraint&>(*joint->constraint);
            const float velocity = HingeVelocity(*joint);
            bool motor = (desc.flags & kPhysicsRevoluteMotorEnabled) != 0;
            if (motor && desc.motor.freeSpin)
            {
                // Free spin: the motor pushes up to its target but never holds the hinge back.
                const float target = desc.motor.velocityTarget;
                // Compares speed in the target's direction. For target -5, a velocity of -3 gives
                // 3 < 5 and the motor runs; -6 gives 6 and it is off. A zero target has no
                // direction, so the motor stays off.
                motor = target != 0.0f && velocity * (target > 0.0f ? 1.0f : -1.0f) < std::fabs(target);
            }
            // Bullet takes the limit as an impulse, so it depends on the step and is set anew each
            // time: force 120 at 1/60 s gives 2.
            hinge.enableAngularMotor(motor, desc.motor.velocityTarget, desc.motor.maxForce * timeStep);
            if ((desc.flags & kPhysicsRevoluteSpringEnabled) != 0)
            {
                // With spring 10, target 0.5, angle 0.2, damper 1 and velocity 1 the torque is 3 -
                // 1 = 2.
                const float torque = desc.spring.spring * (desc.spring.targetValue - hinge.getHingeAngle()) -
                                     desc.spring.damper * velocity;
                const btVector3 axis = a.getCenterOfMassTransform().getBasis() * hinge.getAFrame().getBasis().getColumn(2);
                // Equal and opposite impulses keep the pair's total angular momentum unchanged.
                a.applyTorqueImpulse(axis * (torque * timeStep));
                b.applyTorqueImpulse(-axis * (torque * timeStep));
            }
        }
        else if (desc.kind == kPhysicsJointDistance && (desc.flags & kPhysicsDistanceSpringEnabled) != 0)
        {
            // A soft range: outside [min, max] spring and damper pull the anchors back.
            const auto& distance = static_cast<const BulletDistanceConstraint&>(*joint->constraint);
            const btVector3 pa = distance.AnchorA();
            const btVector3 pb = distance.AnchorB();
            const btVector3 delta = pb - pa;
            const btScalar length = delta.length();
            if (length < btScalar(1e-6))
                continue;
            // Signed: length 2.5 over maximum 2 gives 0.5, and 0.6 under minimum 1 gives -0.4,
            // which turns the pull into a push.
            btScalar stretch = 0;
            if ((desc.flags & kPhysicsDistanceMaxEnabled) != 0 && length > desc.maxDistance)
                stretch = length - desc.maxDistance;
            else if ((desc.flags & kPhysicsDistanceMinEnabled) != 0 && length < desc.minDistance)
                stretch = length - desc.minDistance;
            // Inside the range the damper is idle too, so the anchors move freely.
            if (stretch == 0)
                continue;
            const btVector3 n = delta / length;
            const btVector3 ra = pa - a.getCenterOfMassPosition();
            const btVector3 rb = pb - b.getCenterOfMassPosition();
            const btScalar rate = (b.getVelocityInLocalPoint(rb) - a.getVelocityInLocalPoint(ra)).dot(n);
            // The rate is positive while the anchors separate, so the damper opposes motion both
            // ways. Spring 100, stretch 0.5, damper 10 and rate -1 give 50 - 10 = 40.
            const btScalar force = desc.spring.spring * stretch + desc.spring.damper * rate;
            const btVector3 impulse = n * (force * timeStep);
            // A positive force moves A along n towards B, and B gets the opposite.
            a.applyImpulse(impulse, ra);
            b.applyImpulse(-impulse, rb);
        }
    }
}

void BulletKit::JointsAfterStep(BulletScene& scene, float timeStep)
{
    for (BulletJoint* joint : scene.joints)
    {
        const PhysicsJointDesc& desc = joint->desc;
        // A limit of FLT_MAX or more means unbreakable. With both limits so, the joint is skipped
        // before any work is done.
        if (joint->state != kPhysicsJointSimulating || !joint->inWorld ||
            (!(desc.maxForce < FLT_MAX) && !(desc.maxTorque < FLT_MAX)))
            continue;
        const btRigidBody& a = *joint->bodies[0];
        const btVector3 force = joint->feedback.m_appliedForceBodyA;
        btVector3 anchor = a.getCenterOfMassTransform() * ToBullet(desc.localAnchors[0]);
        // Rebuilds side 0's anchor in world space by the same three cases as BodyFrame.
        if (const BulletActor* actor = SideActor(*joint, 0))
            anchor = actor->dynamic ? a.getCenterOfMassTransform() * (ToBullet(actor->massLocalPose).inverse() *
                                                                        ToBullet(desc.localAnchors[0]))
                                    : ToBullet(actor->pose) * ToBullet(desc.localAnchors[0]);
        // Feedback torque is about A's centre of mass. A force (0,10,0) at an anchor (2,0,0) away
        // contributes (0,0,20), which is taken off to leave the joint's own torque.
        const btVector3 torque = joint->feedback.m_appliedTorqueBodyA - (anchor - a.getCenterOfMassPosition()).cross(force);
        const float forceSize = force.length();
        const float torqueSize = torque.length();
        // A load exactly at its limit holds.
        const bool forceBreaks = forceSize > desc.maxForce;
        if (!forceBreaks && !(torqueSize > desc.maxTorque))
            continue;
        // Later steps skip a broken joint, so each break is queued once.
        joint->state = kPhysicsJointBroken;
        // Disabled constraints stay registered until UnbindJoint, so inWorld remains true.
        joint->constraint->setEnabled(false);
        if (joint->limits != nullptr)
            joint->limits->setEnabled(false);
        WakeSides(*joint);
        // Reports load times step, so a force of 600 at 1/60 s gives 10. If both limits are
        // exceeded, the force is the one reported.
        scene.pendingBreaks.push_back({joint, (forceBreaks ? forceSize : torqueSize) * timeStep});
    }
}
