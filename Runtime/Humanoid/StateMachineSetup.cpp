/*
 * Creates and frees what a state machine needs around its constant records: playback memory, an
 * output with source and destination leaf lists per motion set, and a workspace of blend tree
 * slots per motion set. The runtime blocks are sized from StateMachineConstant and a caller-given
 * leaf capacity, and each has a matching destroy function that must get the same allocator.
 * Creation relies on zeroed blocks, so a half-built object can go straight to its destroy
 * function. The later functions build the constant records from arrays of pointers, turning
 * per-set blend trees into a dense tree array plus indices.
 */
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/StateMachine.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <cstring>

namespace
{
// Returns zeroed storage but runs no constructor; callers that need default member values follow
// it with placement new. The zeroing matters for arrays of pointers and leaf lists, where an entry
// not yet filled must read as null when it is destroyed.
template <typename T>
T* Allocate(BlobAllocator& allocator, std::uint32_t count, std::size_t alignment)
{
    // A null result therefore has two meanings, and callers test their count before treating it as
    // a failure.
    if (count == 0)
        return nullptr;
    // The stored layouts' alignment is a 32-bit one: records holding pointers need their own.
    void* block = allocator.Allocate(sizeof(T) * count, alignment > alignof(T) ? alignment : alignof(T));
    if (block != nullptr)
        std::memset(block, 0, sizeof(T) * count);
    return static_cast<T*>(block);
}

void Release(BlobAllocator& allocator, void* block)
{
    if (block != nullptr)
        allocator.Deallocate(block);
}

// On failure the arrays already obtained stay in the list for DestroyLeafList to release, and
// m_Capacity stays 0. The real capacity is written only once all five arrays exist. A capacity of
// 0 succeeds with null arrays.
bool CreateLeafList(LeafList& list, std::uint32_t capacity, BlobAllocator& allocator)
{
    list.m_Capacity = 0;
    list.m_ClipIndexArray = Allocate<std::uint32_t>(allocator, capacity, 4);
    list.m_WeightArray = Allocate<float>(allocator, capacity, 4);
    list.m_ReverseArray = Allocate<bool>(allocator, capacity, 1);
    list.m_MirrorArray = Allocate<bool>(allocator, capacity, 1);
    list.m_CycleOffsetArray = Allocate<float>(allocator, capacity, 4);
    if (capacity != 0 && (list.m_ClipIndexArray == nullptr || list.m_WeightArray == nullptr ||
                          list.m_ReverseArray == nullptr || list.m_MirrorArray == nullptr ||
                          list.m_CycleOffsetArray == nullptr))
        return false;
    list.m_Capacity = capacity;
    return true;
}

void DestroyLeafList(LeafList& list, BlobAllocator& allocator)
{
    Release(allocator, list.m_ClipIndexArray);
    Release(allocator, list.m_WeightArray);
    Release(allocator, list.m_ReverseArray);
    Release(allocator, list.m_MirrorArray);
    Release(allocator, list.m_CycleOffsetArray);
}

// Finds the highest node count among all blend trees of all states, skipping null entries. Trees
// of 3, 7 and 5 nodes give 7. Every motion set's workspace is made with this size, since a set may
// play the tree of any state.
std::uint32_t LargestTree(const StateMachineConstant& constant)
{
    std::uint32_t largest = 0;
    for (const OffsetPtr<StateConstant>& state : constant.m_StateConstantArray)
        if (!state.IsNull())
            for (const OffsetPtr<BlendTreeConstant>& tree : state->m_BlendTreeConstantArray)
                if (!tree.IsNull())
                    largest = std::max(largest, tree->m_NodeArray.size());
    return largest;
}

// Fills a new slot array with pointers to the given records; the records themselves are not
// duplicated. The count is set to 0 when there are no slots, so a loop over the array never reads
// through a null pointer.
template <typename T>
void CopyPointers(BlobArray<OffsetPtr<T>>& array, T* const* records, std::uint32_t count, BlobAllocator& allocator)
{
    OffsetPtr<T>* slots = NewBlobElements<OffsetPtr<T>>(&allocator, count);
    for (std::uint32_t i = 0; slots != nullptr && i < count; ++i)
        slots[i].Set(records[i]);
    array.count = slots != nullptr ? count : 0;
    array.data.Set(slots);
}
} // namespace

