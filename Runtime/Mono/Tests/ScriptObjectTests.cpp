// Script-created objects, destruction from scripts, object search and Invoke.
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptObjects.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Mono/Tests/ScriptFrameFixture.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/CloneObject.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TransferBase.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace
{
// Reaches the managed test scripts from native code. Instance helpers go through Call on a given
// behaviour, while the arming helpers set static state in the SelfDestruction class, which
// therefore lasts until it is changed again; tests that arm it end by setting the count to 0.
// Objects created without a game object have to pass through KeepInstance, or TearDown will not
// know of them.
class ScriptObjects : public ScriptFrameFixture
{
protected:
    int Ticks(MonoBehaviour& invoker)
    {
        // The runtime copies the raw field value to this address, so the local must have the size
        // of the managed field, a 32-bit integer.
        int ticks = 0;
        MonoObject* instance = invoker.GetInstance();
        MONO(mono_field_get_value)(instance, MONO(mono_class_get_field_from_name)(MONO(mono_object_get_class)(instance), "Ticks"),
                                   &ticks);
        return ticks;
    }
    bool Invoking(MonoBehaviour& invoker, const char* name)
    {
        // A null name is passed on as a null managed string, which asks whether the behaviour has
        // any invoke queued at all.
        void* arguments[1] = {name != nullptr ? MONO(mono_string_new_wrapper)(name) : nullptr};
        MonoObject* result = Call(invoker, "Invoking", arguments);
        // The result comes back as a boxed boolean; unboxing gives the address of its single byte.
        return result != nullptr && *static_cast<std::uint8_t*>(MONO(mono_object_unbox)(result)) != 0;
    }
    void Once(MonoBehaviour& invoker, const char* name, float time)
    {
        // The runtime takes a reference argument as the object pointer itself, but a value type as
        // the address of the value, hence the plain string next to &time.
        void* arguments[2] = {MONO(mono_string_new_wrapper)(name), &time};
        Call(invoker, "Once", arguments);
    }
    void Cancel(MonoBehaviour& invoker, const char* name)
    {
        void* arguments[1] = {MONO(mono_string_new_wrapper)(name)};
        Call(invoker, "Cancel", arguments);
    }
    static void SelfDestructionArmed(int count)
    {
        // Tests pass 1 so that the next scripted constructor destroys its own object, and 0 to
        // disarm.
        void* arguments[1] = {&count};
        MonoObject* exception = nullptr;
        MONO(mono_runtime_invoke)(TestMethod("CoroutineTests", "SelfDestruction", "Arm"), nullptr, arguments, &exception);
        EXPECT_EQ(exception, nullptr);
    }
    // The next script constructor destroys the target.
    static void SelfDestructionArmedAgainst(Object* target)
    {
        void* arguments[1] = {WrapperForObject(target)};
        MonoObject* exception = nullptr;
        MONO(mono_runtime_invoke)(TestMethod("CoroutineTests", "SelfDestruction", "ArmAgainst"), nullptr, arguments,
                                  &exception);
        EXPECT_EQ(exception, nullptr);
    }
    MonoObject* KeepInstance(MonoObject* instance)
    {
        // Keep skips null, so a failed creation passes through unharmed and reaches the caller's
        // own assertion.
        Keep(ManagedObjectToNativePointer(instance));
        return instance;
    }
    static MonoReflectionType* TypeOf(MonoClass* klass) { return ManagedTypeObject(klass); }
    static std::vector<std::int32_t> IDsOf(MonoArray* array)
    {
        // The order of the array is preserved, because one test checks that the search returns
        // ascending IDs.
        std::vector<std::int32_t> ids;
        for (std::uint32_t index = 0; index < ManagedArrayLength(array); ++index)
            ids.push_back(ManagedObjectToInstanceID(ManagedArrayGetReference(array, index)));
        return ids;
    }
    static bool Has(const std::vector<std::int32_t>& ids, Object* object)
    {
        return std::find(ids.begin(), ids.end(), object->GetInstanceID()) != ids.end();
    }
};
} // namespace

TEST_F(ScriptObjects, InvokeRepeatingAcceptsZeroOrRatesAboveTheLimit)
{
    // Declared outside the table because rows hold its c_str(); the string has to outlive them.
    const std::string raised = "MorvoEngine.MorvoException|Invoke repeat rate has to be larger than 0.00001F)";
    // The rate must be strictly above 0.00001, with zero as the one exception. That is why the
    // limit itself raises while 0.0000101 passes, and why a NaN, for which no comparison holds,
    // belongs with the refused rates.
    struct Row
    {
        const char* name;
        float rate;
        const char* result;
        bool repeats;
    } rows[] = {
        {"zero is a single call", 0.0f, "none", false},
        {"the limit itself", 0.00001f, raised.c_str(), false},
        {"just above the limit", 0.0000101f, "none", true},
        {"twice the limit", 0.00002f, "none", true},
        {"negative", -1.0f, raised.c_str(), false},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), raised.c_str(), false},
    };
    for (const Row& row : rows)
    {
        MonoBehaviour* invoker = AddScript(*NewGameObject(row.name), "Invoker");
        // The runtime wants a pointer to non-const data, so the constant row's rate is copied
        // first.
        float rate = row.rate;
        void* arguments[1] = {&rate};
        EXPECT_EQ(row.result, CallForText(*invoker, "Repeat", arguments)) << row.name;
        // Three frames cover 1.5 s, far more than the tiny rates need, so a repeating invoke has
        // ticked more than once by then and a single call at most once.
        Frames(3);
        const int ticks = Ticks(*invoker);
        // Comparing with a std::string compares the text, not the pointers. A refused rate must
        // leave nothing queued, so its count stays at exactly 0.
        if (row.result != raised)
            EXPECT_EQ(row.repeats, ticks > 1) << row.name << " ticks " << ticks;
        else
            EXPECT_EQ(ticks, 0) << row.name;
        // After the frames only a repeating invoke is still queued; the single call of rate zero
        // has left the queue.
        EXPECT_EQ(row.repeats, Invoking(*invoker, "Tick")) << row.name;
    }
    TakeTrace();
}

