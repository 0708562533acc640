// The legacy animation component, its states, script-made clips, curves and events through the
// script side, and what legacy curves drive beyond transforms: script fields (also after the
// collector ran) and blend shape weights.
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Mono/AnimationEventDelivery.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

namespace
{
// Gives a test a game object with a legacy animation component and destroys it when the test's
// scope ends, also when a failed assert returns early. The tests pass wrappers to script checks
// and compare their answers; where the result lives in native data (a clip's events, an event
// record, an object's existence) they read that as well. Checks that use this object must leave it
// alive, since the destructor works through a raw pointer. Clips and meshes produced directly
// belong to no game object and are destroyed by the test.
struct AnimatedObject
{
    AnimatedObject()
    {
        gameObject = Morvo::GameObject::CreateWithComponents("Walker", "Transform", "Animation", nullptr);
        animation = dynamic_cast<Animation*>(gameObject->FindComponentByClassID(ClassID::Animation));
    }
    ~AnimatedObject() { DestroyObjectImmediate(gameObject); }
    Morvo::GameObject* gameObject = nullptr;
    Animation* animation = nullptr;
};

TEST(LegacyAnimationBindings, StatesTheirTimesAndTheComponentsSettings)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    AnimatedObject walker;
    ASSERT_NE(walker.animation, nullptr);
    void* arguments[] = {WrapperForObject(walker.animation)};
    // The text of a raised error is part of the answer, so a wrong message fails the test just as
    // a wrong value does.
    EXPECT_EQ(RunCheckWith("LegacyAnimationChecks", "States", arguments, 1),
              "1,2,1,True,True|1,1.5,0.5,0.25|Animation State out of bounds!,Animation State out of bounds!,True|"
              "0,0,True,True|stroll,3,Additive,True,BasedOnRenderers,False");
}

TEST(LegacyAnimationBindings, PlaySampleRewindStopAndQueue)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    AnimatedObject walker;
    // The transform goes along so that the script can see what playing and sampling did to the
    // pose.
    void* arguments[] = {WrapperForObject(walker.animation), WrapperForObject(walker.gameObject->GetTransformComponent())};
    EXPECT_EQ(RunCheckWith("LegacyAnimationChecks", "Play", arguments, 2), "True,True,True,1,0,False,False,True,0");
}

// A script may hold a state longer than the component does. Using it then has to raise, as there
// is no native state left to read.
TEST(LegacyAnimationBindings, AStateWhoseComponentDroppedItRaisesGetRef)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    AnimatedObject walker;
    void* arguments[] = {WrapperForObject(walker.animation)};
    EXPECT_EQ(RunCheckWith("LegacyAnimationChecks", "StateOutlivesItsComponent", arguments, 1), "GetRef");
}

TEST(LegacyAnimationBindings, CurvesKeysWrapModesAndIndexChecks)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // No native object is passed: the curves are made and used wholly on the script side.
    EXPECT_EQ(RunCheckOf("LegacyAnimationChecks", "Curves"),
              "ClampForever,ClampForever,0,-1,5,0|0 1 2 ,3|Loop,ClampForever|RemoveKey,RemoveKey,1,9|"
              "index RemoveKey,null GetRef,");
}

TEST(LegacyAnimationBindings, EventsMadeByScriptsAndAddedToAClip)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    void* arguments[] = {WrapperForObject(clip)};
    EXPECT_EQ(RunCheckWith("LegacyAnimationChecks", "Events", arguments, 1), "left,True,True,True,(null)");
    // Has to hold before the first event is indexed below.
    ASSERT_EQ(clip->GetEvents().size(), 1u);
    EXPECT_EQ(clip->GetEvents()[0].functionName, "Step");
    EXPECT_EQ(clip->GetEvents()[0].intParameter, 3);
    // The event was given no object, which is stored as ID 0.
    EXPECT_EQ(clip->GetEvents()[0].objectReferenceParameter.GetInstanceID(), 0);
    DestroyObjectImmediate(clip);
}

