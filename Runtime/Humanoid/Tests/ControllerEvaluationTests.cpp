/*
 * Checks how a controller's state machines and layers turn constant clips into output values, so
 * that each expected number is a weighted sum that can be worked out by hand. The fixture builds a
 * two-layer controller, its clips, its defaults and the evaluation memory in one arena, and Build
 * has to run before Step or the accessors. A step first evaluates the state machines, which leave
 * their blend factors in the workspace, and then the layers, which write the output that the tests
 * read. Memory carries over from step to step. The two tests at the end do without the fixture and
 * run the state machine pass alone.
 */
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/AvatarConstant.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/ControllerEvaluation.h"
#include "Runtime/Humanoid/HumanPose.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <vector>

#include <gtest/gtest.h>

using namespace math;

namespace
{
constexpr std::uint32_t kPath = 0x10;
constexpr std::uint32_t kSharedFloat = 0x51; // driven by A, C and D
constexpr std::uint32_t kOnlyD = 0x52;       // driven by D only
// The triggers are addressed by these IDs in transitions but by position in the tests: Build puts
// Go at index 0 and Stop at index 1, and the tests write m_BoolValues with those indexes.
constexpr std::uint32_t kGoID = 0x60, kStopID = 0x61;

// Handed to StartSceneRuntime as a callback, so both sets of classes are supplied each time SetUp
// starts the runtime, including the restarts inside the layer test.
void SupplyAnimationAndHumanoid()
{
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
}

// A position takes three consecutive curves of its clip, x, y and z. With the constants 1, 2, 3,
// 0.25 and this binding first, the position reads (1, 2, 3) and the next binding starts at 0.25.
GenericBinding PositionOf(std::uint32_t path)
{
    GenericBinding binding;
    binding.path = path;
    binding.attribute = GenericBinding::kPosition;
    binding.classID = GenericBinding::kTransformClassID;
    return binding;
}

// A float takes a single curve. The path keeps its default, since the value is found by its
// attribute and class alone.
GenericBinding FloatOf(std::uint32_t attribute)
{
    GenericBinding binding;
    binding.attribute = attribute;
    binding.classID = GenericBinding::kAnimatorClassID;
    return binding;
}

// Leaves: A, B, C of state machine 0 (layer 0) and D of state machine 1 (layer 1).
// State A: to C on Stop (first), to B on Go (second, interruptible), both over half the state.
class ControllerEvaluationTest : public ::testing::Test
{
protected:
    // SetUp and TearDown have to work as a repeatable pair, because one test calls them again
    // between its cases.
    void SetUp() override { StartSceneRuntime(&SupplyAnimationAndHumanoid, nullptr); }
    void TearDown() override { StopSceneRuntime(); }

