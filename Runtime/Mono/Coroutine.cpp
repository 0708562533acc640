/*
 * Runs script enumerators step by step for a script component, resuming each when what it yielded
 * is over. Create makes the record and runs the first step; a step calls MoveNext, then Current,
 * and turns the yielded value into a wait: a delayed call, a download, an operation or another
 * coroutine. The wait holds a reference, and its end leads back through ContinueCoroutine, or
 * through TakeWaiter for a coroutine wait. A record is freed once its last reference is dropped
 * and no managed handle holds it. Handles released on other threads are queued under a mutex for
 * the main thread.
 */
#include "Runtime/Mono/Coroutine.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/OwnedNativeValues.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Player/AsyncOperation.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace
{
const CoroutineDownloadHooks* g_DownloadHooks = nullptr;

// Finalisers run on the runtime's finaliser thread; their releases wait here for the main thread.
Mutex g_OffThreadMutex;
std::vector<Coroutine*> g_ReleasedOffThread;
// Lets the main thread see that nothing is queued without taking the mutex. It changes only while
// the mutex is held, so it agrees with the vector.
std::atomic<bool> g_HasReleasedOffThread{false};

void* FirstFieldAddress(MonoObject* managed)
{
    // Offset 0 stands for no field: the object's header lies there, so no instance field can.
    const std::uint32_t offset = FirstInstanceFieldOffset(MONO(mono_object_get_class)(managed));
    return offset != 0 ? reinterpret_cast<char*>(managed) + offset : nullptr;
}

// The first field that the given class (a base of the object's class) declares: a derived class's
// own fields (a load request's path and type) come first in the walk of the object's class.
void* FirstFieldAddressOf(MonoObject* managed, MonoClass* declaring)
{
    const std::uint32_t offset = FirstInstanceFieldOffset(declaring);
    return offset != 0 ? reinterpret_cast<char*>(managed) + offset : nullptr;
}

AsyncOperation* NativeOperation(MonoObject* managed)
{
    const CommonManagedClasses* common = ActiveCommonManagedClasses();
    void* field = common != nullptr ? FirstFieldAddressOf(managed, common->Class(kCommon_AsyncOperation)) : nullptr;
    auto* operation = field != nullptr ? *static_cast<AsyncOperation**>(field) : nullptr;
    // A field-by-field copy of the request holds its original's operation but owns no reference.
    return OwnsNativeValue(managed, operation) ? operation : nullptr;
}

// A null parent matches nothing, so a wait class that is not available just falls through to the
// next test in ProcessCurrent.
bool IsOrDerives(MonoClass* klass, MonoClass* parent)
{
    return parent != nullptr && (klass == parent || ManagedClassIsSubclassOf(klass, parent));
}


void LogStartFailure(const ManagedMethod* method, std::int32_t ownerID)
{
    char text[1024];
    if (method != nullptr)
        std::snprintf(text, sizeof(text), "Coroutine '%s' couldn't be started!", ManagedMethodName(method));
    else
        std::snprintf(text, sizeof(text), "Coroutine couldn't be started!");
    ReportLogEntry(text, 0, "", 0, kLogModeLog, ownerID);
}

// The returned coroutine can be ignored: if it is still running, its wait holds the reference that
// keeps it.
void StartFromScriptCall(MonoBehaviour& owner, MonoObject* result, const ManagedMethod* method)
{
    StartCoroutineManaged(owner, method, result);
}
} // namespace

