/*
 * Builds and tears down the scratch and output records an animator writes each frame, sizing them
 * from the avatar, the controller and the bound clip set. The larger Create functions start from a
 * value-made record whose pointers are null, fill it part by part, and hand it to the matching
 * Destroy function when an allocation fails. That works because a count is stored only once the
 * arrays it covers exist. The state machine workspaces borrow the trigger bytes and the parameter
 * values, so the trigger bytes have to be allocated before them.
 */
#include "Runtime/Humanoid/EvaluationWorkspace.h"

#include "Runtime/Humanoid/Skeleton.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
// Gives null both for an avatar without a human and for a human without a skeleton.
// CreateAvatarWorkspace dereferences the result only for avatars that AvatarConstantIsHumanoid
// accepts.
const Skeleton* HumanSkeleton(const AvatarConstant& avatar)
{
    const Human* human = avatar.m_Human.Get();
    return human != nullptr ? human->m_Skeleton.Get() : nullptr;
}

// A skeleton that exists but holds zero nodes counts as absent, so CreateAvatarOutput makes no
// empty pose for it.
bool HasNodes(const Skeleton* skeleton)
{
    return skeleton != nullptr && skeleton->m_Count != 0;
}

// Bool and trigger parameters share the bool store.
std::uint32_t CountBoolParameters(const ControllerConstant& controller)
{
    // A controller without a value array counts as zero. Otherwise four parameters of the types
    // float, bool, trigger and int give 2.
    const ValueArrayConstant* values = controller.m_Values.Get();
    std::uint32_t count = 0;
    if (values != nullptr)
        for (const ValueConstant& value : values->m_ValueArray)
            count += value.m_Type == kValueBool || value.m_Type == kValueTrigger ? 1 : 0;
    return count;
}

// The workspace has a single timing weight buffer for all its state machines, so it needs the
// largest count and not the sum: machines with 1, 3 and 2 motion sets give 3. Null machines are
// skipped, and a controller without machines gives 0.
std::uint32_t LargestMotionSetCount(const ControllerConstant& controller)
{
    std::uint32_t largest = 0;
    for (const OffsetPtr<StateMachineConstant>& machine : controller.m_StateMachineArray)
        if (!machine.IsNull())
            largest = std::max(largest, machine->m_MotionSetCount);
    return largest;
}

// Fills two parallel arrays, indexed like the controller's state machine array. On false the
// partly filled workspace stays with the caller, which releases it through
// DestroyControllerWorkspace. The trigger bytes must already be set in the workspace, because
// their pointer and count are copied from it here.
bool CreateStateMachineParts(ControllerWorkspace& workspace, const ControllerConstant& controller,
                             std::uint32_t clipCount, BlobAllocator& allocator)
{
    const std::uint32_t count = controller.m_StateMachineArray.size();
    workspace.m_StateMachineWorkspaces = NewEvaluationArray<StateMachineWorkspace*>(allocator, count);
    workspace.m_StateMachineOutputs = NewEvaluationArray<StateMachineOutput*>(allocator, count);
    // A count of 0 gives null arrays without any failure, so null is an error only for a non-zero
    // count.
    if (count != 0 && (workspace.m_StateMachineWorkspaces == nullptr || workspace.m_StateMachineOutputs == nullptr))
        return false;
    // Stored only after both arrays exist: DestroyControllerWorkspace indexes both up to this
    // count and would go through a null array if one allocation had failed.
    workspace.m_StateMachineCount = count;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const StateMachineConstant* machine = controller.m_StateMachineArray[i].Get();
        // A null machine keeps its slot, with null entries, so that index i means the same machine
        // in the constant and in both arrays.
        if (machine == nullptr)
            continue;
        StateMachineWorkspace* machineWorkspace = CreateStateMachineWorkspace(*machine, clipCount, allocator);
        // Both results are stored before either is tested, so when only one creation fails the
        // other is still reachable for release.
        workspace.m_StateMachineWorkspaces[i] = machineWorkspace;
        workspace.m_StateMachineOutputs[i] = CreateStateMachineOutput(*machine, clipCount, allocator);
        if (machineWorkspace == nullptr || workspace.m_StateMachineOutputs[i] == nullptr)
            return false;
        // These pointers are borrowed: the values belong to the controller constant and the
        // trigger bytes to the controller workspace. Every machine's workspace points at the same
        // trigger bytes.
        machineWorkspace->m_Values = controller.m_Values.Get();
        machineWorkspace->m_TriggerConsumed = workspace.m_TriggerConsumed;
        machineWorkspace->m_TriggerCount = workspace.m_TriggerCount;
    }
    return true;
}

