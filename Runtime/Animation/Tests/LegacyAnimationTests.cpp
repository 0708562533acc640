/*
 * Plays clips built in code through the Animation component in a live scene and checks the pose of
 * the moved transforms, the states' weights and times, and the events that fired. The fixture
 * starts the scene, makes a root with the component and a child to move, and routes events through
 * DeliverEvent into g_Events and on to the handler a test puts in g_OnEvent. UpdateAnimation takes
 * a clock time, not a step, so tests update at 0 first and the next time given is then the
 * distance moved. SampleNow writes the pose at the times the states stand at. Handlers and hooks
 * are globals that hold references to a test's locals, so they must be cleared before the test's
 * scope is gone.
 */
#include "Runtime/Animation/AnimatedValueHooks.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"
#include "Runtime/Shaders/FastPropertyName.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// The path is relative to the object that holds the Animation component; the keys are pairs of
// time and local position.
struct PositionTrack
{
    const char* path;
    std::vector<std::pair<float, Vector3f>> keys;
};

// A key takes the slope of the segment before it, the first key that of the segment after it, for
// both its sides. Two keys therefore give a straight line: (0, x 0) and (2, x 2) both get slope 1.
// With three or more keys the line is straight only where the points lie on one line.
AnimationCurveVec3 LinearVec3(const std::vector<std::pair<float, Vector3f>>& points)
{
    AnimationCurveVec3 curve;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        KeyframeTpl<Vector3f> key(points[i].first, points[i].second);
        const std::size_t a = i == 0 ? 0 : i - 1;
        // A single point gives a = b = 0, so no slope is worked out and nothing is divided. An
        // empty list does not enter the loop, so size() - 1 is not taken from 0.
        const std::size_t b = i == 0 ? std::min<std::size_t>(1, points.size() - 1) : i;
        if (a != b)
        {
            // Divides by the time between the two points, so neighbouring points must have
            // different times.
            const Vector3f slope = (points[b].second - points[a].second) * (1.0f / (points[b].first - points[a].first));
            key.inSlope = key.outSlope = slope;
        }
        curve.AddKey(key);
    }
    return curve;
}

// Two equal keys and not one, because a curve with a single key does not animate.
AnimationCurveQuat ConstantQuat(const Quaternionf& q)
{
    AnimationCurveQuat curve;
    curve.AddKey(KeyframeTpl<Quaternionf>(0.0f, q));
    curve.AddKey(KeyframeTpl<Quaternionf>(1.0f, q));
    return curve;
}

// The two times must differ, as the slope divides by their distance. Equal values, as in (0, 3) to
// (1, 3), give slope 0 and so a constant curve.
AnimationCurve LinearFloat(float t0, float v0, float t1, float v1)
{
    AnimationCurve curve;
    Keyframe a(t0, v0), b(t1, v1);
    a.inSlope = a.outSlope = b.inSlope = b.outSlope = (v1 - v0) / (t1 - t0);
    curve.AddKey(a);
    curve.AddKey(b);
    return curve;
}

// Function names in the order in which the events fired, over the whole test unless the test
// clears the list.
std::vector<std::string> g_Events;
// What a test does from inside an event. It may remove clips, change states or destroy the
// component while the update that fired the event is still running.
std::function<void(AnimationEvent&, AnimationState*, Morvo::Component&)> g_OnEvent;

// The name is copied into the list before the handler runs, because the handler may remove or
// destroy what the event belongs to.
bool DeliverEvent(AnimationEvent& event, AnimationState* state, Morvo::Component& target)
{
    g_Events.push_back(event.functionName.c_str());
    if (g_OnEvent)
        g_OnEvent(event, state, target);
    return true;
}

// An event calling the named function at the given time of the clip.
void AddNamedEvent(AnimationClip* clip, float time, const char* name)
{
    AnimationEvent event;
    event.time = time;
    event.functionName = name;
    clip->AddEvent(event);
}

} // namespace

// A behaviour with one animatable float whose awakening runs what a test asks (as a script's
// first Awake would); supplied as class 75.
class AwakeProbe : public Behaviour
{
public:
    AwakeProbe(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    // The probe goes under the ID of ConstantForce, which is how game objects ask for it and how a
    // float curve names its target class.
    int GetClassIDVirtual() const override { return ClassID::ConstantForce; }
    void EnterActiveState() override {}
    void LeaveActiveState() override {}
    void AwakeAfterLoad(int awakeMode) override;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Stored as "m_Value", the attribute name that the curves of the probe test bind to.
    float value = 0.0f;
};

namespace
{
// Runs at the end of a probe's awakening. The fixture does not reset it, so a test that sets it
// must clear it itself.
std::function<void(AwakeProbe&)> g_OnProbeAwake;
}

void AwakeProbe::AwakeAfterLoad(int awakeMode)
{
    // The base class goes first and the hook last, because the hook may destroy this very probe:
    // no member may be touched after it.
    Behaviour::AwakeAfterLoad(awakeMode);
    if (g_OnProbeAwake)
        g_OnProbeAwake(*this);
}

template <typename TransferFunction>
void AwakeProbe::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(value, "m_Value");
}
MORVO_IMPLEMENT_OBJECT_SERIALIZE(AwakeProbe)

namespace
{
Object* ProduceAwakeProbe(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(AwakeProbe, label)(label, mode);
}

// Handed to StartSceneRuntime, which needs the classes in place before the fixture makes its first
// game object.
void SupplyAnimationAndTestRenderer()
{
    AnimationClasses::SupplyClassImplementations();
    SupplyTestRenderer();
    SetClassImplementation(ClassID::ConstantForce,
                           {static_cast<int>(sizeof(AwakeProbe)), &ProduceAwakeProbe, nullptr, nullptr, nullptr});
}

// Gives a test a root with a Transform and an Animation, and a transform "child" below it. The raw
// pointers belong to the scene: after a test destroys one of the objects, its pointer must not be
// used again.
class LegacyAnimationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyAnimationAndTestRenderer);
        SetAnimationEventDelivery(&DeliverEvent);
        // The event list and the handler outlive a test, so what an earlier test left is dropped
        // before this one starts.
        g_Events.clear();
        g_OnEvent = nullptr;
        rootObject = MakeGameObject("root", {ClassID::Transform, ClassID::Animation});
        root = static_cast<Transform*>(rootObject->GetTransformComponent());
        animation = static_cast<Animation*>(rootObject->FindComponentByClassID(ClassID::Animation));
        child = MakeChild("child", root);
    }
    void TearDown() override
    {
        // The handler refers to locals of a test that has already returned, so it goes before the
        // scene is taken down and with it anything that could still fire an event.
        g_OnEvent = nullptr;
        SetAnimationEventDelivery(nullptr);
        StopSceneRuntime();
    }
    Transform* MakeChild(const char* name, Transform* parent)
    {
        GameObject* gameObject = MakeGameObject(name, {ClassID::Transform});
        auto* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        transform->SetParent(parent, 0);
        return transform;
    }
    // Builds a clip with one position curve for each track. The clip's range comes from its keys,
    // so tracks over [0, 1] make a clip of one second; events added later may stretch it.
    AnimationClip* MakeClip(const char* name, const std::vector<PositionTrack>& tracks, int wrapMode = 0)
    {
        auto* clip =
            static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
        clip->SetName(name);
        clip->SetWrapMode(wrapMode);
        for (const PositionTrack& track : tracks)
        {
            Vector3Curve curve;
            curve.path = track.path;
            curve.curve = LinearVec3(track.keys);
            clip->GetPositionCurves().push_back(curve);
        }
        // The curves were pushed straight into the clip's own list, which tells nobody. This call
        // makes the change known, so it has to come after the last curve.
        clip->NotifyModified();
        return clip;
    }
    // A clip that holds `child` at a constant x.
    AnimationClip* ConstantClip(const char* name, float x, int wrapMode = 0)
    {
        // Two keys and not one: they let the curve animate and give the clip the length of one
        // second on which the timing of the tests rests.
        return MakeClip(name, {{"child", {{0.0f, Vector3f(x, 0.0f, 0.0f)}, {1.0f, Vector3f(x, 0.0f, 0.0f)}}}},
                        wrapMode);
    }
    // Replaces the component's whole clip list; the tests then find one state per clip by the
    // clip's name.
    void UseClips(const std::vector<AnimationClip*>& clips)
    {
        std::vector<PPtr<AnimationClip>> references;
        for (AnimationClip* clip : clips)
            references.emplace_back(clip);
        animation->SetClips(references);
    }
    // The only clip "run" (x from 0 to 1 over [0, 1]) playing from its start, updated once at 0.
    AnimationState* PlayRunFromItsStart(int wrapMode, AnimationClip*& clip)
    {
        clip = MakeClip("run", {{"child", {{0.0f, Vector3f(0, 0, 0)}, {1.0f, Vector3f(1, 0, 0)}}}}, wrapMode);
        UseClips({clip});
        // Puts the component's clock at 0 before the play starts. Callers loop over cases, and the
        // case before may have left the clock at a later time.
        animation->UpdateAnimation(0.0);
        if (!animation->Play("run", Animation::kStopAll))
            return nullptr;
        AnimationState* state = animation->GetState("run");
        if (state == nullptr)
            return nullptr;
        // After setting the time, the update at 0 moves by nothing and writes the first pose. A
        // following UpdateAnimation(t) then moves the state by exactly t at speed 1. On failure
        // the result is null, while `clip` is already set.
        state->SetTime(0.0f);
        animation->UpdateAnimation(0.0);
        return state;
    }

    GameObject* rootObject = nullptr;
    Transform* root = nullptr;
    Transform* child = nullptr;
    Animation* animation = nullptr;
};

TEST_F(LegacyAnimationTest, ComponentIsRegisteredWithItsDefaultsAndUpdateHook)
{
    EXPECT_TRUE(IsDerivedFrom(ClassID::Animation, ClassID::Behaviour));
    EXPECT_EQ(animation->GetClassID(), ClassID::Animation);
    EXPECT_TRUE(animation->GetPlayAutomatically());
    EXPECT_FALSE(animation->GetAnimatePhysics());
    EXPECT_EQ(animation->GetWrapMode(), 0);
    EXPECT_EQ(animation->GetCullingType(), 0);
    // Supplying the classes also installs the hooks: the player loop reaches the component through
    // one function pointer, and a changed clip reaches its states through the other.
    EXPECT_EQ(GetPlayerLoopHooks().legacyAnimationUpdate, &Animation::PlayerLoopStep);
    EXPECT_EQ(GetAnimationClipModifiedCallback(), &AnimationState::OnClipModified);
    EXPECT_NE(LegacyAnimationInterface::Get(), nullptr);
    // 3 is not kept as given but reads back as 1. The stored-data test expects the same of a value
    // that comes from a file.
    animation->SetCullingType(3);
    EXPECT_EQ(animation->GetCullingType(), 1);
}

