#pragma once

// Corrections of a retargeted human skeleton pose: the twist of the limbs shared between
// neighbouring bones, spine, chest, neck, head and eyes turned towards a look-at target, arms and
// legs stretched and bent towards their goal positions with a two-bone solve, and hands and feet
// turned to their goal rotations. The solvers rewrite the given local and global poses of the
// human skeleton in place and keep no state.
//
// Nodes are node indices of the human skeleton. Limbs whose bones are not mapped are passed over.
#include "Runtime/Animation/HumanPoseRecords.h"
#include "Runtime/Humanoid/HumanRecords.h"

#include <cstdint>

// The eight twist pairs (fore arms, arms, lower legs, upper legs) weighted by the human's twist
// parameters. The global rotations of the pairs' parents are left at the identity.
void HumanTwistSolve(const Human& human, SkeletonPose& localPose, SkeletonPose& globalPose);

// Look-at, then the position goals, then the rotation goals of pose (the avatar-space pose made by
// HumanPoseToSkeleton, with its goal and look-at weights). workPose is a scratch pose of the human
// skeleton.
void HumanIKSolve(const Human& human, const HumanPose& pose, SkeletonPose& localPose, SkeletonPose& globalPose,
                  SkeletonPose& workPose);

// The frame rotation of a node: its global rotation followed by the post-rotation of its axes.
float4 BoneFrameRotation(const Skeleton& skeleton, const SkeletonPose& globalPose, std::int32_t node);

// The local translations of mid and end grow by up to stretch when target lies beyond the limb's
// reach less stretch.
void LimbStretch(const Skeleton& skeleton, std::int32_t top, std::int32_t mid, std::int32_t end, const float4& target,
                 float stretch, SkeletonPose& localPose, SkeletonPose& globalPose);
// Bends mid and aims top so that end reaches goal, by weight (0 leaves both rotations).
void LimbIK(const Skeleton& skeleton, std::int32_t top, std::int32_t mid, std::int32_t end, const float4& goal,
            float weight, SkeletonPose& localPose, SkeletonPose& globalPose);
// The world-space turn, scaled by weight, that brings the sight line of a bone at bone.t (leaving
// pivot along -axis in frameRotation's space) onto target.
float4 LookAtRotation(const xform& bone, const float4& pivot, const float4& frameRotation, const float4& axis,
                      const float4& target, float weight);
// Moves the twist of end into mid while end keeps its global rotation.
void EndTwistSolve(const Human& human, SkeletonPose& localPose, SkeletonPose& workPose, std::int32_t mid,
                   std::int32_t end);
