/*
 * Runs an animator's controller for one step: state machines choose states and times, then layers
 * sample those states' clips and merge them into one output. EvaluateStateMachines leaves its
 * choices in the workspace, where EvaluateLayers reads them, so it has to run first. Within a
 * layer, each leaf fills a blend input with values, motion and pose; the inputs are blended into
 * the layer output, which is then merged into the animator's output in layer order. Masks track
 * which values have been driven. During a transition the blended layer is also captured, so that
 * an interrupted transition can go on from it.
 */
#include "Runtime/Humanoid/ControllerEvaluation.h"

#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/HumanPose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

using namespace math;

namespace
{
constexpr std::int32_t kAdditiveBlending = 1;
constexpr std::uint32_t kRootBit = 0;
// Both finger bits lie in the mask's second word, which is why BlendHumanPoseIntoOutput subtracts
// 32 before shifting: 57 becomes bit 25 and 58 bit 26.
constexpr std::uint32_t kLeftFingersBit = 57;
constexpr std::uint32_t kRightFingersBit = 58;

const Human* HumanOf(const AvatarConstant& avatar)
{
    return avatar.m_Human.Get();
}

// Falls back to 1, which leaves translations unchanged, unless the avatar has a human with a
// skeleton.
float HumanScale(const AvatarConstant& avatar)
{
    const Human* human = HumanOf(avatar);
    return human != nullptr && !human->m_Skeleton.IsNull() ? human->m_Scale : 1.0f;
}

StateMachineMemory* StateMachineMemoryAt(ControllerMemory& memory, std::uint32_t index)
{
    if (index >= memory.m_StateMachineCount || memory.m_StateMachineMemory.IsNull())
        return nullptr;
    return memory.m_StateMachineMemory.Get()[index].Get();
}

const LeafList* LeavesOf(const StateOutput& state, std::uint32_t motionSet, const StateMachineOutput& output)
{
    return state.m_LeafListArray != nullptr && motionSet < output.m_MotionSetCount
               ? &state.m_LeafListArray[motionSet]
               : nullptr;
}

// Tells whether the other side of a transition has anything to blend with. EvaluateLayer asks this
// before it fades a state, so that a state facing an empty one keeps its full weight.
bool HasLeaves(const StateOutput& state, std::uint32_t motionSet, const StateMachineOutput& output)
{
    const LeafList* leaves = LeavesOf(state, motionSet, output);
    return leaves != nullptr && leaves->m_Count != 0;
}

// Linear speed of a difference of two transforms, and its angular speed from the half-angle tangents.
float LinearSpeed(const xform& d, float deltaTime)
{
    return std::sqrt(Dot3(d.t, d.t)) / deltaTime;
}

// Dividing the quaternion's vector part by w gives the rotation axis times the tangent of half the
// angle; a quarter turn about Y gives y / w = 1. A half turn has w = 0, so a tiny value stands in
// to keep the division finite. deltaTime must not be zero.
float AngularSpeed(const xform& d, float deltaTime)
{
    const float w = d.q.w == 0.0f ? 0.000001f : d.q.w;
    const float4 a = DoubleAtan(float4(d.q.x / w, d.q.y / w, d.q.z / w, 0.0f));
    return std::sqrt(Dot3(a, a)) / deltaTime;
}

// Everything one layer's evaluation needs, gathered once.
struct LayerPass
{
    const ControllerEvaluationContext& context;
    const AvatarInput& input;
    AvatarMemory& memory;
    AvatarWorkspace& workspace;
    ControllerWorkspace& controllerWorkspace;
    const ValueArray& defaults;
    bool humanoid = false;
    bool rootMotion = false;
    // True only for avatars that are not humanoid, have root motion and have a scratch skeleton
    // pose, which RootMotionBoneToMotion needs.
    bool rootMotionChain = false;
};

// What changes from layer to layer, while LayerPass stays the same for the whole evaluation.
// EvaluateLayers fills in the settings; count and firstInDirect are results that EvaluateLayer
// resets and the leaves update.
struct LayerState
{
    std::uint32_t index = 0;
    bool additive = false;
    bool genericRoot = false;
    const HumanPoseMask* bodyMask = nullptr;
    // Layer 0 writes its first clip's values straight into the animator's output.
    ValueArray* directOutput = nullptr;
    bool firstInDirect = false;
    // The number of blend inputs filled so far, and so also the index of the next free one. Source
    // and destination leaves share this run of inputs.
    std::uint32_t count = 0;
};

// Chooses where input n's values are written. Using the animator's output for input 0 of layer 0
// saves a copy when a single clip plays at full weight; firstInDirect tells EvaluateLayer that the
// values went there.
ValueArray* InputValues(LayerPass& pass, LayerState& layer, std::uint32_t n)
{
    if (n == 0 && layer.directOutput != nullptr)
    {
        layer.firstInDirect = true;
        return layer.directOutput;
    }
    return pass.controllerWorkspace.m_BlendInputs.m_Values[n];
}

// Turns a state's leaves into blend inputs, appended after those already in the layer. For each
// leaf it gets the motion first, then samples the values, corrects them and adds the pose.
// weightFactor is the state's share of a transition.
void EvaluateStateLeaves(LayerPass& pass, LayerState& layer, const StateOutput& state, const LeafList& leaves,
                         float weightFactor)
{
    ControllerWorkspace& cw = pass.controllerWorkspace;
    LayerBlendInputs& inputs = cw.m_BlendInputs;
    const ControllerClipSet& set = *pass.context.m_Bindings->clipSet;
    ClipSetMemory& clipMemory = *pass.context.m_ClipMemory;
    ClipOutput sampled{clipMemory.output, clipMemory.outputCount};
    for (std::uint32_t i = 0; i < leaves.m_Count && i < leaves.m_Capacity; ++i)
    {
        // Each leaf needs a blend input; a layer never plays more clips than the set has, but
        // stored data may claim otherwise.
        if (layer.count >= inputs.m_Count)
            return;
        const std::uint32_t clipIndex = leaves.m_ClipIndexArray[i];
        // The index must fit both the clip set and its memory. A skipped leaf does not raise
        // layer.count, so the filled inputs stay without gaps, but its weight is not handed to the
        // other leaves.
        if (clipIndex >= set.clipCount || clipIndex >= clipMemory.clipCount)
            continue;
        const ClipSetEntry& entry = set.clips[clipIndex];
        ClipMemory* memory = clipMemory.clipMemories[clipIndex];
        if (entry.clipConstant == nullptr || entry.clipConstant->m_Clip.IsNull() || memory == nullptr)
            continue;
        const ClipMuscleConstant& clip = *entry.clipConstant;
        const std::uint32_t n = layer.count;

        LeafTiming timing;
        timing.m_Time = state.m_Time;
        timing.m_PreviousTime = state.m_PreviousTime;
        timing.m_Reverse = leaves.m_ReverseArray[i];
        timing.m_Mirror = leaves.m_MirrorArray[i];
        timing.m_CycleOffset = leaves.m_CycleOffsetArray[i];
        MotionOutput* motion = inputs.m_MotionOutputs[n];
        if (motion != nullptr)
        {
            // Inputs are reused by later layers and frames, so the old motion has to go before the
            // functions below write their parts of it.
            ResetMotionOutput(*motion);
            if (pass.humanoid)
                EvaluateHumanoidPrevious(clip, timing, *motion, *memory);
            else if (pass.rootMotion)
                EvaluateGenericRootMotion(clip, timing, *motion, *memory);
        }

        ValueArray& values = *InputValues(pass, layer, n);
        float normalized = 0.0f, cycles = 0.0f;
        // Besides the clip time this yields the normalized time, which the loop-pose correction
        // below uses as its weight.
        const float time = ComputeClipTime(state.m_Time, clip.m_StartTime, clip.m_StopTime,
                                           timing.m_CycleOffset + clip.m_CycleOffset, clip.m_LoopTime,
                                           timing.m_Reverse, normalized, cycles);
        SampleClip(*clip.m_Clip, time, *memory, sampled);
        ClipOutputToValues(pass.defaults, entry, sampled, set.intValueStride, values, *cw.m_ClipMask);
        // The clip mask is rewritten for each leaf, while the layer mask gathers what at least one
        // of them drives.
        OrValueArrayMask(*cw.m_LayerMask, *cw.m_ClipMask);

        // Both the loop correction and additive layers need the clip's first and last keys, so the
        // two stores are filled if either applies.
        const bool loopPose = clip.m_LoopTime && clip.m_LoopBlend;
        if (loopPose || layer.additive)
        {
            // A value whose first and last keys the clip lacks (damaged data) counts as still,
            // rather than taking another clip's keys left in the scratch stores.
            ValueArrayCopy(values, *cw.m_StartValues);
            ValueArrayCopy(values, *cw.m_StopValues);
            ClipDeltaValues(clip, entry, *cw.m_ClipMask, *cw.m_StartValues, *cw.m_StopValues);
        }
        // Applies only if the clip's first index slot names a curve; otherwise the bone's values
        // stay as sampled.
        const bool chain = pass.rootMotionChain && motion != nullptr && clip.m_IndexArray[0] != -1;
        if (chain)
        {
            // The root-motion bone moves with the motion: its values become relative to it.
            SkeletonPose& scratch = *pass.workspace.m_RootMotionSkeletonPoses[0];
            const AvatarConstant& avatar = *pass.context.m_Avatar;
            const BindingDefaults& defaults = *pass.context.m_Defaults;
            RootMotionBoneToMotion(avatar, defaults, motion->m_MotionX, values, scratch);
            // The key stores must be brought into the same relative form as the values, or the
            // differences taken below would mix two spaces.
            if (loopPose || layer.additive)
            {
                RootMotionBoneToMotion(avatar, defaults, motion->m_MotionStartX, *cw.m_StartValues, scratch);
                RootMotionBoneToMotion(avatar, defaults, motion->m_MotionStopX, *cw.m_StopValues, scratch);
            }
        }
        if (loopPose)
            ValueArrayAddWeightedDifference(*cw.m_StartValues, *cw.m_StopValues, values, normalized, *cw.m_ClipMask);
        // Additive layers carry the offset from the clip's first keys rather than absolute values.
        // This comes after the loop correction, which works on the absolute ones.
        if (layer.additive)
            ValueArraySubtractReference(*cw.m_StartValues, values, *cw.m_ClipMask);

        if (pass.humanoid && motion != nullptr && inputs.m_HumanPoses[n] != nullptr)
        {
            // The clamp limits the target to the root motion (0), the body (1) and goals 0 to 3 (2
            // to 5), whatever index the input asks for.
            timing.m_TargetIndex = std::clamp(pass.input.m_TargetIndex, 0, 5);
            timing.m_TargetTime = pass.input.m_TargetTime;
            EvaluateHumanoidClip(clip, timing, sampled, *motion, *inputs.m_HumanPoses[n], *memory);
        }
        if (motion != nullptr)
            motion->m_GravityWeight = ClipGravityWeight(set, clip, values, *cw.m_ClipMask);

        // With a blend factor of 0.25 the source state gets the factor 0.75, so a leaf of weight
        // 0.5 in its blend tree enters the layer with 0.375.
        const float weight = leaves.m_WeightArray[i] * weightFactor;
        inputs.m_Weights[n] = weight;
        // When the record list is full the clip still takes part in the blend; only its record is
        // dropped.
        if (cw.m_ClipEvaluationCount < cw.m_ClipEvaluationCapacity)
        {
            float previousNormalized = 0.0f, previousCycles = 0.0f;
            ClipEvaluation& record = cw.m_ClipEvaluations[cw.m_ClipEvaluationCount++];
            record.m_ClipIndex = std::int32_t(clipIndex);
            record.m_LayerIndex = std::int32_t(layer.index);
            record.m_Weight = weight;
            // Both ends of the step with the same offsets, or events would fire over the offset.
            record.m_PreviousTime = ComputeClipTime(state.m_PreviousTime, clip.m_StartTime, clip.m_StopTime,
                                                    timing.m_CycleOffset + clip.m_CycleOffset, clip.m_LoopTime,
                                                    timing.m_Reverse, previousNormalized, previousCycles);
            record.m_Time = time;
            record.m_Reverse = timing.m_Reverse;
        }
        layer.count = n + 1;
    }
}

// Blend input 0 takes what an interrupted transition had reached.
void TakeInterruptedBlend(LayerPass& pass, LayerState& layer, const BlendingState& blending, float weight)
{
    LayerBlendInputs& inputs = pass.controllerWorkspace.m_BlendInputs;
    if (inputs.m_Count == 0)
        return;
    if (!blending.m_DynamicValuesBlending.IsNull())
        ValueArrayCopy(*blending.m_DynamicValuesBlending, *inputs.m_Values[0]);
    if (inputs.m_MotionOutputs[0] != nullptr && !blending.m_MotionBlending.IsNull())
        MotionOutputCopyMasked(*inputs.m_MotionOutputs[0], *blending.m_MotionBlending, layer.genericRoot,
                               pass.humanoid, *layer.bodyMask);
    if (inputs.m_HumanPoses[0] != nullptr && !blending.m_HumanPoseBlending.IsNull())
        HumanPoseCopy(*inputs.m_HumanPoses[0], *blending.m_HumanPoseBlending, false);
    // The captured mask becomes the start of the layer mask, so values that only the interrupted
    // blend drove still count as driven. The destination's clips add theirs to it afterwards.
    if (!blending.m_DynamicValuesBlendingMask.IsNull())
        CopyValueArrayMask(*pass.controllerWorkspace.m_LayerMask, *blending.m_DynamicValuesBlendingMask);
    inputs.m_Weights[0] = weight;
    // The destination's leaves continue from input 1 and leave the captured state in input 0
    // alone.
    layer.count = 1;
}

// Gathers the layer's inputs, blends them into the workspace's layer output and leaves the driven
// values in m_LayerMask. Returns true when the values are already in the animator's output and
// need no merge. If nothing played, layer.count stays 0 and the motion and pose in the layer
// output are not from this layer.
bool EvaluateLayer(LayerPass& pass, LayerState& layer, const LayerConstant& constant)
{
    ControllerWorkspace& cw = pass.controllerWorkspace;
    ControllerMemory& controllerMemory = *pass.memory.m_ControllerMemory;
    const std::uint32_t machine = constant.m_StateMachineIndex;
    const std::uint32_t motionSet = constant.m_StateMachineMotionSetIndex;
    StateMachineMemory* machineMemory = StateMachineMemoryAt(controllerMemory, machine);
    const StateMachineOutput* output = machine < cw.m_StateMachineCount ? cw.m_StateMachineOutputs[machine] : nullptr;
    BlendingState* blending = layer.index < controllerMemory.m_LayerCount
                                  ? &controllerMemory.m_InteruptedTransitionsBlendingStateArray.Get()[layer.index]
                                  : nullptr;
    layer.count = 0;
    layer.firstInDirect = false;
    SetValueArrayMask(*cw.m_LayerMask, false);
    if (machineMemory == nullptr || output == nullptr)
        return false;
    // The factor runs from 0 for the source to 1 for the destination. At 0.25 two states that both
    // have leaves get 0.75 and 0.25. An interrupted transition puts the captured blend in the
    // source's place, and the source state's own leaves are not evaluated.
    const float blend = output->m_BlendFactor;
    const bool interrupted = machineMemory->m_InInterruptedTransition && blending != nullptr;
    if (interrupted)
        TakeInterruptedBlend(pass, layer, *blending, 1.0f - blend);
    else if (const LeafList* source = LeavesOf(output->m_Source, motionSet, *output))
        EvaluateStateLeaves(pass, layer, output->m_Source, *source,
                            HasLeaves(output->m_Destination, motionSet, *output) ? 1.0f - blend : 1.0f);
    if (const LeafList* destination = LeavesOf(output->m_Destination, motionSet, *output))
        EvaluateStateLeaves(pass, layer, output->m_Destination, *destination,
                            HasLeaves(output->m_Source, motionSet, *output) || interrupted ? blend : 1.0f);

    // While in transition, each result below is also stored in this layer's blending state. That
    // is the record TakeInterruptedBlend reads, so it must be copied into input 0 before it is
    // overwritten here.
    BlendingState* capture = machineMemory->m_InTransition ? blending : nullptr;
    LayerBlendInputs& inputs = cw.m_BlendInputs;
    LayerOutput& layerOutput = cw.m_LayerOutput;
    // Input 0 may live in the direct output: the blends read it from there for this layer.
    ValueArray* savedFirst = inputs.m_Count != 0 ? inputs.m_Values[0] : nullptr;
    if (layer.firstInDirect)
        inputs.m_Values[0] = layer.directOutput;
    const bool leftInDirect = BlendLayerValues(
        pass.defaults, *cw.m_LayerMask, inputs.m_Values, inputs.m_Weights, layer.count, *layerOutput.m_Values,
        capture != nullptr ? capture->m_DynamicValuesBlending.Get() : nullptr,
        capture != nullptr ? capture->m_DynamicValuesBlendingMask.Get() : nullptr,
        layer.firstInDirect ? layer.directOutput : nullptr, layer.additive);
    // The workspace's own pointer must be put back, or later layers would write their first clip
    // over the animator's output.
    if (inputs.m_Count != 0)
        inputs.m_Values[0] = savedFirst;
    if (layerOutput.m_MotionOutput != nullptr && (pass.rootMotion || pass.humanoid))
        BlendLayerMotion(inputs.m_MotionOutputs, inputs.m_Weights, layer.count, *layerOutput.m_MotionOutput,
                         capture != nullptr ? capture->m_MotionBlending.Get() : nullptr, layer.genericRoot,
                         pass.humanoid, *layer.bodyMask);
    if (pass.humanoid && layerOutput.m_HumanPose != nullptr)
        BlendLayerHumanPose(inputs.m_HumanPoses, inputs.m_Weights, layer.count, *layerOutput.m_HumanPose,
                            capture != nullptr ? capture->m_HumanPoseBlending.Get() : nullptr);
    // A zero time step is left out because the speeds are distances and angles divided by it.
    if (pass.humanoid && pass.input.m_DeltaTime != 0.0f && layer.count != 0)
        AccumulateFootSpeeds(inputs.m_MotionOutputs, inputs.m_HumanPoses, layer.count, pass.input.m_DeltaTime,
                             pass.workspace);
    return leftInDirect;
}

bool IsUnitWeight(float weight)
{
    return std::fabs(weight - 1.0f) < 0.000001f;
}
} // namespace

