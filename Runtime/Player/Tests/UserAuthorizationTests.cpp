/*
 * Exercises the request, reply and dialog cycle of user authorization. RequestUserAuthorization
 * hands back an operation that is either complete at once or kept in a shared state until
 * ReplyUserAuthorization answers it, and UpdateUserAuthorizationDialog creates or removes the
 * dialog to match. That state is global, so the fixtures clear the granted modes before a test and
 * put the default back afterwards. Operations are reference counted, and the tests release the
 * ones they receive.
 */
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/AsyncOperation.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"
#include "Runtime/Player/UserAuthorization.h"

#include <gtest/gtest.h>

namespace
{
// Starts with nothing granted, since the default state would answer web cam and microphone
// requests without waiting.
class UserAuthorizationTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetUserAuthorizationState(0); }
    void TearDown() override { ResetUserAuthorizationState(); }
};

// Counters shared by the tests that install callbacks, which zero them just before doing so.
int gResumed = 0;
int gCleanedUp = 0;
void Resume(Object*, void*)
{
    ++gResumed;
}
void Cleanup(void*)
{
    ++gCleanedUp;
}

TEST(UserAuthorizationPlatform, StandalonePlayerStartsWithWebCamAndMicrophoneGranted)
{
    // Needs the default grants, so this test does not use the fixture that clears them. The mask 3
    // holds both modes, and a request for them is complete on return.
    ResetUserAuthorizationState();
    EXPECT_EQ(GetUserAuthorizationState().grantedModes, 3);
    AsyncOperation* operation = RequestUserAuthorization(kUserAuthorizationWebCam | kUserAuthorizationMicrophone);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(GetUserAuthorizationState().pendingModes, 0);
    EXPECT_EQ(UpdateUserAuthorizationDialog(), nullptr);
    operation->Release();
}

TEST_F(UserAuthorizationTest, GrantedReplyAddsThePendingBitsAndCompletes)
{
    AsyncOperation* operation = RequestUserAuthorization(kUserAuthorizationMicrophone);
    EXPECT_FALSE(operation->IsDone());
    // 2 is the microphone's bit alone, and it stays pending until the reply.
    EXPECT_EQ(GetUserAuthorizationState().pendingModes, 2);
    EXPECT_EQ(GetUserAuthorizationState().pendingOperation, operation);
    EXPECT_EQ(operation->GetReferenceCount(), 2) << "the caller's and the record's";

    // The reply turns the pending bit into a granted one and drops the record's reference, so the
    // count falls from 2 to 1 and the caller still has to release its own.
    ReplyUserAuthorization(true);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(GetUserAuthorizationState().grantedModes, 2);
    EXPECT_EQ(GetUserAuthorizationState().pendingModes, 0);
    EXPECT_EQ(GetUserAuthorizationState().pendingOperation, nullptr);
    EXPECT_EQ(operation->GetReferenceCount(), 1);
    EXPECT_TRUE(HasUserAuthorization(kUserAuthorizationMicrophone));
    // A combined query needs all of its bits: with just 2 granted, asking for both modes fails.
    EXPECT_FALSE(HasUserAuthorization(kUserAuthorizationMicrophone | kUserAuthorizationWebCam));
    operation->Release();
}

TEST_F(UserAuthorizationTest, RefusedReplyKeepsTheGrantedBitsAndCompletes)
{
    AsyncOperation* operation = RequestUserAuthorization(kUserAuthorizationWebCam);
    gResumed = gCleanedUp = 0;
    // Instance ID 0 names no living object, so the reply must skip Resume yet still run Cleanup
    // and remove the callback.
    operation->SetCoroutineCallback(&Resume, 0, nullptr, &Cleanup);
    ReplyUserAuthorization(false);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(GetUserAuthorizationState().grantedModes, 0);
    EXPECT_EQ(gResumed, 0) << "the waiting coroutine's object no longer exists";
    EXPECT_EQ(gCleanedUp, 1);
    EXPECT_FALSE(operation->HasCoroutineCallback());
    operation->Release();
}

TEST_F(UserAuthorizationTest, SecondRequestWhilePendingIsAnsweredAndLogged)
{
    AsyncOperation* first = RequestUserAuthorization(kUserAuthorizationWebCam);
    AsyncOperation* second = nullptr;
    {
        LogCapture log;
        second = RequestUserAuthorization(kUserAuthorizationMicrophone);
        EXPECT_TRUE(log.Contains("A RequestUserAuthorization is already pending."));
    }
    // The second operation comes back finished, so its caller is not left waiting for a reply. Its
    // microphone bit is not merged into the pending web cam request.
    EXPECT_TRUE(second->IsDone());
    EXPECT_FALSE(first->IsDone());
    EXPECT_EQ(GetUserAuthorizationState().pendingModes, kUserAuthorizationWebCam);
    second->Release();
    ReplyUserAuthorization(true);
    first->Release();
}

