/*
 * Decides whether values handed to the physics kit are usable, answering true or false without
 * changing or reporting anything. The overloads of one name build on each other: those for
 * numbers, vectors and rotations serve the poses, and those in turn the larger descriptors. An
 * actor passes only if its body and every shape pass, and a joint goes through common tests before
 * those of its kind. Nothing is kept between calls, so they may come in any order.
 */
#include "Runtime/Physics/Kit/PhysicsKitValidation.h"

#include "Runtime/Foundation/Math/FloatMath.h"

#include <cmath>

bool PhysicsKitAccepts(float value)
{
    return std::isfinite(value);
}

bool PhysicsKitAccepts(const Vector3f& value)
{
    return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z);
}

bool PhysicsKitAccepts(const Quaternionf& value)
{
    // Asks for finite components only. Unit length is not part of the test, so a true answer does
    // not mean the rotation is normalised.
    return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z) && std::isfinite(value.w);
}

bool PhysicsKitAccepts(const PhysicsPose& value)
{
    return PhysicsKitAccepts(value.position) && PhysicsKitAccepts(value.rotation);
}

bool PhysicsKitAccepts(const PhysicsRay& value)
{
    return PhysicsKitAccepts(value.origin) && PhysicsKitAccepts(value.direction);
}

bool PhysicsKitAccepts(const PhysicsCapsule& value)
{
    // Two equal end points and a radius of 0 both pass; only a negative or non-finite radius is
    // refused.
    return PhysicsKitAccepts(value.point0) && PhysicsKitAccepts(value.point1) && std::isfinite(value.radius) &&
           value.radius >= 0.0f;
}

bool PhysicsKitAccepts(const PhysicsBounds& value)
{
    // The corners are not compared with each other, so a true answer does not promise that min
    // lies below max.
    return PhysicsKitAccepts(value.min) && PhysicsKitAccepts(value.max);
}

static bool IsPositive(float value)
{
    // The comparison alone already turns NaN away; isfinite is needed for +infinity, which is
    // above 0.
    return std::isfinite(value) && value > 0.0f;
}

bool PhysicsKitAccepts(const PhysicsWheelSuspension& value)
{
    // The target is only held to be finite, not to the 0 to 1 range of the travel.
    return std::isfinite(value.spring) && value.spring >= 0.0f && std::isfinite(value.damper) && value.damper >= 0.0f &&
           std::isfinite(value.targetValue);
}

bool PhysicsKitAccepts(const PhysicsTireFunction& value)
{
    // The asymptote slip must lie strictly beyond the extremum slip, so the falling part of the
    // curve has a width above 0: slips 1 and 2 pass, 1 and 1 do not. The two force values are not
    // compared with each other.
    return IsPositive(value.extremumSlip) && std::isfinite(value.asymptoteSlip) &&
           value.asymptoteSlip > value.extremumSlip && std::isfinite(value.extremumValue) && value.extremumValue >= 0.0f &&
           std::isfinite(value.asymptoteValue) && value.asymptoteValue >= 0.0f && std::isfinite(value.stiffnessFactor) &&
           value.stiffnessFactor >= 0.0f;
}

