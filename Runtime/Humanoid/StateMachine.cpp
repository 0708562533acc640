/*
 * Steps a state machine by one frame. The current state is evaluated first, which advances its
 * normalized time and turns its blend trees into leaf lists; the transition conditions are then
 * tested against the times this step published. A script's request or a passing transition makes
 * the memory name a next state, which is evaluated into the destination output while the
 * transition time grows, and at 1 the next state becomes the current one. The memory carries all
 * of this from frame to frame. Source and destination share one set of blend tree slots, so the
 * leaves of one state are copied out before the other is evaluated.
 */
#include "Runtime/Humanoid/StateMachine.h"

#include "Runtime/Humanoid/ValueArray.h"

#include <algorithm>
#include <cmath>

namespace
{
// A stored speed that is NaN would make the state's duration NaN: its time would never move (no
// exit time is ever reached) and every start time carried from it would be NaN. Such a state plays
// at the default speed.
float StateSpeed(const StateConstant& state)
{
    return std::isnan(state.m_Speed) ? 1.0f : state.m_Speed;
}

// The value record a condition or trigger names, or null.
const ValueConstant* FindValue(const ValueArrayConstant* values, std::uint32_t id)
{
    const std::int32_t index = FindValueIndex(values, id);
    return index < 0 ? nullptr : &values->m_ValueArray[index];
}

// The index comes from stored data, so it is checked against the array the caller picked. On
// false, value keeps what it held and the condition that asked fails.
template <typename T>
bool ReadPart(const BlobArray<T>& part, std::uint32_t index, T& value)
{
    if (index >= part.size())
        return false;
    value = part[index];
    return true;
}

// Passes when the step from the previous to the current time crosses exitTime. The interval
// excludes its start and includes its end, so two steps in a row cannot both pass for the same
// crossing. The overshoot is how far the time has run past it.
bool TestExitTime(float exitTime, const ConditionContext& context, float& overshoot)
{
    const float c = context.m_Time;
    const float p = context.m_PreviousTime;
    // An exit time above 1 is compared with the unwrapped time and so is crossed once, in a later
    // loop; one up to 1 is compared with the fraction and can pass again in each loop.
    if (exitTime > 1.0f)
    {
        if (p < exitTime && exitTime <= c)
        {
            overshoot = c - exitTime;
            return true;
        }
        return false;
    }
    const float a = std::fmod(p, 1.0f);
    const float b = std::fmod(c, 1.0f);
    // The step wrapped into a new loop, so both sides of the wrap are tested. From 0.9 to 1.2
    // gives a = 0.9 and b = 0.2: exit time 0.1 lies in (-0.1, 0.2] with overshoot 0.1, and 0.95
    // lies in (0.9, 1.2] with overshoot 0.25. Exit time 1 is met by the second test when the time
    // reaches 1.
    if (b < a)
    {
        if (a - 1.0f < exitTime && exitTime <= b)
        {
            overshoot = b - exitTime;
            return true;
        }
        if (a < exitTime && exitTime <= b + 1.0f)
        {
            overshoot = b + 1.0f - exitTime;
            return true;
        }
        return false;
    }
    if (a < exitTime && exitTime <= b)
    {
        overshoot = b - exitTime;
        return true;
    }
    return false;
}

// A mode out of range, absent values, an unknown parameter and an index past its array all count
// as a failed condition. Only the exit-time test writes overshoot.
bool TestCondition(const ConditionConstant& condition, const ConditionContext& context,
                   const ValueArrayConstant* values, float& overshoot)
{
    if (condition.m_ConditionMode == kConditionExitTime)
        return TestExitTime(condition.m_ExitTime, context, overshoot);
    if (condition.m_ConditionMode < kConditionIf || condition.m_ConditionMode > kConditionNotEqual ||
        context.m_Values == nullptr)
        return false;
    const ValueConstant* value = FindValue(values, condition.m_EventID);
    if (value == nullptr)
        return false;
    const ValueArray& parameters = *context.m_Values;
    switch (condition.m_ConditionMode)
    {
    case kConditionIf:
    case kConditionIfNot:
    {
        // The parameter's type is not looked at here: a trigger is read from the bool values by
        // its index just like a bool.
        bool flag = false;
        if (!ReadPart(parameters.m_BoolValues, value->m_Index, flag))
            return false;
        return condition.m_ConditionMode == kConditionIf ? flag : !flag;
    }
    case kConditionGreater:
    case kConditionLess:
    {
        float v = 0.0f;
        std::int32_t i = 0;
        // The type selects the array that m_Index refers to. An int is compared as a float because
        // the threshold is one; any other type fails.
        if (value->m_Type == kValueFloat)
        {
            if (!ReadPart(parameters.m_FloatValues, value->m_Index, v))
                return false;
        }
        else if (value->m_Type == kValueInt && ReadPart(parameters.m_IntValues, value->m_Index, i))
            v = static_cast<float>(i);
        else
            return false;
        // Both comparisons are strict, so a value equal to the threshold passes neither, and
        // neither does NaN.
        return condition.m_ConditionMode == kConditionGreater ? v > condition.m_EventThreshold
                                                              : v < condition.m_EventThreshold;
    }
    // The remaining modes compare an integer and read the int values whatever the parameter's type
    // is.
    default:
    {
        std::int32_t i = 0;
        if (!ReadPart(parameters.m_IntValues, value->m_Index, i))
            return false;
        const bool equal = static_cast<float>(i) == condition.m_EventThreshold;
        return condition.m_ConditionMode == kConditionEquals ? equal : !equal;
    }
    }
}

// Writes the entries of one blend tree output into a leaf list, matching each entry's clip with
// the state's leaf list of that motion set, in order and never going back.
void CollectLeaves(const StateConstant& state, const LeafInfoConstant& leaves, const BlendTreeOutput& tree,
                   float weightFactor, LeafList& list)
{
    std::uint32_t search = 0;
    const std::uint32_t ids = leaves.m_IDArray.size();
    for (std::uint32_t e = 0; e < tree.m_Capacity; ++e)
    {
        const BlendTreeLeafOutput& entry = tree.m_Entries[e];
        // The first entry without a clip ends the tree's output; nothing after it is read.
        if (entry.m_ClipID == kNoBlendTreeClip)
            break;
        if (list.m_Count >= list.m_Capacity)
            break;
        // The slot at n is filled before the clip is matched and counts only once m_Count moves
        // past it. An entry without a match leaves the count alone, so the next one overwrites the
        // slot.
        const std::uint32_t n = list.m_Count;
        list.m_WeightArray[n] = entry.m_Weight * weightFactor;
        // Two reversals cancel out: a reversed entry in a state with negative speed plays forward.
        // Mirroring combines the same way.
        list.m_ReverseArray[n] = entry.m_Reverse != (StateSpeed(state) < 0.0f);
        list.m_MirrorArray[n] = entry.m_Mirror != state.m_Mirror;
        list.m_CycleOffsetArray[n] = entry.m_CycleOffset + state.m_CycleOffset;
        // The search resumes behind the last match so that a clip used twice gets two different
        // leaves. With identifiers A, B, A, an index offset of 10 and entries A, B, A, the clip
        // indices are 10, 11 and 12.
        std::uint32_t k = search;
        while (k < ids && leaves.m_IDArray[k] != entry.m_ClipID)
            ++k;
        if (k == ids)
        {
            // With the search at the end, the entries that follow find no match either.
            search = ids;
            continue;
        }
        list.m_ClipIndexArray[n] = k + leaves.m_IndexOffset;
        list.m_Count = n + 1;
        search = k + 1;
    }
}

// The smallest of the three counts, so that a set index below it is valid in the constant, the
// output and the slots alike; 0 without slots.
std::uint32_t MotionSets(const StateMachineConstant& constant, const StateMachineOutput& output,
                         const BlendTreeSlots* slots)
{
    std::uint32_t sets = std::min(constant.m_MotionSetCount, output.m_MotionSetCount);
    return slots != nullptr ? std::min(sets, slots->m_Count) : 0;
}

bool HasLeaves(const StateOutput& output, std::uint32_t set)
{
    return output.m_LeafListArray[set].m_Count != 0;
}

// Marks the triggers a finished transition consumed.
void ConsumeTriggers(const TransitionConstant* transition, const StateMachineWorkspace& workspace)
{
    if (transition == nullptr || workspace.m_TriggerConsumed == nullptr)
        return;
    for (const OffsetPtr<ConditionConstant>& condition : transition->m_ConditionConstantArray)
    {
        // Only a condition that needs the trigger set uses it up; one that passes on an unset
        // trigger has nothing to consume.
        if (condition.IsNull() || condition->m_ConditionMode != kConditionIf)
            continue;
        const ValueConstant* value = FindValue(workspace.m_Values, condition->m_EventID);
        // Bools share the condition mode with triggers, so the type decides: a bool keeps its
        // value after the transition.
        if (value != nullptr && value->m_Type == kValueTrigger && value->m_Index < workspace.m_TriggerCount)
            workspace.m_TriggerConsumed[value->m_Index] = 1;
    }
}
} // namespace

