// The engine callbacks a script behaviour takes part in beyond messages and updates: the GUI
// manager's DoGUI, the camera's image filter and the audio module's script filter. The modules are
// reached through the cells of ScriptBehaviourServices.h; an empty cell means the module is absent
// and the behaviour registers nothing with it.
#include "Runtime/Mono/MonoBehaviour.h"

#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ScriptBehaviourServices.h"

namespace
{
// The camera an image filter registers with: a component of exactly the camera class.
Morvo::Component* CameraOf(MonoBehaviour& behaviour)
{
    Morvo::GameObject* gameObject = behaviour.GetGameObject();
    return gameObject != nullptr ? gameObject->FindComponentByClassID(ClassID::Camera) : nullptr;
}

// When the class table or the attribute's class is not available the answer is false, and the
// filter is registered as if the method did not carry the attribute.
bool OnRenderImageCarries(const ManagedMethod* method, CommonManagedSlot attribute)
{
    const CommonManagedClasses* common = ActiveCommonManagedClasses();
    MonoClass* klass = common != nullptr ? common->Class(attribute) : nullptr;
    return klass != nullptr && ManagedMethodHasAttribute(method, klass);
}

// The list hands over plain behaviours, so the class is checked before the downcast.
void RenderObjectCall(Behaviour& behaviour)
{
    if (!behaviour.IsDerivedFromClass(ClassID::MonoBehaviour))
        return;
    MonoBehaviour& script = static_cast<MonoBehaviour&>(behaviour);
    // A member that left the active state earlier in the same pass is not called.
    if (script.IsListedForRenderObject())
        script.RenderObject();
}

// Answers false, meaning the GUI call did not finish, for a behaviour that is not a script.
bool DoGUICall(Behaviour& behaviour, int layoutType, int skinMode)
{
    if (!behaviour.IsDerivedFromClass(ClassID::MonoBehaviour))
        return false;
    return static_cast<MonoBehaviour&>(behaviour).DoGUI(layoutType, skinMode);
}

// Has static storage because its address is handed to SetScriptBehaviourCalls.
const ScriptBehaviourCalls kScriptBehaviourCalls = {&RenderObjectCall, &DoGUICall};
} // namespace

void InstallScriptBehaviourCalls()
{
    SetScriptBehaviourCalls(&kScriptBehaviourCalls);
}

// Runs Start if due, then BeginGUI, OnGUI and EndGUI. Each of these enters managed code that may
// destroy the behaviour, so once OnGUI has run only locals are used.
bool MonoBehaviour::DoGUI(int layoutType, int skinMode)
{
    MonoObject* instance = GetInstance();
    const ManagedMethod* onGUI = GetMethod(kScriptOnGUI);
    if (instance == nullptr || onGUI == nullptr)
        return false;
    CallStartIfNeeded();
    // Start may have destroyed the behaviour; GetInstanceID below would then touch a dead object.
    if (!IsInstanceAlive(instance))
        return false;
    const CommonManagedClasses* common = ActiveCommonManagedClasses();
    const ManagedMethod* begin = common != nullptr ? common->Method(kCommon_GUIUtility_BeginGUI) : nullptr;
    const ManagedMethod* end = common != nullptr ? common->Method(kCommon_GUIUtility_EndGUI) : nullptr;
    // Both ends are looked up before either is called, so a pass is not begun when its end cannot
    // be called.
    if (begin == nullptr || end == nullptr)
        return false;
    // Copied now because it is still needed after OnGUI, for logging and as the context of the end
    // call.
    const std::int32_t instanceID = GetInstanceID();

    // Arguments are positional: skin mode, instance ID, layout type.
    ManagedCall beginCall(begin);
    beginCall.AddValueArgument(skinMode);
    beginCall.AddValueArgument(instanceID);
    beginCall.AddValueArgument(layoutType);
    beginCall.SetContext(instanceID);
    beginCall.Invoke();

    MonoObject* exception = nullptr;
    // Invoked directly, not through ManagedCall, so that the exception comes back unlogged and the
    // managed GUI can judge it first.
    InvokeManagedMethod(onGUI->method, instance, nullptr, &exception);
    if (exception != nullptr)
    {
        // The managed GUI decides whether the exception only ended the GUI pass (nothing to log).
        MonoObject* handledException = nullptr;
        void* arguments[1] = {exception};
        MonoObject* handled =
            CallStaticMethodByName("GUIUtility", "EndGUIFromException", arguments, &handledException);
        // The answer is a boxed bool, read as one byte. The two null tests come first so that
        // unboxing only happens when there is an object.
        const bool accepted = handledException == nullptr && handled != nullptr &&
                              *static_cast<std::uint8_t*>(MONO(mono_object_unbox)(handled)) != 0;
        if (!accepted)
            LogManagedException(exception, instanceID, "");
        // EndGUI is not called on this path; EndGUIFromException takes its place. True here means
        // the exception was accepted as the end of the pass.
        return accepted;
    }
    ManagedCall endCall(end);
    endCall.AddValueArgument(layoutType);
    endCall.SetContext(instanceID);
    // The call logs an exception of the managed GUI's end itself.
    MonoObject* endException = nullptr;
    endCall.InvokeWithException(&endException);
    return endException == nullptr;
}