// Advances each state machine once and collects the foot IK flag and the consumed triggers. A
// machine is run once however many layers play it; those layers affect it through the timing
// weights, one for each motion set.
void EvaluateStateMachines(const AvatarInput& input, AvatarMemory& memory, AvatarWorkspace& workspace,
                           const ControllerConstant* controller, const AnimationSetBindings* bindings)
{
    (void)bindings; // the clip lengths come through the workspace's leaf clips, taken from the same set
    ControllerWorkspace* cw = workspace.m_ControllerWorkspace;
    ControllerMemory* controllerMemory = memory.m_ControllerMemory.Get();
    if (controller == nullptr || cw == nullptr || controllerMemory == nullptr)
        return;
    workspace.m_IKOnFeet = false;
    if (cw->m_TriggerCount != 0)
        std::memset(cw->m_TriggerConsumed, 0, cw->m_TriggerCount);
    ValueArray* parameters = controllerMemory->m_Values.Get();
    const float* layerWeights = controllerMemory->m_LayerWeights.Get();
    const StateMachineLeafClips clips{cw->m_LeafClips, cw->m_LeafClipCount};
    const std::uint32_t layers = controller->m_LayerArray.size();
    for (std::uint32_t s = 0; s < controller->m_StateMachineArray.size() && s < cw->m_StateMachineCount; ++s)
    {
        // Only a request of this machine's own base layer: never the one found for the machine before.
        GotoStateRequest* request = nullptr;
        const StateMachineConstant* machine = controller->m_StateMachineArray[s].Get();
        StateMachineMemory* machineMemory = StateMachineMemoryAt(*controllerMemory, s);
        if (machine == nullptr || machineMemory == nullptr || cw->m_StateMachineOutputs[s] == nullptr ||
            cw->m_StateMachineWorkspaces[s] == nullptr)
            continue;
        // The weights are shared by the state machines: a motion set no layer plays here times nothing,
        // rather than by what another state machine's layer left.
        std::fill(cw->m_TimingWeights, cw->m_TimingWeights + cw->m_TimingWeightCount, 0.0f);
        for (std::uint32_t l = 0; l < layers; ++l)
        {
            const LayerConstant& layer = *controller->m_LayerArray[l];
            if (layer.m_StateMachineIndex != s)
                continue;
            const std::uint32_t m = layer.m_StateMachineMotionSetIndex;
            // Requests are stored by layer, and the layer that plays motion set 0 speaks for the
            // machine. Requests on layers with other motion sets are not looked at.
            if (m == 0 && input.m_GotoStateRequest != nullptr)
                request = &input.m_GotoStateRequest[l];
            // Motion set 0 sets the pace with weight 1. Another set joins in with its layer's
            // weight only if that layer is marked as affecting the timing: at layer weight 0.5 it
            // counts half as much as the base set.
            if (m < cw->m_TimingWeightCount)
                cw->m_TimingWeights[m] = m == 0 ? 1.0f
                                         : layer.m_SyncedLayerAffectsTiming && layerWeights != nullptr &&
                                                 l < controllerMemory->m_LayerCount
                                             ? layerWeights[l]
                                             : 0.0f;
        }
        StateMachineInput machineInput;
        machineInput.m_DeltaTime = input.m_DeltaTime;
        machineInput.m_Values = parameters;
        machineInput.m_TimingWeights = cw->m_TimingWeights;
        machineInput.m_GotoStateRequest = request;
        StateMachineOutput& output = *cw->m_StateMachineOutputs[s];
        EvaluateStateMachine(*machine, machineInput, output, *machineMemory, *cw->m_StateMachineWorkspaces[s], clips);
        workspace.m_IKOnFeet = workspace.m_IKOnFeet || output.m_Source.m_IKOnFeet || output.m_Destination.m_IKOnFeet;
    }
    // Triggers are lowered here only after the loop over all machines, so one machine's use of a
    // trigger does not clear it through this code before the next has run. The flags and the bool
    // values share their index.
    if (parameters != nullptr)
        for (std::uint32_t i = 0; i < cw->m_TriggerCount && i < parameters->m_BoolValues.size(); ++i)
            if (cw->m_TriggerConsumed[i] == 1)
                parameters->m_BoolValues[i] = false;
}

