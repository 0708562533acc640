/*
 * Steps a small animation state machine through time and checks which state, time, blend and
 * consumed triggers come out. The fixture's constructor makes the parameters and clips; Build()
 * must follow before the first Step(), because it creates the constant, memory, output and
 * workspace that the evaluator is given. Memory carries the machine from step to step, while the
 * output describes the step just taken, so the two can name different states once a transition
 * ends. Other cases call the condition test, the lookups, the constructors, the blend tree
 * evaluation and the blob reader directly. State times are normalized: 1 is one run through the
 * state's length.
 */
#include "Runtime/Animation/Tests/BlobTestSupport.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/StateMachine.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Humanoid/ValueArray.h"

#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// The state hashes lie 0x10 apart because Build() uses the name hash plus one as the path hash.
// State B thus answers to 0xB0 and 0xB1, and neighbouring values would make a lookup ambiguous.
enum : std::uint32_t
{
    kFlagID = 0xF1A6,
    kJumpID = 0x1C4E,
    kSpeedID = 0x59EE,
    kModeID = 0x40DE,
    kStateA = 0xA0,
    kStateB = 0xB0,
    kStateC = 0xC0,
};

// Conditions live in the arena, so a test frees nothing, but the pointer lasts only as long as
// that arena. Pass the arena of the machine the condition goes into.
ConditionConstant* Condition(BlobAllocator& arena, std::uint32_t mode, std::uint32_t id, float threshold = 0.0f,
                             float exitTime = 0.0f)
{
    ConditionConstant* condition = NewBlobElements<ConditionConstant>(&arena, 1);
    *condition = ConditionConstant{mode, id, threshold, exitTime};
    return condition;
}

// The destination is an index into the states (0 for A, 1 for B, 2 for C), not a name hash. Tests
// change further fields, such as m_Atomic or m_TransitionOffset, on the returned pointer before
// stepping.
TransitionConstant* Transition(BlobAllocator& arena, std::uint32_t destination, float duration,
                               std::initializer_list<ConditionConstant*> conditions)
{
    TransitionConstant* transition = NewBlobElements<TransitionConstant>(&arena, 1);
    if (conditions.size() != 0)
        FillBlobPointers(transition->m_ConditionConstantArray, conditions, arena);
    transition->m_DestinationState = destination;
    transition->m_TransitionDuration = duration;
    return transition;
}

// Three single-clip states A, B, C (clips of 1, 2 and 4 seconds, leaves 0 to 2) and parameters
// Flag (bool), Jump (trigger), Speed (float), Mode (int). Transitions are added by each test.
struct Machine
{
    Machine()
    {
        // The order fixes where a test writes each value. Bools and triggers share m_BoolValues,
        // so Flag is slot 0 and Jump slot 1, while Speed and Mode are each slot 0 of their own
        // array. The ids below must keep this order.
        const std::uint32_t types[] = {kValueBool, kValueTrigger, kValueFloat, kValueInt};
        values = CreateValueArrayConstantFromTypes(types, 4, arena);
        const std::uint32_t ids[] = {kFlagID, kJumpID, kSpeedID, kModeID};
        for (std::uint32_t i = 0; i < 4; ++i)
            values->m_ValueArray[i].m_ID = ids[i];
        parameters = CreateValueArray(*values, arena);
        for (std::uint32_t i = 0; i < 3; ++i)
        {
            lengths[i].m_StartTime = 0.0f;
            // The lengths differ so that an expected time also shows which state's length was
            // used.
            lengths[i].m_StopTime = static_cast<float>(1u << i);
            clips[i] = &lengths[i];
        }
    }