TEST_F(ScriptObjects, InvokeOfAMissingMethodDoesNothingWhenDue)
{
    LogEntryCapture log;
    MonoBehaviour* invoker = AddScript(*NewGameObject("Hero"), "Invoker");
    // Queuing does not look the method up: the unknown name counts as invoking until it falls due,
    // then leaves the queue without a log message.
    Once(*invoker, "NoSuchMethod", 0.0f);
    EXPECT_TRUE(Invoking(*invoker, "NoSuchMethod"));
    Frame();
    EXPECT_FALSE(Invoking(*invoker, "NoSuchMethod"));
    EXPECT_TRUE(log.Messages().empty());
    // A delayed call runs at the first frame whose time reaches it: queued at 0.5 s, due at 1.5 s.
    Once(*invoker, "Tick", 1.0f);
    // This is frame 2 at 1.0 s, still short of 1.5 s, so the trace stays empty. The next one is
    // frame 3 at 1.5 s, which gives Tick@3.
    Frame();
    EXPECT_EQ("", TakeTrace());
    Frame();
    EXPECT_EQ("Tick@3;", TakeTrace());
}

TEST_F(ScriptObjects, CancelInvokeMatchesWholeNamesOfOneBehaviour)
{
    Morvo::GameObject* hero = NewGameObject("Hero");
    // Both scripts sit on the same game object, so the test can tell cancelling per behaviour from
    // cancelling per game object.
    MonoBehaviour* first = AddScript(*hero, "Invoker");
    MonoBehaviour* second = AddScript(*hero, "Invoker");
    // No frame runs in this test, so the 10 s invokes can leave the queue only by being cancelled.
    Once(*first, "Tick", 10.0f);
    Once(*first, "TickLonger", 10.0f);
    Once(*second, "Tick", 10.0f);
    // The lower-case name must cancel nothing, as names are matched with their case. The later
    // "Tick" must in turn spare TickLonger, of which it is only a prefix.
    Cancel(*first, "tick");
    EXPECT_TRUE(Invoking(*first, "Tick"));
    Cancel(*first, "Tick");
    EXPECT_FALSE(Invoking(*first, "Tick"));
    EXPECT_TRUE(Invoking(*first, "TickLonger"));
    EXPECT_TRUE(Invoking(*second, "Tick"));
    // Cancelling without a name empties the queue of this behaviour alone, so asking with a null
    // name gives false for the first and still true for the second.
    Call(*first, "CancelAll");
    EXPECT_FALSE(Invoking(*first, nullptr));
    EXPECT_TRUE(Invoking(*second, nullptr));
}

