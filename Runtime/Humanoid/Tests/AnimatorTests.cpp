/*
 * Runs whole animators inside a scene runtime and reads back their parameters, layers, states,
 * Transforms and events. The usual path is MakeBoundAnimator, which gives a new animator a
 * controller built in the fixture's arena, then calls that change the animator, then Update, which
 * carries out requests, steps the states and sends root motion and clip events. The move receiver
 * and the event recorder are plain functions steered by globals; SetUp resets those of the
 * receiver, while event tests set their own. Some tests destroy objects during an update, so
 * instance IDs tell what is left.
 */
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/AnimationSampling.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/AvatarBuilder.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"
#include "Runtime/Humanoid/TestSupport/BipedRig.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageParameters.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace
{
void SupplyAnimationAndHumanoid()
{
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
}

// Given to GotoState as a normalized time, minus infinity stands for no time asked for; the
// request then starts at 0.
constexpr float kNoTime = -std::numeric_limits<float>::infinity();

// What the root-motion receiver does: count, take the motion, or destroy the animator's object.
enum class MoveReceiver
{
    kCount,
    kTake,
    kDestroy,
};
// The callback is a plain function and cannot carry state, so the tests choose its behavior
// through this global; SetUp puts it back to counting.
MoveReceiver g_MoveReceiver = MoveReceiver::kCount;
int g_MovesReceived = 0;

void TransformMoveReceived(Object* receiver, int, MessageData& data)
{
    ++g_MovesReceived;
    // The message carries a pointer to the move record. Marking it handled claims the motion, and
    // the animator then does not apply it itself.
    auto* record = static_cast<AnimatorMoveBuiltinData*>(data.GetPointer());
    if (g_MoveReceiver == MoveReceiver::kTake && record != nullptr)
        record->handled = true;
    // This removes the animator while its own update is still sending the message.
    if (g_MoveReceiver == MoveReceiver::kDestroy)
        DestroyObjectImmediate(static_cast<Component*>(receiver)->GetGameObject());
}

void RegisterMoveReceiver()
{
    // Registered for Transform, which the animators' game objects here always have, so no extra
    // component is needed to receive the move.
    RegisterMessageCallback(ClassID::Transform, kOnAnimatorMoveBuiltin, &TransformMoveReceived,
                            kMessageParameterAnimatorMove);
}

// A clip whose constant curves put the child "Hand" at (1, 2, 3) and the root at (9, 9, 9) (or the
// two given paths).
AnimationClip* HandAndRootClip(std::uint32_t first = Crc32OfString("Hand"), std::uint32_t second = 0, bool loop = false)
{
    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    BlobBlockAllocator& clipArena = clip->GetMuscleClipAllocator();
    ClipMuscleConstant* muscle = NewBlobElements<ClipMuscleConstant>(&clipArena, 1);
    Clip* curves = NewBlobElements<Clip>(&clipArena, 1);
    // Six curves for two positions: the first three values belong to the first binding below, the
    // last three to the second.
    const float constants[] = {1.0f, 2.0f, 3.0f, 9.0f, 9.0f, 9.0f};
    float* data = AllocateBlobArray<float>(&clipArena, 6, false);
    std::copy(constants, constants + 6, data);
    // Only the constant part of the clip is filled, so the values are the same at any sampled
    // time.
    curves->m_ConstantClip.data.count = 6;
    curves->m_ConstantClip.data.data.Set(data);
    // One delta per curve, with both of its values equal, so no curve changes over a loop.
    ValueDelta* deltas = AllocateBlobArray<ValueDelta>(&clipArena, 6, false);
    for (int i = 0; i < 6; ++i)
        deltas[i] = ValueDelta{constants[i], constants[i]};
    muscle->m_ValueArrayDelta.count = 6;
    muscle->m_ValueArrayDelta.data.Set(deltas);
    muscle->m_Clip.Set(curves);
    muscle->m_LoopTime = loop;
    clip->SetMuscleClip(muscle, sizeof(ClipMuscleConstant));
    // The bindings take the curves in order, three for each position, so swapping the paths swaps
    // which target gets (1, 2, 3).
    for (std::uint32_t path : {first, second})
    {
        GenericBinding position;
        position.path = path;
        position.attribute = GenericBinding::kPosition;
        position.classID = GenericBinding::kTransformClassID;
        clip->GetBindingConstant().genericBindings.push_back(position);
    }
    return clip;
}

// Every test gets a started runtime and an arena of its own. Controllers and avatars come from the
// builders already registered under an instance ID; MakeAnimator leaves the animator unbound,
// MakeBoundAnimator binds it through its controller.
class AnimatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyAnimationAndHumanoid, &RegisterMoveReceiver);
        g_MoveReceiver = MoveReceiver::kCount;
        g_MovesReceived = 0;
    }
    void TearDown() override
    {
        StopSceneRuntime();
        // Released only after the runtime has stopped, since the controllers and avatars were
        // given constants that lie in it.
        arena.Release();
    }

    // The test controller, or the given constant under its names.
    AnimatorController* MakeController(ControllerConstant* constant = nullptr)
    {
        auto* controller = MORVO_NEW(AnimatorController, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(controller);
        controller->SetName("locomotion");
        // The list of clips is empty, so the states of this controller step through time without
        // any curves or events to play.
        controller->SetControllerConstant(constant != nullptr ? constant : MakeTestController(arena),
                                          {{0x4001, "Base"}, {0x4003, "Wave"}}, {});
        return controller;
    }

    // Hands the game object out as well, and leaves the animator without controller or avatar.
    Animator* MakeAnimator(Morvo::GameObject*& gameObject)
    {
        gameObject = MakeGameObject("character", {ClassID::Transform, ClassID::Animator});
        // Components made here are not reset: the transform gets its unit scale.
        static_cast<Transform*>(gameObject->GetTransformComponent())->Reset();
        return gameObject->QueryComponent<Animator>();
    }

    // A bound animator playing the test controller.
    Animator* MakeBoundAnimator()
    {
        Morvo::GameObject* gameObject = nullptr;
        Animator* animator = MakeAnimator(gameObject);
        // Assigning the controller binds at once. Each call builds a controller of its own, so
        // changes to its constant stay with this animator.
        animator->SetRuntimeAnimatorController(MakeController());
        return animator;
    }

    // A humanoid avatar of the test biped (no transforms of its own).
    Avatar* MakeBipedAvatar()
    {
        Biped biped = MakeBiped(BipedDescription(), arena);
        // The axes are set on the human before the avatar constant is built from it.
        SetupHumanAxes(*biped.human, *biped.globalPose);
        const AvatarConstant* constant =
            CreateAvatarConstant(biped.human->m_Skeleton.Get(), biped.human->m_SkeletonPose.Get(),
                                 biped.human->m_SkeletonPose.Get(), biped.human, nullptr, -1, xform(), arena);
        auto* avatar = MORVO_NEW(Avatar, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(avatar);
        // The path table is empty, so no bone of this avatar can be resolved to a Transform.
        avatar->SetAvatarConstant(constant, AvatarTOS());
        return avatar;
    }

    BlobBlockAllocator arena;
};

bool InList(const std::vector<Animator*>& list, const Animator* animator)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == animator)
            return true;
    return false;
}

TEST_F(AnimatorTest, OnlyAnimatorsWithAControllerAreUpdatedAndEachModeHasItsList)
{
    Morvo::GameObject* gameObject = nullptr;
    Animator* animator = MakeAnimator(gameObject);
    EXPECT_FALSE(animator->IsInManagerList());
    EXPECT_FALSE(animator->IsBound());

    AnimatorController* controller = MakeController();
    animator->SetRuntimeAnimatorController(controller);
    EXPECT_TRUE(animator->IsBound());
    EXPECT_TRUE(InList(GetAnimatorNormalList(), animator));
    // Kept to detect a rebind: the same address afterwards means the memory was not built again.
    const ControllerMemory* memory = animator->GetControllerMemory();
    animator->SetRuntimeAnimatorController(controller);
    EXPECT_EQ(animator->GetControllerMemory(), memory) << "the same controller again does not rebind";

    // Unscaled time changes how much time passes, not the list; only the physics mode moves the
    // animator to the other one.
    animator->SetUpdateMode(Animator::kUpdateUnscaledTime);
    EXPECT_TRUE(InList(GetAnimatorNormalList(), animator));
    animator->SetUpdateMode(Animator::kUpdateAnimatePhysics);
    EXPECT_FALSE(InList(GetAnimatorNormalList(), animator));
    EXPECT_TRUE(InList(GetAnimatorPhysicsList(), animator));

    // Swap removal keeps the moved animator's index right.
    Animator* second = MakeBoundAnimator();
    Animator* third = MakeBoundAnimator();
    second->SetUpdateMode(Animator::kUpdateAnimatePhysics);
    third->SetUpdateMode(Animator::kUpdateAnimatePhysics);
    // The physics list held animator, second and third. Taking out index 0 moves third from the
    // end into the gap, so its stored index has to change from 2 to 0.
    animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>());
    EXPECT_FALSE(animator->IsInManagerList());
    EXPECT_FALSE(animator->IsBound());
    // A reference to the live list, so the checks after the next destruction see it shrink.
    const std::vector<Animator*>& physics = GetAnimatorPhysicsList();
    ASSERT_EQ(physics.size(), 2u);
    for (std::size_t i = 0; i < physics.size(); ++i)
        EXPECT_EQ(physics[i]->GetPhysicsListIndex(), int(i));

    DestroyObjectImmediate(second->GetGameObject());
    ASSERT_EQ(physics.size(), 1u);
    EXPECT_EQ(physics[0], third);
    EXPECT_EQ(third->GetPhysicsListIndex(), 0);
}

