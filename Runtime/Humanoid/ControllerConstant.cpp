/*
 * Assembles a controller constant from parts in blob memory, numbers its leaves, and checks a
 * constant before it is evaluated. The numbering, the leaf total and the range check all walk the
 * constant through ForEachPlayedLeafInfo, so they agree on which leaf lists count and in which
 * order. Validation proves pointers present before following them, and checks state machines
 * before the layers that name them. It stops at the first fault, and Fail hands the text for it to
 * the caller through reason.
 */
#include "Runtime/Humanoid/ControllerConstant.h"

#include "Runtime/Humanoid/BlendTree.h"

namespace
{
// Tells an empty array, which may have a null data pointer, from one that claims elements but has
// no data. Only the second fails.
template <typename T>
bool ArrayPresent(const BlobArray<T>& array)
{
    return array.count == 0 || !array.data.IsNull();
}

// A counted array of offset pointers with every slot filled.
template <typename T>
bool PointersPresent(const BlobArray<OffsetPtr<T>>& array)
{
    if (!ArrayPresent(array))
        return false;
    for (const OffsetPtr<T>& element : array)
        if (element.IsNull())
            return false;
    return true;
}

// Returns false so that a check can store its message and leave in one statement. The messages
// passed here are literals, so the stored pointer needs no freeing; a null reason means the caller
// wants only the verdict.
bool Fail(const char** reason, const char* why)
{
    if (reason != nullptr)
        *reason = why;
    return false;
}

bool IsTransitionValid(const TransitionConstant& transition, std::uint32_t stateCount, const char** reason)
{
    if (!PointersPresent(transition.m_ConditionConstantArray))
        return Fail(reason, "a transition's conditions are missing");
    // Destinations are unsigned indices into the same state machine, so one comparison is enough.
    // With three states 0 to 2 pass, and with no states every destination fails.
    if (transition.m_DestinationState >= stateCount)
        return Fail(reason, "a transition leads to a state that does not exist");
    return true;
}

bool AreTransitionsValid(const BlobArray<OffsetPtr<TransitionConstant>>& transitions, std::uint32_t stateCount,
                         const char** reason)
{
    if (!PointersPresent(transitions))
        return Fail(reason, "a transition is missing");
    for (const OffsetPtr<TransitionConstant>& transition : transitions)
        if (!IsTransitionValid(*transition, stateCount, reason))
            return false;
    return true;
}

// The checks build on each other: the motion set arrays must exist before the loop indexes them,
// and each tree must pass IsBlendTreeConstantValid before CountBlendTreeLeaves walks it.
bool IsStateValid(const StateConstant& state, std::uint32_t stateCount, std::uint32_t motionSetCount,
                  const char** reason)
{
    if (!AreTransitionsValid(state.m_TransitionConstantArray, stateCount, reason))
        return false;
    if (state.m_MotionSetCount != 0 && (state.m_BlendTreeConstantIndexArray.IsNull() || state.m_LeafInfoArray.IsNull()))
        return Fail(reason, "a state's motion sets are missing or disagree in length");
    // More sets than the machine has are accepted, fewer are not: IsLayerValid checks a layer's
    // motion set against the machine's count alone, so each state must reach at least that far.
    if (state.m_MotionSetCount < motionSetCount)
        return Fail(reason, "a state has fewer motion sets than its state machine");
    if (!PointersPresent(state.m_BlendTreeConstantArray))
        return Fail(reason, "a state's blend tree is missing");
    for (const OffsetPtr<BlendTreeConstant>& tree : state.m_BlendTreeConstantArray)
        if (!IsBlendTreeConstantValid(*tree, reason))
            return false;
    for (std::uint32_t set = 0; set < state.m_MotionSetCount; ++set)
    {
        const std::int32_t treeIndex = state.m_BlendTreeConstantIndexArray[set];
        const LeafInfoConstant& leaves = state.m_LeafInfoArray[set];
        if (!ArrayPresent(leaves.m_IDArray))
            return Fail(reason, "a state's leaf list is missing");
        // -1 means that the state has no blend tree for this motion set; its leaf list then has
        // nothing to be compared with.
        if (treeIndex == -1)
            continue;
        if (treeIndex < 0 || static_cast<std::uint32_t>(treeIndex) >= state.m_BlendTreeConstantArray.count)
            return Fail(reason, "a state names a blend tree it does not have");
        // The leaf list runs parallel to the tree's leaves: a tree with four leaves beside a list
        // of three IDs is refused, since one leaf would have no ID.
        if (leaves.m_IDArray.count != CountBlendTreeLeaves(*state.m_BlendTreeConstantArray[treeIndex]))
            return Fail(reason, "a state's leaf list does not match its blend tree");
    }
    return true;
}

// Checks that each parameter's index fits the default array of its own type. A float (type 1) with
// index 3 needs at least four float defaults; types 4 and 9 share the bool array.
bool AreValuesValid(const ValueArrayConstant& values, const ValueArray& defaults, const char** reason)
{
    if (!ArrayPresent(values.m_ValueArray))
        return Fail(reason, "its parameters are missing");
    if (!ArrayPresent(defaults.m_BoolValues) || !ArrayPresent(defaults.m_IntValues) ||
        !ArrayPresent(defaults.m_FloatValues) || !ArrayPresent(defaults.m_PositionValues) ||
        !ArrayPresent(defaults.m_QuaternionValues) || !ArrayPresent(defaults.m_ScaleValues))
        return Fail(reason, "its default values are missing");
    for (const ValueConstant& value : values.m_ValueArray)
    {
        std::uint32_t limit = 0xFFFFFFFFu; // value kinds without storage index nothing
        switch (value.m_Type)
        {
        case 1: limit = defaults.m_FloatValues.count; break;
        case 3: limit = defaults.m_IntValues.count; break;
        case 4:
        case 9: limit = defaults.m_BoolValues.count; break;
        case 6: limit = defaults.m_PositionValues.count; break;
        case 7: limit = defaults.m_QuaternionValues.count; break;
        case 8: limit = defaults.m_ScaleValues.count; break;
        default: break;
        }
        if (limit != 0xFFFFFFFFu && value.m_Index >= limit)
            return Fail(reason, "a parameter has no default value");
    }
    return true;
}

bool IsLayerValid(const LayerConstant& layer, const ControllerConstant& constant, const char** reason)
{
    // A null mask is allowed and skips this check; a mask that is there must have its data.
    if (!layer.m_SkeletonMask.IsNull() && !ArrayPresent(layer.m_SkeletonMask->m_Data))
        return Fail(reason, "a layer's transform mask is missing");
    if (layer.m_StateMachineIndex == kNoStateMachine)
        return true;
    if (layer.m_StateMachineIndex >= constant.m_StateMachineArray.count)
        return Fail(reason, "a layer plays a state machine that does not exist");
    // Follows the state machine pointer without a null test, which holds because
    // IsControllerConstantValid checks the machines before it gets to the layers.
    if (layer.m_StateMachineMotionSetIndex >= constant.m_StateMachineArray[layer.m_StateMachineIndex]->m_MotionSetCount)
        return Fail(reason, "a layer plays a motion set its state machine does not have");
    return true;
}

// Calls visit(leaf info) for the motion set each layer plays in every state of its state machine,
// in the order of the controller-wide leaf list. Layers without a state machine, and motion sets a
// state does not have, are passed over.
template <typename Visit>
void ForEachPlayedLeafInfo(const ControllerConstant& constant, Visit visit)
{
    for (const OffsetPtr<LayerConstant>& layer : constant.m_LayerArray)
    {
        // BuildControllerConstant walks a constant that has not been validated, so null layers,
        // machines and states are stepped over here instead of being assumed present.
        if (layer.IsNull() || layer->m_StateMachineIndex >= constant.m_StateMachineArray.size())
            continue;
        const OffsetPtr<StateMachineConstant>& stateMachine = constant.m_StateMachineArray[layer->m_StateMachineIndex];
        if (stateMachine.IsNull())
            continue;
        const std::uint32_t set = layer->m_StateMachineMotionSetIndex;
        for (const OffsetPtr<StateConstant>& state : stateMachine->m_StateConstantArray)
            if (!state.IsNull() && set < state->m_MotionSetCount && !state->m_LeafInfoArray.IsNull())
                visit(state->m_LeafInfoArray[set]);
    }
}
} // namespace