    // Constant curves; slot (curve) pairs feed the muscle clip's index table.
    AnimationClip* MakeClip(const std::vector<float>& constants, const std::vector<GenericBinding>& bindings,
                            std::vector<std::pair<int, int>> slots = {})
    {
        auto* clip = static_cast<AnimationClip*>(
            ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
        // The clip's data goes into the clip's own allocator and not into the fixture's arena, so
        // it belongs to the clip object.
        BlobBlockAllocator& clipArena = clip->GetMuscleClipAllocator();
        ClipMuscleConstant* constant = NewBlobElements<ClipMuscleConstant>(&clipArena, 1);
        Clip* curves = NewBlobElements<Clip>(&clipArena, 1);
        float* data = AllocateBlobArray<float>(&clipArena, std::uint32_t(constants.size()), false);
        std::copy(constants.begin(), constants.end(), data);
        curves->m_ConstantClip.data.count = std::uint32_t(constants.size());
        curves->m_ConstantClip.data.data.Set(data);
        // A constant curve has the same value at its start and at its end, so both members of a
        // delta get the same number. That is what makes an additive layer playing such a clip
        // contribute nothing.
        ValueDelta* deltas = AllocateBlobArray<ValueDelta>(&clipArena, std::uint32_t(constants.size()), false);
        for (std::size_t i = 0; i < constants.size(); ++i)
            deltas[i] = ValueDelta{constants[i], constants[i]};
        constant->m_ValueArrayDelta.count = std::uint32_t(constants.size());
        constant->m_ValueArrayDelta.data.Set(deltas);
        constant->m_Clip.Set(curves);
        // A pair names the table slot first and the curve second. For clip A, {42 + 5, 4} points
        // slot 47 at curve 4, whose constant 0.3 the humanoid test reads back as m_DoFArray[5].
        for (auto [slot, curve] : slots)
            constant->m_IndexArray[slot] = curve;
        clip->SetMuscleClip(constant, sizeof(ClipMuscleConstant));
        // Bindings must be listed in the order of the curves they consume. A's two bindings cover
        // 3 + 1 of its five curves; the fifth has no binding and is reached through the index
        // table alone.
        for (const GenericBinding& binding : bindings)
            clip->GetBindingConstant().genericBindings.push_back(binding);
        return clip;
    }

    // Makes a transition that fires on one trigger. The destination is a position in the state
    // array of the same machine, not a state ID. Passing false for atomic is what lets a later
    // trigger interrupt the transition while it runs.
    TransitionConstant* Transition(std::uint32_t destination, std::uint32_t parameter, bool atomic)
    {
        ConditionConstant* condition = NewBlobElements<ConditionConstant>(&arena, 1);
        *condition = ConditionConstant{kConditionIf, parameter, 0.0f, 0.0f};
        TransitionConstant* transition = NewBlobElements<TransitionConstant>(&arena, 1);
        FillBlobPointers(transition->m_ConditionConstantArray, {condition}, arena);
        transition->m_DestinationState = destination;
        transition->m_TransitionDuration = 0.5f;
        transition->m_Atomic = atomic;
        return transition;
    }

    // One ID serves as the clip ID of the single leaf and as both IDs of the state, so a state and
    // its clip can be matched at a glance. An empty transition list is fine: it passes a count of
    // 0 and the data pointer is not needed.
    StateConstant* State(std::uint32_t clipID, std::vector<TransitionConstant*> transitions)
    {
        BlendTreeConstant* tree = BuildSingleClipBlendTree(clipID, arena);
        return CreateStateConstant(transitions.data(), std::uint32_t(transitions.size()), 1.0f, false, false, 0.0f,
                                   &tree, 1, clipID, clipID, 0, true, arena);
    }

    // Builds everything a step needs, in order of dependence: the controller, then the clips and
    // their bindings, then the avatar, and last the memory, workspace and output sized from them.
    // It returns void because the ASSERT macros of gtest leave the function they stand in with a
    // plain return.
    void Build(std::int32_t secondLayerBlending = kLayerBlendingOverride, bool humanoid = false)
    {
        const std::uint32_t types[] = {kValueTrigger, kValueTrigger};
        // Creating the array from types alone gives the parameters no IDs, so they are filled in
        // next; the transition conditions refer to these IDs.
        ValueArrayConstant* parameters = CreateValueArrayConstantFromTypes(types, 2, arena);
        parameters->m_ValueArray[0].m_ID = kGoID;
        parameters->m_ValueArray[1].m_ID = kStopID;
        // The array order fixes the state indexes: A is 0, B is 1 and C is 2. Transition(2, ...)
        // therefore leads to C and Transition(1, ...) to B. Reordering the states means changing
        // the destinations too.
        StateConstant* machine0[] = {State(0xA, {Transition(2, kStopID, true), Transition(1, kGoID, false)}),
                                     State(0xB, {}), State(0xC, {})};
        StateConstant* machine1[] = {State(0xD, {})};
        StateMachineConstant* machines[] = {CreateStateMachineConstant(machine0, 3, 0, nullptr, 0, 1, arena),
                                            CreateStateMachineConstant(machine1, 1, 0, nullptr, 0, 1, arena)};
        // Layer 0 plays machine 0 and layer 1 plays machine 1, each with motion set 0.
        LayerConstant* layers[] = {BuildLayerConstant(0, 0, arena), BuildLayerConstant(1, 0, arena)};
        layers[1]->m_LayerBlendingMode = secondLayerBlending;
        // Layer 0 carries the muscle curves, so it is the one given a full body mask here; D on
        // layer 1 has no muscle.
        HumanPoseMaskSetFull(layers[0]->m_BodyMask);
        controller = BuildControllerConstant(2, layers, 2, machines, parameters, CreateValueArray(*parameters, arena),
                                             arena);
        ASSERT_NE(controller, nullptr);

        // A and B also hold a muscle (the fifth body muscle) in their last curve.
        clips = {MakeClip({1, 2, 3, 0.25f, 0.3f}, {PositionOf(kPath), FloatOf(kSharedFloat)}, {{42 + 5, 4}}),
                 MakeClip({3, 2, 1, 0.7f}, {PositionOf(kPath)}, {{42 + 5, 3}}),
                 MakeClip({5, 5, 5, 1.0f}, {PositionOf(kPath), FloatOf(kSharedFloat)}),
                 MakeClip({0.75f, 9.0f}, {FloatOf(kSharedFloat), FloatOf(kOnlyD)})};
        // The clips are listed in leaf order A, B, C, D, which is why A shows up as clip index 0.
        // The set merges their bindings into one value layout that the defaults, the memory and
        // the output below all share.
        set = CreateAnimationSetBindingsFromClips(controller, clips, arena);
        ASSERT_NE(set, nullptr);
        ValueArrayConstant* layout = set->clipSet->valueConstant;
        // The clips bind one position between them, so it is the first entry of the position
        // values.
        position = 0;
        shared = FindValueIndex(layout, kSharedFloat);
        onlyD = FindValueIndex(layout, kOnlyD);
        // A failed lookup would give a negative number, which must not be used as an array index
        // in the two lines that follow.
        ASSERT_GE(shared, 0);
        ASSERT_GE(onlyD, 0);
        // The lookup gave a place in the list of all values, whatever their type. Here it is
        // swapped for the index within the float values, which is what m_FloatValues expects. Both
        // variables hold this second kind of index from now on.
        shared = layout->m_ValueArray[shared].m_Index;
        onlyD = layout->m_ValueArray[onlyD].m_Index;

        // The defaults differ from what the clips hold for the same value: 0.5 against 0.25, 0.75
        // and 1 for the shared float, -1 against 9 for D's float, and 7 on each axis of the
        // position. A value that falls back to its default can thus be told from one written by a
        // clip.
        defaults.valueConstant = layout;
        defaults.values = CreateValueArray(*layout, arena);
        defaults.values->m_FloatValues[shared] = 0.5f;
        defaults.values->m_FloatValues[onlyD] = -1.0f;
        defaults.values->m_PositionValues[position] = float4(7, 7, 7, 0);

        if (humanoid)
        {
            Human* human = MakeBiped(BipedDescription(), arena).human;
            avatar = CreateAvatarConstant(human->m_Skeleton.Get(), human->m_SkeletonPose.Get(),
                                          human->m_SkeletonPose.Get(), human, nullptr, -1, xform(), arena);
        }
        else
        {
            // The generic avatar has a skeleton of a single node and no human, so the evaluation
            // has just the bound values to produce.
            Skeleton* skeleton = CreateSkeleton(1, 0, arena);
            SkeletonPose* pose = CreateSkeletonPose(*skeleton, arena);
            avatar = CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, -1, xform(), arena);
        }
        // From here on the sizes depend on the controller, the avatar and the value layout
        // together, so these objects have to come after all three.
        memory = CreateAvatarMemory(arena);
        memory->m_ControllerMemory.Set(CreateControllerMemory(*controller, *avatar, *layout, arena));
        workspace = CreateAvatarWorkspace(*avatar, arena);
        workspace->m_ControllerWorkspace = CreateControllerWorkspace(*controller, *avatar, *set, *layout, arena);
        input = CreateAvatarInput(arena);
        // One request slot for each of the two layers.
        input->m_GotoStateRequest = NewEvaluationArray<GotoStateRequest>(arena, 2);
        output = CreateAvatarOutput(*avatar, true, arena);
        // The output gets values in the clip set's layout, so that position, shared and onlyD
        // index it directly.
        output->m_Values = CreateValueArray(*layout, arena);
        clipMemory = CreateClipSetMemory(*set->clipSet, true, arena);
        // The context holds the address of the defaults member, so it is valid as long as the
        // fixture lives and must be filled again whenever Build replaces the other objects.
        context = {avatar, controller, set, clipMemory, &defaults};
        ASSERT_NE(workspace->m_ControllerWorkspace, nullptr);
    }

