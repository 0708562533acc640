#pragma once

// The visible pose of an interpolated or extrapolated rigid body between fixed steps.

#include "Runtime/Physics/Kit/PhysicsKitTypes.h"

namespace RigidbodyInterpolation
{
enum Mode
{
    kNone = 0,
    kInterpolate = 1,
    kExtrapolate = 2,
};

// The time since the last fixed step (active time - fixed time) and its fraction of the fixed
// step, clamped to [0, 1] (1 for a step that is not positive).
struct Timing
{
    float elapsed;
    float fraction;
};
Timing FrameTiming(double activeTime, double fixedTime, float fixedStep);

// Between the pose before the last fixed step and the actor's pose: positions blended linearly,
// rotations by spherical interpolation.
PhysicsPose Interpolate(const Vector3f& previousPosition, const Quaternionf& previousRotation,
                        const PhysicsPose& actorPose, float fraction);
// Ahead of the actor's pose by its velocities over the elapsed time; without spin (|w| at most
// 0.00001) the rotation is the actor's exactly.
PhysicsPose Extrapolate(const PhysicsPose& actorPose, const Vector3f& velocity, const Vector3f& angularVelocity,
                        float elapsed);
} // namespace RigidbodyInterpolation
