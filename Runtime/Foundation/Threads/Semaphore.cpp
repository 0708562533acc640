/*
 * Pairs a POSIX semaphore with an atomic count: Signal reserves a place before it posts, and the
 * waits give it back only after taking, so the count never falls below what the semaphore holds.
 */
#include "Runtime/Foundation/Threads/Semaphore.h"

#include <cerrno>

Semaphore::Semaphore()
{
    ::sem_init(&m_Semaphore, 0, 0);
}

Semaphore::~Semaphore()
{
    ::sem_destroy(&m_Semaphore);
}

bool Semaphore::Signal()
{
    int pending = m_Pending.load(std::memory_order_relaxed);
    do
    {
        // A failed exchange reloads pending, so the limit is tested afresh.
        if (pending >= kMaximumCount)
            return false;
    } while (!m_Pending.compare_exchange_weak(pending, pending + 1, std::memory_order_acq_rel));
    ::sem_post(&m_Semaphore);
    return true;
}

void Semaphore::WaitForSignal()
{
    while (::sem_wait(&m_Semaphore) == -1 && errno == EINTR)
    {
    }
    m_Pending.fetch_sub(1, std::memory_order_acq_rel);
}

bool Semaphore::TryWaitForSignal()
{
    int result;
    while ((result = ::sem_trywait(&m_Semaphore)) == -1 && errno == EINTR)
    {
    }
    if (result != 0)
        return false;
    m_Pending.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}
