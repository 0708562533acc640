/*
 * Gives an asynchronous operation a shared lifetime by reference count and one pending coroutine
 * callback, which is either invoked or cleaned up. Both paths clear the stored fields before
 * calling out, so a callback is used once.
 */
#include "Runtime/Player/AsyncOperation.h"

#include "Runtime/Objects/BaseObject.h"

AsyncOperation::~AsyncOperation() = default;

void AsyncOperation::AddRef()
{
    m_ReferenceCount.fetch_add(1);
}

void AsyncOperation::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (m_ReferenceCount.fetch_sub(1) == 1)
        delete this;
}

void AsyncOperation::SetCoroutineCallback(CoroutineCallback callback, std::int32_t objectInstanceID, void* userData,
                                          CoroutineCleanup cleanup)
{
    m_CoroutineCallback = callback;
    m_CoroutineObject = objectInstanceID;
    m_CoroutineUserData = userData;
    m_CoroutineCleanup = cleanup;
}

void AsyncOperation::InvokeCoroutineCallback()
{
    if (m_CoroutineCallback == nullptr)
        return;
    // Taken first: the callback may run script code that yields this operation again.
    const CoroutineCallback callback = m_CoroutineCallback;
    const CoroutineCleanup cleanup = m_CoroutineCleanup;
    void* const userData = m_CoroutineUserData;
    const std::int32_t objectID = m_CoroutineObject;
    m_CoroutineCallback = nullptr;
    m_CoroutineCleanup = nullptr;
    m_CoroutineUserData = nullptr;
    m_CoroutineObject = 0;
    // Looked up by ID at this moment, since the object may have been destroyed while waiting; the
    // callback is then skipped, but cleanup still runs.
    Object* object = objectID != 0 ? FindObjectByInstanceID(objectID) : nullptr;
    if (object != nullptr)
        callback(object, userData);
    if (cleanup != nullptr)
        cleanup(userData);
}

// Drops the pending callback without calling it and still hands the user data to its cleanup.
void AsyncOperation::CleanupCoroutineCallback()
{
    if (m_CoroutineCallback == nullptr)
        return;
    const CoroutineCleanup cleanup = m_CoroutineCleanup;
    void* const userData = m_CoroutineUserData;
    m_CoroutineCallback = nullptr;
    m_CoroutineCleanup = nullptr;
    m_CoroutineUserData = nullptr;
    m_CoroutineObject = 0;
    if (cleanup != nullptr)
        cleanup(userData);
}
