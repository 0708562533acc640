// Reverb zones: the kit reverb each active zone holds, the record it sends (a preset's or its own),
// the clamping of its fields, the per-frame position, and the reverb let go when the kit closes.
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/Kit/RecordingAudioKit.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Puts one game object under a woken manager. Tests add a zone to it and compare the zone's fields
// with what its kit reverb received.
class AudioReverbZoneTest : public AudioClassesTest
{
protected:
    // The manager has to be awake before a test adds a zone, because the tests expect the kit
    // reverb to exist right after the add.
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        manager = &MakeManager();
        manager->AwakeAfterLoad(0);
        object = Morvo::CreateGameObject("zone");
    }
    // Reads the record back from the kit's reverb, not from the zone, so it shows what was really
    // sent. The zone must hold a kit reverb, or the call goes through a null pointer.
    AudioReverbProperties Sent(const AudioReverbZone& zone) const
    {
        AudioReverbProperties sent{};
        zone.GetKitReverb()->GetProperties(&sent);
        return sent;
    }
    AudioManager* manager = nullptr;
    GameObject* object = nullptr;
};

TEST_F(AudioReverbZoneTest, AnActiveZoneSendsItsPresetRecordOrItsOwnFields)
{
    AudioReverbZone& zone = Add<AudioReverbZone>(*object);
    ASSERT_NE(zone.GetKitReverb(), nullptr);
    const std::string name = kit->NameOf(zone.GetKitReverb());
    EXPECT_EQ(kit->Values(name + ".Active"), std::vector<double>{1.0});
    // A new zone starts on preset 1, and the preset's room level appears both in the sent record
    // and in the zone's own field.
    EXPECT_EQ(Sent(zone).Room, -1000) << "preset 1";
    EXPECT_EQ(zone.m_Room, -1000);

    zone.SetReverbPreset(0);
    EXPECT_EQ(Sent(zone).Environment, -1);
    EXPECT_EQ(Sent(zone).Room, -10000);
    EXPECT_EQ(Sent(zone).Flags, 0x33Fu);

    // 27 and the out-of-range values -1 and 40 all behave as the user preset. The fields are
    // written directly, so nothing reaches the kit until UpdateKitReverb sends them.
    for (int user : {27, -1, 40})
    {
        zone.SetReverbPreset(user);
        zone.m_Room = -4321;
        zone.m_RoomRolloffFactor = 2.0f;
        zone.UpdateKitReverb();
        EXPECT_EQ(Sent(zone).Room, -4321) << user;
        EXPECT_EQ(Sent(zone).Environment, -1) << user;
        EXPECT_EQ(Sent(zone).ModulationTime, 0.25f) << user;
    }
    zone.AwakeAfterLoad(0);
    EXPECT_EQ(zone.m_Room, -4321) << "a user preset keeps its fields through awake";
    EXPECT_EQ(zone.m_RoomRolloffFactor, 0.0f) << "but always loses its roll-off factor";
}

TEST_F(AudioReverbZoneTest, DistancesAndFieldsAreClampedAndTheReverbFollowsTheObject)
{
    AudioReverbZone& zone = Add<AudioReverbZone>(*object);
    ASSERT_NE(zone.GetKitReverb(), nullptr);
    const std::string name = kit->NameOf(zone.GetKitReverb());
    // The min distance is still 10 here, so a max of 4 is raised to 10. The max stays at 10 when
    // the min drops to 0 afterwards.
    zone.SetMaxDistance(4.0f);
    EXPECT_EQ(zone.m_MaxDistance, 10.0f) << "raised to the min distance";
    zone.SetMinDistance(-3.0f);
    EXPECT_EQ(zone.m_MinDistance, 0.0f);
    zone.SetMinDistance(NAN);
    EXPECT_EQ(zone.m_MinDistance, 0.0f);
    // Direct writes skip the setters' clamping; CheckConsistency brings each field to its nearest
    // bound, such as 20 up to 1000 for the high reference and 5000 down to 1000 for the low one.
    zone.m_Room = -20000;
    zone.m_HFReference = 20.0f;
    zone.m_LFReference = 5000.0f;
    zone.m_ReflectionsDelay = 1.0f;
    zone.CheckConsistency();
    EXPECT_EQ(zone.m_Room, -10000);
    EXPECT_EQ(zone.m_HFReference, 1000.0f);
    EXPECT_EQ(zone.m_LFReference, 1000.0f);
    EXPECT_EQ(zone.m_ReflectionsDelay, 0.3f);

    TransformOf(*object).SetPosition(Vector3f(3.0f, 4.0f, 5.0f));
    manager->Update();
    // The five values are the position followed by the min and max distance, all sent by the
    // manager's update.
    EXPECT_EQ(kit->Values(name + ".3DAttributes"), (std::vector<double>{3.0, 4.0, 5.0, 0.0, 10.0}));

    zone.SetEnabled(false);
    EXPECT_EQ(kit->Values(name + ".Active"), std::vector<double>{0.0});
    TransformOf(*object).SetPosition(Vector3f(9.0f, 9.0f, 9.0f));
    manager->Update();
    EXPECT_EQ(kit->Values(name + ".3DAttributes")[0], 3.0) << "an inactive zone is not moved";
    zone.SetEnabled(true);
}

TEST_F(AudioReverbZoneTest, TheReverbIsLetGoWhenTheKitClosesAndMadeAnewForActiveZones)
{
    AudioReverbZone& zone = Add<AudioReverbZone>(*object);
    ASSERT_NE(zone.GetKitReverb(), nullptr);
    // The name is kept as a string because the zone drops its pointer on close, and the release
    // can then only be looked up by name.
    const std::string first = kit->NameOf(zone.GetKitReverb());
    manager->CloseAudioSystem();
    EXPECT_EQ(zone.GetKitReverb(), nullptr);
    EXPECT_TRUE(kit->HasCall(first + ".Release()"));
    // The zone stayed active through the close, so the reload gives it a new reverb without any
    // call on the zone.
    manager->ReloadAudioSystem();
    ASSERT_NE(zone.GetKitReverb(), nullptr);
    const std::string second = kit->NameOf(zone.GetKitReverb());
    // Destroying the object destroys the zone with it; the zone reference must not be used from
    // here on.
    DestroyObjectImmediate(object);
    EXPECT_TRUE(kit->HasCall(second + ".Release()"));
    manager->Update(); // the destroyed zone left the manager's list
}