// Evaluates the layers from the bottom up and merges each into the output, then fills what is left
// from the defaults, copies curve-driven parameters back and, for humanoids with motion and pose,
// moves the avatar. It returns without touching the output if a required part is missing.
void EvaluateLayers(const ControllerEvaluationContext& context, const AvatarInput& input, AvatarOutput& output,
                    AvatarMemory& memory, AvatarWorkspace& workspace)
{
    ControllerWorkspace* cw = workspace.m_ControllerWorkspace;
    ControllerMemory* controllerMemory = memory.m_ControllerMemory.Get();
    const ControllerConstant* controller = context.m_Controller;
    if (cw == nullptr || controllerMemory == nullptr || controller == nullptr || context.m_Avatar == nullptr ||
        context.m_Bindings == nullptr || context.m_Bindings->clipSet == nullptr || context.m_ClipMemory == nullptr ||
        context.m_Defaults == nullptr || context.m_Defaults->values == nullptr || output.m_Values == nullptr)
        return;
    const AvatarConstant& avatar = *context.m_Avatar;
    LayerPass pass{context, input, memory, workspace, *cw, *context.m_Defaults->values};
    pass.humanoid = AvatarConstantIsHumanoid(avatar);
    pass.rootMotion = AvatarConstantHasRootMotion(avatar);
    pass.rootMotionChain = !pass.humanoid && pass.rootMotion && workspace.m_RootMotionSkeletonPoses[0] != nullptr;
    const bool moves = (pass.rootMotion || pass.humanoid) && output.m_MotionOutput != nullptr;
    const bool posed = pass.humanoid && output.m_RootPose != nullptr && output.m_OutputPose != nullptr &&
                       cw->m_LayerOutput.m_HumanPose != nullptr;

    // Starts with every value marked as untouched; what is still marked after the last layer gets
    // its default.
    SetValueArrayMask(*cw->m_Untouched, true);
    cw->m_ClipEvaluationCount = 0;
    if (moves)
        ResetMotionOutput(*output.m_MotionOutput);
    // AccumulateFootSpeeds keeps maxima across clips and layers, so the speeds have to start from
    // zero in each evaluation.
    if (pass.humanoid)
        workspace.m_LeftFootSpeedT = workspace.m_LeftFootSpeedQ = workspace.m_RightFootSpeedT =
            workspace.m_RightFootSpeedQ = 0.0f;

    const ControllerClipSet& set = *context.m_Bindings->clipSet;
    const float* layerWeights = controllerMemory->m_LayerWeights.Get();
    const std::uint32_t layers = std::min(controller->m_LayerArray.size(), controllerMemory->m_LayerCount);
    for (std::uint32_t l = 0; controller->m_StateMachineArray.size() != 0 && l < layers; ++l)
    {
        const LayerConstant& constant = *controller->m_LayerArray[l];
        if (constant.m_StateMachineIndex == kNoStateMachine)
            continue;
        const StateMachineMemory* machineMemory = StateMachineMemoryAt(*controllerMemory, constant.m_StateMachineIndex);
        const std::uint32_t m = constant.m_StateMachineMotionSetIndex;
        // Layer 0 counts in full. A higher layer's weight is scaled by its machine's weight for
        // that motion set: 0.8 times 0.5 gives 0.4, and a set the machine's memory does not have
        // gives 0.
        float weight = 1.0f;
        if (l != 0)
            weight = layerWeights[l] * (machineMemory != nullptr && m < machineMemory->m_MotionSetCount
                                            ? machineMemory->m_MotionSetAutoWeightArray.Get()[m]
                                            : 0.0f);
        LayerState layer;
        layer.index = l;
        layer.additive = constant.m_LayerBlendingMode == kAdditiveBlending;
        layer.genericRoot = pass.rootMotion && l < context.m_Defaults->layerCount &&
                            context.m_Defaults->layerRootMotion[l] != 0;
        layer.bodyMask = &constant.m_BodyMask;
        layer.directOutput = l == 0 ? output.m_Values : nullptr;
        const bool leftInDirect = EvaluateLayer(pass, layer, constant);
        // The layer's own mask must be applied before the merge, or values it excludes would reach
        // the output or be marked as touched.
        if (l < set.layerCount && set.layerMasks[l] != nullptr)
            AndValueArrayMask(*cw->m_LayerMask, *set.layerMasks[l]);
        if (leftInDirect)
        {
            // The first layer's clip wrote the whole output directly, including values its mask
            // excludes. Marking everything outside the mask as untouched lets the defaults replace
            // those at the end if no higher layer does.
            CopyValueArrayMask(*cw->m_Untouched, *cw->m_LayerMask);
            InvertValueArrayMask(*cw->m_Untouched);
        }
        else
            ValueArrayLayerBlend(pass.defaults, *cw->m_LayerOutput.m_Values, *cw->m_LayerMask, weight, layer.additive,
                                 *output.m_Values, *cw->m_Untouched);
        // A layer that played nothing has no motion or pose of this frame to give.
        if (moves && cw->m_LayerOutput.m_MotionOutput != nullptr)
        {
            // Layer 0 lays the base for the others, so when it is empty the output is cleared; an
            // empty higher layer leaves what is below it as it is.
            if (l == 0 && layer.count == 0)
                ResetMotionOutput(*output.m_MotionOutput);
            else if (layer.count != 0)
                BlendMotionIntoOutput(*output.m_MotionOutput, *cw->m_LayerOutput.m_MotionOutput, l, weight,
                                      layer.additive, layer.genericRoot, pass.humanoid, constant.m_BodyMask);
        }
        if (posed)
        {
            if (l == 0 && layer.count == 0)
            {
                HumanPoseClear(*output.m_RootPose);
                HumanPoseClear(*output.m_OutputPose);
            }
            else if (layer.count != 0)
                BlendHumanPoseIntoOutput(*avatar.m_Human, *cw->m_LayerOutput.m_HumanPose, constant.m_BodyMask, l,
                                         weight, layer.additive, *output.m_RootPose, *output.m_OutputPose);
        }
    }
    ValueArrayCopyMasked(pass.defaults, *output.m_Values, *cw->m_Untouched);
    const ValueArrayConstant* parameterConstant = controller->m_Values.Get();
    ValueArray* parameters = controllerMemory->m_Values.Get();
    // Values matched by the parameter map are pulled into the controller's parameters.
    // EvaluateStateMachines reads the same array, so a curve can steer transitions at its next
    // run. The size check refuses a map made for another number of parameters.
    if (parameterConstant != nullptr && parameters != nullptr && context.m_Defaults->valueConstant != nullptr &&
        set.parameterCurve != nullptr && set.parameterCount == parameterConstant->m_ValueArray.size())
        ValueArrayCopyByMap(*context.m_Defaults->valueConstant, *output.m_Values, *parameterConstant, *parameters,
                            set.parameterCurve, kValueMapPull);
    if (posed && moves)
        EvaluatePivotAndAvatarX(avatar, input, output, memory, workspace);
}

