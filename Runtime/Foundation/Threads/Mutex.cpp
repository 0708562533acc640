/*
 * Wraps a pthread mutex; failures in creating, locking and unlocking are caught by asserts only.
 */
#include "Runtime/Foundation/Threads/Mutex.h"

#include <cassert>

Mutex::Mutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int result = pthread_mutex_init(&m_Mutex, &attributes);
    // The attributes matter only during initialization, so they can go while the mutex lives on.
    pthread_mutexattr_destroy(&attributes);
    assert(result == 0);
    (void)result;
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_Mutex);
}

void Mutex::Lock()
{
    int result = pthread_mutex_lock(&m_Mutex);
    assert(result == 0);
    (void)result;
}

void Mutex::Unlock()
{
    int result = pthread_mutex_unlock(&m_Mutex);
    assert(result == 0);
    (void)result;
}

bool Mutex::TryLock()
{
    return pthread_mutex_trylock(&m_Mutex) == 0;
}

bool Mutex::IsLockedElsewhere()
{
    // Recursion lets the owner's try succeed, so failure is taken to mean another thread. A
    // successful try adds a lock level, which the Unlock below must undo.
    if (!TryLock())
        return true;
    Unlock();
    return false;
}
