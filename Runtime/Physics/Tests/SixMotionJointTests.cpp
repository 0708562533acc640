/*
 * Checks how character and configurable joints turn their settings into six-motion joint
 * descriptors for the kit. Each test builds a body with a joint on a recording kit, changes
 * settings through the component and reads back the descriptor that the kit holds. This covers
 * unit conversion, exchanged limits, frames, refused descriptors and when a live joint is reloaded
 * or remade. The last test leaves the kit out and reads a drive stored in an older layout.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Physics/CharacterJoint.h"
#include "Runtime/Physics/ConfigurableJoint.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"

#include <cmath>

namespace
{
class SixMotionJointTest : public RecordingKitWorldTest
{
protected:
    // Builds an object at the origin with a Rigidbody and a joint of type T. The order matters:
    // the rotation is set first because the joint takes its frames and target from the body's pose
    // at creation, and the Rigidbody comes before the joint that acts on it.
    template <typename T>
    T* Jointed(const char* name, const Quaternionf& rotation = Quaternionf::Identity(), Morvo::GameObject** out = nullptr)
    {
        Morvo::GameObject* gameObject = Make(name, Vector3f(0, 0, 0), {});
        TransformOf(gameObject)->SetRotation(rotation);
        Morvo::AddComponentUnchecked(*gameObject, ClassID::Rigidbody, nullptr, nullptr);
        auto* joint = static_cast<T*>(Morvo::AddComponentUnchecked(*gameObject, T::kClassID, nullptr, nullptr));
        if (out != nullptr)
            *out = gameObject;
        return joint;
    }
    // Returns a copy of the kit's current settings, so it has to be read again after every change.
    // The joint must have a live kit joint.
    PhysicsJointDesc KitDesc(Joint* joint) { return m_Recording->SaveJointToDesc(joint->GetKitJoint()); }
    // Plants the answer the recording kit gives when it is asked for this joint's state, so a test
    // can break a joint without simulating.
    void StoreKitState(Joint* joint, int state)
    {
        m_Recording->SetStored(m_Recording->NameOf(joint->GetKitJoint()) + ".JointState()", state);
    }
    // Counts the reloads of live joints since the calls were last cleared.
    std::size_t Loads()
    {
        std::size_t count = 0;
        for (const std::string& call : m_Recording->calls)
            count += call.find(".LoadJointFromDesc(") != std::string::npos ? 1 : 0;
        return count;
    }
};

// Sine and cosine of 45 degrees, so (0, k, 0, k) is a quarter turn about Y.
const float kQuarterY = std::sqrt(0.5f);

// ---- character ----

TEST_F(SixMotionJointTest, CharacterLimitsReachTheKitInRadiansWithReversedTwistExchanged)
{
    CharacterJoint* joint = Jointed<CharacterJoint>("Arm");
    PhysicsJointDesc desc = KitDesc(joint);
    EXPECT_EQ(desc.kind, kPhysicsJointD6);
    // The defaults are -20 and 70 degrees of twist and 40 degrees of swing: -20 * pi / 180 =
    // -0.349066.
    EXPECT_NEAR(desc.twistLow.value, -0.349066f, 1e-5f);
    EXPECT_NEAR(desc.twistHigh.value, 1.221730f, 1e-5f);
    EXPECT_NEAR(desc.swing1Limit.value, 0.698132f, 1e-5f);
    EXPECT_EQ(desc.swing2Limit.value, 0.0f);
    EXPECT_EQ(std::vector<int>(desc.motions, desc.motions + 6), (std::vector<int>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(desc.flags, std::uint32_t(kPhysicsD6SlerpDrive));

    // Low 50 lies above high 10, so the two are exchanged on the way to the kit. Whole limits
    // change places: restitution, spring and damping go with their angle.
    joint->SetLowTwistLimit(SoftJointLimit{50, 0.1f, 1, 2});
    joint->SetHighTwistLimit(SoftJointLimit{10, 0.9f, 3, 4});
    desc = KitDesc(joint);
    EXPECT_NEAR(desc.twistLow.value, JointDegreesToRadians(10), 1e-6f);
    EXPECT_EQ(desc.twistLow.restitution, 0.9f);
    EXPECT_EQ(desc.twistLow.spring, 3.0f);
    EXPECT_EQ(desc.twistLow.damping, 4.0f);
    EXPECT_NEAR(desc.twistHigh.value, JointDegreesToRadians(50), 1e-6f);
    EXPECT_EQ(desc.twistHigh.restitution, 0.1f);

    // Drives always reach the kit switched off; the mode is kept for scripts.
    JointDrive drive;
    drive.mode = 3;
    drive.positionSpring = 7;
    joint->SetRotationDrive(drive);
    desc = KitDesc(joint);
    // The joint's single rotation drive feeds all three angular drives of the kit.
    for (const PhysicsJointDrive* kitDrive : {&desc.swingDrive, &desc.twistDrive, &desc.slerpDrive})
    {
        EXPECT_EQ(kitDrive->driveType, 0);
        EXPECT_EQ(kitDrive->spring, 7.0f);
    }
    EXPECT_EQ(joint->GetRotationDrive().mode, 3);

    // Loaded limits beyond the kit's range are clamped.
    SoftJointLimit wide;
    wide.limit = 200;
    joint->SetSwing1Limit(wide);
    joint->SetLowTwistLimit(SoftJointLimit{-300, 0, 0, 0});
    // The limits are brought into -180 to 180 here: 200 becomes 180 and -300 becomes -180.
    joint->CheckConsistency();
    EXPECT_EQ(joint->GetSwing1Limit().limit, 180.0f);
    EXPECT_EQ(joint->GetLowTwistLimit().limit, -180.0f);
}

TEST_F(SixMotionJointTest, CharacterTargetRotationLivesOnlyWithTheKitJoint)
{
    Morvo::GameObject* arm = nullptr;
    CharacterJoint* joint = Jointed<CharacterJoint>("Arm", Quaternionf(0, kQuarterY, 0, kQuarterY), &arm);
    // After creation the target is the body's rotation at creation.
    const Quaternionf target = joint->GetTargetRotation();
    EXPECT_NEAR(target.y, kQuarterY, 1e-5f);
    EXPECT_NEAR(target.w, kQuarterY, 1e-5f);
    // An unrotated body at its creation pose drives towards no turn at all.
    const Quaternionf orientation = KitDesc(Jointed<CharacterJoint>("Leg")).driveOrientation;
    // A quaternion and its negative are the same rotation, so only the size of w counts.
    EXPECT_NEAR(std::fabs(orientation.w), 1.0f, 1e-5f);

    // Deactivating takes the kit joint away, so the target set next has nowhere to go and is
    // dropped. Activating makes a new joint, which accepts targets again.
    arm->Deactivate(0);
    joint->SetTargetRotation(Quaternionf(1, 0, 0, 0));
    EXPECT_NEAR(joint->GetTargetRotation().y, kQuarterY, 1e-5f);
    arm->Activate();
    // The target need not have unit length: (0, 0, 0, 2) is normalized to the identity.
    joint->SetTargetRotation(Quaternionf(0, 0, 0, 2));
    EXPECT_EQ(joint->GetTargetRotation(), Quaternionf::Identity());
}

// ---- configurable ----

TEST_F(SixMotionJointTest, ConfigurableResetLimitsAndProjectionReachTheKit)
{
    ConfigurableJoint* joint = Jointed<ConfigurableJoint>("Crane");
    PhysicsJointDesc desc = KitDesc(joint);
    // A reset joint is free along all six motions.
    EXPECT_EQ(std::vector<int>(desc.motions, desc.motions + 6), (std::vector<int>{2, 2, 2, 2, 2, 2}));
    for (const PhysicsJointDrive* drive : {&desc.xDrive, &desc.yDrive, &desc.zDrive, &desc.twistDrive, &desc.swingDrive,
                                           &desc.slerpDrive})
        EXPECT_EQ(drive->forceLimit, 3.4028235e38f);
    // The default projection angle is 5 degrees, 5 * pi / 180 = 0.0872665.
    EXPECT_NEAR(desc.projectionAngle, 0.0872665f, 1e-6f);
    EXPECT_FLOAT_EQ(desc.projectionDistance, 0.1f);

    joint->SetMotion(kPhysicsD6Twist, kPhysicsMotionLimited);
    // Reversed again, now with a negative angle: low 30 and high -30 reach the kit as -30 and 30,
    // each with its own restitution, spring and damping.
    joint->SetLowAngularXLimit(SoftJointLimit{30, 0.2f, 1, 2});
    joint->SetHighAngularXLimit(SoftJointLimit{-30, 0.8f, 3, 4});
    desc = KitDesc(joint);
    EXPECT_NEAR(desc.twistLow.value, JointDegreesToRadians(-30), 1e-6f);
    EXPECT_EQ(desc.twistLow.restitution, 0.8f);
    EXPECT_EQ(desc.twistLow.damping, 4.0f);
    EXPECT_NEAR(desc.twistHigh.value, JointDegreesToRadians(30), 1e-6f);
    EXPECT_EQ(desc.twistHigh.spring, 1.0f);

    // A broken joint is not reloaded.
    StoreKitState(joint, kPhysicsJointBroken);
    // Creating the joint and changing it above were recorded too, so they are cleared to leave
    // only what the next setter causes.
    m_Recording->ClearCalls();
    joint->SetProjectionAngle(10);
    EXPECT_EQ(Loads(), 0u);
}

TEST_F(SixMotionJointTest, ConfigurableWorldSpaceFramesAndSwappedBodies)
{
    const Quaternionf quarter(0, kQuarterY, 0, kQuarterY);
    Morvo::GameObject* crane = nullptr;
    ConfigurableJoint* joint = Jointed<ConfigurableJoint>("Crane", quarter, &crane);
    // In local space the axis turns with the object; in world space it does not.
    const PhysicsJointDesc local = KitDesc(joint);
    // The configured axis is x. The object's quarter turn carries it to -z, while in world space
    // it stays x.
    EXPECT_NEAR(local.localAxes[1].z, -1.0f, 1e-5f);
    joint->SetConfiguredInWorldSpace(true);
    const PhysicsJointDesc world = KitDesc(joint);
    EXPECT_NEAR(world.localAxes[1].x, 1.0f, 1e-5f);

    // Swapping on a live joint makes a new one with the actors exchanged and fresh frames
    // exchanged once.
    Morvo::GameObject* hook = Make("Hook", Vector3f(0, 2, 0), {"Rigidbody"});
    joint->SetConfiguredInWorldSpace(false);
    joint->SetConnectedBody(PPtr<Rigidbody>(Get<Rigidbody>(hook)->GetInstanceID()));
    const PhysicsJointDesc before = KitDesc(joint);
    // Kept only to ask the recorder about it later; the swap releases this joint, so it must not
    // be used as a live one.
    PhysicsJoint* old = joint->GetKitJoint();
    joint->SetSwapBodies(true);
    EXPECT_TRUE(m_Recording->IsReleased(old));
    const PhysicsJointDesc swapped = KitDesc(joint);
    EXPECT_EQ(swapped.actors[0], before.actors[1]);
    EXPECT_EQ(swapped.actors[1], before.actors[0]);
    EXPECT_EQ(swapped.localAnchors[0], before.localAnchors[1]);
    EXPECT_EQ(swapped.localAnchors[1], before.localAnchors[0]);
    // A reload of the live joint keeps the read-back frames as they are.
    joint->CreateJoint();
    // A second exchange here would bring back the anchors from before the swap.
    EXPECT_EQ(KitDesc(joint).localAnchors[0], swapped.localAnchors[0]);
}

TEST_F(SixMotionJointTest, DescriptorsTheKitRefusesLeaveNoJointOrTheOldSettings)
{
    ConfigurableJoint* joint = Jointed<ConfigurableJoint>("Crane");
    ASSERT_NE(joint->GetKitJoint(), nullptr);
    // The slerp drive with a locked angular motion is refused; the live joint keeps its settings.
    joint->SetRotationDriveMode(1);
    // Each setting is acceptable alone, so only this second call is refused. The component keeps
    // the locked motion while the kit still has the free one.
    joint->SetMotion(kPhysicsD6Swing1, kPhysicsMotionLocked);
    EXPECT_EQ(m_Recording->refused.size(), 1u);
    EXPECT_EQ(KitDesc(joint).motions[kPhysicsD6Swing1], kPhysicsMotionFree);
    // A new joint from the same settings is not made.
    joint->SetSwapBodies(true);
    EXPECT_EQ(joint->GetKitJoint(), nullptr);
}

// A JointDrive stored before the force limit applied to velocity drives.
struct OldJointDrive
{
    int mode = 1;
    float positionSpring = 0.0f;
    float positionDamper = 0.0f;
    float maximumForce = 10.0f;
    // Reports the current type's name, so the stored type tree is taken for an older version of
    // JointDrive.
    static const char* GetTypeString() { return "JointDrive"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version travels with the type tree and tells the reader to convert the force limit.
        transfer.DeclareVersion(1);
        transfer.Transfer(mode, "mode");
        transfer.Transfer(positionSpring, "positionSpring");
        transfer.Transfer(positionDamper, "positionDamper");
        transfer.Transfer(maximumForce, "maximumForce");
    }
};

TEST_F(SixMotionJointTest, AVersionOneVelocityDriveLosesItsForceLimit)
{
    // Mode 1 gets the largest float in place of the stored limit of 10, while mode 2 keeps the 10.
    for (const int mode : {1, 2})
    {
        OldJointDrive old;
        old.mode = mode;
        const ByteArray bytes = WriteValue(old);
        JointDrive drive;
        // The bytes are read with the old layout's own type tree, so fields are matched by name
        // and the version is known.
        ASSERT_FALSE(SafeReadValue(drive, bytes, BuildTypeTree(old)).failed);
        EXPECT_EQ(drive.mode, mode);
        EXPECT_EQ(drive.maximumForce, mode == 1 ? 3.4028235e38f : 10.0f);
    }
}
} // namespace