StateMachineMemory* CreateStateMachineMemory(const StateMachineConstant& constant, BlobAllocator& allocator)
{
    StateMachineMemory* memory = Allocate<StateMachineMemory>(allocator, 1, 4);
    if (memory == nullptr)
        return nullptr;
    // The constructor runs on the zeroed block so that members with non-zero defaults get them;
    // the starting state is set afterwards because construction would overwrite it.
    new (memory) StateMachineMemory();
    memory->m_CurrentStateIndex = constant.m_DefaultState;
    float* weights = Allocate<float>(allocator, constant.m_MotionSetCount, 4);
    // Null weights are an error only when there are motion sets to weigh. The memory block is
    // given back here directly, as nothing else is attached to it yet.
    if (constant.m_MotionSetCount != 0 && weights == nullptr)
    {
        allocator.Deallocate(memory);
        return nullptr;
    }
    memory->m_MotionSetCount = constant.m_MotionSetCount;
    memory->m_MotionSetAutoWeightArray.Set(weights);
    return memory;
}

void DestroyStateMachineMemory(StateMachineMemory* memory, BlobAllocator& allocator)
{
    if (memory == nullptr)
        return;
    Release(allocator, memory->m_MotionSetAutoWeightArray.Get());
    allocator.Deallocate(memory);
}

StateMachineOutput* CreateStateMachineOutput(const StateMachineConstant& constant, std::uint32_t leafCapacity,
                                             BlobAllocator& allocator)
{
    StateMachineOutput* output = Allocate<StateMachineOutput>(allocator, 1, 4);
    if (output == nullptr)
        return nullptr;
    new (output) StateMachineOutput();
    const std::uint32_t sets = constant.m_MotionSetCount;
    output->m_Source.m_LeafListArray = Allocate<LeafList>(allocator, sets, 4);
    output->m_Destination.m_LeafListArray = Allocate<LeafList>(allocator, sets, 4);
    bool ok = sets == 0 || (output->m_Source.m_LeafListArray != nullptr && output->m_Destination.m_LeafListArray != nullptr);
    // The count is stored only when both list arrays exist, because DestroyStateMachineOutput
    // indexes both arrays up to that count.
    if (ok)
        output->m_MotionSetCount = sets;
    // Stops at the first failure. If set 1 of 4 fails, sets 2 and 3 still hold the null pointers
    // from the zeroed allocation, and destroying all four releases just what was made.
    for (std::uint32_t set = 0; ok && set < sets; ++set)
        ok = CreateLeafList(output->m_Source.m_LeafListArray[set], leafCapacity, allocator) &&
             CreateLeafList(output->m_Destination.m_LeafListArray[set], leafCapacity, allocator);
    if (!ok)
    {
        DestroyStateMachineOutput(output, allocator);
        return nullptr;
    }
    return output;
}

void DestroyStateMachineOutput(StateMachineOutput* output, BlobAllocator& allocator)
{
    if (output == nullptr)
        return;
    // The arrays inside each list go first, since the list array holding their pointers is
    // released after the loop.
    for (std::uint32_t set = 0; set < output->m_MotionSetCount; ++set)
    {
        DestroyLeafList(output->m_Destination.m_LeafListArray[set], allocator);
        DestroyLeafList(output->m_Source.m_LeafListArray[set], allocator);
    }
    Release(allocator, output->m_Destination.m_LeafListArray);
    Release(allocator, output->m_Source.m_LeafListArray);
    allocator.Deallocate(output);
}

