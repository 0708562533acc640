// Recording: device names made unique, the clip the kit records into, the argument checks, sizes
// past the kit's 32-bit length, and a player without microphone access.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/Kit/RecordingAudioKit.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/UserAuthorization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs each recording test on a freshly woken manager over the recording kit. Tests script the
// kit's answers (device names, caps, error results), call the manager, then read the clip, the log
// or the list of kit calls.
class AudioRecordingTest : public AudioClassesTest
{
protected:
    // The base fixture comes first and the manager is woken before the kit is checked. A fatal
    // failure in SetUp makes gtest skip the test body, so tests may use kit without checking it
    // again.
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        ResetUserAuthorizationState();
        manager = &MakeManager();
        manager->AwakeAfterLoad(0);
        ASSERT_NE(kit, nullptr);
    }
    // Authorization lives outside the fixture, so the webcam-only state one test sets would
    // otherwise reach whatever test runs next.
    void TearDown() override
    {
        ResetUserAuthorizationState();
        AudioClassesTest::TearDown();
    }
    // Counts the AudioClip objects alive at the moment of the call; comparing two counts shows
    // whether a failed start left a clip behind.
    static int ClipCount()
    {
        dynamic_array<Object*> clips(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::AudioClip, &clips, true);
        return int(clips.size());
    }
    AudioManager* manager = nullptr;
};

TEST_F(AudioRecordingTest, RepeatedDeviceNamesGetNumbersAndUnknownNamesAddressTheDefaultDevice)
{
    kit->recordDriverNames = {"Mic", "Mic", "Headset", "Mic"};
    // The first "Mic" keeps its name and repeats count from 1, so the third becomes "Mic 2". Order
    // is kept, which is why the ID of "Mic 2" is its driver index 3.
    EXPECT_EQ(manager->GetRecordDevices(), (std::vector<std::string>{"Mic", "Mic 1", "Headset", "Mic 2"}));
    EXPECT_EQ(manager->GetRecordDeviceID("Mic 2"), 3);
    EXPECT_EQ(manager->GetRecordDeviceID("Headset"), 2);
    EXPECT_EQ(manager->GetRecordDeviceID("no such device"), 0);
    EXPECT_EQ(manager->GetRecordDeviceID(""), 0);
}

TEST_F(AudioRecordingTest, AStartedRecordingIsAMonoClipSizedForItsLength)
{
    // Both sample formats are offered, so the test shows which one is picked: 882000 bytes at 2
    // bytes a sample give 441000 samples.
    kit->SetValues("System.RecordDriverCaps", {double(kAudioCapsOutputFormatPCM8 | kAudioCapsOutputFormatPCM16), 8000, 48000});
    AudioClip* clip = manager->StartRecording(0, true, 10, 44100);
    ASSERT_NE(clip, nullptr);
    EXPECT_STREQ(clip->GetName(), "Microphone");
    EXPECT_EQ(clip->GetChannelCount(), 1);
    EXPECT_EQ(clip->GetFrequency(), 44100);
    EXPECT_EQ(clip->GetSampleCount(), 441000) << "16-bit wins over 8-bit: 2 x 10 x 44100 bytes";
    ASSERT_EQ(kit->CallsOf("System.RecordStart").size(), 1u);
    // The true given as second argument to StartRecording must arrive as the last argument of the
    // kit call.
    EXPECT_NE(kit->CallsOf("System.RecordStart")[0].find(", true)"), std::string::npos);
    EXPECT_TRUE(manager->IsRecording(0));
    manager->StopRecording(0);
    EXPECT_FALSE(manager->IsRecording(0));
}

TEST_F(AudioRecordingTest, BadArgumentsAndKitFailuresLeaveNoClip)
{
    const int before = ClipCount();
    const struct
    {
        int length, frequency;
        const char* message;
    } cases[] = {
        {0, 44100, "Length of the recording must be greater than zero (0)"},
        {-5, 44100, "Length of the recording must be greater than zero (0)"},
        {10, 0, "Frequency must be greater than zero (0)"},
        // 2 x 2^31-1 x 2^31-1 bytes: past the kit's 32-bit length, refused before any sound is made
        // instead of wrapping to a shorter clip.
        {0x7FFFFFFF, 0x7FFFFFFF, "Failed to create sound clip for recording. result="},
        {100000, 48000, "Failed to create sound clip for recording. result="},
    };
    // The last row needs no extreme arguments: 2 x 100000 x 48000 is 9600000000 bytes, more than
    // the 4294967295 that 32 bits hold. Each row has its own capture, so an earlier row's message
    // can't satisfy a later one.
    for (const auto& c : cases)
    {
        LogCapture log;
        EXPECT_EQ(manager->StartRecording(0, false, c.length, c.frequency), nullptr) << c.length << " " << c.frequency;
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
    }
    EXPECT_TRUE(kit->CallsOf("System.CreateSound").empty());

    // Here the arguments are good and the sound already exists when the start fails, so the
    // failure path has to release it.
    kit->SetResult("System.RecordStart", kAudioErrInvalidParam);
    {
        LogCapture log;
        EXPECT_EQ(manager->StartRecording(0, false, 1, 8000), nullptr);
        EXPECT_TRUE(log.Contains("Starting Microphone failed. result="));
    }
    ASSERT_EQ(kit->CallsOf("System.CreateSound").size(), 1u);
    EXPECT_EQ(kit->CallsOf("Sound#1.Release").size(), 1u) << "the sound no clip took is released";

    kit->SetResult("System.GetRecordDriverCaps", kAudioErrInvalidParam);
    {
        LogCapture log;
        EXPECT_EQ(manager->StartRecording(0, false, 1, 8000), nullptr);
        EXPECT_TRUE(log.Contains("Failed to get record driver caps. result="));
        // Starting at -1 shows that the zeros are written by the failing call and not left over.
        int minimum = -1, maximum = -1;
        manager->GetRecordDeviceCaps(0, &minimum, &maximum);
        EXPECT_EQ(minimum, 0);
        EXPECT_EQ(maximum, 0);
    }
    EXPECT_EQ(ClipCount(), before);
}

TEST_F(AudioRecordingTest, WithoutMicrophoneAccessThereAreNoDevicesAndNothingRecords)
{
    ResetUserAuthorizationState(kUserAuthorizationWebCam);
    LogCapture log;
    EXPECT_TRUE(manager->GetRecordDevices().empty());
    EXPECT_EQ(manager->StartRecording(0, false, 1, 44100), nullptr);
    EXPECT_EQ(log.Count(), 0u);
    // The refusal comes before the kit is touched: not even the number of drivers is asked for.
    EXPECT_TRUE(kit->CallsOf("System.GetRecordNumDrivers").empty());
    EXPECT_TRUE(kit->CallsOf("System.RecordStart").empty());
}