TEST(LegacyAnimationBindings, AnEventHandedToACallbackCanBeReadButNotChanged)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* holder = Morvo::GameObject::CreateWithComponents("Listener", "Transform", nullptr);
    void* arguments[] = {WrapperForObject(holder)};
    // The answer is not looked at; whether the script was really added shows when the behaviour is
    // looked up next.
    RunCheckWith("LegacyAnimationChecks", "AddEventReader", arguments, 1);
    auto* behaviour = dynamic_cast<MonoBehaviour*>(holder->FindComponentDerivedFrom(ClassID::MonoBehaviour));
    ASSERT_NE(behaviour, nullptr);
    // A native record on the stack, lent to the script only for the length of the callback.
    AnimationEvent event;
    event.time = 0.5f;
    event.functionName = "Step";
    // Delivered by hand, so no clip has to play and the record stays here to be examined
    // afterwards.
    InvokeAnimationEventOnBehaviour(event, *behaviour, nullptr);
    // The time and the name show that reading works within the callback; the message after them is
    // what the attempt to write raised.
    EXPECT_EQ(RunCheckOf("LegacyAnimationChecks", "EventSeen"),
              "0.5,Step,AnimationEvents sent by an Animation Event callback may not modify the AnimationEvent data");
    // The refusal comes before the write: the native record still has its old time.
    EXPECT_EQ(event.time, 0.5f);
    // Kept past the callback, the event and a field-by-field copy of it read as released, though
    // the record they were lent is still alive here.
    EXPECT_EQ(RunCheckOf("LegacyAnimationChecks", "KeptEvents"),
              "Animation Event is out of scope|Animation Event is out of scope");
    DestroyObjectImmediate(holder);
}

TEST(LegacyAnimationBindings, CurvesDriveScriptFieldsAlsoAfterTheCollectorMovedThem)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* holder = Morvo::GameObject::CreateWithComponents("Fields", "Transform", nullptr);
    void* arguments[] = {WrapperForObject(holder)};
    // The string field is no float or bool: its curve binds nothing and leaves it alone.
    EXPECT_EQ(RunCheckWith("LegacyAnimationChecks", "ScriptFields", arguments, 1), "5,True|2.5,kept");
    DestroyObjectImmediate(holder);
}

TEST(LegacyAnimationBindings, CurvesDriveBlendShapesByChannelName)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* face = Morvo::GameObject::CreateWithComponents("Face", "Transform", "SkinnedMeshRenderer", nullptr);
    auto* renderer = dynamic_cast<SkinnedMeshRenderer*>(face->FindComponentByClassID(ClassID::SkinnedMeshRenderer));
    ASSERT_NE(renderer, nullptr);
    auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    MeshBlendShapeChannel channel;
    channel.name.Assign("Smile", kMemTempAlloc);
    // The channel is pushed straight into the mesh, so nothing else fills in the hash. It has to
    // come from the same text as the name for a lookup by name to agree with it.
    channel.nameHash = Crc32OfString("Smile");
    mesh->GetBlendShapes().channels.push_back(channel);
    // Given to the renderer only once the channel is in place, so the renderer never holds the
    // mesh without its blend shape.
    renderer->SetSharedMesh(PPtr<Mesh>(mesh));
    void* arguments[] = {WrapperForObject(renderer)};
    // "Frown" names no channel of the mesh and binds nothing.
    EXPECT_EQ(RunCheckWith("LegacyAnimationChecks", "BlendShapes", arguments, 1), "25");
    DestroyObjectImmediate(face);
    DestroyObjectImmediate(mesh);
}

TEST(LegacyAnimationBindings, SampleAnimationPosesByTheClipsWrapModeAndStopsWhenAScriptDestroysTheObject)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // There is no animation component on purpose: sampling poses a plain game object directly from
    // a clip.
    Morvo::GameObject* walker = Morvo::GameObject::CreateWithComponents("Walker", "Transform", nullptr);
    void* arguments[] = {WrapperForObject(walker)};
    EXPECT_EQ(RunCheckWith("LegacyAnimationChecks", "Sampling", arguments, 1), "2,1,0,1,null");
    DestroyObjectImmediate(walker);

    Morvo::GameObject* doomed = Morvo::GameObject::CreateWithComponents("Doomed", "Transform", nullptr);
    // Kept because the pointer must not be used after the check, in which the object is destroyed.
    const std::int32_t doomedID = doomed->GetInstanceID();
    void* doomedArguments[] = {WrapperForObject(doomed)};
    EXPECT_EQ(RunCheckWith("LegacyAnimationChecks", "SamplingThatDestroys", doomedArguments, 1), "1,True");
    // The lookup by ID finds nothing, so the object really went away during the sampling, and this
    // test has nothing left to destroy.
    EXPECT_EQ(FindObjectByInstanceID(doomedID), nullptr);
}

TEST(LegacyAnimationBindings, SetCurveRefusesTypesItCannotBind)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Starts before the check, as the refusal is reported through the log and not in the answer.
    LogCapture log;
    EXPECT_EQ(RunCheckOf("LegacyAnimationChecks", "SetCurveRefusals"), "(null)");
    EXPECT_TRUE(log.Contains("Can't assign curve because the type does not inherit from Component."));
}
} // namespace