// A higher layer takes its share first, and the lower ones split what it leaves. With C at 0.25 on
// layer 1 it gives 0.25 x 10, and the remaining 0.75 goes to A and B, whose mean is 3: together
// 4.75. Within one layer the weights are divided by their sum, so 1, 1 and 2 give (2 + 4 + 20) / 4
// = 6.5.
TEST_F(LegacyAnimationTest, LayersAndWeightsBlendAsTheLayerRuleSays)
{
    struct Case
    {
        const char* name;
        float weightA, weightB, weightC;
        int layerC;
        float expectedX;
    };
    // A holds x = 2, B x = 4 (layer 0); C x = 10.
    const Case cases[] = {
        {"half and half", 0.5f, 0.5f, 0.0f, 1, 3.0f},
        {"higher layer at full hides the lower", 0.5f, 0.5f, 1.0f, 1, 10.0f},
        {"higher layer at a quarter", 0.5f, 0.5f, 0.25f, 1, 0.25f * 10.0f + 0.75f * 3.0f},
        {"single state at 0.2 shows unscaled", 0.2f, 0.0f, 0.0f, 1, 2.0f},
        {"same layer normalised", 0.25f, 0.75f, 0.0f, 0, 3.5f},
        {"same layer three states", 1.0f, 1.0f, 2.0f, 0, 6.5f},
        {"higher layer at 0.4 leaves 0.6", 1.0f, 0.0f, 0.4f, 2, 0.4f * 10.0f + 0.6f * 2.0f},
    };
    // The three states are shared by the cases, so the loop sets the enabled flag, the weight and
    // the layer again for each of them; otherwise a case would depend on the one before.
    UseClips({ConstantClip("A", 2.0f), ConstantClip("B", 4.0f), ConstantClip("C", 10.0f)});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const float weights[] = {c.weightA, c.weightB, c.weightC};
        const char* names[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i)
        {
            AnimationState* state = animation->GetState(names[i]);
            ASSERT_NE(state, nullptr);
            // A weight of 0 switches the state off altogether. "Single state at 0.2" thus leaves A
            // alone on the lowest layer, where it fills the pose and gives 2, not 0.2 x 2 = 0.4.
            state->SetEnabled(weights[i] > 0.0f);
            state->SetWeight(weights[i]);
            state->SetLayer(i == 2 ? c.layerC : 0);
        }
        animation->SampleNow();
        EXPECT_NEAR(child->GetLocalPosition().x, c.expectedX, 1e-4f);
    }
}

// q and -q are the same rotation, but added up component by component at equal weights they cancel
// to zero. The blend has to turn one of them to the other's side before it adds.
TEST_F(LegacyAnimationTest, RotationsOfOppositeSignBlendToTheRotation)
{
    const Quaternionf q = Quaternionf::Normalize(Quaternionf(0.0f, 0.6f, 0.0f, 0.8f));
    AnimationClip* positive = ConstantClip("P", 0.0f);
    AnimationClip* negative = ConstantClip("N", 0.0f);
    for (AnimationClip* clip : {positive, negative})
    {
        QuaternionCurve rotation;
        rotation.path = "child";
        rotation.curve = ConstantQuat(clip == positive ? q : -q);
        clip->GetRotationCurves().push_back(rotation);
        clip->NotifyModified();
    }
    UseClips({positive, negative});
    for (const char* name : {"P", "N"})
    {
        animation->GetState(name)->SetEnabled(true);
        animation->GetState(name)->SetWeight(0.5f);
    }
    animation->SampleNow();
    const Quaternionf result = child->GetLocalRotation();
    // The result may come out as q or as -q, so the size of the dot product is compared. The
    // length is checked as well, since an unnormalised sum would not be a rotation.
    EXPECT_NEAR(std::fabs(Quaternionf::Dot(result, q)), 1.0f, 1e-5f);
    EXPECT_NEAR(Quaternionf::Magnitude(result), 1.0f, 1e-5f);
}

TEST_F(LegacyAnimationTest, WrapModesAtTheClipEnd)
{
    struct Case
    {
        int wrapMode;
        float time;
        float expectedX;
        bool stillPlaying;
    };
    // x runs from 0 to 1 over [0, 1]; the component updates at 0, then at `time`.
    const Case cases[] = {
        {kWrapOnce, 1.25f, 1.0f, false},         // stops; its final sample is the end pose
        {kWrapDefault, 1.25f, 1.0f, false},      // stops at the end as well
        {kWrapLoop, 1.25f, 0.25f, true},
        {kWrapLoop, 2.5f, 0.5f, true},
        {kWrapPingPong, 1.25f, 0.75f, true},
        {kWrapPingPong, 2.25f, 0.25f, true},
        {kWrapClampForever, 1.25f, 1.0f, true},
        {kWrapOnce, 0.5f, 0.5f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.wrapMode) + " at " + std::to_string(c.time));
        AnimationClip* clip = nullptr;
        AnimationState* state = PlayRunFromItsStart(c.wrapMode, clip);
        ASSERT_NE(state, nullptr);
        // One step carries the state past the end. A looping clip at 1.25 has wrapped to 0.25, and
        // a ping-pong one runs back to 2 - 1.25 = 0.75. A once clip stops in this same update, yet
        // its end pose must still be written before it falls out of the blend.
        animation->UpdateAnimation(c.time);
        EXPECT_NEAR(child->GetLocalPosition().x, c.expectedX, 1e-4f);
        EXPECT_EQ(state->IsEnabled(), c.stillPlaying);
        // Next case from a clean list.
        animation->RemoveClip(*clip);
        // Removing the clip removes its state as well, so the next case can use the name "run"
        // again.
        EXPECT_EQ(animation->GetState("run"), nullptr);
        DestroyObjectImmediate(clip);
    }
}

TEST_F(LegacyAnimationTest, CrossFadeMovesTheWeightsAndStopsTheFadedState)
{
    UseClips({ConstantClip("A", 2.0f, kWrapLoop), ConstantClip("B", 4.0f, kWrapLoop)});
    animation->UpdateAnimation(0.0);
    animation->Play("A", 0);
    AnimationState* a = animation->GetState("A");
    AnimationState* b = animation->GetState("B");
    animation->UpdateAnimation(0.0);
    EXPECT_FLOAT_EQ(a->GetWeight(), 1.0f);
    EXPECT_NEAR(child->GetLocalPosition().x, 2.0f, 1e-5f);

    // The fade starts at clock 0 and lasts 0.5 s. At 0.25 both weights are half way; at 0.5 A has
    // reached 0 and is stopped, and a later update must not bring it back.
    animation->CrossFade("B", 0.5f, 0);
    struct Step
    {
        double time;
        float weightA, weightB;
        bool aPlaying;
    };
    const Step steps[] = {{0.25, 0.5f, 0.5f, true}, {0.5, 0.0f, 1.0f, false}, {0.75, 0.0f, 1.0f, false}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.time);
        animation->UpdateAnimation(step.time);
        EXPECT_NEAR(a->GetWeight(), step.weightA, 1e-4f);
        EXPECT_NEAR(b->GetWeight(), step.weightB, 1e-4f);
        EXPECT_EQ(a->IsEnabled(), step.aPlaying);
        EXPECT_TRUE(b->IsEnabled());
    }
    EXPECT_NEAR(child->GetLocalPosition().x, 4.0f, 1e-4f);

    // A fade of 0.001 or less is no fade.
    animation->CrossFade("A", 0.001f, 0);
    // Checked without an update in between: with no fade the weight and the stop of the other
    // state take effect inside the call.
    EXPECT_FLOAT_EQ(a->GetWeight(), 1.0f);
    EXPECT_FALSE(b->IsEnabled());
}

TEST_F(LegacyAnimationTest, CurvesThatBindToNothingLeaveEverythingElseWorking)
{
    AnimationClip* clip = MakeClip("odd", {{"child", {{0.0f, Vector3f(5, 0, 0)}, {1.0f, Vector3f(5, 0, 0)}}},
                                           {"no/such/child", {{0.0f, Vector3f(1, 1, 1)}, {1.0f, Vector3f(2, 2, 2)}}}});
    // A float curve that names the child's rotation channel: never read as a rotation curve.
    FloatCurve rotationAsFloat;
    rotationAsFloat.path = "child";
    rotationAsFloat.classID = ClassID::Transform;
    rotationAsFloat.attribute = "m_LocalRotation";
    rotationAsFloat.curve = LinearFloat(0.0f, 3.0f, 1.0f, 3.0f);
    clip->GetFloatCurves().push_back(rotationAsFloat);
    // Fields and components that do not exist, and a curve with a single key.
    FloatCurve missing = rotationAsFloat;
    // The copies keep the path and the curve of the first float curve, so they differ from it just
    // in the field name or the class. The list stores copies, which lets `missing` be changed and
    // pushed a second time.
    missing.attribute = "m_NoSuchField";
    clip->GetFloatCurves().push_back(missing);
    missing.classID = ClassID::MeshRenderer;
    missing.attribute = "m_Enabled";
    clip->GetFloatCurves().push_back(missing);
    FloatCurve single = rotationAsFloat;
    single.attribute = "m_LocalPosition.y";
    single.curve = AnimationCurve();
    // One key with a value far from 0: if this curve were applied, the child's y would read 9.
    single.curve.AddKey(Keyframe(0.0f, 9.0f));
    clip->GetFloatCurves().push_back(single);
    clip->NotifyModified();
    UseClips({clip});
    animation->Play("odd", 0);
    animation->UpdateAnimation(0.0);
    animation->UpdateAnimation(0.5);
    EXPECT_NEAR(child->GetLocalPosition().x, 5.0f, 1e-5f);
    // The single-key curve never animates; the rotation stays the identity.
    EXPECT_EQ(child->GetLocalPosition().y, 0.0f);
    EXPECT_EQ(child->GetLocalRotation(), Quaternionf::Identity());
    // A binding of kind 0 has found no target. Such curves stay in the list of bindings but write
    // nothing.
    int unbound = 0;
    for (const LegacyCurveBinding& binding : animation->GetBoundCurves())
        unbound += binding.kind == 0 ? 1 : 0;
    EXPECT_EQ(unbound, 3);
    // The path that leads nowhere adds no transform here, and the child appears once although
    // several curves name it.
    EXPECT_EQ(animation->GetAffectedTransforms(), (std::vector<Transform*>{child}));
}

TEST_F(LegacyAnimationTest, DestroyedTargetRebindsBeforeTheNextWrite)
{
    Transform* other = MakeChild("other", root);
    AnimationClip* clip = MakeClip("two", {{"child", {{0.0f, Vector3f(1, 0, 0)}, {1.0f, Vector3f(1, 0, 0)}}},
                                           {"other", {{0.0f, Vector3f(2, 0, 0)}, {1.0f, Vector3f(2, 0, 0)}}}});
    UseClips({clip});
    animation->Play("two", 0);
    animation->UpdateAnimation(0.0);
    EXPECT_EQ(other->GetLocalPosition().x, 2.0f);
    DestroyObjectImmediate(other->GetGameObject());
    // Moves the child away from the clip's pose, so that the 1 read below can only come from the
    // next update.
    child->SetLocalPosition(Vector3f(0, 0, 0));
    // The bindings still point at the destroyed transform when this update starts. They have to be
    // rebuilt before anything is written, and the curve for the child must go on working.
    animation->UpdateAnimation(0.1);
    EXPECT_EQ(child->GetLocalPosition().x, 1.0f);
    // The old pointer serves as a value to compare with; the destroyed object is not read.
    for (const LegacyCurveBinding& binding : animation->GetBoundCurves())
        EXPECT_NE(binding.targetObject, static_cast<Object*>(other));
}

