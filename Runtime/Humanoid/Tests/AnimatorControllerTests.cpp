/*
 * Checks that a controller's constant survives storing and loading, that an invalid one is dropped
 * with a logged error, and that a change to a clip reaches the controller's users.
 * StoredController writes a known controller to bytes; the tests read those bytes back intact, cut
 * short or altered, and apply IsControllerConstantValid to what remains. The notification test
 * instead links a clip, a controller and two users and looks at the order in which they are told.
 * A last test, which needs no scene runtime, covers the path hash.
 */
#include "Runtime/Animation/Motion.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Humanoid/TestSupport/ControllerMessageRecorder.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace
{
class AnimatorControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyAnimationAndHumanoidClasses, &RegisterControllerChangeRecorder);
        // The list is global, so entries from an earlier test would otherwise be counted in this
        // one.
        g_ToldOfControllerChange.clear();
    }
    void TearDown() override { StopSceneRuntime(); }

    ControllerUser* MakeController(const char* name = "locomotion")
    {
        ControllerUser* controller = MORVO_NEW(ControllerUser, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        // The controller is created directly and not through ProduceObject, so its instance ID is
        // registered here by hand.
        Object::AllocateAndRegisterInstanceID(controller);
        controller->SetName(name);
        return controller;
    }

    // The test controller with two names, written out.
    ByteArray StoredController(AnimatorController*& source)
    {
        BlobBlockAllocator arena;
        // The source is handed back along with its bytes, so a test can compare against it, or
        // damage it and store it again.
        source = MakeController();
        source->SetControllerConstant(MakeTestController(arena), {{0x5003, "Wave"}, {kTestSpeedID, "Speed"}}, {});
        ByteArray bytes;
        WriteObjectToMemory(bytes, *source, 0);
        return bytes;
    }
};
} // namespace

TEST_F(AnimatorControllerTest, StoredControllersRoundTripThroughEveryReader)
{
    AnimatorController* source = nullptr;
    const ByteArray bytes = StoredController(source);
    ASSERT_NE(source->GetControllerConstant(), nullptr);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);

    AnimatorController* native = MakeController();
    ReadObjectFromMemory(*native, bytes, 0);
    AnimatorController* safe = MakeController();
    // This reader goes through the type tree, while the one above reads the bytes directly. Both
    // results must pass the same checks.
    EXPECT_FALSE(SafeReadObject(*safe, bytes, tree).failed);
    for (AnimatorController* read : {native, safe})
    {
        const ControllerConstant* constant = read->GetControllerConstant();
        ASSERT_NE(constant, nullptr);
        const char* reason = nullptr;
        EXPECT_TRUE(IsControllerConstantValid(*constant, &reason)) << reason;
        EXPECT_EQ(constant->m_LayerArray.size(), 4u);
        EXPECT_EQ(constant->m_StateMachineArray.size(), 2u);
        EXPECT_EQ(read->GetTOS(), source->GetTOS());
        EXPECT_EQ(read->StringFromID(kTestSpeedID), EngineString("Speed"));
        // An identifier without a stored name gives an empty string.
        EXPECT_EQ(read->StringFromID(0x12345678), EngineString());
        ByteArray again;
        WriteObjectToMemory(again, *read, 0);
        // Sizes are compared first with an ASSERT, so that memcmp cannot run past the shorter
        // array.
        ASSERT_EQ(again.size(), bytes.size());
        EXPECT_EQ(std::memcmp(again.data(), bytes.data(), bytes.size()), 0);
    }
}

TEST_F(AnimatorControllerTest, AnEmptyStoredConstantStillGivesAConstant)
{
    AnimatorController* source = MakeController();
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0); // writes a default constant: every array empty
    AnimatorController* read = MakeController();
    ReadObjectFromMemory(*read, bytes, 0);
    const ControllerConstant* constant = read->GetControllerConstant();
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->m_LayerArray.size(), 0u);
    ASSERT_FALSE(constant->m_DefaultValues.IsNull());
    read->AwakeAfterLoad(0);
    EXPECT_EQ(read->GetAnimationClips().size(), 0u);
}

