#pragma once

// The records of a state machine inside a controller's blob: the conditions of a transition, the
// transition, the clips a state plays per motion set, the state and the state machine. They are
// built once and only read afterwards.
#include "Runtime/Humanoid/BlendTreeRecords.h"

#include <cstdint>

enum ConditionMode : std::uint32_t
{
    kConditionIf = 1,
    kConditionIfNot = 2,
    kConditionGreater = 3,
    kConditionLess = 4,
    kConditionExitTime = 5,
    kConditionEquals = 6,
    kConditionNotEqual = 7,
};

struct ConditionConstant
{
    std::uint32_t m_ConditionMode = kConditionIf;
    std::uint32_t m_EventID = 0;
    float m_EventThreshold = 0.0f;
    float m_ExitTime = 0.0f;

    static const char* GetTypeString() { return "ConditionConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ConditionMode, "m_ConditionMode");
        transfer.Transfer(m_EventID, "m_EventID");
        transfer.Transfer(m_EventThreshold, "m_EventThreshold");
        transfer.Transfer(m_ExitTime, "m_ExitTime");
    }
};

struct TransitionConstant
{
    BlobArray<OffsetPtr<ConditionConstant>> m_ConditionConstantArray;
    std::uint32_t m_DestinationState = 0;
    std::uint32_t m_ID = 0;
    std::uint32_t m_UserID = 0;
    float m_TransitionDuration = 0.0f;
    float m_TransitionOffset = 0.0f;
    bool m_Atomic = true;
    bool m_CanTransitionToSelf = false;

    static const char* GetTypeString() { return "TransitionConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ConditionConstantArray, "m_ConditionConstantArray");
        transfer.Transfer(m_DestinationState, "m_DestinationState");
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_UserID, "m_UserID");
        transfer.Transfer(m_TransitionDuration, "m_TransitionDuration");
        transfer.Transfer(m_TransitionOffset, "m_TransitionOffset");
        transfer.Transfer(m_Atomic, "m_Atomic");
        transfer.Transfer(m_CanTransitionToSelf, "m_CanTransitionToSelf");
        transfer.Align();
    }
};

// The clips of one state for one motion set, and where they start in the controller-wide leaf list.
struct LeafInfoConstant
{
    BlobArray<std::uint32_t> m_IDArray;
    std::uint32_t m_IndexOffset = 0;

    static const char* GetTypeString() { return "LeafInfoConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_IDArray, "m_IDArray");
        transfer.Transfer(m_IndexOffset, "m_IndexOffset");
    }
};

// The blend tree index and leaf arrays share one count, the number of motion sets; a stream keeps
// a count per array.
struct StateConstant
{
    BlobArray<OffsetPtr<TransitionConstant>> m_TransitionConstantArray;
    std::uint32_t m_MotionSetCount = 0;
    OffsetPtr<std::int32_t> m_BlendTreeConstantIndexArray;
    OffsetPtr<LeafInfoConstant> m_LeafInfoArray;
    BlobArray<OffsetPtr<BlendTreeConstant>> m_BlendTreeConstantArray;
    std::uint32_t m_NameID = 0;
    std::uint32_t m_PathID = 0;
    std::uint32_t m_TagID = 0;
    float m_Speed = 1.0f;
    float m_CycleOffset = 0.0f;
    bool m_IKOnFeet = true;
    bool m_Loop = false;
    bool m_Mirror = false;

    static const char* GetTypeString() { return "StateConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_TransitionConstantArray, "m_TransitionConstantArray");
        if constexpr (IsBlobLayoutTransfer<TransferFunction>())
        {
            transfer.Transfer(m_MotionSetCount, "m_MotionSetCount");
            TransferCountedPointer(transfer, m_MotionSetCount, m_BlendTreeConstantIndexArray,
                                   "m_BlendTreeConstantIndexArray");
            TransferCountedPointer(transfer, m_MotionSetCount, m_LeafInfoArray, "m_LeafInfoArray");
        }
        else
        {
            std::uint32_t indexCount = m_MotionSetCount;
            TransferCountedPointer(transfer, indexCount, m_BlendTreeConstantIndexArray, "m_BlendTreeConstantIndexArray");
            std::uint32_t leafCount = m_MotionSetCount;
            TransferCountedPointer(transfer, leafCount, m_LeafInfoArray, "m_LeafInfoArray");
            m_MotionSetCount = leafCount;
            // Stored counts that differ would let the shorter array be read past its end: the state
            // keeps the leaf count without arrays, which the validation pass refuses.
            if (indexCount != leafCount)
            {
                m_BlendTreeConstantIndexArray.Set(nullptr);
                m_LeafInfoArray.Set(nullptr);
            }
        }
        transfer.Transfer(m_BlendTreeConstantArray, "m_BlendTreeConstantArray");
        transfer.Transfer(m_NameID, "m_NameID");
        transfer.Transfer(m_PathID, "m_PathID");
        transfer.Transfer(m_TagID, "m_TagID");
        transfer.Transfer(m_Speed, "m_Speed");
        transfer.Transfer(m_CycleOffset, "m_CycleOffset");
        transfer.Transfer(m_IKOnFeet, "m_IKOnFeet");
        transfer.Transfer(m_Loop, "m_Loop");
        transfer.Transfer(m_Mirror, "m_Mirror");
        transfer.Align();
    }
};

struct StateMachineConstant
{
    BlobArray<OffsetPtr<StateConstant>> m_StateConstantArray;
    BlobArray<OffsetPtr<TransitionConstant>> m_AnyStateTransitionConstantArray;
    std::uint32_t m_DefaultState = 0;
    std::uint32_t m_MotionSetCount = 0;

    static const char* GetTypeString() { return "StateMachineConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StateConstantArray, "m_StateConstantArray");
        transfer.Transfer(m_AnyStateTransitionConstantArray, "m_AnyStateTransitionConstantArray");
        transfer.Transfer(m_DefaultState, "m_DefaultState");
        transfer.Transfer(m_MotionSetCount, "m_MotionSetCount");
    }
};
