#pragma once

// What the kit refuses at its boundary, before anything reaches a world. Both implementations run
// every operation's arguments through PhysicsKitAcceptsArguments, so a description the real kit
// refuses is refused by the recording kit too.
//
// Refused: non-finite numbers anywhere in poses, vectors, rays, bounds, masses, inertia, velocities, forces,
// distances; shape descriptions with a group outside 0..31, an unknown kind, material index 0xFFFF,
// a skin width neither -1 nor at least 0, a box dimension that is negative, a sphere or capsule
// radius or height not above 0; actor descriptions with an invalid shape, a negative mass or inertia,
// an actor group outside 0..2; material descriptions with negative frictions or restitution or an
// unknown combine mode. A zero box dimension is accepted.
//
// Joint descriptions are refused for: an unknown kind; no actor, or the same actor twice; a
// non-finite or zero-length axis or normal, a non-finite anchor, limit, spring, drive or target;
// break limits that are NaN or negative (+infinity never breaks); a negative spring, damper, drive
// value, restitution or motor force. Revolute: a limit outside [-2 pi, 2 pi] or low above high.
// Distance: a negative distance, or minimum above maximum with both enabled. D6: a motion outside
// 0..2; while limited, a swing limit outside [0, pi], a twist limit outside [-pi, pi] or low above
// high; a swing limit above pi/2 while the other swing motion is free; the slerp drive flag with
// an angular motion locked; a negative linear limit or projection distance.
//
// Wheel shapes are refused for a radius not above 0; a negative suspension travel, spring, damper
// or brake torque; an inverse wheel mass not above 0; a tyre function whose extremum slip is not
// above 0, whose asymptote slip is not above the extremum slip, or whose values or stiffness are
// negative; any value that is not finite.
//
// Height-field shapes are refused for a height, row or column scale not above 1.2e-7 in magnitude,
// material high bits with any of the low 7 bits set, a hole material above 127, mesh flags of 2 or
// more. Height-field descriptions are refused for fewer than 2 rows or columns, more than
// 4097 x 4097 samples, no samples, a sample stride that is not a multiple of 4 of at least 4, or a
// value that is not finite.
//
// Controller descriptions are refused for a non-finite position, a radius or height not above 0, a
// slope limit outside [0, 1], a negative step offset or skin width, an unknown climbing mode.
//
// Cloth descriptions are refused for a non-finite pose, a density not above 0, a negative or
// non-finite coefficient, stiffness, thickness or factor, a collision group outside 0..31.

#include "Runtime/Physics/Kit/PhysicsKitTypes.h"

#include <type_traits>

bool PhysicsKitAccepts(float value);
bool PhysicsKitAccepts(const Vector3f& value);
bool PhysicsKitAccepts(const Quaternionf& value);
bool PhysicsKitAccepts(const PhysicsPose& value);
bool PhysicsKitAccepts(const PhysicsRay& value);
bool PhysicsKitAccepts(const PhysicsCapsule& value);
bool PhysicsKitAccepts(const PhysicsBounds& value);
bool PhysicsKitAccepts(const PhysicsWheelSuspension& value);
bool PhysicsKitAccepts(const PhysicsTireFunction& value);
bool PhysicsKitAccepts(const PhysicsShapeDesc& value);
bool PhysicsKitAccepts(const PhysicsBodyDesc& value);
bool PhysicsKitAccepts(const PhysicsActorDesc& value);
bool PhysicsKitAccepts(const PhysicsMaterialDesc& value);
bool PhysicsKitAccepts(const PhysicsHeightFieldDesc& value);
bool PhysicsKitAccepts(const PhysicsSceneDesc& value);
bool PhysicsKitAccepts(PhysicsForceMode value);
bool PhysicsKitAccepts(const PhysicsJointDesc& value);
bool PhysicsKitAccepts(const PhysicsJointBreakLimits& value);
bool PhysicsKitAccepts(const PhysicsExtendedVector& value);
bool PhysicsKitAccepts(const PhysicsControllerDesc& value);
bool PhysicsKitAccepts(const PhysicsClothDesc& value);

// Everything else (handles, flags, counts, output records) is checked by the operation itself.
template <typename T>
bool PhysicsKitAccepts(const T&)
    requires(!std::is_floating_point_v<T>)
{
    return true;
}

template <typename... T>
bool PhysicsKitAcceptsArguments(const T&... arguments)
{
    return (PhysicsKitAccepts(arguments) && ...);
}

// The operation's object (its first argument when that is a kit object) must be present.
template <typename First, typename... Rest>
bool PhysicsKitObjectPresent(const First& first, const Rest&...)
{
    if constexpr (std::is_pointer_v<First> &&
                  std::is_base_of_v<PhysicsKitObject, std::remove_cv_t<std::remove_pointer_t<First>>>)
        return first != nullptr;
    else
        return true;
}

// What a refused or failed operation answers: a zero value, kPhysicsInvalidMaterial for material
// indices, nothing for void operations.
template <typename T>
T PhysicsKitRefusedValue()
{
    if constexpr (std::is_same_v<T, PhysicsMaterialIndex>)
        return kPhysicsInvalidMaterial;
    else if constexpr (!std::is_void_v<T>)
        return T();
}