    // Builds the states (with the given outgoing transitions) and the machine; default state A.
    void Build(std::vector<std::vector<TransitionConstant*>> transitions, std::vector<TransitionConstant*> any = {})
    {
        // A test may list transitions for the first states only; the rest get empty lists here,
        // which keeps the indexing below in range.
        transitions.resize(3);
        StateConstant* states[3];
        const std::uint32_t names[] = {kStateA, kStateB, kStateC};
        for (std::uint32_t i = 0; i < 3; ++i)
        {
            BlendTreeConstant* tree = BuildSingleClipBlendTree(100 * (i + 1), arena);
            states[i] = CreateStateConstant(transitions[i].data(), static_cast<std::uint32_t>(transitions[i].size()),
                                            1.0f, true, false, 0.0f, &tree, 1, names[i], names[i] + 1, 0, true, arena);
            // Each tree has a single leaf, numbered 0. The offset leads it to the state's own
            // entry in clips, so the leaf of C reads clips[2].
            states[i]->m_LeafInfoArray[0].m_IndexOffset = i;
        }
        constant = CreateStateMachineConstant(states, 3, 0, any.data(), static_cast<std::uint32_t>(any.size()), 1, arena);
        Bind();
    }
    // Needs the constant, so it runs after its creation. The workspace keeps a pointer to this
    // object's own consumed array, which is why a Machine must not be copied once built.
    void Bind()
    {
        memory = CreateStateMachineMemory(*constant, arena);
        output = CreateStateMachineOutput(*constant, 3, arena);
        workspace = CreateStateMachineWorkspace(*constant, 3, arena);
        workspace->m_Values = values;
        workspace->m_TriggerConsumed = consumed;
        // One entry for each bool slot, so a trigger is reported at its index in m_BoolValues:
        // Jump is consumed[1].
        workspace->m_TriggerCount = 2;
    }
    // The input is rebuilt from the members on each call, so a test steers the next step by
    // changing parameters, request, clips or the constant in between.
    void Step(float dt)
    {
        StateMachineInput input;
        input.m_DeltaTime = dt;
        input.m_Values = parameters;
        input.m_TimingWeights = timing;
        input.m_GotoStateRequest = &request;
        EvaluateStateMachine(*constant, input, *output, *memory, *workspace, StateMachineLeafClips{clips, 3});
    }
    std::uint32_t SourceClip() const { return output->m_Source.m_LeafListArray[0].m_ClipIndexArray[0]; }

    // Owns the blobs behind the raw pointers below, none of which is deleted. As the first member
    // it is destroyed last.
    BlobBlockAllocator arena;
    ValueArrayConstant* values;
    ValueArray* parameters;
    ClipMuscleConstant lengths[3];
    const ClipMuscleConstant* clips[3];
    StateMachineConstant* constant = nullptr;
    StateMachineMemory* memory = nullptr;
    StateMachineOutput* output = nullptr;
    StateMachineWorkspace* workspace = nullptr;
    std::uint8_t consumed[2] = {};
    float timing[2] = {1.0f, 1.0f};
    GotoStateRequest request;
};
} // namespace

// A transition of duration 0 passes through its whole course within one call. The output still
// shows the blend, with A as source and B as destination at factor 1, while memory already names B
// as current. The following step is the first with B as its source.
TEST(StateMachine, InstantTransitionStartsAndEndsInOneStep)
{
    Machine m;
    m.Build({{Transition(m.arena, 1, 0.0f, {Condition(m.arena, kConditionIf, kFlagID)})}});
    m.Step(0.25f);
    EXPECT_FALSE(m.memory->m_InTransition);
    EXPECT_EQ(m.memory->m_CurrentStateIndex, 0u);
    EXPECT_FLOAT_EQ(m.output->m_Source.m_Time, 0.25f);
    EXPECT_EQ(m.output->m_Source.m_LeafListArray[0].m_Count, 1u);
    EXPECT_FLOAT_EQ(m.memory->m_MotionSetAutoWeightArray[0], 1.0f);

    m.parameters->m_BoolValues[0] = true;
    m.Step(0.25f);
    EXPECT_FLOAT_EQ(m.output->m_BlendFactor, 1.0f);
    EXPECT_EQ(m.SourceClip(), 0u);
    ASSERT_EQ(m.output->m_Destination.m_LeafListArray[0].m_Count, 1u);
    EXPECT_EQ(m.output->m_Destination.m_LeafListArray[0].m_ClipIndexArray[0], 1u);
    EXPECT_FALSE(m.memory->m_InTransition);
    EXPECT_EQ(m.memory->m_CurrentStateIndex, 1u);
    EXPECT_FLOAT_EQ(m.memory->m_CurrentStateDuration, 2.0f);
    m.Step(0.5f);
    EXPECT_EQ(m.SourceClip(), 1u);
}

