// The state-machine animator through the script side: parameters by name and hash with silent
// failures, the recorder switches that block setters, layers, states and jumps, and the settings.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <string>

#include <gtest/gtest.h>

namespace
{
// An object with an Animator that already has a controller, built afresh for each test that needs
// one. Cleanup sits in the destructor, so it also happens when an ASSERT leaves the test early.
struct AnimatedCharacter
{
    AnimatedCharacter()
    {
        controller = MORVO_NEW(AnimatorController, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        // The instance ID is given before the controller is assigned to the animator or wrapped
        // for a script.
        Object::AllocateAndRegisterInstanceID(controller);
        // The name table maps ID 0x4001 to "Base", the layer name the States check expects back.
        // The constant is built in `arena`.
        controller->SetControllerConstant(MakeTestController(arena), {{0x4001, "Base"}}, {});
        // The null pointer ends the variable-length list of component names.
        gameObject = Morvo::GameObject::CreateWithComponents("Walker", "Transform", "Animator", nullptr);
        animator = gameObject->QueryComponent<Animator>();
        animator->SetRuntimeAnimatorController(controller);
    }
    ~AnimatedCharacter()
    {
        // The object goes first, so its animator never outlives the controller it uses. Both go
        // before `arena`, because members are destroyed only after the destructor body.
        DestroyObjectImmediate(gameObject);
        DestroyObjectImmediate(controller);
    }
    BlobBlockAllocator arena;
    AnimatorController* controller = nullptr;
    Morvo::GameObject* gameObject = nullptr;
    Animator* animator = nullptr;
};

TEST(AnimatorBindings, NamesHashAsTheirCrcAndNullOrEmptyGiveZero)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The CRC is cast to a signed int because that is how the script prints it: a value of
    // 0x80000000 or more comes out negative. The two zeros are the null and empty names.
    EXPECT_EQ(RunCheckOf("AnimatorChecks", "Hashes"),
              std::to_string(std::int32_t(Crc32OfString("Speed"))) + ",0,0");
}

TEST(AnimatorBindings, ParameterFailuresAreSilentAndPlaybackBlocksSetters)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    AnimatedCharacter walker;
    // No frame has been stepped yet, so assigning the controller must have bound the animator by
    // itself.
    ASSERT_TRUE(walker.animator->IsBound());
    void* arguments[] = {WrapperForObject(walker.animator)};
    // Capturing starts after the setup, so the zero count below covers only what the parameter
    // check logs.
    LogCapture log;
    EXPECT_EQ(RunCheckWith("AnimatorChecks", "Parameters", arguments, 1),
              "0.75,0,False,0,0|True,True,False,7,0.5,False|-1,0.75,-1,-1,2,-1");
    EXPECT_EQ(log.Count(), 0u);
}

TEST(AnimatorBindings, LayersStatesAndJumps)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    AnimatedCharacter walker;
    void* arguments[] = {WrapperForObject(walker.animator)};
    EXPECT_EQ(RunCheckWith("AnimatorChecks", "States", arguments, 1),
              "4,Base,0.75|5001,True,0,0,0,False,0|0,0|5002,True,5001,True");
}

TEST(AnimatorBindings, ControllerAndSettings)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    AnimatedCharacter walker;
    // The order matters: the managed method receives the animator first and the controller second.
    void* arguments[] = {WrapperForObject(walker.animator), WrapperForObject(walker.controller)};
    EXPECT_EQ(RunCheckWith("AnimatorChecks", "Settings", arguments, 2),
              "True,True,False,0,0,True,4|AnimatePhysics,BasedOnRenderers,-2,False,False,False,1,True,True,False,False");
    // The script's update mode is also checked natively, through the animator's place in the
    // physics list: it must hold index 0 once the check has run.
    EXPECT_EQ(walker.animator->GetPhysicsListIndex(), 0);
}
} // namespace
