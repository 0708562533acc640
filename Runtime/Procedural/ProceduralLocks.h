#pragma once

// The procedural-texture system's eight locks. Locks that nest are taken only in one order:
// animatedLock, linkLock, linkQueueLock; pendingLock before queueLock; queueLock before
// currentLock. Queueing a material may happen while animatedLock (animation updates) or linkLock (a
// linking batch) is held, so those two may also be held while pendingLock, queueLock and
// currentLock are taken. completedLock and budgetLock are always taken alone. Builds with asserts
// (every build the tests use) check the order on every lock and report a violation as an assert
// entry.
#include "Runtime/Foundation/Threads/Mutex.h"

enum ProceduralLockID : int
{
    kProceduralAnimatedLock,
    kProceduralLinkLock,
    kProceduralLinkQueueLock,
    kProceduralPendingLock,
    kProceduralQueueLock,
    kProceduralCurrentLock,
    kProceduralCompletedLock,
    kProceduralBudgetLock,
    kProceduralLockCount,
};

// Whether a thread holding the locks in heldMask may take lock: only when every held lock (other
// than lock itself, which is recursive) may be held while taking it.
bool ProceduralLockOrderAllows(unsigned heldMask, ProceduralLockID lock);
const char* ProceduralLockName(ProceduralLockID lock);

class ProceduralLock
{
public:
    explicit ProceduralLock(ProceduralLockID id) : m_ID(id) {}
    void Lock();
    void Unlock();
    ProceduralLockID GetID() const { return m_ID; }

private:
    Mutex m_Mutex;
    ProceduralLockID m_ID;
};

class ProceduralLockScope
{
public:
    explicit ProceduralLockScope(ProceduralLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~ProceduralLockScope() { m_Lock.Unlock(); }
    ProceduralLockScope(const ProceduralLockScope&) = delete;
    ProceduralLockScope& operator=(const ProceduralLockScope&) = delete;

private:
    ProceduralLock& m_Lock;
};

// The locks the calling thread holds, as a mask of (1 << ProceduralLockID) (tests).
unsigned ProceduralLocksHeldByThisThread();
