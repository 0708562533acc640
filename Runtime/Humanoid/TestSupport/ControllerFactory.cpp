/*
 * Builds animator controllers in memory for tests, bottom up: blend trees over clip leaves, then
 * conditions, transitions and states, then state machines, layers and default parameter values,
 * which are handed together to BuildControllerConstant. The helpers share one pattern: allocate a
 * record or array from the caller's blob allocator, fill it, then store its count and offset
 * pointer in the record that refers to it. Since records refer to each other by index as well as
 * by pointer, the order of states, layers and state machines matters. All constants live in the
 * caller's allocator, so it has to outlive whatever uses the result.
 */
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/StateMachine.h"
#include "Runtime/Humanoid/ValueArray.h"

#include <cmath>
#include <vector>

namespace
{
template <typename T>
T* New(BlobAllocator& allocator)
{
    return NewBlobElements<T>(&allocator, 1);
}

// A tree whose node 0 blends one leaf per clip.
BlendTreeConstant* MakeBlendOverLeaves(std::uint32_t blendType, std::uint32_t eventX, std::uint32_t eventY,
                                       std::initializer_list<std::uint32_t> clips, BlobAllocator& allocator,
                                       BlendTreeNodeConstant*& root)
{
    // The root comes back through the reference parameter so that the caller can attach the one-
    // or two-dimensional blend data, which this helper leaves unset.
    BlendTreeConstant* tree = New<BlendTreeConstant>(allocator);
    const std::uint32_t n = static_cast<std::uint32_t>(clips.size());
    // One slot more than there are clips, because slot 0 holds the root: three clips give four
    // nodes, with the leaves in slots 1 to 3.
    OffsetPtr<BlendTreeNodeConstant>* slots = AllocateBlobArray<OffsetPtr<BlendTreeNodeConstant>>(&allocator, n + 1, false);
    root = New<BlendTreeNodeConstant>(allocator);
    root->m_BlendType = blendType;
    root->m_BlendEventID = eventX;
    root->m_BlendEventYID = eventY;
    std::uint32_t* children = AllocateBlobArray<std::uint32_t>(&allocator, n, false);
    slots[0].Set(root);
    std::uint32_t i = 0;
    for (std::uint32_t clip : clips)
    {
        BlendTreeNodeConstant* leaf = New<BlendTreeNodeConstant>(allocator);
        leaf->m_ClipID = clip;
        // The index is the clip's position in the list, not its ID: clips 21, 22, 23 get indices
        // 0, 1, 2.
        leaf->m_ClipIndex = i;
        leaf->m_Duration = 1.0f;
        slots[i + 1].Set(leaf);
        // Children are named by their slot in the node array, so the stored number is shifted by
        // one to step over the root.
        children[i] = i + 1;
        ++i;
    }
    root->m_ChildIndices.count = n;
    root->m_ChildIndices.data.Set(children);
    tree->m_NodeArray.count = n + 1;
    tree->m_NodeArray.data.Set(slots);
    return tree;
}

ConditionConstant* MakeCondition(std::uint32_t mode, std::uint32_t eventID, float threshold, float exitTime,
                                 BlobAllocator& allocator)
{
    // The four values are assigned by position, so their order must match the fields of
    // ConditionConstant. Callers pass zero for what does not apply to the mode: the exit-time
    // condition below has event 0 and threshold 0.
    ConditionConstant* condition = New<ConditionConstant>(allocator);
    *condition = ConditionConstant{mode, eventID, threshold, exitTime};
    return condition;
}

TransitionConstant* MakeTransition(std::uint32_t destination, std::uint32_t id, float duration,
                                   std::initializer_list<ConditionConstant*> conditions, BlobAllocator& allocator)
{
    TransitionConstant* transition = New<TransitionConstant>(allocator);
    // With no conditions the array stays as the new record has it, and nothing is allocated for
    // it.
    if (conditions.size() != 0)
        FillBlobPointers(transition->m_ConditionConstantArray, conditions, allocator);
    transition->m_DestinationState = destination;
    transition->m_ID = id;
    // The user ID is the next number after the ID, so the ranges overlap in the test controller:
    // transition 0x7001 has user ID 0x7002, which is also the ID of another transition.
    transition->m_UserID = id + 1;
    transition->m_TransitionDuration = duration;
    transition->m_TransitionOffset = 0.125f;
    return transition;
}

// A state playing one tree per motion set (tree t for motion set t).
StateConstant* MakeState(std::uint32_t nameID, std::initializer_list<BlendTreeConstant*> trees,
                         std::initializer_list<TransitionConstant*> transitions, BlobAllocator& allocator)
{
    StateConstant* state = New<StateConstant>(allocator);
    if (transitions.size() != 0)
        FillBlobPointers(state->m_TransitionConstantArray, transitions, allocator);
    FillBlobPointers(state->m_BlendTreeConstantArray, trees, allocator);
    // The number of trees decides the number of motion sets, and the index and leaf arrays below
    // are both sized by it.
    const std::uint32_t sets = static_cast<std::uint32_t>(trees.size());
    state->m_MotionSetCount = sets;
    std::int32_t* indices = AllocateBlobArray<std::int32_t>(&allocator, sets, false);
    LeafInfoConstant* leaves = AllocateBlobArray<LeafInfoConstant>(&allocator, sets, false);
    std::uint32_t set = 0;
    for (BlendTreeConstant* tree : trees)
    {
        // The mapping is one to one, so motion set 1 plays the second tree. A caller that wants
        // the same motion in two sets passes the same tree twice, as the idle state does.
        indices[set] = static_cast<std::int32_t>(set);
        // The leaves are counted first because GetBlendTreeLeafClipIDs writes into a buffer that
        // must already have room for them. The one-dimensional walk tree needs three entries.
        const std::uint32_t count = CountBlendTreeLeaves(*tree);
        std::uint32_t* ids = AllocateBlobArray<std::uint32_t>(&allocator, count, false);
        GetBlendTreeLeafClipIDs(*tree, ids);
        leaves[set].m_IDArray.count = count;
        leaves[set].m_IDArray.data.Set(ids);
        ++set;
    }
    state->m_BlendTreeConstantIndexArray.Set(indices);
    state->m_LeafInfoArray.Set(leaves);
    state->m_NameID = nameID;
    // Path and tag IDs come from flipping one bit of the name ID, which keeps the three distinct:
    // name 0x5001 gives path 0x4001 and tag 0x7001. The same numbers also occur as a layer binding
    // and a transition ID.
    state->m_PathID = nameID ^ 0x1000;
    state->m_TagID = nameID ^ 0x2000;
    state->m_Speed = 1.5f;
    state->m_CycleOffset = 0.25f;
    state->m_Loop = true;
    return state;
}
} // namespace