// Two events of one clip fire in a single step, the first removing the other state and the second
// removing the state whose events are being walked. The update has to finish its walk over both
// although neither may remain afterwards.
TEST_F(LegacyAnimationTest, StateRemovedByAnEventDuringTheUpdate)
{
    AnimationClip* walk = ConstantClip("walk", 2.0f, kWrapLoop);
    AnimationClip* run = ConstantClip("run", 4.0f, kWrapLoop);
    AddNamedEvent(walk, 0.4f, "RemoveRun");
    AddNamedEvent(walk, 0.5f, "RemoveWalk");
    UseClips({walk, run});
    animation->UpdateAnimation(0.0);
    // Blend starts the two states side by side at full weight; the fade length of 0 sets the
    // weights at once.
    animation->Blend("walk", 1.0f, 0.0f);
    animation->Blend("run", 1.0f, 0.0f);
    animation->UpdateAnimation(0.0);
    g_OnEvent = [&](AnimationEvent& fired, AnimationState* state, Morvo::Component& target) {
        EXPECT_EQ(&target, animation);
        // Compared before the handler removes anything, so at the second event the walking state
        // must still be found under its name.
        EXPECT_EQ(state, animation->GetState("walk"));
        if (fired.functionName == "RemoveRun")
            animation->RemoveClip("run");
        else
            animation->RemoveClip(*walk);
    };
    animation->UpdateAnimation(0.75);
    EXPECT_EQ(g_Events, (std::vector<std::string>{"RemoveRun", "RemoveWalk"}));
    EXPECT_EQ(animation->GetState("walk"), nullptr);
    EXPECT_EQ(animation->GetState("run"), nullptr);
    EXPECT_EQ(animation->GetStateCount(), 0);
    g_OnEvent = nullptr;
    // An update with no states left must run through as well.
    animation->UpdateAnimation(1.0);
}

TEST_F(LegacyAnimationTest, AnEventThatReordersTheStatesDestroysOnlyTheStateItRemoved)
{
    // The handler removes its own state, moves "run" to a higher layer and samples: the states are
    // sorted again while the update walks them by index.
    AnimationClip* walk = ConstantClip("walk", 2.0f, kWrapLoop);
    AddNamedEvent(walk, 0.25f, "Leave");
    UseClips({walk, ConstantClip("run", 4.0f, kWrapLoop)});
    animation->Blend("walk", 1.0f, 0.0f);
    animation->Blend("run", 1.0f, 0.0f);
    animation->UpdateAnimation(0.0);
    // The first steps stay short of the event at 0.25, so both states are running and sorted
    // before the handler gets to work in the step from 0.1 to 0.5.
    animation->UpdateAnimation(0.1);
    AnimationState* run = animation->GetState("run");
    // The removed state cannot be destroyed while its event is running, so it waits in the list.
    // The new layer makes SampleNow sort that list, which can put "run" at the index where "walk"
    // stood; destroying by a remembered index would then hit the wrong one.
    g_OnEvent = [&](AnimationEvent&, AnimationState*, Morvo::Component&) {
        animation->RemoveClip(*walk);
        run->SetLayer(1);
        animation->SampleNow();
    };
    animation->UpdateAnimation(0.5);
    g_OnEvent = nullptr;
    EXPECT_EQ(g_Events, (std::vector<std::string>{"Leave"}));
    EXPECT_EQ(animation->GetState("walk"), nullptr);
    // The same object, not a new state of the same name: `run` was fetched before the event.
    ASSERT_EQ(animation->GetState("run"), run);
    EXPECT_EQ(animation->GetStateCount(), 1);
    EXPECT_TRUE(run->IsEnabled());
}

TEST_F(LegacyAnimationTest, ClipChangedByAnEventRebindsEveryStateBeforeTheSample)
{
    // "b" sorts before "a": its state is advanced first, then an event of "a" changes clip b, whose
    // curve records move. The sample of the same update must not read b's old curve pointers.
    AnimationClip* a = ConstantClip("a", 1.0f, kWrapLoop);
    AnimationClip* b = MakeClip("b", {{"other", {{0.0f, Vector3f(2, 0, 0)}, {1.0f, Vector3f(2, 0, 0)}}}}, kWrapLoop);
    Transform* other = MakeChild("other", root);
    AddNamedEvent(a, 0.25f, "Edit");
    UseClips({a, b});
    animation->Blend("a", 1.0f, 0.0f);
    animation->Blend("b", 1.0f, 0.0f);
    animation->UpdateAnimation(0.0);
    animation->UpdateAnimation(0.1);
    g_OnEvent = [&](AnimationEvent&, AnimationState*, Morvo::Component&) {
        AnimationCurve line = LinearFloat(0.0f, 3.0f, 1.0f, 3.0f);
        // Five additions make the clip's curve storage grow, so pointers taken earlier no longer
        // fit. The paths name no existing child, so the new curves themselves move nothing.
        for (const char* path : {"p1", "p2", "p3", "p4", "p5"})
            b->SetCurve(path, ClassID::Transform, PPtr<MonoScriptReference>(), "m_LocalPosition.x", &line);
    };
    // Clears the pose written by the earlier updates; the 2 below then proves that clip b was
    // sampled after its curves had moved.
    other->SetLocalPosition(Vector3f(0, 0, 0));
    animation->UpdateAnimation(0.5);
    EXPECT_EQ(g_Events, (std::vector<std::string>{"Edit"}));
    EXPECT_NEAR(other->GetLocalPosition().x, 2.0f, 1e-5f);
}

TEST_F(LegacyAnimationTest, AnEventThatTurnsThePlayRoundGoesBackToItsOwnTime)
{
    AnimationClip* clip = MakeClip("swing", {{"child", {{0.0f, Vector3f(0, 0, 0)}, {1.0f, Vector3f(1, 0, 0)}}}});
    const std::pair<float, const char*> events[] = {{0.1f, "Early"}, {0.3f, "Turn"}, {0.6f, "Later"}};
    for (const auto& e : events)
    {
        AddNamedEvent(clip, e.first, e.second);
    }
    UseClips({clip});
    animation->Play("swing", 0);
    AnimationState* state = animation->GetState("swing");
    animation->UpdateAnimation(0.0);
    g_OnEvent = [&](AnimationEvent& fired, AnimationState* sender, Morvo::Component&) {
        if (fired.functionName == "Turn")
            sender->SetSpeed(-1.0f);
    };
    // The step would end at 0.5, but the speed changes sign at the event at 0.3. The state is set
    // back to that event's time and the pose is taken there; the rest of the step is not played in
    // either direction.
    animation->UpdateAnimation(0.5);
    EXPECT_NEAR(state->GetTime(), 0.3, 1e-5);
    EXPECT_NEAR(state->GetWrappedTime(), 0.3f, 1e-5f);
    EXPECT_NEAR(child->GetLocalPosition().x, 0.3f, 1e-4f);
    // Backwards from the turn: only the earlier event fires, the turn itself not again.
    animation->UpdateAnimation(0.75);
    // Going down from 0.3 by 0.25 ends at 0.05. That passes 0.1, so "Early" fires a second time,
    // while "Turn" at the starting point does not.
    EXPECT_EQ(g_Events, (std::vector<std::string>{"Early", "Turn", "Early"}));
    EXPECT_NEAR(state->GetTime(), 0.05, 1e-5);
}

TEST_F(LegacyAnimationTest, AnEventThatTurnsAPingPongRoundInItsBackwardHalfKeepsItsPlace)
{
    // Clip time runs backwards in the second half-cycle: turning round there must land on the
    // unwrapped time of that half and walk the events forwards through the clip afterwards.
    AnimationClip* clip =
        MakeClip("swing", {{"child", {{0.0f, Vector3f(0, 0, 0)}, {1.0f, Vector3f(1, 0, 0)}}}}, kWrapPingPong);
    const std::pair<float, const char*> events[] = {{0.1f, "Early"}, {0.7f, "Turn"}, {0.9f, "Far"}};
    for (const auto& e : events)
    {
        AddNamedEvent(clip, e.first, e.second);
    }
    UseClips({clip});
    animation->Play("swing", 0);
    AnimationState* state = animation->GetState("swing");
    animation->UpdateAnimation(0.0);
    // On the way up, "Early" and "Turn" fire with no handler set, so the speed stays 1. The list
    // is then cleared to look at the way back alone.
    animation->UpdateAnimation(0.95);
    g_Events.clear();
    g_OnEvent = [&](AnimationEvent& fired, AnimationState* sender, Morvo::Component&) {
        if (fired.functionName == "Turn")
            sender->SetSpeed(-1.0f);
    };
    // Unwrapped time goes from 0.95 to 1.5, which in the clip is up to 1 and back down to 0.5. It
    // passes "Far" at 2 - 0.9 = 1.1 and "Turn" at 2 - 0.7 = 1.3, and the state has to stay at 1.3.
    // Taking the clip time 0.7 as the new time would put it into the forward half.
    animation->UpdateAnimation(1.5);
    EXPECT_EQ(g_Events, (std::vector<std::string>{"Far", "Turn"}));
    EXPECT_NEAR(state->GetTime(), 1.3, 1e-5);
    EXPECT_NEAR(state->GetWrappedTime(), 0.7f, 1e-5f);
    EXPECT_NEAR(child->GetLocalPosition().x, 0.7f, 1e-4f);
    g_OnEvent = nullptr;
    // Unwrapped time now falls, so the clip runs forwards again: "Far" is next, not "Early".
    animation->UpdateAnimation(1.75);
    // From 1.3 back by 0.25 is 1.05, clip time 0.95. The way there leads up through 0.9, hence
    // "Far" again.
    EXPECT_EQ(g_Events, (std::vector<std::string>{"Far", "Turn", "Far"}));
    EXPECT_NEAR(state->GetTime(), 1.05, 1e-5);
    EXPECT_NEAR(state->GetWrappedTime(), 0.95f, 1e-5f);
}

struct MaterialWrite
{
    std::int32_t material;
    int kind; // 11 float, 12 colour, 13 scale/offset
    int propertyID;
    int component;
    float value;
    // IDs, kind and component must match exactly; the value gets a small tolerance because it
    // comes out of a curve.
    bool operator==(const MaterialWrite& o) const
    {
        return material == o.material && kind == o.kind && propertyID == o.propertyID && component == o.component &&
               std::fabs(value - o.value) < 1e-5f;
    }
};
std::vector<MaterialWrite> g_MaterialWrites;
// Stands in for the material system and notes the calls instead of changing a material. A plain
// float has no component, so 0 is recorded for it.
const MaterialAnimationHooks kRecordingMaterialHooks = {
    [](PPtr<Material> m, int id, float v) { g_MaterialWrites.push_back({m.GetInstanceID(), 11, id, 0, v}); },
    [](PPtr<Material> m, int id, int c, float v) { g_MaterialWrites.push_back({m.GetInstanceID(), 12, id, c, v}); },
    [](PPtr<Material> m, int id, int c, float v) { g_MaterialWrites.push_back({m.GetInstanceID(), 13, id, c, v}); },
};