    // The order matters: the layers blend with the factors that the state machine pass has just
    // put into the workspace. Run the other way round, they would use those of the step before.
    // Tests that set a trigger or a weight do so before the call.
    void Step(float deltaTime)
    {
        input->m_DeltaTime = deltaTime;
        EvaluateStateMachines(*input, *memory, *workspace, controller, set);
        EvaluateLayers(context, *input, *output, *memory, *workspace);
    }

    // These accessors follow pointers that Build sets, so they can't be used before it. They
    // return references to live storage: a parameter written through them is seen by the next
    // step.
    ControllerMemory& Controller() { return *memory->m_ControllerMemory; }
    ControllerWorkspace& Workspace() { return *workspace->m_ControllerWorkspace; }
    float4 Position() const { return output->m_Values->m_PositionValues[position]; }
    float Float(std::int32_t index) const { return output->m_Values->m_FloatValues[index]; }

    // Declared first and so destroyed last, after the members that point into it. Repeated calls
    // of Build keep adding to it, and the objects of earlier cases stay allocated until the
    // fixture goes.
    BlobBlockAllocator arena;
    ControllerConstant* controller = nullptr;
    // Replaced by each Build. The fixture does not destroy the clips itself.
    std::vector<AnimationClip*> clips;
    AnimationSetBindings* set = nullptr;
    // Indexes into the position and float arrays of the set's layout. The two floats start at -1,
    // meaning not found yet.
    std::int32_t position = 0, shared = -1, onlyD = -1;
    BindingDefaults defaults;
    AvatarConstant* avatar = nullptr;
    AvatarMemory* memory = nullptr;
    AvatarWorkspace* workspace = nullptr;
    AvatarInput* input = nullptr;
    AvatarOutput* output = nullptr;
    ClipSetMemory* clipMemory = nullptr;
    ControllerEvaluationContext context;
};
} // namespace