ControllerConstant* BuildControllerConstant(std::uint32_t layerCount, LayerConstant* const* layers,
                                            std::uint32_t stateMachineCount,
                                            StateMachineConstant* const* stateMachines, ValueArrayConstant* values,
                                            ValueArray* defaultValues, BlobAllocator& allocator)
{
    ControllerConstant* constant = NewBlobElements<ControllerConstant>(&allocator, 1);
    auto* layerSlots = NewBlobElements<OffsetPtr<LayerConstant>>(&allocator, layerCount);
    auto* stateMachineSlots = NewBlobElements<OffsetPtr<StateMachineConstant>>(&allocator, stateMachineCount);
    // A null slot array counts as failure only where elements were asked for, so a controller
    // without layers or state machines can still be built.
    if (constant == nullptr || (layerCount != 0 && layerSlots == nullptr) ||
        (stateMachineCount != 0 && stateMachineSlots == nullptr))
        return nullptr;
    for (std::uint32_t i = 0; i < layerCount; ++i)
        layerSlots[i].Set(layers[i]);
    for (std::uint32_t i = 0; i < stateMachineCount; ++i)
        stateMachineSlots[i].Set(stateMachines[i]);
    constant->m_LayerArray.count = layerCount;
    constant->m_LayerArray.data.Set(layerSlots);
    constant->m_StateMachineArray.count = stateMachineCount;
    constant->m_StateMachineArray.data.Set(stateMachineSlots);
    constant->m_Values.Set(values);
    constant->m_DefaultValues.Set(defaultValues);
    // Each list starts where the one before it ended: lists of 2, 3 and 1 leaves get the offsets
    // 0, 2 and 5. The arrays must be set first because the walk reads them from the constant.
    std::uint32_t sum = 0;
    ForEachPlayedLeafInfo(*constant, [&](LeafInfoConstant& leaves) {
        leaves.m_IndexOffset = sum;
        sum += leaves.m_IDArray.count;
    });
    return constant;
}