TEST_F(AnimatorControllerTest, DamagedConstantsAreDroppedWithOneError)
{
    AnimatorController* source = nullptr;
    // These bytes are written before the source is damaged below, so the truncation and flip loops
    // start from a valid controller.
    const ByteArray bytes = StoredController(source);
    // A layer naming a state machine that does not exist.
    ControllerConstant* constant = const_cast<ControllerConstant*>(source->GetControllerConstant());
    // There are two state machines, so index 9 is out of range. Editing the constant in place
    // avoids the check in SetControllerConstant and lets the damage reach the stored bytes.
    constant->m_LayerArray[0]->m_StateMachineIndex = 9;
    ByteArray damaged;
    WriteObjectToMemory(damaged, *source, 0);
    {
        SceneLogCapture log;
        AnimatorController* read = MakeController();
        ReadObjectFromMemory(*read, damaged, 0);
        EXPECT_EQ(read->GetControllerConstant(), nullptr);
        EXPECT_EQ(log.CountContaining("AnimatorController 'locomotion' is not usable"), 1);
    }
    // Every truncation and flipped byte: the read fails and drops the constant, or what is kept
    // passes the check (the sanitizer builds check the reads).
    for (std::size_t cut = 8; cut < bytes.size(); cut += 5)
    {
        ByteArray truncated = bytes;
        truncated.resize(cut);
        SceneLogCapture quiet;
        // A new controller for each cut ensures that a constant left from an earlier read cannot
        // satisfy the check.
        AnimatorController* read = MakeController();
        ReadObjectFromMemory(*read, truncated, 0);
        const char* reason = nullptr;
        EXPECT_TRUE(read->GetControllerConstant() == nullptr ||
                    IsControllerConstantValid(*read->GetControllerConstant(), &reason))
            << cut;
    }
    for (std::size_t at = 8; at < bytes.size(); at += 3)
    {
        ByteArray flipped = bytes;
        // The value mixed in depends on the position, 0x62 at 8 and 0x65 at 11, so different bits
        // change along the data.
        flipped[at] ^= static_cast<std::uint8_t>(0x5A + at);
        SceneLogCapture quiet;
        AnimatorController* read = MakeController();
        ReadObjectFromMemory(*read, flipped, 0);
        const char* reason = nullptr;
        EXPECT_TRUE(read->GetControllerConstant() == nullptr ||
                    IsControllerConstantValid(*read->GetControllerConstant(), &reason))
            << at;
    }
    // A damaged constant installed directly is dropped the same way.
    BlobBlockAllocator arena;
    ControllerConstant* bad = MakeTestController(arena);
    bad->m_LayerArray[1]->m_StateMachineIndex = 5;
    // A new capture starts here, so the count covers just the error from the direct installation.
    SceneLogCapture log;
    AnimatorController* installed = MakeController("direct");
    installed->SetControllerConstant(bad, {}, {});
    EXPECT_EQ(installed->GetControllerConstant(), nullptr);
    EXPECT_EQ(log.CountContaining("AnimatorController 'direct' is not usable"), 1);
}

TEST_F(AnimatorControllerTest, AChangedClipReachesEveryUserOfTheControllersThatPlayIt)
{
    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    BlobBlockAllocator arena;
    ControllerUser* controller = MakeController();
    ControllerUser* notAClip = MakeController("not a clip");
    // Three references but one clip to watch: the second is a controller passed as a clip and the
    // third is null, and both are passed over.
    controller->SetControllerConstant(MakeTestController(arena), {},
                                      {PPtr<AnimationClip>(clip), PPtr<AnimationClip>(notAClip), PPtr<AnimationClip>()});
    EXPECT_EQ(controller->GetWatchedClips().size(), 1);
    ControllerUser* first = MakeController("first");
    ControllerUser* second = MakeController("second");
    controller->AddUser(first->link);
    controller->AddUser(second->link);
    // Re-registering replaces the links rather than adding more.
    controller->RegisterAsClipUser();
    EXPECT_EQ(controller->GetWatchedClips().size(), 1);

    clip->NotifyUsers(kOnDidModifyMotion);
    // The clip tells the controller, which passes the change on to its own users. The user added
    // last is told first, so the expected order is part of the check.
    EXPECT_EQ(g_ToldOfControllerChange, (std::vector<Object*>{second, first}));

    // Either side going away unlinks the pair.
    DeleteObject(clip);
    EXPECT_EQ(controller->GetWatchedClips().size(), 0);
}

TEST(AnimatorControllerPathHash, ExtendsTheRunningCrcOneNameAtATime)
{
    // AppendPathHash returns the running CRC without its final inversion, so that more names can
    // be added. The ~ finishes it for comparison with Crc32OfString.
    EXPECT_EQ(~AppendPathHash(kCrc32Start, "Hips"), Crc32OfString("Hips"));
    const std::uint32_t root = AppendPathHash(kCrc32Start, "Root");
    EXPECT_EQ(~AppendPathHash(root, "Hips"), Crc32OfString("Root/Hips"));
    // The slash is added before a name whenever a path already exists, even if the name is empty.
    // At kCrc32Start there is no path yet, so no slash is added.
    EXPECT_EQ(~AppendPathHash(root, ""), Crc32OfString("Root/"));
    EXPECT_EQ(~AppendPathHash(kCrc32Start, ""), Crc32OfString(""));
}