TEST_F(ControllerEvaluationTest, OneClipOfFullWeightIsWrittenStraightAndTheRestTakesTheDefaults)
{
    Build();
    Step(0.1f);
    EXPECT_EQ(Position(), float4(1, 2, 3, 0));
    EXPECT_EQ(Float(shared), 0.25f);
    // Layer 1 has weight 0: D's own value is not written and falls back to its default.
    EXPECT_EQ(Float(onlyD), -1.0f);
    // A drives both the position and the shared float, so neither may still be marked as untouched
    // after the step.
    const ValueArrayMask& untouched = *Workspace().m_Untouched;
    EXPECT_FALSE(untouched.m_PositionValues[position]);
    EXPECT_FALSE(untouched.m_FloatValues[shared]);
    // D is listed although its layer weighs 0: the weight decides what reaches the output, not
    // whether the clip is collected.
    ASSERT_EQ(Workspace().m_ClipEvaluationCount, 2u); // A on layer 0, D on layer 1
    const ClipEvaluation& first = Workspace().m_ClipEvaluations[0];
    EXPECT_EQ(first.m_ClipIndex, 0);
    EXPECT_EQ(first.m_LayerIndex, 0);
    EXPECT_EQ(first.m_Weight, 1.0f);
}

TEST_F(ControllerEvaluationTest, LayersOverrideOrAddByTheirWeightThroughWhatTheirClipsDrive)
{
    // Layer 1 blends onto what layer 0 and the defaults give, which is 0.25 for the shared float
    // and -1 for D's float. At weight 0.5 that makes 0.25 + 0.5 * (0.75 - 0.25) = 0.5 and -1 + 0.5
    // * (9 - (-1)) = 4. At weight 1 D's own 0.75 and 9 come through.
    struct Case
    {
        const char* name;
        std::int32_t blending;
        float weight;
        float shared, onlyD;
    } cases[] = {
        {"override, weight 0", kLayerBlendingOverride, 0.0f, 0.25f, -1.0f},
        {"override, half", kLayerBlendingOverride, 0.5f, 0.5f, 4.0f},
        {"override, full", kLayerBlendingOverride, 1.0f, 0.75f, 9.0f},
        // Additive clips count from their first key: a constant clip adds nothing.
        {"additive, full", kLayerBlendingAdditive, 1.0f, 0.25f, -1.0f},
    };
    for (const Case& c : cases)
    {
        // gtest has already called SetUp once before the body, so each case closes the running
        // runtime and opens a new one. The SetUp of the last case is matched by the TearDown that
        // gtest calls after the body.
        TearDown();
        SetUp();
        Build(c.blending);
        // The weight lives in the controller memory that Build has just created, so it has to be
        // set after Build and before the step.
        Controller().m_LayerWeights.Get()[1] = c.weight;
        Step(0.1f);
        EXPECT_EQ(Position(), float4(1, 2, 3, 0)) << c.name; // D does not drive the position
        EXPECT_NEAR(Float(shared), c.shared, 1e-6f) << c.name;
        EXPECT_NEAR(Float(onlyD), c.onlyD, 1e-6f) << c.name;
    }
}

