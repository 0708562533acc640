#pragma once

// What a sampled leaf clip gives the layer evaluation: its generic values (with the mask of what
// the clip drives), its motion between the previous and the current frame (`MotionOutput`), and for
// humanoid avatars its `HumanPose`; plus the loop-pose correction of values and the blends of
// motion outputs that layers use. Clips come from stored data: every curve number read through a
// map or the slot table is checked against the sampled curves before use.
#include "Runtime/Humanoid/AnimationSetBindings.h"
#include "Runtime/Humanoid/AnimatorMemory.h"
#include "Runtime/Humanoid/ClipSampling.h"
#include "Runtime/Humanoid/ControllerRecords.h"

#include <cstdint>

struct AvatarConstant;
struct BindingDefaults;

// The timing of one leaf for the motion functions.
struct LeafTiming
{
    float m_Time = 0.0f;
    float m_PreviousTime = 0.0f;
    // 0 the root motion, 1 the body, 2 + g goal g.
    std::int32_t m_TargetIndex = 0;
    float m_TargetTime = 1.0f;
    bool m_Reverse = false;
    bool m_Mirror = false;
    float m_CycleOffset = 0.0f;
};

// Names of the 134 slots of a muscle clip's index table ("MotionT.x", "RootQ.w", "LeftFootT.y",
// body muscle names, "LeftHand.Index.Spread", ...); null outside the table. The table is built once
// from the human trait names.
const char* GetMuscleSlotName(std::uint32_t slot);
// The slot whose name has CRC-32 id, or -1.
std::int32_t FindMuscleSlot(std::uint32_t id);

// Values of the animation set from the sampled curves through entry's maps; what the clip does not
// drive comes from defaults with mask entry 0. Ints are instance IDs from the clip's reference table.
void ClipOutputToValues(const ValueArray& defaults, const ClipSetEntry& entry, const ClipOutput& sampled,
                        std::int32_t intStride, ValueArray& values, ValueArrayMask& mask);
// The first and last keys of the curves feeding every masked value.
void ClipDeltaValues(const ClipMuscleConstant& clip, const ClipSetEntry& entry, const ValueArrayMask& mask,
                     ValueArray& startValues, ValueArray& stopValues);

// The clip's motion, body (root) and goal transforms at a clip time, one curve at a time.
xform GetClipMotionX(const ClipMuscleConstant& clip, ClipMemory& memory, float time);
xform GetClipRootX(const ClipMuscleConstant& clip, ClipMemory& memory, float time);
xform GetClipGoalX(const ClipMuscleConstant& clip, ClipMemory& memory, float time, std::uint32_t goal);

// The rotation about Y that turns Z towards the horizontal projection of q's Z (identity when q's Z
// is vertical).
float4 QuatHeading(const float4& q);

void EvaluateGenericRootMotion(const ClipMuscleConstant& clip, const LeafTiming& timing, MotionOutput& motion,
                               ClipMemory& memory);
// Body and feet at the state's previous time into m_PrevRootX, m_PrevLeftFootX, m_PrevRightFootX.
void EvaluateHumanoidPrevious(const ClipMuscleConstant& clip, const LeafTiming& timing, MotionOutput& motion,
                              ClipMemory& memory);
// The leaf's pose, motion and target (after EvaluateHumanoidPrevious on a reset motion output).
void EvaluateHumanoidClip(const ClipMuscleConstant& clip, const LeafTiming& timing, const ClipOutput& sampled,
                          MotionOutput& motion, HumanPose& pose, ClipMemory& memory);

// Generic avatars with root motion: the root-motion bone's value made relative to motion (the
// root node's values become identity). pose: scratch of the root-motion skeleton's size.
void RootMotionBoneToMotion(const AvatarConstant& avatar, const BindingDefaults& defaults, const xform& motion,
                            ValueArray& values, SkeletonPose& pose);

// The clip's "GravityWeight" value when the set has one and the clip drives it, else 1 with
// m_LoopBlendPositionY and 0 without.
float ClipGravityWeight(const ControllerClipSet& set, const ClipMuscleConstant& clip, const ValueArray& values,
                        const ValueArrayMask& clipMask);

// Motion output blends. Parts: the root (m_DX, gravity weight) with the generic-root flag, or with
// the humanoid flag and mask bit 0; the generic motion (m_MotionX, start, stop) with the generic-root
// flag; the previous body and feet with the humanoid flag and every leg bit; the target with the
// humanoid flag and mask bit 0.
void MotionOutputCopyMasked(MotionOutput& output, const MotionOutput& input, bool genericRoot, bool humanoid,
                            const HumanPoseMask& mask);
void MotionOutputLerp(MotionOutput& output, const MotionOutput& input, float weight, bool genericRoot, bool humanoid,
                      const HumanPoseMask& mask);
void MotionOutputAdditive(MotionOutput& output, const MotionOutput& input, float weight, bool genericRoot,
                          bool humanoid, const HumanPoseMask& mask);
void MotionOutputBlend(MotionOutput& output, const MotionOutput* const* inputs, const float* weights,
                       std::uint32_t count, bool genericRoot, bool humanoid, const HumanPoseMask& mask);