// Static so that its address can be registered with the camera. RemoveImageFilter passes the same
// address, so the two must stay in step.
void MonoBehaviour::RunImageFilter(Object* behaviour, Object* source, Object* destination)
{
    if (behaviour == nullptr || !behaviour->IsDerivedFromClass(ClassID::MonoBehaviour))
        return;
    MonoBehaviour& script = *static_cast<MonoBehaviour*>(behaviour);
    MonoObject* instance = script.GetInstance();
    const ManagedMethod* method = script.GetMethod(kScriptOnRenderImage);
    if (instance == nullptr || method == nullptr)
        return;
    script.CallStartIfNeeded();
    // Start may have destroyed the script, and the reference must not be used after that.
    if (!IsInstanceAlive(instance))
        return;
    ManagedCall call(method);
    call.SetTarget(instance);
    call.SetContext(script.GetInstanceID());
    call.AddObjectArgument(WrapperForObject(source));
    call.AddObjectArgument(WrapperForObject(destination));
    call.Invoke();
}

// Registers the image filter only when the script has OnRenderImage, its game object has a camera
// and the camera hooks are there, then sees to the audio filter.
void MonoBehaviour::EnterEngineCallbacks()
{
    if (const ManagedMethod* renderImage = GetMethod(kScriptOnRenderImage))
    {
        const CameraImageFilterHooks* cameras = GetCameraImageFilterHooks();
        Morvo::Component* camera = CameraOf(*this);
        if (cameras != nullptr && cameras->add != nullptr && camera != nullptr)
            cameras->add(*camera, *this, &MonoBehaviour::RunImageFilter,
                         OnRenderImageCarries(renderImage, kCommon_ImageEffectTransformsToLDR),
                         OnRenderImageCarries(renderImage, kCommon_ImageEffectOpaque));
    }
    // Returns the existing filter if there is one, so the bypass is lifted both for a new filter
    // and for one kept from an earlier activation.
    GetOrCreateAudioFilter();
    BypassAudioFilter(false);
}

// Can be called repeatedly and in either order with activation: the first call that meets every
// condition makes the filter, and later ones return it. Otherwise the result is null and a later
// call tries again.
void* MonoBehaviour::GetOrCreateAudioFilter()
{
    const ScriptAudioFilterHooks* audio = GetScriptAudioFilterHooks();
    if (audio != nullptr && m_AudioFilter == nullptr && audio->create != nullptr &&
        GetMethod(kScriptOnAudioFilterRead) != nullptr && IsGameObjectActive())
        m_AudioFilter = audio->create(*this);
    return m_AudioFilter;
}

// Does not check for OnRenderImage, so with a camera present the remove hook is also called for
// scripts that were not added.
void MonoBehaviour::RemoveImageFilter()
{
    const CameraImageFilterHooks* cameras = GetCameraImageFilterHooks();
    Morvo::Component* camera = CameraOf(*this);
    if (cameras != nullptr && cameras->remove != nullptr && camera != nullptr)
        cameras->remove(*camera, *this, &MonoBehaviour::RunImageFilter);
}

void MonoBehaviour::BypassAudioFilter(bool bypass)
{
    const ScriptAudioFilterHooks* audio = GetScriptAudioFilterHooks();
    if (m_AudioFilter != nullptr && audio != nullptr && audio->setBypass != nullptr)
        audio->setBypass(m_AudioFilter, bypass);
}

// The pointer is cleared even when there is no release hook. A second call therefore does nothing,
// and GetOrCreateAudioFilter could make a new filter afterwards.
void MonoBehaviour::ReleaseAudioFilter()
{
    const ScriptAudioFilterHooks* audio = GetScriptAudioFilterHooks();
    if (m_AudioFilter != nullptr && audio != nullptr && audio->release != nullptr)
        audio->release(m_AudioFilter);
    m_AudioFilter = nullptr;
}