BlendTreeConstant* MakeBlend1dTree(std::uint32_t eventID, std::initializer_list<std::uint32_t> clips,
                                   std::initializer_list<float> thresholds, BlobAllocator& allocator)
{
    BlendTreeNodeConstant* root = nullptr;
    // A one-dimensional blend has a single parameter, so the Y event gets the all-ones value
    // instead of a parameter ID.
    BlendTreeConstant* tree = MakeBlendOverLeaves(kBlend1D, eventID, 0xFFFFFFFFu, clips, allocator, root);
    root->m_Blend1dData.Set(New<Blend1dDataConstant>(allocator));
    // The threshold count comes from its own list and is not compared with the clips. Pass one
    // threshold per clip in the same order, as in 21, 22, 23 at 0, 0.5, 1.
    FillBlobArray(root->m_Blend1dData->m_ChildThresholdArray, thresholds, allocator);
    return tree;
}

BlendTreeConstant* MakeBlend2dTree(std::uint32_t blendType, std::uint32_t eventX, std::uint32_t eventY,
                                   std::initializer_list<std::uint32_t> clips,
                                   std::initializer_list<Vector2f> positions, BlobAllocator& allocator)
{
    BlendTreeNodeConstant* root = nullptr;
    BlendTreeConstant* tree = MakeBlendOverLeaves(blendType, eventX, eventY, clips, allocator, root);
    Blend2dDataConstant* data = New<Blend2dDataConstant>(allocator);
    root->m_Blend2dData.Set(data);
    FillBlobArray(data->m_ChildPositionArray, positions, allocator);
    // The table sizes follow the positions while the leaves follow the clips, so both lists need
    // the same length.
    const std::uint32_t n = data->m_ChildPositionArray.count;
    // An initializer_list has no index operator, and the loops below need the positions by index.
    const std::vector<Vector2f> p(positions);
    float* magnitudes = AllocateBlobArray<float>(&allocator, n, false);
    Vector2f* pairs = AllocateBlobArray<Vector2f>(&allocator, n * n, false);
    float* inverse = AllocateBlobArray<float>(&allocator, n * n, false);
    MotionNeighborList* neighbours = AllocateBlobArray<MotionNeighborList>(&allocator, n, false);
    for (std::uint32_t c = 0; c < n; ++c)
    {
        magnitudes[c] = std::sqrt(p[c].x * p[c].x + p[c].y * p[c].y);
        for (std::uint32_t k = 0; k < n; ++k)
        {
            // Row k, column c holds the vector from child c to child k, so the diagonal is zero.
            // For positions (0, 1) and (-1, 0) as children 0 and 1 of three, entry 1 * 3 + 0 = 3
            // is (-1, -1).
            pairs[k * n + c] = Vector2f(p[k].x - p[c].x, p[k].y - p[c].y);
            // These numbers depend on the indices alone, not on the magnitudes: k = 1 and c = 2
            // give 1 / (1 + 3) = 0.25. The divisor is at least 1, so the result is finite.
            inverse[k * n + c] = 1.0f / (1.0f + static_cast<float>(k + c));
        }
        // n is at least 1 inside the loop, so n - 1 cannot wrap; a single child gets an empty
        // list. With three children, child 1 lists 0 and 2.
        std::uint32_t* list = AllocateBlobArray<std::uint32_t>(&allocator, n - 1, false);
        for (std::uint32_t k = 0, j = 0; k < n; ++k)
            if (k != c)
                list[j++] = k;
        neighbours[c].m_NeighborArray.count = n - 1;
        neighbours[c].m_NeighborArray.data.Set(list);
    }
    data->m_ChildMagnitudeArray.count = n;
    data->m_ChildMagnitudeArray.data.Set(magnitudes);
    data->m_ChildPairVectorArray.count = n * n;
    data->m_ChildPairVectorArray.data.Set(pairs);
    data->m_ChildPairAvgMagInvArray.count = n * n;
    data->m_ChildPairAvgMagInvArray.data.Set(inverse);
    data->m_ChildNeighborListArray.count = n;
    data->m_ChildNeighborListArray.data.Set(neighbours);
    return tree;
}