// Returns null both when the object cannot be run as an enumerator and when the coroutine ended
// within its first step. An enumerator that yields null goes from count 1 to 2 and back in the
// step, to 2 in Queue, and to 1 when Create lets go, so it is returned. One that yields nothing
// drops to 0 and is finished here.
Coroutine* Coroutine::Create(MonoBehaviour& owner, MonoObject* enumerator, const ManagedMethod* method)
{
    FreeCoroutinesReleasedOffMainThread();
    const CommonManagedClasses* common = ActiveCommonManagedClasses();
    const ManagedMethod* moveNext = nullptr;
    const ManagedMethod* current = nullptr;
    if (common != nullptr && enumerator != nullptr &&
        MONO(mono_object_isinst)(enumerator, common->Class(kCommon_IEnumeratorInterface)) != nullptr)
    {
        moveNext = ManagedVirtualOverride(enumerator, common->Method(kCommon_IEnumerator_MoveNext));
        current = ManagedVirtualOverride(enumerator, common->Method(kCommon_IEnumerator_get_Current));
    }
    if (moveNext == nullptr || current == nullptr)
    {
        LogStartFailure(method, owner.GetInstanceID());
        return nullptr;
    }
    Coroutine* coroutine = MORVO_NEW(Coroutine, kMemMono)();
    // The handle keeps the enumerator from being collected between steps; Finish frees it.
    coroutine->m_EnumeratorHandle = ManagedGCHandleNew(enumerator);
    coroutine->m_Method = method;
    coroutine->m_MoveNext = moveNext;
    coroutine->m_Current = current;
    coroutine->m_Owner = &owner;
    coroutine->m_ReferenceCount = 1;
    // Linked before the first step, so the owner's list already holds the coroutine while its
    // script code runs.
    owner.GetCoroutineList().PushFront(*coroutine);

    coroutine->RunStep();
    // More than Create's own reference means that something still waits to resume it. This has to
    // be read before the release, which may free the record.
    if (coroutine->m_ReferenceCount > 1)
    {
        ReleaseCoroutine(coroutine);
        return coroutine;
    }
    ReleaseCoroutine(coroutine);
    return nullptr;
}

Coroutine::~Coroutine()
{
    Unlink();
}

MonoObject* Coroutine::GetEnumerator() const
{
    return m_EnumeratorHandle != 0 ? ManagedGCHandleTarget(m_EnumeratorHandle) : nullptr;
}

// Loops instead of recursing, so a long chain of coroutines waiting for each other does not deepen
// the stack. When A ends and B waited for it, StepOnce on A returns B, which is stepped next.
void Coroutine::RunStep()
{
    Coroutine* current = this;
    bool heldByWait = false;
    while (current != nullptr)
    {
        bool nextHeldByWait = false;
        Coroutine* next = current->StepOnce(nextHeldByWait);
        // Stepping again: the wait's reference, if any, still keeps it.
        if (next == current)
            continue;
        // Released only after the step, which may have taken a new reference. A waiter held by its
        // wait alone goes from 1 to 2 and back in StepOnce, to 2 if it queues itself, and to 1
        // here.
        if (heldByWait)
            ReleaseCoroutine(current);
        current = next;
        heldByWait = nextHeldByWait;
    }
}

// Returns the coroutine to step next: this one if it can go on at once, its waiter if it ended, or
// null. `heldByWait` tells RunStep that the returned waiter still carries a reference to drop.
Coroutine* Coroutine::StepOnce(bool& heldByWait)
{
    // Script code in MoveNext may stop this coroutine and drop its other references; this one
    // keeps the record alive until the call is back.
    AddReference();
    MonoObject* enumerator = GetEnumerator();
    ManagedCall call(m_MoveNext);
    call.SetTarget(enumerator);
    call.SetContext(m_Owner != nullptr ? m_Owner->GetInstanceID() : 0);
    MonoObject* exception = nullptr;
    MonoObject* result = call.InvokeWithException(&exception);
    // MoveNext's result is a boxed bool, so it is unboxed and read as one byte.
    const bool more = exception == nullptr && result != nullptr &&
                      *static_cast<const std::uint8_t*>(MONO(mono_object_unbox)(result)) != 0;
    // Read before the release, which may free the record. After an exception the waiter is not
    // resumed; it loses its wait when this coroutine's last reference goes.
    const int count = m_ReferenceCount;
    ReleaseCoroutine(this);
    // A count of 1 means the step's own reference was the last: the coroutine was stopped meanwhile.
    if (count == 1 || exception != nullptr)
        return nullptr;
    // The owner is tested too because the count alone can miss a stop: during the first step
    // Create holds a reference as well, so the count is still 2.
    if (more)
        return m_Owner != nullptr && ProcessCurrent() ? this : nullptr;
    heldByWait = true;
    return TakeWaiter();
}

