#pragma once

// State machine stepping: once per frame a state machine advances the normalized time of its
// current state, tests the transitions that may leave it, starts a transition or a requested jump,
// advances a running transition and ends it, and publishes which leaves of which states play with
// which weights. Also the lookups script queries use, the creation and release of the per-state-
// machine memory, output and workspace, and the in-memory construction of state constants.
#include "Runtime/Humanoid/BlendTreeEvaluation.h"
#include "Runtime/Humanoid/SkeletonRecords.h"
#include "Runtime/Humanoid/StateMachineRecords.h"

#include <cstdint>

// Transition identifiers: below this an index into the current state's transitions, from it an
// any-state transition, and the cross-fade of a request (no transition record).
constexpr std::uint32_t kAnyStateTransitionBase = 20000;
constexpr std::uint32_t kRequestTransitionId = 30000;

struct StateMachineMemory
{
    std::uint32_t m_MotionSetCount = 0;
    OffsetPtr<float> m_MotionSetAutoWeightArray;
    std::uint32_t m_CurrentStateIndex = 0;
    std::uint32_t m_NextStateIndex = 0;
    std::uint32_t m_TransitionId = 0;
    float m_CurrentStatePreviousTime = 0.0f;
    float m_NextStatePreviousTime = 0.0f;
    float m_CurrentStateDuration = 0.0f;
    float m_NextStateDuration = 0.0f;
    float m_ExitStateDuration = 0.0f;
    float m_TransitionTime = 0.0f;
    float m_TransitionDuration = 0.0f;
    float m_TransitionOffset = 0.0f;
    bool m_InInterruptedTransition = false;
    bool m_InTransition = false;
    bool m_ActiveGotoState = false;

    static const char* GetTypeString() { return "StateMachineMemory"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static_assert(IsBlobLayoutTransfer<TransferFunction>(), "laid out by the blob writer only");
        transfer.Transfer(m_MotionSetCount, "m_MotionSetCount");
        TransferCountedPointer(transfer, m_MotionSetCount, m_MotionSetAutoWeightArray, "m_MotionSetAutoWeightArray");
        transfer.Transfer(m_CurrentStateIndex, "m_CurrentStateIndex");
        transfer.Transfer(m_NextStateIndex, "m_NextStateIndex");
        transfer.Transfer(m_TransitionId, "m_TransitionId");
        transfer.Transfer(m_CurrentStatePreviousTime, "m_CurrentStatePreviousTime");
        transfer.Transfer(m_NextStatePreviousTime, "m_NextStatePreviousTime");
        transfer.Transfer(m_CurrentStateDuration, "m_CurrentStateDuration");
        transfer.Transfer(m_NextStateDuration, "m_NextStateDuration");
        transfer.Transfer(m_ExitStateDuration, "m_ExitStateDuration");
        transfer.Transfer(m_TransitionTime, "m_TransitionTime");
        transfer.Transfer(m_TransitionDuration, "m_TransitionDuration");
        transfer.Transfer(m_TransitionOffset, "m_TransitionOffset");
        transfer.Transfer(m_InInterruptedTransition, "m_InInterruptedTransition");
        transfer.Transfer(m_InTransition, "m_InTransition");
        transfer.Transfer(m_ActiveGotoState, "m_ActiveGotoState");
    }
};

// A jump a script asked for (state hash 0: the current state to a normalized time). The carried
// exit offset (seconds) is written and cleared by the stepping only.
struct GotoStateRequest
{
    std::uint32_t m_StateID = 0;
    float m_NormalizedTime = 0.0f;
    float m_TransitionDuration = 0.0f;
    float m_TransitionTime = 0.0f;
    float m_CarriedExitOffset = 0.0f;
};

struct StateMachineInput
{
    float m_DeltaTime = 0.0f;
    const ValueArray* m_Values = nullptr;
    const float* m_TimingWeights = nullptr; // one per motion set
    GotoStateRequest* m_GotoStateRequest = nullptr;
};

// The clips of the controller-wide leaf list (the animation set's clip table), for clip lengths.
struct StateMachineLeafClips
{
    const ClipMuscleConstant* const* m_Clips = nullptr;
    std::uint32_t m_Count = 0;
};

// The leaves of one motion set of one state.
struct LeafList
{
    std::uint32_t m_Count = 0;
    std::uint32_t m_Capacity = 0;
    std::uint32_t* m_ClipIndexArray = nullptr;
    float* m_WeightArray = nullptr;
    bool* m_ReverseArray = nullptr;
    bool* m_MirrorArray = nullptr;
    float* m_CycleOffsetArray = nullptr;
};