ControllerConstant* MakeTestController(BlobAllocator& allocator)
{
    // State machine 0: Idle (0) and Locomotion (1), two motion sets.
    BlendTreeConstant* idle = BuildSingleClipBlendTree(11, allocator);
    BlendTreeConstant* walk = MakeBlend1dTree(kTestSpeedID, {21, 22, 23}, {0.0f, 0.5f, 1.0f}, allocator);
    BlendTreeConstant* strafe = MakeBlend2dTree(kFreeformDirectional2D, kTestDirXID, kTestDirYID, {31, 32, 33},
                                                {Vector2f(0, 1), Vector2f(-1, 0), Vector2f(1, 0)}, allocator);
    // Goes to state 1, Locomotion. The default speed of 0.5 is already above the threshold of 0.1.
    TransitionConstant* toWalk = MakeTransition(
        1, 0x7001, 0.25f, {MakeCondition(kConditionGreater, kTestSpeedID, 0.1f, 0.0f, allocator)}, allocator);
    TransitionConstant* toIdle = MakeTransition(0, 0x7002, 0.5f,
                                                {MakeCondition(kConditionLess, kTestSpeedID, 0.1f, 0.0f, allocator),
                                                 MakeCondition(kConditionExitTime, 0, 0.0f, 0.9f, allocator)},
                                                allocator);
    // As an any-state transition to state 0 it can also start from Idle itself, the case the
    // self-transition flag below is about.
    TransitionConstant* jump =
        MakeTransition(0, 0x7003, 0.1f, {MakeCondition(kConditionIf, kTestJumpID, 0.0f, 0.0f, allocator)}, allocator);
    jump->m_Atomic = false;
    jump->m_CanTransitionToSelf = true;
    // The position in the state array is the number that transitions and the default state refer
    // to, so Idle must stay first and Locomotion second.
    StateMachineConstant* locomotion = NewBlobElements<StateMachineConstant>(&allocator, 1);
    FillBlobPointers(locomotion->m_StateConstantArray,
                     {MakeState(0x5001, {idle, idle}, {toWalk}, allocator),
                      MakeState(0x5002, {walk, strafe}, {toIdle}, allocator)},
                     allocator);
    FillBlobPointers(locomotion->m_AnyStateTransitionConstantArray, {jump}, allocator);
    locomotion->m_DefaultState = 0;
    // Must agree with the number of trees given to each state above, which is why idle is passed
    // twice.
    locomotion->m_MotionSetCount = 2;

    // State machine 1: one state, no transitions.
    StateMachineConstant* wave = NewBlobElements<StateMachineConstant>(&allocator, 1);
    FillBlobPointers(wave->m_StateConstantArray, {MakeState(0x5003, {BuildSingleClipBlendTree(41, allocator)}, {}, allocator)},
                     allocator);
    wave->m_MotionSetCount = 1;

    LayerConstant* base = BuildLayerConstant(0, 0, allocator);
    base->m_BodyMask = HumanPoseMask{0xFFFFFFFFu, 0x07FFFFFFu};
    base->m_Binding = 0x4001;
    base->m_DefaultWeight = 1.0f;
    // Uses state machine 0 like the base layer but motion set 1, so in Locomotion it selects the
    // two-dimensional strafe tree instead of the walk tree.
    LayerConstant* strafing = BuildLayerConstant(0, 1, allocator);
    strafing->m_BodyMask = HumanPoseMask{0x00000001u, 0x00000000u};
    strafing->m_Binding = 0x4002;
    strafing->m_LayerBlendingMode = kLayerBlendingAdditive;
    strafing->m_DefaultWeight = 0.75f;
    strafing->m_IKPass = false;
    strafing->m_SyncedLayerAffectsTiming = true;
    // The mask record has to be attached before the next statement, which reaches its data through
    // this pointer.
    strafing->m_SkeletonMask.Set(NewBlobElements<SkeletonMask>(&allocator, 1));
    FillBlobArray(strafing->m_SkeletonMask->m_Data, {SkeletonMaskElement{0x9001, 1.0f}, SkeletonMaskElement{0x9002, 0.0f}},
                  allocator);
    LayerConstant* waving = BuildLayerConstant(1, 0, allocator);
    waving->m_Binding = 0x4003;
    LayerConstant* empty = BuildLayerConstant(kNoStateMachine, 0, allocator);
    empty->m_Binding = 0x4004;

    ValueArrayConstant* values = NewBlobElements<ValueArrayConstant>(&allocator, 1);
    // The last number of each entry is the index within the default array of its kind, not within
    // this list. The trigger and the bool share the bool array, at 0 and 1, and the three floats
    // take 0, 1 and 2.
    FillBlobArray(values->m_ValueArray,
                  {ValueConstant{kTestSpeedID, 0, 1, 0}, ValueConstant{kTestJumpID, 0, 9, 0},
                   ValueConstant{kTestGroundID, 0, 4, 1}, ValueConstant{kTestModeID, 0, 3, 0},
                   ValueConstant{kTestDirXID, 0, 1, 1}, ValueConstant{kTestDirYID, 0, 1, 2}},
                  allocator);
    ValueArray* defaults = NewBlobElements<ValueArray>(&allocator, 1);
    // Defaults are placed by those indices: jump is false and ground is true, and among the floats
    // speed is 0.5 and both directions are 0.
    FillBlobArray(defaults->m_BoolValues, {false, true}, allocator);
    FillBlobArray(defaults->m_IntValues, {2}, allocator);
    FillBlobArray(defaults->m_FloatValues, {0.5f, 0.0f, 0.0f}, allocator);

    LayerConstant* layers[] = {base, strafing, waving, empty};
    // The order must match the indices given to BuildLayerConstant above: locomotion is 0 and wave
    // is 1. The literal counts in the call below have to follow both arrays.
    StateMachineConstant* stateMachines[] = {locomotion, wave};
    return BuildControllerConstant(4, layers, 2, stateMachines, values, defaults, allocator);
}

