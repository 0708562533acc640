/*
 * Checks when queued calls run, in which order, and when their user data is cleaned up, on a clock
 * the tests move by hand. Queue hands the manager a Call as user data; RecordCall and
 * RecordCleanup turn the manager's callbacks into names in g_Ran and g_Cleaned, which the tests
 * compare. Queued calls run when a test calls Update with a mode, directly or through RunFrame.
 * The clock, both lists and the tear-down flag are shared by all tests here, so SetUp resets them.
 */
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/LifecycleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace
{
double g_Time = 0.0;
int g_Frame = 0;
double TestTime() { return g_Time; }
int TestFrame() { return g_Frame; }
const GameTimeSource kClock = {&TestTime, &TestFrame};

std::vector<std::string> g_Ran;
std::vector<std::string> g_Cleaned;

// User data is a name; every call and clean-up is recorded.
struct Call
{
    std::string name;
    // Runs inside the callback, so a test can queue or cancel calls while the manager is walking
    // its queue. Left empty when the call only has to be recorded.
    std::function<void()> action;
};

void RecordCall(Object*, void* userData)
{
    Call* call = static_cast<Call*>(userData);
    // The name goes in before the action runs, so whatever the action causes is listed after its
    // cause.
    g_Ran.push_back(call->name);
    if (call->action)
        call->action();
}

// The calls live in the test body; the manager's clean-ups at tear-down must not touch them.
bool g_TestBodyOver = false;

void RecordCleanup(void* userData)
{
    if (g_TestBodyOver)
        return;
    g_Cleaned.push_back(static_cast<Call*>(userData)->name);
}

class DelayedCallManagerTest : public LifecycleTest
{
protected:
    void SetUp() override
    {
        LifecycleTest::SetUp();
        g_Time = 0.0;
        g_Frame = 0;
        g_Ran.clear();
        g_Cleaned.clear();
        g_TestBodyOver = false;
        SetGameTimeSource(&kClock);
        // Manager() dereferences what this slot holds without a check, so the slot must be filled
        // before the first Queue or Update.
        SetManagerInContext(kDelayedCallManagerSlot,
                            ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault));
        owner = MakeAsset(ClassID::Material, "Owner");
    }

    void TearDown() override
    {
        // Set before the base tear-down, because calls still queued then point at Call objects
        // whose test body has already returned.
        g_TestBodyOver = true;
        LifecycleTest::TearDown();
    }

    DelayedCallManager& Manager() { return *GetDelayedCallManager(); }
    // Passes the address of the Call itself, so the Call must outlive its queue entry. A null
    // object stands for owner. Just the instance ID is handed on, which lets a test destroy the
    // object while its call waits.
    void Queue(Call& call, float delay, int modes, float repeatRate = 0.0f, Object* object = nullptr)
    {
        Manager().CallDelayed(&RecordCall, (object != nullptr ? object : owner)->GetInstanceID(), delay, &call,
                              repeatRate, &RecordCleanup, modes);
    }

    // One frame of the player loop as far as delayed calls go.
    void RunFrame(const std::function<void()>& update)
    {
        // The frame number rises before the first run, so calls held back for the next frame can
        // run anywhere in this one.
        ++g_Frame;
        Manager().Update(kRunStartupFrame);
        if (update)
            update();
        // The same mode runs twice a frame, with the marker in between. A call queued during the
        // first run therefore gets its turn in the second, still within this frame.
        Manager().Update(kRunDynamicFrameRate);
        g_Ran.push_back("-- late update --");
        Manager().Update(kRunDynamicFrameRate);
        Manager().Update(kEndOfFrame);
    }

    Object* owner = nullptr;
};

TEST_F(DelayedCallManagerTest, ZeroDelayRunsAfterTheUpdateListAndACallMadeThereWaitsForLateUpdate)
{
    // Declared before first, whose action captures it by reference. The action queues it with no
    // delay while the run is under way; it is due at once, yet that run does not pick it up.
    Call second{"second", nullptr};
    Call first{"first", [&] { Queue(second, 0.0f, kRunDynamicFrameRate); }};
    RunFrame([&] { Queue(first, 0.0f, kRunDynamicFrameRate); });
    EXPECT_EQ(g_Ran, (std::vector<std::string>{"first", "-- late update --", "second"}));
    EXPECT_EQ(g_Cleaned, (std::vector<std::string>{"first", "second"}));
}

TEST_F(DelayedCallManagerTest, ModeEightWaitsForTheNextFrameEvenWhenDue)
{
    Call call{"next frame", nullptr};
    g_Frame = 5;
    // Time and frame are separate conditions: the call is due at time 0, but the run in frame 5
    // passes it over and the run in frame 6 takes it.
    Queue(call, 0.0f, kRunDynamicFrameRate | kWaitForNextFrame);
    Manager().Update(kRunDynamicFrameRate);
    EXPECT_TRUE(g_Ran.empty());
    g_Frame = 6;
    Manager().Update(kRunDynamicFrameRate);
    EXPECT_EQ(g_Ran, (std::vector<std::string>{"next frame"}));
}