// Blends one layer's values under the mask and returns true if they were left in directOutput.
// That happens only for a single clip at full weight; in the other cases the result goes to
// layerOutput. An additive blend of several clips gets no defaults, because its values are
// offsets.
bool BlendLayerValues(const ValueArray& defaults, const ValueArrayMask& mask, const ValueArray* const* inputs,
                      const float* weights, std::uint32_t count, ValueArray& layerOutput, ValueArray* capture,
                      ValueArrayMask* captureMask, ValueArray* directOutput, bool additive)
{
    bool leftInDirect = false;
    if (count == 0)
        ValueArrayCopyMasked(defaults, layerOutput, mask);
    else if (count == 1 && IsUnitWeight(weights[0]))
    {
        if (directOutput != nullptr)
            leftInDirect = true;
        else
            ValueArrayCopyMasked(*inputs[0], layerOutput, mask);
    }
    else
        ValueArrayBlend(additive ? nullptr : &defaults, layerOutput, inputs, weights, count, mask);
    if (capture != nullptr)
    {
        // The capture must come from wherever the result is: with the shortcut, layerOutput still
        // holds older values.
        ValueArrayCopyMasked(leftInDirect ? *directOutput : layerOutput, *capture, mask);
        if (captureMask != nullptr)
            CopyValueArrayMask(*captureMask, mask);
    }
    return leftInDirect;
}