bool PhysicsKitAccepts(const PhysicsShapeDesc& value)
{
    // The tests up to the switch hold for every kind; the switch then reads only the fields its
    // kind uses, so leftovers in the other kinds' fields do no harm.
    if (!PhysicsKitAccepts(value.localPose))
        return false;
    if (value.group < 0 || value.group >= kPhysicsGroupCount)
        return false;
    if (value.kind < 0 || value.kind >= kPhysicsShapeKindCount)
        return false;
    // Only the reserved index 0xFFFF is refused. Whether a material exists at the index is not
    // known here.
    if (value.materialIndex == kPhysicsInvalidMaterial)
        return false;
    // Exactly -1 is the mark for the SDK's skin width, hence the equality test; any other negative
    // number, such as -0.5, is refused.
    if (!(value.skinWidth == -1.0f || (std::isfinite(value.skinWidth) && value.skinWidth >= 0.0f)))
        return false;
    switch (value.kind)
    {
    case kPhysicsShapeBox:
        // Extents of 0 are allowed, so a flat box passes.
        return PhysicsKitAccepts(value.boxDimensions) && value.boxDimensions.x >= 0.0f &&
               value.boxDimensions.y >= 0.0f && value.boxDimensions.z >= 0.0f;
    case kPhysicsShapeSphere:
        return IsPositive(value.radius);
    // The height runs between the cap centres and must be above 0, so a capsule shrunk to a sphere
    // is refused.
    case kPhysicsShapeCapsule:
        return IsPositive(value.radius) && IsPositive(value.height);
    case kPhysicsShapeWheel:
        // Motor torque may have either sign, since it can drive both ways, while brake torque may
        // not be negative. The inverse mass must be above 0, which rules out a wheel of infinite
        // mass.
        return IsPositive(value.radius) && std::isfinite(value.suspensionTravel) && value.suspensionTravel >= 0.0f &&
               PhysicsKitAccepts(value.suspension) && PhysicsKitAccepts(value.longitudinalTire) &&
               PhysicsKitAccepts(value.lateralTire) && IsPositive(value.inverseWheelMass) &&
               std::isfinite(value.motorTorque) && std::isfinite(value.brakeTorque) && value.brakeTorque >= 0.0f &&
               std::isfinite(value.steerAngle);
    case kPhysicsShapeTriangleMesh:
    case kPhysicsShapeConvexMesh:
        return value.mesh != nullptr && PhysicsKitAccepts(value.meshScale);
    case kPhysicsShapeHeightField:
    {
        // Tests the magnitude, so a negative scale passes: -1 is accepted, 1e-7 and 0 are not.
        const auto scaleAccepted = [](float scale) { return std::isfinite(scale) && std::fabs(scale) > 1.2e-7f; };
        // The low 7 bits of materialIndexHighBits must be clear because each sample's 7-bit
        // material fills them: 0x80 passes, 0x81 does not. The hole material has to fit the same 7
        // bits, hence 127, and meshFlags below 2 admits 0 or the smooth-sphere flag alone.
        return value.heightField != nullptr && scaleAccepted(value.heightScale) && scaleAccepted(value.rowScale) &&
               scaleAccepted(value.columnScale) && (value.materialIndexHighBits & 0x7Fu) == 0 &&
               value.holeMaterial <= 127 && value.meshFlags < 2;
    }
    default:
        // The range test above leaves only kinds that have a case, so this catches a kind added to
        // the enum without its own rule here.
        return false;
    }
}

bool PhysicsKitAccepts(const PhysicsBodyDesc& value)
{
    // These are only held to be finite in the loop, because -1 is a meaningful value for the
    // velocity limits. The two dampings get their sign test further down.
    const float limits[] = {value.maxAngularVelocity, value.sleepLinearVelocity, value.sleepAngularVelocity,
                            value.wakeUpCounter, value.linearDamping, value.angularDamping};
    for (float limit : limits)
        if (!std::isfinite(limit))
            return false;
    // A mass of 0 and inertia components of 0 pass; only negative ones are refused.
    return std::isfinite(value.mass) && value.mass >= 0.0f && PhysicsKitAccepts(value.massLocalPose) &&
           PhysicsKitAccepts(value.massSpaceInertia) && value.massSpaceInertia.x >= 0.0f &&
           value.massSpaceInertia.y >= 0.0f && value.massSpaceInertia.z >= 0.0f &&
           PhysicsKitAccepts(value.linearVelocity) && PhysicsKitAccepts(value.angularVelocity) &&
           value.linearDamping >= 0.0f && value.angularDamping >= 0.0f;
}

bool PhysicsKitAccepts(const PhysicsActorDesc& value)
{
    if (!PhysicsKitAccepts(value.pose) || !std::isfinite(value.density) || value.density < 0.0f)
        return false;
    if (value.group < 0 || value.group >= kPhysicsActorGroupCount)
        return false;
    // A static actor's body is never read, so its content does not matter.
    if (value.hasBody && !PhysicsKitAccepts(value.body))
        return false;
    // Must come before the loop, which follows the pointer. A null array is fine as long as the
    // count is 0.
    if (value.shapeCount < 0 || (value.shapeCount > 0 && value.shapes == nullptr))
        return false;
    for (int i = 0; i < value.shapeCount; ++i)
        if (!PhysicsKitAccepts(value.shapes[i]))
            return false;
    return true;
}