TEST_F(LegacyAnimationTest, MaterialCurvesWriteTheRenderersOwnMaterialWithinItsSlots)
{
    TestRenderingServices services;
    SetRenderingServices(&services);
    SetMaterialAnimationHooks(&kRecordingMaterialHooks);
    g_MaterialWrites.clear();
    GameObject* painted = MakeGameObject("painted", {ClassID::Transform, ClassID::MeshRenderer});
    static_cast<Transform*>(painted->GetTransformComponent())->SetParent(root, 0);
    auto* renderer = static_cast<Renderer*>(painted->FindComponentDerivedFrom(ClassID::Renderer));
    ASSERT_NE(renderer, nullptr);
    // Two slots, so that index 1 in brackets is the last valid one and index 2 lies just past the
    // end.
    renderer->SetMaterialCount(2);
    renderer->SetMaterial(PPtr<Material>(-800000), 0);
    renderer->SetMaterial(PPtr<Material>(-800002), 1);

    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    clip->SetName("tint");
    // A number in brackets picks the material slot, and without one slot 0 is meant. The ending
    // picks the component: ".a" arrives as 3 and ".offset.x" as 2, behind the two scale
    // components.
    const char* attributes[] = {"_Glossiness", "[1]._Color.a", "_MainTex.offset.x", "[2]._Color.r"};
    for (const char* attribute : attributes)
    {
        FloatCurve curve;
        curve.path = "painted";
        curve.attribute = attribute;
        curve.classID = ClassID::Material;
        curve.curve = LinearFloat(0.0f, 0.0f, 1.0f, 1.0f);
        clip->GetFloatCurves().push_back(curve);
    }
    clip->NotifyModified();
    UseClips({clip});
    animation->Play("tint", 0);
    AnimationState* state = animation->GetState("tint");
    state->SetTime(0.25f);
    animation->SampleNow();

    // Slot 2 does not exist: its curve writes nothing. The others reach each slot's own copy.
    const int glossiness = static_cast<int>(FastPropertyName("_Glossiness").index & 0xFFFFFF);
    const int color = static_cast<int>(FastPropertyName("_Color").index & 0xFFFFFF);
    const int mainTex = static_cast<int>(FastPropertyName("_MainTex").index & 0xFFFFFF);
    // Read after the sample on purpose: the slots then hold the renderer's own copies, whose IDs
    // the writes must carry.
    const std::int32_t copy0 = renderer->GetMaterial(0).GetInstanceID();
    const std::int32_t copy1 = renderer->GetMaterial(1).GetInstanceID();
    EXPECT_NE(copy0, -800000) << "the renderer's own instance is written, not the shared material";
    EXPECT_NE(copy1, -800002);
    std::vector<MaterialWrite> expected = {{copy0, 11, glossiness, 0, 0.25f},
                                           {copy1, 12, color, 3, 0.25f},
                                           {copy0, 13, mainTex, 2, 0.25f}};
    std::vector<MaterialWrite> written = g_MaterialWrites;
    // The order in which the curves are written is not part of the test. Sorting by kind is
    // enough, since each kind occurs once.
    auto order = [](const MaterialWrite& a, const MaterialWrite& b) { return a.kind < b.kind; };
    std::sort(written.begin(), written.end(), order);
    std::sort(expected.begin(), expected.end(), order);
    EXPECT_EQ(written, expected);

    SetMaterialAnimationHooks(nullptr);
    // `services` lives on this test's stack, so the global pointer to it must be cleared before
    // the test returns.
    SetRenderingServices(nullptr);
}

TEST_F(LegacyAnimationTest, AnAwakeningThatDestroysWhatTheBlendHoldsEndsOrSkipsCleanly)
{
    // Three probes written in order a, b, c: waking a (before b's write) destroys b; waking c
    // destroys the animated object itself.
    AwakeProbe* probes[3] = {};
    const char* names[3] = {"a", "b", "c"};
    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    clip->SetName("probe");
    for (int i = 0; i < 3; ++i)
    {
        GameObject* holder = MakeGameObject(names[i], {ClassID::Transform, ClassID::ConstantForce});
        static_cast<Transform*>(holder->GetTransformComponent())->SetParent(root, 0);
        probes[i] = static_cast<AwakeProbe*>(holder->FindComponentByClassID(ClassID::ConstantForce));
        ASSERT_NE(probes[i], nullptr);
        FloatCurve curve;
        curve.path = names[i];
        curve.attribute = "m_Value";
        curve.classID = ClassID::ConstantForce;
        // The curves end at 10, 20 and 30, so at time 0.5 a correct write is 5, 10 and 15, and a
        // value that lands in the wrong probe is noticed.
        curve.curve = LinearFloat(0.0f, 0.0f, 1.0f, 10.0f * static_cast<float>(i + 1));
        clip->GetFloatCurves().push_back(curve);
    }
    clip->NotifyModified();
    UseClips({clip});
    animation->Play("probe", 0);
    animation->GetState("probe")->SetTime(0.5f);
    // IDs are kept because they can still be looked up after the objects are gone, when a pointer
    // would no longer tell anything.
    const std::int32_t bID = probes[1]->GetGameObject()->GetInstanceID();
    const std::int32_t selfID = animation->GetInstanceID();
    std::vector<std::string> woken;
    g_OnProbeAwake = [&](AwakeProbe& probe) {
        woken.push_back(probe.GetGameObject()->GetName());
        if (&probe == probes[0])
            DestroyObjectImmediate(FindObjectByInstanceID(bID));
    };
    // Writing to a wakes it, and its hook destroys b's object while b's write is still to come.
    // The pass has to notice that b is gone, leave its write out and go on to c.
    animation->SampleNow();
    EXPECT_EQ(probes[0]->value, 5.0f);
    EXPECT_EQ(FindObjectByInstanceID(bID), nullptr);
    EXPECT_EQ(probes[2]->value, 15.0f) << "the pass goes on past the destroyed target";
    EXPECT_EQ(woken, (std::vector<std::string>{"a", "c"}));

    // Next sample: the bindings are rebuilt without b; waking c destroys the whole hierarchy.
    AwakeProbe* last = probes[2];
    // This time the hook takes down the root, and with it the component whose sample is still
    // running. The sample must return without touching its own members.
    g_OnProbeAwake = [&](AwakeProbe& probe) {
        if (&probe == last)
            DestroyObjectImmediate(rootObject);
    };
    animation->GetState("probe")->SetTime(0.25f);
    animation->SampleNow();
    // From here on the fixture's pointers into the hierarchy are stale, so the ID is what is left
    // to ask with.
    EXPECT_EQ(FindObjectByInstanceID(selfID), nullptr);
    // TearDown does not reset this hook, and its lambda refers to locals of this test.
    g_OnProbeAwake = nullptr;
}

TEST_F(LegacyAnimationTest, ComponentDestroyedByAnEventStopsTheUpdateCleanly)
{
    AnimationClip* walk = ConstantClip("walk", 2.0f, kWrapLoop);
    AddNamedEvent(walk, 0.25f, "Die");
    UseClips({walk});
    animation->Play("walk", 0);
    animation->UpdateAnimation(0.0);
    g_OnEvent = [&](AnimationEvent&, AnimationState*, Morvo::Component& target) { DestroyObjectImmediate(&target); };
    animation->UpdateAnimation(0.5);
    // Asked through the game object, which is still alive; the fixture's `animation` pointer is
    // not valid any more.
    EXPECT_EQ(rootObject->FindComponentByClassID(ClassID::Animation), nullptr);
    EXPECT_EQ(g_Events.size(), 1u);
}

TEST_F(LegacyAnimationTest, AnEventThatLinksTheComponentAgainRunsNoUpdateInsideTheUpdate)
{
    // Culling by a renderer that is visible links the component and updates it at once; from an
    // event that update would run inside the running one and end its protection of the states.
    GameObject* body = MakeGameObject("body", {ClassID::Transform, ClassID::MeshRenderer});
    static_cast<Transform*>(body->GetTransformComponent())->SetParent(root, 0);
    // The renderer is visible before the culling type changes, so the switch inside the event
    // finds a reason to link the component straight away.
    static_cast<Renderer*>(body->FindComponentByClassID(ClassID::MeshRenderer))->OnBecameVisible();
    AnimationClip* walk = ConstantClip("walk", 2.0f, kWrapLoop);
    AddNamedEvent(walk, 0.25f, "Cull");
    UseClips({walk, ConstantClip("run", 4.0f, kWrapLoop)});
    animation->Play("walk", 0);
    animation->UpdateAnimation(0.0);
    g_OnEvent = [&](AnimationEvent&, AnimationState*, Morvo::Component&) {
        // The switch comes first and the removal second. If the switch ran a whole update of its
        // own, the removal would find the states unprotected and destroy the one whose event is
        // being delivered.
        animation->SetCullingType(Animation::kCullingBasedOnRenderers);
        animation->RemoveClip(*walk);
    };
    animation->UpdateAnimation(0.5);
    EXPECT_EQ(g_Events, (std::vector<std::string>{"Cull"}));
    // The link itself does take place; it is just the immediate update that is left out.
    EXPECT_TRUE(animation->IsInUpdateList());
    EXPECT_EQ(animation->GetState("walk"), nullptr);
    EXPECT_EQ(animation->GetStateCount(), 1);
}

TEST_F(LegacyAnimationTest, StatesRemovedByAnEventAreNoLongerFoundByName)
{
    // The handler replaces its own clip under the same name (twice) and plays the new state, and
    // removes another clip: the states that only wait for the update's walk to destroy them are gone.
    AnimationClip* walk = ConstantClip("walk", 2.0f, kWrapLoop);
    // Its x of 6 differs from the 2 of the clip it replaces, so the last check tells which clip
    // plays under the name "walk".
    AnimationClip* limp = ConstantClip("limp", 6.0f, kWrapLoop);
    AddNamedEvent(walk, 0.25f, "Swap");
    UseClips({walk, ConstantClip("run", 4.0f, kWrapLoop)});
    animation->Play("walk", 0);
    animation->UpdateAnimation(0.0);
    AnimationState* found[2] = {};
    g_OnEvent = [&](AnimationEvent&, AnimationState*, Morvo::Component&) {
        // The first call replaces the state whose event is running, the second one the state that
        // the first has just made. Both replaced states bear the name "walk", yet the lookup must
        // give the newest. INT_MIN and INT_MAX ask for the whole clip.
        animation->AddClip(*limp, "walk", INT_MIN, INT_MAX, false);
        animation->AddClip(*limp, "walk", INT_MIN, INT_MAX, false);
        animation->Play("walk", 0);
        animation->RemoveClip("run");
        found[0] = animation->GetState("walk");
        found[1] = animation->GetState("run");
    };
    animation->UpdateAnimation(0.5);
    g_OnEvent = nullptr;
    EXPECT_EQ(g_Events, (std::vector<std::string>{"Swap"}));
    ASSERT_NE(found[0], nullptr);
    // The lookup inside the event and the one after the update agree: destroying the waiting
    // states did not touch the new one.
    EXPECT_EQ(found[0], animation->GetState("walk"));
    EXPECT_EQ(found[1], nullptr);
    EXPECT_EQ(animation->GetStateCount(), 1);
    EXPECT_TRUE(animation->IsPlaying("walk"));
    animation->UpdateAnimation(0.75);
    EXPECT_NEAR(child->GetLocalPosition().x, 6.0f, 1e-5f);
}

