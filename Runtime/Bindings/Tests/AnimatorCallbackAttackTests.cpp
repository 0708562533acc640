// A humanoid's script that misbehaves from OnAnimatorMove or OnAnimatorIK while the player loop
// updates it and another humanoid in one batch: it destroys its animator, its object or the other
// humanoid, swaps, takes away or destroys the controller or an avatar, disables, deactivates, throws,
// updates animators from inside, records and plays back, moves between the update lists, or makes
// the collector run. The frames finish, and afterwards the
// callback comes again exactly when its animator still has what it needs.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
AnimatorController* MakeController(BlobBlockAllocator& arena)
{
    auto* controller = MORVO_NEW(AnimatorController, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndRegisterInstanceID(controller);
    // Four layers, three of them with an IK pass.
    controller->SetControllerConstant(MakeTestController(arena), {{0x4001, "Base"}}, {});
    return controller;
}
} // namespace

TEST(AnimatorCallbackAttack, ScriptsMisbehavingInRootMotionAndIKCallbacksLeaveTheFramesWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    BlobBlockAllocator arena;
    AnimatorController* first = MakeController(arena);
    struct Case
    {
        int mode;
        // After the attack: whether the callback still comes, whether the attacker's and the
        // victim's objects are found; for OnAnimatorMove, then for OnAnimatorIK.
        const char* afterMove;
        const char* afterIK;
    } cases[] = {
        {1, "False,True,True", "False,True,True"},  {2, "False,False,True", "False,False,True"},
        {3, "True,True,False", "True,True,False"},  {4, "True,True,True", "True,True,True"},
        {5, "False,True,True", "False,True,True"},  {6, "True,True,True", "False,True,True"},
        {7, "True,True,True", "False,True,True"},   {8, "False,True,True", "False,True,True"},
        {9, "False,False,True", "False,False,True"}, {10, "True,True,True", "True,True,True"},
        {11, "True,True,True", "True,True,True"},   {12, "True,True,True", "True,True,True"},
        {13, "True,True,True", "True,True,True"},   {14, "False,True,True", "False,True,True"},
        {15, "True,True,True", "False,True,True"},  {16, "True,True,True", "True,True,True"},
        {17, "True,True,True", "True,True,True"},   {18, "True,True,True", "True,True,True"},
        {19, "True,True,True", "True,True,True"},   {20, "True,True,True", "True,True,True"},
    };
    for (bool inIK : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.mode) + (inIK ? " in OnAnimatorIK" : " in OnAnimatorMove"));
            // A controller of the case's own, since some cases destroy it.
            AnimatorController* second = MakeController(arena);
            const std::int32_t secondID = second->GetInstanceID();
            int mode = c.mode;
            void* arguments[] = {&mode, &inIK, WrapperForObject(first), WrapperForObject(second)};
            ASSERT_EQ(RunCheckWith("AnimatorAttackChecks", "Make", arguments, 4), "True,4");
            StepFrames(3);
            EXPECT_EQ(RunCheckOf("AnimatorAttackChecks", "Finite"), "True") << "the poses written stay finite";
            ASSERT_EQ(RunCheckOf("AnimatorAttackChecks", "Calm"), "calm");
            StepFrames(3);
            EXPECT_EQ(RunCheckOf("AnimatorAttackChecks", "Take"), inIK ? c.afterIK : c.afterMove);
            ASSERT_EQ(RunCheckOf("AnimatorAttackChecks", "Drop"), "dropped");
            StepFrames(1);
            if (Object* left = InstanceIDToObject(secondID))
                DestroyObjectImmediate(left);
        }
    }
    DestroyObjectImmediate(first);
}

// A script that swaps the controller or the humanoid avatar from OnAnimatorIK binds its animator
// again in the middle of the IK passes. The new binding's state was never evaluated: the passes and
// the write must leave it alone (they once wrote every bone of the rig at its parent's origin for
// that frame), and the bones keep where they were until the animator is evaluated again.
TEST(AnimatorCallbackAttack, ARebindFromOnAnimatorIKLeavesTheBonesWhereTheyWere)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    BlobBlockAllocator arena;
    AnimatorController* first = MakeController(arena);
    AnimatorController* second = MakeController(arena);
    for (int mode : {4, 20})
    {
        SCOPED_TRACE(mode == 4 ? "controller swapped" : "humanoid avatar swapped");
        bool inIK = true;
        void* arguments[] = {&mode, &inIK, WrapperForObject(first), WrapperForObject(second)};
        ASSERT_EQ(RunCheckWith("AnimatorAttackChecks", "Make", arguments, 4), "True,4");
        EXPECT_EQ(RunCheckOf("AnimatorAttackChecks", "BoneOffsets"), "0.50,-0.25");
        StepFrames(1);
        EXPECT_EQ(RunCheckOf("AnimatorAttackChecks", "BoneOffsets"), "0.50,-0.25");
        ASSERT_EQ(RunCheckOf("AnimatorAttackChecks", "Drop"), "dropped");
        StepFrames(1);
    }
    DestroyObjectImmediate(first);
    DestroyObjectImmediate(second);
}