AnimatorController* MakeSingleClipController(AnimationClip* clip, BlobAllocator& arena)
{
    BlendTreeConstant* tree = BuildSingleClipBlendTree(0xA, arena);
    // The address of the local tree pointer serves as an array of one element; state, machine and
    // layer are passed the same way further down.
    StateConstant* state = CreateStateConstant(nullptr, 0, 1.0f, false, false, 0.0f, &tree, 1, 0xA, 0xA, 0, true, arena);
    StateMachineConstant* machine = CreateStateMachineConstant(&state, 1, 0, nullptr, 0, 1, arena);
    LayerConstant* layer = BuildLayerConstant(0, 0, arena);
    layer->m_DefaultWeight = 1.0f;
    // The controller has no parameters, yet the empty layout is still needed, because the default
    // value array is created from it.
    ValueArrayConstant* parameters = CreateValueArrayConstant(kValueFloat, 0, arena);
    // The object is allocated under kMemBaseObject and not in the arena, so its lifetime is
    // separate from that of its constant. It gets its instance ID before the constant is set.
    auto* controller = MORVO_NEW(AnimatorController, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndRegisterInstanceID(controller);
    controller->SetControllerConstant(
        BuildControllerConstant(1, &layer, 1, &machine, parameters, CreateValueArray(*parameters, arena), arena), {},
        {PPtr<AnimationClip>(clip)});
    return controller;
}