struct StateOutput
{
    LeafList* m_LeafListArray = nullptr; // one per motion set
    float m_Time = 0.0f;
    float m_PreviousTime = 0.0f;
    bool m_IKOnFeet = false;
};

struct StateMachineOutput
{
    float m_BlendFactor = 0.0f;
    StateOutput m_Source;
    StateOutput m_Destination;
    std::uint32_t m_MotionSetCount = 0;
};

// Per motion set: the parameters record, output and workspace of its blend tree evaluation.
struct BlendTreeSlots
{
    std::uint32_t m_Count = 0;
    BlendTreeMemory** m_Memories = nullptr;
    BlendTreeOutput** m_Outputs = nullptr;
    BlendTreeWorkspace** m_Workspaces = nullptr;
};

// The caller fills the parameters' description and the trigger-consumed bytes (one per bool or
// trigger parameter, m_TriggerCount of them).
struct StateMachineWorkspace
{
    BlendTreeSlots* m_Slots = nullptr;
    const ValueArrayConstant* m_Values = nullptr;
    std::uint8_t* m_TriggerConsumed = nullptr;
    std::uint32_t m_TriggerCount = 0;
};

struct ConditionContext
{
    const ValueArray* m_Values = nullptr;
    float m_Time = 0.0f;
    float m_PreviousTime = 0.0f;
};

struct ConditionResult
{
    bool m_Passed = false;
    float m_ExitOvershoot = 0.0f; // normalized time past a passing exit-time test
};

void EvaluateStateMachine(const StateMachineConstant& constant, const StateMachineInput& input,
                          StateMachineOutput& output, StateMachineMemory& memory, StateMachineWorkspace& workspace,
                          const StateMachineLeafClips& clips);
// One state into output; its duration in seconds through duration.
void EvaluateState(const ValueArrayConstant* values, const StateConstant& state, const StateMachineInput& input,
                   StateMachineMemory& memory, StateOutput& output, std::uint32_t motionSetCount, float& duration,
                   BlendTreeSlots& slots, bool isSource, const StateMachineLeafClips& clips);
// The leaves of every motion set of state into output; returns the blended length of its motion in
// seconds at speed 1.
float EvaluateStateBlendTrees(const StateConstant& state, StateOutput& output, std::uint32_t motionSetCount,
                              BlendTreeSlots& slots, const ValueArrayConstant* values, const StateMachineInput& input,
                              float weightFactor, const StateMachineLeafClips& clips);
void EvaluateTransitionConditions(const TransitionConstant& transition, const ConditionContext& context,
                                  ConditionResult& result, const ValueArrayConstant* values);

// The first state whose path or name hash is hash, or -1.
std::int32_t FindStateIndex(const StateMachineConstant& constant, std::uint32_t hash);
// The transition an identifier names, null for a request cross-fade or an identifier out of range.
const TransitionConstant* GetTransitionConstant(const StateMachineConstant& constant, const StateConstant& state,
                                                std::uint32_t transitionId);

// Null when the allocator fails; destroying null does nothing.
StateMachineMemory* CreateStateMachineMemory(const StateMachineConstant& constant, BlobAllocator& allocator);
void DestroyStateMachineMemory(StateMachineMemory* memory, BlobAllocator& allocator);
StateMachineOutput* CreateStateMachineOutput(const StateMachineConstant& constant, std::uint32_t leafCapacity,
                                             BlobAllocator& allocator);
void DestroyStateMachineOutput(StateMachineOutput* output, BlobAllocator& allocator);
StateMachineWorkspace* CreateStateMachineWorkspace(const StateMachineConstant& constant, std::uint32_t leafCapacity,
                                                   BlobAllocator& allocator);
void DestroyStateMachineWorkspace(StateMachineWorkspace* workspace, BlobAllocator& allocator);

// A state over blendTrees[i] for motion set i (null for none), its leaf lists filled from the
// trees; index offsets are numbered later by the controller.
StateConstant* CreateStateConstant(TransitionConstant* const* transitions, std::uint32_t transitionCount, float speed,
                                   bool ikOnFeet, bool mirror, float cycleOffset,
                                   BlendTreeConstant* const* blendTrees, std::uint32_t motionSetCount,
                                   std::uint32_t nameID, std::uint32_t pathID, std::uint32_t tagID, bool loop,
                                   BlobAllocator& allocator);
StateMachineConstant* CreateStateMachineConstant(StateConstant* const* states, std::uint32_t stateCount,
                                                 std::uint32_t defaultState,
                                                 TransitionConstant* const* anyStateTransitions,
                                                 std::uint32_t anyStateTransitionCount, std::uint32_t motionSetCount,
                                                 BlobAllocator& allocator);

// Stored state constants of older data name their path hash "m_ID".
void RegisterStateConstantRenamedFields();
