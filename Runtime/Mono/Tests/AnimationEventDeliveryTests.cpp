// Animation events delivered to the script components of a game object.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Mono/AnimationEventDelivery.h"
#include "Runtime/Mono/Tests/ScriptFrameFixture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <cstdint>
#include <string>

namespace
{
// Puts two receiver scripts on one game object and compares the text they trace, so a single
// string shows which methods ran, with what argument and in which order.
class AnimationEvents : public ScriptFrameFixture
{
protected:
    void SetUp() override
    {
        ScriptFrameFixture::SetUp();
        owner = NewGameObject("Dancer");
        first = AddScript(*owner, "EventReceiver");
        second = AddScript(*owner, "SecondEventReceiver");
        // Discards whatever the scripts traced while being added, so the first event's trace
        // starts empty.
        TakeTrace();
    }
    std::string Fire(AnimationEvent& event)
    {
        // True means the event was accepted for the object, not that a method ran: OnMissing
        // passes here with an empty trace.
        EXPECT_TRUE(FireAnimationEvent(event, nullptr, *first));
        return TakeTrace();
    }
    static AnimationEvent Named(const char* function)
    {
        AnimationEvent event;
        event.functionName = function;
        return event;
    }

    Morvo::GameObject* owner = nullptr;
    MonoBehaviour* first = nullptr;
    MonoBehaviour* second = nullptr;
};
} // namespace

TEST_F(AnimationEvents, EveryScriptGetsItsParameterInComponentOrder)
{
    // The event is fired at the first script, yet the second receives it as well.
    AnimationEvent plain = Named("OnPlain");
    EXPECT_EQ(Fire(plain), "first plain;second plain;");

    // All the parameters are filled at once, so each case shows that the receiving method's
    // signature picks the value. The integer 2 serves two cases: OnInt traces it as 2, OnEnum as
    // Jump.
    AnimationEvent event = Named("");
    event.floatParameter = 2.5f;
    event.intParameter = 2;
    event.data = "heel";
    // The referenced object is of another class than the parameter names.
    event.objectReferenceParameter = PPtr<Object>(owner->GetInstanceID());
    const std::pair<const char*, const char*> cases[] = {
        {"OnFloat", "float 2.5;"},   {"OnInt", "int 2;"},           {"OnString", "string heel;"},
        {"OnEnum", "enum Jump;"},    {"OnObject", "object GameObject;"},
        {"OnMissing", ""},
    };
    for (const auto& c : cases)
    {
        event.functionName = c.first;
        EXPECT_EQ(Fire(event), c.second) << c.first;
    }
    // An empty reference still calls the method, with null as its argument.
    event.functionName = "OnObject";
    event.objectReferenceParameter = PPtr<Object>();
    EXPECT_EQ(Fire(event), "object null;");
}

TEST_F(AnimationEvents, TheEventArgumentLendsTheRecordForTheCallOnly)
{
    AnimationEvent event = Named("OnEvent");
    // The script traces the native address held by its event argument, so the expected text is the
    // address of the local event in decimal.
    const std::string record = std::to_string(reinterpret_cast<std::intptr_t>(&event));
    EXPECT_EQ(Fire(event), "event " + record + " source 0;");
    EXPECT_EQ(event.stateSender, nullptr);
    // Kept past the call, the managed event no longer reaches the record.
    EXPECT_EQ(CallForText(*first, "KeptRecord"), "0 source 0");
}

TEST_F(AnimationEvents, RefusedSignaturesThrowingScriptsAndInactiveObjects)
{
    for (const char* function : {"OnTwo", "OnDouble"})
    {
        LogCapture log;
        AnimationEvent event = Named(function);
        EXPECT_EQ(Fire(event), "");
        EXPECT_TRUE(log.Contains(std::string("Failed to call AnimationEvent ") + function +
                                 " of class EventReceiver.\nThe function must have either 0 or 1 parameters and the "
                                 "parameter can only be: string, float, int, enum, Object and AnimationEvent."))
            << function;
    }
    // A throwing function is logged by the call; the guard comes back and the next event runs.
    AnimationEvent throwing = Named("OnThrow");
    // The trace is ignored here; what counts is that the destruction guard is off again after the
    // exception and that the next event reaches both scripts.
    Fire(throwing);
    EXPECT_FALSE(GetDisableImmediateDestruction());
    AnimationEvent after = Named("OnPlain");
    EXPECT_EQ(Fire(after), "first plain;second plain;");
    owner->SetActive(false);
    AnimationEvent plain = Named("OnPlain");
    // Called directly because Fire expects true, while an inactive object answers false and runs
    // nothing.
    EXPECT_FALSE(FireAnimationEvent(plain, nullptr, *first));
    EXPECT_EQ(TakeTrace(), "");
}

// A script destroying its game object at once from the event is refused; the guard is restored.
TEST_F(AnimationEvents, ImmediateDestructionIsRefusedDuringTheCall)
{
    AnimationEvent event = Named("OnDestroyOwner");
    const std::int32_t ownerID = owner->GetInstanceID();
    // The trace shows that the script ran on past its refused destroy call, and the ID lookup
    // shows that the object survived.
    EXPECT_EQ(Fire(event), "after destroy;");
    EXPECT_NE(FindObjectByInstanceID(ownerID), nullptr);
    EXPECT_FALSE(GetDisableImmediateDestruction());
}

// Clips fire through the delivery once it is installed.
TEST_F(AnimationEvents, ClipsFireTheirEventsOnTheScripts)
{
    InstallAnimationEventDelivery();
    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(clip, nullptr);
    Keep(clip);
    AnimationEvent event = Named("OnInt");
    event.time = 0.5f;
    event.intParameter = 7;
    clip->AddEvent(event);
    // The event at 0.5 lies inside the span from 0 to 1, so it fires once, carrying 7.
    clip->FireEvents(0.0f, 1.0f, *first);
    EXPECT_EQ(TakeTrace(), "int 7;");
    // The installed delivery outlives the fixture's objects, so it is removed to keep later tests
    // from running with it.
    SetAnimationEventDelivery(nullptr);
}
