/*
 * Tests the callback registry on local instances, and the runtime start on the process itself.
 * Each callback appends a short mark to one shared string, which therefore shows both what ran and
 * in which order. Tests clear that string before they use it.
 */
#include "Runtime/Foundation/Runtime/RuntimeInitialize.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string gCalls;
RuntimeCallbackRegistry* gRegistryUnderTest = nullptr;

void InitA() { gCalls += "+A"; }
void InitB() { gCalls += "+B"; }
void InitC() { gCalls += "+C"; }
void CleanA() { gCalls += "-A"; }
void CleanB() { gCalls += "-B"; }
void CleanC() { gCalls += "-C"; }
void InitLate() { gCalls += "+Late"; }
void InitRegistersLate()
{
    gCalls += "+R";
    // Order -100 would come first in a sort, but this registration happens after it.
    gRegistryUnderTest->Register(InitLate, nullptr, -100);
}

TEST(RuntimeCallbacks, InitialiseInRegistrationOrderAndCleanUpInReverse)
{
    RuntimeCallbackRegistry registry;
    gCalls.clear();
    registry.Register(InitA, CleanA, 0);
    registry.Register(InitB, CleanB, 0);
    registry.Register(nullptr, CleanC, 0);
    registry.Register(InitC, nullptr, 0);
    registry.RunInitCallbacks();
    EXPECT_EQ(gCalls, "+A+B+C");
    gCalls.clear();
    registry.RunCleanupCallbacks();
    // The entry without an initialise function still has its clean-up run, and the last entry,
    // which has no clean-up, is skipped.
    EXPECT_EQ(gCalls, "-C-B-A");
    EXPECT_EQ(registry.Count(), 4) << "the table is not emptied";
}

TEST(RuntimeCallbacks, OrderSortsStablyAndLateRegistrationsRunAfterTheSortedOnes)
{
    RuntimeCallbackRegistry registry;
    gRegistryUnderTest = &registry;
    gCalls.clear();
    registry.Register(InitA, nullptr, 5);
    registry.Register(InitRegistersLate, nullptr, 0);
    registry.Register(InitB, nullptr, 5);
    registry.Register(InitC, nullptr, -1);
    registry.RunInitCallbacks();
    // Sorted, the orders are -1, 0, 5, 5. A stays before B because it was registered first, and
    // the late entry follows them at the end of the table.
    EXPECT_EQ(gCalls, "+C+R+A+B+Late");
}

void TraceCall(void* user, int index, bool initialize)
{
    *static_cast<std::string*>(user) += (initialize ? "i" : "c") + std::to_string(index);
}

TEST(RuntimeCallbacks, TheTraceNamesEachCallBeforeItRunsAndSkipsEmptyFunctions)
{
    RuntimeCallbackRegistry registry;
    std::string trace;
    gCalls.clear();
    registry.Register(InitA, CleanA, 0);
    registry.Register(nullptr, nullptr, 0);
    registry.Register(InitB, nullptr, 0);
    registry.Register(nullptr, CleanC, 0);
    registry.SetTrace(&TraceCall, &trace);
    registry.RunInitCallbacks();
    // Index 1 is missing because both its functions are null, and 3 because it has only a
    // clean-up. Skipped entries still count as positions.
    EXPECT_EQ("i0i2", trace);
    registry.RunCleanupCallbacks();
    EXPECT_EQ("i0i2c3c0", trace);
    EXPECT_EQ("+A+B-C-A", gCalls);
    registry.SetTrace(nullptr, nullptr);
    registry.RunCleanupCallbacks();
    EXPECT_EQ("i0i2c3c0", trace) << "a cleared trace is not told";
}

TEST(RuntimeCallbacks, TheTableHoldsFortyEntries)
{
    RuntimeCallbackRegistry registry;
    for (int i = 0; i < RuntimeCallbackRegistry::kMaxEntries; ++i)
        ASSERT_TRUE(registry.Register(nullptr, nullptr, 0));
    EXPECT_EQ(registry.Count(), 40);
#ifndef NDEBUG
    // This style runs the death test in a freshly started process instead of only forking, which
    // matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(registry.Register(nullptr, nullptr, 0), "runtime callback table is full");
#endif
}

TEST(RuntimeStart, SecondStartIsANoOp)
{
    // Relies on the test program having started the runtime before the tests run.
    ASSERT_TRUE(IsRuntimeStarted());
    InitializeRuntime();
    EXPECT_TRUE(IsRuntimeStarted());
}
} // namespace
