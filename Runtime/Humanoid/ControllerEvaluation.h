#pragma once

// One animator's controller evaluated for a frame: the state-machine pass steps every state machine
// and publishes the weighted leaves of its states; the layer pass samples those leaves' clips,
// turns them into values, motion and human pose, blends the clips of each layer and blends the
// layers into the animator's output, by weight, override or additive, through their masks. Both
// passes read only shared constants and write only the animator's own memory, workspace and output,
// so animators evaluate on separate jobs.
#include "Runtime/Humanoid/AnimatorBindings.h"
#include "Runtime/Humanoid/ClipValues.h"
#include "Runtime/Humanoid/EvaluationWorkspace.h"

#include <cstdint>

// What the layer pass reads besides the animator's records.
struct ControllerEvaluationContext
{
    const AvatarConstant* m_Avatar = nullptr;
    const ControllerConstant* m_Controller = nullptr;
    const AnimationSetBindings* m_Bindings = nullptr;
    // The animator's sampling caches of the set's clips.
    ClipSetMemory* m_ClipMemory = nullptr;
    // The animator's default values (the layout of its outputs), its skeleton value indices and
    // which layers move the root-motion bone.
    const BindingDefaults* m_Defaults = nullptr;
};

void EvaluateStateMachines(const AvatarInput& input, AvatarMemory& memory, AvatarWorkspace& workspace,
                           const ControllerConstant* controller, const AnimationSetBindings* bindings);
void EvaluateLayers(const ControllerEvaluationContext& context, const AvatarInput& input, AvatarOutput& output,
                    AvatarMemory& memory, AvatarWorkspace& workspace);

// The clips of one layer into the layer output: copy for one input of full weight (left in
// directOutput when its values were written there; answered true), else the weighted blend. With
// capture values, the result and its mask are also kept there.
bool BlendLayerValues(const ValueArray& defaults, const ValueArrayMask& mask, const ValueArray* const* inputs,
                      const float* weights, std::uint32_t count, ValueArray& layerOutput, ValueArray* capture,
                      ValueArrayMask* captureMask, ValueArray* directOutput, bool additive);
void BlendLayerMotion(const MotionOutput* const* inputs, const float* weights, std::uint32_t count,
                      MotionOutput& layerOutput, MotionOutput* capture, bool genericRoot, bool humanoid,
                      const HumanPoseMask& mask);
void BlendLayerHumanPose(const HumanPose* const* inputs, const float* weights, std::uint32_t count,
                         HumanPose& layerOutput, HumanPose* capture);
// One layer into the animator's output: layer 0 replaces, the others interpolate or add by weight.
void BlendMotionIntoOutput(MotionOutput& output, const MotionOutput& layer, std::uint32_t layerIndex, float weight,
                           bool additive, bool genericRoot, bool humanoid, const HumanPoseMask& mask);
void BlendHumanPoseIntoOutput(const Human& human, const HumanPose& layer, const HumanPoseMask& mask,
                              std::uint32_t layerIndex, float weight, bool additive, HumanPose& rootPose,
                              HumanPose& outputPose);

// Humanoid feet: the largest speeds of the feet over the layer's clips (per second).
void AccumulateFootSpeeds(const MotionOutput* const* motions, const HumanPose* const* poses, std::uint32_t count,
                          float deltaTime, AvatarWorkspace& workspace);
// Humanoid avatars after the layers: the root motion corrected by the pivot between the feet, the
// new pivot, and the frame's avatar transform.
void EvaluatePivotAndAvatarX(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                             AvatarMemory& memory, AvatarWorkspace& workspace);