StateMachineWorkspace* CreateStateMachineWorkspace(const StateMachineConstant& constant, std::uint32_t leafCapacity,
                                                   BlobAllocator& allocator)
{
    StateMachineWorkspace* workspace = Allocate<StateMachineWorkspace>(allocator, 1, 4);
    BlendTreeSlots* slots = Allocate<BlendTreeSlots>(allocator, 1, 4);
    // Both blocks are requested before either is checked, so one may exist without the other;
    // Release skips the null one.
    if (workspace == nullptr || slots == nullptr)
    {
        Release(allocator, workspace);
        Release(allocator, slots);
        return nullptr;
    }
    new (workspace) StateMachineWorkspace();
    new (slots) BlendTreeSlots();
    workspace->m_Slots = slots;
    const std::uint32_t sets = constant.m_MotionSetCount;
    slots->m_Memories = Allocate<BlendTreeMemory*>(allocator, sets, alignof(void*));
    slots->m_Outputs = Allocate<BlendTreeOutput*>(allocator, sets, alignof(void*));
    slots->m_Workspaces = Allocate<BlendTreeWorkspace*>(allocator, sets, alignof(void*));
    bool ok = sets == 0 || (slots->m_Memories != nullptr && slots->m_Outputs != nullptr && slots->m_Workspaces != nullptr);
    // As with the output, the count is published only when all three pointer arrays can be
    // indexed.
    if (ok)
        slots->m_Count = sets;
    const std::uint32_t size = LargestTree(constant);
    // All three objects of a set are requested before the check, so a failed set can be partly
    // filled. The cleanup walks every set, including those not reached, and so hands null pointers
    // to the blend tree destroy functions.
    for (std::uint32_t set = 0; ok && set < sets; ++set)
    {
        slots->m_Memories[set] = CreateBlendTreeMemory(allocator);
        slots->m_Outputs[set] = CreateBlendTreeOutput(leafCapacity, allocator);
        slots->m_Workspaces[set] = CreateBlendTreeWorkspace(size, allocator);
        ok = slots->m_Memories[set] != nullptr && slots->m_Outputs[set] != nullptr && slots->m_Workspaces[set] != nullptr;
    }
    if (!ok)
    {
        DestroyStateMachineWorkspace(workspace, allocator);
        return nullptr;
    }
    return workspace;
}

void DestroyStateMachineWorkspace(StateMachineWorkspace* workspace, BlobAllocator& allocator)
{
    if (workspace == nullptr)
        return;
    if (BlendTreeSlots* slots = workspace->m_Slots)
    {
        for (std::uint32_t set = 0; set < slots->m_Count; ++set)
        {
            DestroyBlendTreeMemory(slots->m_Memories[set], allocator);
            DestroyBlendTreeOutput(slots->m_Outputs[set], allocator);
            DestroyBlendTreeWorkspace(slots->m_Workspaces[set], allocator);
        }
        Release(allocator, slots->m_Memories);
        Release(allocator, slots->m_Outputs);
        Release(allocator, slots->m_Workspaces);
        allocator.Deallocate(slots);
    }
    allocator.Deallocate(workspace);
}