// An exit time fires in the step that passes it, and the part of the step beyond it is carried
// into the destination. The steps here jump over the exit times instead of landing on them.
TEST(StateMachine, ExitTimesFireWhenTheTimeCrossesThem)
{
    Machine m;
    m.Build({{Transition(m.arena, 1, 0.5f, {Condition(m.arena, kConditionExitTime, 0, 0.0f, 0.75f)})},
             {Transition(m.arena, 2, 0.0f, {Condition(m.arena, kConditionExitTime, 0, 0.0f, 2.5f)})}});
    m.Step(0.7f);
    EXPECT_FALSE(m.memory->m_InTransition);
    m.Step(0.4f); // 0.7 -> 1.1: wraps past 0.75 by 0.35
    ASSERT_TRUE(m.memory->m_InTransition);
    EXPECT_EQ(m.memory->m_NextStateIndex, 1u);
    EXPECT_NEAR(m.memory->m_TransitionTime, (0.4f - 0.35f) / 0.5f, 1e-5f);
    EXPECT_NEAR(m.output->m_BlendFactor, 0.1f, 1e-5f);
    // The destination starts at the overshoot (0.35 s) through its own length of 2 s.
    EXPECT_NEAR(m.output->m_Destination.m_Time, 0.175f, 1e-5f);
    // The previous time is one step back on B's own scale, 0.4 s / 2 s = 0.2, and may fall below
    // zero: 0.175 - 0.2 = -0.025.
    EXPECT_NEAR(m.output->m_Destination.m_PreviousTime, 0.175f - 0.2f, 1e-5f);
    EXPECT_FALSE(m.memory->m_ActiveGotoState);
    m.Step(0.5f); // (0.5 / 1) / 0.5 more: ends
    EXPECT_FALSE(m.memory->m_InTransition);
    EXPECT_EQ(m.memory->m_CurrentStateIndex, 1u);
    // The time kept in memory is where the next step begins, here 0.425.
    EXPECT_NEAR(m.memory->m_CurrentStatePreviousTime, 0.175f + 0.25f, 1e-5f);

    // State B (2 s): 2.5 is crossed once, between 2.4 and 2.6, not when the fraction passes .5.
    std::vector<float> fired;
    // From 0.425, eleven steps of 0.2 reach 2.625. The twelfth pass is to spare, and a transition
    // that never fires ends the loop with the list empty.
    for (int step = 0; step < 12; ++step)
    {
        m.Step(0.4f);
        if (m.memory->m_CurrentStateIndex == 2u)
        {
            // Memory is already on C, but the output's source is still B and holds the time at
            // which B was left.
            fired.push_back(m.output->m_Source.m_Time);
            break;
        }
    }
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_NEAR(fired[0], 2.625f, 1e-4f); // 0.425 in steps of 0.2: the step from 2.425 to 2.625
}