// The coroutine ended: the one coroutine waiting for it goes on at once, within this step, still
// held by its wait.
Coroutine* Coroutine::TakeWaiter()
{
    Coroutine* waiting = m_Waiting;
    if (waiting == nullptr)
        return nullptr;
    // Both links are cut before the waiter runs, leaving it free to wait for something else in its
    // next step.
    m_Waiting = nullptr;
    waiting->m_Awaited = nullptr;
    if (waiting->m_Owner != nullptr)
        return waiting;
    ReleaseCoroutine(waiting);
    return nullptr;
}

// The reference taken here goes with the delayed call, which gets ReleaseCoroutine as its
// clean-up. Without a call manager or an owner it is given back at once, and nothing will resume
// the coroutine.
void Coroutine::Queue(float delay, int modes)
{
    AddReference();
    DelayedCallManager* calls = GetDelayedCallManager();
    if (calls == nullptr || m_Owner == nullptr)
    {
        ReleaseCoroutine(this);
        return;
    }
    calls->CallDelayed(&ContinueCoroutine, m_Owner->GetInstanceID(), delay, this, 0.0f, &ReleaseCoroutine, modes);
}

// Turns the yielded value into a wait. True means there is nothing to wait for and MoveNext can be
// called again at once; false means that a wait was set up or the coroutine is to end.
bool Coroutine::ProcessCurrent()
{
    ManagedCall call(m_Current);
    call.SetTarget(GetEnumerator());
    call.SetContext(m_Owner->GetInstanceID());
    MonoObject* exception = nullptr;
    MonoObject* value = call.InvokeWithException(&exception);
    // Current may run script code that stops this coroutine.
    if (exception != nullptr || m_Owner == nullptr)
        return false;
    const CommonManagedClasses* common = ActiveCommonManagedClasses();
    if (value == nullptr || common == nullptr)
    {
        Queue(0.0f, kCoroutineResumeNextFrame);
        return false;
    }
    // A value of any other type is treated like a yielded null, and so is an operation object for
    // which NativeOperation gives null.
    MonoClass* klass = MONO(mono_object_get_class)(value);
    if (IsOrDerives(klass, common->Class(kCommon_WaitForSeconds)))
    {
        // Looked up from WaitForSeconds itself, so that a derived class with fields of its own
        // still yields the right float.
        const void* field = FirstFieldAddressOf(value, common->Class(kCommon_WaitForSeconds));
        const float* seconds = static_cast<const float*>(field);
        Queue(seconds != nullptr ? *seconds : 0.0f, kCoroutineResumeNextFrame);
    }
    else if (IsOrDerives(klass, common->Class(kCommon_WaitForFixedUpdate)))
        Queue(0.0f, kCoroutineResumeFixedStep);
    else if (IsOrDerives(klass, common->Class(kCommon_WaitForEndOfFrame)))
        Queue(0.0f, kCoroutineResumeEndOfFrame);
    else if (IsOrDerives(klass, common->Class(kCommon_Coroutine)))
        return WaitForCoroutine(value);
    else if (IsOrDerives(klass, common->Class(kCommon_WWW)))
        WaitForDownload(value);
    else if (AsyncOperation* operation =
                 IsOrDerives(klass, common->Class(kCommon_AsyncOperation)) ? NativeOperation(value) : nullptr)
        WaitForOperation(operation);
    else
        Queue(0.0f, kCoroutineResumeNextFrame);
    return false;
}

