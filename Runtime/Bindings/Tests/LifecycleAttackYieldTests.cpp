// Coroutines whose owner, or what they wait for, goes away while they wait, as a misbehaving game
// would do it: a web request whose owner is destroyed, deactivated or disabled, whose coroutine is
// stopped, or which another script disposes; the end of the frame and the next fixed step, with the
// owner destroyed, deactivated or stopped in the same frame or by the other waiter's resumption; a
// user-authorization request whose owner goes away before the user answers. A waiter resumes once
// or never, nothing queued is left for it, and nothing reports a step that found its owner gone.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Bindings/WWWBindings.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Objects/Scene/BehaviourUpdateList.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Player/UserAuthorization.h"
#include "Runtime/Web/Tests/WebTestServer.h"
#include "Runtime/Web/WWW.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
int CaseCount(const char* checks)
{
    return std::atoi(RunCheckOf(checks, "CaseCount").c_str());
}

// Frames of the player loop, each followed by a fixed step of the scripts and of the waits for it
// (the test clock gives none).
void StepWithFixedWaits(int count)
{
    for (int i = 0; i < count; ++i)
    {
        StepFrames(1);
        GetFixedUpdateBehaviourList().UpdateAll();
        GetDelayedCallManager()->Update(kRunFixedFrameRate);
    }
}

} // namespace

class LifecycleAttackYield : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        SetCoroutineDownloadHooks(&WWWCoroutineDownloadHooks());
        StepFrames(1);
        m_QueuedBefore = GetDelayedCallManager()->GetQueuedCount();
    }

    // After a case is dropped: no wait of its coroutines is left queued.
    void ExpectNothingQueued() { EXPECT_EQ(GetDelayedCallManager()->GetQueuedCount(), m_QueuedBefore); }

    std::size_t m_QueuedBefore = 0;
};

// The body is held at the server's gate until the attack ran; the gate opens and the request ends
// (a disposed one is cancelled at once). Only an owner that is still there and still runs the
// coroutine resumes, once, and a disposed request tells it so; a stopped coroutine lets go of its
// wait at once, and a resumed step may destroy its owner.
TEST_F(LifecycleAttackYield, ACoroutineYieldingARequestResumesOnceOrNeverWhenItsOwnerOrTheRequestGoesAway)
{
    LoopbackWebServer web;
    ASSERT_TRUE(web.server.IsRunning());
    const int caseCount = CaseCount("DownloadYieldChecks");
    ASSERT_GT(caseCount, 0);
    for (int attackCase = 1; attackCase <= caseCount; ++attackCase)
    {
        SCOPED_TRACE(attackCase);
        LogEntryCapture capture;
        const std::string gate = "yield" + std::to_string(attackCase);
        void* arguments[] = {ManagedStringFromCString(web.server.Url("/gate/" + gate + "?first=10").c_str()), &attackCase};
        ASSERT_EQ(RunCheckWith("DownloadYieldChecks", "Make", arguments, 2), "made");
        StepFrames(2);
        ASSERT_EQ(RunCheckOf("DownloadYieldChecks", "Attack"), "attacked");
        StepFrames(1);
        // A waiter that will not resume holds no wait while its request is still held at the gate.
        if (RunCheckOf("DownloadYieldChecks", "Resumes") == "False")
            ExpectNothingQueued();
        WWW* open = WWW::Create(web.server.Url("/open/" + gate).c_str(), nullptr, -1, WWWHeaders(), 1, false, 0, 0);
        open->BlockUntilDone();
        open->Release();
        EXPECT_TRUE(StepFramesUntil("DownloadYieldChecks", "Settled"));
        StepFrames(3);
        EXPECT_EQ(RunCheckOf("DownloadYieldChecks", "Take"), "taken");
        EXPECT_TRUE(capture.Containing("Coroutine continue failure").empty());
        ASSERT_EQ(RunCheckOf("DownloadYieldChecks", "Drop"), "dropped");
        StepFrames(2);
        ExpectNothingQueued();
    }
}

// Two scripts wait for the end of the frame (then for the next fixed step) while one of them is
// destroyed, deactivated or stopped in the same frame, or by the other's resumption.
TEST_F(LifecycleAttackYield, WaitsForTheEndOfTheFrameOrAFixedStepNeverResumeAnOwnerGoneInTheSameFrame)
{
    const int caseCount = CaseCount("FrameEndYieldChecks");
    ASSERT_GT(caseCount, 0);
    for (bool fixedStep : {false, true})
    {
        for (int attackCase = 1; attackCase <= caseCount; ++attackCase)
        {
            SCOPED_TRACE(std::to_string(attackCase) + (fixedStep ? " fixed step" : " end of frame"));
            LogEntryCapture capture;
            void* arguments[] = {&fixedStep, &attackCase};
            ASSERT_EQ(RunCheckWith("FrameEndYieldChecks", "Make", arguments, 2), "made");
            StepWithFixedWaits(3);
            EXPECT_EQ(RunCheckOf("FrameEndYieldChecks", "Take"), "taken");
            EXPECT_TRUE(capture.Containing("Coroutine continue failure").empty());
            ASSERT_EQ(RunCheckOf("FrameEndYieldChecks", "Drop"), "dropped");
            StepFrames(2);
            ExpectNothingQueued();
        }
    }
}

// Nothing is granted, so the request waits for the user; the user grants it two frames later. Only
// a waiter still there resumes, once, after the answer; a second waiter of the same request, or of a
// second request, goes on at once (told why); a waiter of an earlier, answered request goes on at
// once; and no request is left waiting.
TEST_F(LifecycleAttackYield, ACoroutineYieldingAUserAuthorizationRequestResumesOnceOrNeverWhenItsOwnerGoesAway)
{
    const int caseCount = CaseCount("AuthorizationYieldChecks");
    ASSERT_GT(caseCount, 0);
    for (int attackCase = 1; attackCase <= caseCount; ++attackCase)
    {
        SCOPED_TRACE(attackCase);
        ResetUserAuthorizationState(0);
        LogEntryCapture capture;
        void* arguments[] = {&attackCase};
        ASSERT_EQ(RunCheckWith("AuthorizationYieldChecks", "Make", arguments, 1), "made");
        StepFrames(2);
        ASSERT_EQ(RunCheckOf("AuthorizationYieldChecks", "Answer"), "answered");
        StepFrames(2);
        EXPECT_EQ(RunCheckOf("AuthorizationYieldChecks", "Take"), "taken");
        EXPECT_TRUE(capture.Containing("Coroutine continue failure").empty());
        EXPECT_EQ(capture.Containing("This asynchronous operation is already being yielded").size(),
                  attackCase == 5 ? 1u : 0u);
        EXPECT_EQ(capture.Containing("A RequestUserAuthorization is already pending.").size(),
                  attackCase == 6 ? 1u : 0u);
        ASSERT_EQ(RunCheckOf("AuthorizationYieldChecks", "Drop"), "dropped");
        StepFrames(2);
        ExpectNothingQueued();
        EXPECT_EQ(GetUserAuthorizationState().pendingOperation, nullptr);
    }
    ResetUserAuthorizationState();
}