// A trigger is marked consumed when the transition it started completes, not when that transition
// begins. An interrupted jump therefore leaves consumed[1] at 0.
TEST(StateMachine, TriggersAreConsumedWhenTheirTransitionEnds)
{
    Machine m;
    TransitionConstant* jump = Transition(m.arena, 2, 1.0f, {Condition(m.arena, kConditionIf, kJumpID)});
    // Lets another transition cut in. The second machine below leaves this field alone, and its
    // jump runs through.
    jump->m_Atomic = false;
    TransitionConstant* flag = Transition(m.arena, 1, 1.0f, {Condition(m.arena, kConditionIf, kFlagID)});
    // Position is priority: Flag comes first and gets the id kAnyStateTransitionBase, Jump gets
    // the base plus 1. With the order swapped, Flag would no longer interrupt from above.
    m.Build({}, {flag, jump});
    m.parameters->m_BoolValues[1] = true; // Jump
    m.Step(0.5f);
    EXPECT_TRUE(m.memory->m_InTransition);
    EXPECT_EQ(m.memory->m_TransitionId, kAnyStateTransitionBase + 1);
    EXPECT_EQ(m.consumed[1], 0u);
    // A higher-priority any-state transition interrupts: the jump's trigger stays unconsumed.
    m.parameters->m_BoolValues[0] = true;
    m.Step(0.5f);
    EXPECT_EQ(m.memory->m_TransitionId, kAnyStateTransitionBase);
    EXPECT_TRUE(m.memory->m_InInterruptedTransition);
    EXPECT_EQ(m.memory->m_NextStateIndex, 1u);
    EXPECT_EQ(m.consumed[1], 0u);

    Machine n;
    TransitionConstant* jumpOnly = Transition(n.arena, 2, 1.0f, {Condition(n.arena, kConditionIf, kJumpID)});
    n.Build({}, {jumpOnly});
    n.parameters->m_BoolValues[1] = true;
    n.Step(0.5f);
    EXPECT_EQ(n.consumed[1], 0u);
    // The steps add up to 0.5 + 0.6 = 1.1 of a duration of 1, so the jump completes here and its
    // trigger is marked.
    n.Step(0.6f); // atomic: runs on to its end
    EXPECT_FALSE(n.memory->m_InTransition);
    EXPECT_EQ(n.memory->m_CurrentStateIndex, 2u);
    EXPECT_EQ(n.consumed[1], 1u);
}

// Both transitions wait for the same flag, so the outcome turns on the self transition alone:
// passed over, the lower-priority one reaches C; permitted, it wins and A starts again.
TEST(StateMachine, TransitionsToTheCurrentStateNeedPermission)
{
    Machine m;
    TransitionConstant* self = Transition(m.arena, 0, 0.0f, {Condition(m.arena, kConditionIf, kFlagID)});
    TransitionConstant* other = Transition(m.arena, 2, 0.0f, {Condition(m.arena, kConditionIf, kFlagID)});
    m.Build({}, {self, other});
    m.parameters->m_BoolValues[0] = true;
    m.Step(0.1f);
    EXPECT_EQ(m.memory->m_CurrentStateIndex, 2u); // the self transition was passed over

    Machine n;
    TransitionConstant* allowed = Transition(n.arena, 0, 0.0f, {Condition(n.arena, kConditionIf, kFlagID)});
    allowed->m_CanTransitionToSelf = true;
    // Makes the restart visible: without one, A would stand at 0.1 after the step, not at 0.5.
    allowed->m_TransitionOffset = 0.5f;
    n.Build({}, {allowed, Transition(n.arena, 2, 0.0f, {Condition(n.arena, kConditionIf, kFlagID)})});
    n.parameters->m_BoolValues[0] = true;
    n.Step(0.1f);
    EXPECT_EQ(n.memory->m_CurrentStateIndex, 0u);
    EXPECT_NEAR(n.memory->m_CurrentStatePreviousTime, 0.5f, 1e-6f);
}

