/*
 * Reads one input as a controller constant through four reader kinds, then uses each accepted
 * constant as an animator would. WalkCheckedConstant follows its indices and offsets with plain
 * reads. EvaluateCheckedConstant then builds memory, workspaces and outputs from it, steps the
 * state machines, copies the memory and runs two whole frames over the same records. The returned
 * text covers only reading and arena reservation; a fault while walking or evaluating shows as a
 * crash or a sanitizer report.
 */
#include "Runtime/Humanoid/Fuzz/ControllerConstantFuzz.h"

#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/ControllerEvaluation.h"
#include "Runtime/Humanoid/EvaluationWorkspace.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace
{
float WalkBlendTree(const BlendTreeConstant& tree)
{
    float sum = static_cast<float>(MaxActiveBlendTreeLeaves(tree));
    // GetBlendTreeLeafClipIDs gets a bare pointer and no size, so it must write no more than
    // CountBlendTreeLeaves counted. Any disagreement between the two overruns a heap buffer, where
    // a sanitizer can see it.
    std::vector<std::uint32_t> clips(CountBlendTreeLeaves(tree));
    GetBlendTreeLeafClipIDs(tree, clips.data());
    for (const OffsetPtr<BlendTreeNodeConstant>& slot : tree.m_NodeArray)
    {
        const BlendTreeNodeConstant& node = *slot;
        // A node without children skips the loop, so its blend data pointers are not followed and
        // may be null.
        const std::uint32_t children = node.m_ChildIndices.count;
        for (std::uint32_t c = 0; c < children; ++c)
        {
            sum += tree.m_NodeArray[node.m_ChildIndices[c]]->m_Duration;
            if (node.m_BlendType == kBlend1D)
                sum += node.m_Blend1dData->m_ChildThresholdArray[c];
            else
            {
                // Any node with children that is not kBlend1D is read as a 2D blend, so validation
                // has to guarantee this pointer for all those types.
                const Blend2dDataConstant& data = *node.m_Blend2dData;
                sum += data.m_ChildPositionArray[c].x;
                if (node.m_BlendType == kFreeformDirectional2D)
                    sum += data.m_ChildMagnitudeArray[c];
                // The pair arrays are addressed as neighbour * children + child: with 4 children,
                // neighbour 2 of child 1 is entry 9. A neighbour index must therefore stay below
                // the child count. kSimpleDirectional2D nodes are walked without neighbour or pair
                // data.
                if (node.m_BlendType != kSimpleDirectional2D)
                    for (std::uint32_t k : data.m_ChildNeighborListArray[c].m_NeighborArray)
                        sum += data.m_ChildPairVectorArray[k * children + c].y + data.m_ChildPairAvgMagInvArray[k * children + c];
            }
        }
    }
    return sum;
}

float WalkTransitions(const BlobArray<OffsetPtr<TransitionConstant>>& transitions, const StateMachineConstant& machine)
{
    float sum = 0.0f;
    for (const OffsetPtr<TransitionConstant>& transition : transitions)
    {
        for (const OffsetPtr<ConditionConstant>& condition : transition->m_ConditionConstantArray)
            sum += condition->m_EventThreshold;
        // The destination indexes the states of the machine passed in, for any-state transitions
        // as well as for those of a single state.
        sum += machine.m_StateConstantArray[transition->m_DestinationState]->m_Speed;
    }
    return sum;
}

// Everything a checked constant offers, touched once (the sanitizer builds check the reads).
void WalkCheckedConstant(const ControllerConstant& constant)
{
    const std::uint64_t leafCount = CountControllerLeaves(constant);
    // One slot per leaf of the whole controller, filled below at the offsets the states store.
    std::vector<std::uint32_t> leafList(static_cast<std::size_t>(leafCount));
    float sum = 0.0f;
    for (const OffsetPtr<LayerConstant>& layer : constant.m_LayerArray)
    {
        if (!layer->m_SkeletonMask.IsNull())
            for (const SkeletonMaskElement& element : layer->m_SkeletonMask->m_Data)
                sum += element.m_Weight;
        // A layer may have no state machine; its mask has been read by now and nothing else
        // remains to walk.
        if (layer->m_StateMachineIndex == kNoStateMachine)
            continue;
        const StateMachineConstant& machine = *constant.m_StateMachineArray[layer->m_StateMachineIndex];
        // The layer's motion set picks the leaf info and the blend tree index within every state
        // of the machine.
        const std::uint32_t set = layer->m_StateMachineMotionSetIndex;
        // The default state is an index only when the machine has states, so an empty machine
        // skips it.
        if (machine.m_StateConstantArray.count != 0)
            sum += machine.m_StateConstantArray[machine.m_DefaultState]->m_Speed;
        sum += WalkTransitions(machine.m_AnyStateTransitionConstantArray, machine);
        for (const OffsetPtr<StateConstant>& state : machine.m_StateConstantArray)
        {
            sum += WalkTransitions(state->m_TransitionConstantArray, machine);
            const LeafInfoConstant& leaves = state->m_LeafInfoArray[set];
            // An offset of 4 with 3 IDs fills slots 4 to 6. An offset that disagrees with
            // CountControllerLeaves would write outside the heap buffer.
            for (std::uint32_t i = 0; i < leaves.m_IDArray.count; ++i)
                leafList[leaves.m_IndexOffset + i] = leaves.m_IDArray[i];
            // -1 means the state has no blend tree for this motion set; other values index the
            // state's own tree array.
            const std::int32_t tree = state->m_BlendTreeConstantIndexArray[set];
            if (tree != -1)
                sum += WalkBlendTree(*state->m_BlendTreeConstantArray[tree]);
        }
    }
    const ValueArray& defaults = *constant.m_DefaultValues;
    for (const ValueConstant& value : constant.m_Values->m_ValueArray)
    {
        // m_Index counts within the array of the value's own type, not across all values. Types 4
        // and 9 share the bool array, and types not listed are skipped.
        switch (value.m_Type)
        {
        case 1: sum += defaults.m_FloatValues[value.m_Index]; break;
        case 3: sum += static_cast<float>(defaults.m_IntValues[value.m_Index]); break;
        case 4:
        case 9: sum += defaults.m_BoolValues[value.m_Index] ? 1.0f : 0.0f; break;
        case 6: sum += defaults.m_PositionValues[value.m_Index].x; break;
        case 7: sum += defaults.m_QuaternionValues[value.m_Index].w; break;
        case 8: sum += defaults.m_ScaleValues[value.m_Index].y; break;
        default: break;
        }
    }
    volatile float walked = sum;
    (void)walked;
}

// The run-time records an animator makes from a checked constant, one step of every state machine
// in them, and the standalone copy of the memory.
void EvaluateCheckedConstant(const ControllerConstant& constant)
{
    // Every record below is made in this arena, so the early returns release nothing by hand.
    BlobBlockAllocator arena;
    AvatarConstant avatar;
    const std::uint64_t leaves = CountControllerLeaves(constant);
    // The cap bounds the work and memory of one input, since each clip adds a blend slot and one
    // evaluation record per layer: 40 leaves give 40 clips, 1000 leaves give 256.
    const std::uint32_t clipCount = leaves < 256 ? static_cast<std::uint32_t>(leaves) : 256;
    // Missing clips: the set still walks the layers, state machines, masks and parameters.
    const AnimationSetBindings* set =
        CreateAnimationSetBindingsFromClips(&constant, std::vector<AnimationClip*>(clipCount, nullptr), arena);
    if (set == nullptr)
        return;
    AvatarMemory* memory = CreateAvatarMemory(arena);
    ControllerMemory* controller = CreateControllerMemory(constant, avatar, *constant.m_Values, arena);
    ControllerWorkspace* workspace = CreateControllerWorkspace(constant, avatar, *set, *constant.m_Values, arena);
    if (memory == nullptr || controller == nullptr || workspace == nullptr)
        return;
    // Linked before the copy and the frame passes, because those are handed only the avatar memory
    // and reach the controller's through it.
    memory->m_ControllerMemory.Set(controller);
    for (std::uint32_t i = 0; i < workspace->m_StateMachineCount; ++i)
    {
        StateMachineMemory* machineMemory = controller->m_StateMachineMemory[i].Get();
        // A null machine in the constant has a null output slot. Skipping it here is what allows
        // m_StateMachineArray[i] to be dereferenced below.
        if (machineMemory == nullptr || workspace->m_StateMachineOutputs[i] == nullptr)
            continue;
        StateMachineInput input;
        input.m_DeltaTime = 0.1f;
        input.m_Values = controller->m_Values.Get();
        // The same scratch buffer serves each machine in turn; it is sized for the one with the
        // most motion sets.
        input.m_TimingWeights = workspace->m_TimingWeights;
        EvaluateStateMachine(*constant.m_StateMachineArray[i], input, *workspace->m_StateMachineOutputs[i],
                             *machineMemory, *workspace->m_StateMachineWorkspaces[i], StateMachineLeafClips{});
    }
    std::size_t size = 0;
    // Runs after the single step, so it copies memory that an evaluation has already written to.
    CopyAvatarMemory(*memory, arena, size);

    // The whole controller pass the animator runs, twice (the second frame reads what the first kept).
    AvatarWorkspace* avatarWorkspace = CreateAvatarWorkspace(avatar, arena);
    AvatarInput* input = CreateAvatarInput(arena);
    AvatarOutput* output = CreateAvatarOutput(avatar, true, arena);
    ClipSetMemory* clipMemory = set->clipSet != nullptr ? CreateClipSetMemory(*set->clipSet, true, arena) : nullptr;
    if (avatarWorkspace == nullptr || input == nullptr || output == nullptr || clipMemory == nullptr)
        return;
    // The frame passes take only the avatar workspace, so the controller's workspace has to be
    // reachable through it.
    avatarWorkspace->m_ControllerWorkspace = workspace;
    // One value-made request per layer; a controller without layers gives null.
    input->m_GotoStateRequest = NewEvaluationArray<GotoStateRequest>(arena, constant.m_LayerArray.size());
    input->m_DeltaTime = 0.1f;
    output->m_Values = CreateValueArray(*constant.m_Values, arena);
    BindingDefaults defaults;
    defaults.valueConstant = constant.m_Values.Get();
    // An array of its own, so that the defaults stay apart from the output values the frames
    // write.
    defaults.values = CreateValueArray(*constant.m_Values, arena);
    if (output->m_Values == nullptr || defaults.values == nullptr)
        return;
    const ControllerEvaluationContext context{&avatar, &constant, set, clipMemory, &defaults};
    for (int frame = 0; frame < 2; ++frame)
    {
        EvaluateStateMachines(*input, *memory, *avatarWorkspace, &constant, set);
        EvaluateLayers(context, *input, *output, *memory, *avatarWorkspace);
    }
}

// A blend tree node of the version the first input byte claims (1 or 2), everywhere it occurs.
void ClaimNodeVersion(TypeTree& tree, int version)
{
    if (tree.m_Type == "BlendTreeNodeConstant")
        tree.m_Version = version;
    for (TypeTree& child : tree.m_Children)
        ClaimNodeVersion(child, version);
}
} // namespace

std::string RunControllerConstantFuzzInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return "";
    LogCapture quiet;
    std::uint32_t storedSize;
    std::memcpy(&storedSize, data + 1, 4);
    ByteArray bytes;
    bytes.assign(data + 5, data + size);
    static const TypeTree* const trees = [] {
        static TypeTree described[2];
        for (int version = 0; version < 2; ++version)
        {
            ControllerConstant prototype;
            ProxyTransfer proxy(described[version], 0, &prototype, sizeof(prototype));
            proxy.Transfer(prototype, "Base");
            ClaimNodeVersion(described[version], version + 1);
        }
        return described;
    }();
    // An even first byte claims node version 1, an odd one version 2. Only the blend tree nodes
    // differ between the two trees.
    const TypeTree& tree = trees[data[0] % 2];
    for (int kind = 0; kind < 4; ++kind)
    {
        BlobBlockAllocator arena;
        ControllerConstant* constant = nullptr;
        const bool ok = ReadWithReaderKind(kind, bytes, tree, [&](auto& transfer) {
            arena.Reserve(CapBlobSizeHint(storedSize, bytes.size()));
            constant = NewBlobElements<ControllerConstant>(&arena, 1);
            if (constant == nullptr)
                return;
            BlobAllocatorScope<std::remove_reference_t<decltype(transfer)>> scope(transfer, &arena);
            transfer.Transfer(*constant, "Base");
        });
        // With a capped hint of 4096 bytes, a current block larger than 1052672 bytes is reported.
        if (arena.GetBlockCount() > 0 &&
            arena.GetCurrentBlockCapacity() > CapBlobSizeHint(storedSize, bytes.size()) + (std::size_t(1) << 20))
            return "the arena reserved more than the data can hold";
        if (constant == nullptr)
            return "no constant was made";
        const char* reason = nullptr;
        // Only a constant that was read in full and validated goes on, because the walk and the
        // evaluation dereference many of its pointers without a test.
        if (!ok || !IsControllerConstantValid(*constant, &reason))
            continue;
        WalkCheckedConstant(*constant);
        EvaluateCheckedConstant(*constant);
    }
    return "";
}