// Builds one state from its transitions and one blend tree pointer per motion set. blendTrees must
// have motionSetCount entries, where null means that the state plays nothing for that set.
// Transitions and trees are referenced, not duplicated, so they must stay alive as long as the
// state.
StateConstant* CreateStateConstant(TransitionConstant* const* transitions, std::uint32_t transitionCount, float speed,
                                   bool ikOnFeet, bool mirror, float cycleOffset,
                                   BlendTreeConstant* const* blendTrees, std::uint32_t motionSetCount,
                                   std::uint32_t nameID, std::uint32_t pathID, std::uint32_t tagID, bool loop,
                                   BlobAllocator& allocator)
{
    StateConstant* state = NewBlobElements<StateConstant>(&allocator, 1);
    if (state == nullptr)
        return nullptr;
    state->m_Speed = speed;
    state->m_CycleOffset = cycleOffset;
    state->m_IKOnFeet = ikOnFeet;
    state->m_Mirror = mirror;
    state->m_Loop = loop;
    state->m_NameID = nameID;
    state->m_PathID = pathID;
    state->m_TagID = tagID;
    CopyPointers(state->m_TransitionConstantArray, transitions, transitionCount, allocator);
    std::int32_t* indices = AllocateBlobArray<std::int32_t>(&allocator, motionSetCount, false);
    LeafInfoConstant* leaves = AllocateBlobArray<LeafInfoConstant>(&allocator, motionSetCount, false);
    std::uint32_t treeCount = 0;
    // Only non-null trees get a slot, so they are counted before the array is allocated.
    for (std::uint32_t set = 0; set < motionSetCount; ++set)
        treeCount += blendTrees[set] != nullptr ? 1 : 0;
    OffsetPtr<BlendTreeConstant>* trees = NewBlobElements<OffsetPtr<BlendTreeConstant>>(&allocator, treeCount);
    if ((motionSetCount != 0 && (indices == nullptr || leaves == nullptr)) || (treeCount != 0 && trees == nullptr))
        return nullptr;
    std::uint32_t stored = 0;
    for (std::uint32_t set = 0; set < motionSetCount; ++set)
    {
        const BlendTreeConstant* tree = blendTrees[set];
        // The index array maps a motion set to its place in the dense tree array. Trees A, null, B
        // give indices 0, -1, 1 and a tree array of A, B; a reader must check for -1 before
        // indexing.
        indices[set] = tree != nullptr ? static_cast<std::int32_t>(stored) : -1;
        if (tree == nullptr)
            continue;
        trees[stored++].Set(blendTrees[set]);
        // The count sizes the array that GetBlendTreeLeafClipIDs then fills, so the two functions
        // must agree on which leaves they visit.
        const std::uint32_t count = CountBlendTreeLeaves(*tree);
        std::uint32_t* ids = AllocateBlobArray<std::uint32_t>(&allocator, count, false);
        if (count != 0 && ids == nullptr)
            return nullptr;
        if (ids != nullptr)
            GetBlendTreeLeafClipIDs(*tree, ids);
        leaves[set].m_IDArray.count = count;
        leaves[set].m_IDArray.data.Set(ids);
    }
    // One count covers both the index and the leaf array, which is why both were allocated with
    // motionSetCount entries. The tree array has its own, possibly smaller, count.
    state->m_MotionSetCount = motionSetCount;
    state->m_BlendTreeConstantIndexArray.Set(indices);
    state->m_LeafInfoArray.Set(leaves);
    state->m_BlendTreeConstantArray.count = treeCount;
    state->m_BlendTreeConstantArray.data.Set(trees);
    return state;
}

// Stores defaultState and motionSetCount as given. The caller must pass an index into states and
// the set count its states were built with: the first becomes the current state in
// CreateStateMachineMemory, the second sizes the weights, leaf lists and blend tree slots.
StateMachineConstant* CreateStateMachineConstant(StateConstant* const* states, std::uint32_t stateCount,
                                                 std::uint32_t defaultState,
                                                 TransitionConstant* const* anyStateTransitions,
                                                 std::uint32_t anyStateTransitionCount, std::uint32_t motionSetCount,
                                                 BlobAllocator& allocator)
{
    StateMachineConstant* constant = NewBlobElements<StateMachineConstant>(&allocator, 1);
    if (constant == nullptr)
        return nullptr;
    CopyPointers(constant->m_StateConstantArray, states, stateCount, allocator);
    CopyPointers(constant->m_AnyStateTransitionConstantArray, anyStateTransitions, anyStateTransitionCount, allocator);
    constant->m_DefaultState = defaultState;
    constant->m_MotionSetCount = motionSetCount;
    return constant;
}

void RegisterStateConstantRenamedFields()
{
    // StateConstant transfers this field as m_PathID and has no m_ID. The pair is tied to the type
    // name because TransitionConstant does have an m_ID of its own, which must keep its name.
    RegisterRenamedField("StateConstant", "m_ID", "m_PathID");
}