// With no inputs both the layer output and the capture keep their old content, so callers must
// check the count before using them. BlendLayerHumanPose follows the same rule.
void BlendLayerMotion(const MotionOutput* const* inputs, const float* weights, std::uint32_t count,
                      MotionOutput& layerOutput, MotionOutput* capture, bool genericRoot, bool humanoid,
                      const HumanPoseMask& mask)
{
    if (count == 0)
        return;
    if (count == 1 && IsUnitWeight(weights[0]))
        MotionOutputCopyMasked(layerOutput, *inputs[0], genericRoot, humanoid, mask);
    else
        MotionOutputBlend(layerOutput, inputs, weights, count, genericRoot, humanoid, mask);
    if (capture != nullptr)
        MotionOutputCopyMasked(*capture, layerOutput, genericRoot, humanoid, mask);
}

void BlendLayerHumanPose(const HumanPose* const* inputs, const float* weights, std::uint32_t count,
                         HumanPose& layerOutput, HumanPose* capture)
{
    if (count == 0)
        return;
    if (count == 1 && IsUnitWeight(weights[0]))
        HumanPoseCopy(layerOutput, *inputs[0], false);
    else
        HumanPoseBlend(layerOutput, inputs, weights, count);
    if (capture != nullptr)
        HumanPoseCopy(*capture, layerOutput, false);
}