// A script's method name may hold half a surrogate pair or a NUL. Either is shown as U+FFFD, as
// every script string reaches the engine, so the name matches no method: Invoke, IsInvoking and
// CancelInvoke by that name agree with each other and leave the behaviour's own invokes alone, and
// StopCoroutine leaves its coroutines alone. A NUL used to cut the name (so "Tick\0Tock" cancelled
// the invokes of Tick and stopped Ticking), and a lone surrogate made the name match nothing at all
// (an invoke queued by it was not invoking) and report as ''.
TEST_F(ScriptObjects, MethodNamesWithALoneSurrogateOrANulMatchNoMethod)
{
    const struct
    {
        const char* name;
        int kind;  // the suffix OddNameCalls gives the names
        const char* reported;
    } rows[] = {
        {"lone surrogate", 0, "Coroutine 'Tick\xEF\xBF\xBD' couldn't be started!"},
        {"NUL", 1, "Coroutine 'Tick\xEF\xBF\xBDTock' couldn't be started!"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so the exact comparison below sees just this row's single
        // message.
        LogEntryCapture log;
        MonoBehaviour* invoker = AddScript(*NewGameObject("Hero"), "Invoker");
        // This is the behaviour's own invoke, which the odd names must not touch. With 10 s to
        // wait it stays queued through the two frames of the row.
        Once(*invoker, "Tick", 10.0f);
        int kind = row.kind;
        void* arguments[1] = {&kind};
        EXPECT_EQ("none|invoking True True|cancelled True|started False|tick invoking True",
                  CallForText(*invoker, "OddNameCalls", arguments));
        // The coroutine takes its first step in the frame that starts it and one more in each
        // later frame, so two frames leave three entries. The first row starts at frame 0 and
        // expects ticking@0, @1 and @2; the second starts at frame 2 and expects @2, @3 and @4.
        const int first = FrameNumber();
        Frames(2);
        std::string ticking;
        for (int frame = first; frame <= first + 2; ++frame)
            ticking += "ticking@" + std::to_string(frame) + ";";
        EXPECT_EQ(ticking, TakeTrace());
        EXPECT_TRUE(Invoking(*invoker, "Tick"));
        EXPECT_EQ(log.Messages(), std::vector<std::string>{row.reported});
        // Its coroutine is still running and would write into the next row's trace.
        DestroyObjectImmediate(invoker->GetGameObject());
    }
}

// A script's serialization callbacks run while the engine copies an object (OnBeforeSerialize as
// the source is written, OnAfterDeserialize as its copy is read and remapped) and may destroy
// their behaviour or its game object. A source gone meanwhile ends the copy with no object and
// destroys the copies made; a copy gone meanwhile is left out, the rest of its game object goes on.
// The copy used to go on reading and remapping a destroyed copy, and to read the destroyed source
// to find and name its result.
TEST_F(ScriptObjects, ASerializationCallbackThatDestroysDuringACopyEndsItOrLeavesThatCopyOut)
{
    ScriptFor("SerializeDestroyer");
    // Counts through the managed search in its widest mode, so a leftover copy is seen even if it
    // is inactive or hidden.
    const auto liveScripts = [&] {
        return ManagedArrayLength(
            FindObjectsOfTypeHelper(TypeOf(ScriptClass("SerializeDestroyer")), kFindAllIncludingHidden));
    };
    // The first word of armed names the callback side, the second what is destroyed. In "before
    // self" on a game object the source script goes but the copied one stays: two components with
    // the transform, one live script. In "after self" the copy goes instead: only the transform is
    // left on the new object, and the one live script is the original.
    const struct
    {
        const char* armed;
        bool cloneTheScript;  // else its game object
        bool made;            // an object came back
        int copyComponents;   // of the game object that came back
        std::uint32_t scriptsAdded;
    } rows[] = {
        {"before self", false, true, 2, 1},  {"before self", true, false, 0, 0},
        {"before owner", false, false, 0, 0}, {"before owner", true, false, 0, 0},
        {"after self", false, true, 1, 1},   {"after self", true, false, 0, 1},
        {"after owner", false, false, 0, 1},  {"after owner", true, false, 0, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.armed) + (row.cloneTheScript ? " / script" : " / game object"));
        // Taken before the source script is added, so scriptsAdded counts the source too if it
        // survives. Copies kept from earlier rows are already in this baseline and cancel out.
        const std::uint32_t before = liveScripts();
        Morvo::GameObject* hero = NewGameObject("Hero");
        // The callback may destroy the hero, so afterwards it is looked up by ID and its pointer
        // is not used again.
        const std::int32_t heroID = hero->GetInstanceID();
        MonoBehaviour* script = AddScript(*hero, "SerializeDestroyer");
        ASSERT_NE(script, nullptr);
        TakeTrace();
        void* arguments[1] = {MONO(mono_string_new_wrapper)(row.armed)};
        MonoObject* exception = nullptr;
        MONO(mono_runtime_invoke)(TestMethod("CoroutineTests", "SerializeDestroyer", "Arm"), nullptr, arguments,
                                  &exception);
        ASSERT_EQ(exception, nullptr);
        Object* copy = CloneObject(row.cloneTheScript ? static_cast<Object&>(*script) : static_cast<Object&>(*hero));
        // Builds the expected trace from the row by replacing the first space: "before self"
        // becomes "before destroys self;". A single entry also shows that the callback destroyed
        // only once.
        EXPECT_EQ(std::string(row.armed).replace(std::string(row.armed).find(' '), 1, " destroys ") + ";", TakeTrace());
        EXPECT_EQ(copy != nullptr, row.made);
        // The cast gives null both for a missing copy and for a copy that is not a game object, so
        // the component count is checked only where there is one.
        if (auto* copiedObject = dynamic_cast<Morvo::GameObject*>(copy))
        {
            Keep(copiedObject);
            EXPECT_EQ(copiedObject->GetComponentCount(), row.copyComponents);
        }
        EXPECT_EQ(liveScripts() - before, row.scriptsAdded);
        if (Object* alive = FindObjectByInstanceID(heroID))
            DestroyObjectImmediate(alive);
    }
    void* disarm[1] = {MONO(mono_string_new_wrapper)("")};
    MonoObject* exception = nullptr;
    MONO(mono_runtime_invoke)(TestMethod("CoroutineTests", "SerializeDestroyer", "Arm"), nullptr, disarm, &exception);
}

TEST_F(ScriptObjects, BehaviourFlagsReachTheNativeObject)
{
    MonoBehaviour* invoker = AddScript(*NewGameObject("Hero"), "Invoker");
    EXPECT_EQ("True,True", CallForText(*invoker, "Flags"));
    // Both values are the opposite of the starting state, so a setter that did nothing would fail
    // the checks below.
    bool layout = false;
    bool on = false;
    void* arguments[2] = {&layout, &on};
    Call(*invoker, "SetFlags", arguments);
    // The native getters are read between the two managed reads; a value held only on the managed
    // side would pass the text comparison but not these.
    EXPECT_FALSE(invoker->GetUseGUILayout());
    EXPECT_FALSE(invoker->GetEnabled());
    EXPECT_EQ("False,False", CallForText(*invoker, "Flags"));
}