TEST_F(LegacyAnimationTest, AnEventAddedByAHandlerNeverMakesTheRunningEventFireAgain)
{
    // "New" lands right behind "Add" in the clip's order: forwards it lies behind the pass, and
    // backwards ahead of it, within the step.
    struct Case
    {
        const char* name;
        float speed;
        std::vector<std::string> fired;
    };
    // Forwards the step covers 0 to 0.875, and "New" at 0.125 is already behind when it is added
    // at 0.25. Backwards the clip goes from 1 down to 0.125 and ends right on "New", which still
    // counts as passed. These times are exact in binary, so the end point does not depend on
    // rounding.
    const Case cases[] = {
        {"forwards", 1.0f, {"Low", "Add", "High"}},
        {"backwards", -1.0f, {"High", "Add", "New"}},
    };
    for (const Case& c : cases)
    {
        AnimationClip* clip = ConstantClip("walk", 2.0f, kWrapLoop);
        for (const auto& [time, name] : {std::pair<float, const char*>{0.1f, "Low"}, {0.25f, "Add"}, {0.5f, "High"}})
        {
            AddNamedEvent(clip, time, name);
        }
        UseClips({clip});
        animation->Play("walk", 0);
        animation->GetState("walk")->SetSpeed(c.speed);
        animation->UpdateAnimation(0.0);
        g_Events.clear();
        g_OnEvent = [&](AnimationEvent& fired, AnimationState*, Morvo::Component&) {
            if (fired.functionName != "Add")
                return;
            // The new event goes in before "Add" and moves it up by one place. A pass that kept
            // its place by index alone would meet "Add" a second time.
            AddNamedEvent(clip, 0.125f, "New");
            g_OnEvent = nullptr;
        };
        animation->UpdateAnimation(0.875);
        EXPECT_EQ(g_Events, c.fired) << c.name;
        animation->RemoveClip(*clip);
    }
}

// Adding events tells the states of the clip, which read its range on their next use, not on
// every add; a clip destroyed before that use still leaves them the range it had.
TEST_F(LegacyAnimationTest, StatesReadTheRangeOfAClipWithAddedEventsOnTheirNextUse)
{
    // A clip whose range has not been worked out holds the start at plus infinity and the end at
    // minus infinity.
    const std::pair<float, float> unread(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    for (bool destroyFirst : {false, true})
    {
        AnimationClip* clip = ConstantClip("walk", 2.0f);
        UseClips({clip});
        animation->Play("walk", 0);
        AnimationState* state = animation->GetState("walk");
        ASSERT_NE(state, nullptr);
        // The clip's keys cover [0, 1]; the events stretch that to -1 at the start and 3 at the
        // end. They are not added in order of time, so the range cannot be taken from the last
        // one.
        for (float time : {3.0f, 2.0f, -1.0f})
            AddNamedEvent(clip, time, "Step");
        EXPECT_EQ(clip->GetCachedRange(), unread);
        // With the clip gone the states can no longer ask it, so the range has to reach them
        // before or while it is destroyed.
        if (destroyFirst)
            DestroyObjectImmediate(clip);
        EXPECT_EQ(state->GetClipStart(), -1.0f) << destroyFirst;
        // The length is the end of the range, 3, and not the distance of 4 from its start at -1.
        EXPECT_EQ(state->GetLength(), 3.0f) << destroyFirst;
        if (!destroyFirst)
        {
            // The states' question has made the clip work out its range, which it now keeps.
            EXPECT_EQ(clip->GetCachedRange(), std::make_pair(-1.0f, 3.0f));
            animation->RemoveClip(*clip);
        }
    }
}

TEST_F(LegacyAnimationTest, AStopFromAnEventStartsThePlayAgainFromTheBeginning)
{
    AnimationClip* clip =
        MakeClip("swing", {{"child", {{0.0f, Vector3f(0, 0, 0)}, {1.0f, Vector3f(1, 0, 0)}}}}, kWrapLoop);
    AddNamedEvent(clip, 0.25f, "Halt");
    UseClips({clip});
    animation->Play("swing", 0);
    AnimationState* state = animation->GetState("swing");
    animation->UpdateAnimation(0.0);
    g_OnEvent = [&](AnimationEvent&, AnimationState*, Morvo::Component&) {
        animation->Stop();
        g_OnEvent = nullptr;
    };
    // The handler stops everything at 0.25, half way through the step. The state must end at 0 and
    // not be moved on to 0.25 or 0.5 by the rest of the update.
    animation->UpdateAnimation(0.5);
    EXPECT_FALSE(state->IsEnabled());
    EXPECT_EQ(state->GetWrappedTime(), 0.0f);
    // Played again, it starts at 0 (the clock the state picks up again stands at 0 here).
    animation->Play("swing", 0);
    animation->UpdateAnimation(0.625);
    // 0.625 and not 0.125: the time since the update at 0.5 is not what counts here.
    EXPECT_NEAR(state->GetTime(), 0.625, 1e-6);
    EXPECT_NEAR(state->GetWrappedTime(), 0.625f, 1e-6f);
    EXPECT_NEAR(child->GetLocalPosition().x, 0.625f, 1e-4f);
}

TEST_F(LegacyAnimationTest, UpdateListsRunLinkedComponentsAndAnimatePhysicsMovesBetweenThem)
{
    GameObject* secondObject = MakeGameObject("second", {ClassID::Transform, ClassID::Animation});
    auto* second = static_cast<Animation*>(secondObject->FindComponentByClassID(ClassID::Animation));
    UseClips({ConstantClip("A", 2.0f, kWrapLoop)});
    animation->Play("A", 0);
    animation->AddToUpdateList();
    EXPECT_TRUE(animation->IsInUpdateList());
    // Takes the second component off its list, so the list updates below run the first one and the
    // last check starts from an unlinked component.
    second->RemoveFromUpdateList();
    Animation::UpdateList(false, 0.5);
    EXPECT_NEAR(child->GetLocalPosition().x, 2.0f, 1e-5f);
    // Moving to the physics list and back.
    animation->SetAnimatePhysics(true);
    // With the child back at 0, the frame list's update must leave it there and the physics list's
    // update must move it. Both use the time 0.6, so the first cannot have used up the step.
    child->SetLocalPosition(Vector3f(0, 0, 0));
    Animation::UpdateList(false, 0.6);
    EXPECT_EQ(child->GetLocalPosition().x, 0.0f);
    Animation::UpdateList(true, 0.6);
    EXPECT_NEAR(child->GetLocalPosition().x, 2.0f, 1e-5f);
    second->SetAnimatePhysics(true);
    // Changing the physics flag moves a linked component to the other list, but does not link one
    // that was on none.
    EXPECT_FALSE(second->IsInUpdateList());
}

TEST_F(LegacyAnimationTest, AddClipCopiesUnderANewNameAndReplacesByName)
{
    // x equals the time in seconds over [0, 2], so a pose tells directly which moment of the
    // original clip is shown.
    AnimationClip* run = MakeClip("run", {{"child", {{0.0f, Vector3f(0, 0, 0)}, {2.0f, Vector3f(2, 0, 0)}}}});
    UseClips({ConstantClip("idle", 1.0f)});
    ASSERT_EQ(animation->GetStateCount(), 1);
    animation->AddClip(*run, "walk", INT_MIN, INT_MAX, false);
    ASSERT_EQ(animation->GetClipCount(), 2);
    AnimationClip* walk = animation->GetState("walk")->GetClip();
    ASSERT_NE(walk, nullptr);
    // A new name means a copy: the clip that was passed in keeps its own name and is not the one
    // the state plays.
    EXPECT_NE(walk, run);
    EXPECT_STREQ(walk->GetName(), "walk");
    EXPECT_EQ(walk->GetPositionCurves().size(), 1u);

    // Again under the same name, cut to frames 30..60 of the 60-per-second clip: the entry and the
    // state are replaced, and the cut starts at time 0.
    animation->AddClip(*run, "walk", 30, 60, false);
    EXPECT_EQ(animation->GetClipCount(), 2);
    EXPECT_EQ(animation->GetStateCount(), 2);
    AnimationState* state = animation->GetState("walk");
    EXPECT_NE(state->GetClip(), walk);
    // Frames 30 to 60 at 60 per second are 0.5 s to 1 s, which leaves a length of 0.5.
    EXPECT_NEAR(state->GetLength(), 0.5f, 1e-5f);
    animation->Play("walk", 0);
    animation->UpdateAnimation(0.0);
    animation->SampleNow();
    // The cut's time 0 is the original's 0.5 s, where x is 0.5.
    EXPECT_NEAR(child->GetLocalPosition().x, 0.5f, 1e-4f);

    // The whole clip with a loop frame keeps its own times.
    animation->AddClip(*run, "loop", INT_MIN, INT_MAX, true);
    AnimationState* looped = animation->GetState("loop");
    ASSERT_NE(looped, nullptr);
    EXPECT_EQ(looped->GetClip()->GetPositionCurves()[0].curve.GetKey(0).time, 0.0f);
    // The loop frame adds one frame of 1/60 s behind the clip's end at 2.
    EXPECT_NEAR(looped->GetLength(), 2.0f + 1.0f / 60.0f, 1e-4f);

    // A clip that is not legacy is refused.
    AnimationClip* generic = ConstantClip("generic", 0.0f);
    generic->SetAnimationType(AnimationClip::kGeneric);
    SceneLogCapture log;
    animation->AddClip(*generic, "generic", INT_MIN, INT_MAX, false);
    EXPECT_EQ(animation->GetState("generic"), nullptr);
    EXPECT_EQ(log.CountContaining("must be marked as Legacy"), 1);
}

TEST_F(LegacyAnimationTest, QueuedCloneStartsWhenTheOnceStateEnds)
{
    UseClips({ConstantClip("attack", 3.0f, kWrapOnce), ConstantClip("idle", 1.0f, kWrapLoop)});
    animation->UpdateAnimation(0.0);
    animation->Play("attack", 0);
    // With 0 as its third argument the call waits for the playing state to end; other tests pass 1
    // there to start at once. The clone is a state of its own beside the original "idle", and it
    // exists from now on though it is not enabled yet.
    AnimationState* clone = animation->CrossFadeQueued("idle", 0.0f, 0, 0);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetName(), EngineString("idle - Queued Clone"));
    EXPECT_EQ(animation->GetQueueLength(), 1);
    animation->UpdateAnimation(0.5);
    EXPECT_FALSE(clone->IsEnabled());
    EXPECT_FALSE(animation->IsPlaying("idle"));
    // The once clip ends at 1, inside this step, and the waiting clone must start in the same
    // update so that no frame is left without a pose.
    animation->UpdateAnimation(1.1);
    EXPECT_EQ(animation->GetQueueLength(), 0);
    EXPECT_TRUE(clone->IsEnabled());
    // The clone counts as its parent: asking by the name "idle" finds it playing, while the
    // original state was not started.
    EXPECT_TRUE(animation->IsPlaying("idle"));
    EXPECT_FALSE(animation->GetState("attack")->IsEnabled());
    animation->UpdateAnimation(1.5);
    EXPECT_NEAR(child->GetLocalPosition().x, 1.0f, 1e-4f);
    // Stopping the clone's parent name stops it; the next update destroys the stopped clone.
    animation->Stop("idle");
    animation->UpdateAnimation(1.6);
    // The states of the two clips remain. A clone goes when it has stopped, a clip's own state
    // stays.
    EXPECT_EQ(animation->GetStateCount(), 2);
}