void BlendMotionIntoOutput(MotionOutput& output, const MotionOutput& layer, std::uint32_t layerIndex, float weight,
                           bool additive, bool genericRoot, bool humanoid, const HumanPoseMask& mask)
{
    if (layerIndex == 0)
    {
        // The first layer replaces the whole motion; its weight, flags and mask play no part.
        output = layer;
        return;
    }
    // Written this way round so that a NaN weight is turned away along with zero and negative
    // ones.
    if (!(weight > 0.0f))
        return;
    if (additive)
        MotionOutputAdditive(output, layer, weight, genericRoot, humanoid, mask);
    else
        MotionOutputLerp(output, layer, weight, genericRoot, humanoid, mask);
}

void BlendHumanPoseIntoOutput(const Human& human, const HumanPose& layer, const HumanPoseMask& mask,
                              std::uint32_t layerIndex, float weight, bool additive, HumanPose& rootPose,
                              HumanPose& outputPose)
{
    if (layerIndex == 0)
    {
        HumanPoseCopyMasked(rootPose, layer, mask);
        HumanPoseCopyMasked(outputPose, layer, mask);
        return;
    }
    if (!(weight > 0.0f))
        return;
    // Fingers of a hand the human lacks stay as the earlier layers left them.
    HumanPoseMask handMask = mask;
    // The change is made on a copy, since the layer's mask is stored in the controller and shared
    // by later evaluations.
    if (!human.m_HasLeftHand)
        handMask.word1 &= ~(1u << (kLeftFingersBit - 32));
    if (!human.m_HasRightHand)
        handMask.word1 &= ~(1u << (kRightFingersBit - 32));
    auto blend = additive ? &HumanPoseAddMasked : &HumanPoseBlendMasked;
    blend(outputPose, layer, weight, handMask);
    // The root pose follows a higher layer only if that layer's mask includes the root, while the
    // output pose takes whichever parts the mask lets through.
    if (TestHumanPoseMaskBit(handMask, kRootBit))
        blend(rootPose, layer, weight, handMask);
}