TEST_F(AnimatorTest, ParametersAnswerTheirStatusAndChangeOnlyOnSuccess)
{
    Animator* animator = MakeBoundAnimator();
    float f = 0.0f;
    std::int32_t i = 0;
    bool b = false;
    EXPECT_EQ(animator->GetFloat(kTestSpeedID, f), kParameterDone);
    EXPECT_EQ(f, 0.5f);
    // The mode parameter is an integer of 2. The refused float must not reach it, which the
    // following read shows.
    EXPECT_EQ(animator->SetFloat(kTestModeID, 9.0f), kParameterTypeMismatch);
    EXPECT_EQ(animator->GetInteger(kTestModeID, i), kParameterDone);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(animator->SetInteger(0x1234, 1), kParameterNotFound);
    // A getter that fails still writes its output: f held 0.5 and comes back as 0.
    EXPECT_EQ(animator->GetFloat(0x1234, f), kParameterNotFound);
    EXPECT_EQ(f, 0.0f);

    // Bools and triggers take each other's setters.
    EXPECT_EQ(animator->SetBool(kTestJumpID, true), kParameterDone);
    EXPECT_EQ(animator->GetBool(kTestJumpID, b), kParameterDone);
    EXPECT_TRUE(b);
    EXPECT_EQ(animator->SetBool(kTestGroundID, false), kParameterDone);
    EXPECT_EQ(animator->SetTrigger(kTestGroundID), kParameterDone);
    EXPECT_EQ(animator->GetBool(kTestGroundID, b), kParameterDone);
    EXPECT_TRUE(b);
    EXPECT_EQ(animator->GetParameterCurveStatus(kTestSpeedID), kParameterDone);

    // Playing back a recording refuses setters; getters still read.
    animator->SetRecorderMode(Animator::kRecorderPlayback);
    EXPECT_EQ(animator->SetFloat(kTestSpeedID, 3.0f), kParameterRecorderPlaying);
    EXPECT_EQ(animator->GetFloat(kTestSpeedID, f), kParameterDone);
    EXPECT_EQ(f, 0.5f);
    animator->SetRecorderMode(Animator::kRecorderRecording);
    // Recording at a negative speed plays the recorded frames backwards, so setters are refused
    // just as in playback mode.
    animator->SetSpeed(-1.0f);
    EXPECT_EQ(animator->SetFloat(kTestSpeedID, 3.0f), kParameterRecorderPlaying);
    animator->SetSpeed(1.0f);
    EXPECT_EQ(animator->SetFloat(kTestSpeedID, 3.0f), kParameterDone);

    animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>());
    // Without a binding there are no parameters to search, so the answer is not bound rather than
    // not found.
    EXPECT_EQ(animator->SetFloat(kTestSpeedID, 1.0f), kParameterNotBound);
    EXPECT_EQ(animator->GetFloat(kTestSpeedID, f), kParameterNotBound);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(animator->GetParameterCurveStatus(kTestSpeedID), kParameterNotBound);
}

TEST_F(AnimatorTest, DampedFloatsMoveByTheShareOfTheStep)
{
    // The parameter moves by |delta| / (|delta| + damp) of the distance. With damp 3 and delta 1
    // that is a quarter, so 3e38 towards -3e38 gives 3e38 - 0.25 * 6e38 = 1.5e38, although the
    // distance itself does not fit a float. A damp time of 0 or NaN arrives at once.
    struct Case
    {
        float dampTime, deltaTime, expected;
        // From 0 to 1 the result is the share itself, so rows with these defaults state the share
        // directly.
        float from = 0.0f, to = 1.0f;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f},
        {std::nanf(""), 1.0f, 1.0f},
        {1.0f, 1.0f, 0.5f},
        {1.0f, -1.0f, 0.5f},
        {0.5f, 0.5f, 0.5f},
        {3.0f, 1.0f, 0.25f},
        // An infinite step arrives and a step that is not a number moves nothing: inf / inf would
        // leave NaN in the parameter, and every later damped step would keep it.
        {1.0f, std::numeric_limits<float>::infinity(), 1.0f},
        {1.0f, -std::numeric_limits<float>::infinity(), 1.0f},
        {1.0f, std::nanf(""), 0.0f},
        // Distances and sums past the float range still move by the share: the parameter stays
        // between where it was and where it goes.
        {1.0f, 1.0f, 0.0f, -3e38f, 3e38f},
        {3.0f, 1.0f, 1.5e38f, 3e38f, -3e38f},
        {3e38f, 3e38f, 0.5f},
    };
    Animator* animator = MakeBoundAnimator();
    for (const Case& c : cases)
    {
        // All rows use one animator and parameter, so the start value is written anew each time.
        ASSERT_EQ(animator->SetFloat(kTestDirXID, c.from), kParameterDone);
        EXPECT_EQ(animator->SetFloatDamped(kTestDirXID, c.to, c.dampTime, c.deltaTime), kParameterDone);
        float value = -1.0f;
        animator->GetFloat(kTestDirXID, value);
        EXPECT_FLOAT_EQ(value, c.expected) << c.dampTime << " " << c.deltaTime << " from " << c.from;
    }
    EXPECT_EQ(animator->SetFloatDamped(kTestModeID, 1.0f, 1.0f, 1.0f), kParameterTypeMismatch);
}

TEST_F(AnimatorTest, LayerQueriesAnswerDefaultsUnboundAndLogInvalidLayers)
{
    Morvo::GameObject* gameObject = nullptr;
    Animator* unbound = MakeAnimator(gameObject);
    // Without a controller the first layer counts as full and others as empty.
    EXPECT_EQ(unbound->GetLayerWeight(0), 1.0f);
    EXPECT_EQ(unbound->GetLayerWeight(1), 0.0f);
    EXPECT_EQ(unbound->GetLayerCount(), 0);
    EXPECT_EQ(unbound->GetStats(), EngineString("Not initialized"));

    Animator* animator = MakeBoundAnimator();
    EXPECT_EQ(animator->GetLayerCount(), 4);
    EXPECT_EQ(animator->GetLayerName(0), EngineString("Base"));
    EXPECT_EQ(animator->GetLayerWeight(1), 0.75f);
    animator->SetLayerWeight(1, 0.25f);
    EXPECT_EQ(animator->GetLayerWeight(1), 0.25f);

    AnimatorStateRecord state;
    EXPECT_TRUE(animator->GetAnimatorStateInfo(0, false, state));
    EXPECT_EQ(state.nameHash, 0x5001);
    // The two hashes of a state in the test controller differ by one bit, here 0x5001 and 0x4001,
    // so a mix-up of name and path shows.
    EXPECT_EQ(state.pathHash, 0x5001 ^ 0x1000);
    EXPECT_EQ(state.loop, 1);
    EXPECT_FALSE(animator->GetAnimatorStateInfo(0, true, state)) << "no next state outside a transition";
    AnimatorTransitionRecord transition;
    EXPECT_FALSE(animator->GetAnimatorTransitionInfo(0, transition));
    EXPECT_FALSE(animator->GetAnimatorStateInfo(3, false, state)) << "a layer without a state machine";

    SceneLogCapture log;
    // The controller has layers 0 to 3, so 7 and -2 lie outside on both sides; each is logged once
    // and answered with a default.
    EXPECT_EQ(animator->GetLayerWeight(7), 0.0f);
    EXPECT_FALSE(animator->IsInTransition(-2));
    EXPECT_EQ(log.CountContaining("Invalid Layer Index"), 2);

    const std::string stats = animator->GetStats().c_str();
    EXPECT_NE(stats.find("Clip Count: 0\n"), std::string::npos) << stats;
    // Without clips there are no curves to count, and the share of a zero total still has to print
    // as 0.0.
    EXPECT_NE(stats.find("Constant: 0 (0.0%)"), std::string::npos) << stats;
}