LayerConstant* BuildLayerConstant(std::uint32_t stateMachineIndex, std::uint32_t motionSetIndex,
                                  BlobAllocator& allocator)
{
    LayerConstant* layer = NewBlobElements<LayerConstant>(&allocator, 1);
    if (layer == nullptr)
        return nullptr;
    layer->m_StateMachineIndex = stateMachineIndex;
    layer->m_StateMachineMotionSetIndex = motionSetIndex;
    return layer;
}

bool TestHumanPoseMaskBit(const HumanPoseMask& mask, std::uint32_t bit)
{
    if (bit > HumanPoseMask::kLastBit)
        return false;
    // Bits 0 to 31 lie in word0 and the later ones in word1; bit 57, for example, is bit 25 of
    // word1.
    const std::uint32_t word = bit < 32 ? mask.word0 : mask.word1;
    return ((word >> (bit % 32)) & 1u) != 0;
}

std::uint64_t CountControllerLeaves(const ControllerConstant& constant)
{
    // The sum is 64 bits wide, since many 32-bit counts from stored data could wrap a 32-bit
    // total.
    std::uint64_t sum = 0;
    ForEachPlayedLeafInfo(constant, [&](const LeafInfoConstant& leaves) { sum += leaves.m_IDArray.count; });
    return sum;
}

bool IsStateMachineConstantValid(const StateMachineConstant& stateMachine, const char** reason)
{
    if (!PointersPresent(stateMachine.m_StateConstantArray))
        return Fail(reason, "a state is missing");
    const std::uint32_t stateCount = stateMachine.m_StateConstantArray.count;
    // A machine with no states passes with any default state, since there is nothing to start in.
    if (stateCount != 0 && stateMachine.m_DefaultState >= stateCount)
        return Fail(reason, "a state machine starts in a state that does not exist");
    if (!AreTransitionsValid(stateMachine.m_AnyStateTransitionConstantArray, stateCount, reason))
        return false;
    for (const OffsetPtr<StateConstant>& state : stateMachine.m_StateConstantArray)
        if (!IsStateValid(*state, stateCount, stateMachine.m_MotionSetCount, reason))
            return false;
    return true;
}

bool IsControllerConstantValid(const ControllerConstant& constant, const char** reason)
{
    if (!PointersPresent(constant.m_StateMachineArray))
        return Fail(reason, "a state machine is missing");
    for (const OffsetPtr<StateMachineConstant>& stateMachine : constant.m_StateMachineArray)
    {
        if (!IsStateMachineConstantValid(*stateMachine, reason))
            return false;
        // Each motion set is played by a layer of its own; a lying count (a machine without states
        // checks none against it) would size every animator's run-time records.
        if (stateMachine->m_MotionSetCount > constant.m_LayerArray.count)
            return Fail(reason, "a state machine has more motion sets than the controller has layers");
    }
    if (!PointersPresent(constant.m_LayerArray))
        return Fail(reason, "a layer is missing");
    for (const OffsetPtr<LayerConstant>& layer : constant.m_LayerArray)
        if (!IsLayerValid(*layer, constant, reason))
            return false;
    if (constant.m_Values.IsNull() || constant.m_DefaultValues.IsNull())
        return Fail(reason, "its parameters or default values are missing");
    if (!AreValuesValid(*constant.m_Values, *constant.m_DefaultValues, reason))
        return false;
    const std::uint64_t leafCount = CountControllerLeaves(constant);
    bool leavesInside = true;
    ForEachPlayedLeafInfo(constant, [&](const LeafInfoConstant& leaves) {
        // Widening before adding keeps a huge offset from wrapping: 0xFFFFFFFF plus two leaves
        // would become 1 in 32 bits and look inside the list. The walk cannot stop early, so the
        // lambda only notes the fault.
        if (std::uint64_t(leaves.m_IndexOffset) + leaves.m_IDArray.count > leafCount)
            leavesInside = false;
    });
    if (!leavesInside)
        return Fail(reason, "a state's leaves lie outside the controller's leaf list");
    return true;
}
