/*
 * Runs scripts on game objects through the real player loop, under a clock the test moves by hand.
 * SetUp registers the bindings, puts a new delayed-call manager in its context slot and swaps in a
 * time source that reads g_Frame and g_Time. Frame moves both values before it calls PlayerLoop,
 * so engine code and the scripts' own frame query see the same number. Game objects made here, and
 * objects handed to Keep, are remembered by instance ID; TearDown destroys whatever is left of
 * them and then takes the swaps back.
 */
#include "Runtime/Mono/Tests/ScriptFrameFixture.h"

#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/PlayerLoop.h"

#include <map>

namespace
{
int g_Frame = 0;
double g_Time = 0.0;

double ClockTime()
{
    return g_Time;
}

int ClockFrame()
{
    return g_Frame;
}

const GameTimeSource kTestClock = {&ClockTime, &ClockFrame};
const GameTimeSource* g_SavedClock = nullptr;

int NativeFrame()
{
    return g_Frame;
}

void NativeDestroyOwner(MonoObject* behaviour)
{
    // A script can hold a wrapper whose native object is already gone, so null ends the call here.
    // The cast below relies on the script passing a behaviour.
    Object* object = ManagedObjectToNativePointer(behaviour);
    if (object != nullptr)
        DestroyObjectImmediate(static_cast<MonoBehaviour*>(object)->GetGameObject());
}

void NativeDestroyNow(MonoObject* target)
{
    if (Object* object = ManagedObjectToNativePointer(target))
        DestroyObjectImmediate(object);
}

void RegisterOnce()
{
    // SetUp runs for each test, but the tables and internal calls belong to the process, so the
    // flag lets them be registered a single time.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterBindingTables({&g_BehaviourBindings, &g_MonoBehaviourBindings, &g_CoroutineBindings});
    MONO(mono_add_internal_call)("CoroutineTests.Native::Frame", reinterpret_cast<const void*>(&NativeFrame));
    MONO(mono_add_internal_call)("CoroutineTests.Native::DestroyOwner", reinterpret_cast<const void*>(&NativeDestroyOwner));
    MONO(mono_add_internal_call)("CoroutineTests.Native::DestroyNow", reinterpret_cast<const void*>(&NativeDestroyNow));
}
} // namespace

void ScriptFrameFixture::SetUp()
{
    ASSERT_NE(LiveMonoRuntime().manager, nullptr);
    RegisterOnce();
    // Other tests put stand-in starters in place.
    InitializeCoroutines();
    m_Calls = static_cast<DelayedCallManager*>(ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kDelayedCallManagerSlot, m_Calls);
    g_SavedClock = GetGameTimeSource();
    SetGameTimeSource(&kTestClock);
    g_Frame = 0;
    g_Time = 0.0;
    ResetPlayerLoopState();
    // The trace lives in a static managed class and outlasts a test; taking it here drops what
    // earlier tests left.
    TakeTrace();
}

void ScriptFrameFixture::TearDown()
{
    // Newest first, and by ID instead of pointer, because a test may have destroyed an object
    // itself or lost it with its parent.
    for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
    {
        if (Object* object = FindObjectByInstanceID(*it))
            DestroyObjectImmediate(object);
    }
    // The slot is emptied before the manager is deleted, so the context never points at freed
    // memory.
    SetManagerInContext(kDelayedCallManagerSlot, nullptr);
    DeleteObject(m_Calls);
    SetGameTimeSource(g_SavedClock);
    TakeTrace();
}

void ScriptFrameFixture::Frame()
{
    // Advancing first means the first frame of a test is number 1 at 0.5 s, the second number 2 at
    // 1.0 s.
    ++g_Frame;
    g_Time += 0.5;
    PlayerLoop(true, true, nullptr);
}

void ScriptFrameFixture::Frames(int count)
{
    for (int i = 0; i < count; ++i)
        Frame();
}

int ScriptFrameFixture::FrameNumber()
{
    return g_Frame;
}

void ScriptFrameFixture::SetTime(double seconds)
{
    g_Time = seconds;
}

MonoClass* ScriptFrameFixture::ScriptClass(const char* name)
{
    return TestClass("CoroutineTests", name);
}

std::string ScriptFrameFixture::TakeTrace()
{
    MonoObject* exception = nullptr;
    MonoObject* text = MONO(mono_runtime_invoke)(TestMethod("CoroutineTests", "Trace", "Take"), nullptr, nullptr, &exception);
    return EngineStringFromManaged(reinterpret_cast<MonoString*>(text)).c_str();
}

Morvo::GameObject* ScriptFrameFixture::NewGameObject(const char* name)
{
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents(name, "Transform", nullptr);
    m_Objects.push_back(gameObject->GetInstanceID());
    return gameObject;
}

MonoScript* ScriptFrameFixture::ScriptFor(const char* className)
{
    static std::map<std::string, std::int32_t> scripts;
    // A new name inserts ID 0, which finds no object, so the asset is created and its ID stored
    // through this reference. An asset destroyed since the last call is replaced the same way.
    std::int32_t& id = scripts[className];
    if (Object* existing = FindObjectByInstanceID(id))
        return static_cast<MonoScript*>(existing);
    MonoScript* script = MonoScript::CreateForClass(ScriptClass(className));
    id = script->GetInstanceID();
    LiveMonoRuntime().manager->AddScript(id);
    return script;
}

MonoBehaviour* ScriptFrameFixture::AddScript(Morvo::GameObject& gameObject, const char* className)
{
    ScriptFor(className);
    // The error text is dropped; a caller learns of a failure from the null result.
    EngineString error;
    return static_cast<MonoBehaviour*>(Morvo::AddComponent(gameObject, ClassID::MonoBehaviour, ScriptClass(className), &error));
}

void ScriptFrameFixture::Keep(Object* object)
{
    if (object != nullptr)
        m_Objects.push_back(object->GetInstanceID());
}

MonoObject* ScriptFrameFixture::Call(MonoBehaviour& behaviour, const char* method, void** arguments)
{
    MonoObject* instance = behaviour.GetInstance();
    MonoClass* klass = MONO(mono_object_get_class)(instance);
    // A count of -1 accepts whatever number of parameters the method has, so overloads are not
    // told apart.
    MonoMethod* found = MONO(mono_class_get_method_from_name)(klass, method, -1);
    EXPECT_NE(found, nullptr) << method;
    if (found == nullptr)
        return nullptr;
    MonoObject* exception = nullptr;
    MonoObject* result = MONO(mono_runtime_invoke)(found, instance, arguments, &exception);
    EXPECT_EQ(exception, nullptr) << method;
    return result;
}

std::string ScriptFrameFixture::CallForText(MonoBehaviour& behaviour, const char* method, void** arguments)
{
    MonoObject* result = Call(behaviour, method, arguments);
    return result != nullptr ? EngineStringFromManaged(reinterpret_cast<MonoString*>(result)).c_str() : "";
}