// A request is armed by raising m_ActiveGotoState, and evaluation clears that flag once the
// request is carried out. All parts use one machine, so each starts from what the one before left
// behind.
TEST(StateMachine, RequestsJumpAndCrossFade)
{
    Machine m;
    m.Build({});
    m.Step(0.3f);
    // Play B at 0.25 with no fade: one step later B is current, advanced by that step.
    m.request = GotoStateRequest{kStateB, 0.25f, 0.0f, 0.0f, 0.0f};
    m.memory->m_ActiveGotoState = true;
    m.Step(0.5f);
    EXPECT_EQ(m.memory->m_CurrentStateIndex, 1u);
    EXPECT_FALSE(m.memory->m_ActiveGotoState);
    EXPECT_NEAR(m.memory->m_CurrentStatePreviousTime, 0.25f + 0.5f / 2.0f, 1e-6f);
    // By path hash, with a fade of 0.5: a request transition that transitions do not interrupt.
    m.request = GotoStateRequest{kStateC + 1, 0.0f, 0.5f, 0.0f, 0.0f};
    m.memory->m_ActiveGotoState = true;
    m.Step(0.5f);
    EXPECT_TRUE(m.memory->m_InTransition);
    EXPECT_EQ(m.memory->m_TransitionId, kRequestTransitionId);
    // The fade is measured against the length of the state being left. 0.5 s of B's 2 s is 0.25,
    // which is half of a fade of 0.5; C's 4 s would give a quarter.
    EXPECT_NEAR(m.output->m_BlendFactor, (0.5f / 2.0f) / 0.5f, 1e-6f);
    // An unknown state stays pending.
    m.request = GotoStateRequest{0xDEAD, 0.0f, 0.0f, 0.0f, 0.0f};
    m.memory->m_ActiveGotoState = true;
    m.Step(0.1f);
    EXPECT_TRUE(m.memory->m_ActiveGotoState);
    // Hash 0: the current state jumps to the normalized time.
    m.memory->m_InTransition = false;
    m.memory->m_TransitionId = 0;
    // The active flag is not raised again, because the unknown request above left it set.
    m.request = GotoStateRequest{0, 3.0f, 0.0f, 0.0f, 0.0f};
    m.Step(0.2f);
    EXPECT_FALSE(m.memory->m_ActiveGotoState);
    EXPECT_FLOAT_EQ(m.output->m_Source.m_Time, 3.0f);
    // The time lands exactly on the request, and the previous time is placed one step before it:
    // 3.0 - 0.1 = 2.9.
    EXPECT_FLOAT_EQ(m.output->m_Source.m_PreviousTime, 3.0f - 0.2f / 2.0f);
}

// A machine without states must still clear what an earlier step may have left, so weights and a
// leaf count are made nonzero first.
TEST(StateMachine, EmptyMachinesAndReversedStates)
{
    BlobBlockAllocator arena;
    StateMachineConstant* empty = CreateStateMachineConstant(nullptr, 0, 0, nullptr, 0, 2, arena);
    StateMachineMemory* memory = CreateStateMachineMemory(*empty, arena);
    memory->m_MotionSetAutoWeightArray[0] = memory->m_MotionSetAutoWeightArray[1] = 0.5f;
    StateMachineOutput* output = CreateStateMachineOutput(*empty, 4, arena);
    output->m_Source.m_LeafListArray[1].m_Count = 3;
    StateMachineWorkspace* workspace = CreateStateMachineWorkspace(*empty, 4, arena);
    StateMachineInput input;
    input.m_DeltaTime = 0.1f;
    EvaluateStateMachine(*empty, input, *output, *memory, *workspace, StateMachineLeafClips{});
    EXPECT_EQ(memory->m_MotionSetAutoWeightArray[0] + memory->m_MotionSetAutoWeightArray[1], 0.0f);
    EXPECT_EQ(output->m_Source.m_LeafListArray[1].m_Count, 0u);
    EXPECT_EQ(workspace->m_Slots->m_Workspaces[0]->m_Size, 0u);

    Machine m;
    m.Build({});
    // Step() passes the constant on every call, so a change after Build() counts from the next
    // step. A speed of -2 halves the 1 s length to 0.5 s, and 0.25 s then advances the time by
    // 0.5. The time still runs upward; the leaf's reverse flag carries the direction.
    m.constant->m_StateConstantArray[0]->m_Speed = -2.0f;
    m.constant->m_StateConstantArray[0]->m_Mirror = true;
    m.Step(0.25f);
    const LeafList& leaves = m.output->m_Source.m_LeafListArray[0];
    ASSERT_EQ(leaves.m_Count, 1u);
    EXPECT_TRUE(leaves.m_ReverseArray[0]);
    EXPECT_TRUE(leaves.m_MirrorArray[0]);
    EXPECT_FLOAT_EQ(m.memory->m_CurrentStateDuration, 0.5f);
    EXPECT_FLOAT_EQ(m.output->m_Source.m_Time, 0.5f);
    // Speed 0: the time stands still; without motion at speed 0 it is still a number.
    m.constant->m_StateConstantArray[0]->m_Speed = 0.0f;
    m.Step(0.25f);
    EXPECT_FLOAT_EQ(m.output->m_Source.m_Time, 0.5f);
    // With neither clip nor speed, the step counts as if the state lasted 1 s: 0.5 + 0.25 = 0.75.
    m.clips[0] = nullptr;
    m.Step(0.25f);
    EXPECT_FLOAT_EQ(m.output->m_Source.m_Time, 0.75f);
}