TEST_F(AnimatorTest, GotoStateLeavesRequestsOrLogsWhyNot)
{
    Animator* animator = MakeBoundAnimator();
    // The requests are indexed by layer. The pointer belongs to the present binding and stays
    // usable as nothing here rebinds the animator.
    const GotoStateRequest* requests = animator->GetAvatarInput()->m_GotoStateRequest;
    {
        SceneLogCapture log;
        // Layer 1 follows the state machine of another layer, so it takes no request of its own.
        animator->GotoState(1, 0x5002, 0.0f, 0.3f, 0.0f);
        EXPECT_EQ(log.CountContaining("Calling Animator.GotoState on Synchronize layer"), 1);
        // With layer -1 the state is searched in the layers. None holds 0x0bad, so no valid layer
        // results and both errors appear.
        animator->GotoState(-1, 0x0bad, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ(log.CountContaining("Animator.GotoState: State could not be found"), 1);
        EXPECT_EQ(log.CountContaining("Invalid Layer Index"), 1);
        EXPECT_EQ(requests[1].m_StateID, 0u);
    }
    // Without a normalized time, the state that already plays is left alone.
    animator->GotoState(0, 0x5001, kNoTime, 0.0f, 0.0f);
    EXPECT_EQ(requests[0].m_StateID, 0u);
    // A state is found by its path hash as well as by its name hash, and the request keeps the
    // hash that was given.
    animator->GotoState(0, 0x5002 ^ 0x1000, kNoTime, 0.0f, 0.0f);
    EXPECT_EQ(requests[0].m_StateID, std::uint32_t(0x5002 ^ 0x1000));
    EXPECT_EQ(requests[0].m_NormalizedTime, 0.0f);
    // Layer -1 finds the layer holding the state.
    animator->GotoState(-1, 0x5003, 0.5f, 0.2f, 0.0f);
    EXPECT_EQ(requests[2].m_StateID, 0x5003u);
    EXPECT_EQ(requests[2].m_NormalizedTime, 0.5f);
    EXPECT_EQ(requests[2].m_TransitionDuration, 0.2f);
}

TEST_F(AnimatorTest, RequestsWithTimesThatAreNotNumbersStillReachTheirStateAtAFiniteTime)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float normalizedTime;
        float duration;
        float transitionTime;
    };
    const Case cases[] = {
        {"NaN normalized time", kNaN, 0.0f, 0.0f},
        {"infinite normalized time", kInf, 0.0f, 0.0f},
        {"negative duration", 0.0f, -0.25f, 0.0f},
        {"NaN transition time", 0.0f, 0.0f, kNaN},
        {"transition time minus infinity", 0.0f, 0.0f, -kInf},
    };
    for (const Case& row : cases)
    {
        Animator* animator = MakeBoundAnimator();
        // Each row jumps with no positive duration, so one update has to end in the state itself,
        // with no transition left.
        animator->GotoState(0, 0x5002, row.normalizedTime, row.duration, row.transitionTime);
        animator->Update(0.1f);
        AnimatorStateRecord state;
        ASSERT_TRUE(animator->GetAnimatorStateInfo(0, false, state)) << row.name;
        EXPECT_FALSE(animator->IsInTransition(0)) << row.name;
        EXPECT_EQ(state.nameHash, 0x5002) << row.name;
        EXPECT_TRUE(std::isfinite(state.normalizedTime)) << row.name;
    }
}

TEST_F(AnimatorTest, SpeedsThatAreNotFiniteHoldTheStatesTimeInsteadOfSpoilingIt)
{
    constexpr float kHuge = std::numeric_limits<float>::max();
    for (float speed : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), kHuge})
    {
        Animator* animator = MakeBoundAnimator();
        animator->Update(0.1f);
        AnimatorStateRecord before;
        ASSERT_TRUE(animator->GetAnimatorStateInfo(0, false, before));
        // Only this one step runs at the bad speed. The largest float is itself finite, but 10
        // seconds at that speed overflow to infinity.
        animator->SetSpeed(speed);
        animator->Update(10.0f);
        animator->SetSpeed(1.0f);
        animator->Update(0.1f);
        AnimatorStateRecord after;
        ASSERT_TRUE(animator->GetAnimatorStateInfo(0, false, after)) << speed;
        EXPECT_TRUE(std::isfinite(after.normalizedTime)) << speed;
        // The later good step has to add to the held time, so a reset to 0 or a frozen state would
        // not pass.
        EXPECT_GT(after.normalizedTime, before.normalizedTime) << speed;
    }
}

TEST_F(AnimatorTest, StepsTooLargeForAFloatHoldTheStatesTimeInsteadOfSpoilingIt)
{
    // At speed 1 the step itself is finite; added to a time already that large (or measured in
    // lengths of a state shorter than a second) it is not.
    for (float deltaTime : {std::numeric_limits<float>::max(), 1e38f})
    {
        Animator* animator = MakeBoundAnimator();
        animator->Update(0.1f);
        // Two steps of the largest float already overflow when added. Three of 1e38 add up to
        // 3e38, still below the limit of about 3.4e38, and could overflow only when divided by a
        // length under a second.
        for (int frame = 0; frame < 3; ++frame)
            animator->Update(deltaTime);
        animator->Update(0.1f);
        AnimatorStateRecord after;
        ASSERT_TRUE(animator->GetAnimatorStateInfo(0, false, after)) << deltaTime;
        EXPECT_TRUE(std::isfinite(after.normalizedTime)) << deltaTime;
    }
}

TEST_F(AnimatorTest, PlaybackStepsThatAreNotFiniteHoldTheStatesTimeInsteadOfSpoilingIt)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        bool playback; // scrub to the time, else record backwards at the speed
        float value;
    };
    const Case cases[] = {
        {"NaN playback time", true, std::numeric_limits<float>::quiet_NaN()},
        {"infinite playback time", true, kInf},
        {"playback time minus infinity", true, -kInf},
        {"recording at minus infinite speed", false, -kInf},
    };
    for (const Case& row : cases)
    {
        Animator* animator = MakeBoundAnimator();
        // Capacity 0 keeps every frame, so the three frames are there both for scrubbing and for
        // stepping backwards.
        animator->StartRecording(0);
        for (int frame = 0; frame < 3; ++frame)
            animator->Update(0.1f);
        if (row.playback)
        {
            animator->SetRecorderMode(Animator::kRecorderPlayback);
            animator->SetPlaybackTime(row.value);
        }
        else
            animator->SetSpeed(row.value);
        // For the recording row this is where the step back happens: 0.1 at minus infinite speed
        // is a step of infinite size.
        animator->Update(0.1f);
        // Back to playing: the state's time goes on from a finite one.
        animator->SetRecorderMode(Animator::kRecorderOff);
        animator->SetSpeed(1.0f);
        animator->Update(0.1f);
        AnimatorStateRecord state;
        ASSERT_TRUE(animator->GetAnimatorStateInfo(0, false, state)) << row.name;
        EXPECT_TRUE(std::isfinite(state.normalizedTime)) << row.name;
    }
}

TEST_F(AnimatorTest, LayerWeightsThatAreNotFiniteAreRefused)
{
    Animator* animator = MakeBoundAnimator();
    animator->SetLayerWeight(1, 0.25f);
    for (float weight : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        // A refused weight leaves the earlier 0.25, not 0 or 1.
        animator->SetLayerWeight(1, weight);
        EXPECT_EQ(animator->GetLayerWeight(1), 0.25f) << weight;
    }
}

// A stored default weight that is not finite would put NaN into every value the layer blends in
// (a script's is refused): the layer starts at weight 0 instead, and a script may set one.
TEST_F(AnimatorTest, StoredLayerWeightsThatAreNotFiniteStartAtZero)
{
    for (float weight : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()})
    {
        ControllerConstant* constant = MakeTestController(arena);
        // Changed before the controller gets the constant, so binding already meets the bad
        // weight.
        constant->m_LayerArray[1]->m_DefaultWeight = weight;
        Morvo::GameObject* gameObject = nullptr;
        Animator* animator = MakeAnimator(gameObject);
        animator->SetRuntimeAnimatorController(MakeController(constant));
        animator->Update(0.1f);
        // Read after an update, so the weight has stayed 0 through an evaluation as well.
        EXPECT_EQ(animator->GetLayerWeight(1), 0.0f) << weight;
        animator->SetLayerWeight(1, 0.5f);
        EXPECT_EQ(animator->GetLayerWeight(1), 0.5f) << weight;
    }
}

TEST_F(AnimatorTest, UpdatesStepTheStateMachinesAndKeepTheFirstEvaluationOnlyForZero)
{
    Animator* animator = MakeBoundAnimator();
    // A step of 0 evaluates but does not use up the first evaluation; the flag falls with the
    // first step that has a length.
    animator->Update(0.0f);
    EXPECT_TRUE(animator->GetAvatarMemory()->m_FirstEval);
    AnimatorStateRecord state;
    // Layer 2 has a state machine of its own, whose state starts at 0 and moves with the first
    // real step.
    ASSERT_TRUE(animator->GetAnimatorStateInfo(2, false, state));
    EXPECT_EQ(state.normalizedTime, 0.0f);
    animator->Update(0.1f);
    EXPECT_FALSE(animator->GetAvatarMemory()->m_FirstEval);
    ASSERT_TRUE(animator->GetAnimatorStateInfo(2, false, state));
    EXPECT_GT(state.normalizedTime, 0.0f);

    // A jump asked for reaches the state at the next update; a trigger fires its transition once.
    animator->GotoState(0, 0x5002, 0.0f, 0.0f, 0.0f);
    animator->Update(0.01f);
    ASSERT_TRUE(animator->GetAnimatorStateInfo(0, false, state));
    EXPECT_EQ(state.nameHash, 0x5002);
    animator->SetTrigger(kTestJumpID);
    // 0.01 seconds start the transition but do not end it, so the trigger must still be set.
    animator->Update(0.01f);
    EXPECT_TRUE(animator->IsInTransition(0));
    bool jump = false;
    animator->GetBool(kTestJumpID, jump);
    EXPECT_TRUE(jump) << "a trigger is consumed when its transition ends";
    // A full second goes past the end of the transition, which is when the trigger is reset.
    animator->Update(1.0f);
    animator->GetBool(kTestJumpID, jump);
    EXPECT_FALSE(jump) << "the consumed trigger is reset";
}

