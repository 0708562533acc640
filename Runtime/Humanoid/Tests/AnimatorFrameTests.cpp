// The animator frame driver: the player-loop hooks and their delta times, the IK passes layer by
// layer, and the update on worker threads (two copies of one scene, one updated on the calling
// thread and one through job groups, must end every frame in the same state, whatever scripts do
// between the groups).
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/AnimatorJobs.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/AvatarBuilder.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/StateMachine.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"
#include "Runtime/Humanoid/TestSupport/BipedRig.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/ValueArray.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/FrameClock.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// ---- scripts ----

// A script's deed: on the named object's message (in the given frame, -1 any), do something to a
// victim of the same scene.
struct ScriptDeed
{
    // Compared with g_Frame, which only some tests advance. The others leave it at 0 and give
    // their deeds -1.
    int frame;
    // The name without its scene prefix, so one table of deeds serves both scenes.
    const char* on;
    // "changed" is matched as well: ScriptTransformChanged passes it on for the objects whose
    // script listens to their transform.
    const char* message; // "ik0".."ik3", "move", "event"
    // Compared as text by RunDeeds. Whatever matches none of its named branches falls through to
    // the last one and disables the victim's animator, which is how "disable" works.
    const char* deed;    // "destroy", "destroy animator", "disable", "deactivate", "swap controller", "swap avatar",
                         // "lose right foot"
    const char* victim;
};

// Nothing is removed from the list when a deed has run, so a deed with frame -1 is tried again at
// each matching message and stops having an effect once its victim cannot be found. RunDeeds walks
// this vector while scripts run, so no deed may change it.
std::vector<ScriptDeed> g_Deeds;
// What the swap deeds give the victim's animator.
AnimatorController* g_SwapController = nullptr;
// SetUp does not reset the swap pointers, so a test that uses them has to set them itself.
Avatar* g_SwapAvatar = nullptr;
// Besides selecting deeds, the frame number enters the height of the goals in ScriptAnimatorIK, so
// two scenes can only be compared when both are updated under the same number.
int g_Frame = 0;
// Per scene: object name -> game object instance ID.
std::map<std::string, std::int32_t> g_SceneObjects[2];
// The scene in which SceneObject looks up names. It has to be set before the update of that scene,
// otherwise its scripts would act on the other copy.
int g_Scene = 0;
int g_IKMessages = 0;
// "<name><layer>" per OnAnimatorIK, in order.
std::vector<std::string> g_IKLog;

// Goes through the instance ID at each call instead of keeping a pointer, so an object that a deed
// has destroyed comes back as nullptr, just like a name that was never entered.
Morvo::GameObject* SceneObject(const std::string& name)
{
    // A find, not operator[], because an unknown name must not add an entry: the tests iterate
    // these maps and compare the two scenes entry by entry.
    const auto found = g_SceneObjects[g_Scene].find(name);
    if (found == g_SceneObjects[g_Scene].end())
        return nullptr;
    Object* object = InstanceIDToObject(found->second);
    // The class is checked before the downcast, since the lookup itself returns a plain Object.
    return object != nullptr && object->IsDerivedFromClass(ClassID::GameObject) ? static_cast<Morvo::GameObject*>(object)
                                                                               : nullptr;
}

