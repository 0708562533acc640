// The script layer's side of the immediate-mode GUI: which behaviours have GUI code and whether
// they lay themselves out, one OnGUI call through the behaviour, the managed GUI's master event,
// and the scripts' mouse messages, which skip input the GUI used.
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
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

const IMGUIClientHooks kIMGUIClientHooks = {&CollectGUIClients, &RunOnGUI, &MakeMasterEventCurrent};
} // namespace

void InstallIMGUIScriptHooks()
{
    CreateIMGUI();
    GetIMGUIManager().SetClientHooks(&kIMGUIClientHooks);
    GetPlayerLoopServices().sendMouseEvents = &SendMouseEvents;
}