// True, so that the caller steps on at once, when the other coroutine is already over. A finished
// record can still be read here because its managed handle keeps the memory.
bool Coroutine::WaitForCoroutine(MonoObject* managedOther)
{
    Coroutine* other = CoroutineFromManaged(managedOther);
    if (other == nullptr || other->m_Finished)
        return true;
    // There is room for one waiter only. The second takes no reference and queues nothing, so it
    // ends instead of resuming.
    if (other->m_Waiting != nullptr)
    {
        ReportLogEntry("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine can wait for "
                       "another coroutine!",
                       0, "", 0, kLogModeLog, m_Owner->GetInstanceID());
        return false;
    }
    // The link is kept on both sides, so whichever coroutine ends or is stopped first can clear
    // the other's pointer.
    AddReference();
    other->m_Waiting = this;
    m_Awaited = other;
    return false;
}

// A download object without a native download ends the coroutine.
void Coroutine::WaitForDownload(MonoObject* download)
{
    void* native = g_DownloadHooks != nullptr ? g_DownloadHooks->nativeDownload(download) : nullptr;
    if (native == nullptr)
        return;
    // Reference and flag are set before the hook is called, so a callback made within that call
    // would already find the wait recorded. The hook gets no clean-up function, unlike the other
    // waits.
    AddReference();
    m_AwaitsDownload = true;
    g_DownloadHooks->callWhenDone(native, m_Owner->GetInstanceID(), this);
}

void Coroutine::WaitForOperation(AsyncOperation* operation)
{
    if (operation->IsDone())
    {
        Queue(0.0f, kCoroutineResumeNextFrame);
        return;
    }
    // An operation has one callback slot. Unlike a second waiter on a coroutine, the latecomer
    // here goes on next frame.
    if (operation->HasCoroutineCallback())
    {
        ErrorStringObject("This asynchronous operation is already being yielded from another coroutine. An asynchronous "
                          "operation can only be yielded once.",
                          m_Owner->GetInstanceID());
        Queue(0.0f, kCoroutineResumeNextFrame);
        return;
    }
    // Two references: the coroutine's belongs to the callback, and the operation's belongs to
    // `m_AwaitedOperation`. ContinueCoroutine or DetachOperation gives the second one back.
    AddReference();
    operation->AddRef();
    m_AwaitedOperation = operation;
    operation->SetCoroutineCallback(&ContinueCoroutine, m_Owner->GetInstanceID(), this, &ReleaseCoroutine);
}

// Gives back the operation's reference only. The one its callback held on the coroutine is left to
// the caller, as Stop shows.
void Coroutine::DetachOperation()
{
    AsyncOperation* operation = m_AwaitedOperation;
    if (operation == nullptr)
        return;
    m_AwaitedOperation = nullptr;
    operation->SetCoroutineCallback(nullptr, 0, nullptr, nullptr);
    operation->Release();
}

// Ends the current wait and drops its reference, which may free the record, so each branch does
// that last. A coroutine queued as a delayed call matches no branch: its reference stays with that
// call, and the cleared owner keeps it from being stepped.
void Coroutine::Stop()
{
    // Taken before the owner is cleared, since cancelling a download needs it.
    const std::int32_t ownerID = m_Owner != nullptr ? m_Owner->GetInstanceID() : 0;
    Unlink();
    m_Owner = nullptr;
    if (Coroutine* awaited = m_Awaited)
    {
        m_Awaited = nullptr;
        awaited->m_Waiting = nullptr;
        ReleaseCoroutine(this);
    }
    else if (m_AwaitedOperation != nullptr)
    {
        // The operation's callback held one reference; it will not run now.
        DetachOperation();
        ReleaseCoroutine(this);
    }
    else if (m_AwaitsDownload)
    {
        // The download goes on for whoever else holds it; its wait (and the reference it holds)
        // ends now. The clean-up may free this record: nothing of it is read after.
        m_AwaitsDownload = false;
        if (g_DownloadHooks != nullptr && g_DownloadHooks->cancelWhenDone != nullptr)
            g_DownloadHooks->cancelWhenDone(ownerID, this);
    }
}