// All conditions must pass, and a null record counts as failed. A transition without conditions
// never passes. The overshoot has meaning only together with m_Passed, since an exit-time test may
// pass and write it before a later condition fails.
void EvaluateTransitionConditions(const TransitionConstant& transition, const ConditionContext& context,
                                  ConditionResult& result, const ValueArrayConstant* values)
{
    result.m_ExitOvershoot = 0.0f;
    result.m_Passed = transition.m_ConditionConstantArray.size() != 0;
    for (const OffsetPtr<ConditionConstant>& condition : transition.m_ConditionConstantArray)
    {
        if (!result.m_Passed)
            break;
        result.m_Passed = !condition.IsNull() && TestCondition(*condition, context, values, result.m_ExitOvershoot);
    }
}

std::int32_t FindStateIndex(const StateMachineConstant& constant, std::uint32_t hash)
{
    const std::uint32_t count = constant.m_StateConstantArray.size();
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const StateConstant* state = constant.m_StateConstantArray[i].Get();
        // Path and name are compared in the same pass, so an earlier state that matches by name
        // wins over a later one that matches by path.
        if (state != nullptr && (state->m_PathID == hash || state->m_NameID == hash))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

// Identifiers below the any-state base index the transitions of the state passed in, so that must
// be the state the transition leaves. 20003 is any-state transition 3, and 30000, the request
// cross-fade, gives null.
const TransitionConstant* GetTransitionConstant(const StateMachineConstant& constant, const StateConstant& state,
                                                std::uint32_t transitionId)
{
    if (transitionId < kAnyStateTransitionBase)
        return transitionId < state.m_TransitionConstantArray.size()
                   ? state.m_TransitionConstantArray[transitionId].Get()
                   : nullptr;
    const std::uint32_t any = transitionId - kAnyStateTransitionBase;
    if (transitionId < kRequestTransitionId && any < constant.m_AnyStateTransitionConstantArray.size())
        return constant.m_AnyStateTransitionConstantArray[any].Get();
    return nullptr;
}

// Leaves are appended to the lists of output, so the caller must have set their counts to 0, as
// EvaluateState does.
float EvaluateStateBlendTrees(const StateConstant& state, StateOutput& output, std::uint32_t motionSetCount,
                              BlendTreeSlots& slots, const ValueArrayConstant* values, const StateMachineInput& input,
                              float weightFactor, const StateMachineLeafClips& clips)
{
    const std::uint32_t sets = std::min({state.m_MotionSetCount, motionSetCount, slots.m_Count});
    if (state.m_BlendTreeConstantIndexArray.IsNull() || state.m_LeafInfoArray.IsNull())
        return 0.0f;
    const auto treeOf = [&](std::uint32_t set) -> const BlendTreeConstant* {
        // A negative index marks a motion set without a tree. Such a set adds no leaves and no
        // length, and does not reduce the share of the sets below it.
        const std::int32_t index = state.m_BlendTreeConstantIndexArray[set];
        if (index < 0 || static_cast<std::uint32_t>(index) >= state.m_BlendTreeConstantArray.size())
            return nullptr;
        return state.m_BlendTreeConstantArray[index].Get();
    };
    const auto timing = [&](std::uint32_t set) {
        return input.m_TimingWeights != nullptr ? input.m_TimingWeights[set] : 1.0f;
    };
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < sets; ++i)
    {
        const BlendTreeConstant* tree = treeOf(i);
        if (tree == nullptr)
            continue;
        // The slot's memory, output and workspace are reused by every state evaluated in this set,
        // so the parameters are pointed at the current values each time and the leaves are
        // collected right after the evaluation.
        BlendTreeMemory& parameters = *slots.m_Memories[i];
        parameters.m_Values = values;
        parameters.m_Parameters = input.m_Values;
        const LeafInfoConstant& leaves = state.m_LeafInfoArray[i];
        EvaluateBlendTree(*tree, parameters, *slots.m_Outputs[i], *slots.m_Workspaces[i], clips.m_Clips, clips.m_Count,
                          leaves.m_IndexOffset);
        CollectLeaves(state, leaves, *slots.m_Outputs[i], weightFactor, output.m_LeafListArray[i]);
        // Each higher set that has a tree takes its timing weight out of the share left to this
        // one. With lengths 2 and 4 and timing weights 1 and 0.25, set 0 gives 2 * 0.75 = 1.5 and
        // set 1 gives 4 * 0.25 = 1, together 2.5. Without timing weights each weight is 1, so the
        // highest set with a tree alone decides the length.
        float c = 1.0f;
        for (std::uint32_t m = sets; m-- > i + 1;)
            if (treeOf(m) != nullptr)
                c = c - timing(m) * c;
        sum += timing(i) * slots.m_Outputs[i]->m_Duration * c;
    }
    return sum;
}

