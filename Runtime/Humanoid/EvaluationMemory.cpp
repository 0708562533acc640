/*
 * Builds and releases the per-animator memory that controller evaluation keeps between frames.
 * Creation allocates the block, its state machine and layer arrays and the parameter store, then
 * fills each layer and each state machine until one allocation fails. A failure at any step hands
 * the partial block to the same destroy function that ordinary release uses, so callers get either
 * a complete memory or null. What a layer is given depends on the avatar tests below, and
 * everything must be released through the allocator that made it.
 */
#include "Runtime/Humanoid/EvaluationMemory.h"

#include <cmath>
#include <new>

namespace
{
// A store with no values when the controller describes none.
ValueArray* CreateParameters(const ControllerConstant& controller, BlobAllocator& allocator)
{
    // The controller's values are shared constants, so the animator gets its own store that starts
    // from a copy of the defaults. Null comes back only when the allocation failed; a controller
    // without a description still yields a store.
    const ValueArrayConstant* constant = controller.m_Values.Get();
    ValueArray* values = constant != nullptr ? CreateValueArray(*constant, allocator) : NewEvaluationRecord<ValueArray>(allocator);
    if (values != nullptr && !controller.m_DefaultValues.IsNull())
        ValueArrayCopy(*controller.m_DefaultValues, *values);
    return values;
}

// Gives one layer its blending buffers, sized by the avatar's value layout rather than by the
// controller's parameters. On false, the buffers made so far stay attached to the state for the
// caller to release.
bool FillBlendingState(BlendingState& state, const AvatarConstant& avatar, const ValueArrayConstant& valuesConstant,
                       BlobAllocator& allocator)
{
    state.m_DynamicValuesBlending.Set(CreateValueArray(valuesConstant, allocator));
    state.m_DynamicValuesBlendingMask.Set(CreateValueArrayMask(valuesConstant, allocator));
    if (state.m_DynamicValuesBlending.IsNull() || state.m_DynamicValuesBlendingMask.IsNull())
        return false;
    const bool humanoid = AvatarConstantIsHumanoid(avatar);
    // A humanoid needs the motion buffer even without a root motion bone; an avatar with neither
    // keeps both this and the pose pointer unset.
    if (humanoid || AvatarConstantHasRootMotion(avatar))
    {
        state.m_MotionBlending.Set(CreateMotionOutput(allocator));
        if (state.m_MotionBlending.IsNull())
            return false;
    }
    if (humanoid)
    {
        state.m_HumanPoseBlending.Set(CreateHumanPose(allocator));
        if (state.m_HumanPoseBlending.IsNull())
            return false;
    }
    return true;
}
} // namespace

bool AvatarConstantHasRootMotion(const AvatarConstant& avatar)
{
    // An index of -1 means no bone; 0 is a valid one.
    return avatar.m_RootMotionBoneIndex != -1;
}

bool AvatarConstantHasHuman(const AvatarConstant& avatar)
{
    return !avatar.m_Human.IsNull();
}

// Stricter than having a human record: its skeleton must also exist and hold at least one node.
bool AvatarConstantIsHumanoid(const AvatarConstant& avatar)
{
    const Human* human = avatar.m_Human.Get();
    const Skeleton* skeleton = human != nullptr ? human->m_Skeleton.Get() : nullptr;
    return skeleton != nullptr && skeleton->m_Count >= 1;
}

AvatarMemory* CreateAvatarMemory(BlobAllocator& allocator)
{
    return NewEvaluationRecord<AvatarMemory>(allocator);
}

void DestroyAvatarMemory(AvatarMemory* memory, BlobAllocator& allocator)
{
    if (memory == nullptr)
        return;
    // The controller memory goes first because its pointer is stored in the block released next.
    // An avatar memory that has none is fine, as the callee returns on null.
    DestroyControllerMemory(memory->m_ControllerMemory.Get(), allocator);
    allocator.Deallocate(memory);
}

void ResetMotionOutput(MotionOutput& output)
{
    output = MotionOutput();
}

MotionOutput* CreateMotionOutput(BlobAllocator& allocator)
{
    return NewEvaluationRecord<MotionOutput>(allocator);
}

HumanPose* CreateHumanPose(BlobAllocator& allocator)
{
    return NewEvaluationRecord<HumanPose>(allocator);
}