// Lets go of everything but the memory once the last reference is gone. The returned waiter still
// has its wait's reference, which ReleaseCoroutine then drops.
Coroutine* Coroutine::Finish()
{
    m_Finished = true;
    Coroutine* waiting = m_Waiting;
    if (waiting != nullptr)
    {
        m_Waiting = nullptr;
        waiting->m_Awaited = nullptr;
    }
    if (Coroutine* awaited = m_Awaited)
    {
        m_Awaited = nullptr;
        awaited->m_Waiting = nullptr;
    }
    Unlink();
    DetachOperation();
    if (m_EnumeratorHandle != 0)
        ManagedGCHandleFree(m_EnumeratorHandle);
    m_EnumeratorHandle = 0;
    return waiting;
}

namespace
{
// The memory label has to match the one Create allocates with.
void FreeRecord(Coroutine* coroutine)
{
    MORVO_DELETE(coroutine, kMemMono);
}
} // namespace

void ReleaseCoroutine(void* userData)
{
    // A waiter whose wait held its last reference ends in turn: a chain of waits ends link by link
    // here rather than nested, as scripts may chain any number of them.
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    // If C waits for B and B for A, the end of A drops B's wait; if that was B's last reference, B
    // finishes and C follows. The loop stops at the first coroutine something else still holds.
    while (coroutine != nullptr && --coroutine->m_ReferenceCount <= 0)
    {
        Coroutine* waiting = coroutine->Finish();
        // A wrapped record outlives its last reference, because the managed handle still points to
        // it; ReleaseManaged frees it later.
        if (!coroutine->m_Wrapped)
            FreeRecord(coroutine);
        coroutine = waiting;
    }
}

// Where delayed calls and operations come back to. It does not drop the wait's reference itself:
// that is left to the clean-up registered with the callback.
void ContinueCoroutine(Object* object, void* userData)
{
    FreeCoroutinesReleasedOffMainThread();
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    coroutine->m_AwaitsDownload = false;
    // Only an operation's completion resumes an operation wait; the operation has let go of it.
    if (AsyncOperation* operation = coroutine->m_AwaitedOperation)
    {
        coroutine->m_AwaitedOperation = nullptr;
        operation->Release();
    }
    // A stopped coroutine has no owner, so it fails this test whatever object is passed and is not
    // stepped.
    if (object == nullptr || object != static_cast<Object*>(coroutine->m_Owner))
    {
        ErrorString("Coroutine continue failure");
        return;
    }
    coroutine->RunStep();
}

// The managed handle's side of the ownership. With references left, it only clears the mark, and
// the last ReleaseCoroutine frees the record; with none left, the record is freed here.
void Coroutine::ReleaseManaged(Coroutine* coroutine)
{
    if (coroutine == nullptr)
        return;
    if (!CurrentThreadIsMainThread())
    {
        MutexLock lock(g_OffThreadMutex);
        g_ReleasedOffThread.push_back(coroutine);
        g_HasReleasedOffThread.store(true, std::memory_order_release);
        return;
    }
    if (!coroutine->m_Wrapped)
        return;
    if (coroutine->m_ReferenceCount != 0)
    {
        coroutine->m_Wrapped = false;
        return;
    }
    if (coroutine->IsInList())
    {
        ErrorString("coroutine->IsInList()");
        coroutine->Unlink();
    }
    FreeRecord(coroutine);
}

