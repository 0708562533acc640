/*
 * Checks how PhysicsKitHost starts, rebuilds and shuts down the kit and its scenes. Most tests
 * plug in a factory for a recording kit and compare the lines it writes for each call, which fixes
 * the order of calls as well as their arguments. The host is global state, so a test has to shut
 * it down and put back the null factory before the next one begins. Scene numbers in the lines
 * follow the order of creation.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Physics/Kit/RecordingPhysicsKit.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsSettings.h"

#include <gtest/gtest.h>

namespace
{
// The host owns the kit; this pointer only lets the tests look into it. It is valid from a
// successful Start until the kit is destroyed.
RecordingPhysicsKit* g_Recording = nullptr;

PhysicsKit* CreateRecording(PhysicsKitOutput*)
{
    g_Recording = new RecordingPhysicsKit();
    return g_Recording;
}

void DestroyRecording(PhysicsKit* kit)
{
    // Clearing the pointer keeps a later check from reading a deleted kit.
    delete kit;
    g_Recording = nullptr;
}

PhysicsKit* CreateNothing(PhysicsKitOutput*)
{
    // Stands in for a kit that cannot be loaded.
    return nullptr;
}

class PhysicsKitHostTest : public ::testing::Test
{
protected:
    // Start is left to the tests, because each chooses its own processor count.
    void SetUp() override { PhysicsKitHost::SetKitFactory(&CreateRecording, &DestroyRecording); }
    void TearDown() override
    {
        // Shutdown comes first so that the kit is destroyed by the function paired with its maker.
        // Some tests have already shut down by then, so a second call must do nothing harmful.
        PhysicsKitHost::Shutdown();
        PhysicsKitHost::SetKitFactory(nullptr, nullptr);
    }
};

TEST_F(PhysicsKitHostTest, StartCreatesTheScenesAsTheManagerDoes)
{
    ASSERT_TRUE(PhysicsKitHost::Start(8));
    ASSERT_NE(g_Recording, nullptr);
    // The inactive scene is made first and the main scene second; only the main one is set up
    // further. Its pair flags are the same in both orders of the groups: 0 for (0, 0), 14 where
    // group 2 takes part, 6 otherwise. The material with flags=16 comes last and ends up as number
    // 2.
    const std::vector<std::string> expected = {
        "Kit.SetParameter(7, 0)",
        "Kit.CreateScene(scene(gravity=(0, 0, 0)))",
        "Kit.CreateScene(scene(gravity=(0, 0, 0)))",
        "Scene#2.SetGravity((0, -9.81, 0))",
        "Scene#2.SetTiming(1, 8, true)",
        "Scene#2.SetActorGroupPairFlags(0, 0, 0)",
        "Scene#2.SetActorGroupPairFlags(0, 1, 6)",
        "Scene#2.SetActorGroupPairFlags(0, 2, 14)",
        "Scene#2.SetActorGroupPairFlags(1, 0, 6)",
        "Scene#2.SetActorGroupPairFlags(1, 1, 6)",
        "Scene#2.SetActorGroupPairFlags(1, 2, 14)",
        "Scene#2.SetActorGroupPairFlags(2, 0, 14)",
        "Scene#2.SetActorGroupPairFlags(2, 1, 14)",
        "Scene#2.SetActorGroupPairFlags(2, 2, 14)",
        "Scene#2.SetGroupCollisionFlag(3, 3, false)",
        "Scene#2.CreateMaterial(material(0, 0, 0, anisotropy=0/0 (1, 0, 0), flags=0, combine=0/0))",
        "Scene#2.CreateMaterial(material(0, 0, 0, anisotropy=0/0 (1, 0, 0), flags=16, combine=0/0))",
    };
    EXPECT_EQ(g_Recording->calls, expected);
    EXPECT_EQ(g_Recording->NameOf(PhysicsKitHost::GetInactiveScene()), "Scene#1");
    EXPECT_EQ(g_Recording->NameOf(PhysicsKitHost::GetMainScene()), "Scene#2");
    EXPECT_EQ(PhysicsKitHost::GetClothSceneSlots(), 32);
}

TEST_F(PhysicsKitHostTest, ClothSceneTableFollowsTheProcessorCount)
{
    // One processor gets a single slot; from two on there are four for each, up to 32. So 3 gives
    // 12, and 64 stops at 32.
    const struct
    {
        int processors;
        int slots;
    } cases[] = {{1, 1}, {2, 8}, {3, 12}, {8, 32}, {64, 32}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(PhysicsKitHost::Start(c.processors));
        EXPECT_EQ(PhysicsKitHost::GetClothSceneSlots(), c.slots) << c.processors;
        // With the lines of the start dropped, the count below covers just the three requests: one
        // creates the scene, one finds it again, and one lies past the last slot and must not
        // reach the kit.
        g_Recording->ClearCalls();
        PhysicsScene* cloth = PhysicsKitHost::GetClothScene(c.slots - 1);
        EXPECT_NE(cloth, nullptr);
        EXPECT_EQ(PhysicsKitHost::GetClothScene(c.slots - 1), cloth) << "made once";
        EXPECT_EQ(PhysicsKitHost::GetClothScene(c.slots), nullptr);
        EXPECT_EQ(g_Recording->calls.size(), 1u);
        PhysicsKitHost::Shutdown();
    }
}

TEST_F(PhysicsKitHostTest, ShutdownReleasesMainThenInactiveThenClothScenes)
{
    ASSERT_TRUE(PhysicsKitHost::Start(2));
    // Cloth scenes are made on demand; without this request there would be no Scene#3 to release.
    PhysicsKitHost::GetClothScene(1);
    RecordingPhysicsKit* recording = g_Recording;
    recording->ClearCalls();
    // Keep the lines: the recording kit goes with the shutdown.
    PhysicsKitHost::SetKitFactory(&CreateRecording, [](PhysicsKit*) {}); // kept to read its lines
    PhysicsKitHost::Shutdown();
    const std::vector<std::string> released = recording->calls;
    // The destroy function set above does nothing, so the kit is deleted here, after its lines
    // were copied.
    delete recording;
    g_Recording = nullptr;
    const std::vector<std::string> expected = {"Scene#2.ReleaseScene()", "Scene#1.ReleaseScene()",
                                               "Scene#3.ReleaseScene()"};
    EXPECT_EQ(released, expected);
    EXPECT_EQ(PhysicsKitHost::GetKit(), nullptr);
    EXPECT_EQ(PhysicsKitHost::GetMainScene(), nullptr);
}

TEST_F(PhysicsKitHostTest, AnEmptyMainSceneIsRebuiltUnlessClothRemains)
{
    ASSERT_TRUE(PhysicsKitHost::Start(2));
    PhysicsScene* cloth = PhysicsKitHost::GetClothScene(0);
    EXPECT_TRUE(PhysicsKitHost::MainSceneIsEmpty());
    const struct
    {
        const char* answer;
        const char* name;
    } blockers[] = {{"Scene#2.GetActorCount", "an actor"}, {"Scene#2.GetJointCount", "a joint"},
                    {"Scene#3.GetClothCount", "cloth in a cloth scene"}};
    for (const auto& b : blockers)
    {
        // One blocker at a time: the answer goes back to 0 so that the next one is tested alone.
        g_Recording->SetAnswer(b.answer, 1);
        EXPECT_FALSE(PhysicsKitHost::MainSceneIsEmpty()) << b.name;
        g_Recording->SetAnswer(b.answer, 0);
    }
    PhysicsScene* inactive = PhysicsKitHost::GetInactiveScene();
    g_Recording->ClearCalls();
    PhysicsKitHost::RebuildMainScene(2);
    // The rebuild goes on to set up the new scene, so only the first three lines are compared.
    // Cloth scenes go before the main scene here, the reverse of a shutdown.
    ASSERT_GE(g_Recording->calls.size(), 3u);
    EXPECT_EQ(g_Recording->calls[0], "Scene#3.ReleaseScene()") << "cloth scenes first";
    EXPECT_EQ(g_Recording->calls[1], "Scene#2.ReleaseScene()");
    EXPECT_EQ(g_Recording->calls[2], "Kit.CreateScene(scene(gravity=(0, 0, 0)))");
    EXPECT_TRUE(g_Recording->IsReleased(cloth));
    EXPECT_EQ(PhysicsKitHost::GetInactiveScene(), inactive) << "stays";
    EXPECT_EQ(g_Recording->NameOf(PhysicsKitHost::GetMainScene()), "Scene#4");
    EXPECT_EQ(PhysicsKitHost::GetClothSceneSlots(), 8);
}

TEST(PhysicsKitHostWithoutKit, LogsCouldNotLoadPhysicsAndLeavesEverythingAbsent)
{
    PhysicsKitHost::SetKitFactory(&CreateNothing, &DestroyRecording);
    LogCapture log;
    EXPECT_FALSE(PhysicsKitHost::Start(4));
    EXPECT_EQ(log.CountContaining("Couldn't load physics"), 1);
    EXPECT_EQ(PhysicsKitHost::GetKit(), nullptr);
    EXPECT_EQ(PhysicsKitHost::GetMainScene(), nullptr);
    EXPECT_EQ(PhysicsKitHost::GetClothScene(0), nullptr);
    // Shutdown must also cope with a start that failed and left no kit.
    PhysicsKitHost::Shutdown();
    PhysicsKitHost::SetKitFactory(nullptr, nullptr);
}

TEST(PhysicsOutputStream, DropsDebugWarningsAndLogsTheRest)
{
    PhysicsOutputStream output;
    LogCapture log;
    output.ReportError(kPhysicsErrorDebugWarning, "debug only", "kit.cpp", 1);
    output.ReportError(kPhysicsErrorInvalidParameter, "CreateShape: invalid parameter", "kit.cpp", 2);
    EXPECT_EQ(log.CountContaining("debug only"), 0);
    EXPECT_EQ(log.CountContaining("CreateShape: invalid parameter"), 1);
}

TEST(PhysicsKitHostOnBullet, TheRealKitStartsAndStopsWithItsScenes)
{
    // A null factory selects the built-in kit. The values read back below match the recorded setup
    // lines of the start test, now as the real kit keeps them.
    PhysicsKitHost::SetKitFactory(nullptr, nullptr);
    ASSERT_TRUE(PhysicsKitHost::Start(4));
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    EXPECT_EQ(kit->GetGravity(scene), Vector3f(0, -9.81f, 0));
    EXPECT_EQ(kit->GetActorGroupPairFlags(scene, 1, 2), 14u);
    EXPECT_FALSE(kit->GetGroupCollisionFlag(scene, 3, 3));
    EXPECT_EQ(kit->GetMaterial(scene, 2).flags, kPhysicsMaterialDisableFriction);
    EXPECT_EQ(kit->GetParameter(kPhysicsImprovedSpringSolver), 0.0f);
    PhysicsKitHost::Shutdown();
    EXPECT_EQ(PhysicsKitHost::GetKit(), nullptr);
}
} // namespace