// Follows one machine through three phases: A blending to B, that blend interrupted towards C, and
// C alone. The expected values use the blend factor the machine reports, so the test does not
// depend on how far 0.1 seconds carry a transition.
TEST_F(ControllerEvaluationTest, TransitionsBlendTheirStatesAndInterruptionsFreezeTheBlend)
{
    Build();
    ValueArray& parameters = *Controller().m_Values;
    Step(0.1f);
    parameters.m_BoolValues[0] = true; // Go
    Step(0.1f);
    // A reference into the workspace and not a copy: after the interruption the same name gives
    // the new blend factor, while the local factor keeps the old one.
    const StateMachineOutput& machine = *Workspace().m_StateMachineOutputs[0];
    const float factor = machine.m_BlendFactor;
    // Strictly between 0 and 1, as at either end a wrong blend of A and B could pass unnoticed.
    ASSERT_GT(factor, 0.0f);
    ASSERT_LT(factor, 1.0f);
    const float4 a(1, 2, 3, 0), b(3, 2, 1, 0);
    // With a factor of 0.2 this is (1.4, 2, 2.6). The y of A and B is 2 in both, so x and z are
    // the lanes that can show an error. The shared float would be 0.8 * 0.25 + 0.2 * 0.5 = 0.3.
    const float4 blended = a + Splat(factor) * (b - a);
    EXPECT_NEAR(Position().x, blended.x, 1e-5f);
    EXPECT_NEAR(Position().z, blended.z, 1e-5f);
    // B does not drive the shared float: the missing weight comes from the default.
    EXPECT_NEAR(Float(shared), (1.0f - factor) * 0.25f + factor * 0.5f, 1e-5f);

    // Stop interrupts the running transition: what it had reached goes in with 1 - factor.
    const float4 frozen = Position();
    parameters.m_BoolValues[1] = true;
    Step(0.1f);
    ASSERT_TRUE(Controller().m_StateMachineMemory.Get()[0]->m_InInterruptedTransition);
    const float next = machine.m_BlendFactor;
    const float4 c(5, 5, 5, 0);
    // The blend now starts from the position reached before the interruption, not from A or B.
    // With a factor of 0.5 and a frozen x of 1.4, x would be 3.2.
    const float4 expected = frozen + Splat(next) * (c - frozen);
    EXPECT_NEAR(Position().x, expected.x, 1e-5f);
    EXPECT_NEAR(Position().z, expected.z, 1e-5f);

    // Once the transition to C ends, the trigger it consumed is false and C plays alone.
    for (int i = 0; i < 10 && Controller().m_StateMachineMemory.Get()[0]->m_InTransition; ++i)
        Step(0.1f);
    // The loop above gives up after ten steps, so a transition that never ends fails in these
    // checks and does not hang the test.
    EXPECT_FALSE(parameters.m_BoolValues[1]);
    EXPECT_EQ(Position(), c);
    EXPECT_EQ(Float(shared), 1.0f);
}