void EvaluateState(const ValueArrayConstant* values, const StateConstant& state, const StateMachineInput& input,
                   StateMachineMemory& memory, StateOutput& output, std::uint32_t motionSetCount, float& duration,
                   BlendTreeSlots& slots, bool isSource, const StateMachineLeafClips& clips)
{
    for (std::uint32_t set = 0; set < motionSetCount; ++set)
        output.m_LeafListArray[set].m_Count = 0;
    output.m_IKOnFeet = state.m_IKOnFeet;
    const float length = EvaluateStateBlendTrees(state, output, motionSetCount, slots, values, input, 1.0f, clips);
    // A state without motion lasts 0 even at speed 0 (0 / 0 would make its time NaN).
    duration = length == 0.0f ? 0.0f : length / std::fabs(StateSpeed(state));
    // Stands in for a duration of 0 so that the divisions below stay defined; the time of a state
    // without motion then advances by 1 per second. Speed 0 over a real length gives an infinite
    // duration, so the step is 0 and the time holds.
    const float g = duration != 0.0f ? duration : 1.0f;
    const float e = input.m_DeltaTime / g;
    GotoStateRequest* request = input.m_GotoStateRequest;
    // State 0 means a jump within the state being evaluated. The source is evaluated first and so
    // takes a script's jump; a start time left by StartTransition is set after that and is taken
    // by the destination in the same frame.
    if (memory.m_ActiveGotoState && request != nullptr && request->m_StateID == 0)
    {
        // The carried offset is in seconds and becomes normalized through this state's own
        // duration: 0.2 s into a 4 s state adds 0.05, so a start at 0.25 becomes 0.3. The previous
        // time is set one step back so that exit times have an interval to be tested on.
        output.m_Time = request->m_NormalizedTime + request->m_CarriedExitOffset / g;
        output.m_PreviousTime = output.m_Time - e;
        memory.m_ActiveGotoState = false;
        request->m_CarriedExitOffset = 0.0f;
    }
    else
    {
        const float p = isSource ? memory.m_CurrentStatePreviousTime : memory.m_NextStatePreviousTime;
        output.m_Time = p + e;
        // A step too large for a float (a huge delta time, or one over a short state) would leave
        // the time infinite for good, and NaN from its first wrap: the state stands still instead.
        if (!std::isfinite(output.m_Time))
            output.m_Time = p;
        output.m_PreviousTime = p;
    }
    (isSource ? memory.m_CurrentStatePreviousTime : memory.m_NextStatePreviousTime) = output.m_Time;
    (isSource ? memory.m_CurrentStateDuration : memory.m_NextStateDuration) = duration;
}