// A script that keeps its answered operation sees it done for good, whatever is asked after it.
TEST_F(UserAuthorizationTest, AnAnsweredRequestStaysDoneWhileALaterOneWaits)
{
    for (const bool granted : {true, false})
    {
        SCOPED_TRACE(granted);
        AsyncOperation* first = RequestUserAuthorization(kUserAuthorizationWebCam);
        ReplyUserAuthorization(granted);
        // The later request needs an operation of its own; reusing the finished one would set it
        // back to waiting while a script still holds it.
        AsyncOperation* later = RequestUserAuthorization(kUserAuthorizationMicrophone);
        EXPECT_FALSE(later->IsDone());
        EXPECT_TRUE(first->IsDone());
        EXPECT_EQ(first->GetProgress(), 1.0f);
        ReplyUserAuthorization(false);
        EXPECT_TRUE(later->IsDone());
        first->Release();
        later->Release();
    }
}

TEST_F(UserAuthorizationTest, AlreadyGrantedModesNeedNoDialog)
{
    // With the web cam granted up front the request asks for nothing new, so it finishes at once
    // and nothing is recorded as pending.
    ResetUserAuthorizationState(kUserAuthorizationWebCam);
    AsyncOperation* operation = RequestUserAuthorization(kUserAuthorizationWebCam);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(operation->GetProgress(), 1.0f);
    EXPECT_EQ(GetUserAuthorizationState().pendingOperation, nullptr);
    operation->Release();
}

// The dialog as a registered object of another class: made, found and destroyed through the hooks.
int gDialogsCreated = 0;
int gDialogsDestroyed = 0;
// The hooks create a dialog, destroy it, and look up its component, in that order. The lookup
// returns the dialog itself, so the tests can treat both as one object.
const UserAuthorizationDialogHooks kDialogHooks = {
    []() -> Object* {
        ++gDialogsCreated;
        return ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault);
    },
    [](Object* dialog) {
        ++gDialogsDestroyed;
        DeleteObject(dialog);
    },
    [](Object* dialog) { return dialog; },
};

class UserAuthorizationDialogTest : public PlayerClassesTest
{
protected:
    void SetUp() override
    {
        PlayerClassesTest::SetUp();
        ResetUserAuthorizationState(0);
        gDialogsCreated = gDialogsDestroyed = 0;
        SetUserAuthorizationDialogHooks(&kDialogHooks);
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of SetUp, with the base fixture last.
        SetUserAuthorizationDialogHooks(nullptr);
        ResetUserAuthorizationState();
        PlayerClassesTest::TearDown();
    }
};

TEST_F(UserAuthorizationDialogTest, DialogLivesWhileARequestWaits)
{
    // Without a pending request an update creates nothing.
    EXPECT_EQ(UpdateUserAuthorizationDialog(), nullptr);
    EXPECT_EQ(gDialogsCreated, 0);

    AsyncOperation* operation = RequestUserAuthorization(kUserAuthorizationWebCam);
    Object* component = UpdateUserAuthorizationDialog();
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(UpdateUserAuthorizationDialog(), component) << "made once";
    EXPECT_EQ(gDialogsCreated, 1);
    // The state refers to the dialog by instance ID, so the comparison is made on IDs.
    EXPECT_EQ(GetUserAuthorizationState().dialog.GetInstanceID(), component->GetInstanceID());

    ReplyUserAuthorization(true);
    // After the reply nothing is pending, so this update must leave the dialog destroyed and the
    // reference to it cleared.
    EXPECT_EQ(UpdateUserAuthorizationDialog(), nullptr);
    EXPECT_EQ(gDialogsDestroyed, 1);
    EXPECT_TRUE(GetUserAuthorizationState().dialog.IsNull());
    operation->Release();
}

TEST_F(UserAuthorizationDialogTest, CoroutineResumesWhenItsObjectLives)
{
    // Gives the callback a living object, so Resume runs here, unlike with ID 0. Cleanup runs once
    // in both cases.
    Object* owner = ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault);
    AsyncOperation* operation = RequestUserAuthorization(kUserAuthorizationWebCam);
    gResumed = gCleanedUp = 0;
    operation->SetCoroutineCallback(&Resume, owner->GetInstanceID(), nullptr, &Cleanup);
    ReplyUserAuthorization(true);
    EXPECT_EQ(gResumed, 1);
    EXPECT_EQ(gCleanedUp, 1);
    operation->Release();
}
} // namespace