// Every clip slot gets a value array, a motion output only for humanoid or root-motion avatars,
// and a human pose only for humanoids; slots not needed stay null. For 10 clips on an avatar with
// neither, that is 10 value arrays and two arrays of 10 null pointers. Zero clips succeed and
// leave the inputs empty.
bool CreateBlendInputs(LayerBlendInputs& inputs, bool humanoid, bool rootMotion, std::uint32_t clipCount,
                       const ValueArrayConstant& valuesConstant, BlobAllocator& allocator)
{
    if (clipCount == 0)
        return true;
    inputs.m_Values = NewEvaluationArray<ValueArray*>(allocator, clipCount);
    inputs.m_MotionOutputs = NewEvaluationArray<MotionOutput*>(allocator, clipCount);
    inputs.m_HumanPoses = NewEvaluationArray<HumanPose*>(allocator, clipCount);
    inputs.m_Weights = NewEvaluationArray<float>(allocator, clipCount);
    if (inputs.m_Values == nullptr || inputs.m_MotionOutputs == nullptr || inputs.m_HumanPoses == nullptr ||
        inputs.m_Weights == nullptr)
        return false;
    // From here on a failure may leave later slots unfilled. They were value-made as null, and
    // DestroyBlendInputs visits them all the same.
    inputs.m_Count = clipCount;
    for (std::uint32_t i = 0; i < clipCount; ++i)
    {
        inputs.m_Values[i] = CreateValueArray(valuesConstant, allocator);
        if (inputs.m_Values[i] == nullptr)
            return false;
        if (humanoid || rootMotion)
        {
            inputs.m_MotionOutputs[i] = CreateMotionOutput(allocator);
            if (inputs.m_MotionOutputs[i] == nullptr)
                return false;
        }
        if (humanoid)
        {
            inputs.m_HumanPoses[i] = CreateHumanPose(allocator);
            if (inputs.m_HumanPoses[i] == nullptr)
                return false;
        }
    }
    return true;
}

// Releases what the slots point at before the arrays that hold the slots. A record whose arrays
// were only partly allocated has a count of 0, so the loop is skipped and the arrays that exist
// are still released. The final reset leaves no stale pointer or count behind.
void DestroyBlendInputs(LayerBlendInputs& inputs, BlobAllocator& allocator)
{
    for (std::uint32_t i = 0; i < inputs.m_Count; ++i)
    {
        DestroyValueArray(inputs.m_Values[i], allocator);
        ReleaseEvaluationBlock(allocator, inputs.m_MotionOutputs[i]);
        ReleaseEvaluationBlock(allocator, inputs.m_HumanPoses[i]);
    }
    ReleaseEvaluationBlock(allocator, inputs.m_Values);
    ReleaseEvaluationBlock(allocator, inputs.m_MotionOutputs);
    ReleaseEvaluationBlock(allocator, inputs.m_HumanPoses);
    ReleaseEvaluationBlock(allocator, inputs.m_Weights);
    inputs = LayerBlendInputs();
}
} // namespace

AvatarInput* CreateAvatarInput(BlobAllocator& allocator)
{
    return NewEvaluationRecord<AvatarInput>(allocator);
}

void DestroyAvatarInput(AvatarInput* input, BlobAllocator& allocator)
{
    if (input == nullptr)
        return;
    ReleaseEvaluationBlock(allocator, input->m_GotoStateRequest);
    allocator.Deallocate(input);
}

// The two cases exclude each other: a humanoid that also has a root-motion bone gets only the
// human poses. An avatar that fits neither case, or a humanoid without an avatar skeleton, gets a
// workspace without poses, which is still a success. The controller workspace pointer stays null
// for the caller to set.
AvatarWorkspace* CreateAvatarWorkspace(const AvatarConstant& avatar, BlobAllocator& allocator)
{
    AvatarWorkspace* workspace = NewEvaluationRecord<AvatarWorkspace>(allocator);
    if (workspace == nullptr)
        return nullptr;
    bool complete = true;
    const Skeleton* humanSkeleton = HumanSkeleton(avatar);
    const Skeleton* rootMotionSkeleton = avatar.m_RootMotionSkeleton.Get();
    if (AvatarConstantIsHumanoid(avatar))
    {
        if (!avatar.m_AvatarSkeleton.IsNull())
        {
            // If the second of the three poses fails, the && skips the third, whose pointer stays
            // null, and complete remains false to the end.
            for (SkeletonPose*& pose : workspace->m_HumanSkeletonPoses)
                complete = complete && (pose = CreateSkeletonPose(*humanSkeleton, allocator)) != nullptr;
            complete = complete && (workspace->m_HumanPose = CreateHumanPose(allocator)) != nullptr;
        }
    }
    else if (AvatarConstantHasRootMotion(avatar) && rootMotionSkeleton != nullptr)
    {
        for (SkeletonPose*& pose : workspace->m_RootMotionSkeletonPoses)
            complete = complete && (pose = CreateSkeletonPose(*rootMotionSkeleton, allocator)) != nullptr;
    }
    if (!complete)
    {
        DestroyAvatarWorkspace(workspace, allocator);
        return nullptr;
    }
    return workspace;
}

