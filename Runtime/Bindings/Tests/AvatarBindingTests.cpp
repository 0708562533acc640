// Avatars built by scripts from a hierarchy, their queries, and the human tables, through the
// script side.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

TEST(AvatarBindings, HumanTables)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("AvatarChecks", "Traits"), "92,92,54,54,Hips,Spine Front-Back,36,13,True,False,15,0");
}

TEST(AvatarBindings, AHumanAvatarBuiltByAScript)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::string answer = RunCheckOf("AvatarChecks", "HumanAvatar");
    // Searching for the prefix only at position 0 makes this a starts-with test, and it guarantees
    // the comma that the next line looks for.
    ASSERT_EQ(answer.rfind("True,True,True,", 0), 0u) << answer;
    // The last comma-separated field is the new avatar's instance ID, through which the native
    // object is found.
    auto* avatar = dynamic_cast<Avatar*>(InstanceIDToObject(std::atoi(answer.c_str() + answer.rfind(',') + 1)));
    ASSERT_NE(avatar, nullptr);
    const Human& human = *avatar->GetAvatarConstant()->m_Human;
    EXPECT_EQ(human.m_ArmStretch, 0.125f);
    // The head's custom limit arrives in radians; a bone using the defaults keeps them.
    const Skeleton& skeleton = *human.m_Skeleton;
    // A limit is reached in three steps: human bone index to skeleton node, node to axes ID, axes
    // ID to limit.
    const Limit& head = skeleton.m_AxesArray[skeleton.m_Node[human.m_HumanBoneIndex[10]].m_AxesId].m_Limit;
    // -0.5236 radians is -30 degrees, and 0.1745 below is 10 degrees.
    EXPECT_NEAR(head.m_Min.x, -0.5236f, 1e-4);
    EXPECT_NEAR(head.m_Max.z, 0.1745f, 1e-4);
    const Limit& spine = skeleton.m_AxesArray[skeleton.m_Node[human.m_HumanBoneIndex[7]].m_AxesId].m_Limit;
    // Here the value must differ: a spine limit within 0.001 of -0.5236 would mean the head's
    // custom limit had spread to it.
    EXPECT_GT(std::abs(spine.m_Min.x + 0.5236f), 1e-3);
}

TEST(AvatarBindings, FailedBuildsAreLoggedAndAnswerAnInvalidAvatar)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The capture has to exist before the check runs, since entries reported earlier are not
    // collected.
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("AvatarChecks", "Failures"), "True,False|NullReferenceException|True,False,False");
    EXPECT_EQ(log.Containing("AvatarBuilder 'rig': Transform 'Nowhere' for human bone 'Head' not found").size(), 1u);
    EXPECT_EQ(log.Containing("AvatarBuilder 'rig': Cannot find root motion transform 'Missing'").size(), 1u);
}