// Keeps the fastest speed of each foot over the clips played, without regard to their weights, so
// a clip at weight 0.1 counts as much as one at 0.9. Inputs lacking a motion or a pose are passed
// over.
void AccumulateFootSpeeds(const MotionOutput* const* motions, const HumanPose* const* poses, std::uint32_t count,
                          float deltaTime, AvatarWorkspace& workspace)
{
    for (std::uint32_t k = 0; k < count; ++k)
    {
        if (motions[k] == nullptr || poses[k] == nullptr)
            continue;
        const MotionOutput& m = *motions[k];
        const HumanPose& p = *poses[k];
        // Places the current foot through the frame's motion and compares it with the foot at the
        // previous time. A planted foot, whose movement in the body cancels the root motion, gives
        // almost no difference and so a speed near zero.
        const xform left = XformInvMul(XformMul(m.m_DX, p.m_GoalArray[0].m_X), m.m_PrevLeftFootX);
        const xform right = XformInvMul(XformMul(m.m_DX, p.m_GoalArray[1].m_X), m.m_PrevRightFootX);
        workspace.m_LeftFootSpeedT = std::max(workspace.m_LeftFootSpeedT, LinearSpeed(left, deltaTime));
        workspace.m_LeftFootSpeedQ = std::max(workspace.m_LeftFootSpeedQ, AngularSpeed(left, deltaTime));
        workspace.m_RightFootSpeedT = std::max(workspace.m_RightFootSpeedT, LinearSpeed(right, deltaTime));
        workspace.m_RightFootSpeedQ = std::max(workspace.m_RightFootSpeedQ, AngularSpeed(right, deltaTime));
    }
}