TEST_F(ScriptObjects, DestroyWithoutDelayDisablesAtOnceAndDestroysAtTheDelayedCallPass)
{
    MonoBehaviour* now = AddScript(*NewGameObject("Now"), "Counts");
    MonoBehaviour* later = AddScript(*NewGameObject("Later"), "Counts");
    // Both behaviours are destroyed during the test, so IDs are taken now; a lookup by ID answers
    // null for a destroyed object where the pointer would dangle.
    const std::int32_t nowID = now->GetInstanceID();
    const std::int32_t laterID = later->GetInstanceID();
    Frame();
    EXPECT_EQ("Update@1;Update@1;", TakeTrace());
    // No delay still means queued: the behaviour is switched off here but exists until the delayed
    // calls run in the next frame. Being disabled, it adds no Update@2, so that frame's trace
    // holds only the entry of the other one.
    DestroyObjectDelayedOrNow(nowID, 0.0f);
    DestroyObjectDelayedOrNow(laterID, 2.5f);
    EXPECT_FALSE(now->GetEnabled());
    EXPECT_TRUE(later->GetEnabled());
    Frame();
    EXPECT_EQ(FindObjectByInstanceID(nowID), nullptr);
    EXPECT_EQ("Update@2;", TakeTrace());
    // Queued at 0.5 s with 2.5 s to wait: gone in the frame at 3.0 s.
    Frames(3);
    // Frame 2 and three more make frame 5 at 2.5 s, one step before the object is due; frame 6
    // reaches 3.0 s.
    EXPECT_NE(FindObjectByInstanceID(laterID), nullptr);
    Frame();
    EXPECT_EQ(FindObjectByInstanceID(laterID), nullptr);
    TakeTrace();

    // Nothing there: nothing queued.
    const std::size_t queued = Calls().GetQueuedCount();
    // ID 0 and the ID of an object already destroyed both find nothing, so the queue length must
    // not change.
    DestroyObjectDelayedOrNow(0, 0.0f);
    DestroyObjectDelayedOrNow(nowID, 0.0f);
    EXPECT_EQ(Calls().GetQueuedCount(), queued);
}

TEST_F(ScriptObjects, DestroyingAGameObjectDisablesItsAndItsChildrensBehavioursOnly)
{
    Morvo::GameObject* parent = NewGameObject("Parent");
    Morvo::GameObject* child = NewGameObject("Child");
    Morvo::GameObject* grandchild = NewGameObject("Grandchild");
    // A chain of three levels is needed to see how far the disabling reaches: to the destroyed
    // object and its direct children, but not to the grandchild.
    static_cast<Transform*>(child->GetTransformComponent())->SetParent(static_cast<Transform*>(parent->GetTransformComponent()));
    static_cast<Transform*>(grandchild->GetTransformComponent())->SetParent(static_cast<Transform*>(child->GetTransformComponent()));
    MonoBehaviour* parentScript = AddScript(*parent, "Counts");
    MonoBehaviour* childScript = AddScript(*child, "Counts");
    MonoBehaviour* grandchildScript = AddScript(*grandchild, "Counts");
    const std::int32_t parentID = parent->GetInstanceID();
    DestroyObjectDelayedOrNow(parentID, 0.0f);
    EXPECT_FALSE(parentScript->GetEnabled());
    EXPECT_FALSE(childScript->GetEnabled());
    EXPECT_TRUE(grandchildScript->GetEnabled());
    // One frame is enough to run the queued destruction. The pointers taken above may dangle from
    // here on, which is why the parent is checked by its ID.
    Frame();
    EXPECT_EQ(FindObjectByInstanceID(parentID), nullptr);
    TakeTrace();
}

TEST_F(ScriptObjects, ImmediateDestructionAndAssetUnloadingTakeTheObjectAtOnce)
{
    MonoBehaviour* counts = AddScript(*NewGameObject("Hero"), "Counts");
    const std::int32_t countsID = counts->GetInstanceID();
    DestroyImmediateHelper(counts);
    EXPECT_EQ(FindObjectByInstanceID(countsID), nullptr);

    // Only a stored asset unloads; a script object made at run time and a scene object have no
    // file to come back from and stay, with an error naming them.
    MonoObject* made = KeepInstance(CreateScriptableObjectFromType(TypeOf(ScriptClass("Data"))));
    // Not registered with KeepInstance, since the test itself unloads this one.
    MonoObject* stored = CreateScriptableObjectFromType(TypeOf(ScriptClass("Data")));
    Object* storedObject = ManagedObjectToNativePointer(stored);
    // The persistent flag alone makes the object count as a stored asset here; no file is
    // involved.
    storedObject->SetPersistent(true);
    const std::int32_t storedID = storedObject->GetInstanceID();
    // The IDs of the scene object and its transform are recorded before the refused unloads, so
    // their survival can be checked without touching memory that a wrong unload would have freed.
    GameObject* sceneObject = NewGameObject("Scenery");
    const std::int32_t sceneID = sceneObject->GetInstanceID();
    const std::int32_t sceneTransformID = sceneObject->GetTransformComponent()->GetInstanceID();

    LogCapture capture;
    EXPECT_FALSE(UnloadAssetHelper(nullptr));
    EXPECT_FALSE(UnloadAssetHelper(ManagedObjectToNativePointer(made)));
    EXPECT_FALSE(UnloadAssetHelper(sceneObject));
    EXPECT_FALSE(UnloadAssetHelper(sceneObject->GetTransformComponent()));
    EXPECT_TRUE(UnloadAssetHelper(storedObject));
    EXPECT_NE(ManagedObjectToNativePointer(made), nullptr);
    EXPECT_NE(FindObjectByInstanceID(sceneID), nullptr);
    EXPECT_NE(FindObjectByInstanceID(sceneTransformID), nullptr);
    EXPECT_EQ(FindObjectByInstanceID(storedID), nullptr);
    // Four calls are refused but only three errors are logged: the null call returns false
    // silently, while the run-time script object, the game object and its transform each report
    // one.
    EXPECT_EQ(capture.Count(), 3u);
    EXPECT_TRUE(capture.Contains("UnloadAsset can only unload assets loaded from the game's files; 'Scenery' (GameObject) is not one."));
    TakeTrace();
}