TEST_F(DelayedCallManagerTest, ACallOfADestroyedObjectOnlyCleansUp)
{
    Call call{"orphan", nullptr};
    TestAsset* doomed = MakeAsset(ClassID::Material, "Doomed");
    Queue(call, 1.0f, kRunDynamicFrameRate, 0.0f, doomed);
    DestroyObjectImmediate(doomed);
    g_Time = 0.5;
    Manager().Update(kRunDynamicFrameRate);
    // Destroying the object does not take its call out of the queue; the entry stays until its
    // time comes at 1.0, and is then dropped with its clean-up.
    EXPECT_EQ(Manager().GetQueuedCount(), 1u);
    g_Time = 1.0;
    Manager().Update(kRunDynamicFrameRate);
    EXPECT_TRUE(g_Ran.empty());
    EXPECT_EQ(g_Cleaned, (std::vector<std::string>{"orphan"}));
    EXPECT_EQ(Manager().GetQueuedCount(), 0u);
}

TEST_F(DelayedCallManagerTest, EqualTimesRunInTheOrderTheyWereMade)
{
    Call a{"a", nullptr}, b{"b", nullptr}, c{"c", nullptr}, early{"early", nullptr};
    Queue(a, 2.0f, kRunFixedFrameRate);
    Queue(b, 2.0f, kRunFixedFrameRate);
    // Queued third but due first, so it is sorted ahead of a and b without disturbing the order of
    // the calls at 2.0.
    Queue(early, 1.0f, kRunFixedFrameRate);
    Queue(c, 2.0f, kRunFixedFrameRate);
    g_Time = 2.0;
    Manager().Update(kRunFixedFrameRate);
    EXPECT_EQ(g_Ran, (std::vector<std::string>{"early", "a", "b", "c"}));
}