void DestroyAvatarWorkspace(AvatarWorkspace* workspace, BlobAllocator& allocator)
{
    if (workspace == nullptr)
        return;
    for (SkeletonPose* pose : workspace->m_HumanSkeletonPoses)
        DestroySkeletonPose(pose, allocator);
    ReleaseEvaluationBlock(allocator, workspace->m_HumanPose);
    for (SkeletonPose* pose : workspace->m_RootMotionSkeletonPoses)
        DestroySkeletonPose(pose, allocator);
    allocator.Deallocate(workspace);
}

// The poses here depend on AvatarConstantHasHuman, a weaker test than the humanoid one used for
// the workspaces: a human whose skeleton has no nodes still gets a motion output and both human
// poses.
AvatarOutput* CreateAvatarOutput(const AvatarConstant& avatar, bool hasTransformHierarchy, BlobAllocator& allocator)
{
    AvatarOutput* output = NewEvaluationRecord<AvatarOutput>(allocator);
    if (output == nullptr)
        return nullptr;
    const bool human = AvatarConstantHasHuman(avatar);
    bool complete = true;
    // A non-human avatar with a transform hierarchy gets no skeleton pose. Without a hierarchy, or
    // with a human, the pose is made as long as the skeleton has nodes.
    const Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    if (HasNodes(skeleton) && (!hasTransformHierarchy || human))
        complete = (output->m_SkeletonPose = CreateSkeletonPose(*skeleton, allocator)) != nullptr;
    if (complete && (AvatarConstantHasRootMotion(avatar) || human))
        complete = (output->m_MotionOutput = CreateMotionOutput(allocator)) != nullptr;
    if (complete && human)
        complete = (output->m_RootPose = CreateHumanPose(allocator)) != nullptr &&
                   (output->m_OutputPose = CreateHumanPose(allocator)) != nullptr;
    if (!complete)
    {
        DestroyAvatarOutput(output, allocator);
        return nullptr;
    }
    return output;
}

void DestroyAvatarOutput(AvatarOutput* output, BlobAllocator& allocator)
{
    if (output == nullptr)
        return;
    // CreateAvatarOutput leaves this array null and it is set later, but the output owns it from
    // then on, so it must come from the same allocator as the output.
    DestroyValueArray(output->m_Values, allocator);
    DestroySkeletonPose(output->m_SkeletonPose, allocator);
    ReleaseEvaluationBlock(allocator, output->m_MotionOutput);
    ReleaseEvaluationBlock(allocator, output->m_RootPose);
    ReleaseEvaluationBlock(allocator, output->m_OutputPose);
    allocator.Deallocate(output);
}

