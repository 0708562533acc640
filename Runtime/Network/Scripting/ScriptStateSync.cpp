#include "Runtime/Network/Scripting/ScriptRPC.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Network/NetworkInstantiation.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/NetworkViewState.h"
#include "Runtime/Network/StatePacker.h"
#include "Runtime/Objects/Scene/GameObject.h"

// The script side of state synchronisation and network instantiation: a script's
// OnSerializeNetworkView gets a managed BitStream over the packer of the pass, and a new copy's
// scripts get OnNetworkInstantiate with the message info.

namespace
{
MonoClass* BitStreamClass()
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? manager->GetCommonClasses().Class(kCommon_BitStream) : nullptr;
}

void SetStreamPacker(MonoObject* stream, StatePacker* packer)
{
    const std::uint32_t offset = FirstInstanceFieldOffset(ManagedObjectGetClass(stream));
    *reinterpret_cast<StatePacker**>(reinterpret_cast<char*>(stream) + offset) = packer;
}

const ManagedMethod* FixedMethod(MonoBehaviour& script, int index)
{
    ScriptMethodCache* cache = script.GetMethodCache();
    return cache != nullptr ? cache->GetMethod(index) : nullptr;
}

bool PackScriptState(Component& component, StatePacker& packer, const NetworkMessageInfo& info)
{
    auto& script = static_cast<MonoBehaviour&>(component);
    Morvo::GameObject* gameObject = script.GetGameObject();
    MonoObject* instance = script.GetInstance();
    const ManagedMethod* method = FixedMethod(script, kScriptOnSerializeNetworkView);
    MonoClass* streamClass = BitStreamClass();
    if (gameObject == nullptr || !gameObject->IsActive() || instance == nullptr || method == nullptr ||
        streamClass == nullptr || !IsCurrentThreadAttachedToManagedRuntime())
        return false;
    // The stream object lives on this frame, which the collector scans, for the whole call; the
    // packer is detached afterwards so a script that kept the stream cannot reach a dead pass.
    MonoObject* stream = NewManagedObject(streamClass);
    if (stream == nullptr)
        return false;
    SetStreamPacker(stream, &packer);
    NetworkMessageInfo argumentInfo = info;
    void* arguments[2] = {stream, &argumentInfo};
    // The script may destroy itself, its view or its game object.
    const std::int32_t scriptID = script.GetInstanceID();
    MonoObject* exception = nullptr;
    InvokeManagedMethod(method->method, instance, arguments, &exception);
    SetStreamPacker(stream, nullptr);
    if (exception != nullptr)
        LogManagedException(exception, scriptID, "");
    return true;
}

void CallOnNetworkInstantiate(Component& component, const NetworkMessageInfo& info)
{
    auto& script = static_cast<MonoBehaviour&>(component);
    if (script.GetScript() == nullptr)
    {
        Morvo::GameObject* gameObject = script.GetGameObject();
        ErrorStringObject(("Network instantiated object, " +
                           std::string(gameObject != nullptr ? gameObject->GetName() : "") +
                           ", has a missing script component attached")
                              .c_str(),
                          script.GetInstanceID());
        return;
    }
    MonoObject* instance = script.GetInstance();
    const ManagedMethod* method = FixedMethod(script, kScriptOnNetworkInstantiate);
    if (instance == nullptr || method == nullptr || !IsCurrentThreadAttachedToManagedRuntime())
        return;
    NetworkMessageInfo argumentInfo = info;
    void* arguments[1] = {&argumentInfo};
    const std::int32_t scriptID = script.GetInstanceID();
    MonoObject* exception = nullptr;
    InvokeManagedMethod(method->method, instance, arguments, &exception);
    if (exception != nullptr)
        LogManagedException(exception, scriptID, "");
}
} // namespace

namespace ScriptRPC
{
void InstallStateHooks()
{
    NetworkView::SetScriptStateHook(&PackScriptState);
    NetworkInstantiator::SetScriptInstantiateHook(&CallOnNetworkInstantiate);
}
} // namespace ScriptRPC