// Has to run on the main thread: on another one, ReleaseManaged would only queue the same
// coroutines again.
void FreeCoroutinesReleasedOffMainThread()
{
    if (!g_HasReleasedOffThread.load(std::memory_order_acquire))
        return;
    std::vector<Coroutine*> released;
    {
        MutexLock lock(g_OffThreadMutex);
        // Swapped out so that the mutex is not held while records are freed.
        released.swap(g_ReleasedOffThread);
        g_HasReleasedOffThread.store(false, std::memory_order_release);
    }
    for (Coroutine* coroutine : released)
        Coroutine::ReleaseManaged(coroutine);
}

Coroutine* StartCoroutineManaged(MonoBehaviour& owner, const ManagedMethod* method, MonoObject* result)
{
    const CommonManagedClasses* common = ActiveCommonManagedClasses();
    if (result == nullptr || method == nullptr || common == nullptr)
        return nullptr;
    MonoClass* returned = ManagedMethodReturnClass(method);
    // The declared return type must be the enumerator interface itself. A method declared to
    // return object, or a class implementing the interface, starts nothing.
    if (returned == nullptr || returned != common->Class(kCommon_IEnumeratorInterface))
        return nullptr;
    return Coroutine::Create(owner, result, method);
}

MonoObject* WrapCoroutine(Coroutine* coroutine)
{
    const CommonManagedClasses* common = ActiveCommonManagedClasses();
    MonoClass* klass = common != nullptr ? common->Class(kCommon_Coroutine) : nullptr;
    if (coroutine == nullptr || klass == nullptr)
        return nullptr;
    MonoObject* managed = NewManagedObject(klass);
    if (managed == nullptr)
        return nullptr;
    *static_cast<Coroutine**>(FirstFieldAddress(managed)) = coroutine;
    // Marks this object as the owner of the pointer, which is what CoroutineFromManaged and
    // ReleaseManagedCoroutine test to tell it from a copy.
    AdoptNativeValue(managed, coroutine);
    coroutine->SetWrapped(true);
    return managed;
}

void ReleaseManagedCoroutine(MonoObject* managed)
{
    if (managed == nullptr)
        return;
    // Cleared first, so that a second release of the same object finds nothing. A field-by-field
    // copy of the handle holds its original's coroutine but releases nothing of it.
    Coroutine** field = static_cast<Coroutine**>(FirstFieldAddress(managed));
    Coroutine* coroutine = field != nullptr ? *field : nullptr;
    if (field != nullptr)
        *field = nullptr;
    if (coroutine != nullptr && DisownNativeValue(managed, coroutine))
        Coroutine::ReleaseManaged(coroutine);
}

Coroutine* CoroutineFromManaged(MonoObject* managed)
{
    if (managed == nullptr)
        return nullptr;
    void* field = FirstFieldAddress(managed);
    Coroutine* coroutine = field != nullptr ? *static_cast<Coroutine**>(field) : nullptr;
    return OwnsNativeValue(managed, coroutine) ? coroutine : nullptr;
}

// Keeps the pointer, not a copy, so the table must outlive its use here. With null set, a
// coroutine that yields a download ends.
void SetCoroutineDownloadHooks(const CoroutineDownloadHooks* hooks)
{
    g_DownloadHooks = hooks;
}

const CoroutineDownloadHooks* GetCoroutineDownloadHooks()
{
    return g_DownloadHooks;
}

void InitializeCoroutines()
{
    SetScriptCoroutineStarter(&StartFromScriptCall);
}

// Appends to `result` without clearing it. The object must be a script component, as the cast is
// unchecked; stopped coroutines are no longer in its list and so are left out.
void CollectCoroutineEnumerators(Object* scriptObject, dynamic_array<void*>& result)
{
    MonoBehaviour& behaviour = *static_cast<MonoBehaviour*>(scriptObject);
    IntrusiveList& list = behaviour.GetCoroutineList();
    for (IntrusiveListNode* node = list.First(); node != nullptr; node = list.After(*node))
    {
        if (MonoObject* enumerator = Coroutine::FromListNode(node)->GetEnumerator())
            result.push_back(enumerator);
    }
}