bool PhysicsKitAccepts(const PhysicsHeightFieldDesc& value)
{
    // Two rows and two columns are the least that form a cell. The product is taken in 64 bits
    // because 65536 x 65536 would wrap to 0 in 32 bits and pass. The limit is on the product, not
    // on each side. A stride that is a multiple of 4 keeps every 32-bit sample aligned like the
    // first.
    return value.rows >= 2 && value.columns >= 2 &&
           std::uint64_t(value.rows) * value.columns <= std::uint64_t(kPhysicsHeightFieldMaxSamples) &&
           value.samples != nullptr && value.sampleStride >= 4 && value.sampleStride % 4 == 0 &&
           std::isfinite(value.thickness) && std::isfinite(value.verticalExtent) &&
           std::isfinite(value.convexEdgeThreshold);
}

bool PhysicsKitAccepts(const PhysicsMaterialDesc& value)
{
    const float values[] = {value.dynamicFriction, value.staticFriction, value.restitution,
                            value.dynamicFrictionV, value.staticFrictionV};
    // The second-axis frictions are tested even when the anisotropic flag is clear, and
    // restitution has no upper bound here.
    for (float v : values)
        if (!std::isfinite(v) || v < 0.0f)
            return false;
    // Relies on the combine modes being consecutive, 0 to 3; a new mode must extend the range at
    // its end.
    const auto knownMode = [](int mode) { return mode >= kPhysicsCombineAverage && mode <= kPhysicsCombineMaximum; };
    return PhysicsKitAccepts(value.anisotropyDirection) && knownMode(value.frictionCombine) &&
           knownMode(value.restitutionCombine);
}

bool PhysicsKitAccepts(const PhysicsSceneDesc& value)
{
    return PhysicsKitAccepts(value.gravity) && IsPositive(value.maxTimeStep) && value.maxIterations > 0;
}

bool PhysicsKitAccepts(PhysicsForceMode value)
{
    // A caller can cast any int to this enum, so the range is tested. It relies on the modes
    // running from 0 to 5 without gaps.
    return value >= kPhysicsForce && value <= kPhysicsAcceleration;
}

