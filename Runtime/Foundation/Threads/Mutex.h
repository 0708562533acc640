#pragma once

#include <pthread.h>

// A recursive lock: the owning thread may lock it again and must unlock as
// often. It allocates nothing, so the memory system can use it before any heap
// exists.
class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    void Unlock();
    bool TryLock();
    // True when another thread holds the lock; false when it is free or held
    // by the calling thread.
    bool IsLockedElsewhere();

private:
    pthread_mutex_t m_Mutex;
};

// Holds a mutex for the lifetime of a scope.
class MutexLock
{
public:
    explicit MutexLock(Mutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~MutexLock() { m_Mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_Mutex;
};