// Many clones destroyed in one go (a queue cleared by a cross-fade, clones that stop in the same
// frame, clones removed with their clip) go as destroying them one at a time did: the states and
// the queue keep the others, and a clone on another layer, which shared its curves with the
// destroyed ones, still plays its clip.
TEST_F(LegacyAnimationTest, ManyClonesDestroyedTogetherLeaveTheOthersPlaying)
{
    constexpr int kClones = 600;
    const struct
    {
        const char* name;
        // How the clones of "idle" go: 0 queued and cleared by a cross-fade to "attack", 1 played
        // at once with a fade (each fades out the one before), 2 queued and removed with the clip.
        int how;
        // The first case leaves attack, idle and the clone on layer 1. The second also keeps the
        // newest clone, which nothing has faded out. Removing the clip takes its state and its
        // clones along, which leaves attack alone and therefore x = 3.
        int states;
        float x;
    } cases[] = {
        {"queue cleared by a cross-fade", 0, 3, 1.0f},
        {"clones stopping in one frame", 1, 4, 1.0f},
        {"queued clones removed with their clip", 2, 1, 3.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject* holder = MakeGameObject("clones", {ClassID::Transform, ClassID::Animation});
        auto* clones = static_cast<Animation*>(holder->FindComponentByClassID(ClassID::Animation));
        Transform* moved = MakeChild("child", static_cast<Transform*>(holder->GetTransformComponent()));
        AnimationClip* idle = ConstantClip("idle", 1.0f, kWrapLoop);
        clones->SetClips({PPtr<AnimationClip>(ConstantClip("attack", 3.0f, kWrapOnce)), PPtr<AnimationClip>(idle)});
        clones->UpdateAnimation(0.0);
        AnimationState* other = nullptr;
        // This clone starts at once and then moves to layer 1, out of reach of the plays and fades
        // on layer 0. The third case goes without it, because there the clip's clones must be gone
        // altogether.
        if (c.how != 2)
        {
            other = clones->CrossFadeQueued("idle", 0.0f, 1, 0);
            ASSERT_NE(other, nullptr);
            other->SetLayer(1);
        }
        clones->Play("attack", 0);
        // With a fade of 0.2 s and an immediate start, each new clone fades out those before it.
        // The other two cases just fill the queue.
        for (int i = 0; i < kClones; ++i)
            ASSERT_NE(clones->CrossFadeQueued("idle", c.how == 1 ? 0.2f : 0.0f, c.how == 1 ? 1 : 0, 0), nullptr);
        if (c.how == 0)
            clones->CrossFade("attack", 0.0f, 0);
        if (c.how == 2)
            clones->RemoveClip(*idle);
        // At 0.1 the fades are still running; by 0.5 they are over, so the faded clones stop in
        // one update. Both times lie before the once clip's end at 1.
        clones->UpdateAnimation(0.1);
        clones->UpdateAnimation(0.5);
        EXPECT_EQ(clones->GetStateCount(), c.states);
        EXPECT_EQ(clones->GetQueueLength(), 0);
        EXPECT_NEAR(moved->GetLocalPosition().x, c.x, 1e-4f);
        if (other != nullptr)
        {
            EXPECT_TRUE(other->IsEnabled());
            EXPECT_EQ(other->GetLayer(), 1);
        }
    }
}

TEST_F(LegacyAnimationTest, FadeLengthsThatAreNotPositiveNumbersPlayAsNoFade)
{
    // A once clip played with such a fade stops as it passes its end, and a clip queued behind it
    // with the same fade starts then, as with no fade at all.
    const float kInf = std::numeric_limits<float>::infinity();
    // Infinity belongs to the list too: taken as a length, it would give a fade that does not end.
    for (float fade : {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, -1.0f, 0.0f})
    {
        SCOPED_TRACE(fade);
        AnimationClip* attack = ConstantClip("attack", 3.0f, kWrapOnce);
        AnimationClip* idle = ConstantClip("idle", 1.0f, kWrapLoop);
        UseClips({attack, idle});
        animation->UpdateAnimation(0.0);
        animation->CrossFade("attack", fade, 0);
        AnimationState* clone = animation->CrossFadeQueued("idle", fade, 0, 0);
        ASSERT_NE(clone, nullptr);
        // Half way through "attack" nothing may have changed yet: it still plays and the queued
        // clone waits. The update at 1.1 then passes the end at 1.
        animation->UpdateAnimation(0.5);
        EXPECT_TRUE(animation->GetState("attack")->IsEnabled());
        EXPECT_FALSE(clone->IsEnabled());
        animation->UpdateAnimation(1.1);
        EXPECT_FALSE(animation->GetState("attack")->IsEnabled());
        EXPECT_TRUE(clone->IsEnabled());
        EXPECT_EQ(animation->GetQueueLength(), 0);
        // Stops the looping clone before the clips go, so the next fade value starts without
        // states and without a queue.
        animation->Stop();
        for (AnimationClip* clip : {attack, idle})
        {
            animation->RemoveClip(*clip);
            DestroyObjectImmediate(clip);
        }
    }
}

TEST_F(LegacyAnimationTest, WeightsThatAreNotFiniteAreRefused)
{
    // An infinite weight normalises every weight of the blend to 0 (the pose collapses to zero),
    // and a NaN one stays NaN through every later fade (the state never shows again).
    struct Change
    {
        const char* name;
        void (*apply)(Animation&, float);
    };
    // Three ways for a weight to come in: the setter on the state, the target of a blend with no
    // fade, and the record that sets the states from outside.
    const Change changes[] = {
        {"weight", [](Animation& a, float v) { a.GetState("A")->SetWeight(v); }},
        {"blend", [](Animation& a, float v) { a.Blend("A", v, 0.0f); }},
        {"state sync",
         [](Animation& a, float v) {
             AnimationStateRecord records[2] = {};
             // The states may be listed in any order, so A is found by comparing pointers. Its
             // record gets the bad value, and the other state's record repeats what it already
             // has.
             for (int i = 0; i < 2; ++i)
             {
                 AnimationState* state = a.GetStateAtIndex(i);
                 const float weight = state == a.GetState("A") ? v : state->GetWeight();
                 records[i].enabled = state->IsEnabled();
                 // The record carries the weight as the raw bits of the float, so the bytes are
                 // copied and not converted.
                 std::memcpy(&records[i].stateValue, &weight, sizeof(float));
                 records[i].time = static_cast<float>(state->GetTime());
             }
             LegacyAnimationInterface::Get()->SetStates(&a, records, 2);
         }},
    };
    for (const Change& change : changes)
    {
        for (float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        {
            SCOPED_TRACE(std::string(change.name) + " " + std::to_string(value));
            AnimationClip* a = ConstantClip("A", 2.0f, kWrapLoop);
            AnimationClip* b = ConstantClip("B", 4.0f, kWrapLoop);
            UseClips({a, b});
            animation->Play("A", 0);
            animation->UpdateAnimation(0.0);
            change.apply(*animation, value);
            animation->UpdateAnimation(0.1);
            // The refused value leaves the weight that Play set.
            EXPECT_EQ(animation->GetState("A")->GetWeight(), 1.0f);
            EXPECT_NEAR(child->GetLocalPosition().x, 2.0f, 1e-5f);
            // Fades away and back again: B is at full weight by 0.6, and A returns from 0.7 to
            // 1.2. A NaN hidden in the weight or in the fade's target would survive these steps
            // and keep x from coming back to 2.
            animation->CrossFade("B", 0.5f, 0);
            animation->UpdateAnimation(0.7);
            animation->CrossFade("A", 0.5f, 0);
            animation->UpdateAnimation(1.3);
            animation->UpdateAnimation(1.4);
            EXPECT_NEAR(child->GetLocalPosition().x, 2.0f, 1e-5f);
            for (AnimationClip* clip : {a, b})
            {
                animation->RemoveClip(*clip);
                DestroyObjectImmediate(clip);
            }
        }
    }
}

TEST_F(LegacyAnimationTest, HugeFiniteWeightsBlendToTheWeightedMean)
{
    // A holds x = 2, B x = 4, on one synced layer; the weights' sum may leave the float range.
    constexpr float kLargest = std::numeric_limits<float>::max();
    struct Case
    {
        const char* name;
        float weightA, weightB;
    };
    // Two weights of 3e38 add up to more than the largest float. An infinite sum would turn both
    // shares into 0, where the right answer is the plain mean of 3. For 3e38 and 1e38 it is (3 x 2
    // + 1 x 4) / 4 = 2.5.
    const Case cases[] = {
        {"two at 3e38", 3e38f, 3e38f},
        {"two at the largest float", kLargest, kLargest},
        {"3e38 and 1e38", 3e38f, 1e38f},
        {"largest and one", kLargest, 1.0f},
        {"largest and tiny", kLargest, 1e-30f},
        {"ordinary", 0.25f, 0.75f},
    };
    // Set directly and sampled, or faded to at once and updated by no time and then by some.
    const char* const routes[] = {"set", "blend"};
    for (const char* route : routes)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(route) + " " + c.name);
            AnimationClip* a = ConstantClip("A", 2.0f, kWrapLoop);
            AnimationClip* b = ConstantClip("B", 4.0f, kWrapLoop);
            UseClips({a, b});
            // The synced layer puts the weights to a second use: its common speed is a weighted
            // mean too, so its sum can leave the float range just as the blend's can.
            animation->AddSyncLayer(0);
            animation->UpdateAnimation(0.0);
            if (std::strcmp(route, "set") == 0)
            {
                for (const char* name : {"A", "B"})
                    animation->GetState(name)->SetEnabled(true);
                animation->GetState("A")->SetWeight(c.weightA);
                animation->GetState("B")->SetWeight(c.weightB);
                animation->SampleNow();
            }
            else
            {
                animation->Blend("A", c.weightA, 0.0f);
                animation->Blend("B", c.weightB, 0.0f);
                // The update by no time finishes the blend with its zero fade; the one at 0.1
                // checks that a real step keeps the weights.
                animation->UpdateAnimation(0.0);
            }
            animation->UpdateAnimation(0.1);
            EXPECT_EQ(animation->GetState("A")->GetWeight(), c.weightA);
            EXPECT_EQ(animation->GetState("B")->GetWeight(), c.weightB);
            // The expected mean is worked out in double, where the sum of two largest floats still
            // fits.
            const double a2 = static_cast<double>(c.weightA), b2 = static_cast<double>(c.weightB);
            EXPECT_NEAR(child->GetLocalPosition().x, (2.0 * a2 + 4.0 * b2) / (a2 + b2), 1e-5);
            // Both clips last a second: the synced layer runs each at its own speed.
            EXPECT_FLOAT_EQ(animation->GetState("A")->GetEffectiveSpeed(), 1.0f);
            EXPECT_FLOAT_EQ(animation->GetState("B")->GetEffectiveSpeed(), 1.0f);
            for (AnimationClip* clip : {a, b})
            {
                animation->RemoveClip(*clip);
                DestroyObjectImmediate(clip);
            }
        }
    }
}

