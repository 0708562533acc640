/*
 * Works out where a body appears in a frame that falls between two fixed steps. FrameTiming turns
 * the two clocks into elapsed seconds, the kind of input Extrapolate takes, and a fraction of the
 * step, the kind Interpolate takes. Nothing is stored between calls.
 */
#include "Runtime/Physics/RigidbodyInterpolation.h"

#include <algorithm>
#include <cmath>

namespace RigidbodyInterpolation
{
Timing FrameTiming(double activeTime, double fixedTime, float fixedStep)
{
    const float elapsed = static_cast<float>(activeTime - fixedTime);
    float fraction = fixedStep > 0.0f ? elapsed / fixedStep : 1.0f;
    // NaN is tested first because std::clamp would let it through. With a step of 0.02, 0.01
    // seconds elapsed give 0.5, and 0.05 seconds are held at 1.
    fraction = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    return Timing{elapsed, fraction};
}

PhysicsPose Interpolate(const Vector3f& previousPosition, const Quaternionf& previousRotation,
                        const PhysicsPose& actorPose, float fraction)
{
    PhysicsPose pose;
    pose.position = previousPosition * (1.0f - fraction) + actorPose.position * fraction;
    Slerp(pose.rotation, previousRotation, actorPose.rotation, fraction);
    return pose;
}

PhysicsPose Extrapolate(const PhysicsPose& actorPose, const Vector3f& velocity, const Vector3f& angularVelocity,
                        float elapsed)
{
    PhysicsPose pose;
    pose.position = actorPose.position + velocity * elapsed;
    const float speed = Vector3f::Magnitude(angularVelocity);
    if (speed <= 0.00001f)
    {
        pose.rotation = actorPose.rotation;
        return pose;
    }
    // A rotation quaternion takes half the turned angle: 2 rad/s over 0.01 s turn 0.02 rad, so
    // half is 0.01.
    const float half = speed * elapsed * 0.5f;
    const Vector3f axis = angularVelocity * (std::sin(half) / speed);
    Quaternionf spin(axis.x, axis.y, axis.z, std::cos(half));
    QuaternionNormalizeSafe(spin, spin);
    QuaternionMultiply(pose.rotation, spin, actorPose.rotation);
    return pose;
}
} // namespace RigidbodyInterpolation