namespace
{
// A hair of slack so that limits computed from degrees in float still pass at the ends.
constexpr float kAngleSlack = 1e-5f;

bool NonNegative(float value)
{
    return std::isfinite(value) && value >= 0.0f;
}

bool NonZeroDirection(const Vector3f& value)
{
    // Compares the squared length, so a vector must be longer than about 1e-6: (1e-7, 0, 0)
    // squares to 1e-14 and is refused. This keeps out directions too short to normalise reliably.
    return PhysicsKitAccepts(value) && value.x * value.x + value.y * value.y + value.z * value.z > 1e-12f;
}

bool AcceptsBreakLimit(float value)
{
    // Tests for NaN rather than for finiteness, because +infinity is a valid limit here and means
    // the joint never breaks.
    return !std::isnan(value) && value >= 0.0f;
}

bool AcceptsSoftLimit(const PhysicsJointSoftLimit& limit)
{
    // The value's sign is left open because a lower twist limit may be negative; AcceptsD6 tests
    // the range for the motions that are limited.
    return std::isfinite(limit.value) && NonNegative(limit.restitution) && NonNegative(limit.spring) &&
           NonNegative(limit.damping);
}

bool AcceptsDrive(const PhysicsJointDrive& drive)
{
    // The two type bits make 3 together, so 0 to 3 covers every combination, 0 being no drive.
    // Unlike a break limit, the force limit must be finite; its default, the largest float,
    // passes.
    return drive.driveType >= 0 && drive.driveType <= (kPhysicsDrivePosition | kPhysicsDriveVelocity) &&
           NonNegative(drive.spring) && NonNegative(drive.damping) && NonNegative(drive.forceLimit);
}

bool AcceptsRevolute(const PhysicsJointDesc& value)
{
    const PhysicsJointLimit* limits[] = {&value.limitLow, &value.limitHigh};
    // Each limit may reach a full turn either way. This is tested even when the limits are
    // disabled.
    for (const PhysicsJointLimit* limit : limits)
        if (!std::isfinite(limit->value) || std::fabs(limit->value) > 2.0f * kPI + kAngleSlack ||
            !NonNegative(limit->restitution) || !std::isfinite(limit->hardness))
            return false;
    // The order matters only while the limits are enabled: low 1 and high 0 pass with the flag
    // clear. Equal limits pass too.
    if ((value.flags & kPhysicsRevoluteLimitEnabled) != 0 && value.limitLow.value > value.limitHigh.value)
        return false;
    return std::isfinite(value.motor.velocityTarget) && NonNegative(value.motor.maxForce) &&
           NonNegative(value.spring.spring) && NonNegative(value.spring.damper) && std::isfinite(value.spring.targetValue);
}

bool AcceptsDistance(const PhysicsJointDesc& value)
{
    if (!NonNegative(value.minDistance) || !NonNegative(value.maxDistance))
        return false;
    const std::uint32_t both = kPhysicsDistanceMinEnabled | kPhysicsDistanceMaxEnabled;
    // The distances are compared only when both are enabled. With the minimum alone enabled, a
    // minimum of 2 passes beside the default maximum of 0.
    if ((value.flags & both) == both && value.minDistance > value.maxDistance)
        return false;
    return NonNegative(value.spring.spring) && NonNegative(value.spring.damper);
}

bool AcceptsD6(const PhysicsJointDesc& value)
{
    for (int motion : value.motions)
        if (motion < kPhysicsMotionLocked || motion > kPhysicsMotionFree)
            return false;
    const PhysicsJointSoftLimit* limits[] = {&value.linearLimit, &value.twistLow, &value.twistHigh,
                                             &value.swing1Limit, &value.swing2Limit};
    for (const PhysicsJointSoftLimit* limit : limits)
        if (!AcceptsSoftLimit(*limit))
            return false;
    const PhysicsJointDrive* drives[] = {&value.xDrive, &value.yDrive, &value.zDrive,
                                         &value.swingDrive, &value.twistDrive, &value.slerpDrive};
    for (const PhysicsJointDrive* drive : drives)
        if (!AcceptsDrive(*drive))
            return false;
    if (!PhysicsKitAccepts(value.drivePosition) || !PhysicsKitAccepts(value.driveOrientation) ||
        !PhysicsKitAccepts(value.driveLinearVelocity) || !PhysicsKitAccepts(value.driveAngularVelocity))
        return false;
    // The three linear motions share one radial limit, so a single limited axis is enough to make
    // its value count.
    const bool linearLimited = value.motions[kPhysicsD6X] == kPhysicsMotionLimited ||
                               value.motions[kPhysicsD6Y] == kPhysicsMotionLimited ||
                               value.motions[kPhysicsD6Z] == kPhysicsMotionLimited;
    if (linearLimited && value.linearLimit.value < 0.0f)
        return false;
    const int swing1 = value.motions[kPhysicsD6Swing1];
    const int swing2 = value.motions[kPhysicsD6Swing2];
    // A swing limit is a single angle, from 0 to half a turn, unlike the twist's low and high
    // pair.
    const auto swingOutside = [](float limit) { return limit < 0.0f || limit > kPI + kAngleSlack; };
    if (swing1 == kPhysicsMotionLimited && swingOutside(value.swing1Limit.value))
        return false;
    if (swing2 == kPhysicsMotionLimited && swingOutside(value.swing2Limit.value))
        return false;
    // Beside a free second swing, a limited swing may open only to a quarter turn: 2.0 rad is
    // refused here but passes when the other swing is limited or locked. The next test is the
    // mirror image.
    if (swing1 == kPhysicsMotionLimited && swing2 == kPhysicsMotionFree && value.swing1Limit.value > 0.5f * kPI + kAngleSlack)
        return false;
    if (swing2 == kPhysicsMotionLimited && swing1 == kPhysicsMotionFree && value.swing2Limit.value > 0.5f * kPI + kAngleSlack)
        return false;
    if (value.motions[kPhysicsD6Twist] == kPhysicsMotionLimited)
    {
        const float low = value.twistLow.value;
        const float high = value.twistHigh.value;
        // Both ends stay within half a turn either way, and low equal to high is allowed.
        if (std::fabs(low) > kPI + kAngleSlack || std::fabs(high) > kPI + kAngleSlack || low > high)
            return false;
    }
    // The slerp drive turns all three angular motions as one, so none of them may be locked;
    // limited ones are fine.
    if ((value.flags & kPhysicsD6SlerpDrive) != 0 &&
        (value.motions[kPhysicsD6Twist] == kPhysicsMotionLocked || swing1 == kPhysicsMotionLocked ||
         swing2 == kPhysicsMotionLocked))
        return false;
    return true;
}
} // namespace

