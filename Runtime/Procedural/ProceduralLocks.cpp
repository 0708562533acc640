/*
 * Wraps recursive mutexes with a check of the order in which a thread takes them. Per-thread
 * depths give the mask of held locks, which is compared with a table before the thread blocks, so
 * a wrong order is reported even when no deadlock happens.
 */
#include "Runtime/Procedural/ProceduralLocks.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <cstdio>

namespace
{
// Per lock and thread: how deep the recursive lock is held.
thread_local unsigned char t_Depth[kProceduralLockCount] = {};

// kMayHoldWhileTaking[lock]: the locks a thread may hold when it takes lock.
constexpr unsigned Bit(ProceduralLockID id)
{
    return 1u << id;
}
constexpr unsigned kOuter = Bit(kProceduralAnimatedLock) | Bit(kProceduralLinkLock);
// Indexed by ProceduralLockID, so the rows have to follow the enum, as do the names below.
constexpr unsigned kMayHoldWhileTaking[kProceduralLockCount] = {
    0,                                                                 // animatedLock
    Bit(kProceduralAnimatedLock),                                      // linkLock
    kOuter,                                                            // linkQueueLock
    kOuter,                                                            // pendingLock
    kOuter | Bit(kProceduralPendingLock),                              // queueLock
    kOuter | Bit(kProceduralPendingLock) | Bit(kProceduralQueueLock), // currentLock
    0,                                                                 // completedLock
    0,                                                                 // budgetLock
};

const char* const kNames[kProceduralLockCount] = {"animatedLock", "linkLock",  "linkQueueLock", "pendingLock",
                                                  "queueLock",    "currentLock", "completedLock", "budgetLock"};
} // namespace

// The lock itself is masked out, since it may be retaken. Holding pendingLock and queueLock (0x18)
// allows currentLock; holding queueLock (0x10) does not allow pendingLock, whose row is 0x03.
bool ProceduralLockOrderAllows(unsigned heldMask, ProceduralLockID lock)
{
    const unsigned others = heldMask & ~Bit(lock);
    return (others & ~kMayHoldWhileTaking[lock]) == 0;
}

const char* ProceduralLockName(ProceduralLockID lock)
{
    return lock >= 0 && lock < kProceduralLockCount ? kNames[lock] : "";
}

unsigned ProceduralLocksHeldByThisThread()
{
    unsigned mask = 0;
    for (int i = 0; i < kProceduralLockCount; ++i)
        if (t_Depth[i] != 0)
            mask |= 1u << i;
    return mask;
}

void ProceduralLock::Lock()
{
#ifndef NDEBUG
    const unsigned held = ProceduralLocksHeldByThisThread();
    if (!ProceduralLockOrderAllows(held, m_ID))
    {
        char message[160];
        std::snprintf(message, sizeof(message), "Procedural lock order: %s taken while holding locks 0x%02x",
                      kNames[m_ID], held);
        AssertString(message);
    }
#endif
    m_Mutex.Lock();
    // Counted only once the mutex is held. A depth rather than a flag keeps the lock marked as
    // held after an inner Unlock.
    ++t_Depth[m_ID];
}

void ProceduralLock::Unlock()
{
    --t_Depth[m_ID];
    m_Mutex.Unlock();
}
