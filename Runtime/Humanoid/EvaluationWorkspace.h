#pragma once

// The per-frame records of an animator's evaluation: its input, the scratch workspaces of the
// avatar and the controller, and the outputs. They are made when the animator binds and overwritten
// every frame. A failed allocation releases what was made and answers null; releasing null does
// nothing.
#include "Runtime/Humanoid/AnimationSetBindings.h"
#include "Runtime/Humanoid/EvaluationMemory.h"

#include <cstdint>

struct AvatarInput
{
    // One per layer once a controller is bound, else null.
    GotoStateRequest* m_GotoStateRequest = nullptr;
    float m_DeltaTime = 0.0f;
    // Target matching: the goal (-1 none; the clip evaluation clamps it to 0 .. 5) and its end time.
    std::int32_t m_TargetIndex = -1;
    float m_TargetTime = 1.0f;
    float m_FeetPivotActive = 1.0f;
    bool m_StabilizeFeet = false;
    bool m_LayersAffectMassCenter = false;
};

// One clip played by one layer in a frame (events are fired from these).
struct ClipEvaluation
{
    std::int32_t m_ClipIndex = -1;
    std::int32_t m_LayerIndex = -1;
    float m_Weight = 0.0f;
    float m_PreviousTime = 0.0f;
    float m_Time = 0.0f;
    bool m_Reverse = false;
};

// One slot per clip of the animation set; motion outputs and poses only where the avatar needs them.
struct LayerBlendInputs
{
    std::uint32_t m_Count = 0;
    ValueArray** m_Values = nullptr;
    MotionOutput** m_MotionOutputs = nullptr;
    HumanPose** m_HumanPoses = nullptr;
    float* m_Weights = nullptr;
};

struct LayerOutput
{
    ValueArray* m_Values = nullptr;
    MotionOutput* m_MotionOutput = nullptr;
    HumanPose* m_HumanPose = nullptr;
};

struct ControllerWorkspace
{
    std::uint32_t m_StateMachineCount = 0;
    StateMachineWorkspace** m_StateMachineWorkspaces = nullptr;
    StateMachineOutput** m_StateMachineOutputs = nullptr;
    // One per motion set of the state machine with the most.
    float* m_TimingWeights = nullptr;
    std::uint32_t m_TimingWeightCount = 0;
    LayerBlendInputs m_BlendInputs;
    LayerOutput m_LayerOutput;
    // Layer count x clip count records.
    ClipEvaluation* m_ClipEvaluations = nullptr;
    std::uint32_t m_ClipEvaluationCapacity = 0;
    std::uint32_t m_ClipEvaluationCount = 0;
    ValueArray* m_StartValues = nullptr;
    ValueArray* m_StopValues = nullptr;
    ValueArrayMask* m_ClipMask = nullptr;
    ValueArrayMask* m_LayerMask = nullptr;
    ValueArrayMask* m_Untouched = nullptr;
    // The animation set's clip constants by clip index (null for missing clips), for the stepping.
    const ClipMuscleConstant** m_LeafClips = nullptr;
    std::uint32_t m_LeafClipCount = 0;
    // One per bool or trigger parameter, by the parameter's index among the bools.
    std::uint8_t* m_TriggerConsumed = nullptr;
    std::uint32_t m_TriggerCount = 0;
    // Set by the frame driver; the IK and write steps run only when it is set.
    bool m_IKPass = false;
};

struct AvatarWorkspace
{
    // Humanoid avatars with an avatar skeleton: local, global or scratch, and scratch poses of the
    // human skeleton, and a human pose.
    SkeletonPose* m_HumanSkeletonPoses[3] = {};
    HumanPose* m_HumanPose = nullptr;
    // Other avatars with root motion and a root-motion skeleton.
    SkeletonPose* m_RootMotionSkeletonPoses[2] = {};
    ControllerWorkspace* m_ControllerWorkspace = nullptr;
    xform m_AvatarX;
    float m_LeftFootSpeedT = 0.0f;
    float m_LeftFootSpeedQ = 0.0f;
    float m_RightFootSpeedT = 0.0f;
    float m_RightFootSpeedQ = 0.0f;
    bool m_IKOnFeet = false;
};

struct AvatarOutput
{
    // Set when the controller binds.
    ValueArray* m_Values = nullptr;
    SkeletonPose* m_SkeletonPose = nullptr;
    MotionOutput* m_MotionOutput = nullptr;
    // Layer 0 and the layers whose body mask holds the root; and every layer.
    HumanPose* m_RootPose = nullptr;
    HumanPose* m_OutputPose = nullptr;
};

AvatarInput* CreateAvatarInput(BlobAllocator& allocator);
// The requests too.
void DestroyAvatarInput(AvatarInput* input, BlobAllocator& allocator);
AvatarWorkspace* CreateAvatarWorkspace(const AvatarConstant& avatar, BlobAllocator& allocator);
// The poses; the controller workspace is released by its own call first.
void DestroyAvatarWorkspace(AvatarWorkspace* workspace, BlobAllocator& allocator);
AvatarOutput* CreateAvatarOutput(const AvatarConstant& avatar, bool hasTransformHierarchy, BlobAllocator& allocator);
// With the value array when one is set.
void DestroyAvatarOutput(AvatarOutput* output, BlobAllocator& allocator);

// One blend input slot and one clip evaluation per layer for every clip of the animation set
// (also the leaf capacity of the state machines); valuesConstant: the animation set's values.
ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant& controller, const AvatarConstant& avatar,
                                               const AnimationSetBindings& bindings,
                                               const ValueArrayConstant& valuesConstant, BlobAllocator& allocator);
void DestroyControllerWorkspace(ControllerWorkspace* workspace, BlobAllocator& allocator);
