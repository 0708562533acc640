/*
 * Calls one cached managed method on a font's script object and gives up quietly when the runtime,
 * the method or that object is absent.
 */
#include "Runtime/Bindings/FontScriptCallbacks.h"

#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/BaseObject.h"

void InvokeFontTextureRebuildCallback(Object& font)
{
    MonoManager* manager = FetchMonoManager();
    if (manager == nullptr)
        return;
    const ManagedMethod* callback =
        manager->GetCommonClasses().Method(kCommon_Font_InvokeFontTextureRebuildCallback_Internal);
    // The wrapper is asked for only once the method is known, so both failures meet in the single
    // null test below.
    MonoObject* wrapper = callback != nullptr ? WrapperForObject(&font) : nullptr;
    if (wrapper == nullptr)
        return;
    MonoObject* exception = nullptr;
    InvokeManagedMethod(callback->method, wrapper, nullptr, &exception);
    if (exception != nullptr)
        LogManagedException(exception, font.GetInstanceID(), "");
}