TEST_F(LegacyAnimationTest, AdditiveStatesAddTheirChangeFromTheFirstKey)
{
    // The base holds x = 1; the additive clip moves from 5 to 7 over [0, 1].
    AnimationClip* base = ConstantClip("base", 1.0f, kWrapLoop);
    AnimationClip* lean = MakeClip("lean", {{"child", {{0.0f, Vector3f(5, 0, 0)}, {1.0f, Vector3f(7, 0, 0)}}}}, kWrapClampForever);
    UseClips({base, lean});
    animation->Play("base", 0);
    AnimationState* additive = animation->GetState("lean");
    additive->SetLayer(1);
    // Blend mode 1 makes the state additive. At time 0.5 the clip stands at 6, which is 1 more
    // than its first key at 5, so the base's 1 becomes 2. Half the weight adds half of that and
    // gives 1.5.
    additive->SetBlendMode(1);
    struct Case
    {
        float time;
        float weight;
        float expectedX;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f},  // at its first key it adds nothing
        {0.5f, 1.0f, 2.0f},
        {0.5f, 0.5f, 1.5f},
        {0.5f, 2.0f, 2.0f},  // weights above 1 add as 1
        {1.0f, 1.0f, 3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.time) + " x" + std::to_string(c.weight));
        additive->SetEnabled(true);
        additive->SetWeight(c.weight);
        // The time is set by hand and sampled without an update, so the step between cases does
        // not depend on the clock.
        additive->SetTime(c.time);
        animation->SampleNow();
        EXPECT_NEAR(child->GetLocalPosition().x, c.expectedX, 1e-4f);
    }
}

TEST_F(LegacyAnimationTest, ThirtyThreePlayingStatesTakeTheUnmaskedPathWithTheSameWeights)
{
    std::vector<AnimationClip*> clips;
    for (int i = 0; i < 33; ++i)
        clips.push_back(ConstantClip(("s" + std::to_string(i)).c_str(), static_cast<float>(i), kWrapLoop));
    UseClips(clips);
    float expected = 0.0f;
    for (int i = 0; i < 33; ++i)
    {
        AnimationState* state = animation->GetState(("s" + std::to_string(i)).c_str());
        state->SetEnabled(true);
        state->SetWeight(1.0f);
        // The shares add up to (0 + 1 + ... + 32) / 33 = 16.
        expected += static_cast<float>(i) / 33.0f;
    }
    animation->SampleNow();
    EXPECT_NEAR(child->GetLocalPosition().x, expected, 1e-3f);
    // One stops: the masked path gives the same kind of result for the 32 left.
    animation->GetState("s32")->Stop();
    animation->SampleNow();
    // The mean of 0 to 31 is 15.5. The stopped state must drop out of both the sum and the
    // divisor.
    EXPECT_NEAR(child->GetLocalPosition().x, 15.5f, 1e-3f);
}

TEST_F(LegacyAnimationTest, MixingTransformsLimitWhatAStateAnimates)
{
    Transform* grandChild = MakeChild("hand", child);
    Transform* other = MakeChild("other", root);
    auto track = [](const char* path, float x) {
        return PositionTrack{path, {{0.0f, Vector3f(x, 0, 0)}, {1.0f, Vector3f(x, 0, 0)}}};
    };
    AnimationClip* clip = MakeClip("wave", {track("child", 1.0f), track("child/hand", 2.0f), track("other", 3.0f)});
    UseClips({clip});
    AnimationState* state = animation->GetState("wave");
    // The mixing transform with its children limits the state to "child" and "child/hand"; the
    // clip's third curve, for "other", must not be written.
    state->AddMixingTransform(*child, true);
    animation->Play("wave", 0);
    animation->UpdateAnimation(0.1);
    EXPECT_EQ(child->GetLocalPosition().x, 1.0f);
    EXPECT_EQ(grandChild->GetLocalPosition().x, 2.0f);
    EXPECT_EQ(other->GetLocalPosition().x, 0.0f);

    // Not recursive: the child only.
    SceneLogCapture log;
    // The first call removes the transform, the second finds nothing left. One logged message for
    // two calls shows that the first one succeeded.
    state->RemoveMixingTransform(*child);
    state->RemoveMixingTransform(*child);
    EXPECT_EQ(log.CountContaining("RemoveMixingTransform couldn't find transform 'child'"), 1);
    state->AddMixingTransform(*child, false);
    // Takes away the hand's earlier pose, so that a write by the no longer recursive entry would
    // show as 2.
    grandChild->SetLocalPosition(Vector3f(0, 0, 0));
    animation->UpdateAnimation(0.2);
    EXPECT_EQ(child->GetLocalPosition().x, 1.0f);
    EXPECT_EQ(grandChild->GetLocalPosition().x, 0.0f);
}

TEST_F(LegacyAnimationTest, SyncedLayerRunsAtTheWeightedMeanNormalisedSpeed)
{
    AnimationClip* shortClip = MakeClip("short", {{"child", {{0.0f, Vector3f(0, 0, 0)}, {1.0f, Vector3f(1, 0, 0)}}}}, kWrapLoop);
    AnimationClip* longClip = MakeClip("long", {{"other", {{0.0f, Vector3f(0, 0, 0)}, {2.0f, Vector3f(1, 0, 0)}}}}, kWrapLoop);
    UseClips({shortClip, longClip});
    animation->AddSyncLayer(0);
    animation->GetState("short")->SetEnabled(true);
    animation->GetState("short")->SetWeight(1.0f);
    animation->GetState("long")->SetEnabled(true);
    animation->GetState("long")->SetWeight(3.0f);
    animation->UpdateAnimation(0.0);
    // Normalised speeds 1 and 0.5, weighted 1 : 3: 0.625 of each clip per second.
    EXPECT_NEAR(animation->GetState("short")->GetEffectiveSpeed(), 0.625f, 1e-5f);
    EXPECT_NEAR(animation->GetState("long")->GetEffectiveSpeed(), 1.25f, 1e-5f);
    animation->UpdateAnimation(0.4);
    // After 0.4 s both stand at a quarter of their clip: 0.25 of 1 and 0.5 of 2.
    EXPECT_NEAR(animation->GetState("short")->GetTime() / 1.0, animation->GetState("long")->GetTime() / 2.0, 1e-5);
}

TEST_F(LegacyAnimationTest, CullingByRenderersLinksAndUpdatesWhenARendererBecomesVisible)
{
    GameObject* body = MakeGameObject("body", {ClassID::Transform, ClassID::MeshRenderer});
    static_cast<Transform*>(body->GetTransformComponent())->SetParent(root, 0);
    auto* renderer = static_cast<Renderer*>(body->FindComponentByClassID(ClassID::MeshRenderer));
    UseClips({ConstantClip("A", 2.0f, kWrapLoop)});
    animation->SetCullingType(Animation::kCullingBasedOnRenderers);
    animation->Play("A", 0);
    // The renderer is found below the component's own object. As it has not become visible yet,
    // the component stays off the update list even though a clip plays.
    EXPECT_EQ(animation->GetCullingRenderers(), (std::vector<Renderer*>{renderer}));
    EXPECT_FALSE(animation->IsInUpdateList());

    // Becoming visible links the component and shows the current pose in the same call.
    renderer->OnBecameVisible();
    EXPECT_TRUE(animation->IsInUpdateList());
    EXPECT_NEAR(child->GetLocalPosition().x, 2.0f, 1e-5f);
    renderer->OnBecameInvisible();
    EXPECT_FALSE(animation->IsInUpdateList());

    // A renderer that goes away leaves the list; always-animate links again.
    DestroyObjectImmediate(renderer);
    // The component keeps plain pointers to renderers, so a destroyed one must take itself off the
    // list.
    EXPECT_TRUE(animation->GetCullingRenderers().empty());
    animation->SetCullingType(Animation::kCullingAlwaysAnimate);
    EXPECT_TRUE(animation->IsInUpdateList());
}

TEST_F(LegacyAnimationTest, HierarchiesDeeperThanTheCallStackAreWalkedForRenderersAndAnimatedTransforms)
{
    // A chain hangs under the child; the clip animates its sibling only.
    constexpr int kDepth = 200000;
    Transform* parent = child;
    std::vector<Renderer*> renderers;
    for (int i = 0; i < kDepth; ++i)
    {
        // One renderer half way down and one at the very end, so a walk that gives up early or
        // loses its way misses at least one. The list is expected from the top down.
        const bool withRenderer = i == kDepth / 2 || i == kDepth - 1;
        GameObject* link = withRenderer ? MakeGameObject("link", {ClassID::Transform, ClassID::MeshRenderer})
                                        : MakeGameObject("link", {ClassID::Transform});
        auto* transform = static_cast<Transform*>(link->GetTransformComponent());
        ASSERT_TRUE(transform->SetParent(parent, 0));
        parent = transform;
        if (withRenderer)
            renderers.push_back(static_cast<Renderer*>(link->FindComponentByClassID(ClassID::MeshRenderer)));
    }
    Transform* other = MakeChild("other", root);
    UseClips({MakeClip("A", {{"other", {{0.0f, Vector3f(2, 0, 0)}, {1.0f, Vector3f(2, 0, 0)}}}}, kWrapLoop)});
    animation->Play("A", 0);
    animation->UpdateAnimation(0.0);
    // The long chain under "child" has no animated transform, so it must add nothing, although the
    // search for targets may have to pass through it.
    EXPECT_EQ(animation->GetAffectedTransforms(), (std::vector<Transform*>{other}));
    EXPECT_EQ(other->GetLocalPosition().x, 2.0f);
    animation->SetCullingType(Animation::kCullingBasedOnRenderers);
    EXPECT_EQ(animation->GetCullingRenderers(), renderers);
}

