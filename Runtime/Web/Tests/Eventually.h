#pragma once

// Polls a condition that other threads make true; a bound instead of a fixed sleep keeps a test
// quick on a quiet machine and reliable on a loaded one.
#include <chrono>
#include <thread>

template <typename Condition>
bool Eventually(Condition condition, double seconds = 20.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
