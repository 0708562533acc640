/*
 * Exercises how the animator's persistent memory, its flat copies and its per-evaluation
 * workspaces are created, copied and destroyed. Each test builds avatars and mostly a test
 * controller in arenas, creates the objects through an allocator that keeps a ledger, and checks
 * which parts exist for that kind of avatar. A test must hand each ledger block back before its
 * allocator goes out of scope, because the ledger's destructor is what reports leaks. Arenas hold
 * the constants that the created objects are built from, so they are declared ahead of those
 * objects. Two of the tests repeat a creation while failing one later allocation each time.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Humanoid/EvaluationWorkspace.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

namespace
{
// An animation set of count missing clips: all the workspace reads of it.
struct ClipCountSet
{
    // The bindings point at the clipSet member of this same object, so a copy would still refer to
    // the original, and bindings must not be used once the object is gone.
    explicit ClipCountSet(std::uint32_t count)
    {
        clipSet.clipCount = count;
        bindings.clipSet = &clipSet;
    }
    ControllerClipSet clipSet;
    AnimationSetBindings bindings;
};

// Heap blocks with a ledger (every block must come back); fails the allocation numbered failAt.
class LedgerAllocator : public BlobAllocator
{
public:
    // Checks for leaks at scope end, so an allocator declared inside a loop body is checked once
    // per round and a leak is tied to that round.
    ~LedgerAllocator() { EXPECT_TRUE(m_Live.empty()) << m_Live.size() << " blocks not released"; }
    void* Allocate(std::size_t size, std::size_t alignment) override
    {
        // Requests are numbered from 0 and the failing one is counted too: with m_FailAt = 2 the
        // third request returns null and the fourth succeeds again. The default of -1 never
        // matches, since the count starts at 0 and goes up.
        if (m_Count++ == m_FailAt)
            return nullptr;
        EXPECT_TRUE(alignment == 1 || alignment == 4 || alignment == 8 || alignment == 16) << alignment;
        // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
        // up: 20 becomes 35 / 16 * 16 = 32. Aligning to 16 also satisfies the smaller alignments
        // accepted above.
        void* block = std::aligned_alloc(16, (size + 15) / 16 * 16);
        m_Live.insert(block);
        return block;
    }
    void Deallocate(void* pointer) override
    {
        // Erasing yields 1 only for a block that this allocator handed out and that has not been
        // released yet; a foreign pointer or a second release yields 0 and fails the test.
        EXPECT_EQ(m_Live.erase(pointer), 1u);
        std::free(pointer);
    }
    // Set this before the request it is meant to hit. Setting it to the current m_Count makes the
    // very next request fail.
    int m_FailAt = -1;
    int m_Count = 0;

private:
    std::set<void*> m_Live;
};

// The kinds of avatar the memory is made for.
struct Avatars
{
    // Declared first so that it is destroyed last: the three constants below refer to skeletons
    // and a human placed in this arena.
    BlobBlockAllocator arena;
    AvatarConstant generic;
    AvatarConstant rootMotion;
    AvatarConstant humanoid;

    Avatars()
    {
        // The chains have different lengths (4 or 5 for the avatar, 3 for the human, 2 for root
        // motion), so a pose sized from the wrong skeleton shows up as a wrong count.
        generic.m_AvatarSkeleton.Set(MakeGenericChain(4, arena));
        // Only this avatar is given a root motion bone here. Index 0 is a real bone, not a marker
        // for none.
        rootMotion.m_RootMotionBoneIndex = 0;
        rootMotion.m_AvatarSkeleton.Set(MakeGenericChain(4, arena));
        rootMotion.m_RootMotionSkeleton.Set(MakeGenericChain(2, arena));
        humanoid.m_AvatarSkeleton.Set(MakeGenericChain(5, arena));
        Human* human = NewBlobElements<Human>(&arena, 1);
        human->m_Skeleton.Set(MakeGenericChain(3, arena));
        humanoid.m_Human.Set(human);
    }
};

// Tells whether pointer starts within the half-open range of the block, at an offset that is a
// multiple of alignment. The offset is measured from the block's start, not from address 0, so the
// answer depends on the layout alone: offset 40 passes for 4 and 8 but not for 16. The end of the
// object pointed at is not checked.
bool Inside(const void* pointer, const void* block, std::size_t size, std::size_t alignment)
{
    // Compared as integers because ordering pointers into unrelated blocks has no specified result
    // in C++.
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(pointer);
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block);
    return at >= begin && at < begin + size && (at - begin) % alignment == 0;
}
} // namespace

TEST(AnimatorMemory, NewAvatarMemoryAndAMemoryWithoutControllerCopyToTheRootAlone)
{
    LedgerAllocator allocator;
    AvatarMemory* memory = CreateAvatarMemory(allocator);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->m_PivotWeight, 0.5f);
    EXPECT_TRUE(memory->m_FirstEval);
    EXPECT_FALSE(memory->m_SkeletonPoseOutputReady);
    EXPECT_EQ(memory->m_AvatarX.q, float4(0, 0, 0, 1));
    EXPECT_EQ(memory->m_LeftFootX.s, float4(1, 1, 1, 1));
    EXPECT_EQ(memory->m_Pivot, float4(0, 0, 0, 0));
    // A value that differs from the default, so the byte comparison below also shows that the
    // current state is copied and not a freshly initialised one.
    memory->m_AvatarX.t = float4(1, 2, 3, 0);
    std::size_t size = 0;
    AvatarMemory* copy = CopyAvatarMemory(*memory, allocator, size);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(size, sizeof(AvatarMemory));
    EXPECT_EQ(std::memcmp(copy, memory, sizeof(AvatarMemory)), 0);
    EXPECT_TRUE(copy->m_ControllerMemory.IsNull());
    // A copy is one single block, so one Deallocate releases it, whereas the original goes through
    // its destroy function, which also releases what hangs below it.
    allocator.Deallocate(copy);
    DestroyAvatarMemory(memory, allocator);
}

TEST(AnimatorMemory, AWholeTreeCopiesToOneRelocatableBlock)
{
    Avatars avatars;
    LedgerAllocator allocator;
    BlobBlockAllocator arena;
    const ControllerConstant* controller = MakeTestController(arena);
    AvatarMemory* memory = CreateAvatarMemory(allocator);
    ControllerMemory* live = CreateControllerMemory(*controller, avatars.humanoid, *controller->m_Values, allocator);
    ASSERT_NE(live, nullptr);
    // From here on the avatar memory owns the controller memory: the DestroyAvatarMemory call at
    // the end releases both, and live must not be destroyed separately.
    memory->m_ControllerMemory.Set(live);
    // The writes below reach different depths of the tree: a layer weight, a value, a state
    // machine, and the motion and pose behind a blending state. A branch that the copy leaves out
    // would read back as its default.
    live->m_LayerWeights[1] = 0.25f;
    live->m_Values->m_FloatValues[2] = 7.5f;
    StateMachineMemory& machine = *live->m_StateMachineMemory[0];
    machine.m_CurrentStateIndex = 1;
    machine.m_TransitionTime = 0.4f;
    machine.m_InTransition = true;
    machine.m_MotionSetAutoWeightArray[1] = 0.6f;
    BlendingState& blending = live->m_InteruptedTransitionsBlendingStateArray[2];
    blending.m_BlendFactor = 0.3f;
    blending.m_MotionBlending->m_TargetX.t = float4(4, 5, 6, 0);
    blending.m_HumanPoseBlending->m_DoFArray[51] = 0.9f;
    blending.m_HumanPoseBlending->m_RightHandPose.m_Grab = 0.2f;

    std::size_t size = 0;
    AvatarMemory* copy = CopyAvatarMemory(*memory, allocator, size);
    ASSERT_NE(copy, nullptr);
    // Moved byte for byte to another 16-byte aligned address, the block still reads the same.
    void* moved = std::aligned_alloc(16, (size + 15) / 16 * 16);
    // The moved block comes from outside the ledger, so it is released with std::free and not
    // through the allocator.
    std::memcpy(moved, copy, size);
    // The same checks run on both blocks while both are alive. A pointer stored as an absolute
    // address would still read correct values from the moved block, but it would lead back into
    // the first copy.
    for (AvatarMemory* block : {copy, static_cast<AvatarMemory*>(moved)})
    {
        const ControllerMemory* controllerMemory = block->m_ControllerMemory.Get();
        // This is the check that catches such an address, since it requires the target to lie
        // within the block being read.
        ASSERT_TRUE(Inside(controllerMemory, block, size, 4));
        ASSERT_EQ(controllerMemory->m_LayerCount, 4u);
        ASSERT_EQ(controllerMemory->m_StateMachineCount, 2u);
        // Not written by this test: layer 0 starts with weight 1, and the copy has to carry that
        // over.
        EXPECT_EQ(controllerMemory->m_LayerWeights[0], 1.0f);
        EXPECT_EQ(controllerMemory->m_LayerWeights[1], 0.25f);
        EXPECT_EQ(controllerMemory->m_Values->m_FloatValues[0], 0.5f); // default
        EXPECT_EQ(controllerMemory->m_Values->m_FloatValues[2], 7.5f);
        EXPECT_EQ(controllerMemory->m_Values->m_IntValues[0], 2);
        EXPECT_TRUE(controllerMemory->m_Values->m_BoolValues[1]);
        const StateMachineMemory* copied = controllerMemory->m_StateMachineMemory[0].Get();
        ASSERT_TRUE(Inside(copied, block, size, 4));
        EXPECT_EQ(copied->m_CurrentStateIndex, 1u);
        EXPECT_EQ(copied->m_TransitionTime, 0.4f);
        EXPECT_TRUE(copied->m_InTransition);
        EXPECT_EQ(copied->m_MotionSetCount, 2u);
        EXPECT_EQ(copied->m_MotionSetAutoWeightArray[1], 0.6f);
        const BlendingState& state = controllerMemory->m_InteruptedTransitionsBlendingStateArray[2];
        EXPECT_EQ(state.m_BlendFactor, 0.3f);
        // The motion and the pose must sit at offsets that are multiples of 16, while the mask
        // needs only 4. This holds in the moved block as well because it starts at a 16-byte
        // aligned address.
        ASSERT_TRUE(Inside(state.m_MotionBlending.Get(), block, size, 16));
        ASSERT_TRUE(Inside(state.m_HumanPoseBlending.Get(), block, size, 16));
        ASSERT_TRUE(Inside(state.m_DynamicValuesBlendingMask.Get(), block, size, 4));
        EXPECT_EQ(state.m_MotionBlending->m_TargetX.t, float4(4, 5, 6, 0));
        // Never set above, so this is the identity rotation from creation, which has to survive
        // the copy next to the changed m_TargetX.
        EXPECT_EQ(state.m_MotionBlending->m_DX.q, float4(0, 0, 0, 1));
        EXPECT_EQ(state.m_HumanPoseBlending->m_DoFArray[51], 0.9f);
        EXPECT_EQ(state.m_HumanPoseBlending->m_RightHandPose.m_Grab, 0.2f);
        EXPECT_EQ(state.m_DynamicValuesBlending->m_FloatValues.size(), 3u);
    }
    // A copy of a copy has the same size and the same bytes.
    std::size_t again = 0;
    // The source is the moved block, so the copy has to follow its inner pointers from their new
    // place.
    AvatarMemory* second = CopyAvatarMemory(*static_cast<AvatarMemory*>(moved), allocator, again);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(again, size);
    // Compares the full size, including any padding between the parts, so those bytes have to be
    // the same from one copy to the next.
    EXPECT_EQ(std::memcmp(second, copy, size), 0);
    std::free(moved);
    allocator.Deallocate(second);
    allocator.Deallocate(copy);
    DestroyAvatarMemory(memory, allocator);
}

TEST(AnimatorMemory, BlendingStatesHoldWhatTheAvatarNeeds)
{
    Avatars avatars;
    BlobBlockAllocator arena;
    const ControllerConstant* controller = MakeTestController(arena);
    struct Case
    {
        // The flags say which optional parts the avatar should get: the generic one neither, the
        // root motion one only the motion, the humanoid one both.
        const AvatarConstant* avatar;
        bool motion, pose;
    };
    for (const Case& c : {Case{&avatars.generic, false, false}, Case{&avatars.rootMotion, true, false},
                          Case{&avatars.humanoid, true, true}})
    {
        LedgerAllocator allocator;
        ControllerMemory* memory = CreateControllerMemory(*controller, *c.avatar, *controller->m_Values, allocator);
        ASSERT_NE(memory, nullptr);
        for (std::uint32_t i = 0; i < memory->m_LayerCount; ++i)
        {
            const BlendingState& state = memory->m_InteruptedTransitionsBlendingStateArray[i];
            EXPECT_FALSE(state.m_DynamicValuesBlending.IsNull());
            EXPECT_FALSE(state.m_DynamicValuesBlendingMask.IsNull());
            // Compares presence with the flag in both directions, so a part made without need
            // fails just like a missing one.
            EXPECT_EQ(!state.m_MotionBlending.IsNull(), c.motion);
            EXPECT_EQ(!state.m_HumanPoseBlending.IsNull(), c.pose);
            EXPECT_EQ(state.m_BlendFactor, 0.0f);
        }
        // Unlike layer 0, which starts at weight 1, the last of the four layers starts at 0.
        EXPECT_EQ(memory->m_LayerWeights[3], 0.0f);
        DestroyControllerMemory(memory, allocator);
    }
    // A human without skeleton nodes is not humanoid: no pose, and no motion without a root bone.
    Human* bare = NewBlobElements<Human>(&arena, 1);
    AvatarConstant noSkeleton;
    noSkeleton.m_Human.Set(bare);
    EXPECT_TRUE(AvatarConstantHasHuman(noSkeleton));
    EXPECT_FALSE(AvatarConstantIsHumanoid(noSkeleton));
}

TEST(AnimatorMemory, AControllerWithoutLayersOrMachinesHasEmptyArrays)
{
    Avatars avatars;
    LedgerAllocator allocator;
    ControllerConstant empty;
    ValueArrayConstant noValues;
    ControllerMemory* memory = CreateControllerMemory(empty, avatars.generic, noValues, allocator);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->m_LayerCount, 0u);
    EXPECT_EQ(memory->m_StateMachineCount, 0u);
    // A count of zero gives a null array and not an empty block, so code that reads these arrays
    // has to go by the count.
    EXPECT_TRUE(memory->m_LayerWeights.IsNull());
    EXPECT_TRUE(memory->m_InteruptedTransitionsBlendingStateArray.IsNull());
    EXPECT_TRUE(memory->m_StateMachineMemory.IsNull());
    // The value record exists even when there are no values to hold.
    ASSERT_FALSE(memory->m_Values.IsNull());
    AvatarMemory* root = CreateAvatarMemory(allocator);
    root->m_ControllerMemory.Set(memory);
    std::size_t size = 0;
    AvatarMemory* copy = CopyAvatarMemory(*root, allocator, size);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_ControllerMemory->m_LayerCount, 0u);
    // A null pointer must stay null in the copy and not turn into an offset to some place within
    // the block.
    EXPECT_TRUE(copy->m_ControllerMemory->m_LayerWeights.IsNull());
    allocator.Deallocate(copy);
    DestroyAvatarMemory(root, allocator);
}

TEST(AnimatorMemory, EveryFailedAllocationReleasesWhatWasMade)
{
    Avatars avatars;
    BlobBlockAllocator arena;
    const ControllerConstant* controller = MakeTestController(arena);
    int failAt = 0;
    // Fails request 0, then 1, and so on, each time with a fresh ledger whose destructor checks
    // that the partial work was undone. If a complete creation takes n requests, numbered 0 to n -
    // 1, then failAt = n hits none of them, the creation succeeds and the loop ends with failAt
    // equal to n.
    for (;; ++failAt)
    {
        LedgerAllocator allocator;
        allocator.m_FailAt = failAt;
        ControllerMemory* memory = CreateControllerMemory(*controller, avatars.humanoid, *controller->m_Values, allocator);
        if (memory != nullptr)
        {
            DestroyControllerMemory(memory, allocator);
            break;
        }
        // Stops the test if creation keeps returning null, which would otherwise loop forever.
        ASSERT_LT(failAt, 1000);
    }
    // Shows that the sweep really went through a creation made of many blocks and did not succeed
    // after the first few rounds.
    EXPECT_GT(failAt, 10);
    LedgerAllocator allocator;
    AvatarMemory* memory = CreateAvatarMemory(allocator);
    // m_Count is the number that the next request will get, so the copy's first allocation fails.
    allocator.m_FailAt = allocator.m_Count;
    std::size_t size = 0;
    EXPECT_EQ(CopyAvatarMemory(*memory, allocator, size), nullptr);
    // The size is reported even when the copy fails, so a caller must test the returned pointer
    // and not the size.
    EXPECT_EQ(size, sizeof(AvatarMemory));
    DestroyAvatarMemory(memory, allocator);
    // Destroying null is accepted and must not touch the ledger.
    DestroyAvatarMemory(nullptr, allocator);
    DestroyControllerMemory(nullptr, allocator);
}

TEST(EvaluationWorkspace, AvatarRecordsHoldWhatTheAvatarKindNeeds)
{
    Avatars avatars;
    LedgerAllocator allocator;
    AvatarInput* input = CreateAvatarInput(allocator);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->m_GotoStateRequest, nullptr);
    EXPECT_EQ(input->m_DeltaTime, 0.0f);
    EXPECT_EQ(input->m_TargetIndex, -1);
    EXPECT_EQ(input->m_TargetTime, 1.0f);
    EXPECT_EQ(input->m_FeetPivotActive, 1.0f);
    EXPECT_FALSE(input->m_StabilizeFeet || input->m_LayersAffectMassCenter);
    DestroyAvatarInput(input, allocator);

    struct OutputCase
    {
        const AvatarConstant* avatar;
        // Passed on to CreateAvatarOutput. In the table below a skeleton pose is expected when
        // this is false or when the avatar is humanoid, so generic with true is the case without
        // one, as is root motion with true. The motion and the other poses depend on the avatar
        // alone.
        bool hierarchy;
        bool skeletonPose, motion, poses;
    };
    const OutputCase outputs[] = {
        {&avatars.generic, true, false, false, false},  {&avatars.generic, false, true, false, false},
        {&avatars.rootMotion, true, false, true, false}, {&avatars.humanoid, true, true, true, true},
        {&avatars.humanoid, false, true, true, true},
    };
    for (const OutputCase& c : outputs)
    {
        AvatarOutput* output = CreateAvatarOutput(*c.avatar, c.hierarchy, allocator);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->m_SkeletonPose != nullptr, c.skeletonPose) << (c.avatar - &avatars.generic) << c.hierarchy;
        EXPECT_EQ(output->m_MotionOutput != nullptr, c.motion);
        EXPECT_EQ(output->m_RootPose != nullptr && output->m_OutputPose != nullptr, c.poses);
        if (output->m_SkeletonPose != nullptr)
            EXPECT_EQ(output->m_SkeletonPose->m_Count, c.avatar->m_AvatarSkeleton->m_Count);
        // Values stay null after creation, whatever the avatar kind.
        EXPECT_EQ(output->m_Values, nullptr);
        DestroyAvatarOutput(output, allocator);
    }

    AvatarWorkspace* human = CreateAvatarWorkspace(avatars.humanoid, allocator);
    ASSERT_NE(human, nullptr);
    // The count 3 comes from the human's own skeleton, not from the avatar skeleton of 5 nodes.
    for (SkeletonPose* pose : human->m_HumanSkeletonPoses)
        ASSERT_TRUE(pose != nullptr && pose->m_Count == 3u);
    EXPECT_NE(human->m_HumanPose, nullptr);
    // The humanoid avatar has no root motion skeleton set, so these poses are left out, just as
    // the root motion avatar below gets no human poses.
    EXPECT_EQ(human->m_RootMotionSkeletonPoses[0], nullptr);
    EXPECT_EQ(human->m_AvatarX.q, float4(0, 0, 0, 1));
    AvatarWorkspace* root = CreateAvatarWorkspace(avatars.rootMotion, allocator);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_HumanSkeletonPoses[0], nullptr);
    for (SkeletonPose* pose : root->m_RootMotionSkeletonPoses)
        ASSERT_TRUE(pose != nullptr && pose->m_Count == 2u);
    // A humanoid without avatar skeleton gets no poses at all.
    AvatarConstant bareHumanoid;
    // The human and the root motion parts are complete ones taken from the other avatars, so the
    // missing avatar skeleton is the only reason for the poses to be absent.
    bareHumanoid.m_Human = avatars.humanoid.m_Human;
    bareHumanoid.m_RootMotionBoneIndex = 0;
    bareHumanoid.m_RootMotionSkeleton = avatars.rootMotion.m_RootMotionSkeleton;
    AvatarWorkspace* bare = CreateAvatarWorkspace(bareHumanoid, allocator);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->m_HumanSkeletonPoses[0] == nullptr && bare->m_HumanPose == nullptr &&
                bare->m_RootMotionSkeletonPoses[0] == nullptr);
    for (AvatarWorkspace* workspace : {human, root, bare})
        DestroyAvatarWorkspace(workspace, allocator);
}

TEST(EvaluationWorkspace, ControllerWorkspaceIsSizedByControllerAndAnimationSet)
{
    Avatars avatars;
    BlobBlockAllocator arena;
    const ControllerConstant* controller = MakeTestController(arena);
    // The controller's own values also serve as the animation set's values, which is why the
    // counts checked below follow from a single value list.
    const ValueArrayConstant& setValues = *controller->m_Values;
    struct Case
    {
        const AvatarConstant* avatar;
        bool motion, pose;
    };
    for (const Case& c : {Case{&avatars.generic, false, false}, Case{&avatars.rootMotion, true, false},
                          Case{&avatars.humanoid, true, true}})
    {
        LedgerAllocator allocator;
        // The temporary ClipCountSet lives until the end of this statement, long enough for the
        // creation to read the clip count; its bindings must not be used afterwards.
        ControllerWorkspace* workspace = CreateControllerWorkspace(*controller, *c.avatar, ClipCountSet(5).bindings, setValues, allocator);
        ASSERT_NE(workspace, nullptr);
        ASSERT_EQ(workspace->m_StateMachineCount, 2u);
        EXPECT_EQ(workspace->m_TriggerCount, 2u); // the trigger and the bool
        for (std::uint32_t i = 0; i < 2; ++i)
        {
            const StateMachineWorkspace* machine = workspace->m_StateMachineWorkspaces[i];
            ASSERT_NE(machine, nullptr);
            // The machine points at the controller's values and has no copy of its own, so the
            // controller must outlive the workspace. The arena outside the loop sees to that.
            EXPECT_EQ(machine->m_Values, controller->m_Values.Get());
            // The machines share the workspace's one array of consumed triggers, so a mark made
            // through one of them is visible to the other.
            EXPECT_EQ(machine->m_TriggerConsumed, workspace->m_TriggerConsumed);
            EXPECT_EQ(machine->m_TriggerCount, 2u);
            ASSERT_NE(workspace->m_StateMachineOutputs[i], nullptr);
            // A leaf list has room for each clip of the set, here 5.
            EXPECT_EQ(workspace->m_StateMachineOutputs[i]->m_Source.m_LeafListArray[0].m_Capacity, 5u);
        }
        ASSERT_EQ(workspace->m_TimingWeightCount, 2u);
        EXPECT_EQ(workspace->m_TimingWeights[1], 0.0f);
        ASSERT_EQ(workspace->m_BlendInputs.m_Count, 5u);
        for (std::uint32_t i = 0; i < 5; ++i)
        {
            EXPECT_NE(workspace->m_BlendInputs.m_Values[i], nullptr);
            EXPECT_EQ(workspace->m_BlendInputs.m_MotionOutputs[i] != nullptr, c.motion);
            EXPECT_EQ(workspace->m_BlendInputs.m_HumanPoses[i] != nullptr, c.pose);
        }
        EXPECT_EQ(workspace->m_LayerOutput.m_MotionOutput != nullptr, c.motion);
        EXPECT_EQ(workspace->m_LayerOutput.m_HumanPose != nullptr, c.pose);
        // One record per layer and clip: 4 layers times 5 clips gives 20, so index 19 below is the
        // last record, and its -1 indices show that initialisation reaches the end of the array.
        ASSERT_EQ(workspace->m_ClipEvaluationCapacity, 4u * 5u);
        EXPECT_EQ(workspace->m_ClipEvaluationCount, 0u);
        EXPECT_EQ(workspace->m_ClipEvaluations[19].m_ClipIndex, -1);
        EXPECT_EQ(workspace->m_ClipEvaluations[19].m_LayerIndex, -1);
        EXPECT_TRUE(workspace->m_StartValues && workspace->m_StopValues && workspace->m_ClipMask &&
                    workspace->m_LayerMask && workspace->m_Untouched);
        EXPECT_EQ(workspace->m_Untouched->m_FloatValues.size(), 3u);
        EXPECT_FALSE(workspace->m_IKPass);
        DestroyControllerWorkspace(workspace, allocator);
    }
    // No parameters, no clips, no layers: nothing but the records that are always there.
    LedgerAllocator allocator;
    ControllerConstant empty;
    ValueArrayConstant noValues;
    ControllerWorkspace* workspace = CreateControllerWorkspace(empty, avatars.generic, ClipCountSet(0).bindings, noValues, allocator);
    ASSERT_NE(workspace, nullptr);
    EXPECT_TRUE(workspace->m_TriggerConsumed == nullptr && workspace->m_ClipEvaluations == nullptr &&
                workspace->m_BlendInputs.m_Values == nullptr && workspace->m_TimingWeights == nullptr);
    DestroyControllerWorkspace(workspace, allocator);
}

TEST(EvaluationWorkspace, EveryFailedAllocationReleasesWhatWasMade)
{
    Avatars avatars;
    BlobBlockAllocator arena;
    const ControllerConstant* controller = MakeTestController(arena);
    // Returns the number of allocations a complete make takes.
    const auto sweep = [](auto make, auto destroy) {
        for (int failAt = 0;; ++failAt)
        {
            LedgerAllocator allocator;
            allocator.m_FailAt = failAt;
            if (auto* made = make(allocator))
            {
                destroy(made, allocator);
                // The first failAt that no request reaches equals the number of requests made,
                // since they are numbered from 0.
                return failAt;
            }
            // Gives up with -1, which is below the limits used here, so a creation that never
            // succeeds fails the expectation and does not hang.
            if (failAt > 5000)
                return -1;
        }
    };
    // The limits are lower bounds and not exact counts: they prove that the sweep passed through
    // many allocation points and leave room for the layout to change.
    EXPECT_GT(sweep([&](BlobAllocator& a) { return CreateControllerWorkspace(*controller, avatars.humanoid, ClipCountSet(3).bindings, *controller->m_Values, a); },
                    [](ControllerWorkspace* w, BlobAllocator& a) { DestroyControllerWorkspace(w, a); }),
              40);
    EXPECT_GT(sweep([&](BlobAllocator& a) { return CreateAvatarWorkspace(avatars.humanoid, a); },
                    [](AvatarWorkspace* w, BlobAllocator& a) { DestroyAvatarWorkspace(w, a); }),
              6);
    // Humanoid with the flag off is a case that gets the skeleton pose, the motion and both other
    // poses, so the sweep covers each of those parts.
    EXPECT_GT(sweep([&](BlobAllocator& a) { return CreateAvatarOutput(avatars.humanoid, false, a); },
                    [](AvatarOutput* o, BlobAllocator& a) { DestroyAvatarOutput(o, a); }),
              4);
}