namespace
{
// Step 8: the first candidate whose conditions pass starts; returns its exit overshoot.
float StartTransition(const StateMachineConstant& constant, const StateConstant& source, std::uint32_t sourceIndex,
                      const ConditionContext& context, StateMachineMemory& memory, const ValueArrayConstant* values,
                      GotoStateRequest* request, bool was)
{
    std::uint32_t anyCandidates = constant.m_AnyStateTransitionConstantArray.size();
    std::uint32_t stateCandidates = source.m_TransitionConstantArray.size();
    if (memory.m_InTransition)
    {
        // The identifier still refers to source, because the current state changes only when a
        // transition ends. An atomic transition cannot be interrupted.
        const TransitionConstant* running = GetTransitionConstant(constant, source, memory.m_TransitionId);
        if (running == nullptr || running->m_Atomic)
            return 0.0f;
        // Only candidates ahead of the running transition may interrupt it, which also keeps it
        // from restarting itself. While the state's transition 2 runs, all any-state transitions
        // and the state's 0 and 1 are tested; while 20003 runs, only any-state 0 to 2 are.
        if (memory.m_TransitionId < kAnyStateTransitionBase)
            stateCandidates = std::min(stateCandidates, memory.m_TransitionId);
        else
        {
            anyCandidates = std::min(anyCandidates, memory.m_TransitionId - kAnyStateTransitionBase);
            stateCandidates = 0;
        }
    }
    for (std::uint32_t pass = 0; pass < 2; ++pass)
    {
        // Any-state transitions come first and so win over the state's own when both pass in one
        // frame.
        const BlobArray<OffsetPtr<TransitionConstant>>& list =
            pass == 0 ? constant.m_AnyStateTransitionConstantArray : source.m_TransitionConstantArray;
        const std::uint32_t candidates = pass == 0 ? anyCandidates : stateCandidates;
        for (std::uint32_t t = 0; t < candidates; ++t)
        {
            const TransitionConstant* transition = list[t].Get();
            if (transition == nullptr)
                continue;
            ConditionResult result;
            EvaluateTransitionConditions(*transition, context, result, values);
            // Without the self permission, an any-state transition into the current state would
            // restart it for as long as its conditions hold. It is skipped and the search goes on.
            if (!result.m_Passed ||
                (!transition->m_CanTransitionToSelf && transition->m_DestinationState == sourceIndex))
                continue;
            memory.m_InTransition = true;
            memory.m_NextStateIndex = transition->m_DestinationState;
            memory.m_TransitionId = t + (pass == 0 ? kAnyStateTransitionBase : 0);
            memory.m_TransitionDuration = transition->m_TransitionDuration;
            // A stored offset that is NaN or infinite would stay in the destination's time for good
            // (each step adds to it): such a transition starts the destination at 0, as a script's
            // request with such a time does.
            const float offset = std::isfinite(transition->m_TransitionOffset) ? transition->m_TransitionOffset : 0.0f;
            memory.m_TransitionOffset = offset;
            memory.m_InInterruptedTransition = was;
            memory.m_TransitionTime = 0.0f;
            // The request record doubles as the way to hand the start time to the destination's
            // EvaluateState. The overshoot is a fraction of the source's duration, which
            // EvaluateState has just stored, so the product is in seconds: 0.1 of 2 s carries 0.2
            // s.
            if (request != nullptr)
            {
                memory.m_ActiveGotoState = true;
                request->m_StateID = 0;
                request->m_NormalizedTime = offset;
                request->m_CarriedExitOffset = result.m_ExitOvershoot * memory.m_CurrentStateDuration;
            }
            return result.m_ExitOvershoot;
        }
    }
    return 0.0f;
}
} // namespace

