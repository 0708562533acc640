// Override controllers made and driven by scripts.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/StateMachine.h"
#include "Runtime/Humanoid/ValueArray.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <gtest/gtest.h>

namespace
{
// Builds a controller in memory and checks that a script can replace its clips through an override
// controller. The helpers make named clips and a controller with two states that play one clip
// each. The test hands that controller and a third clip to a managed check, then compares the
// check's whole answer as one string.
AnimationClip* NamedClip(const char* name)
{
    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    clip->Reset();
    clip->SetName(name);
    clip->AwakeAfterLoad(0);
    return clip;
}

// One layer, one state machine of two single-clip states: leaves "walk" and "run".
AnimatorController* TwoClipController(AnimationClip* walk, AnimationClip* run)
{
    BlobBlockAllocator arena;
    StateConstant* states[2];
    for (std::uint32_t i = 0; i < 2; ++i)
    {
        // The loop index doubles as the leaf's clip index, so state 0 plays the first clip in the
        // list given to SetControllerConstant below and state 1 the second. Reordering that list
        // would swap the clips.
        BlendTreeConstant* tree = BuildSingleClipBlendTree(i, arena);
        states[i] = CreateStateConstant(nullptr, 0, 1.0f, false, false, 0.0f, &tree, 1, 10 + i, 10 + i, 0, true, arena);
    }
    StateMachineConstant* machine = CreateStateMachineConstant(states, 2, 0, nullptr, 0, 1, arena);
    LayerConstant* layer = BuildLayerConstant(0, 0, arena);
    ValueArrayConstant* parameters = CreateValueArrayConstant(kValueFloat, 0, arena);
    ControllerConstant* constant = BuildControllerConstant(1, &layer, 1, &machine, parameters,
                                                           CreateValueArray(*parameters, arena), arena);
    auto* controller = static_cast<AnimatorController*>(
        ProduceObject(ClassID::AnimatorController, 0, kMemBaseObject, kCreateObjectDefault));
    controller->Reset();
    controller->SetControllerConstant(constant, {}, {PPtr<AnimationClip>(walk), PPtr<AnimationClip>(run)});
    controller->AwakeAfterLoad(0);
    return controller;
}
} // namespace

TEST(AnimatorOverrideControllerBindings, ScriptsReplaceClipsByNameAndByClip)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    AnimatorController* controller = TwoClipController(NamedClip("walk"), NamedClip("run"));
    AnimationClip* sprint = NamedClip("sprint");
    void* arguments[] = {WrapperForObject(controller), WrapperForObject(sprint)};
    // The clip list goes from walk,run to sprint,run: the replaced clip changes in place, and the
    // other one keeps its name and position.
    EXPECT_EQ(RunCheckWith("OverrideControllerChecks", "Substitute", arguments, 2),
              "|True|True|walk,run|sprint,run|sprint|sprint|True||True");
}
