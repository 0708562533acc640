#pragma once

// The part of an animator's state that lives from frame to frame, as one tree of relocatable
// records: the avatar memory, the controller memory with one memory per state machine, the blend
// buffers of interrupted transitions, the layer weights and the parameter values. The tree can be
// laid out as one standalone block (recording, and playback copying a block back over the memory).
#include "Runtime/Animation/HumanPoseRecords.h"
#include "Runtime/Humanoid/StateMachine.h"
#include "Runtime/Humanoid/ValueArray.h"

#include <cstddef>
#include <cstdint>

// Root motion and placement of one evaluation. A new record holds identities and gravity weight 0.
struct alignas(16) MotionOutput
{
    static constexpr std::size_t kBlobAlignment = 16;

    xform m_DX;
    xform m_MotionX;
    xform m_MotionStartX;
    xform m_MotionStopX;
    xform m_PrevRootX;
    xform m_PrevLeftFootX;
    xform m_PrevRightFootX;
    // Where the target of a target match is at its end time.
    xform m_TargetX;
    float m_GravityWeight = 0.0f;

    static const char* GetTypeString() { return "MotionOutput"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_DX, "m_DX");
        transfer.Transfer(m_MotionX, "m_MotionX");
        transfer.Transfer(m_MotionStartX, "m_MotionStartX");
        transfer.Transfer(m_MotionStopX, "m_MotionStopX");
        transfer.Transfer(m_PrevRootX, "m_PrevRootX");
        transfer.Transfer(m_PrevLeftFootX, "m_PrevLeftFootX");
        transfer.Transfer(m_PrevRightFootX, "m_PrevRightFootX");
        transfer.Transfer(m_TargetX, "m_TargetX");
        transfer.Transfer(m_GravityWeight, "m_GravityWeight");
    }
};

// What an interrupted transition had reached, blended out over the next frames.
struct BlendingState
{
    OffsetPtr<ValueArray> m_DynamicValuesBlending;
    OffsetPtr<ValueArrayMask> m_DynamicValuesBlendingMask;
    OffsetPtr<MotionOutput> m_MotionBlending;
    OffsetPtr<HumanPose> m_HumanPoseBlending;
    float m_BlendFactor = 0.0f;

    static const char* GetTypeString() { return "BlendingState"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_DynamicValuesBlending, "m_DynamicValuesBlending");
        transfer.Transfer(m_DynamicValuesBlendingMask, "m_DynamicValuesBlendingMask");
        transfer.Transfer(m_MotionBlending, "m_MotionBlending");
        transfer.Transfer(m_HumanPoseBlending, "m_HumanPoseBlending");
        transfer.Transfer(m_BlendFactor, "m_BlendFactor");
    }
};

struct ControllerMemory
{
    std::uint32_t m_StateMachineCount = 0;
    OffsetPtr<OffsetPtr<StateMachineMemory>> m_StateMachineMemory;
    std::uint32_t m_LayerCount = 0;
    // One per layer, like the layer weights.
    OffsetPtr<BlendingState> m_InteruptedTransitionsBlendingStateArray;
    OffsetPtr<float> m_LayerWeights;
    // The controller's parameter values.
    OffsetPtr<ValueArray> m_Values;

    static const char* GetTypeString() { return "ControllerMemory"; }
    // Laid out by the blob writer only (the layer count sizes two arrays).
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static_assert(IsBlobLayoutTransfer<TransferFunction>(), "laid out by the blob writer only");
        transfer.Transfer(m_StateMachineCount, "m_StateMachineCount");
        TransferCountedPointer(transfer, m_StateMachineCount, m_StateMachineMemory, "m_StateMachineMemory");
        transfer.Transfer(m_LayerCount, "m_LayerCount");
        TransferCountedPointer(transfer, m_LayerCount, m_InteruptedTransitionsBlendingStateArray,
                               "m_InteruptedTransitionsBlendingStateArray");
        TransferCountedPointer(transfer, m_LayerCount, m_LayerWeights, "m_LayerWeights");
        transfer.Transfer(m_Values, "m_Values");
    }
};

// The root. A new record holds no controller memory, identity transforms, pivot 0 with weight 0.5,
// and waits for its first evaluation.
struct alignas(16) AvatarMemory
{
    static constexpr std::size_t kBlobAlignment = 16;

    OffsetPtr<ControllerMemory> m_ControllerMemory;
    // The game object's root in world space.
    xform m_AvatarX;
    xform m_LeftFootX;
    xform m_RightFootX;
    float4 m_Pivot;
    float m_PivotWeight = 0.5f;
    bool m_FirstEval = true;
    bool m_SkeletonPoseOutputReady = false;

    static const char* GetTypeString() { return "AvatarMemory"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ControllerMemory, "m_ControllerMemory");
        transfer.Transfer(m_AvatarX, "m_AvatarX");
        transfer.Transfer(m_LeftFootX, "m_LeftFootX");
        transfer.Transfer(m_RightFootX, "m_RightFootX");
        transfer.Transfer(m_Pivot, "m_Pivot");
        transfer.Transfer(m_PivotWeight, "m_PivotWeight");
        transfer.Transfer(m_FirstEval, "m_FirstEval");
        transfer.Transfer(m_SkeletonPoseOutputReady, "m_SkeletonPoseOutputReady");
    }
};

// A standalone deep copy of the tree in one block (alignment 16) from allocator, its byte size
// through size. Null (size still reported) when the allocator fails. The block keeps working when
// copied byte for byte to any 16-byte aligned address.
AvatarMemory* CopyAvatarMemory(const AvatarMemory& memory, BlobAllocator& allocator, std::size_t& size);