TEST_F(ControllerEvaluationTest, HumanoidLayersBlendTheirClipsPosesAndKeepThePivotBetweenStillFeet)
{
    Build(kLayerBlendingOverride, true);
    ValueArray& parameters = *Controller().m_Values;
    Step(0.1f);
    // Clip A's muscle curve arrives in the final pose and in the root pose alike, with no blend
    // involved yet.
    EXPECT_NEAR(output->m_OutputPose->m_DoFArray[5], 0.3f, 1e-6f);
    EXPECT_NEAR(output->m_RootPose->m_DoFArray[5], 0.3f, 1e-6f);
    EXPECT_EQ(Position(), float4(1, 2, 3, 0)); // generic values play alongside
    // Feet that do not move: the pivot stays midway and the avatar does not move.
    EXPECT_EQ(memory->m_PivotWeight, 0.5f);
    EXPECT_EQ(workspace->m_AvatarX.t, float4(0, 0, 0, 0));

    parameters.m_BoolValues[0] = true; // Go: A to B
    Step(0.1f);
    const float factor = Workspace().m_StateMachineOutputs[0]->m_BlendFactor;
    ASSERT_GT(factor, 0.0f);
    // From A's 0.3 to B's 0.7 the muscle moves by 0.4 times the factor, so a factor of 0.25 gives
    // 0.4.
    EXPECT_NEAR(output->m_OutputPose->m_DoFArray[5], (1.0f - factor) * 0.3f + factor * 0.7f, 1e-5f);
    // The transition's blend is kept for an interruption.
    const BlendingState& kept = Controller().m_InteruptedTransitionsBlendingStateArray.Get()[0];
    EXPECT_NEAR(kept.m_HumanPoseBlending->m_DoFArray[5], output->m_OutputPose->m_DoFArray[5], 1e-6f);
}

// Both layers play machine 0, the second with motion set 1, which makes it synced to the first.
// The base layer's timing weight stays 1 in both cases; the synced layer's is its layer weight
// when it affects timing and 0 when it does not.
TEST(ControllerStateMachinePass, SyncedLayersTimeTheirMotionSetOnlyWhenTheyAffectTiming)
{
    struct Case
    {
        const char* name;
        bool affectsTiming;
        float layerWeight;
        float timing;
    } cases[] = {{"synced, timing off", false, 0.6f, 0.0f}, {"synced, timing on", true, 0.6f, 0.6f}};
    for (const Case& c : cases)
    {
        BlobBlockAllocator arena;
        // One tree for each motion set: the state and the machine below are both created with a
        // count of 2 to match.
        BlendTreeConstant* trees[] = {BuildSingleClipBlendTree(1, arena), BuildSingleClipBlendTree(2, arena)};
        StateConstant* state = CreateStateConstant(nullptr, 0, 1.0f, false, false, 0.0f, trees, 2, 7, 7, 0, true, arena);
        StateMachineConstant* machine = CreateStateMachineConstant(&state, 1, 0, nullptr, 0, 2, arena);
        LayerConstant* layers[] = {BuildLayerConstant(0, 0, arena), BuildLayerConstant(0, 1, arena)};
        layers[1]->m_SyncedLayerAffectsTiming = c.affectsTiming;
        const std::uint32_t types[] = {kValueFloat};
        ValueArrayConstant* parameters = CreateValueArrayConstantFromTypes(types, 1, arena);
        ControllerConstant* controller = BuildControllerConstant(2, layers, 1, &machine, parameters,
                                                                 CreateValueArray(*parameters, arena), arena);
        ASSERT_NE(controller, nullptr);
        const AnimationSetBindings* set =
            CreateAnimationSetBindingsFromClips(controller, std::vector<AnimationClip*>(2, nullptr), arena);
        AvatarConstant avatar;
        AvatarMemory* memory = CreateAvatarMemory(arena);
        // With no clip bindings at hand, the parameters' own array stands in as the value layout.
        // The avatar is default-constructed and has no skeleton.
        memory->m_ControllerMemory.Set(CreateControllerMemory(*controller, avatar, *parameters, arena));
        memory->m_ControllerMemory->m_LayerWeights.Get()[1] = c.layerWeight;
        AvatarWorkspace* workspace = CreateAvatarWorkspace(avatar, arena);
        workspace->m_ControllerWorkspace = CreateControllerWorkspace(*controller, avatar, *set, *parameters, arena);
        AvatarInput* input = CreateAvatarInput(arena);
        input->m_GotoStateRequest = NewEvaluationArray<GotoStateRequest>(arena, 2);
        input->m_DeltaTime = 0.1f;
        EvaluateStateMachines(*input, *memory, *workspace, controller, set);
        EXPECT_EQ(workspace->m_ControllerWorkspace->m_TimingWeights[0], 1.0f) << c.name;
        EXPECT_EQ(workspace->m_ControllerWorkspace->m_TimingWeights[1], c.timing) << c.name;
    }
}