// Objects are named "<scene>:<name>"; the scene's scripts know them by name.
std::string LocalName(const Morvo::GameObject& gameObject)
{
    // "1:G0" gives "G0". A nested object such as "Inner" carries no prefix and is returned whole.
    const std::string name = gameObject.GetName();
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Runs each deed that matches, in list order. The victim is looked up anew for each one, so a deed
// whose victim was destroyed by an earlier deed is skipped.
void RunDeeds(const Morvo::GameObject& gameObject, const std::string& message)
{
    // Copied before the loop because a deed may destroy gameObject itself; from here on only the
    // copy is read.
    const std::string on = LocalName(gameObject);
    for (const ScriptDeed& deed : g_Deeds)
    {
        // Both comparisons have a std::string on one side and therefore compare contents, not
        // pointers.
        if ((deed.frame != -1 && deed.frame != g_Frame) || on != deed.on || message != deed.message)
            continue;
        // A victim that is already gone is a normal case, for example when a clip event with frame
        // -1 comes round a second time.
        Morvo::GameObject* victim = SceneObject(deed.victim);
        if (victim == nullptr)
            continue;
        // The deeds are C strings, so strcmp is needed. The swap and foot branches use the
        // animator without a check and need a victim that still has one; the destroy and disable
        // branches accept a victim without it.
        if (std::strcmp(deed.deed, "destroy") == 0)
            DestroyObjectImmediate(victim);
        else if (std::strcmp(deed.deed, "destroy animator") == 0)
        {
            if (Animator* animator = victim->QueryComponent<Animator>())
                DestroyObjectImmediate(animator);
        }
        else if (std::strcmp(deed.deed, "deactivate") == 0)
            victim->SetActive(false);
        else if (std::strcmp(deed.deed, "swap controller") == 0)
            victim->QueryComponent<Animator>()->SetRuntimeAnimatorController(g_SwapController);
        else if (std::strcmp(deed.deed, "swap avatar") == 0)
            victim->QueryComponent<Animator>()->SetAvatar(g_SwapAvatar);
        else if (std::strcmp(deed.deed, "lose right foot") == 0)
        {
            // Reaches for a right-foot goal that is not a number, once.
            const float nan = std::numeric_limits<float>::quiet_NaN();
            // Goal 1 is the right foot. ScriptAnimatorIK picks its goal from the layer, so with a
            // single IK layer it sets only goal 0 and does not overwrite this value in the same
            // pass.
            victim->QueryComponent<Animator>()->SetGoalPosition(1, Vector3f(nan, nan, nan));
            victim->QueryComponent<Animator>()->SetGoalWeightPosition(1, 1.0f);
        }
        else if (Animator* animator = victim->QueryComponent<Animator>())
            animator->SetEnabled(false);
    }
}

// Counts and logs the message first, then sets a goal, and runs the deeds last, so the log also
// holds the pass in which a character destroys itself.
void ScriptAnimatorIK(Object* receiver, int, MessageData& data)
{
    ++g_IKMessages;
    Morvo::GameObject* gameObject = static_cast<Component*>(receiver)->GetGameObject();
    // The message carries the layer index, which is why the callback is registered with an int
    // parameter.
    const int layer = data.GetInt();
    // Layer 2 of "0:Three" is logged as "Three2".
    g_IKLog.push_back(LocalName(*gameObject) + std::to_string(layer));
    // Every pass reaches for a goal of its own, so each pass changes the pose it writes.
    if (Animator* animator = gameObject->QueryComponent<Animator>())
    {
        // The remainder keeps the goal index within 0 to 3 for any number of layers: layer 2 uses
        // goal 2, layer 5 would use goal 1.
        const int goal = layer % 4;
        // Layer 2 in frame 5 reaches for (0.6, 1.05, 0.25). The layer moves the goal sideways and
        // the frame raises it, so neither two passes nor two frames ask for the same pose.
        animator->SetGoalPosition(goal, Vector3f(0.3f * float(layer), 0.8f + 0.05f * float(g_Frame), 0.25f));
        animator->SetGoalWeightPosition(goal, 1.0f);
    }
    // Comes last because a deed may destroy this object or its animator; nothing here touches
    // either of them afterwards.
    RunDeeds(*gameObject, "ik" + std::to_string(layer));
}

// The receiver is the script component, so the deeds are looked up under the name of the object
// that carries it.
void ScriptAnimatorMove(Object* receiver, int, MessageData&)
{
    RunDeeds(*static_cast<Component*>(receiver)->GetGameObject(), "move");
}

// In these tests the receiver is a hand below the character, so its deeds are listed under "Hand"
// and name the character as their victim.
void ScriptTransformChanged(Object* receiver, int, MessageData&)
{
    RunDeeds(*static_cast<Component*>(receiver)->GetGameObject(), "changed");
}

// Installed by SetUp as the delivery function for animation events, so clip events arrive here and
// not through a message callback.
bool ScriptAnimationEvent(AnimationEvent&, AnimationState*, Morvo::Component& target)
{
    // The deed may destroy target, so it is not used after this call.
    RunDeeds(*target.GetGameObject(), "event");
    return true;
}

// Handed to StartSceneRuntime by the fixture, so these classes are in place before a test creates
// its first object.
void SupplyClasses()
{
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    // Makes each MonoBehaviour a RecordingComponent. The casts of
    // FindComponentByClassID(ClassID::MonoBehaviour) in the tests rely on this.
    UseRecordingComponentFor<ClassID::MonoBehaviour>();
}

// A callback alone is not enough for a message to arrive: the component also has to declare its
// interest, as Character and the tests with a listening hand do.
void RegisterScriptMessages()
{
    // The parameter type has to agree with what the callback reads: ScriptAnimatorIK calls GetInt
    // on its data.
    RegisterMessageCallback(ClassID::MonoBehaviour, kOnAnimatorIK, &ScriptAnimatorIK, kMessageParameterInt);
    RegisterMessageCallback(ClassID::MonoBehaviour, kOnAnimatorMove, &ScriptAnimatorMove, 0);
    RegisterMessageCallback(ClassID::MonoBehaviour, kOnTransformChanged, &ScriptTransformChanged, kMessageParameterInt);
}

// ---- assets ----

// A looping clip moving the position of path: one frame is a constant clip, more a dense one at 10
// samples a second.
AnimationClip* PositionClip(std::uint32_t path, const std::vector<std::array<float, 3>>& frames)
{
    // frames must hold at least one entry, because the deltas below read its front and back.
    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    // The constant and the arrays it points to come from the clip's own allocator, not from the
    // fixture's arena.
    BlobBlockAllocator& arena = clip->GetMuscleClipAllocator();
    ClipMuscleConstant* muscle = NewBlobElements<ClipMuscleConstant>(&arena, 1);
    Clip* curves = NewBlobElements<Clip>(&arena, 1);
    // Three curves, x, y and z, for each frame: the walk of 11 frames takes 33 floats.
    const std::uint32_t count = std::uint32_t(frames.size()) * 3;
    float* samples = AllocateBlobArray<float>(&arena, count, false);
    // The samples lie frame by frame, so curve i of frame f is at f * 3 + i.
    for (std::size_t f = 0; f < frames.size(); ++f)
        std::copy(frames[f].begin(), frames[f].end(), samples + f * 3);
    // A single frame needs neither sample rate nor stop time; the constant clip just holds its
    // three values.
    if (frames.size() == 1)
    {
        curves->m_ConstantClip.data.count = 3;
        curves->m_ConstantClip.data.data.Set(samples);
    }
    else
    {
        curves->m_DenseClip.m_FrameCount = std::int32_t(frames.size());
        curves->m_DenseClip.m_CurveCount = 3;
        // Has to agree with the divisor of the stop time below, or the clip would end before or
        // after its last sample.
        curves->m_DenseClip.m_SampleRate = 10.0f;
        curves->m_DenseClip.m_SampleArray.count = count;
        curves->m_DenseClip.m_SampleArray.data.Set(samples);
        // There is one interval fewer than there are samples: 11 frames at 10 a second end at 1.0
        // second.
        muscle->m_StopTime = float(frames.size() - 1) / 10.0f;
        muscle->m_LoopTime = true;
    }
    // One start and stop value for each curve, taken from the first and the last frame. For a
    // one-frame clip the two are equal.
    ValueDelta* deltas = AllocateBlobArray<ValueDelta>(&arena, 3, false);
    for (int i = 0; i < 3; ++i)
        deltas[i] = ValueDelta{frames.front()[std::size_t(i)], frames.back()[std::size_t(i)]};
    muscle->m_ValueArrayDelta.count = 3;
    muscle->m_ValueArrayDelta.data.Set(deltas);
    muscle->m_Clip.Set(curves);
    // Called once the curves and the deltas are attached, so the clip receives a finished
    // constant.
    clip->SetMuscleClip(muscle, sizeof(ClipMuscleConstant));
    // One position binding stands for all three curves, so the curve count of 3 and this single
    // entry belong together.
    GenericBinding position;
    // Either the CRC-32 of a transform path such as "Inner/Hand" or, for the avatar made of a
    // chain, the identifier of a skeleton node.
    position.path = path;
    position.attribute = GenericBinding::kPosition;
    position.classID = GenericBinding::kTransformClassID;
    clip->GetBindingConstant().genericBindings.push_back(position);
    return clip;
}

// A clip holding the activity of each named child of the animated object at 0, one constant curve
// each, in order.
AnimationClip* HideClip(std::initializer_list<const char*> children)
{
    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    BlobBlockAllocator& arena = clip->GetMuscleClipAllocator();
    ClipMuscleConstant* muscle = NewBlobElements<ClipMuscleConstant>(&arena, 1);
    Clip* curves = NewBlobElements<Clip>(&arena, 1);
    // One curve for each child, unlike a position, which takes three.
    const std::uint32_t count = std::uint32_t(children.size());
    float* samples = AllocateBlobArray<float>(&arena, count, false);
    ValueDelta* deltas = AllocateBlobArray<ValueDelta>(&arena, count, false);
    // Curves that stay at 0 start and stop at 0, so samples and deltas are filled alike.
    for (std::uint32_t i = 0; i < count; ++i)
    {
        samples[i] = 0.0f;
        deltas[i] = ValueDelta{0.0f, 0.0f};
    }
    curves->m_ConstantClip.data.count = count;
    curves->m_ConstantClip.data.data.Set(samples);
    muscle->m_ValueArrayDelta.count = count;
    muscle->m_ValueArrayDelta.data.Set(deltas);
    muscle->m_Clip.Set(curves);
    clip->SetMuscleClip(muscle, sizeof(ClipMuscleConstant));
    // The bindings are added in the order of the curves, so sample i belongs to child i. The order
    // of the children is also the order the lamp test depends on.
    for (const char* child : children)
    {
        GenericBinding active;
        active.path = Crc32OfString(child);
        // The attribute is given as the hash of the property's name, and the class below is
        // GameObject because the activity belongs to the object, not to its Transform.
        active.attribute = Crc32OfString("m_IsActive");
        active.classID = ClassID::GameObject;
        clip->GetBindingConstant().genericBindings.push_back(active);
    }
    return clip;
}

// Starts a scene runtime for each test and clears the script state kept in globals. Tests build
// characters with Character, give them an avatar and a controller once their hierarchy stands, and
// update them through UpdateAnimators or the player-loop hooks.
class AnimatorFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The runtime comes first: classes and message callbacks must exist before objects are
        // made.
        StartSceneRuntime(&SupplyClasses, &RegisterScriptMessages);
        // The delivery function is global to the process, so the former one is kept for TearDown
        // to put back.
        previousDelivery = GetAnimationEventDelivery();
        SetAnimationEventDelivery(&ScriptAnimationEvent);
        // These globals outlive a test, and a deed left over from one could strike an object of
        // the same name in the next.
        g_Deeds.clear();
        g_Frame = 0;
        g_Scene = 0;
        g_IKMessages = 0;
        g_IKLog.clear();
        for (auto& objects : g_SceneObjects)
            objects.clear();
    }
    void TearDown() override
    {
        // A test's JobScheduler is a local of its body and no longer exists when TearDown runs, so
        // the animators are taken off it before anything else happens.
        UseProcessAnimatorJobScheduler();
        SetAnimationEventDelivery(previousDelivery);
        StopSceneRuntime();
        // Released after the runtime has stopped, so that whatever still refers to constants built
        // in the arena has them until then.
        arena.Release();
    }

    AnimatorController* SingleClipController(AnimationClip* clip) { return MakeSingleClipController(clip, arena); }

    // One layer per flag, each playing its own state machine of one state (the clip, if given);
    // the flag is the layer's IK pass.
    AnimatorController* IKLayersController(std::initializer_list<bool> ikPasses, AnimationClip* clip = nullptr,
                                           bool ikOnFeet = false)
    {
        // Layers and machines are collected in step: layer i plays machine i.
        std::vector<LayerConstant*> layers;
        std::vector<StateMachineConstant*> machines;
        for (bool ikPass : ikPasses)
        {
            // The tree and its state are built even without a clip; the clip list further down is
            // then empty and the state has nothing to play.
            BlendTreeConstant* tree = BuildSingleClipBlendTree(0xA, arena);
            StateConstant* state =
                CreateStateConstant(nullptr, 0, 1.0f, ikOnFeet, false, 0.0f, &tree, 1, 0xA, 0xA, 0, true, arena);
            machines.push_back(CreateStateMachineConstant(&state, 1, 0, nullptr, 0, 1, arena));
            // The size is read before the new element is appended, so the first layer gets index
            // 0, the second 1, and so on.
            layers.push_back(BuildLayerConstant(std::uint32_t(layers.size()), 0, arena));
            layers.back()->m_IKPass = ikPass;
            // Full weight, so that the upper layers count as much as the first.
            layers.back()->m_DefaultWeight = 1.0f;
        }
        std::vector<PPtr<AnimationClip>> clips;
        if (clip != nullptr)
            clips.emplace_back(clip);
        // No parameters at all, but the controller constant still takes the array and the values
        // created from it.
        ValueArrayConstant* parameters = CreateValueArrayConstant(kValueFloat, 0, arena);
        auto* controller = MORVO_NEW(AnimatorController, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(controller);
        controller->SetControllerConstant(BuildControllerConstant(std::uint32_t(layers.size()), layers.data(),
                                                                  std::uint32_t(machines.size()), machines.data(),
                                                                  parameters, CreateValueArray(*parameters, arena),
                                                                  arena),
                                          {}, clips);
        return controller;
    }

    // Four layers, three of them with an IK pass.
    AnimatorController* LayeredController()
    {
        auto* controller = MORVO_NEW(AnimatorController, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(controller);
        // The clip list is empty, so the humanoids using this controller are moved by the goals
        // their scripts set, not by a clip.
        controller->SetControllerConstant(MakeTestController(arena), {{0x4001, "Base"}, {0x4003, "Wave"}}, {});
        return controller;
    }

    Transform* Child(const char* name, Transform* parent, const Vector3f& position = Vector3f())
    {
        return MakeBoneTransform(name, parent, position);
    }

    // A game object with an animator (and a script receiving its messages), named "<scene>:<name>"
    // at the top of the scene; below a parent, its name is part of the parent's clip paths.
    Animator* Character(int scene, const std::string& name, Transform* parent = nullptr)
    {
        // A nested object keeps its plain name because the parent's clip binds "Inner/Hand"; with
        // a scene prefix that path would not match.
        const std::string full = parent != nullptr ? name : std::to_string(scene) + ":" + name;
        Morvo::GameObject* gameObject =
            MakeGameObject(full.c_str(), {ClassID::Transform, ClassID::Animator, ClassID::MonoBehaviour});
        auto* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        transform->Reset();
        // false keeps the local values that Reset has just set, so the child sits at its parent's
        // origin.
        if (parent != nullptr)
            transform->SetParent(parent, false);
        auto* script = static_cast<RecordingComponent*>(gameObject->FindComponentByClassID(ClassID::MonoBehaviour));
        // Both interests are set on every character, so whether a message comes depends on its
        // controller and mode, not on the script.
        script->interest = Morvo::kInterestAnimatorIK | Morvo::kInterestAnimatorMove;
        // The interest was changed directly on the component, so the game object has to gather it
        // again before messages reach the script.
        gameObject->UpdateMessageInterest();
        // Entered under the plain name in either case. Making a second character of the same name
        // in one scene replaces the entry, and deeds then find the newer one.
        g_SceneObjects[scene][name] = gameObject->GetInstanceID();
        return gameObject->QueryComponent<Animator>();
    }

    // A humanoid avatar for the rig under root.
    Avatar* HumanAvatar(Morvo::GameObject& root, HumanDescription& description)
    {
        // Fills the skeleton part of a description whose human bones RigBiped has already
        // supplied, so the rig has to exist first.
        DescribeSkeleton(*static_cast<Transform*>(root.GetTransformComponent()), description);
        auto* avatar = MORVO_NEW(Avatar, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(avatar);
        // BuildAvatar reports its errors as text, so an empty string means success.
        EXPECT_TRUE(AvatarBuilder::BuildAvatar(*avatar, root, description, AvatarBuilder::kBuildHumanoid,
                                               AvatarBuilder::kFilterBySkeleton)
                        .empty());
        EXPECT_TRUE(avatar->IsHuman());
        return avatar;
    }

    // The scene's animators still alive, in the order they were made.
    std::vector<Animator*> Batch(const std::vector<std::int32_t>& ids)
    {
        // The batch keeps the order of ids, whatever that order is, and drops the IDs whose object
        // is gone. The IDs must be those of animators, since the cast is not checked.
        std::vector<Animator*> batch;
        for (std::int32_t id : ids)
            if (Object* object = InstanceIDToObject(id))
                batch.push_back(static_cast<Animator*>(object));
        return batch;
    }

    // Runs the two halves of a frame in two calls, as the player loop does: the first with only
    // the first flag set, the second with only the second.
    void Update(const std::vector<std::int32_t>& ids, float deltaTime, float unscaledDeltaTime)
    {
        std::vector<Animator*> batch = Batch(ids);
        UpdateAnimators(batch.data(), int(batch.size()), deltaTime, true, false, unscaledDeltaTime);
        // Built again because scripts run during the first half and may destroy animators;
        // pointers from the first batch could then refer to freed objects.
        batch = Batch(ids);
        UpdateAnimators(batch.data(), int(batch.size()), deltaTime, false, true, unscaledDeltaTime);
    }

    // Holds the constants of avatars and controllers made by the tests; PositionClip and HideClip
    // do not use it.
    BlobBlockAllocator arena;
    AnimationEventDelivery previousDelivery = nullptr;
};

// Every local position and rotation under the transform, children in order, as raw bits.
void CollectPose(Transform& transform, std::vector<std::uint32_t>& bits)
{
    const Vector3f p = transform.GetLocalPosition();
    const Quaternionf q = transform.GetLocalRotation();
    // Raw bits make the comparison exact. A difference in the last bit or in the sign of a zero
    // shows up, and a NaN equals a NaN of the same bits, which it would not as a float.
    for (float value : {p.x, p.y, p.z, q.x, q.y, q.z, q.w})
    {
        std::uint32_t raw = 0;
        std::memcpy(&raw, &value, sizeof(raw));
        bits.push_back(raw);
    }
    // Parent before children, depth first, so two hierarchies of the same shape give lists that
    // can be compared position by position.
    for (int i = 0; i < transform.GetChildCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            CollectPose(*child, bits);
}

// Both scenes get the same objects, deltas and deeds, so a difference in the collected bits can
// only come from how the update was carried out. Each frame is compared, so the first diverging
// one is reported.
TEST_F(AnimatorFrameTest, JobGroupsEndEveryFrameInTheStateTheOrderedRunReaches)
{
    // Generic walkers with a moving hand (one on unscaled time, one culled), a nested pair animating
    // one hand, an optimized hierarchy keeping its pose, and three humanoids whose scripts reach for
    // goals in three IK passes. Scripts destroy, disable and deactivate animators from IK passes,
    // root-motion receivers and clip events.
    std::vector<std::array<float, 3>> walk;
    // Eleven samples over one second. Frame 4, for example, is (0.4, 1.5, -0.8), as 4 % 3 is 1.
    // The y curve jumps about, so a wrong sample time shows at once.
    for (int f = 0; f <= 10; ++f)
        walk.push_back({0.1f * float(f), 1.0f + 0.5f * float(f % 3), -0.2f * float(f)});
    AnimationClip* walkClip = PositionClip(Crc32OfString("Hand"), walk);
    AnimationEvent step;
    // Lies between two samples and, at steps of 0.1, between two frames: an animator at speed 1
    // passes it on the way from 0.2 to 0.3.
    step.time = 0.25f;
    step.functionName = "Step";
    walkClip->AddEvent(step);
    AnimatorController* walker = SingleClipController(walkClip);
    // Together with the next line, two animators bind the same hand with different constants, so
    // the order of their writes decides the result.
    AnimatorController* outer = SingleClipController(PositionClip(Crc32OfString("Inner/Hand"), {{{1.0f, 2.0f, 3.0f}}}));
    AnimatorController* inner = SingleClipController(PositionClip(Crc32OfString("Hand"), {{{4.0f, 5.0f, 6.0f}}}));
    AnimatorController* layered = LayeredController();
    // Built from the first humanoid and then shared by all six, in both scenes.
    Avatar* avatar = nullptr;
    // A chain of three nodes (identifiers 1, 2, 3) whose node 2 walks.
    Skeleton* chain = MakeGenericChain(3, arena);
    SkeletonPose* rest = CreateSkeletonPose(*chain, arena);
    auto* chainAvatar = MORVO_NEW(Avatar, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndRegisterInstanceID(chainAvatar);
    // The chain serves as skeleton and the same rest pose is passed twice; there is no human part,
    // so the avatar is generic.
    chainAvatar->SetAvatarConstant(CreateAvatarConstant(chain, rest, rest, nullptr, nullptr, -1, xform(), arena),
                                   AvatarTOS());
    // The path 2 is the identifier of the chain's middle node, not a hash of a name.
    AnimatorController* chainWalker = SingleClipController(PositionClip(2, walk));
    // One ID for each scene, in scene order, so it can be indexed by scene later.
    std::vector<std::int32_t> optimized;

    std::vector<std::int32_t> ids[2];
    std::vector<Transform*> roots[2];
    for (int scene = 0; scene < 2; ++scene)
    {
        // Different speeds let the walkers reach the clip event in different frames. With a delta
        // of 0.1, G0 moves on by 0.1 a frame, G1 by 0.05 and G2 by 0.2.
        const float speeds[] = {1.0f, 0.5f, 2.0f, 1.0f, 1.5f, 1.25f};
        for (int g = 0; g < 6; ++g)
        {
            Animator* animator = Character(scene, "G" + std::to_string(g));
            Child("Hand", static_cast<Transform*>(animator->GetGameObject()->GetTransformComponent()));
            animator->SetApplyRootMotion(false);
            animator->SetSpeed(speeds[g]);
            // Takes the unscaled delta of 0.05, so mixing up the two deltas would move it at twice
            // its pace.
            if (g == 3)
                animator->SetUpdateMode(Animator::kUpdateUnscaledTime);
            if (g == 5)
                animator->SetCullingMode(Animator::kCullingBasedOnRenderers);
            animator->SetRuntimeAnimatorController(walker);
        }
        Animator* nestOuter = Character(scene, "N0");
        auto* outerTransform = static_cast<Transform*>(nestOuter->GetGameObject()->GetTransformComponent());
        Animator* nestInner = Character(scene, "Inner", outerTransform);
        Child("Hand", static_cast<Transform*>(nestInner->GetGameObject()->GetTransformComponent()));
        // Set when "Inner" and its hand are both in place, so that the path "Inner/Hand" can be
        // found.
        nestOuter->SetRuntimeAnimatorController(outer);
        nestInner->SetRuntimeAnimatorController(inner);
        Animator* optimizedAnimator = Character(scene, "O0");
        // Without a transform hierarchy the animated chain has no Transforms to compare, so its
        // pose is read from GetSkeletonPoseOutput further down.
        optimizedAnimator->SetHasTransformHierarchy(false);
        optimizedAnimator->SetAvatar(chainAvatar);
        optimizedAnimator->SetRuntimeAnimatorController(chainWalker);
        optimized.push_back(optimizedAnimator->GetInstanceID());
        for (int h = 0; h < 3; ++h)
        {
            Animator* animator = Character(scene, "H" + std::to_string(h));
            Morvo::GameObject& gameObject = *animator->GetGameObject();
            HumanDescription description;
            // Only the first rig fills in a description; the others just get their bones, since
            // they use the finished avatar.
            RigBiped(static_cast<Transform*>(gameObject.GetTransformComponent()), avatar == nullptr ? &description : nullptr);
            if (avatar == nullptr)
                avatar = HumanAvatar(gameObject, description);
            animator->SetAvatar(avatar);
            animator->SetRuntimeAnimatorController(layered);
        }
        // The map is sorted by name, so both scenes get the same batch order: G0 to G5, H0 to H2,
        // Inner, N0, O0. Inner thus comes before its parent N0, and N0's value for the hand is the
        // later one.
        for (const auto& named : g_SceneObjects[scene])
        {
            auto* gameObject = static_cast<Morvo::GameObject*>(InstanceIDToObject(named.second));
            roots[scene].push_back(static_cast<Transform*>(gameObject->GetTransformComponent()));
            if (Animator* animator = gameObject->QueryComponent<Animator>())
            {
                // An unbound animator would leave its pose alone in both scenes, and the
                // comparison would pass without testing it.
                ASSERT_TRUE(animator->IsBound()) << named.first;
                ids[scene].push_back(animator->GetInstanceID());
            }
        }
    }
    g_Deeds = {
        {2, "H0", "ik0", "destroy", "G1"},     // a generic animator whose write job is still to come
        {3, "G0", "move", "disable", "G2"},    // stays bound: the frame goes on for it
        {3, "G0", "move", "deactivate", "G4"}, // unbound between the root motions
        {-1, "G0", "event", "destroy", "H1"},  // a humanoid, before the second half
        {5, "H2", "ik2", "destroy", "H2"},     // itself, between the IK passes
        {6, "H0", "ik0", "destroy", "Inner"},  // the nested animator and the hand its parent writes
        {-1, "G3", "event", "destroy", "G3"},  // itself, from its own clip event
        {7, "G5", "move", "destroy", "G5"},    // itself, from its root motion (culled: no second half)
        {8, "H0", "ik3", "destroy animator", "N0"}, // the component alone, its hierarchy stays
    };

    JobScheduler scheduler(3);
    // The counters only ever matter as differences, because earlier updates may already have
    // raised them.
    const AnimatorJobCounters before = GetAnimatorJobCounters();
    std::vector<std::uint32_t> firstHand;
    // The loop variables are the globals themselves, so the scripts see the current frame and
    // scene without further steps.
    for (g_Frame = 0; g_Frame < 14; ++g_Frame)
    {
        for (g_Scene = 0; g_Scene < 2; ++g_Scene)
        {
            if (g_Scene == 0)
                SetAnimatorJobScheduler(nullptr);
            else
                SetAnimatorJobScheduler(&scheduler, 0.0f);
            // Taken for each scene, so the groups opened for the other scene do not count against
            // the ordered run.
            const AnimatorJobCounters start = GetAnimatorJobCounters();
            Update(ids[g_Scene], 0.1f, 0.05f);
            if (g_Scene == 0)
            {
                EXPECT_EQ(GetAnimatorJobCounters().groups, start.groups) << "the ordered run opens no group";
            }
        }
        // The scene loop leaves g_Scene at 2, which is no valid index, so the maps are indexed
        // directly here and g_Scene is set back to 1 before SceneObject is used.
        std::vector<std::uint32_t> poses[2];
        for (int scene = 0; scene < 2; ++scene)
        {
            for (const auto& named : g_SceneObjects[scene])
            {
                Object* object = InstanceIDToObject(named.second);
                // The leading 1 or 0 records whether the object still exists, so an object
                // destroyed in one scene only is noticed too.
                poses[scene].push_back(object != nullptr ? 1u : 0u);
                if (object != nullptr)
                    CollectPose(*static_cast<Transform*>(static_cast<Morvo::GameObject*>(object)->GetTransformComponent()),
                                poses[scene]);
            }
        }
        // Stops the test at the first difference, since the later frames would only repeat it.
        ASSERT_EQ(poses[0], poses[1]) << "frame " << g_Frame;
        const SkeletonPose* kept[2] = {};
        for (int scene = 0; scene < 2; ++scene)
            kept[scene] = static_cast<Animator*>(InstanceIDToObject(optimized[std::size_t(scene)]))->GetSkeletonPoseOutput();
        ASSERT_TRUE(kept[0] != nullptr && kept[1] != nullptr);
        // Equal counts come first because the byte comparison below takes its length from the
        // first pose alone.
        ASSERT_EQ(kept[0]->m_Count, kept[1]->m_Count);
        EXPECT_EQ(std::memcmp(kept[0]->m_X.Get(), kept[1]->m_X.Get(), sizeof(xform) * kept[0]->m_Count), 0)
            << "frame " << g_Frame;
        // The walkers really move: the compared values change from frame to frame.
        g_Scene = 1;
        std::vector<std::uint32_t> hand;
        // No deed has G0 as its victim, so it exists in each frame and can be looked up without a
        // check.
        CollectPose(*static_cast<Transform*>(SceneObject("G0")->GetTransformComponent()), hand);
        if (g_Frame == 0)
        {
            firstHand = hand;
        }
        else if (g_Frame == 4)
        {
            EXPECT_NE(hand, firstHand);
        }
    }
    const AnimatorJobCounters after = GetAnimatorJobCounters();
    // 14 frames of more than 4 groups each means more than 56 in all, so the steps have been split
    // and not run as a single group.
    EXPECT_GT(after.groups, before.groups + 14 * 4) << "each frame runs its steps as groups";
    EXPECT_GT(after.orderedWrites, before.orderedWrites) << "the nested pair writes in order";
    EXPECT_GT(g_IKMessages, 0);
    for (int scene = 0; scene < 2; ++scene)
    {
        g_Scene = scene;
        for (const char* gone : {"G1", "G3", "G5", "H1", "H2", "Inner"})
            EXPECT_EQ(SceneObject(gone), nullptr) << gone;
        // The deed in frame 8 removed only the component, so the object must still be found while
        // its animator is not.
        EXPECT_EQ(SceneObject("N0")->QueryComponent<Animator>(), nullptr);
        EXPECT_FALSE(SceneObject("G2")->QueryComponent<Animator>()->GetEnabled());
        EXPECT_FALSE(SceneObject("G4")->IsActive());
    }
}

// The shared hand is the point where two parallel writes would conflict. The batch is run in both
// orders, because a single order could come out right by chance.
TEST_F(AnimatorFrameTest, AnimatorsWritingOneTransformKeepTheBatchOrderUnderJobs)
{
    // outer (path "Inner/Hand" = 1, 2, 3) and its child inner ("Hand" = 4, 5, 6) both bind the hand;
    // two bystanders make the write groups parallel.
    AnimatorController* outer = SingleClipController(PositionClip(Crc32OfString("Inner/Hand"), {{{1.0f, 2.0f, 3.0f}}}));
    AnimatorController* inner = SingleClipController(PositionClip(Crc32OfString("Hand"), {{{4.0f, 5.0f, 6.0f}}}));
    AnimatorController* bystander = SingleClipController(PositionClip(Crc32OfString("Hand"), {{{7.0f, 8.0f, 9.0f}}}));
    Animator* outerAnimator = Character(0, "Outer");
    auto* outerTransform = static_cast<Transform*>(outerAnimator->GetGameObject()->GetTransformComponent());
    Animator* innerAnimator = Character(0, "Inner", outerTransform);
    Transform* hand = Child("Hand", static_cast<Transform*>(innerAnimator->GetGameObject()->GetTransformComponent()));
    outerAnimator->SetRuntimeAnimatorController(outer);
    innerAnimator->SetRuntimeAnimatorController(inner);
    // Each bystander has a hand of its own, so its write does not depend on another animator.
    Animator* others[2] = {};
    Transform* otherHands[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        others[i] = Character(0, "Other" + std::to_string(i));
        otherHands[i] = Child("Hand", static_cast<Transform*>(others[i]->GetGameObject()->GetTransformComponent()));
        others[i]->SetRuntimeAnimatorController(bystander);
    }

    JobScheduler scheduler(3);
    // A minimum of 0 lets even a batch of four be handed to the workers.
    SetAnimatorJobScheduler(&scheduler, 0.0f);
    struct Case
    {
        const char* name;
        Animator* first;
        Animator* second;
        // The x of the animator that comes second in the pair: 4 for inner, 1 for outer.
        float x;
    };
    const Case cases[] = {{"outer then inner", outerAnimator, innerAnimator, 4.0f},
                          {"inner then outer", innerAnimator, outerAnimator, 1.0f}};
    for (const Case& c : cases)
    {
        for (int frame = 0; frame < 3; ++frame)
        {
            // Puts the hand back to the origin, so the value checked below must have been written
            // in this frame.
            hand->SetLocalPosition(Vector3f());
            const AnimatorJobCounters before = GetAnimatorJobCounters();
            // The two that share the hand are kept apart by a bystander, so their order has to
            // hold even when they are not neighbours.
            Animator* batch[] = {c.first, others[0], c.second, others[1]};
            // Both flags are set, so one call runs the whole frame.
            UpdateAnimators(batch, 4, 0.1f, true, true, 0.0f);
            const AnimatorJobCounters after = GetAnimatorJobCounters();
            EXPECT_EQ(hand->GetLocalPosition().x, c.x) << c.name << ": the later one in the batch wins";
            EXPECT_EQ(otherHands[1]->GetLocalPosition().y, 8.0f) << c.name;
            // Exactly 2: the pair that shares the hand is written in order, and the bystanders
            // stay out of that count.
            EXPECT_EQ(after.orderedWrites - before.orderedWrites, 2) << c.name;
            EXPECT_GT(after.groups, before.groups) << c.name;
        }
    }

    // Animators without a controller bind nothing: no group, no message.
    Animator* idle[3] = {};
    for (int i = 0; i < 3; ++i)
        idle[i] = Character(0, "Idle" + std::to_string(i));
    const AnimatorJobCounters before = GetAnimatorJobCounters();
    UpdateAnimators(idle, 3, 0.1f, true, true, 0.0f);
    EXPECT_EQ(GetAnimatorJobCounters().groups, before.groups);
    EXPECT_EQ(g_IKMessages, 0);
}
// Runs the frame with two victims. In the first case A's hand destroys B0, whose turn is still to
// come, and in the second its own A1.
TEST_F(AnimatorFrameTest, AScriptReachedByTheWritesNotificationsMayDestroyAnimatorsOfTheBatch)
{
    // The first walker's hand carries a script that hears its transform change: the finish step's
    // notifications run it, and it destroys a later animator of the batch or its own.
    AnimatorController* walker = SingleClipController(PositionClip(Crc32OfString("Hand"), {{{1.0f, 2.0f, 3.0f}}}));
    // The survivor is an animator of the same batch that must still get its whole write: C0 after
    // the loss of B0, B1 after the loss of A1.
    const struct
    {
        const char* victim;
        const char* survivor;
    } cases[] = {{"B0", "C0"}, {"A1", "B1"}};
    for (int c = 0; c < 2; ++c)
    {
        std::vector<Animator*> batch;
        std::map<std::string, Transform*> hands;
        for (const char* letter : {"A", "B", "C"})
        {
            // The case number keeps the names apart, because the characters of the first case are
            // still in the scene during the second.
            const std::string name = letter + std::to_string(c);
            batch.push_back(Character(0, name));
            auto* root = static_cast<Transform*>(batch.back()->GetGameObject()->GetTransformComponent());
            if (letter[0] == 'A')
            {
                Morvo::GameObject* hand = MakeGameObject("Hand", {ClassID::Transform, ClassID::MonoBehaviour});
                hands[name] = static_cast<Transform*>(hand->GetTransformComponent());
                hands[name]->Reset();
                hands[name]->SetParent(root, false);
                // The interest is set by hand because this object is not made by Character; only
                // the hand of the first walker listens.
                static_cast<RecordingComponent*>(hand->FindComponentByClassID(ClassID::MonoBehaviour))->interest =
                    Morvo::kInterestTransformChanged;
                hand->UpdateMessageInterest();
            }
            else
            {
                hands[name] = Child("Hand", root);
            }
            batch.back()->SetRuntimeAnimatorController(walker);
        }
        // The hand is matched by its own name alone; it has no entry in g_SceneObjects, which only
        // a victim needs.
        g_Deeds = {{-1, "Hand", "changed", "destroy", cases[c].victim}};
        UpdateAnimators(batch.data(), 3, 0.1f, true, true, 0.0f);
        EXPECT_EQ(SceneObject(cases[c].victim), nullptr) << cases[c].victim;
        // The value is 3 only if the write also reached the survivor; its hand started at the
        // origin.
        EXPECT_EQ(hands[cases[c].survivor]->GetLocalPosition().z, 3.0f) << cases[c].survivor;
    }
}

TEST_F(AnimatorFrameTest, AScriptReachedByTheWritesNotificationsMayUnbindItsOwnAnimator)
{
    // The hand's script hears its transform change and takes the animator's binding away (with the
    // transform bindings and pose the rest of the notifications would read); its game object
    // stays. In an optimized hierarchy the hand is an exposed Transform placed at its bone.
    g_SwapController = SingleClipController(PositionClip(Crc32OfString("Hand"), {{{4.0f, 5.0f, 6.0f}}}));
    // Both kinds of hierarchy are combined with both deeds, four runs in all.
    for (bool optimized : {false, true})
    {
        for (const char* deed : {"destroy animator", "swap controller"})
        {
            SCOPED_TRACE(std::string(deed) + (optimized ? " optimized" : ""));
            // The character is named after the deed, so the same string serves as deed and victim
            // in the table below.
            Animator* animator = Character(0, deed);
            Morvo::GameObject& character = *animator->GetGameObject();
            auto* root = static_cast<Transform*>(character.GetTransformComponent());
            Morvo::GameObject* hand = MakeGameObject("Hand", {ClassID::Transform, ClassID::MonoBehaviour});
            auto* handTransform = static_cast<Transform*>(hand->GetTransformComponent());
            handTransform->Reset();
            handTransform->SetParent(root, false);
            static_cast<RecordingComponent*>(hand->FindComponentByClassID(ClassID::MonoBehaviour))->interest =
                Morvo::kInterestTransformChanged;
            hand->UpdateMessageInterest();
            if (optimized)
            {
                // Built from the character's own hierarchy when the hand is already its child, so
                // the skeleton contains the hand.
                auto* avatar = MORVO_NEW(Avatar, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
                Object::AllocateAndRegisterInstanceID(avatar);
                ASSERT_TRUE(AvatarBuilder::BuildAvatar(*avatar, character, HumanDescription(),
                                                       AvatarBuilder::kBuildGeneric, 0)
                                .empty());
                animator->SetAvatar(avatar);
                animator->SetHasTransformHierarchy(false);
            }
            // Comes after the avatar and the hierarchy mode, so the animator is bound in its final
            // setup.
            animator->SetRuntimeAnimatorController(
                SingleClipController(PositionClip(Crc32OfString("Hand"), {{{1.0f, 2.0f, 3.0f}}})));
            g_Deeds = {{-1, "Hand", "changed", deed, deed}};
            Update({animator->GetInstanceID()}, 0.1f, 0.1f);
            // Makes sure the game object is still the same one before the reference to it is used
            // again.
            ASSERT_EQ(SceneObject(deed), &character);
            Animator* after = character.QueryComponent<Animator>();
            EXPECT_TRUE(after == nullptr || after->GetRuntimeAnimatorController() == g_SwapController);
            // The old controller gives 3 and the swapped one 6, so this also shows that the new
            // binding wrote nothing in the frame of the swap.
            EXPECT_EQ(handTransform->GetLocalPosition().z, 3.0f);
            DestroyObjectImmediate(&character);
        }
    }
}

// Work is estimated as the number of animators times the cost of a step, so the test derives its
// batch sizes from the same constants the update uses and stays valid when these are tuned.
TEST_F(AnimatorFrameTest, StepsWithLessWorkThanTheMinimumStayOnTheCallingThread)
{
    // Generic walkers moving one hand: only evaluating enough of them goes to workers (writing them
    // is too little work). Humanoids with one IK layer and no clip: only posing enough of them does.
    auto least = [](AnimatorStep step, bool humanoid, std::uint32_t transforms) {
        // The smallest count whose total cost reaches the minimum. With a minimum of 10 and a cost
        // of 3 it would be 4, because three animators only add up to 9.
        return int(std::ceil(kAnimatorMinimumJobWork / AnimatorJobCost(step, humanoid, transforms)));
    };
    const int walkers = least(AnimatorStep::kEvaluate, false, 1);
    const int humans = least(AnimatorStep::kHumanPose, true, 0);
    // These three checks make sure that, at the chosen counts, the other steps stay below the
    // minimum. Otherwise the expected single group would be wrong through no error of the update.
    ASSERT_LT(float(walkers) * AnimatorJobCost(AnimatorStep::kWrite, false, 1), kAnimatorMinimumJobWork);
    ASSERT_LT(float(humans) * AnimatorJobCost(AnimatorStep::kEvaluate, true, 0), kAnimatorMinimumJobWork);
    ASSERT_LT(float(humans) * AnimatorJobCost(AnimatorStep::kIK, true, 0), kAnimatorMinimumJobWork);

    AnimatorController* walker = SingleClipController(PositionClip(Crc32OfString("Hand"), {{{1.0f, 2.0f, 3.0f}}}));
    std::vector<Animator*> generic;
    std::vector<Transform*> hands;
    // One hand for each walker, matching the one transform the cost was computed for.
    for (int i = 0; i < walkers; ++i)
    {
        generic.push_back(Character(0, "W" + std::to_string(i)));
        hands.push_back(Child("Hand", static_cast<Transform*>(generic.back()->GetGameObject()->GetTransformComponent())));
        generic.back()->SetRuntimeAnimatorController(walker);
    }
    AnimatorController* oneIKLayer = IKLayersController({true});
    Avatar* avatar = nullptr;
    std::vector<Animator*> humanoids;
    for (int i = 0; i < humans; ++i)
    {
        humanoids.push_back(Character(0, "H" + std::to_string(i)));
        Morvo::GameObject& gameObject = *humanoids.back()->GetGameObject();
        HumanDescription description;
        RigBiped(static_cast<Transform*>(gameObject.GetTransformComponent()), avatar == nullptr ? &description : nullptr);
        if (avatar == nullptr)
            avatar = HumanAvatar(gameObject, description);
        humanoids.back()->SetAvatar(avatar);
        humanoids.back()->SetRuntimeAnimatorController(oneIKLayer);
    }

    JobScheduler scheduler(3);
    // No minimum is passed, unlike in the other tests, so the default threshold is what is being
    // tested.
    SetAnimatorJobScheduler(&scheduler);
    struct Case
    {
        std::vector<Animator*>* animators;
        // How many animators are taken from the front of the list; one below the threshold and
        // exactly at it are the cases that matter.
        int count;
        int jobs; // handed to the scheduler
    } cases[] = {{&generic, 2, 0},           {&generic, walkers - 1, 0}, {&generic, walkers, walkers},
                 {&humanoids, humans - 1, 0}, {&humanoids, humans, humans}};
    for (const Case& c : cases)
    {
        // Clears the result of the case before, so that the hands outside the batch can be checked
        // for being left alone.
        for (Transform* hand : hands)
            hand->SetLocalPosition(Vector3f());
        const AnimatorJobCounters before = GetAnimatorJobCounters();
        UpdateAnimators(c.animators->data(), c.count, 0.1f, true, true, 0.0f);
        const AnimatorJobCounters after = GetAnimatorJobCounters();
        // Exactly one group, which means that only the expensive step was handed out and the
        // others stayed on the calling thread.
        EXPECT_EQ(after.groups - before.groups, c.jobs > 0 ? 1 : 0) << c.count;
        // One job for each animator of the batch.
        EXPECT_EQ(after.jobs - before.jobs, c.jobs) << c.count;
        if (c.animators == &generic)
        {
            // Goes through all walkers, not just the batch: those in it must reach 3 with or
            // without workers, and those beyond it must stay at 0.
            for (int i = 0; i < walkers; ++i)
                EXPECT_EQ(hands[std::size_t(i)]->GetLocalPosition().z, i < c.count ? 3.0f : 0.0f) << c.count << " " << i;
        }
    }
}

// The log tells the two possible orders apart: going through one animator at a time would give
// Three0, Three2, One0 for the reversed batch.
TEST_F(AnimatorFrameTest, IKPassesGoLayerByLayerThroughTheHumanoidsThatHaveTheLayer)
{
    // "One" plays a controller of one layer, "Three" one of three whose middle layer has no IK pass.
    Avatar* avatar = nullptr;
    Animator* one = nullptr;
    Animator* three = nullptr;
    // Iterates over the addresses of the two variables, so the loop fills them while it tells them
    // apart.
    for (Animator** made : {&one, &three})
    {
        *made = Character(0, made == &one ? "One" : "Three");
        Morvo::GameObject& gameObject = *(*made)->GetGameObject();
        HumanDescription description;
        RigBiped(static_cast<Transform*>(gameObject.GetTransformComponent()), avatar == nullptr ? &description : nullptr);
        if (avatar == nullptr)
            avatar = HumanAvatar(gameObject, description);
        (*made)->SetAvatar(avatar);
    }
    one->SetRuntimeAnimatorController(IKLayersController({true}));
    three->SetRuntimeAnimatorController(IKLayersController({true, false, true}));
    JobScheduler scheduler(3);
    // The cast gives both list elements the same type; a bare nullptr would keep the list type
    // from being deduced.
    for (JobScheduler* chosen : {static_cast<JobScheduler*>(nullptr), &scheduler})
    {
        SetAnimatorJobScheduler(chosen, 0.0f);
        g_IKLog.clear();
        Animator* batch[] = {one, three};
        UpdateAnimators(batch, 2, 0.1f, true, true, 0.0f);
        // Layer 0 goes through both in batch order, layer 1 has no pass, and layer 2 exists only
        // in "Three".
        EXPECT_EQ(g_IKLog, (std::vector<std::string>{"One0", "Three0", "Three2"}));
        g_IKLog.clear();
        // With the batch turned round, the order within layer 0 changes while layer 2 still comes
        // last.
        Animator* reversed[] = {three, one};
        UpdateAnimators(reversed, 2, 0.1f, true, true, 0.0f);
        EXPECT_EQ(g_IKLog, (std::vector<std::string>{"Three0", "One0", "Three2"}));
    }
}

TEST_F(AnimatorFrameTest, AGoalThatIsNotANumberOnceLeavesStabilizedFeetWhole)
{
    // Stabilized feet start each frame from the foot the last one reached: a script's right-foot
    // goal that is not a number in frame 2 must not stay in the pose for the frames after it.
    Animator* animator = Character(0, "Walker");
    Morvo::GameObject& gameObject = *animator->GetGameObject();
    HumanDescription description;
    RigBiped(static_cast<Transform*>(gameObject.GetTransformComponent()), &description);
    animator->SetAvatar(HumanAvatar(gameObject, description));
    // The last argument turns on the state's foot IK.
    animator->SetRuntimeAnimatorController(IKLayersController({true}, nullptr, true));
    animator->SetStabilizeFeet(true);
    // Frame 2 leaves two frames before the bad goal and three after it, enough for a stored value
    // to come back.
    g_Deeds = {{2, "Walker", "ik0", "lose right foot", "Walker"}};
    const std::vector<std::int32_t> ids{animator->GetInstanceID()};
    for (g_Frame = 0; g_Frame < 6; ++g_Frame)
        Update(ids, 0.1f, 0.1f);
    std::vector<std::uint32_t> bits;
    CollectPose(*static_cast<Transform*>(gameObject.GetTransformComponent()), bits);
    for (std::uint32_t raw : bits)
    {
        // CollectPose returns bits, so each one is turned back into a float before the check.
        float value = 0.0f;
        std::memcpy(&value, &raw, sizeof(value));
        ASSERT_TRUE(std::isfinite(value));
    }
    // The transforms alone are not enough, because the foot kept for the next frame is stored
    // apart from them.
    const xform& stored = animator->GetAvatarMemory()->m_RightFootX;
    EXPECT_TRUE(std::isfinite(stored.t.x) && std::isfinite(stored.q.w));
}

// What the script on "Lamp" does when the animation switches its object off: "destroy" the
// animator or "swap" its controller.
const char* g_OnLampOff = nullptr;
// An ID and not a pointer, so that the hook finds nothing once it has destroyed the animator.
std::int32_t g_LampAnimator = 0;

// The hook is not bound to one object, so it picks out the deactivation of "Lamp" itself and
// ignores everything else.
void LampSwitchedOff(RecordingComponent& component, const char* event)
{
    Morvo::GameObject* gameObject = component.GetGameObject();
    Object* object = InstanceIDToObject(g_LampAnimator);
    // The object is tested for null first, as the name is read from it next.
    if (gameObject == nullptr || std::strcmp(gameObject->GetName(), "Lamp") != 0 ||
        std::strcmp(event, "deactivate") != 0 || object == nullptr)
        return;
    auto* animator = static_cast<Animator*>(object);
    if (std::strcmp(g_OnLampOff, "destroy") == 0)
        DestroyObjectImmediate(animator);
    else
        animator->SetRuntimeAnimatorController(g_SwapController);
}

// In both runs the lamp goes off first and its script then ends the binding in the middle of the
// write, so the flag, which comes second, must stay on.
TEST_F(AnimatorFrameTest, AScriptSwitchedOffByTheAnimationMayEndItsAnimatorsWrite)
{
    // The animation switches "Lamp" off, then "Flag"; the lamp's script ends the animator's
    // binding, whose records and values the rest of the write would read.
    SetSceneEventHook(&LampSwitchedOff);
    for (const char* deed : {"destroy", "swap"})
    {
        SCOPED_TRACE(deed);
        g_OnLampOff = deed;
        Animator* animator = Character(0, deed);
        Transform* root = static_cast<Transform*>(animator->GetGameObject()->GetTransformComponent());
        // Only the lamp has a MonoBehaviour and can report its deactivation; the flag merely shows
        // how far the write went.
        Morvo::GameObject* lamp = MakeGameObject("Lamp", {ClassID::Transform, ClassID::MonoBehaviour});
        Morvo::GameObject* flag = MakeGameObject("Flag", {ClassID::Transform});
        for (Morvo::GameObject* child : {lamp, flag})
            static_cast<Transform*>(child->GetTransformComponent())->SetParent(root, false);
        // The new controller would switch the flag off as well, so a flag that is still on also
        // proves that the new binding was not written in this frame.
        g_SwapController = SingleClipController(HideClip({"Flag"}));
        // The order of the names matters: were "Flag" first, it would be off before the lamp's
        // script ran.
        animator->SetRuntimeAnimatorController(SingleClipController(HideClip({"Lamp", "Flag"})));
        g_LampAnimator = animator->GetInstanceID();
        Update({animator->GetInstanceID()}, 0.1f, 0.1f);
        EXPECT_FALSE(lamp->IsSelfActive());
        EXPECT_TRUE(flag->IsSelfActive()) << "the write ended with its binding";
    }
    // The hook is global and TearDown does not clear it, so the test does.
    SetSceneEventHook(nullptr);
}

// A time manager on a clock the test sets; it leaves its slot when the test ends.
class TestClock final : public FrameClock
{
public:
    double Now() override { return now; }
    // Returns at once and leaves the clock alone, so time moves only when a test changes now.
    void Sleep(double) override {}
    double now = 10.0;
};

// The time manager the player-loop hooks read while a test runs. Both the slot and the clock
// pointer are cleared again by the destructor.
struct TimeManagerInSlot
{
    TimeManagerInSlot()
    {
        time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
        time->Reset();
        time->SetFrameClock(&clock);
        // Called when the test clock is already installed, so that the manager starts counting
        // from its time of 10.0.
        time->ResetTime();
        SetManagerInContext(kTimeManagerSlot, time);
    }
    ~TimeManagerInSlot()
    {
        // The clock is a member and ends with this struct, so the manager must not keep pointing
        // to it.
        time->SetFrameClock(nullptr);
        SetManagerInContext(kTimeManagerSlot, nullptr);
    }
    TestClock clock;
    TimeManager* time = nullptr;
};

TEST_F(AnimatorFrameTest, FrameAndFixedHooksAdvanceEachListByItsDeltaTime)
{
    // The clip lasts exactly 1 second, so a change in normalized time equals the seconds played
    // and can be compared with a delta directly.
    std::vector<std::array<float, 3>> walk;
    for (int f = 0; f <= 10; ++f)
        walk.push_back({0.1f * float(f), 0.0f, 0.0f});
    AnimatorController* walker = SingleClipController(PositionClip(Crc32OfString("Hand"), walk));
    Animator* scaled = Character(0, "Scaled");
    Animator* unscaled = Character(0, "Unscaled");
    Animator* physics = Character(0, "Physics");
    unscaled->SetUpdateMode(Animator::kUpdateUnscaledTime);
    physics->SetUpdateMode(Animator::kUpdateAnimatePhysics);
    for (Animator* animator : {scaled, unscaled, physics})
        animator->SetRuntimeAnimatorController(walker);
    TimeManagerInSlot slot;
    TimeManager& time = *slot.time;
    // Reads layer 0, the only layer these controllers have.
    auto stateTime = [](Animator* animator) {
        AnimatorStateRecord state;
        EXPECT_TRUE(animator->GetAnimatorStateInfo(0, false, state));
        return state.normalizedTime;
    };
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    // The order is that of a real frame: the time manager is updated before the hooks, which take
    // their deltas from it.
    auto frame = [&](double seconds) {
        slot.clock.now += seconds;
        time.Update();
        hooks.animatorUpdate();
        hooks.animatorUpdateAfterLegacy();
    };
    frame(0.0);  // the first frame stands still
    frame(0.02); // a short step
    frame(0.1);
    struct Step
    {
        const char* name;
        float timeScale;
        double seconds;
    };
    // At time scale 0 the normal list still runs on the unscaled delta: unscaled-time animators
    // advance and the others take a delta of 0; nothing runs on a frame without unscaled time.
    const Step steps[] = {{"scale 1", 1.0f, 0.1}, {"scale 0", 0.0f, 0.1}, {"scale 0, no time", 0.0f, 0.0},
                          {"scale 0.5", 0.5f, 0.2}};
    for (const Step& step : steps)
    {
        // Set before the frame, so that the update of the time manager inside it already uses the
        // new scale.
        time.SetTimeScale(step.timeScale);
        const float before[3] = {stateTime(scaled), stateTime(unscaled), stateTime(physics)};
        frame(step.seconds);
        // The expected step is taken from the time manager and not from step.seconds, so a limit
        // it may put on a delta applies to both sides.
        EXPECT_NEAR(stateTime(scaled) - before[0], time.GetDeltaTime(), 1e-5f) << step.name;
        EXPECT_NEAR(stateTime(unscaled) - before[1], time.GetUnscaledDeltaTime(), 1e-5f) << step.name;
        // An exact comparison, since an animator that was not updated must not change at all.
        EXPECT_EQ(stateTime(physics), before[2]) << step.name << ": not on the frame hooks";
    }
    EXPECT_EQ(time.GetTimeScale(), 0.5f);

    // The fixed hooks run the animate-physics list on the fixed step, and only it.
    const float before[3] = {stateTime(scaled), stateTime(unscaled), stateTime(physics)};
    hooks.animatorFixedUpdate();
    hooks.animatorFixedUpdateAfterPhysics();
    EXPECT_NEAR(stateTime(physics) - before[2], time.GetFixedDeltaTime(), 1e-5f);
    // Exact again: the other two lists must not be touched by the fixed hooks.
    EXPECT_EQ(stateTime(scaled), before[0]);
    EXPECT_EQ(stateTime(unscaled), before[1]);
}

// A script that swaps its animator's controller or humanoid avatar from OnAnimatorMove or from a
// clip event binds it again after its evaluation; the player loop runs the IK passes and the write
// in a later call. The new binding was never evaluated: that frame must leave the bones where they
// were (the write once put the never-evaluated pose on them), and the next frame evaluates it as it
// would an animator bound between frames.
TEST_F(AnimatorFrameTest, ARebindAfterTheEvaluationLeavesTheBonesWhereTheyWereUntilTheNextFrame)
{
    std::vector<std::array<float, 3>> walk;
    for (int f = 0; f <= 10; ++f)
        walk.push_back({0.1f * float(f), 0.0f, 0.0f});
    AnimationClip* clip = PositionClip(Crc32OfString("Hand"), walk);
    AnimationEvent step;
    step.time = 0.25f;
    step.functionName = "Step";
    clip->AddEvent(step);
    // One layer here and three in the swapped controller, so state sized for the old binding would
    // not fit the new one.
    AnimatorController* first = IKLayersController({true}, clip);
    g_SwapController = IKLayersController({true, false, true}, clip);
    TimeManagerInSlot slot;
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    // The number is raised before the hooks run, so deeds compare with the number of the frame in
    // progress.
    auto frame = [&] {
        ++g_Frame;
        slot.clock.now += 0.1;
        slot.time->Update();
        hooks.animatorUpdate();
        hooks.animatorUpdateAfterLegacy();
    };
    auto pose = [](Animator* animator) {
        std::vector<std::uint32_t> bits;
        CollectPose(*static_cast<Transform*>(animator->GetGameObject()->GetTransformComponent()), bits);
        return bits;
    };
    Avatar* avatar = nullptr;
    // Cleared because the loop below takes a null pointer as the sign that the second avatar has
    // yet to be built.
    g_SwapAvatar = nullptr;
    struct Case
    {
        const char* message;
        const char* deed;
    };
    const Case cases[] = {{"move", "swap controller"},
                          {"move", "swap avatar"},
                          {"event", "swap controller"},
                          {"event", "swap avatar"}};
    for (const Case& c : cases)
    {
        const std::string trace = std::string(c.deed) + " from " + c.message;
        SCOPED_TRACE(trace);
        // The attacker, and its twin which the test binds again between frames instead.
        Animator* pair[2] = {};
        for (int a = 0; a < 2; ++a)
        {
            pair[a] = Character(0, a == 0 ? "Attacker" : "Twin");
            Morvo::GameObject& gameObject = *pair[a]->GetGameObject();
            // True only for the first pair: its first member supplies the description for avatar
            // and its second the one for g_SwapAvatar. Later characters share these two.
            const bool describe = avatar == nullptr || g_SwapAvatar == nullptr;
            HumanDescription description;
            RigBiped(static_cast<Transform*>(gameObject.GetTransformComponent()), describe ? &description : nullptr);
            if (avatar == nullptr)
                avatar = HumanAvatar(gameObject, description);
            else if (g_SwapAvatar == nullptr)
                g_SwapAvatar = HumanAvatar(gameObject, description);
            pair[a]->SetApplyRootMotion(false);
            pair[a]->SetAvatar(avatar);
            pair[a]->SetRuntimeAnimatorController(first);
        }
        // The root-motion callback comes every frame (the attack waits for a few evaluated ones), the
        // clip's event when its time passes 0.25.
        const int attackFrame = std::strcmp(c.message, "move") == 0 ? g_Frame + 3 : -1;
        // Only the first of the pair has a deed; its twin runs the same frames undisturbed.
        g_Deeds = {{attackFrame, "Attacker", c.message, c.deed, "Attacker"}};
        // Each pair starts with the original controller and avatar, so either of them being the
        // swapped one shows that the deed has run.
        const auto swapped = [&](Animator* animator) {
            return animator->GetRuntimeAnimatorController() == g_SwapController || animator->GetAvatar() == g_SwapAvatar;
        };
        std::vector<std::uint32_t> before;
        // Six frames of 0.1 are enough both for the third root-motion callback and for the clip
        // time to pass 0.25.
        for (int f = 0; f < 6 && !swapped(pair[0]); ++f)
        {
            // Taken again ahead of each frame, so after the loop it holds the pose from just
            // before the frame of the swap.
            before = pose(pair[0]);
            frame();
        }
        // Without a swap the comparison below would only compare two ordinary frames.
        ASSERT_TRUE(swapped(pair[0]));
        EXPECT_EQ(pose(pair[0]), before) << "the frame of the swap leaves the bones alone";
        // The event deed has frame -1 and would otherwise swap again as the clip goes on.
        g_Deeds.clear();
        if (std::strcmp(c.deed, "swap controller") == 0)
            pair[1]->SetRuntimeAnimatorController(g_SwapController);
        else
            pair[1]->SetAvatar(g_SwapAvatar);
        frame();
        EXPECT_NE(pose(pair[0]), before) << "the next frame evaluates the new binding";
        // Both have been through the same number of frames and are now bound alike, so their poses
        // must agree bit for bit.
        EXPECT_EQ(pose(pair[0]), pose(pair[1])) << "as it does one bound between frames";
        // The hooks update whatever animators are in the scene, so the pair is removed before the
        // next case starts.
        for (Animator* animator : pair)
            DestroyObjectImmediate(animator->GetGameObject());
    }
}
} // namespace