// NaN has rows of its own because every ordering comparison with it is false, so a test such as
// duration <= 0 does not catch it. All rows share one expected result: A at 0.25 after the first
// step, then B at 0 with no transition left.
TEST(StateMachine, StoredSpeedsAndDurationsThatCannotPlayTakeTheDefaults)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        float speed;    // of state A
        float duration; // of the transition from A to B
    } cases[] = {
        {"a NaN speed plays at speed 1", nan, 0.0f},
        {"a negative duration ends at once", 1.0f, -0.5f},
        {"a negative infinite duration ends at once", 1.0f, -infinity},
        {"a NaN duration ends at once", 1.0f, nan},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Machine m;
        m.Build({{Transition(m.arena, 1, c.duration, {Condition(m.arena, kConditionIf, kFlagID)})}});
        m.constant->m_StateConstantArray[0]->m_Speed = c.speed;
        m.Step(0.25f);
        EXPECT_FLOAT_EQ(m.output->m_Source.m_Time, 0.25f);
        EXPECT_FLOAT_EQ(m.memory->m_CurrentStateDuration, 1.0f);
        m.parameters->m_BoolValues[0] = true;
        m.Step(0.25f);
        EXPECT_FALSE(m.memory->m_InTransition);
        EXPECT_EQ(m.memory->m_CurrentStateIndex, 1u);
        EXPECT_FLOAT_EQ(m.output->m_BlendFactor, 1.0f);
        EXPECT_FLOAT_EQ(m.memory->m_CurrentStatePreviousTime, 0.0f);
        EXPECT_FLOAT_EQ(m.memory->m_TransitionTime, 0.0f);
    }
}

// The finite row shows that an ordinary offset is still honoured. In the others, a NaN or infinity
// kept as the start would spoil each later time, since adding a step never makes it finite again.
TEST(StateMachine, StoredTransitionOffsetsThatAreNotFiniteStartTheDestinationAtZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct
    {
        float offset;
        float start; // the destination's normalized time once the transition ends
    } cases[] = {{0.5f, 0.5f}, {nan, 0.0f}, {infinity, 0.0f}, {-infinity, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.offset);
        Machine m;
        TransitionConstant* toB = Transition(m.arena, 1, 0.0f, {Condition(m.arena, kConditionIf, kFlagID)});
        toB->m_TransitionOffset = c.offset;
        m.Build({{toB}});
        m.parameters->m_BoolValues[0] = true;
        m.Step(0.25f);
        ASSERT_EQ(m.memory->m_CurrentStateIndex, 1u);
        EXPECT_FLOAT_EQ(m.memory->m_CurrentStatePreviousTime, c.start);
        // B lasts 2 s: half a second later it stands a quarter further on.
        m.Step(0.5f);
        EXPECT_FLOAT_EQ(m.output->m_Source.m_Time, c.start + 0.25f);
    }
}

