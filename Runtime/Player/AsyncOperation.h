#pragma once

#include <atomic>
#include <cstdint>

class Object;

// The base of the operations that scripts wait for (level and asset loads, user authorization
// requests). Reference counted: the creator holds the first reference and every holder releases
// its own; the last release deletes the operation. A waiting coroutine hangs a callback on it that
// runs once when the operation completes.
class AsyncOperation
{
public:
    typedef void (*CoroutineCallback)(Object* object, void* userData);
    typedef void (*CoroutineCleanup)(void* userData);

    AsyncOperation() = default;
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;

    virtual ~AsyncOperation();
    virtual bool IsDone() const { return m_IsDone; }
    virtual float GetProgress() const { return m_Progress; }
    virtual int GetPriority() const { return m_Priority; }
    virtual void SetPriority(int priority) { m_Priority = priority; }
    virtual bool GetAllowSceneActivation() const { return true; }
    virtual void SetAllowSceneActivation(bool) {}
    // On the loading thread.
    virtual void Perform() {}
    // On the main thread.
    virtual void IntegrateMainThread() {}
    virtual bool HasIntegrateMainThread() const { return false; }
    virtual bool MustCompleteNextFrame() const { return false; }

    void AddRef();
    void Release();
    int GetReferenceCount() const { return m_ReferenceCount.load(); }

    void SetCoroutineCallback(CoroutineCallback callback, std::int32_t objectInstanceID, void* userData,
                              CoroutineCleanup cleanup);
    bool HasCoroutineCallback() const { return m_CoroutineCallback != nullptr; }
    // Calls the callback when its object still exists, then the clean-up; clears both.
    void InvokeCoroutineCallback();
    // The clean-up only; clears both.
    void CleanupCoroutineCallback();

protected:
    // Progress first, then done, so a reader that sees done also sees the final progress.
    void SetFinished()
    {
        m_Progress = 1.0f;
        m_IsDone = true;
    }

private:
    std::atomic<int> m_ReferenceCount{1};
    CoroutineCallback m_CoroutineCallback = nullptr;
    CoroutineCleanup m_CoroutineCleanup = nullptr;
    void* m_CoroutineUserData = nullptr;
    std::int32_t m_CoroutineObject = 0;
    int m_Priority = 0;
    bool m_IsDone = false;
    float m_Progress = 0.0f;
};
