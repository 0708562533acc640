/*
 * Follows a joint break from the kit's notification to the destruction of the joint component. The
 * notification makes the component drop its kit joint and queues an event; ProcessReports later
 * sends the message to the joint's object and then destroys the component. Because the kit is a
 * recording one, the tests trigger breaks by hand and can change objects between the queueing and
 * the dispatch.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsStepping.h"
#include "Runtime/Physics/SimpleJoints.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"

namespace
{
class JointBreakTest : public RecordingKitWorldTest
{
protected:
    // The kit breaks the joint: its report object hears of it, as during a step.
    void Break(FixedJoint* joint, float impulse)
    {
        PhysicsUserNotify* notify = m_Recording->GetUserNotify(PhysicsKitHost::GetMainScene());
        ASSERT_NE(notify, nullptr);
        // The kit joint must still be set on the component when this is called, since the report
        // clears it.
        EXPECT_TRUE(notify->OnJointBreak(impulse, joint->GetKitJoint()));
    }
};

TEST_F(JointBreakTest, TheJointsObjectHearsTheImpulseFirstThenTheJointIsDestroyed)
{
    Morvo::GameObject* door = Make("Door", Vector3f(0, 0, 0), {"BoxCollider"});
    Listen(door);
    FixedJoint* joint = AddJoint(door);
    // The ID is kept because the component is gone after the dispatch and its pointer must not be
    // used then.
    const std::int32_t jointID = joint->GetInstanceID();
    bool jointPresentAtMessage = false;
    bool destructionRefused = false;
    OnHeardJointBreak() = [&](Morvo::GameObject& receiver) {
        jointPresentAtMessage = InstanceIDToObject(jointID) != nullptr;
        destructionRefused = GetDisableImmediateDestruction();
    };
    Break(joint, 12.5f);
    // The component forgot its kit joint, which the kit releases itself.
    EXPECT_EQ(joint->GetKitJoint(), nullptr);
    // The break is only queued at this point; no message goes out before ProcessReports.
    ASSERT_EQ(PhysicsStepping::JointBreakEvents().size(), 1u);
    PhysicsStepping::ProcessReports();
    // The callback holds references to this test's locals, so it is removed before they go out of
    // scope.
    OnHeardJointBreak() = nullptr;
    EXPECT_EQ(HeardReports(), (std::vector<std::string>{"Door OnJointBreak 12.500000"}));
    EXPECT_TRUE(jointPresentAtMessage);
    EXPECT_TRUE(destructionRefused);
    EXPECT_EQ(InstanceIDToObject(jointID), nullptr);
    EXPECT_FALSE(GetDisableImmediateDestruction());
    EXPECT_TRUE(PhysicsStepping::JointBreakEvents().empty());
}

TEST_F(JointBreakTest, AJointOnAnInactiveObjectGoesWithoutAMessageAndAGoneJointGetsNothing)
{
    Morvo::GameObject* asleep = Make("Asleep", Vector3f(0, 0, 0), {});
    Listen(asleep);
    FixedJoint* sleeping = AddJoint(asleep);
    const std::int32_t sleepingID = sleeping->GetInstanceID();
    Morvo::GameObject* gone = Make("Gone", Vector3f(0, 0, 0), {});
    Listen(gone);
    FixedJoint* vanishing = AddJoint(gone);
    Break(sleeping, 1.0f);
    Break(vanishing, 2.0f);
    // Both breaks are already queued when the objects change, so the dispatch has to look at their
    // present state, not at the state when the break happened.
    asleep->Deactivate(0);
    DestroyObjectImmediate(vanishing);
    LogCapture log;
    PhysicsStepping::ProcessReports();
    EXPECT_TRUE(HeardReports().empty());
    EXPECT_EQ(InstanceIDToObject(sleepingID), nullptr);
    // An event whose joint has disappeared in the meantime is dropped without a log entry.
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(JointBreakTest, BreaksFollowTheTriggersAndCollisionsOfTheSameDispatch)
{
    Morvo::GameObject* door = Make("Door", Vector3f(0, 0, 0), {"BoxCollider"});
    Morvo::GameObject* sensor = Make("Sensor", Vector3f(0, 0, 0), {"BoxCollider"});
    Get<Collider>(sensor)->SetIsTrigger(true);
    Listen(door);
    Listen(sensor);
    FixedJoint* joint = AddJoint(door);
    Break(joint, 3.0f);
    // Queued after the break, yet delivered before it: the dispatch orders by kind of event, not
    // by time of arrival.
    PhysicsStepping::TriggerEvents().push_back(
        TriggerEvent{kPhysicsTriggerOnEnter, Get<Collider>(sensor)->GetInstanceID(), Get<Collider>(door)->GetInstanceID()});
    // A receiver destroying the joint itself (deferred, as immediate destruction is refused)
    // leaves the dispatch to destroy it.
    OnHeardJointBreak() = [&](Morvo::GameObject& receiver) { DestroyObjectFromScript(joint, 0.0f); };
    PhysicsStepping::ProcessReports();
    OnHeardJointBreak() = nullptr;
    EXPECT_EQ(HeardReports(), (std::vector<std::string>{"Sensor OnTriggerEnter Door", "Door OnTriggerEnter Sensor",
                                                        "Door OnJointBreak 3.000000"}));
    EXPECT_EQ(Get<FixedJoint>(door), nullptr);
}
} // namespace
