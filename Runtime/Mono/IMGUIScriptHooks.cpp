// The script layer's side of the immediate-mode GUI: which behaviours have GUI code and whether
// they lay themselves out, one OnGUI call through the behaviour, the managed GUI's master event,
// the windows' managed functions, skins and styles, and the scripts' mouse messages, which skip
// input the GUI used.
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptGUIRecords.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ScriptBehaviourServices.h"
#include "Runtime/Player/PlayerLoop.h"

namespace
{
// A behaviour that was destroyed, or that left its active state, since the pass listed it is
// not called.
MonoBehaviour* ListedGUIBehaviour(std::int32_t instanceID)
{
    Object* object = InstanceIDToMonoBehaviour(instanceID);
    MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(object);
    return behaviour != nullptr && behaviour->IsListedForGUI() ? behaviour : nullptr;
}

void CollectGUIClients(std::vector<IMGUIClient>& clients)
{
    for (std::int32_t instanceID : GetGUIBehaviours().MemberInstanceIDs())
        if (MonoBehaviour* behaviour = ListedGUIBehaviour(instanceID))
            clients.push_back(IMGUIClient{instanceID, behaviour->GetUseGUILayout()});
}

bool RunOnGUI(std::int32_t instanceID, int layoutMode, int skinMode)
{
    MonoBehaviour* behaviour = ListedGUIBehaviour(instanceID);
    return behaviour != nullptr && behaviour->DoGUI(layoutMode, skinMode);
}

const ManagedMethod* CommonMethod(CommonManagedSlot slot)
{
    const CommonManagedClasses* common = ActiveCommonManagedClasses();
    return common != nullptr ? common->Method(slot) : nullptr;
}

void MakeMasterEventCurrent()
{
    if (const ManagedMethod* method = CommonMethod(kCommon_Event_Internal_MakeMasterEventCurrent))
    {
        ManagedCall call(method);
        call.Invoke();
    }
}

// Scripts get no mouse message for a press or release that the GUI used this frame.
void SendMouseEvents()
{
    const ManagedMethod* method = CommonMethod(kCommon_SendMouseEvents_DoSendMouseEvents);
    if (method == nullptr)
        return;
    const IMGUIManager* manager = TryGetIMGUIManager();
    ManagedCall call(method);
    call.AddValueArgument(manager != nullptr && manager->GetMouseUsed() ? 1 : 0);
    call.AddValueArgument(1);
    call.Invoke();
}

// Whether the managed GUI takes an exception as the normal end of a GUI function (ExitGUI).
bool GUIAcceptsExceptionAsEnd(MonoObject* exception)
{
    MonoObject* failure = nullptr;
    void* arguments[1] = {exception};
    MonoObject* handled = CallStaticMethodByName("GUIUtility", "EndGUIFromException", arguments, &failure);
    return failure == nullptr && handled != nullptr && IsBoxedTrue(handled);
}
// Windows hold the managed function, skin and style between their DoWindow and the end of the
// pass: strong handles, so the collector neither frees nor loses them meanwhile.
std::uint32_t TakeWindowHandle(void* managed)
{
    return managed != nullptr ? MONO(mono_gchandle_new)(static_cast<MonoObject*>(managed), 0) : 0;
}

void ReleaseWindowHandle(std::uint32_t handle)
{
    if (handle != 0)
        MONO(mono_gchandle_free)(handle);
}

MonoObject* WindowHandleTarget(std::uint32_t handle)
{
    return handle != 0 ? MONO(mono_gchandle_get_target)(handle) : nullptr;
}

// The window function runs through the managed GUI; an exception it does not take as the end of
// the window's GUI is logged.
void CallWindowDelegate(const GUIWindow& window)
{
    const ManagedMethod* method = CommonMethod(kCommon_GUI_CallWindowDelegate);
    if (method == nullptr)
        return;
    ManagedCall call(method);
    call.SetLogExceptions(false);
    call.AddObjectArgument(WindowHandleTarget(window.functionHandle));
    call.AddValueArgument(window.ID);
    call.AddObjectArgument(WindowHandleTarget(window.skinHandle));
    call.AddValueArgument(window.forceRect ? 1 : 0);
    call.AddFloatArgument(window.rect.width);
    call.AddFloatArgument(window.rect.height);
    call.AddObjectArgument(WindowHandleTarget(window.styleHandle));
    MonoObject* exception = nullptr;
    call.InvokeWithException(&exception);
    if (exception != nullptr && !GUIAcceptsExceptionAsEnd(exception))
        LogManagedException(exception, 0, "");
}

// A managed style's first field points at its native record; only a record the registry knows is
// drawn (a script may have set the field). The handle keeps the style alive while the window draws.
const GUIStyle* NativeWindowStyle(std::uint32_t handle)
{
    MonoObject* style = WindowHandleTarget(handle);
    if (style == nullptr)
        return nullptr;
    const std::uint32_t offset = FirstInstanceFieldOffset(MONO(mono_object_get_class)(style));
    const void* address = *reinterpret_cast<const void* const*>(reinterpret_cast<const char*>(style) + offset);
    std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
    return ScriptGUIRecords::FindStyleLocked(address);
}

const GUIWindowScriptHooks kGUIWindowScriptHooks = {&TakeWindowHandle, &ReleaseWindowHandle, &CallWindowDelegate,
                                                    &NativeWindowStyle};

const IMGUIClientHooks kIMGUIClientHooks = {&CollectGUIClients, &RunOnGUI, &MakeMasterEventCurrent};
} // namespace

void InstallIMGUIScriptHooks()
{
    CreateIMGUI();
    GetIMGUIManager().SetClientHooks(&kIMGUIClientHooks);
    SetGUIWindowScriptHooks(&kGUIWindowScriptHooks);
    GetPlayerLoopServices().sendMouseEvents = &SendMouseEvents;
}