TEST_F(DelayedCallManagerTest, CancellingTheNextEntryFromACallbackKeepsTheWalkIntact)
{
    Call b{"b", nullptr}, c{"c", nullptr};
    // All three calls share the object and the callback, so the match function compares user data
    // pointers to pick out b alone, the entry that follows the running one.
    Call a{"a", [&] { Manager().CancelCallDelayed(owner->GetInstanceID(), &RecordCall,
                                                  [](void* data, void* match) { return data == match; }, &b); }};
    Queue(a, 1.0f, kRunDynamicFrameRate);
    Queue(b, 1.0f, kRunDynamicFrameRate);
    Queue(c, 1.0f, kRunDynamicFrameRate);
    g_Time = 1.0;
    Manager().Update(kRunDynamicFrameRate);
    EXPECT_EQ(g_Ran, (std::vector<std::string>{"a", "c"}));
    // The cancelled call is cleaned up inside a's callback, while a's own clean-up waits until
    // that callback has returned. Hence b comes before a.
    EXPECT_EQ(g_Cleaned, (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(DelayedCallManagerTest, RepeatingCallsFarBehindRunOncePerUpdateAndCatchUpStepByStep)
{
    Call slow{"slow", nullptr}, other{"other", nullptr};
    Queue(slow, 0.1f, kRunDynamicFrameRate, 0.1f);
    Queue(other, 0.15f, kRunDynamicFrameRate, 0.1f);
    g_Time = 1000.0;
    // Both calls are thousands of steps behind at time 1000, yet one update runs each of them
    // once. Without that limit a long pause would be followed by a burst of callbacks.
    Manager().Update(kRunDynamicFrameRate);
    EXPECT_EQ(g_Ran, (std::vector<std::string>{"slow", "other"}));
    Manager().Update(kRunDynamicFrameRate);
    EXPECT_EQ(g_Ran.size(), 4u);
    EXPECT_TRUE(g_Cleaned.empty());
    // With no match function and no data, the object and the callback are enough to find a call.
    EXPECT_TRUE(Manager().HasDelayedCall(owner->GetInstanceID(), &RecordCall, nullptr, nullptr));

    // A call that is not behind waits for its next time.
    Manager().ClearAll();
    g_Ran.clear();
    g_Time = 0.0;
    Queue(slow, 1.0f, kRunDynamicFrameRate, 0.5f);
    g_Time = 1.0;
    // The first run at 1.0 moves the call on by 0.5 to 1.5, so the second run at the same time
    // finds nothing due.
    Manager().Update(kRunDynamicFrameRate);
    Manager().Update(kRunDynamicFrameRate);
    EXPECT_EQ(g_Ran.size(), 1u);
    g_Time = 1.5;
    Manager().Update(kRunDynamicFrameRate);
    EXPECT_EQ(g_Ran.size(), 2u);
}

TEST_F(DelayedCallManagerTest, ANegativeRepeatRateKeepsTheCallDueAtEveryRun)
{
    Call waiting{"waiting", nullptr};
    Queue(waiting, 0.0f, kRunDynamicFrameRate, -1.0f);
    // Time stands still at 0, and three updates still give three runs: a rate below zero counts as
    // repeating, not as a single call.
    for (int i = 0; i < 3; ++i)
        Manager().Update(kRunDynamicFrameRate);
    EXPECT_EQ(g_Ran.size(), 3u);
}

// A script may pass any float as a delay or a repeat rate (Invoke, WaitForSeconds, Destroy). A
// time that is not a number would break the queue's order: calls made while it waits sorted after
// later ones and ran only when those were due. Such a call is due at once, as one far behind is.
TEST_F(DelayedCallManagerTest, ACallWithoutATimeRunsAtOnceAndLeavesTheOthersInOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float delay;
        float repeatRate;
    };
    // The first two cases have no valid time from the start. The third begins as minus infinity,
    // which still sorts, and stops being a number once infinity is added for the repeat.
    const Case cases[] = {
        {"not a number", nan, 0.0f},
        {"not a number, repeating", nan, 1.0f},
        {"minus infinity repeating every infinity", -infinity, infinity},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Ran.clear();
        g_Time = 0.0;
        Call odd{"odd", nullptr}, late{"late", nullptr}, later{"later", nullptr}, early{"early", nullptr};
        // The odd call goes in second, so later and early have to find their places with it
        // already in the queue.
        Queue(late, 1.0f, kRunDynamicFrameRate);
        Queue(odd, c.delay, kRunDynamicFrameRate, c.repeatRate);
        Queue(later, 2.0f, kRunDynamicFrameRate);
        Queue(early, 0.5f, kRunDynamicFrameRate);
        // The odd call runs at every update when it repeats (as one far behind does), once otherwise.
        const auto odds = [] { return std::count(g_Ran.begin(), g_Ran.end(), "odd"); };
        // With a repeat the counts after the three updates are 1, 2 and 3; without one they stay
        // at 1.
        const long repeats = c.repeatRate != 0.0f ? 1 : 0;
        Manager().Update(kRunDynamicFrameRate);
        EXPECT_EQ(odds(), 1);
        g_Time = 0.5;
        Manager().Update(kRunDynamicFrameRate);
        EXPECT_EQ(odds(), 1 + repeats);
        EXPECT_EQ(g_Ran.back(), "early");
        // The only other call to have run by 0.5 is early, so late and later were not pulled
        // forward.
        EXPECT_EQ(g_Ran.size(), static_cast<std::size_t>(odds() + 1));
        g_Time = 1.0;
        Manager().Update(kRunDynamicFrameRate);
        EXPECT_EQ(odds(), 1 + 2 * repeats);
        EXPECT_EQ(g_Ran.back(), "late");
        // The calls live in this pass of the loop.
        Manager().ClearAll();
    }
}

TEST_F(DelayedCallManagerTest, ClearAllCallsEveryCleanupOnceAndNoCallback)
{
    Call a{"a", nullptr}, b{"b", nullptr};
    Queue(a, 5.0f, kRunDynamicFrameRate);
    Queue(b, 0.0f, kRunDynamicFrameRate, 1.0f);
    // Has a clean-up but null user data. RecordCleanup would dereference that null, so the manager
    // must skip the clean-up here, and the list below has two names for three calls.
    Manager().CallDelayed(&RecordCall, owner->GetInstanceID(), 1.0f, nullptr, 0.0f, &RecordCleanup, kEndOfFrame);
    Manager().ClearAll();
    EXPECT_TRUE(g_Ran.empty());
    // Clean-ups follow the queue, not the order of the calls: b was due at 0 and a at 5.
    EXPECT_EQ(g_Cleaned, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(Manager().GetQueuedCount(), 0u);
}

TEST_F(DelayedCallManagerTest, CancelPairRemovesBothCallbacksOfTheObjectOnly)
{
    Call a{"a", nullptr}, b{"b", nullptr};
    TestAsset* other = MakeAsset(ClassID::Material, "Other");
    Queue(a, 1.0f, kRunDynamicFrameRate);
    // Same callback, different object: this call must survive the cancelling, which goes by both.
    Queue(b, 1.0f, kRunDynamicFrameRate, 0.0f, other);
    Manager().CancelCallDelayedPair(owner->GetInstanceID(), &RecordCall, nullptr);
    EXPECT_EQ(g_Cleaned, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(Manager().HasDelayedCall(owner->GetInstanceID(), &RecordCall, nullptr, nullptr));
    EXPECT_TRUE(Manager().HasDelayedCall(other->GetInstanceID(), &RecordCall, nullptr, nullptr));
}
} // namespace
