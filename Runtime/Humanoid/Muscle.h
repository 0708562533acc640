#pragma once

// Muscles: up to three values per bone, -1 and 1 at the ends of its range of motion, mapped to the
// bone's local rotation through its `Axes` (pre- and post-rotation, signs, limits, parametrisation
// type) and back; and the set-up that derives a humanoid's body frame, scale, reference pose and
// every bone's axes from its reference pose and the default bone records.
//
// A muscle vector holds the twist in x and the two swings in y and z; w is 0.
#include "Runtime/Humanoid/HumanRecords.h"
#include "Runtime/Humanoid/HumanTrait.h"

#include <cstdint>

namespace math
{
// Muscle values to angles and back through the limit; a side whose limit has the wrong sign (a
// lower limit above 0, an upper limit below 0) passes values through, a zero limit gives 0.
float4 LimitProject(const Limit& limit, const float4& m);
float4 LimitUnproject(const Limit& limit, const float4& a);

float4 AxesToFrame(const Axes& axes, const float4& q);
float4 AxesFromFrame(const Axes& axes, const float4& r);
float4 MusclesToQuat(const Axes& axes, const float4& m);
float4 QuatToMuscles(const Axes& axes, const float4& q);
} // namespace math

// The node's local rotation from muscles (translation and scale untouched); a node without axes
// takes the muscles as a quaternion's vector part.
void SetBoneMuscles(const Skeleton& skeleton, SkeletonPose& localPose, const float4& m, std::int32_t node);
float4 GetBoneMuscles(const Skeleton& skeleton, const SkeletonPose& localPose, std::int32_t node);
// q turned by the shortest arc so that the bone's main axis points as under reference; the twist
// about that axis stays. Nodes without axes, and axes pointing exactly opposite, leave q as it is.
float4 AlignBoneMainAxis(const Skeleton& skeleton, const float4& reference, const float4& q, std::int32_t node);

// The axes of a body bone's node, or the default axes when the bone is unmapped or has none.
Axes GetHumanBoneAxes(const Human& human, std::int32_t bone);
// The point standing for a body bone's mass in the global pose of the human skeleton.
float4 HumanPartCenter(const Human& human, const SkeletonPose& globalPose, std::int32_t bone);
float4 HumanCenterOfMass(const Human& human, const SkeletonPose& globalPose);
// The body orientation of the pose relative to the reference body orientation in m_RootX.
float4 HumanBodyRotation(const Human& human, const SkeletonPose& globalPose);

// Fills node's axes from a default bone record, pointing the main axis at childNode (-1 for none)
// scaled by lengthFactor; mirrored records serve the right hand.
void SetupBoneAxes(Skeleton& skeleton, const SkeletonPose& globalPose, const HumanTrait::DefaultAxes& record,
                   std::int32_t node, std::int32_t childNode, bool unmirrored, float lengthFactor);
// The whole set-up from the human skeleton's global reference pose: body frame, scale, local
// reference pose and the axes of every mapped body bone.
void SetupHumanAxes(Human& human, const SkeletonPose& globalPose);
// The finger bones of one hand.
void SetupHandAxes(const staticvector<std::int32_t, HumanTrait::kHandBoneCount>& handBoneIndex, Skeleton& skeleton,
                   const SkeletonPose& globalPose, bool unmirrored);