// Carries one success flag through all the steps: after a failure the later allocations are
// skipped, and the single check at the end releases whatever was made.
ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant& controller, const AvatarConstant& avatar,
                                               const AnimationSetBindings& bindings,
                                               const ValueArrayConstant& valuesConstant, BlobAllocator& allocator)
{
    // No clip set counts as zero clips. That skips the blend slots, clip evaluations and leaf
    // clips, while the layer output, the start and stop values and the masks are still made.
    const std::uint32_t clipCount = bindings.clipSet != nullptr ? bindings.clipSet->clipCount : 0;
    ControllerWorkspace* workspace = NewEvaluationRecord<ControllerWorkspace>(allocator);
    if (workspace == nullptr)
        return nullptr;
    const bool humanoid = AvatarConstantIsHumanoid(avatar);
    const bool rootMotion = AvatarConstantHasRootMotion(avatar);
    // The trigger bytes come first so that the state machine workspaces can point at them.
    const std::uint32_t triggers = CountBoolParameters(controller);
    workspace->m_TriggerConsumed = NewEvaluationArray<std::uint8_t>(allocator, triggers);
    bool complete = triggers == 0 || workspace->m_TriggerConsumed != nullptr;
    // The count drops to 0 along with a missing array, so it never promises bytes behind a null
    // pointer.
    workspace->m_TriggerCount = complete ? triggers : 0;
    complete = complete && CreateStateMachineParts(*workspace, controller, clipCount, allocator);

    const std::uint32_t motionSets = LargestMotionSetCount(controller);
    workspace->m_TimingWeights = complete ? NewEvaluationArray<float>(allocator, motionSets) : nullptr;
    complete = complete && (motionSets == 0 || workspace->m_TimingWeights != nullptr);
    workspace->m_TimingWeightCount = complete ? motionSets : 0;
    complete = complete && CreateBlendInputs(workspace->m_BlendInputs, humanoid, rootMotion, clipCount, valuesConstant,
                                             allocator);

    LayerOutput& layer = workspace->m_LayerOutput;
    complete = complete && (layer.m_Values = CreateValueArray(valuesConstant, allocator)) != nullptr;
    if (complete && (humanoid || rootMotion))
        complete = (layer.m_MotionOutput = CreateMotionOutput(allocator)) != nullptr;
    if (complete && humanoid)
        complete = (layer.m_HumanPose = CreateHumanPose(allocator)) != nullptr;

    complete = complete && (workspace->m_StartValues = CreateValueArray(valuesConstant, allocator)) != nullptr &&
               (workspace->m_StopValues = CreateValueArray(valuesConstant, allocator)) != nullptr;
    // The product is taken in 64 bits because it can exceed the 32-bit count. 70000 layers by
    // 70000 clips is 4900000000, which would wrap to 605032704 and give a buffer far too small;
    // here it is treated as a failed allocation instead.
    const std::uint64_t evaluations = std::uint64_t(controller.m_LayerArray.size()) * clipCount;
    if (complete && evaluations != 0)
    {
        workspace->m_ClipEvaluations =
            evaluations <= 0xFFFFFFFFu ? NewEvaluationArray<ClipEvaluation>(allocator, std::uint32_t(evaluations)) : nullptr;
        complete = workspace->m_ClipEvaluations != nullptr;
        workspace->m_ClipEvaluationCapacity = complete ? std::uint32_t(evaluations) : 0;
    }
    if (complete && clipCount != 0)
    {
        workspace->m_LeafClips = NewEvaluationArray<const ClipMuscleConstant*>(allocator, clipCount);
        complete = workspace->m_LeafClips != nullptr;
        // The loop below runs to this count, so after a failed allocation it does nothing rather
        // than write through null.
        workspace->m_LeafClipCount = complete ? clipCount : 0;
        // clipCount can be non-zero only when clipSet is set, so the pointer needs no test here.
        const ClipSetEntry* entries = bindings.clipSet->clips;
        for (std::uint32_t c = 0; c < workspace->m_LeafClipCount; ++c)
            workspace->m_LeafClips[c] = entries != nullptr ? entries[c].clipConstant : nullptr;
    }
    complete = complete && (workspace->m_ClipMask = CreateValueArrayMask(valuesConstant, allocator)) != nullptr &&
               (workspace->m_LayerMask = CreateValueArrayMask(valuesConstant, allocator)) != nullptr &&
               (workspace->m_Untouched = CreateValueArrayMask(valuesConstant, allocator)) != nullptr;
    if (!complete)
    {
        DestroyControllerWorkspace(workspace, allocator);
        return nullptr;
    }
    return workspace;
}

void DestroyControllerWorkspace(ControllerWorkspace* workspace, BlobAllocator& allocator)
{
    if (workspace == nullptr)
        return;
    // Slots of null machines, and slots not reached when creation failed, are passed on as null,
    // so both state machine destroy functions have to accept null.
    for (std::uint32_t i = 0; i < workspace->m_StateMachineCount; ++i)
    {
        DestroyStateMachineOutput(workspace->m_StateMachineOutputs[i], allocator);
        DestroyStateMachineWorkspace(workspace->m_StateMachineWorkspaces[i], allocator);
    }
    ReleaseEvaluationBlock(allocator, workspace->m_StateMachineOutputs);
    ReleaseEvaluationBlock(allocator, workspace->m_StateMachineWorkspaces);
    DestroyBlendInputs(workspace->m_BlendInputs, allocator);
    DestroyValueArray(workspace->m_LayerOutput.m_Values, allocator);
    ReleaseEvaluationBlock(allocator, workspace->m_LayerOutput.m_MotionOutput);
    ReleaseEvaluationBlock(allocator, workspace->m_LayerOutput.m_HumanPose);
    ReleaseEvaluationBlock(allocator, workspace->m_ClipEvaluations);
    ReleaseEvaluationBlock(allocator, workspace->m_TimingWeights);
    // Only the array of pointers goes. The clip constants it points at came from the clip set and
    // are not released here.
    ReleaseEvaluationBlock(allocator, workspace->m_LeafClips);
    DestroyValueArray(workspace->m_StartValues, allocator);
    DestroyValueArray(workspace->m_StopValues, allocator);
    DestroyValueArrayMask(workspace->m_ClipMask, allocator);
    DestroyValueArrayMask(workspace->m_LayerMask, allocator);
    DestroyValueArrayMask(workspace->m_Untouched, allocator);
    // Released once, after the state machine workspaces that share this pointer are gone.
    ReleaseEvaluationBlock(allocator, workspace->m_TriggerConsumed);
    allocator.Deallocate(workspace);
}