TEST_F(ScriptObjects, CreateInstanceByNameNeedsAScriptDerivedFromScriptableObject)
{
    // Counts must be registered so that the search by name finds it and the refusal comes from its
    // base class, not from a missing script.
    ScriptFor("Counts");
    ScriptFor("Data");
    struct Row
    {
        const char* name;
        const char* error;
    } rows[] = {
        {"NoSuchScript", "Instance of NoSuchScript couldn't be created because there is no script with that name."},
        {"Counts", "Instance of Counts couldn't be created. The the script class needs to derive from ScriptableObject."},
    };
    for (const Row& row : rows)
    {
        LogEntryCapture log;
        EXPECT_EQ(CreateScriptableObjectByName(row.name), nullptr) << row.name;
        EXPECT_TRUE(log.Contains(row.error)) << row.name;
    }
    MonoObject* data = KeepInstance(CreateScriptableObjectByName("Data"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(MONO(mono_object_get_class)(data), ScriptClass("Data"));
    EXPECT_NE(ManagedObjectToInstanceID(data), 0);
    // Both callbacks have already run when creation returns, Awake before OnEnable.
    EXPECT_EQ("Data.Awake;Data.OnEnable;", TakeTrace());

    // Creation by type starts from the class itself, so MoreData is not registered by name in this
    // test. The class check shows that the instance is of exactly the requested type.
    MonoObject* more = KeepInstance(CreateScriptableObjectFromType(TypeOf(ScriptClass("MoreData"))));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(MONO(mono_object_get_class)(more), ScriptClass("MoreData"));
    EXPECT_EQ(CreateScriptableObjectFromType(nullptr), nullptr);
    TakeTrace();
}

// A script's constructor runs while the engine makes its object, and may destroy that object (a
// singleton that finds an older copy). Creation, AddComponent and cloning then answer no object,
// and a cloned game object goes on without that script; none reads the destroyed object.
TEST_F(ScriptObjects, AScriptWhoseConstructorDestroysItsObjectIsNotMade)
{
    ScriptFor("SelfDestroying");
    ScriptFor("SelfDestroyingData");
    MonoClass* data = ScriptClass("SelfDestroyingData");
    // Made while nothing is armed, so the original survives its own constructor and can serve as
    // the clone source below. The same holds for the hero's script.
    MonoObject* original = KeepInstance(CreateScriptableObjectFromType(TypeOf(data)));
    ASSERT_NE(original, nullptr);
    Morvo::GameObject* hero = NewGameObject("Hero");
    ASSERT_NE(AddScript(*hero, "SelfDestroying"), nullptr);
    TakeTrace();
    const auto liveCount = [&](const char* className) {
        return ManagedArrayLength(FindObjectsOfTypeHelper(TypeOf(ScriptClass(className)), kFindAllIncludingHidden));
    };
    struct Row
    {
        const char* name;
        // Held as a function so that the object is made only after the row has armed the
        // constructor.
        std::function<Object*()> make;
        const char* trace;
    } rows[] = {
        {"CreateInstance by type",
         [&] { return ManagedObjectToNativePointer(CreateScriptableObjectFromType(TypeOf(data))); }, "SelfDestroyingData made;"},
        {"CreateInstance by name",
         [&] { return ManagedObjectToNativePointer(CreateScriptableObjectByName("SelfDestroyingData")); },
         "SelfDestroyingData made;"},
        {"AddComponent", [&] { return AddScript(*NewGameObject("Added"), "SelfDestroying"); }, "SelfDestroying made;"},
        {"clone of a script object", [&] { return CloneObject(*ManagedObjectToNativePointer(original)); },
         "SelfDestroyingData made;"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Both kinds are counted, because each row makes only one of them and must leave the other
        // unchanged as well.
        const std::uint32_t behaviours = liveCount("SelfDestroying");
        const std::uint32_t scriptObjects = liveCount("SelfDestroyingData");
        // Armed again for each row, since the row before used up its single destruction. The trace
        // then has to show one constructor run: the object was really begun and not refused
        // earlier.
        SelfDestructionArmed(1);
        EXPECT_EQ(row.make(), nullptr);
        EXPECT_EQ(row.trace, TakeTrace());
        EXPECT_EQ(liveCount("SelfDestroying"), behaviours);
        EXPECT_EQ(liveCount("SelfDestroyingData"), scriptObjects);
    }

    // Here the destroyed script is only a part of what is cloned, so a copy does come back. Its
    // component count is 1, the transform, and the single live script is the hero's original.
    SelfDestructionArmed(1);
    auto* copy = dynamic_cast<Morvo::GameObject*>(CloneObject(*hero));
    ASSERT_NE(copy, nullptr);
    Keep(copy);
    EXPECT_EQ(copy->GetComponentCount(), 1);
    EXPECT_NE(copy->GetTransformComponent(), nullptr);
    EXPECT_EQ("SelfDestroying made;", TakeTrace());
    EXPECT_EQ(liveCount("SelfDestroying"), 1u);
    SelfDestructionArmed(0);
}

// A script's constructor run while its object is copied may destroy what is being copied: the
// source itself, its game object or a game object above it. The copy is abandoned, with every
// object made for it, and nothing freed is read.
TEST_F(ScriptObjects, ACloneWhoseScriptConstructorDestroysTheOriginalIsAbandoned)
{
    ScriptFor("SelfDestroying");
    ScriptFor("SelfDestroyingData");
    // Counts native objects by class instead of searching through managed types, so a half-made
    // copy without a managed instance is counted too. Script objects share the class ID of
    // behaviours.
    const auto count = [](int classID) {
        dynamic_array<std::int32_t> ids(kMemTempAlloc);
        Object::FindAllDerivedObjects(classID, &ids, false);
        return static_cast<int>(ids.size());
    };
    // With the script on a child, destroying the root takes the child along, hence two game
    // objects gone in those rows. Where only the script or the script object is destroyed, no game
    // object goes.
    struct Row
    {
        const char* name;
        bool scriptOnChild;
        int copied;    // 0 the root game object, 1 the script, 2 a script object
        int destroyed; // 0 the copied object, 1 the root game object
        int gameObjectsGone;
    } rows[] = {
        {"game object destroyed", false, 0, 0, 1},
        {"script destroyed", false, 1, 0, 0},
        {"parent of the script's game object destroyed", true, 0, 1, 2},
        {"game object above the copied script destroyed", true, 1, 1, 2},
        {"script object destroyed", false, 2, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Morvo::GameObject* root = NewGameObject("Root");
        Morvo::GameObject* holder = root;
        if (row.scriptOnChild)
        {
            holder = NewGameObject("Child");
            static_cast<Transform*>(holder->GetTransformComponent())
                ->SetParent(static_cast<Transform*>(root->GetTransformComponent()));
        }
        // Made while the constructor is not armed, so the source is complete before the clone
        // starts. In the script object row this behaviour is a bystander that must survive.
        Object* script = AddScript(*holder, "SelfDestroying");
        Object* copied = row.copied == 0 ? static_cast<Object*>(root) : script;
        if (row.copied == 2)
            copied = ManagedObjectToNativePointer(
                KeepInstance(CreateScriptableObjectFromType(TypeOf(ScriptClass("SelfDestroyingData")))));
        ASSERT_NE(copied, nullptr);
        // Either the copied object itself or the root above it. When the root is what is copied,
        // the first choice already means the root.
        Object* target = row.destroyed == 0 ? copied : root;
        TakeTrace();
        // Counted after the row's own objects exist, so the differences below come from the clone
        // alone.
        const int gameObjects = count(ClassID::GameObject);
        const int behaviours = count(ClassID::MonoBehaviour);
        const std::int32_t rootID = root->GetInstanceID();
        const std::int32_t targetID = target->GetInstanceID();
        // The constructor that fires is the copy's, but what it destroys is the source; from here
        // on copied, target and root may point at freed objects, so the checks use the IDs.
        SelfDestructionArmedAgainst(target);
        EXPECT_EQ(CloneObject(*copied), nullptr);
        EXPECT_EQ(FindObjectByInstanceID(targetID), nullptr);
        // The destroyed target took one script (or script object) with it, and no copy is left.
        EXPECT_EQ(count(ClassID::GameObject), gameObjects - row.gameObjectsGone);
        // One fewer in each row: a destroyed game object takes the one script on it or its child,
        // and a destroyed script or script object counts itself. A leftover copy would bring the
        // number back up.
        EXPECT_EQ(count(ClassID::MonoBehaviour), behaviours - 1);
        EXPECT_EQ(TakeTrace(), row.copied == 2 ? "SelfDestroyingData made;" : "SelfDestroying made;");
        // The root outlives the rows that destroy only a script or a script object.
        if (Object* left = FindObjectByInstanceID(rootID))
            DestroyObjectImmediate(left);
    }
    SelfDestructionArmed(0);
}

// A behaviour's script constructor runs while the behaviour is read from stored data (a scene or
// an asset being loaded) and may destroy the behaviour or its game object. The read ends there and
// nothing of the destroyed behaviour is read again.
TEST_F(ScriptObjects, AScriptWhoseConstructorDestroysItsBehaviourWhileReadEndsTheRead)
{
    MonoScript* script = ScriptFor("SelfDestroying");
    ScriptFor("Invoker");
    // Makes a behaviour that belongs to no game object and has no script yet, as a script object
    // has none.
    const auto looseBehaviour = [] {
        return static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault));
    };
    struct Row
    {
        const char* name;
        bool onGameObject;  // read into a behaviour of a game object that held another script
        bool destroysOwner; // the constructor destroys the game object instead of the behaviour
    } rows[] = {
        {"behaviour without a game object destroys itself", false, false},
        {"behaviour of a game object destroys itself", true, false},
        {"behaviour of a game object destroys the game object", true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Morvo::GameObject* owner = NewGameObject("Owner");
        MonoBehaviour* source = row.onGameObject ? AddScript(*owner, "SelfDestroying") : looseBehaviour();
        // Gives the loose behaviour its script; the one on the game object already has this
        // script. The constructor is not armed yet, so the source survives this.
        source->SetScript(script->GetInstanceID(), nullptr);
        dynamic_array<std::uint8_t> stored(kMemTempAlloc);
        WriteObjectToMemory(stored, *source, 0);
        // The source is gone before the read, so the owner holds only its transform and the
        // behaviour added next.
        DestroyObjectImmediate(source);
        // The target starts with another script, or with none, so reading the stored data has to
        // switch it to SelfDestroying and run that constructor in the middle of the read.
        MonoBehaviour* behaviour = row.onGameObject ? AddScript(*owner, "Invoker") : looseBehaviour();
        ASSERT_NE(behaviour, nullptr);
        const std::int32_t behaviourID = behaviour->GetInstanceID();
        const std::int32_t ownerID = owner->GetInstanceID();
        // Drops the entries of the constructors run during preparation; the check after the read
        // must see only the one the read caused.
        TakeTrace();
        SelfDestructionArmedAgainst(row.destroysOwner ? static_cast<Object*>(owner) : behaviour);
        ReadObjectFromMemory(*behaviour, stored, 0);
        EXPECT_EQ(FindObjectByInstanceID(behaviourID), nullptr);
        EXPECT_EQ("SelfDestroying made;", TakeTrace());
        auto* left = static_cast<Morvo::GameObject*>(FindObjectByInstanceID(ownerID));
        // In the first row the owner has nothing to do with the loose behaviour and simply stays;
        // only the last row takes it away.
        EXPECT_EQ(left == nullptr, row.destroysOwner);
        if (left != nullptr)
        {
            EXPECT_EQ(left->GetComponentCount(), 1) << "only the transform is left";
        }
    }
    SelfDestructionArmed(0);
}

// The loading thread reads objects that are registered only when they are integrated: a behaviour
// read there still takes its script's stored fields.
TEST_F(ScriptObjects, ABehaviourReadOnTheLoadingThreadTakesItsScriptsFields)
{
    ScriptFor("Invoker");
    MonoBehaviour* source = AddScript(*NewGameObject("Owner"), "Invoker");
    // Two direct calls raise the script's counter to 2, so a copy that lost its fields would
    // differ from this one and not pass by holding the defaults.
    Call(*source, "Tick");
    Call(*source, "Tick");
    dynamic_array<std::uint8_t> stored(kMemTempAlloc);
    WriteObjectToMemory(stored, *source, 0);

    // Created and destroyed just to obtain an instance ID that no live object uses, as the next
    // call needs an explicit one.
    Object* placeholder = ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault);
    const std::int32_t unusedID = placeholder->GetInstanceID();
    DestroyObjectImmediate(placeholder);
    // This creation mode leaves the object unregistered, which the second assertion confirms: a
    // lookup by its ID finds nothing. The read must therefore work from the object itself. The
    // test does this on its own thread, using the mode and the transfer flag of a threaded load.
    auto* loaded = static_cast<MonoBehaviour*>(
        ProduceObject(ClassID::MonoBehaviour, unusedID, kMemBaseObject, kCreateObjectFromNonMainThread));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(FindObjectByInstanceID(unusedID), nullptr);
    ReadObjectFromMemory(*loaded, stored, TransferOptions::ThreadedLoad);
    // Registration is the integration step. It has to come before the end of the test, because
    // TearDown finds the kept object by its ID.
    Object::RegisterInstanceIDLocked(loaded);
    Keep(loaded);

    dynamic_array<std::uint8_t> reread(kMemTempAlloc);
    WriteObjectToMemory(reread, *loaded, 0);
    // Writing the loaded behaviour again must give the same bytes, which covers the script
    // reference and the script's fields together.
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), std::vector<std::uint8_t>(reread.begin(), reread.end()));
}