bool PhysicsKitAccepts(const PhysicsJointBreakLimits& value)
{
    return AcceptsBreakLimit(value.maxForce) && AcceptsBreakLimit(value.maxTorque);
}

bool PhysicsKitAccepts(const PhysicsJointDesc& value)
{
    if (value.kind < 0 || value.kind >= kPhysicsJointKindCount)
        return false;
    // One null actor stands for the world, but two nulls leave nothing to joint, and an actor
    // cannot be joined to itself.
    if ((value.actors[0] == nullptr && value.actors[1] == nullptr) || value.actors[0] == value.actors[1])
        return false;
    // Axis and normal must each have a length; the angle between them is not tested.
    for (int i = 0; i < 2; ++i)
        if (!PhysicsKitAccepts(value.localAnchors[i]) || !NonZeroDirection(value.localAxes[i]) ||
            !NonZeroDirection(value.localNormals[i]))
            return false;
    if (!AcceptsBreakLimit(value.maxForce) || !AcceptsBreakLimit(value.maxTorque))
        return false;
    if (!std::isfinite(value.projectionDistance) || value.projectionDistance < 0.0f ||
        !std::isfinite(value.projectionAngle))
        return false;
    switch (value.kind)
    {
    case kPhysicsJointRevolute: return AcceptsRevolute(value);
    case kPhysicsJointDistance: return AcceptsDistance(value);
    case kPhysicsJointD6: return AcceptsD6(value);
    // Only fixed and spherical joints get here, since the kind's range was tested first. They need
    // nothing beyond the common tests.
    default: return true;
    }
}

bool PhysicsKitAccepts(const PhysicsExtendedVector& value)
{
    // Tested as doubles, without narrowing: 1e39 is finite here but would be out of range for a
    // float.
    return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z);
}

bool PhysicsKitAccepts(const PhysicsControllerDesc& value)
{
    // The slope limit needs no finiteness test, as NaN fails both comparisons and infinity fails
    // the upper one. Step offset and skin width have no upper bound, so theirs is needed to stop
    // +infinity.
    return PhysicsKitAccepts(value.position) && IsPositive(value.radius) && IsPositive(value.height) &&
           value.slopeLimit >= 0.0f && value.slopeLimit <= 1.0f && value.stepOffset >= 0.0f &&
           std::isfinite(value.stepOffset) && value.skinWidth >= 0.0f && std::isfinite(value.skinWidth) &&
           (value.climbingMode == kPhysicsClimbingEasy || value.climbingMode == kPhysicsClimbingConstrained);
}

bool PhysicsKitAccepts(const PhysicsClothDesc& value)
{
    // Density is left out of this list because 0 is fine for all of these but not for it; it gets
    // the stricter test below.
    const float numbers[] = {value.thickness,
                             value.selfCollisionThickness,
                             value.bendingStiffness,
                             value.stretchingStiffness,
                             value.dampingCoefficient,
                             value.friction,
                             value.pressure,
                             value.tearFactor,
                             value.collisionResponseCoefficient,
                             value.attachmentTearFactor,
                             value.attachmentResponseCoefficient};
    for (float number : numbers)
        if (!std::isfinite(number) || number < 0.0f)
            return false;
    return PhysicsKitAccepts(value.globalPose) && IsPositive(value.density) && value.collisionGroup >= 0 &&
           value.collisionGroup < kPhysicsGroupCount;
}
