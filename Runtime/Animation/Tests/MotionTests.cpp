/*
 * Checks how a motion keeps its users: links added to it, notification while those links are being
 * cleared, moving a link to another motion, and destruction. A message sent by NotifyUsers arrives
 * in a callback registered for the motion class, which records the receiver and then runs an
 * optional hook supplied by the test. The recording and the hook are globals, so the fixture
 * resets them around each test. A last test covers the class hierarchy and the clip-modified
 * callback.
 */
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// A motion that is also a user of other motions (as controllers are).
class UserMotion : public Motion
{
public:
    // The link is built with its owner, which lets a motion holding only the link find the object
    // to notify.
    UserMotion(MemoryLabel label, ObjectCreationMode mode) : Motion(label, mode), link(this) {}
    BackRefLink link;
};

std::vector<UserMotion*> g_Received;
std::function<void(UserMotion&)> g_OnReceive;

void OnDidModifyMotion(Object* receiver, int, MessageData&)
{
    // The cast is unchecked, so every motion notified in these tests must be a UserMotion.
    UserMotion* user = static_cast<UserMotion*>(receiver);
    // Recording comes before the hook, so a user that detaches itself while being told still shows
    // up in the list.
    g_Received.push_back(user);
    if (g_OnReceive)
        g_OnReceive(*user);
}

void RegisterMotionMessages()
{
    RegisterMessageCallback(ClassID::Motion, kOnDidModifyMotion, &OnDidModifyMotion, 0);
}

void DummyClipCallback(AnimationClip*, LegacyAnimationStateList*) {}

class MotionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&AnimationClasses::SupplyClassImplementations, &RegisterMotionMessages);
        g_Received.clear();
        g_OnReceive = nullptr;
    }
    void TearDown() override
    {
        // Hooks capture locals of the test body by reference, and those are gone by now, so the
        // hook is dropped before shutdown can send further messages.
        g_OnReceive = nullptr;
        StopSceneRuntime();
    }
    UserMotion* MakeMotion()
    {
        UserMotion* motion = MORVO_NEW(UserMotion, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(motion);
        return motion;
    }
};
} // namespace

TEST_F(MotionTest, NotifyUsersReachesEveryUserWhileUsersDetach)
{
    UserMotion* target = MakeMotion();
    std::vector<UserMotion*> users;
    for (int i = 0; i < 4; ++i)
    {
        users.push_back(MakeMotion());
        target->AddUser(users.back()->link);
    }
    // The third user drops its own link and the fourth's (already notified) while being told.
    g_OnReceive = [&](UserMotion& user) {
        if (&user == users[2])
        {
            users[2]->link.Clear();
            users[3]->link.Clear();
        }
    };
    target->NotifyUsers(kOnDidModifyMotion);
    // Users are told from the last added to the first, so users[3] has already been recorded when
    // users[2] clears both links, and the walk must still go on to 1 and 0.
    const std::vector<UserMotion*> expected = {users[3], users[2], users[1], users[0]};
    EXPECT_EQ(g_Received, expected);
    EXPECT_EQ(target->GetUsers().size(), 2);

    // Every user dropping every link at the first message ends the walk without reading past it.
    g_Received.clear();
    g_OnReceive = [&](UserMotion&) {
        users[0]->link.Clear();
        users[1]->link.Clear();
    };
    target->NotifyUsers(kOnDidModifyMotion);
    // Of the two links left, users[1] is the later one and is told first; its hook detaches
    // users[0] before that one's turn.
    EXPECT_EQ(g_Received, std::vector<UserMotion*>{users[1]});
}

TEST_F(MotionTest, ALinkAddedToASecondMotionLeavesTheFirst)
{
    UserMotion* first = MakeMotion();
    UserMotion* second = MakeMotion();
    UserMotion* user = MakeMotion();
    first->AddUser(user->link);
    // Nothing clears the link in between, so AddUser itself has to take it out of the first
    // motion's list.
    second->AddUser(user->link);
    EXPECT_EQ(first->GetUsers().size(), 0);
    ASSERT_EQ(second->GetUsers().size(), 1);
    // The index is the link's position in its current list, here the only entry of the second
    // motion.
    EXPECT_EQ(user->link.index, 0);
    first->NotifyUsers(kOnDidModifyMotion);
    EXPECT_TRUE(g_Received.empty());
    second->NotifyUsers(kOnDidModifyMotion);
    EXPECT_EQ(g_Received, std::vector<UserMotion*>{user});
}

TEST_F(MotionTest, DestructionDetachesEveryLink)
{
    UserMotion* target = MakeMotion();
    UserMotion* a = MakeMotion();
    UserMotion* b = MakeMotion();
    target->AddUser(a->link);
    target->AddUser(b->link);
    DeleteObject(target);
    // Only the users are looked at from here on, since target is no longer valid; an index of -1
    // marks a link that is in no list.
    for (UserMotion* user : {a, b})
    {
        EXPECT_FALSE(user->link.IsRegistered());
        EXPECT_EQ(user->link.index, -1);
    }
}

TEST_F(MotionTest, MotionIsAbstractAndTheClipCallbackCellHoldsWhatIsSet)
{
    EXPECT_EQ(ProduceObject(ClassID::Motion, 0, kMemBaseObject, kCreateObjectDefault), nullptr);
    EXPECT_TRUE(IsDerivedFrom(ClassID::AnimationClip, ClassID::Motion));
    EXPECT_TRUE(IsDerivedFrom(ClassID::Motion, ClassID::NamedObject));

    // The legacy Animation class installs its states' callback when it initialises.
    EXPECT_EQ(GetAnimationClipModifiedCallback(), &AnimationState::OnClipModified);
    // Setting replaces the installed callback rather than adding to it, and null is stored like
    // any other value.
    SetAnimationClipModifiedCallback(&DummyClipCallback);
    EXPECT_EQ(GetAnimationClipModifiedCallback(), &DummyClipCallback);
    SetAnimationClipModifiedCallback(nullptr);
    EXPECT_EQ(GetAnimationClipModifiedCallback(), nullptr);
}