// Calls the condition test without stepping a machine. Mode is an int compared with an unrounded
// float threshold, so 3 < 3.5 passes. An id that no parameter has fails instead of counting as 0,
// and a bool fails an ordering test even where 1 > -1 would hold.
TEST(StateMachine, ConditionTests)
{
    Machine m;
    m.parameters->m_BoolValues[0] = true;
    m.parameters->m_FloatValues[0] = 0.5f;
    m.parameters->m_IntValues[0] = 3;
    // Greater is strict: Speed is 0.5, so a threshold of 0.4 passes and 0.5 does not.
    struct Case
    {
        std::uint32_t mode, id;
        float threshold;
        bool passes;
    } cases[] = {
        {kConditionIf, kFlagID, 0, true},        {kConditionIfNot, kFlagID, 0, false},
        {kConditionIfNot, kJumpID, 0, true},     {kConditionGreater, kSpeedID, 0.4f, true},
        {kConditionGreater, kSpeedID, 0.5f, false}, {kConditionLess, kModeID, 3.5f, true},
        {kConditionGreater, kFlagID, -1.0f, false}, {kConditionEquals, kModeID, 3.0f, true},
        {kConditionNotEqual, kModeID, 3.0f, false}, {kConditionEquals, 0x404, 0.0f, false},
        {0, kFlagID, 0, false},                   {8, kFlagID, 0, false},
    };
    ConditionContext context{m.parameters, 0.0f, 0.0f};
    for (const Case& c : cases)
    {
        TransitionConstant* t = Transition(m.arena, 0, 0.0f, {Condition(m.arena, c.mode, c.id, c.threshold)});
        ConditionResult result;
        EvaluateTransitionConditions(*t, context, result, m.values);
        EXPECT_EQ(result.m_Passed, c.passes) << c.mode << " " << c.id;
    }
    ConditionResult result;
    // Set to true first, so that the check below shows whether the call writes the result itself.
    result.m_Passed = true;
    EvaluateTransitionConditions(*Transition(m.arena, 0, 0.0f, {}), context, result, m.values);
    EXPECT_FALSE(result.m_Passed); // no conditions: never
    // The overshoot of an exit time stays for the conditions after it.
    context = ConditionContext{m.parameters, 1.25f, 0.5f};
    // The time 1.25 lies 0.5 past the exit time of 0.75. The flag condition comes second to show
    // that testing it does not reset the overshoot.
    EvaluateTransitionConditions(*Transition(m.arena, 0, 0.0f,
                                             {Condition(m.arena, kConditionExitTime, 0, 0, 0.75f),
                                              Condition(m.arena, kConditionIf, kFlagID)}),
                                 context, result, m.values);
    EXPECT_TRUE(result.m_Passed);
    EXPECT_NEAR(result.m_ExitOvershoot, 0.5f, 1e-6f);
}

// A state is found by its name or path hash, with -1 if neither fits. Transition ids share one
// number space: small ones index the state's own list, those from kAnyStateTransitionBase on index
// the any-state list. An index past either end, or the id of a request, gives null.
TEST(StateMachine, LookupsAndConstruction)
{
    Machine m;
    TransitionConstant* t0 = Transition(m.arena, 1, 0.0f, {});
    TransitionConstant* any0 = Transition(m.arena, 2, 0.0f, {});
    m.Build({{t0}}, {any0});
    EXPECT_EQ(FindStateIndex(*m.constant, kStateB), 1);
    EXPECT_EQ(FindStateIndex(*m.constant, kStateC + 1), 2);
    EXPECT_EQ(FindStateIndex(*m.constant, 0x1234), -1);
    const StateConstant& a = *m.constant->m_StateConstantArray[0];
    EXPECT_EQ(GetTransitionConstant(*m.constant, a, 0), t0);
    EXPECT_EQ(GetTransitionConstant(*m.constant, a, 1), nullptr);
    EXPECT_EQ(GetTransitionConstant(*m.constant, a, kAnyStateTransitionBase), any0);
    EXPECT_EQ(GetTransitionConstant(*m.constant, a, kAnyStateTransitionBase + 1), nullptr);
    EXPECT_EQ(GetTransitionConstant(*m.constant, a, kRequestTransitionId), nullptr);

    // Motion sets without a tree get index -1 and an empty leaf list; trees are stored in order.
    BlobBlockAllocator arena;
    // Four motion sets but two trees. The index array leads from a set to its stored tree, whereas
    // m_LeafInfoArray has one entry per set, so entry 1 holds the leaves 7 and 8.
    BlendTreeConstant* trees[] = {nullptr, MakeBlend1dTree(1, {7, 8}, {0, 1}, arena), nullptr,
                                  BuildSingleClipBlendTree(9, arena)};
    StateConstant* state = CreateStateConstant(nullptr, 0, 1.0f, true, false, 0.0f, trees, 4, 5, 6, 7, true, arena);
    EXPECT_EQ(state->m_BlendTreeConstantArray.count, 2u);
    const std::int32_t expected[] = {-1, 0, -1, 1};
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(state->m_BlendTreeConstantIndexArray[i], expected[i]) << i;
    EXPECT_EQ(state->m_LeafInfoArray[1].m_IDArray[1], 8u);
    EXPECT_EQ(state->m_LeafInfoArray[2].m_IDArray.count, 0u);
    EXPECT_EQ(state->m_TransitionConstantArray.count, 0u);
    StateMachineConstant* machine = CreateStateMachineConstant(&state, 1, 0, nullptr, 0, 4, arena);
    const char* reason = nullptr;
    EXPECT_TRUE(IsStateMachineConstantValid(*machine, &reason)) << reason;
}