TEST_F(AnimatorTest, AssetChangesUnbindAndTheNextUseBindsAgain)
{
    Animator* animator = MakeBoundAnimator();
    auto* controller = static_cast<AnimatorController*>(animator->GetRuntimeAnimatorController());
    // The controller reports a change to its users. The animator drops its binding but stays
    // listed, so its next update finds it and binds again.
    controller->NotifyUsers();
    EXPECT_FALSE(animator->IsBound());
    EXPECT_TRUE(animator->IsInManagerList());
    // Even a step of zero length is enough to bind.
    animator->Update(0.0f);
    EXPECT_TRUE(animator->IsBound());

    // A destroyed controller takes the animator's bound state with it.
    DestroyObjectImmediate(controller);
    EXPECT_FALSE(animator->IsBound());
    // With the controller gone there is nothing left to bind to, so the update passes without
    // effect.
    animator->Update(0.1f);
    EXPECT_FALSE(animator->IsBound());
}

TEST_F(AnimatorTest, CullingByRenderersWithoutRenderersIsNeverVisible)
{
    Animator* animator = MakeBoundAnimator();
    EXPECT_TRUE(animator->IsVisible());
    // In this mode visibility depends on the watched renderers; the game object has none, so
    // nothing can make the animator visible.
    animator->SetCullingMode(Animator::kCullingBasedOnRenderers);
    EXPECT_FALSE(animator->IsVisible());
    EXPECT_TRUE(animator->GetWatchedRenderers().empty());
    // Its state machines still advance.
    animator->Update(0.1f);
    AnimatorStateRecord state;
    ASSERT_TRUE(animator->GetAnimatorStateInfo(2, false, state));
    EXPECT_GT(state.normalizedTime, 0.0f);
    animator->SetCullingMode(Animator::kCullingAlwaysAnimate);
    EXPECT_TRUE(animator->IsVisible());
}

TEST_F(AnimatorTest, MatchTargetWindowsFollowTheCurrentCycle)
{
    struct Case
    {
        float now, start, target;
        bool loop;
        bool accepted;
        float end;
    };
    // At 1.3 a loop is in its second cycle: 0.2 to 0.6 becomes 1.2 to 1.6 and is still open, while
    // 0.2 to 0.25 closed at 1.25 and moves on to 2.25. Without looping the window closed at 0.6,
    // so the request is refused and the end keeps its 1.0.
    const Case cases[] = {
        {1.3f, 0.2f, 0.6f, true, true, 1.6f},
        {1.3f, 0.2f, 0.25f, true, true, 2.25f},
        {0.1f, 0.2f, 0.6f, true, true, 0.6f},
        {1.3f, 0.2f, 0.6f, false, false, 1.0f},
    };
    for (const Case& c : cases)
    {
        Animator* animator = MakeBoundAnimator();
        const StateMachineConstant* machine = animator->GetControllerConstantInUse()->m_StateMachineArray[0].Get();
        // The constant is changed in place. MakeController built it for this animator alone, so
        // rows do not affect each other.
        const_cast<StateConstant*>(machine->m_StateConstantArray[0].Get())->m_Loop = c.loop;
        // The state's time is written directly, in place of updates that would reach 1.3 only with
        // the state's length known.
        animator->GetControllerMemory()->m_StateMachineMemory.Get()[0]->m_CurrentStatePreviousTime = c.now;
        const float mask[4] = {1.0f, 1.0f, 1.0f, 0.5f};
        animator->MatchTarget(Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 0), 4, mask, c.start, c.target);
        EXPECT_EQ(animator->IsMatchingTarget(), c.accepted) << c.now << " " << c.start << " " << c.target;
        EXPECT_NEAR(animator->GetAvatarInput()->m_TargetTime, c.end, 1e-5f);
        if (!c.accepted)
            continue;
        EXPECT_EQ(animator->GetAvatarInput()->m_TargetIndex, 4);
        SceneLogCapture log;
        // An active match owns the target, so another one is refused until InterruptMatchTarget
        // ends it.
        animator->SetTarget(2, 0.9f);
        EXPECT_EQ(log.CountContaining("Calling Animator::SetTarget while already Matching Target"), 1);
        EXPECT_EQ(animator->GetAvatarInput()->m_TargetIndex, 4);
        animator->InterruptMatchTarget(false);
        EXPECT_FALSE(animator->IsMatchingTarget());
    }
    SceneLogCapture log;
    Animator* animator = MakeBoundAnimator();
    const float mask[4] = {};
    // Indices 6 and 9 are both past the last target, and each call logs the error once.
    animator->MatchTarget(Vector3f(), Quaternionf::Identity(), 6, mask, 0.0f, 1.0f);
    animator->SetTarget(9, 1.0f);
    EXPECT_EQ(log.CountContaining("Invalid Target Index"), 2);
}

TEST_F(AnimatorTest, UnboundAnimatorsAnswerDefaultGoalsAndLogBadGoalIndices)
{
    // Without an active game object there is no memory at all.
    Morvo::GameObject* gameObject = nullptr;
    Animator* animator = MakeAnimator(gameObject);
    gameObject->SetActive(false);
    // The getters below have to cope with missing memory: rotations answer identity, the scale 1,
    // and the others 0 or null, while setters leave no trace.
    EXPECT_EQ(animator->GetAvatarMemory(), nullptr);
    animator->SetGoalPosition(0, Vector3f(1, 2, 3));
    EXPECT_EQ(animator->GetGoalPosition(0).x, 0.0f);
    EXPECT_EQ(animator->GetGoalRotation(1).w, 1.0f);
    EXPECT_EQ(animator->GetRootRotation().w, 1.0f);
    animator->SetRootPosition(Vector3f(1, 1, 1));
    EXPECT_EQ(animator->GetRootPosition().x, 0.0f);
    EXPECT_EQ(animator->GetPivotWeight(), 0.0f);
    EXPECT_EQ(animator->GetFeetPivotActive(), 0.0f);
    EXPECT_EQ(animator->GetHumanScale(), 1.0f);
    EXPECT_EQ(animator->GetBoneTransform(0), nullptr);
    SceneLogCapture log;
    // Goals run from 0 to 3, so 4 is the first bad index.
    EXPECT_EQ(animator->GetGoalWeightPosition(4), 0.0f);
    EXPECT_EQ(log.CountContaining("Invalid Goal Index"), 1);

    // An animator without a controller still has memory: the root is its game object's placement;
    // a generic avatar has no body.
    gameObject->SetActive(true);
    EXPECT_EQ(animator->GetPivotWeight(), 0.5f);
    EXPECT_FALSE(animator->IsBound());
    Transform* transform = animator->GetGameObject()->QueryComponent<Transform>();
    // Nothing was evaluated, so the root position is expected straight from the Transform.
    transform->SetPosition(Vector3f(1, 2, 3));
    EXPECT_EQ(animator->GetRootPosition().y, 2.0f);
    // Without a humanoid avatar the body position is dropped on writing and reads as 0.
    animator->SetBodyPosition(Vector3f(5, 5, 5));
    EXPECT_EQ(animator->GetBodyPosition().x, 0.0f);
    EXPECT_EQ(animator->GetFeetPivotActive(), 1.0f);
    animator->SetStabilizeFeet(true);
    EXPECT_TRUE(animator->GetStabilizeFeet());
}

TEST_F(AnimatorTest, StoredFieldsSurviveARoundTrip)
{
    Morvo::GameObject* gameObject = nullptr;
    Animator* source = MakeAnimator(gameObject);
    source->SetCullingMode(Animator::kCullingBasedOnRenderers);
    source->SetUpdateMode(Animator::kUpdateUnscaledTime);
    source->SetApplyRootMotion(false);
    source->SetAllowConstantClipSamplingOptimization(false);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    Morvo::GameObject* other = nullptr;
    // The bytes are read into an animator on another game object. The transform hierarchy flag is
    // never set in this test, so its true is the default surviving the trip.
    Animator* read = MakeAnimator(other);
    ReadObjectFromMemory(*read, bytes, 0);
    EXPECT_EQ(read->GetCullingMode(), Animator::kCullingBasedOnRenderers);
    EXPECT_EQ(read->GetUpdateMode(), Animator::kUpdateUnscaledTime);
    EXPECT_FALSE(read->GetApplyRootMotion());
    EXPECT_TRUE(read->GetHasTransformHierarchy());
    EXPECT_FALSE(read->GetAllowConstantClipSamplingOptimization());
}