// Shifts the root motion so that the pivot between the feet holds its place, then stores a new
// pivot for the next step and works out the avatar's new transform. The stored weight must be used
// for the correction before it is replaced.
void EvaluatePivotAndAvatarX(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                             AvatarMemory& memory, AvatarWorkspace& workspace)
{
    MotionOutput& motion = *output.m_MotionOutput;
    // The first evaluation has no stored pivot to hold on to, so only the new one is set up.
    if (!memory.m_FirstEval)
    {
        const float4 feet = motion.m_PrevLeftFootX.t +
                            Splat(memory.m_PivotWeight) * (motion.m_PrevRightFootX.t - motion.m_PrevLeftFootX.t);
        // The correction is horizontal only, and m_FeetPivotActive scales it: 0 leaves the motion
        // as it was.
        float4 p = memory.m_Pivot - feet;
        p.y = 0.0f;
        motion.m_DX.t = motion.m_DX.t + QuatMulVec(motion.m_DX.q, motion.m_DX.s * Splat(input.m_FeetPivotActive) * p);
    }
    const float a = workspace.m_LeftFootSpeedT;
    const float b = workspace.m_RightFootSpeedT;
    // Moves the pivot towards the slower foot. Equal speeds of 0 give 0.5, the middle; left 2 and
    // right 0 give 0.5 * 4.5 / 2.5 = 0.9, close to the right foot. The added 0.5 keeps the divisor
    // above zero when both feet stand still.
    const float w = std::clamp(0.5f * (2.0f * a + 0.5f) / (a + 0.5f + b), 0.0f, 1.0f);
    memory.m_PivotWeight = w;
    const float4& left = output.m_OutputPose->m_GoalArray[0].m_X.t;
    const float4& right = output.m_OutputPose->m_GoalArray[1].m_X.t;
    memory.m_Pivot = left + Splat(w) * (right - left);
    xform dx = motion.m_DX;
    // Only the copy is scaled by the human's size; the output's m_DX stays unscaled. The result
    // goes to the workspace, and m_AvatarX in memory is not changed here.
    dx.t = dx.t * HumanScale(avatar);
    workspace.m_AvatarX = XformMul(memory.m_AvatarX, dx);
}