TEST(StateMachine, MotionSetTimingWeights)
{
    // Two motion sets with clips of 1 s and 4 s: with timing weights (1, w) the length is
    // 1 (1 - w) + 4 w.
    BlobBlockAllocator arena;
    BlendTreeConstant* trees[] = {BuildSingleClipBlendTree(1, arena), BuildSingleClipBlendTree(2, arena)};
    StateConstant* state = CreateStateConstant(nullptr, 0, 1.0f, true, false, 0.0f, trees, 2, 5, 6, 7, true, arena);
    // Leads the second set's leaf to clips[1], the 4 s clip; each set numbers its leaves from 0.
    state->m_LeafInfoArray[1].m_IndexOffset = 1;
    StateMachineConstant* machine = CreateStateMachineConstant(&state, 1, 0, nullptr, 0, 2, arena);
    StateMachineWorkspace* workspace = CreateStateMachineWorkspace(*machine, 2, arena);
    StateMachineOutput* output = CreateStateMachineOutput(*machine, 2, arena);
    ClipMuscleConstant lengths[2];
    lengths[0].m_StopTime = 1.0f;
    lengths[1].m_StopTime = 4.0f;
    const ClipMuscleConstant* clips[] = {&lengths[0], &lengths[1]};
    // With w = 0.25 the length is 0.75 + 1 = 1.75 s, which neither clip has by itself.
    const float timing[] = {1.0f, 0.25f};
    StateMachineInput input;
    input.m_TimingWeights = timing;
    const float length = EvaluateStateBlendTrees(*state, output->m_Source, 2, *workspace->m_Slots, nullptr, input, 0.5f,
                                                 StateMachineLeafClips{clips, 2});
    EXPECT_FLOAT_EQ(length, 1.0f * 0.75f + 4.0f * 0.25f);
    EXPECT_EQ(output->m_Source.m_LeafListArray[1].m_ClipIndexArray[0], 1u);
    // The weight of 0.5 given to the call reaches the leaf without being scaled by the timing
    // weight of 0.25.
    EXPECT_FLOAT_EQ(output->m_Source.m_LeafListArray[1].m_WeightArray[0], 0.5f);
}

namespace
{
// A state as older data stores it: its path hash under "m_ID".
struct OldStateConstant
{
    std::uint32_t m_NameID = 0x11;
    std::uint32_t m_ID = 0x22;

    // Gives the name of the present type, so that a type tree built from this struct passes for
    // stored StateConstant data and differs in its fields.
    static const char* GetTypeString() { return "StateConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NameID, "m_NameID");
        transfer.Transfer(m_ID, "m_ID");
    }
};
} // namespace

TEST(StateMachine, OlderStatesReadTheirPathHash)
{
    // Has to run before the read: it is what leads the stored m_ID to m_PathID.
    RegisterStateConstantRenamedFields();
    BlobBlockAllocator arena;
    OldStateConstant old;
    const ByteArray bytes = WriteBlobValue(old, &arena);
    StateConstant state;
    EXPECT_FALSE(SafeReadBlobValue(state, bytes, BuildTypeTree(old), &arena).failed);
    EXPECT_EQ(state.m_NameID, 0x11u);
    EXPECT_EQ(state.m_PathID, 0x22u);
    // The old data has no speed, so the field keeps the value of a fresh StateConstant.
    EXPECT_EQ(state.m_Speed, 1.0f);
}
