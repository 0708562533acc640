// MorvoEngine.AsyncOperation: the handle of a native asynchronous operation (level loads, user
// authorization requests). The managed object holds one reference, released by InternalDestroy.
#include "Runtime/Bindings/ApplicationBindings.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Player/AsyncOperation.h"

namespace
{
// The reference is borrowed from the managed object and adds no count, so it must not be kept
// after the call.
AsyncOperation& OperationOf(MonoObject* self)
{
    return *static_cast<AsyncOperation*>(ResolveOwnedHandle(self));
}

// A released operation raises as every call on it does; a copy's release leaves its original's
// reference alone.
void AsyncOperation_InternalDestroy(MonoObject* self)
{
    // Called only for its exception: a null pointer raises here, and the result is not needed.
    ResolveHandle(self);
    // The take can answer null for a handle that does not own its reference, so Release runs only
    // when there is a reference to give back.
    if (auto* operation = static_cast<AsyncOperation*>(TakeOwnedHandleNativePointer(self)))
        operation->Release();
}
ManagedBool AsyncOperation_get_isDone(MonoObject* self) { return ToManagedBool(OperationOf(self).IsDone()); }
float AsyncOperation_get_progress(MonoObject* self) { return OperationOf(self).GetProgress(); }
int AsyncOperation_get_priority(MonoObject* self) { return OperationOf(self).GetPriority(); }
void AsyncOperation_set_priority(MonoObject* self, int priority)
{
    // Resolved before the range check, so a released operation raises without first logging a
    // priority error.
    AsyncOperation& operation = OperationOf(self);
    // A negative priority is logged and clamped, not raised: -5 is stored as 0, while 0 and above
    // pass unchanged.
    if (priority < 0)
    {
        ErrorString("Priority can't be set to negative value");
        priority = 0;
    }
    operation.SetPriority(priority);
}
ManagedBool AsyncOperation_get_allowSceneActivation(MonoObject* self)
{
    return ToManagedBool(OperationOf(self).GetAllowSceneActivation());
}
void AsyncOperation_set_allowSceneActivation(MonoObject* self, ManagedBool allow)
{
    OperationOf(self).SetAllowSceneActivation(FromManagedBool(allow));
}
} // namespace

MonoObject* WrapAsyncOperation(AsyncOperation* operation)
{
    // The caller's reference is consumed on each path: adopted by the new object, or released when
    // the class is missing. The caller must not release it again after a null result.
    MonoClass* klass = EngineAssemblyClass("AsyncOperation");
    if (operation == nullptr || klass == nullptr)
    {
        // Either test above may have failed, so the operation can still be null here.
        if (operation != nullptr)
            operation->Release();
        return nullptr;
    }
    // Made without running a constructor; the managed object owns the caller's reference.
    MonoObject* managed = NewManagedObject(klass);
    AdoptHandleNativePointer(managed, operation);
    return managed;
}

// InternalDestroy alone is marked AnyThread, because a finalizer may run it off the main thread;
// whatever it calls must work there. The other calls go through the guard and raise on other
// threads.
#define ASYNCOPERATION_CALLS(CALL)                                                                        \
    CALL("MorvoEngine.AsyncOperation::InternalDestroy", AsyncOperation_InternalDestroy, AnyThread)        \
    CALL("MorvoEngine.AsyncOperation::get_isDone", AsyncOperation_get_isDone)                             \
    CALL("MorvoEngine.AsyncOperation::get_progress", AsyncOperation_get_progress)                         \
    CALL("MorvoEngine.AsyncOperation::get_priority", AsyncOperation_get_priority)                         \
    CALL("MorvoEngine.AsyncOperation::set_priority", AsyncOperation_set_priority)                         \
    CALL("MorvoEngine.AsyncOperation::get_allowSceneActivation", AsyncOperation_get_allowSceneActivation) \
    CALL("MorvoEngine.AsyncOperation::set_allowSceneActivation", AsyncOperation_set_allowSceneActivation)

MORVO_DEFINE_BINDING_TABLE(g_AsyncOperationBindings, ASYNCOPERATION_CALLS)