// A state machine no base layer plays takes no jump: the request of the machine before it is not its own.
TEST(ControllerStateMachinePass, AMachineWithoutABaseLayerTakesNoOtherMachinesRequest)
{
    BlobBlockAllocator arena;
    auto state = [&](std::uint32_t id) {
        BlendTreeConstant* tree = BuildSingleClipBlendTree(id, arena);
        return CreateStateConstant(nullptr, 0, 1.0f, false, false, 0.0f, &tree, 1, id, id, 0, true, arena);
    };
    StateConstant* played[] = {state(0xA)};
    // The state asked for later, 0xE, is placed second on purpose: a jump to it would change the
    // current state index from 0 to 1.
    StateConstant* unplayed[] = {state(0xD), state(0xE)};
    StateMachineConstant* machines[] = {CreateStateMachineConstant(played, 1, 0, nullptr, 0, 1, arena),
                                        CreateStateMachineConstant(unplayed, 2, 0, nullptr, 0, 1, arena)};
    // The single layer plays machine 0, which leaves machine 1 without a layer of its own.
    LayerConstant* layers[] = {BuildLayerConstant(0, 0, arena)};
    const std::uint32_t types[] = {kValueFloat};
    ValueArrayConstant* parameters = CreateValueArrayConstantFromTypes(types, 1, arena);
    ControllerConstant* controller =
        BuildControllerConstant(1, layers, 2, machines, parameters, CreateValueArray(*parameters, arena), arena);
    ASSERT_NE(controller, nullptr);
    const AnimationSetBindings* set =
        CreateAnimationSetBindingsFromClips(controller, std::vector<AnimationClip*>(0xF, nullptr), arena);
    AvatarConstant avatar;
    AvatarMemory* memory = CreateAvatarMemory(arena);
    memory->m_ControllerMemory.Set(CreateControllerMemory(*controller, avatar, *parameters, arena));
    AvatarWorkspace* workspace = CreateAvatarWorkspace(avatar, arena);
    workspace->m_ControllerWorkspace = CreateControllerWorkspace(*controller, avatar, *set, *parameters, arena);
    AvatarInput* input = CreateAvatarInput(arena);
    input->m_GotoStateRequest = NewEvaluationArray<GotoStateRequest>(arena, 1);
    // The base layer asks for a state only the other machine has; that machine's flag is up (stored
    // memory may hold it).
    input->m_GotoStateRequest[0] = GotoStateRequest{0xE, 0.0f, 0.0f, 0.0f, 0.0f};
    // Machine 1 must have memory although no layer plays it, otherwise the index 1 below would be
    // out of range.
    ASSERT_EQ(memory->m_ControllerMemory->m_StateMachineCount, 2u);
    StateMachineMemory* other = memory->m_ControllerMemory->m_StateMachineMemory.Get()[1].Get();
    other->m_ActiveGotoState = true;
    input->m_DeltaTime = 0.1f;
    EvaluateStateMachines(*input, *memory, *workspace, controller, set);
    // A second pass also catches a jump that would take effect one pass late.
    EvaluateStateMachines(*input, *memory, *workspace, controller, set);
    EXPECT_EQ(other->m_CurrentStateIndex, 0u);
    EXPECT_FALSE(other->m_InTransition);
}