TEST_F(ScriptObjects, NewOnAScriptableObjectWarnsAndBindsTheObject)
{
    LogEntryCapture log;
    // A bare managed instance, as a plain new in a script makes it; the native object comes with
    // the binding call.
    MonoObject* managed = NewManagedObject(ScriptClass("Data"));
    BindScriptableObjectCreatedByNew(managed);
    EXPECT_TRUE(log.Contains("CoroutineTests.Data must be instantiated using the ScriptableObject.CreateInstance method "
                             "instead of new Data."));
    const std::int32_t instanceID = ManagedObjectToInstanceID(managed);
    EXPECT_NE(instanceID, 0);
    // Only possible after the binding, since Keep needs a native object to take the ID from.
    KeepInstance(managed);
    // Binding a second time must leave the object as it is; a new ID would mean that a second
    // native object had been made.
    BindScriptableObjectCreatedByNew(managed);
    EXPECT_EQ(ManagedObjectToInstanceID(managed), instanceID);
    TakeTrace();
}

TEST_F(ScriptObjects, FindObjectsOfTypeModesChooseSceneObjectsAssetsAndHiddenObjects)
{
    MonoBehaviour* active = AddScript(*NewGameObject("Active"), "Marker");
    Morvo::GameObject* inactiveObject = NewGameObject("Inactive");
    MonoBehaviour* inactive = AddScript(*inactiveObject, "Marker");
    inactiveObject->SetActive(false);
    // A SpecialMarker must also turn up in a search for Marker, so the search has to accept more
    // than the exact class.
    MonoBehaviour* special = AddScript(*NewGameObject("Special"), "SpecialMarker");
    MonoBehaviour* hidden = AddScript(*NewGameObject("Hidden"), "Marker");
    hidden->SetHideFlags(4);
    // An unrelated script, there to show that the search filters by script class; every behaviour
    // shares one native class, so that alone would not tell them apart.
    AddScript(*NewGameObject("Other"), "Counts");

    MonoClass* marker = ScriptClass("Marker");
    // Each mode finds what the one before it finds and more: active scene objects, then inactive
    // ones, then hidden ones.
    struct Row
    {
        int mode;
        bool inactive;
        bool hidden;
    } rows[] = {{kFindSceneObjectsOnly, false, false}, {kFindAssetsAndSceneObjects, true, false}, {kFindAllIncludingHidden, true, true}};
    for (const Row& row : rows)
    {
        MonoArray* found = FindObjectsOfTypeHelper(TypeOf(marker), row.mode);
        ASSERT_NE(found, nullptr);
        // The array must have Marker as its element type, not a common base, or a script could not
        // cast it to Marker[]. The runtime keeps one class per element type and rank, so comparing
        // pointers is enough.
        EXPECT_EQ(MONO(mono_object_get_class)(reinterpret_cast<MonoObject*>(found)), MONO(mono_array_class_get)(marker, 1));
        const std::vector<std::int32_t> ids = IDsOf(found);
        EXPECT_TRUE(Has(ids, active)) << row.mode;
        EXPECT_TRUE(Has(ids, special)) << row.mode;
        EXPECT_EQ(row.inactive, Has(ids, inactive)) << row.mode;
        EXPECT_EQ(row.hidden, Has(ids, hidden)) << row.mode;
        // The result comes in ascending order of instance ID.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << row.mode;
        for (std::int32_t id : ids)
            EXPECT_NE(static_cast<MonoBehaviour*>(FindObjectByInstanceID(id))->GetScriptClassName(), "Counts");
    }

    // Script objects are scene objects; stored ones (assets) are not.
    MonoObject* loose = KeepInstance(CreateScriptableObjectFromType(TypeOf(ScriptClass("Data"))));
    MonoObject* stored = KeepInstance(CreateScriptableObjectFromType(TypeOf(ScriptClass("Data"))));
    Object* storedObject = ManagedObjectToNativePointer(stored);
    // The two Data objects differ only in this flag, so it alone decides that the scene search
    // leaves the second one out.
    storedObject->SetPersistent(true);
    const std::vector<std::int32_t> scene = IDsOf(FindObjectsOfTypeHelper(TypeOf(ScriptClass("Data")), kFindSceneObjectsOnly));
    const std::vector<std::int32_t> all = IDsOf(FindObjectsOfTypeHelper(TypeOf(ScriptClass("Data")), kFindAssetsAndSceneObjects));
    EXPECT_TRUE(Has(scene, ManagedObjectToNativePointer(loose)));
    EXPECT_FALSE(Has(scene, storedObject));
    EXPECT_TRUE(Has(all, storedObject));
    // The flag is taken back before TearDown destroys the object, which is then an ordinary
    // run-time object again.
    storedObject->SetPersistent(false);
    TakeTrace();
}

TEST_F(ScriptObjects, FindObjectsOfTypeRefusesTypesOutsideTheEngineObjects)
{
    LogEntryCapture log;
    // A null type and a type outside the engine's hierarchy are both answered with null, not an
    // empty array, and each logs its own message. One capture serves both calls because the two
    // texts differ.
    EXPECT_EQ(FindObjectsOfTypeHelper(nullptr, kFindSceneObjectsOnly), nullptr);
    EXPECT_TRUE(log.Contains("FindAllObjectsOfType: Invalid Type"));
    // System.String is a valid managed type, so it gets past the null check and is refused for its
    // base class, with its full name in the message.
    EXPECT_EQ(FindObjectsOfTypeHelper(TypeOf(MONO(mono_get_string_class)()), kFindSceneObjectsOnly), nullptr);
    EXPECT_TRUE(log.Contains("FindAllObjectsOfType: The type has to be derived from MorvoEngine.Object. Type is System.String."));
}