TEST_F(AnimatorTest, VersionTwoDataTurnsAnimatePhysicsIntoTheUpdateMode)
{
    // Version 2 stored a bool m_AnimatePhysics after m_ApplyRootMotion, before the alignment.
    Morvo::GameObject* gameObject = nullptr;
    Animator* source = MakeAnimator(gameObject);
    const std::int32_t marker = 0x0a0b0c0d;
    // The marker is no real update mode. Its distinct bytes let the field be found in the written
    // data without counting the fields before it.
    source->SetUpdateMode(marker);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    std::size_t mode = 0;
    while (mode + 4 <= bytes.size() && std::memcmp(&bytes[mode], &marker, 4) != 0)
        ++mode;
    // Guards the copying below. If the marker is not found, the search stops three bytes before
    // the end and this check fails too.
    ASSERT_LE(mode + 8, bytes.size());
    TypeTree old = tree;
    old.m_Version = 2;
    auto apply = old.m_Children.begin();
    while (apply != old.m_Children.end() && apply->m_Name != "m_ApplyRootMotion")
        ++apply;
    ASSERT_NE(apply, old.m_Children.end());
    // Copied before the alignment flag is taken from the original, so the new field carries it:
    // both bools are read first, then the padding.
    TypeTree physics = *apply;
    physics.m_Name = "m_AnimatePhysics";
    apply->m_MetaFlag &= ~0x4000u;
    old.m_Children.insert(std::next(apply), physics);
    for (bool animatePhysics : {true, false})
    {
        ByteArray stored;
        for (std::size_t i = 0; i < mode; ++i)
            stored.push_back(bytes[i]);
        // Eight bytes replace the current eight from the mode on: four of update mode 0, then the
        // apply flag 1, the physics flag and two of padding.
        for (int byte : {0, 0, 0, 0, 1, animatePhysics ? 1 : 0, 0, 0})
            stored.push_back(std::uint8_t(byte));
        for (std::size_t i = mode + 8; i < bytes.size(); ++i)
            stored.push_back(bytes[i]);
        Morvo::GameObject* other = nullptr;
        Animator* read = MakeAnimator(other);
        // Set to a mode that neither row expects, so a normal result has to come from the
        // conversion.
        read->SetUpdateMode(Animator::kUpdateUnscaledTime);
        EXPECT_FALSE(SafeReadObject(*read, stored, old).failed);
        EXPECT_EQ(read->GetUpdateMode(), animatePhysics ? Animator::kUpdateAnimatePhysics : Animator::kUpdateNormal);
        EXPECT_TRUE(read->GetApplyRootMotion());
        EXPECT_TRUE(read->GetHasTransformHierarchy());
    }
}
TEST_F(AnimatorTest, HumanoidGoalsRoundTripThroughTheirAxisOffsetsAndUpdatesRunTheHumanSteps)
{
    Avatar* avatar = MakeBipedAvatar();
    ASSERT_TRUE(avatar->IsHuman());
    Animator* animator = MakeBoundAnimator();
    animator->SetAvatar(avatar);
    ASSERT_TRUE(animator->IsBound());
    EXPECT_TRUE(animator->IsHuman());
    EXPECT_EQ(animator->GetHumanScale(), avatar->GetHumanScale());

    // No turn, a quarter turn about y, and a third of a turn about a diagonal axis, where w = 0.5
    // means 120 degrees.
    const Quaternionf rotations[] = {Quaternionf::Identity(), Quaternionf(0.0f, 0.7071068f, 0.0f, 0.7071068f),
                                     Quaternionf(0.5f, 0.5f, -0.5f, 0.5f)};
    for (int goal = 0; goal < 4; ++goal)
    {
        for (const Quaternionf& rotation : rotations)
        {
            animator->SetGoalRotation(goal, rotation);
            const Quaternionf read = animator->GetGoalRotation(goal);
            // The same rotation, possibly with the opposite sign.
            const float dot = read.x * rotation.x + read.y * rotation.y + read.z * rotation.z + read.w * rotation.w;
            // For unit quaternions the absolute dot product is 1 only when both describe the same
            // rotation.
            EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f) << goal;
        }
        animator->SetGoalPosition(goal, Vector3f(float(goal), 1.0f, 2.0f));
        EXPECT_EQ(animator->GetGoalPosition(goal).x, float(goal));
        animator->SetGoalWeightRotation(goal, 1.5f);
        EXPECT_EQ(animator->GetGoalWeightRotation(goal), 1.5f) << "no clamping";
    }
    animator->SetLookAtBodyWeight(1.0f * 0.5f);
    animator->SetLookAtHeadWeight(1.0f * 1.0f);
    animator->SetLookAtEyesWeight(1.0f * 0.0f);
    animator->SetLookAtClampWeight(0.5f);
    // Read from the output pose the setters wrote to: the head weight of 1 is in z and the eyes
    // weight of 0 in w.
    const float4 lookAt = animator->GetAvatarOutput()->m_OutputPose->m_LookAtWeight;
    EXPECT_TRUE(lookAt.x == 0.5f && lookAt.y == 0.5f && lookAt.z == 1.0f && lookAt.w == 0.0f);
    // Unlike with a generic avatar, the body position is kept for a humanoid.
    animator->SetBodyPosition(Vector3f(0.0f, 2.0f, 0.0f));
    EXPECT_EQ(animator->GetBodyPosition().y, 2.0f);

    // The body target answers the stored rotation, a goal target adds its axis offset.
    animator->SetTarget(1, 0.5f);
    EXPECT_EQ(animator->GetTargetRotation().w, 1.0f);
    animator->SetTarget(4, 0.5f);
    EXPECT_NEAR(animator->GetTargetRotation().x, 0.7071068f, 1e-5f);
    EXPECT_NEAR(animator->GetTargetRotation().z, 0.7071068f, 1e-5f);

    // Odd bones and transforms answer none.
    for (int bone : {-1, 54, 100000})
        EXPECT_EQ(animator->GetBoneTransform(bone), nullptr) << bone;
    EXPECT_FALSE(animator->IsBoneTransform(nullptr));

    // Root motion goes to the receivers of the built-in move; unclaimed, it moves the transform.
    animator->Update(0.1f);
    animator->Update(0.1f);
    // Applying root motion is on without being set here, so each of the two updates sends one
    // move.
    EXPECT_EQ(g_MovesReceived, 2);
    EXPECT_TRUE(animator->IsBound());
    EXPECT_FALSE(animator->GetAvatarMemory()->m_FirstEval);
    EXPECT_FALSE(std::isnan(animator->GetRootPosition().x));
    g_MoveReceiver = MoveReceiver::kTake;
    animator->SetApplyRootMotion(false);
    animator->Update(0.1f);
    EXPECT_EQ(g_MovesReceived, 2) << "no built-in move without applying root motion";
    // Turned on again the move is sent, and this time the receiver claims it.
    animator->SetApplyRootMotion(true);
    animator->Update(0.1f);
    EXPECT_EQ(g_MovesReceived, 3);

    // A receiver that destroys the animator's game object ends the frame for it cleanly.
    Animator* second = MakeBoundAnimator();
    second->SetAvatar(avatar);
    // The IDs are taken first because both objects are destroyed during the update and their
    // pointers may not be used afterwards.
    const std::int32_t firstID = animator->GetInstanceID();
    const std::int32_t secondID = second->GetInstanceID();
    g_MoveReceiver = MoveReceiver::kDestroy;
    // Both animators go in one batch, so the first destruction must not keep the second from being
    // updated and destroyed in turn.
    Animator* batch[] = {animator, second};
    UpdateAnimators(batch, 2, 0.1f, true, true, 0.0f);
    EXPECT_EQ(InstanceIDToObject(secondID), nullptr);
    EXPECT_EQ(InstanceIDToObject(firstID), nullptr);
    // The old pointer is dead by now, so the last check needs a new animator.
    animator = MakeBoundAnimator();
    animator->SetAvatar(avatar);
    g_MoveReceiver = MoveReceiver::kCount;
    // Destroying the avatar alone ends the binding, although the controller is still there.
    DestroyObjectImmediate(avatar);
    EXPECT_FALSE(animator->IsBound());
    EXPECT_FALSE(animator->IsHuman());
}
TEST_F(AnimatorTest, RootMotionThatIsNotFiniteLeavesTheGameObjectWhereItWas)
{
    // The root's motion goes into the game object's Transform and is read back every frame: one
    // frame of NaN would keep it there after the script is mended.
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float weights[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    struct Case
    {
        const char* name;
        std::function<void(Animator&)> spoil;
    };
    const Case cases[] = {
        {"match target not a number",
         [&](Animator& animator) {
             animator.MatchTarget(Vector3f(kNaN, 0.0f, 0.0f), Quaternionf::Identity(), 0, weights, 0.0f, 1.0f);
         }},
        {"feet pivot not a number", [](Animator& animator) { animator.SetFeetPivotActive(kNaN); }},
    };
    Avatar* avatar = MakeBipedAvatar();
    for (const Case& row : cases)
    {
        Animator* animator = MakeBoundAnimator();
        animator->SetAvatar(avatar);
        animator->SetApplyRootMotion(true);
        // Idle stays: matching waits for the end of a transition.
        animator->SetFloat(kTestSpeedID, 0.0f);
        Transform* transform = static_cast<Transform*>(animator->GetGameObject()->GetTransformComponent());
        transform->SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
        animator->Update(0.1f);
        // Applied between two updates, so the bad value meets an animator that has already been
        // evaluated once.
        row.spoil(*animator);
        animator->Update(0.1f);
        // Both sources of the bad number are withdrawn, whichever the row used. The next step then
        // shows whether NaN stayed behind in the animator's memory or in the Transform.
        animator->InterruptMatchTarget(false);
        animator->SetFeetPivotActive(0.0f);
        animator->Update(0.1f);
        const Vector3f position = transform->GetPosition();
        // Exact comparison is possible because the controller has no clips, so no motion reaches
        // the object.
        EXPECT_EQ(position.x, 1.0f) << row.name;
        EXPECT_EQ(position.y, 2.0f) << row.name;
        EXPECT_EQ(position.z, 3.0f) << row.name;
    }
}

TEST_F(AnimatorTest, ClipCurvesMoveTheBoundTransformsAndTheRootThroughItsChannels)
{
    // One layer, one state playing a clip whose constant curves hold the hand's and the root's position.
    AnimatorController* controller = MakeSingleClipController(HandAndRootClip(), arena);

    Morvo::GameObject* gameObject = nullptr;
    Animator* animator = MakeAnimator(gameObject);
    Morvo::GameObject* hand = MakeGameObject("Hand", {ClassID::Transform});
    auto* handTransform = static_cast<Transform*>(hand->GetTransformComponent());
    auto* rootTransform = static_cast<Transform*>(gameObject->GetTransformComponent());
    // The hand has to be below the animator before the controller is set, because binding looks
    // the path Hand up in the hierarchy.
    handTransform->SetParent(rootTransform, false);
    animator->SetApplyRootMotion(false);
    animator->SetRuntimeAnimatorController(controller);
    ASSERT_TRUE(animator->IsBound());
    animator->Update(0.1f);
    EXPECT_EQ(handTransform->GetLocalPosition().x, 1.0f);
    EXPECT_EQ(handTransform->GetLocalPosition().z, 3.0f);
    // The root's own curve goes through the root channels of the first half.
    EXPECT_EQ(rootTransform->GetLocalPosition().y, 9.0f);

    // Culled animators advance without writing.
    handTransform->SetLocalPosition(Vector3f(0, 0, 0));
    // The object has no renderers, so this mode culls it. The constant curve would put the hand
    // back at x 1, so the 0 shows that nothing was written.
    animator->SetCullingMode(Animator::kCullingBasedOnRenderers);
    animator->Update(0.1f);
    EXPECT_EQ(handTransform->GetLocalPosition().x, 0.0f);
}
TEST_F(AnimatorTest, SamplingAClipPosesTheHierarchyThroughTheAnimator)
{
    Morvo::GameObject* gameObject = nullptr;
    Animator* animator = MakeAnimator(gameObject);
    Morvo::GameObject* hand = MakeGameObject("Hand", {ClassID::Transform});
    auto* handTransform = static_cast<Transform*>(hand->GetTransformComponent());
    auto* rootTransform = static_cast<Transform*>(gameObject->GetTransformComponent());
    handTransform->SetParent(rootTransform, false);
    AnimationClip* clip = HandAndRootClip();
    // True means the clip was sampled as a whole; its curves are constant, so the time of 0.5 does
    // not matter.
    EXPECT_TRUE(animator->SampleMotion(*clip, 0.5f));
    EXPECT_EQ(handTransform->GetLocalPosition().y, 2.0f);
    EXPECT_EQ(rootTransform->GetLocalPosition().x, 9.0f);
    EXPECT_FALSE(animator->IsBound()) << "sampling leaves the animator's own state alone";

    // Through the clip utility, which the animator's class start-up hooked.
    handTransform->SetLocalPosition(Vector3f(0, 0, 0));
    SampleAnimation(*gameObject, *clip, 0.25f, 0);
    EXPECT_EQ(handTransform->GetLocalPosition().z, 3.0f);

    // A clip without a muscle clip is left to the curve-by-curve path.
    auto* plain = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_FALSE(animator->SampleMotion(*plain, 0.0f));
}
TEST_F(AnimatorTest, RecordedFramesPlayBackByTimeAndBackwardsWithNegativeSpeed)
{
    Animator* animator = MakeBoundAnimator();
    EXPECT_EQ(animator->GetRecorderStartTime(), -1.0f);
    animator->StartRecording(0);
    ASSERT_TRUE(animator->IsBound());
    std::vector<float> times;
    // The three frames lie at 0, 0.1 and 0.2, as the first one starts the clock.
    for (int frame = 0; frame < 3; ++frame)
    {
        animator->Update(0.1f);
        AnimatorStateRecord state;
        ASSERT_TRUE(animator->GetAnimatorStateInfo(2, false, state));
        times.push_back(state.normalizedTime);
    }
    EXPECT_EQ(animator->GetRecorderStartTime(), 0.0f);
    EXPECT_NEAR(animator->GetRecorderStopTime(), 0.2f, 1e-6f);

    // Backwards: the frame one step before the current one, nothing left to evaluate.
    animator->SetSpeed(-1.0f);
    // From 0.2 one step back leads to 0.1, which is the second recorded frame, times[1].
    animator->Update(0.1f);
    AnimatorStateRecord state;
    ASSERT_TRUE(animator->GetAnimatorStateInfo(2, false, state));
    EXPECT_FLOAT_EQ(state.normalizedTime, times[1]);

    // Playback by time: the frame at or below it.
    animator->SetSpeed(1.0f);
    animator->SetRecorderMode(Animator::kRecorderPlayback);
    // 0.05 lies between the frames at 0 and 0.1 and restores the earlier one. The state is read
    // with no update in between, so setting the time is enough.
    animator->SetPlaybackTime(0.05f);
    EXPECT_EQ(animator->GetPlaybackTime(), 0.05f);
    ASSERT_TRUE(animator->GetAnimatorStateInfo(2, false, state));
    EXPECT_FLOAT_EQ(state.normalizedTime, times[0]);
    EXPECT_EQ(animator->SetFloat(kTestSpeedID, 1.0f), kParameterRecorderPlaying);
}
TEST_F(AnimatorTest, RecordedFramesEndWithTheBindingTheyWereRecordedIn)
{
    // Frames of a one-layer controller, played back over the memory of the four-layer one that
    // replaced it, would be read as four layers and two state machines.
    Morvo::GameObject* gameObject = nullptr;
    Animator* animator = MakeAnimator(gameObject);
    animator->SetRuntimeAnimatorController(MakeSingleClipController(HandAndRootClip(), arena));
    animator->StartRecording(0);
    for (int frame = 0; frame < 3; ++frame)
        animator->Update(0.1f);
    ASSERT_EQ(animator->GetRecorderStartTime(), 0.0f);
    // Setting another controller rebuilds the memory, and the recorded frames go with the old one:
    // a start time of -1 means none are left.
    animator->SetRuntimeAnimatorController(MakeController());
    EXPECT_EQ(animator->GetRecorderStartTime(), -1.0f);
    animator->SetRecorderMode(Animator::kRecorderPlayback);
    animator->SetPlaybackTime(0.15f);
    // Playback without frames leaves the memory alone, so the new controller's default weight of
    // 0.75 and its state on layer 2 are expected.
    animator->Update(0.1f);
    EXPECT_EQ(animator->GetLayerWeight(1), 0.75f);
    AnimatorStateRecord state;
    ASSERT_TRUE(animator->GetAnimatorStateInfo(2, false, state));
    EXPECT_EQ(state.nameHash, 0x5003);

    // Recording goes on in the new binding.
    animator->SetRecorderMode(Animator::kRecorderRecording);
    // The clock of the recording starts at 0 again with the first frame of the new binding.
    animator->Update(0.1f);
    EXPECT_EQ(animator->GetRecorderStartTime(), 0.0f);
}

TEST_F(AnimatorTest, OptimizedHierarchiesKeepTheEvaluatedPoseInWorldSpace)
{
    // A generic chain of three nodes (identifiers 1, 2, 3); the clip moves node 2 and node 3.
    Skeleton* skeleton = MakeGenericChain(3, arena);
    SkeletonPose* rest = CreateSkeletonPose(*skeleton, arena);
    const AvatarConstant* constant = CreateAvatarConstant(skeleton, rest, rest, nullptr, nullptr, -1, xform(), arena);
    auto* avatar = MORVO_NEW(Avatar, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndRegisterInstanceID(avatar);
    avatar->SetAvatarConstant(constant, AvatarTOS());
    // The two paths are the identifiers of skeleton nodes, so the curves drive the second and
    // third node instead of named Transforms.
    AnimatorController* controller = MakeSingleClipController(HandAndRootClip(2, 3), arena);

    Morvo::GameObject* gameObject = nullptr;
    Animator* animator = MakeAnimator(gameObject);
    static_cast<Transform*>(gameObject->GetTransformComponent())->SetPosition(Vector3f(0, 10, 0));
    // Switched off before avatar and controller are set, so the binding is made to the skeleton
    // alone; no child Transforms exist here.
    animator->SetHasTransformHierarchy(false);
    animator->SetAvatar(avatar);
    animator->SetRuntimeAnimatorController(controller);
    ASSERT_TRUE(animator->IsBound());
    EXPECT_EQ(animator->GetSkeletonPoseOutput(), nullptr) << "nothing evaluated yet";
    animator->Update(0.1f);
    const SkeletonPose* pose = animator->GetSkeletonPoseOutput();
    ASSERT_NE(pose, nullptr);
    // Node 0 is the animator's placement; node 1 (2) at (1, 2, 3) below it, node 2 (3) at (9, 9, 9) below that.
    EXPECT_FLOAT_EQ(pose->m_X.Get()[1].t.y, 12.0f);
    // Each node adds to its parent: x is 1 + 9 = 10, and y is 10 + 2 + 9 = 21, with the animator's
    // own 10 at the start.
    EXPECT_FLOAT_EQ(pose->m_X.Get()[2].t.x, 10.0f);
    EXPECT_FLOAT_EQ(pose->m_X.Get()[2].t.y, 21.0f);
}
// Shared by the event tests and not reset by SetUp, so each test has to clear or set these before
// its first update.
std::vector<std::string> g_EventsSeen;
bool g_DestroyOnEvent = false;
std::function<void(AnimationEvent&)> g_OnAnimatorEvent;

bool RecordAnimatorEvent(AnimationEvent& event, AnimationState*, Morvo::Component& target)
{
    // The name is stored before anything else, as the following actions may destroy the clip or
    // the animator behind the event.
    g_EventsSeen.push_back(event.functionName.c_str());
    if (g_DestroyOnEvent)
        DestroyObjectImmediate(target.GetGameObject());
    if (g_OnAnimatorEvent)
        g_OnAnimatorEvent(event);
    return true;
}

void AddEvents(AnimationClip& clip, const std::vector<std::pair<float, const char*>>& events)
{
    for (auto [time, name] : events)
    {
        AnimationEvent event;
        event.time = time;
        event.functionName = name;
        clip.AddEvent(event);
    }
}

// A registered controller of one layer per clip, each playing its clip in the single state of a
// state machine of its own, at the speed and cycle offset given.
AnimatorController* EventController(std::initializer_list<AnimationClip*> clips, float speed, float cycleOffset,
                                    BlobBlockAllocator& arena)
{
    std::vector<LayerConstant*> layers;
    std::vector<StateMachineConstant*> machines;
    std::vector<PPtr<AnimationClip>> references;
    for (AnimationClip* clip : clips)
    {
        // Layers count from 0xA, so two clips get 0xA and 0xB. The same number goes to the blend
        // tree and, twice, to the state.
        const std::uint32_t id = 0xA + std::uint32_t(layers.size());
        BlendTreeConstant* tree = BuildSingleClipBlendTree(id, arena);
        StateConstant* state =
            CreateStateConstant(nullptr, 0, speed, false, false, cycleOffset, &tree, 1, id, id, 0, false, arena);
        machines.push_back(CreateStateMachineConstant(&state, 1, 0, nullptr, 0, 1, arena));
        // The machine was added just above and the layer not yet, so the present layer count is
        // the index of that machine.
        layers.push_back(BuildLayerConstant(std::uint32_t(layers.size()), 0, arena));
        layers.back()->m_DefaultWeight = 1.0f;
        references.emplace_back(clip);
    }
    // A controller without parameters: the list has zero entries.
    ValueArrayConstant* parameters = CreateValueArrayConstant(kValueFloat, 0, arena);
    auto* controller = MORVO_NEW(AnimatorController, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndRegisterInstanceID(controller);
    controller->SetControllerConstant(BuildControllerConstant(std::uint32_t(layers.size()), layers.data(),
                                                              std::uint32_t(machines.size()), machines.data(),
                                                              parameters, CreateValueArray(*parameters, arena), arena),
                                      {}, references);
    return controller;
}

TEST_F(AnimatorTest, ClipEventsReachTheAnimatorAndMayDestroyIt)
{
    AnimationClip* clip = HandAndRootClip();
    AddEvents(*clip, {{0.05f, "Step"}, {0.15f, "Land"}});
    AnimatorController* controller = EventController({clip}, 1.0f, 0.0f, arena);

    // The delivery function is global, so the earlier one is kept and put back at the end for
    // tests that follow.
    const AnimationEventDelivery previous = GetAnimationEventDelivery();
    SetAnimationEventDelivery(&RecordAnimatorEvent);
    g_EventsSeen.clear();
    g_DestroyOnEvent = false;
    Morvo::GameObject* gameObject = nullptr;
    Animator* animator = MakeAnimator(gameObject);
    animator->SetRuntimeAnimatorController(controller);
    // The step covers 0 to 0.1 and passes only the event at 0.05.
    animator->Update(0.1f);
    EXPECT_EQ(g_EventsSeen, (std::vector<std::string>{"Step"}));
    animator->SetFireEvents(false);
    animator->Update(0.0f);
    EXPECT_EQ(g_EventsSeen.size(), 1u) << "no time passed, and events are off";
    animator->SetFireEvents(true);

    // The next event destroys the animator's game object while the batch goes on with another.
    Morvo::GameObject* otherObject = nullptr;
    Animator* other = MakeAnimator(otherObject);
    other->SetRuntimeAnimatorController(controller);
    // Brings the second animator to 0.1 as well; its Step is the second one in the list.
    other->Update(0.1f);
    const std::int32_t id = animator->GetInstanceID();
    g_DestroyOnEvent = true;
    Animator* batch[] = {animator, other};
    // Both go from 0.1 to 0.2 and pass Land at 0.15. The first is destroyed by its own event, and
    // the second still gets its Land.
    UpdateAnimators(batch, 2, 0.1f, true, true, 0.0f);
    EXPECT_EQ(InstanceIDToObject(id), nullptr);
    EXPECT_EQ(g_EventsSeen, (std::vector<std::string>{"Step", "Step", "Land", "Land"}));
    SetAnimationEventDelivery(previous);
}

// Each step of a looping clip fires the events between the clip times it joins: the state's cycle
// offset moves both ends, and a negative speed plays the clip backwards (events at its end first;
// one exactly at the time the wrap left from fires in the wrap).
TEST_F(AnimatorTest, EventStepsFollowTheStatesCycleOffsetAndDirection)
{
    struct Case
    {
        const char* name;
        float speed, cycleOffset;
        std::vector<std::pair<float, const char*>> events;
        // The backward steps of 0.375 are exact in binary, so reaching the event at 0.25 exactly
        // involves no rounding.
        std::vector<float> steps;
        std::vector<std::string> fired;
    };
    // With the offset, the clip time runs from 0.5 over 0.6 and 0.75 to 1.25, so Late (0.7) fires
    // in the second step and Early (0.2, next cycle) in the third. Backwards the clip times are 0,
    // 0.625, 0.25 and 0.875: the first and third steps wrap over the end and fire the end events,
    // and Quarter, exactly where the third step starts, fires in that step.
    const Case cases[] = {
        {"cycle offset", 1.0f, 0.5f, {{0.2f, "Early"}, {0.7f, "Late"}}, {0.1f, 0.15f, 0.5f}, {"Late", "Early"}},
        // Added second, "EndB" goes before "EndA" in the clip.
        {"negative speed", -1.0f, 0.0f, {{0.25f, "Quarter"}, {1.0f, "EndA"}, {1.0f, "EndB"}},
         {0.375f, 0.375f, 0.375f}, {"EndB", "EndA", "EndB", "EndA", "Quarter"}},
    };
    const AnimationEventDelivery previous = GetAnimationEventDelivery();
    SetAnimationEventDelivery(&RecordAnimatorEvent);
    g_DestroyOnEvent = false;
    for (const Case& c : cases)
    {
        AnimationClip* clip = HandAndRootClip(Crc32OfString("Hand"), 0, true);
        AddEvents(*clip, c.events);
        Morvo::GameObject* gameObject = nullptr;
        Animator* animator = MakeAnimator(gameObject);
        animator->SetRuntimeAnimatorController(EventController({clip}, c.speed, c.cycleOffset, arena));
        g_EventsSeen.clear();
        for (float step : c.steps)
            animator->Update(step);
        EXPECT_EQ(g_EventsSeen, c.fired) << c.name;
    }
    SetAnimationEventDelivery(previous);
}

// A handler that updates the animator again (which evaluates it anew) loses no event of the other
// clips the frame's step passed.
TEST_F(AnimatorTest, AHandlerThatUpdatesTheAnimatorAgainKeepsTheOtherClipsEvents)
{
    AnimationClip* first = HandAndRootClip();
    AnimationClip* second = HandAndRootClip();
    // Both events lie in the same step but in clips of different layers, so the second is still
    // waiting when the first one's handler runs.
    AddEvents(*first, {{0.05f, "Nest"}});
    AddEvents(*second, {{0.05f, "Other"}});
    Morvo::GameObject* gameObject = nullptr;
    Animator* animator = MakeAnimator(gameObject);
    animator->SetRuntimeAnimatorController(EventController({first, second}, 1.0f, 0.0f, arena));
    const AnimationEventDelivery previous = GetAnimationEventDelivery();
    SetAnimationEventDelivery(&RecordAnimatorEvent);
    g_DestroyOnEvent = false;
    g_EventsSeen.clear();
    g_OnAnimatorEvent = [&](AnimationEvent& event) {
        // The nested step has length 0 and passes no event itself, so the handler does not call
        // itself again.
        if (event.functionName == "Nest")
            animator->Update(0.0f);
    };
    animator->Update(0.1f);
    // The lambda refers to locals of this test, so it must not stay in the global after they are
    // gone.
    g_OnAnimatorEvent = nullptr;
    SetAnimationEventDelivery(previous);
    EXPECT_EQ(g_EventsSeen, (std::vector<std::string>{"Nest", "Other"}));
}

// A handler of the first event of a frame changes what the animator plays (two looping clips of
// length 1 on two layers, events "Act" and "After" in the first, "Other" in the second; updates of
// 0.1 and 0.9 each pass every event once a loop). A change that unbinds the animator ends the
// frame's events after the running clip's (a rebound animator has no step of the old binding to
// fire); the next update binds again and its states start over.
TEST_F(AnimatorTest, AnEventHandlerMayTakeAwayOrSwapWhatTheAnimatorPlays)
{
    struct Case
    {
        const char* name;
        std::function<void(Animator&, AnimationClip&, AnimationClip&)> act;
        // What fired, "|" after each update.
        const char* fired;
    };
    // In the first row Act destroys its clip at 0.05, so neither After nor Other follows. The
    // second update binds again from time 0 and runs to 0.9, passing Other at 0.07; the third ends
    // at 1.0 and passes nothing; the fourth runs to 1.9 and passes 1.07.
    const Case cases[] = {
        {"destroys its clip", [](Animator&, AnimationClip& clip, AnimationClip&) { DestroyObjectImmediate(&clip); },
         "Act | Other | | Other | | Other |"},
        {"destroys the other clip",
         [](Animator&, AnimationClip&, AnimationClip& other) { DestroyObjectImmediate(&other); },
         "Act After | Act After | | Act After | | Act After |"},
        {"swaps the controller",
         [this](Animator& animator, AnimationClip&, AnimationClip& other) {
             // The constants of the new controller lie in the fixture's arena, so they outlast the
             // handler that makes them.
             animator.SetRuntimeAnimatorController(EventController({&other}, 1.0f, 0.0f, arena));
         },
         "Act After | Other | | Other | | Other |"},
        {"removes the controller",
         [](Animator& animator, AnimationClip&, AnimationClip&) {
             animator.SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>());
         },
         "Act After | | | | | |"},
        {"destroys the animator",
         [](Animator& animator, AnimationClip&, AnimationClip&) { DestroyObjectImmediate(&animator); }, "Act |"},
        {"adds an event to its clip", [](Animator&, AnimationClip& clip, AnimationClip&) { AddEvents(clip, {{0.5f, "Late"}}); },
         "Act After | Act After Late Other | | Act After Late Other | | Act After Late Other |"},
    };
    const AnimationEventDelivery previous = GetAnimationEventDelivery();
    SetAnimationEventDelivery(&RecordAnimatorEvent);
    g_DestroyOnEvent = false;
    for (const Case& c : cases)
    {
        AnimationClip* clip = HandAndRootClip(Crc32OfString("Hand"), 0, true);
        AnimationClip* other = HandAndRootClip(Crc32OfString("Hand"), 0, true);
        AddEvents(*clip, {{0.05f, "Act"}, {0.06f, "After"}});
        AddEvents(*other, {{0.07f, "Other"}});
        Morvo::GameObject* gameObject = nullptr;
        Animator* animator = MakeAnimator(gameObject);
        animator->SetRuntimeAnimatorController(EventController({clip, other}, 1.0f, 0.0f, arena));
        const std::int32_t id = animator->GetInstanceID();
        // Act fires once a loop, but the change is to happen only the first time.
        bool acted = false;
        g_OnAnimatorEvent = [&](AnimationEvent& event) {
            if (event.functionName == "Act" && !acted)
            {
                acted = true;
                c.act(*animator, *clip, *other);
            }
        };
        g_EventsSeen.clear();
        // The ID is looked up before each update, because the handler may have destroyed the
        // animator; that row ends after a single update.
        for (int update = 0; update < 6 && InstanceIDToObject(id) == animator; ++update)
        {
            animator->Update(update % 2 == 0 ? 0.1f : 0.9f);
            g_EventsSeen.push_back("|");
        }
        g_OnAnimatorEvent = nullptr;
        std::string fired;
        // Joins the names and marks with spaces, so one string shows both the order and the update
        // each event fell in.
        for (const std::string& name : g_EventsSeen)
            fired += (fired.empty() ? "" : " ") + name;
        EXPECT_EQ(fired, c.fired) << c.name;
    }
    SetAnimationEventDelivery(previous);
}
} // namespace
TEST_F(AnimatorTest, SamplingAClipWithoutMuscleClipStandsAHumanoidInItsDefaultPose)
{
    // character (animator) / Armature / the test biped's body bones named "T" + bone name.
    Morvo::GameObject* gameObject = nullptr;
    Animator* animator = MakeAnimator(gameObject);
    auto* root = static_cast<Transform*>(gameObject->GetTransformComponent());
    HumanDescription description;
    Transform* nodes[HumanTrait::kBodyBoneCount] = {};
    // Fills nodes with the Transform of each body bone, so the code below can address bones by
    // number. The skeleton is described only after the rig exists.
    RigBiped(root, &description, nodes);
    DescribeSkeleton(*root, description);
    // Both avatars come from the same objects and description and differ only in the mode, so a
    // different result is due to being humanoid.
    auto buildAvatar = [&](int mode) {
        auto* avatar = MORVO_NEW(Avatar, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(avatar);
        EXPECT_TRUE(AvatarBuilder::BuildAvatar(*avatar, *gameObject, description, mode, AvatarBuilder::kFilterBySkeleton)
                        .empty());
        return avatar;
    };
    Avatar* human = buildAvatar(AvatarBuilder::kBuildHumanoid);
    ASSERT_TRUE(human->IsHuman());
    Avatar* generic = buildAvatar(AvatarBuilder::kBuildGeneric);
    auto* plain = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));

    const int bones[] = {HumanTrait::kHips, HumanTrait::kSpine, HumanTrait::kLeftLowerLeg, HumanTrait::kRightUpperArm,
                         HumanTrait::kHead};
    // Odd local rotations (and a moved hips) that no default pose has.
    auto disturb = [&](float angle) {
        for (int bone : bones)
            nodes[bone]->SetLocalRotation(
                Quaternionf::Normalize(Quaternionf(std::sin(angle), 0.0f, std::sin(angle * 0.5f), std::cos(angle))));
        nodes[HumanTrait::kHips]->SetLocalPosition(Vector3f(angle, 5.0f, -angle));
    };
    // Seven numbers for each of the five bones, 35 in all, so poses can be compared as plain
    // lists.
    auto pose = [&]() {
        std::vector<float> values;
        for (int bone : bones)
        {
            const Quaternionf q = nodes[bone]->GetLocalRotation();
            const Vector3f t = nodes[bone]->GetLocalPosition();
            values.insert(values.end(), {q.x, q.y, q.z, q.w, t.x, t.y, t.z});
        }
        return values;
    };

    struct Case
    {
        const char* name;
        Avatar* avatar;
        bool posed;
    };
    const Case cases[] = {{"humanoid", human, true}, {"generic", generic, false}, {"no avatar", nullptr, false}};
    for (const Case& c : cases)
    {
        animator->SetAvatar(c.avatar);
        // The same clip is sampled from two different disturbed poses. A pose that is really set
        // comes out the same both times; one that is only adjusted would differ.
        disturb(0.7f);
        const std::vector<float> first = pose();
        EXPECT_FALSE(animator->SampleMotion(*plain, 0.0f)) << c.name << ": still sampled curve by curve";
        const std::vector<float> fromFirst = pose();
        disturb(-1.3f);
        const std::vector<float> second = pose();
        EXPECT_FALSE(animator->SampleMotion(*plain, 0.5f)) << c.name;
        const std::vector<float> fromSecond = pose();
        if (!c.posed)
        {
            // Nothing may be written without a humanoid avatar, so the comparison is exact.
            EXPECT_EQ(fromFirst, first) << c.name << ": nothing written";
            EXPECT_EQ(fromSecond, second) << c.name;
            continue;
        }
        // The same pose whatever the bones held before, and not what they held.
        for (std::size_t i = 0; i < first.size(); ++i)
        {
            EXPECT_FALSE(std::isnan(fromFirst[i])) << i;
            EXPECT_NEAR(fromFirst[i], fromSecond[i], 1e-4f) << i;
        }
        // Agreement alone is not enough; the pose must also have left the disturbed values.
        EXPECT_NE(fromFirst, first);
        EXPECT_NE(fromSecond, second);
    }
}
