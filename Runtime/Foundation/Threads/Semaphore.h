#pragma once

#include <atomic>

#include <semaphore.h>

// A counting semaphore that starts at 0 and holds at most 256 pending signals.
class Semaphore
{
public:
    static constexpr int kMaximumCount = 256;

    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Releases one count; false (and no change) when 256 signals are already pending.
    bool Signal();
    // Waits until one count is taken. An interrupted wait is never taken for a signal.
    void WaitForSignal();
    // Takes one count when one is pending, without waiting.
    bool TryWaitForSignal();

private:
    sem_t m_Semaphore;
    // Gates Signal so that the count never passes the maximum.
    std::atomic<int> m_Pending{0};
};