ControllerMemory* CreateControllerMemory(const ControllerConstant& controller, const AvatarConstant& avatar,
                                         const ValueArrayConstant& valuesConstant, BlobAllocator& allocator)
{
    ControllerMemory* memory = NewEvaluationRecord<ControllerMemory>(allocator);
    if (memory == nullptr)
        return nullptr;
    const std::uint32_t stateMachineCount = controller.m_StateMachineArray.size();
    const std::uint32_t layerCount = controller.m_LayerArray.size();
    // Counts are set only with their arrays, so that a half-made memory releases cleanly.
    OffsetPtr<StateMachineMemory>* machines = NewEvaluationArray<OffsetPtr<StateMachineMemory>>(allocator, stateMachineCount);
    memory->m_StateMachineMemory.Set(machines);
    memory->m_StateMachineCount = machines != nullptr ? stateMachineCount : 0;
    BlendingState* blending = NewEvaluationArray<BlendingState>(allocator, layerCount);
    float* weights = NewEvaluationArray<float>(allocator, layerCount);
    memory->m_InteruptedTransitionsBlendingStateArray.Set(blending);
    memory->m_LayerWeights.Set(weights);
    // Two arrays share this count, so it is set only when both exist. With 3 layers and a failed
    // weights array it stays 0, which differs from 3 and marks the memory incomplete; with no
    // layers, 0 equals 0 and null arrays are no failure.
    memory->m_LayerCount = blending != nullptr && weights != nullptr ? layerCount : 0;
    memory->m_Values.Set(CreateParameters(controller, allocator));
    bool complete = memory->m_StateMachineCount == stateMachineCount && memory->m_LayerCount == layerCount &&
                    !memory->m_Values.IsNull();

    for (std::uint32_t i = 0; complete && i < layerCount; ++i)
    {
        const LayerConstant* layer = controller.m_LayerArray[i].Get();
        // A stored weight that is not finite would put NaN into every value the layer blends in.
        weights[i] = layer != nullptr && std::isfinite(layer->m_DefaultWeight) ? layer->m_DefaultWeight : 0.0f;
        // Runs for a null layer too, which gets weight 0 but full buffers, so indices match the
        // controller's layers.
        complete = FillBlendingState(blending[i], avatar, valuesConstant, allocator);
    }
    for (std::uint32_t i = 0; complete && i < stateMachineCount; ++i)
    {
        const StateMachineConstant* constant = controller.m_StateMachineArray[i].Get();
        // A missing state machine leaves a null entry at its index and does not count as a
        // failure.
        if (constant == nullptr)
            continue;
        machines[i].Set(CreateStateMachineMemory(*constant, allocator));
        complete = !machines[i].IsNull();
    }
    if (!complete)
    {
        DestroyControllerMemory(memory, allocator);
        return nullptr;
    }
    return memory;
}

void DestroyControllerMemory(ControllerMemory* memory, BlobAllocator& allocator)
{
    if (memory == nullptr)
        return;
    BlendingState* blending = memory->m_InteruptedTransitionsBlendingStateArray.Get();
    // After a failed creation this also visits layers that were never filled, so it relies on
    // their pointers having started as null.
    for (std::uint32_t i = 0; blending != nullptr && i < memory->m_LayerCount; ++i)
    {
        DestroyValueArray(blending[i].m_DynamicValuesBlending.Get(), allocator);
        DestroyValueArrayMask(blending[i].m_DynamicValuesBlendingMask.Get(), allocator);
        ReleaseEvaluationBlock(allocator, blending[i].m_MotionBlending.Get());
        ReleaseEvaluationBlock(allocator, blending[i].m_HumanPoseBlending.Get());
    }
    OffsetPtr<StateMachineMemory>* machines = memory->m_StateMachineMemory.Get();
    for (std::uint32_t i = 0; machines != nullptr && i < memory->m_StateMachineCount; ++i)
        DestroyStateMachineMemory(machines[i].Get(), allocator);
    DestroyValueArray(memory->m_Values.Get(), allocator);
    ReleaseEvaluationBlock(allocator, memory->m_LayerWeights.Get());
    // The arrays are released only after the loops above, which read the owned pointers out of
    // them.
    ReleaseEvaluationBlock(allocator, blending);
    ReleaseEvaluationBlock(allocator, machines);
    allocator.Deallocate(memory);
}
