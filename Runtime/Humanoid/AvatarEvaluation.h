#pragma once

// The steps after the layer pass that keep a humanoid on its feet and carry its pose onto the
// skeleton: root motion applied to the avatar transform, the human pose turned into the human
// skeleton's pose with stabilised feet, the IK goals applied after the scripts' IK callback, and the
// human skeleton written into the avatar skeleton. Each step works on one animator's records.
#include "Runtime/Humanoid/EvaluationWorkspace.h"

// Humanoid avatars and avatars with root motion: m_AvatarX moves by the frame's root motion (its
// translation scaled by the human's scale for humanoids).
void UpdateAvatarX(const AvatarConstant& avatar, const AvatarInput& input, AvatarMemory& memory,
                   AvatarOutput& output, AvatarWorkspace& workspace);
// The output pose becomes the avatar-space pose and workspace poses 0 and 1 the human skeleton's
// local and global poses; the feet are stabilised when a state asked for IK on feet. Nothing without
// a controller or for avatars that are not humanoid.
void HumanPoseToSkeletonPass(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                             AvatarMemory& memory, AvatarWorkspace& workspace, const ControllerConstant* controller);
// One foot goal of the output pose kept from sliding faster than the clips and the avatar move it.
void StabilizeFoot(bool left, const AvatarConstant& avatar, const AvatarInput& input, AvatarMemory& memory,
                   AvatarWorkspace& workspace, AvatarOutput& output);
// The output pose's goals and look-at solved on the human skeleton, the feet remembered, the
// weights cleared.
void ApplyIKGoals(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output, AvatarMemory& memory,
                  AvatarWorkspace& workspace, const ControllerConstant* controller);
// The human skeleton's pose (twists distributed) written into the output's avatar skeleton pose,
// under the avatar node that stands for the human skeleton's root.
void RetargetToAvatarSkeleton(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                              AvatarMemory& memory, AvatarWorkspace& workspace);