void EvaluateStateMachine(const StateMachineConstant& constant, const StateMachineInput& input,
                          StateMachineOutput& output, StateMachineMemory& memory, StateMachineWorkspace& workspace,
                          const StateMachineLeafClips& clips)
{
    const std::uint32_t sets = MotionSets(constant, output, workspace.m_Slots);
    const std::uint32_t weights = memory.m_MotionSetAutoWeightArray.IsNull() ? 0 : memory.m_MotionSetCount;
    output.m_BlendFactor = 0.0f;
    // Cleared for every set of the output, not just those evaluated below, so that no leaves of
    // the last frame remain, also in the destination when no transition runs.
    for (std::uint32_t set = 0; set < output.m_MotionSetCount; ++set)
    {
        output.m_Source.m_LeafListArray[set].m_Count = 0;
        output.m_Destination.m_LeafListArray[set].m_Count = 0;
    }
    const std::uint32_t stateCount = constant.m_StateConstantArray.size();
    if (stateCount == 0 || workspace.m_Slots == nullptr)
    {
        for (std::uint32_t set = 0; set < weights; ++set)
            memory.m_MotionSetAutoWeightArray[set] = 0.0f;
        return;
    }
    // Memory that names a state the constant lacks starts over in the default state.
    if (memory.m_CurrentStateIndex >= stateCount)
        memory.m_CurrentStateIndex = constant.m_DefaultState < stateCount ? constant.m_DefaultState : 0;
    const std::uint32_t s = memory.m_CurrentStateIndex;
    const StateConstant& source = *constant.m_StateConstantArray[s];
    BlendTreeSlots& slots = *workspace.m_Slots;
    float sourceDuration = 0.0f;
    // Must come before the conditions, which test the interval between the two times this call
    // writes.
    EvaluateState(workspace.m_Values, source, input, memory, output.m_Source, sets, sourceDuration, slots, true, clips);
    const ConditionContext context{input.m_Values, output.m_Source.m_Time, output.m_Source.m_PreviousTime};
    // Read before a request or a transition sets the flag, so that it tells whether the new
    // transition cut off a running one.
    const bool was = memory.m_InTransition;
    // Starting weights: 1 where the source has leaves, else 0. A running transition changes below
    // only the sets that one side alone fills.
    for (std::uint32_t set = 0; set < weights; ++set)
        memory.m_MotionSetAutoWeightArray[set] = set < sets && HasLeaves(output.m_Source, set) ? 1.0f : 0.0f;

    GotoStateRequest* request = input.m_GotoStateRequest;
    bool accepted = false;
    if (memory.m_ActiveGotoState && request != nullptr)
    {
        // A request for state 0 has been taken by the source evaluation above, so the hash here is
        // not 0. If no state has it, the transitions are tested as usual.
        const std::int32_t k = FindStateIndex(constant, request->m_StateID);
        if (k >= 0)
        {
            accepted = true;
            memory.m_InTransition = true;
            memory.m_ActiveGotoState = false;
            memory.m_NextStateIndex = static_cast<std::uint32_t>(k);
            memory.m_TransitionId = kRequestTransitionId;
            memory.m_TransitionDuration = request->m_TransitionDuration;
            memory.m_TransitionOffset = request->m_NormalizedTime;
            memory.m_TransitionTime = request->m_TransitionTime;
            memory.m_InInterruptedTransition = was;
            // The destination's EvaluateState adds this frame's step to this start time.
            memory.m_NextStatePreviousTime = request->m_TransitionTime + request->m_NormalizedTime;
        }
    }
    float overshoot = 0.0f;
    // A running request cross-fade is not interrupted by transitions, only by another request.
    if (!accepted && memory.m_TransitionId != kRequestTransitionId)
        overshoot = StartTransition(constant, source, s, context, memory, workspace.m_Values, request, was);

    if (!memory.m_InTransition)
        return;
    if (memory.m_NextStateIndex >= stateCount)
        memory.m_NextStateIndex = s;
    const StateConstant& destination = *constant.m_StateConstantArray[memory.m_NextStateIndex];
    // Transition durations are fractions of the source state's duration, or seconds when that is
    // 0. For a 2 s source, a duration of 0.25 and a delta time of 0.1 s, the transition time grows
    // by 0.05 / 0.25 = 0.2 per frame.
    const float q = sourceDuration != 0.0f ? sourceDuration : 1.0f;
    // A stored duration that is negative would move the transition backwards, so that it never
    // ends, and one that is NaN would put NaN into its time: both end at once, like the default 0.
    memory.m_TransitionTime += !(memory.m_TransitionDuration > 0.0f)
                                   ? 1.0f
                                   : (input.m_DeltaTime / q - overshoot) / memory.m_TransitionDuration;
    // The transition time may run past 1, but the blend factor must stay a usable weight.
    output.m_BlendFactor = std::max(0.0f, std::min(1.0f, memory.m_TransitionTime));
    float destinationDuration = 0.0f;
    EvaluateState(workspace.m_Values, destination, input, memory, output.m_Destination, sets, destinationDuration,
                  slots, false, clips);
    for (std::uint32_t set = 0; set < std::min(sets, weights); ++set)
    {
        // At blend factor 0.3 a set only the destination fills fades in at 0.3, and one only the
        // source fills fades out at 0.7. A set both fill keeps weight 1, and one neither fills
        // keeps 0.
        const bool sourceLeaves = HasLeaves(output.m_Source, set);
        const bool destinationLeaves = HasLeaves(output.m_Destination, set);
        if (!sourceLeaves && destinationLeaves)
            memory.m_MotionSetAutoWeightArray[set] = output.m_BlendFactor;
        else if (sourceLeaves && !destinationLeaves)
            memory.m_MotionSetAutoWeightArray[set] = 1.0f - output.m_BlendFactor;
    }
    if (memory.m_TransitionTime < 1.0f)
        return;
    // Has to run before the identifier is reset below, since that is how the finished transition
    // is found.
    ConsumeTriggers(GetTransitionConstant(constant, source, memory.m_TransitionId), workspace);
    memory.m_TransitionTime = 0.0f;
    memory.m_TransitionDuration = 0.0f;
    memory.m_TransitionOffset = 0.0f;
    // Leaving the request identifier here would keep transitions from being tested in later
    // frames. 0 is also a valid index, so m_InTransition tells whether a transition runs.
    memory.m_TransitionId = 0;
    memory.m_CurrentStateIndex = memory.m_NextStateIndex;
    // The new current state goes on from the time it reached as the destination, so its motion
    // does not jump on the next frame.
    memory.m_CurrentStatePreviousTime = memory.m_NextStatePreviousTime;
    memory.m_CurrentStateDuration = memory.m_NextStateDuration;
    memory.m_InInterruptedTransition = false;
    memory.m_InTransition = false;
    // The output still holds both states for this frame, so the full factor shows the destination
    // alone; the next step publishes it as the source.
    output.m_BlendFactor = 1.0f;
}
