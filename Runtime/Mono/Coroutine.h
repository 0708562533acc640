#pragma once

#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"

#include <cstdint>

class AsyncOperation;
class MonoBehaviour;
class Object;

// Where a yielded step resumes: the delayed-call run modes of each kind of wait.
enum CoroutineResumeModes : int
{
    kCoroutineResumeNextFrame = kRunDynamicFrameRate | kWaitForNextFrame,
    kCoroutineResumeFixedStep = kRunFixedFrameRate,
    kCoroutineResumeEndOfFrame = kEndOfFrame,
};

// One running coroutine of a script component: a managed enumerator stepped across frames. The
// record is reference counted (plain integer, main thread only): every pending wait (a queued
// delayed call, an awaited coroutine, an asynchronous operation, a download) and the stepping code
// hold one reference; the last release finishes the coroutine. A managed Coroutine object that
// scripts hold keeps the finished record until it is finalised ("wrapped").
//
// The record links into its owner's coroutine list; new records go to the front, so the list's
// back holds the oldest.
class Coroutine : public IntrusiveListNode
{
public:
    // Resolves MoveNext and Current, links the record, runs the first step. Null when the enumerator
    // cannot be run or when it ended within its first step.
    static Coroutine* Create(MonoBehaviour& owner, MonoObject* enumerator, const ManagedMethod* method);
    static Coroutine* FromListNode(IntrusiveListNode* node) { return static_cast<Coroutine*>(node); }

    MonoObject* GetEnumerator() const;
    const ManagedMethod* GetMethod() const { return m_Method; }
    MonoBehaviour* GetOwner() const { return m_Owner; }
    int GetReferenceCount() const { return m_ReferenceCount; }
    bool IsFinished() const { return m_Finished; }
    bool IsWrapped() const { return m_Wrapped; }
    void SetWrapped(bool wrapped) { m_Wrapped = wrapped; }

    void AddReference() { ++m_ReferenceCount; }
    // Runs one step: MoveNext, then the yielded value decides when the next one runs. Steps that go
    // on at once (after a yielded coroutine that had finished, or in the coroutine that waited for
    // this one when it ends) follow within this call, one after another rather than nested: scripts
    // may chain such waits in any number.
    void RunStep();
    // Takes the record out of its owner's list and ends its wait; what it waited for drops its hold.
    void Stop();
    // The managed Coroutine object's finaliser: drops the managed hold.
    static void ReleaseManaged(Coroutine* coroutine);

    // Asynchronous-operation waits are held by the record until they end.
    AsyncOperation* GetAwaitedOperation() const { return m_AwaitedOperation; }

    // Only the last release (or the managed release) frees a record.
    ~Coroutine();

private:
    Coroutine() = default;
    friend void ReleaseCoroutine(void* userData);
    friend void ContinueCoroutine(Object* object, void* userData);

    // One step; answers the coroutine whose step follows at once (this one again, or its waiter,
    // whose wait's reference heldByWait says the caller releases after that step), or null.
    Coroutine* StepOnce(bool& heldByWait);
    // Both answer true when this coroutine goes on at once.
    bool ProcessCurrent();
    bool WaitForCoroutine(MonoObject* other);
    void WaitForOperation(AsyncOperation* operation);
    void WaitForDownload(MonoObject* download);
    void Queue(float delay, int modes);
    Coroutine* TakeWaiter();
    // Forgets the operation wait without running the operation's clean-up.
    void DetachOperation();
    // Ends the record; answers the coroutine that waited for it, whose wait's reference the caller
    // releases.
    Coroutine* Finish();

    std::uint32_t m_EnumeratorHandle = 0;
    const ManagedMethod* m_Method = nullptr;
    const ManagedMethod* m_MoveNext = nullptr;
    const ManagedMethod* m_Current = nullptr;
    MonoBehaviour* m_Owner = nullptr;
    int m_ReferenceCount = 0;
    bool m_Wrapped = false;
    bool m_Finished = false;
    Coroutine* m_Waiting = nullptr;
    Coroutine* m_Awaited = nullptr;
    AsyncOperation* m_AwaitedOperation = nullptr;
    // A download's wait calls back once it is done; a stop ends it at once.
    bool m_AwaitsDownload = false;
};

// The delayed-call callback that runs the next step (user data: the record), and its clean-up,
// which releases the reference the call held.
void ContinueCoroutine(Object* object, void* userData);
void ReleaseCoroutine(void* userData);

// After a message or name call: a method declared to return IEnumerator starts a coroutine on what
// it returned; anything else gives null.
Coroutine* StartCoroutineManaged(MonoBehaviour& owner, const ManagedMethod* method, MonoObject* result);
// A new managed Coroutine object (made without a constructor) whose first field holds the record.
MonoObject* WrapCoroutine(Coroutine* coroutine);
// The record that a managed Coroutine object refers to; null for null.
Coroutine* CoroutineFromManaged(MonoObject* managed);
// The managed object's release of its record (its finaliser): the object lets go of the record.
void ReleaseManagedCoroutine(MonoObject* managed);

// Downloads that scripts yield belong to the web subsystem; it installs these to take part.
struct CoroutineDownloadHooks
{
    // The native download behind a managed download object, null when it has none.
    void* (*nativeDownload)(MonoObject* managedDownload);
    // Asks the download to call ContinueCoroutine (with ReleaseCoroutine as clean-up) for the
    // owner and record once it is done.
    void (*callWhenDone)(void* download, std::int32_t ownerInstanceID, Coroutine* coroutine);
    // The delayed-call callback of the download's poll, cancelled with the owner's coroutines.
    DelayedCallback pollCallback;
    // Ends the owner's wait for the record without calling back; the wait's clean-up runs.
    void (*cancelWhenDone)(std::int32_t ownerInstanceID, Coroutine* coroutine);
};
void SetCoroutineDownloadHooks(const CoroutineDownloadHooks* hooks);
const CoroutineDownloadHooks* GetCoroutineDownloadHooks();

// Records released by finalisers on other threads are freed on the main thread; the coroutine
// code drains them whenever it runs there.
void FreeCoroutinesReleasedOffMainThread();
// Installs the coroutine starter of script calls.
void InitializeCoroutines();
// The script lifecycle hook: the enumerators of the behaviour's running coroutines, in list order.
void CollectCoroutineEnumerators(Object* scriptObject, dynamic_array<void*>& result);
