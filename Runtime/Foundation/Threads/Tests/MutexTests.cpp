/*
 * Checks a mutex's ownership rules, with short-lived second threads joined at once so their
 * results can be read.
 */
#include "Runtime/Foundation/Threads/Mutex.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Mutex, IsRecursiveForItsOwner)
{
    Mutex mutex;
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_FALSE(mutex.IsLockedElsewhere());
    mutex.Unlock();
    mutex.Unlock();
}

TEST(Mutex, IsLockedElsewhereWhileAnotherThreadHoldsIt)
{
    Mutex mutex;
    bool elsewhereWhileHeld = false;
    // Both flags start opposite to the expected value, so a probe that never wrote would fail.
    bool elsewhereWhenFree = true;
    mutex.Lock();
    std::thread([&] { elsewhereWhileHeld = mutex.IsLockedElsewhere(); }).join();
    mutex.Unlock();
    std::thread([&] { elsewhereWhenFree = mutex.IsLockedElsewhere(); }).join();
    EXPECT_TRUE(elsewhereWhileHeld);
    EXPECT_FALSE(elsewhereWhenFree);
    // The probe from the other thread released what it took.
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
}