TEST_F(LegacyAnimationTest, VersionTwoDataTurnsAnimateOnlyIfVisibleIntoTheCullingType)
{
    animation->SetWrapMode(kWrapPingPong);
    TypeTree tree;
    GenerateTypeTree(*animation, tree, 0);
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *animation, 0);
    // Version 2 stored a bool m_AnimateOnlyIfVisible after m_WrapMode and no culling type; older data
    // named it m_AnimateIfVisible and the physics flag m_PlayFixedFrameRate.
    struct Case
    {
        const char* visibleName;
        const char* physicsName;
        bool visibleOnly;
    };
    const Case cases[] = {{"m_AnimateOnlyIfVisible", "m_AnimatePhysics", true},
                          {"m_AnimateOnlyIfVisible", "m_AnimatePhysics", false},
                          {"m_AnimateIfVisible", "m_PlayFixedFrameRate", true}};
    // The data ends with two bools, two bytes of alignment and the 4-byte culling type. Cutting 8
    // bytes off leaves everything up to and including m_WrapMode.
    const std::size_t wrapEnd = bytes.size() - 4 - 4;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.visibleName) + (c.visibleOnly ? " on" : " off"));
        TypeTree old = tree;
        old.m_Version = 2;
        auto wrap = old.m_Children.begin();
        while (wrap != old.m_Children.end() && wrap->m_Name != "m_WrapMode")
            ++wrap;
        ASSERT_NE(wrap, old.m_Children.end());
        auto playAutomatically = std::next(wrap);
        // A copy of the neighbouring bool's node gives the right type. Its flags are cleared so
        // that nothing but the byte itself stands between it and the next bool.
        TypeTree onlyIfVisible = *playAutomatically;
        onlyIfVisible.m_Name = c.visibleName;
        onlyIfVisible.m_MetaFlag = 0;
        old.m_Children.insert(playAutomatically, onlyIfVisible);
        // The old bool went in before m_PlayAutomatically, so the node after that one is still the
        // physics flag, which gets the name of the case.
        std::next(playAutomatically)->m_Name = c.physicsName;
        ASSERT_EQ(old.m_Children.back().m_Name, EngineString("m_CullingType"));
        old.m_Children.pop_back();
        // Bytes: everything up to the wrap mode, the old bool, the two bools, one byte of alignment.
        dynamic_array<std::uint8_t> stored;
        for (std::size_t i = 0; i < wrapEnd; ++i)
            stored.push_back(bytes[i]);
        // The four bytes are the old visibility bool, m_PlayAutomatically off, the physics flag
        // on, and one byte of padding.
        stored.push_back(c.visibleOnly ? 1 : 0);
        stored.push_back(0);
        stored.push_back(1);
        stored.push_back(0);
        auto* read = static_cast<Animation*>(ProduceObject(ClassID::Animation, 0, kMemBaseObject, kCreateObjectDefault));
        EXPECT_FALSE(SafeReadObject(*read, stored, old).failed);
        EXPECT_EQ(read->GetWrapMode(), kWrapPingPong);
        EXPECT_EQ(read->GetCullingType(), c.visibleOnly ? 1 : 0);
        // Both flags are stored opposite to their defaults. A reader that skipped them, or took
        // them one byte too early, would give other values.
        EXPECT_FALSE(read->GetPlayAutomatically());
        EXPECT_TRUE(read->GetAnimatePhysics());
        DestroyObjectImmediate(read);
    }
}

TEST_F(LegacyAnimationTest, DamagedStoredDataIsRefusedOrReadSafely)
{
    AnimationClip* clip = ConstantClip("A", 2.0f);
    // Three references, of which one points to a transform and one to an ID with no object. They
    // are kept in the list as stored and sorted out when the states are built.
    std::vector<PPtr<AnimationClip>> references = {PPtr<AnimationClip>(clip), PPtr<AnimationClip>(root),
                                                   PPtr<AnimationClip>(123456)};
    animation->SetClips(references);
    animation->SetClip(clip);
    animation->SetWrapMode(kWrapLoop);
    animation->SetCullingType(1);
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *animation, 0);
    TypeTree tree;
    GenerateTypeTree(*animation, tree, 0);

    auto* copy = static_cast<Animation*>(ProduceObject(ClassID::Animation, 0, kMemBaseObject, kCreateObjectDefault));
    ReadObjectFromMemory(*copy, bytes, 0);
    EXPECT_EQ(copy->GetClipCount(), 3);
    EXPECT_EQ(copy->GetClip(), clip);
    EXPECT_EQ(copy->GetWrapMode(), kWrapLoop);
    EXPECT_EQ(copy->GetCullingType(), 1);
    // Only the real clip becomes a state: a transform or a dangling ID is no clip.
    EXPECT_EQ(copy->GetStateCount(), 1);
    DestroyObjectImmediate(copy);

    // A stored culling type of 3 reads as 1 (the last field).
    {
        dynamic_array<std::uint8_t> edited = bytes;
        const std::int32_t three = 3;
        // The culling type is the last field, so its bytes are the final four of the data.
        std::memcpy(edited.data() + edited.size() - 4, &three, 4);
        auto* read = static_cast<Animation*>(ProduceObject(ClassID::Animation, 0, kMemBaseObject, kCreateObjectDefault));
        ReadObjectFromMemory(*read, edited, 0);
        EXPECT_EQ(read->GetCullingType(), 1);
        DestroyObjectImmediate(read);
    }

    // Every truncation, every flipped byte and a lying clip count read without harm, and the result
    // still builds its states and samples.
    std::vector<dynamic_array<std::uint8_t>> damaged;
    for (std::size_t size = 0; size < bytes.size(); ++size)
    {
        damaged.push_back(bytes);
        damaged.back().resize(size);
    }
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        damaged.push_back(bytes);
        damaged.back()[at] ^= 0xff;
    }
    // 0x40000000 times an entry of 4 bytes is 2^32, which a 32-bit size would turn into 0.
    // 0xFFFFFFFF is the largest count, or -1 when read as signed, and 4 is just one more than the
    // data holds.
    for (std::uint32_t count : {0x40000000u, 0xFFFFFFFFu, 4u})
    {
        damaged.push_back(bytes);
        // The clip count is the first stored 3 after the game object link.
        std::size_t at = 8;
        // Steps through the data word by word to the first 3. The loop bound and the ASSERT keep
        // both copies inside the buffer.
        for (std::int32_t value = 0; at + 4 <= bytes.size(); at += 4)
        {
            std::memcpy(&value, bytes.data() + at, 4);
            if (value == 3)
                break;
        }
        ASSERT_LT(at + 4, bytes.size());
        std::memcpy(damaged.back().data() + at, &count, 4);
    }
    for (std::size_t i = 0; i < damaged.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Reader 0 is the plain one that trusts the order of the bytes; the other is guided by the
        // type tree.
        for (int reader : {0, 2})
        {
            auto* read =
                static_cast<Animation*>(ProduceObject(ClassID::Animation, 0, kMemBaseObject, kCreateObjectDefault));
            if (reader == 0)
                ReadObjectFromMemory(*read, damaged[i], 0);
            else
                SafeReadObject(*read, damaged[i], tree);
            // 4 is the highest count a damaged copy may come out with; a huge stored count must
            // not be taken over as it is.
            EXPECT_LE(read->GetClipCount(), 4);
            // Called for its effect: it builds the states from whatever clip references came out,
            // and the sample then runs on them.
            read->GetStateCount();
            read->SampleNow();
            DestroyObjectImmediate(read);
        }
    }
}
} // namespace

TEST_F(LegacyAnimationTest, AStateSetToATimeThatIsNotFinitePlaysOnFromWhereItWasWrapped)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        int wrapMode;
        float time;
        float x[2]; // after 0.25 s and after 0.5 s
    };
    // The state stands at 0 when the bad time is set. A time with no usable place in the cycle
    // leaves it there, so the two steps show 0.25 and 0.5. Clamp-forever at plus infinity is the
    // exception: it has a clear meaning, the end of the clip, and stays at 1.
    const Case cases[] = {
        {kWrapLoop, kNaN, {0.25f, 0.5f}},         {kWrapLoop, kInf, {0.25f, 0.5f}},
        {kWrapPingPong, kNaN, {0.25f, 0.5f}},     {kWrapPingPong, kInf, {0.25f, 0.5f}},
        {kWrapPingPong, -kInf, {0.25f, 0.5f}},    {kWrapClampForever, kNaN, {0.25f, 0.5f}},
        {kWrapClampForever, -kInf, {0.25f, 0.5f}}, {kWrapClampForever, kInf, {1.0f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("wrap mode " + std::to_string(c.wrapMode) + " from " + std::to_string(c.time));
        AnimationClip* clip = nullptr;
        AnimationState* state = PlayRunFromItsStart(c.wrapMode, clip);
        ASSERT_NE(state, nullptr);
        state->SetTime(c.time);
        for (int step = 0; step < 2; ++step)
        {
            animation->UpdateAnimation(0.25 * (step + 1));
            EXPECT_NEAR(child->GetLocalPosition().x, c.x[step], 1e-5f) << "step " << step;
            // The stored time must turn finite with the first update; otherwise adding a step to
            // it would not move the state.
            EXPECT_TRUE(std::isfinite(state->GetTime())) << "step " << step;
        }
        animation->RemoveClip(*clip);
        DestroyObjectImmediate(clip);
    }
}

TEST_F(LegacyAnimationTest, TimesAndSpeedsThatAreNotFiniteKeepThePoseOnTheClip)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    struct Change
    {
        const char* name;
        void (*apply)(AnimationState&, float);
        float value;
    };
    // An infinite speed matters as much as an infinite time: multiplied by a step of zero it gives
    // NaN, by a positive step it gives infinity.
    const Change changes[] = {
        {"time NaN", [](AnimationState& s, float v) { s.SetTime(v); }, kNaN},
        {"time infinite", [](AnimationState& s, float v) { s.SetTime(v); }, kInf},
        {"speed NaN", [](AnimationState& s, float v) { s.SetSpeed(v); }, kNaN},
        {"speed infinite", [](AnimationState& s, float v) { s.SetSpeed(v); }, kInf},
    };
    // x runs from 0 to 1 over the clip: wherever the state stands, the pose lies on the clip.
    for (int wrapMode : {kWrapDefault, kWrapOnce, kWrapLoop, kWrapPingPong, kWrapClampForever})
    {
        for (const Change& change : changes)
        {
            SCOPED_TRACE(std::string(change.name) + ", wrap mode " + std::to_string(wrapMode));
            AnimationClip* clip = nullptr;
            AnimationState* state = PlayRunFromItsStart(wrapMode, clip);
            ASSERT_NE(state, nullptr);
            change.apply(*state, change.value);
            animation->UpdateAnimation(0.1);
            const float x = child->GetLocalPosition().x;
            // Both comparisons are false for NaN, so this one check covers a broken number as well
            // as a pose outside the clip.
            EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << x;
            animation->RemoveClip(*clip);
            DestroyObjectImmediate(clip);
        }
    }
}

TEST_F(LegacyAnimationTest, AnEventAtAnInfiniteTimeKeepsThePoseOnTheClip)
{
    // The event stretches the clip's range to infinity at one end; x still runs from 0 to 1 over
    // [0, 1], so wherever the state stands the pose lies on the clip.
    const float kInf = std::numeric_limits<float>::infinity();
    for (int wrapMode : {kWrapDefault, kWrapOnce, kWrapLoop, kWrapPingPong, kWrapClampForever})
    {
        for (float eventTime : {kInf, -kInf})
        {
            for (float speed : {1.0f, -1.0f, kInf, -kInf})
            {
                SCOPED_TRACE("wrap mode " + std::to_string(wrapMode) + ", event at " + std::to_string(eventTime) +
                             ", speed " + std::to_string(speed));
                AnimationClip* clip = nullptr;
                ASSERT_NE(PlayRunFromItsStart(wrapMode, clip), nullptr);
                // Added while the state is already playing, so the new range reaches a state that
                // stands at 0 with a finite time.
                AddNamedEvent(clip, eventTime, "Far");
                AnimationState* state = animation->GetState("run");
                ASSERT_NE(state, nullptr);
                state->SetSpeed(speed);
                // Steps to 0.6, 1.2 and 1.8 keep the state moving past the last key at 1, or below
                // the first one when it runs backwards, while the range stays open at one end.
                for (int step = 1; step <= 3; ++step)
                {
                    animation->UpdateAnimation(0.6 * step);
                    const float x = child->GetLocalPosition().x;
                    EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << "step " << step << ": " << x;
                    // The pose could look right by chance with a broken time, since x is clamped
                    // to the curve's ends; the wrapped time is therefore checked on its own.
                    EXPECT_TRUE(std::isfinite(state->GetWrappedTime())) << "step " << step;
                }
                animation->RemoveClip(*clip);
                DestroyObjectImmediate(clip);
            }
        }
    }
}
