#pragma once

// Operations on whole human poses (clear, copy, masked copy, add, subtract, weight, mirror, N-way
// and masked blends), the folding of missing optional bones into their neighbours, and the
// retargeting of a human pose onto a human skeleton's local and global poses.
//
// Goal order: 0 left foot, 1 right foot, 2 left hand, 3 right hand. Finger values are the 20
// `m_DoFArray` entries of each `HandPose`. Every operation works in place on fixed-size records and
// allows the output to be one of its inputs.
#include "Runtime/Animation/HumanPoseRecords.h"
#include "Runtime/Humanoid/ControllerRecords.h"
#include "Runtime/Humanoid/HumanRecords.h"

#include <cstdint>

// Root and goal transforms identity, body and finger values 0; goal weights, look-at, hand
// transforms and the other hand values stay.
void HumanPoseClear(HumanPose& pose);
// Body and finger values; unless musclesOnly also the root and goal transforms (never the goal
// weights or the look-at).
void HumanPoseCopy(HumanPose& destination, const HumanPose& source, bool musclesOnly);
// The 20 finger values only.
void HandPoseCopy(const HandPose& source, HandPose& destination);
// Each element whose mask bit is set is copied; the others become 0 or identity.
void HumanPoseCopyMasked(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask);
// Transforms composed (a then b), values summed.
void HumanPoseAdd(HumanPose& output, const HumanPose& a, const HumanPose& b);
// b expressed in a's space: a's transform inverted onto b's without scale; values a - b.
void HumanPoseSubtract(HumanPose& output, const HumanPose& a, const HumanPose& b);
// Transforms scaled towards the identity by w (scales geometrically, signs kept), values × w.
void HumanPoseWeight(HumanPose& output, const HumanPose& input, float w);
// Left and right exchanged across the body's x = 0 plane, in place.
void HumanPoseMirror(HumanPose& pose);
// The weighted sum of count poses; missing weight (1 - Σ w) pulls rotations towards the identity.
// Goal weights, look-at and hand transforms of output are left as they are.
void HumanPoseBlend(HumanPose& output, const HumanPose* const* poses, const float* weights, std::uint32_t count);
// The layer blends over the elements whose mask bit is set; nothing when w <= 0.
void HumanPoseBlendMasked(HumanPose& destination, const HumanPose& source, float w, const HumanPoseMask& mask);
void HumanPoseAddMasked(HumanPose& destination, const HumanPose& source, float w, const HumanPoseMask& mask);

void HumanPoseMaskSetFull(HumanPoseMask& mask);
// All 16 leg muscles are in the mask.
bool HumanPoseMaskHasLegs(const HumanPoseMask& mask);

// Masses of a missing neck, shoulder or chest go to the chest and then the spine, those of missing
// toes to their foot.
void HumanFoldMissingBoneMasses(Human& human);
// The same folding for the pose's muscle values of missing neck, chest and shoulders.
void HumanPoseFoldMissingBoneMuscles(const Human& human, HumanPose& pose);

// The height of the foot's sole under its ankle in the reference pose (both feet mapped).
float GetFootBottomHeight(const Human& human, bool left);
// The fixed rotation between a limb's end bone frame and its goal; identity outside 0 .. 3.
float4 GetGoalRotationOffset(std::int32_t goal);

// Retargets pose onto the human skeleton: workPose receives the avatar-space root and goals (feet
// goals moved from the sole to the ankle) and the folded muscles, localPose and globalPose the
// skeleton's pose with the hips placed from the body's centre of mass and orientation. When
// musclePose is given, its goals and muscles drive the limbs while the hips follow pose's muscles.
// Goal weights and look-at of workPose are not written.
void HumanPoseToSkeleton(const Human& human, const HumanPose& pose, const HumanPose* musclePose, const xform& rootX,
                         HumanPose& workPose, SkeletonPose& localPose, SkeletonPose& globalPose);
// The local rotations of every mapped body bone but the hips and of the fingers of present hands.
void HumanPoseToSkeletonMuscles(const Human& human, const HumanPose& pose, SkeletonPose& localPose);
