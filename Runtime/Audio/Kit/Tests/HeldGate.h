#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A gate that a callback on the mixing thread waits at until the test opens it, or three seconds
// pass: a thread kept waiting on the held callback then fails its test instead of hanging it.
struct HeldGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool timedOut = false;

    // With `lock` held on mutex: tells the test the callback is in, then waits for the gate.
    void HoldLocked(std::unique_lock<std::mutex>& lock)
    {
        entered = true;
        changed.notify_all();
        if (!changed.wait_for(lock, std::chrono::seconds(3), [&] { return open; }))
            timedOut = true;
    }
    void WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(3), [&] { return entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};
