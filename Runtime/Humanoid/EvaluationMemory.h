#pragma once

// Creation and release of the records an animator evaluates in: the memory kept from frame to
// frame (avatar and controller), and its motion outputs and poses. Records holding vectors or
// transforms are allocated with alignment 16, the others with 4. A failed allocation releases what
// was made and answers null; releasing null does nothing.
#include "Runtime/Humanoid/AnimatorMemory.h"
#include "Runtime/Humanoid/AvatarConstant.h"
#include "Runtime/Humanoid/ControllerRecords.h"

#include <new>

// A value-made record, and count value-made elements (null for 0), from allocator.
template <typename T>
T* NewEvaluationRecord(BlobAllocator& allocator)
{
    void* block = allocator.Allocate(sizeof(T), alignof(T) < 4 ? 4 : alignof(T));
    return block != nullptr ? new (block) T() : nullptr;
}
template <typename T>
T* NewEvaluationArray(BlobAllocator& allocator, std::uint32_t count)
{
    if (count == 0)
        return nullptr;
    void* block = allocator.Allocate(sizeof(T) * std::size_t(count), alignof(T) < 4 ? 4 : alignof(T));
    if (block == nullptr)
        return nullptr;
    T* elements = static_cast<T*>(block);
    for (std::uint32_t i = 0; i < count; ++i)
        new (elements + i) T();
    return elements;
}
inline void ReleaseEvaluationBlock(BlobAllocator& allocator, void* block)
{
    if (block != nullptr)
        allocator.Deallocate(block);
}

// Root motion: a root-motion bone. Human: a human record. Humanoid: a human whose skeleton has nodes.
bool AvatarConstantHasRootMotion(const AvatarConstant& avatar);
bool AvatarConstantHasHuman(const AvatarConstant& avatar);
bool AvatarConstantIsHumanoid(const AvatarConstant& avatar);

AvatarMemory* CreateAvatarMemory(BlobAllocator& allocator);
// The memory and what it references (its controller memory included).
void DestroyAvatarMemory(AvatarMemory* memory, BlobAllocator& allocator);

void ResetMotionOutput(MotionOutput& output);
MotionOutput* CreateMotionOutput(BlobAllocator& allocator);
HumanPose* CreateHumanPose(BlobAllocator& allocator);

// Layer weights at their defaults, parameters at the controller's defaults, one blending state per
// layer (values and mask over valuesConstant, the animation set's values; a motion output and a
// pose as the avatar needs them) and one memory per state machine.
ControllerMemory* CreateControllerMemory(const ControllerConstant& controller, const AvatarConstant& avatar,
                                         const ValueArrayConstant& valuesConstant, BlobAllocator& allocator);
void DestroyControllerMemory(ControllerMemory* memory, BlobAllocator& allocator);
