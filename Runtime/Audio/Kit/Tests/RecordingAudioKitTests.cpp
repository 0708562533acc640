// The recording fake: the kit's interface, every call recorded with its
// arguments, answers the test chooses.
#include "Runtime/Audio/Kit/RecordingAudioKit.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Gives each test a kit of its own, so object numbers in the expectations, such as Sound#1 or
// Channel#1, start again in each test.
class RecordingAudioKitTest : public ::testing::Test
{
protected:
    void SetUp() override { kit = RecordingAudioKit::Create(); }
    void TearDown() override { kit->Release(); }

    // The engine sees only the kit interface.
    AudioKitSystem* System() { return kit; }
    // Held from SetUp to TearDown. Tests go through it for the fake's own controls and records,
    // and through System() for the calls an engine would make.
    RecordingAudioKit* kit = nullptr;
};
} // namespace

TEST_F(RecordingAudioKitTest, RecordsTheCallsOfAStartUpAndAPlayWithTheirArguments)
{
    AudioKitSystem* system = System();
    system->SetSoftwareFormat(44100, kAudioFormatPCM16, 0, 6, kAudioResamplerLinear);
    system->Init(64, 0, nullptr);
    AudioKitChannelGroup* master = nullptr;
    system->GetMasterChannelGroup(&master);
    AudioKitChannelGroup* fx = nullptr;
    // Asserted rather than expected, because later lines call through the group that comes back.
    ASSERT_EQ(kAudioOK, system->CreateChannelGroup("FX_IgnoreVol", &fx));
    master->AddGroup(fx);
    AudioKitSound* sound = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateSound("clip.wav", kAudioModeSoftware | kAudioMode3D, nullptr, &sound));
    AudioKitChannel channel;
    // Started paused, so that group, volume, position and delay are all in place before
    // SetPaused(false) lets the voice run.
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, true, &channel));
    channel.SetChannelGroup(fx);
    channel.SetVolume(0.5f);
    AudioVector position{1, 2, 3};
    channel.Set3DAttributes(&position, nullptr);
    channel.SetDelay(kAudioDelayDSPClockStart, 96000);
    channel.SetPaused(false);
    AudioKitDSP* lowPass = nullptr;
    system->CreateDSPByType(kAudioDSPTypeLowPass, &lowPass);
    lowPass->SetParameter(0, 5000.0f);
    fx->AddDSP(lowPass);

    // The log is in call order and leaves out output pointers. Enumerations appear as numbers
    // (kAudioFormatPCM16 as 2) and creation modes in hex (software with 3D as 0x50). Each kind of
    // object has its own count: the master group is Group#0, the group made here is Group#1, and
    // the first sound, channel and DSP are each number 1.
    const std::vector<std::string> expected = {
        "System.SetSoftwareFormat(44100, 2, 0, 6, 1)",
        "System.Init(64, 0x0, null)",
        "System.GetMasterChannelGroup()",
        "System.CreateChannelGroup(\"FX_IgnoreVol\")",
        "Group#0.AddGroup(Group#1)",
        "System.CreateSound(\"clip.wav\", 0x50, null)",
        "System.PlaySound(-1, Sound#1, true)",
        "Channel#1.SetChannelGroup(Group#1)",
        "Channel#1.SetVolume(0.5)",
        "Channel#1.Set3DAttributes((1, 2, 3), null)",
        "Channel#1.SetDelay(1, 96000)",
        "Channel#1.SetPaused(false)",
        "System.CreateDSPByType(3)",
        "DSP#1.SetParameter(0, 5000)",
        "Group#1.AddDSP(DSP#1)",
    };
    // Compares the whole log, so an extra, missing or reordered call fails as well as a wrong
    // argument.
    EXPECT_EQ(expected, kit->calls);
    EXPECT_EQ(std::vector<std::string>({"Channel#1.SetPaused(false)"}), kit->CallsOf("Channel#1.SetPaused"));
    EXPECT_EQ("Sound#1", kit->NameOf(sound));
    EXPECT_EQ("Channel#1", RecordingAudioKit::NameOf(channel));
    // A setter also leaves its argument as a stored value, which is what the getters in the next
    // test read back.
    EXPECT_EQ(std::vector<double>({0.5}), kit->Values("Channel#1.Volume"));
}

TEST_F(RecordingAudioKitTest, GettersAnswerWhatWasSetOrWhatTheTestChose)
{
    AudioKitSystem* system = System();
    // A sound of 22050 mono frames at 22050 Hz lasts 1000 ms, and at two bytes a sample it takes
    // 44100 bytes. The two length cases below expect these figures.
    kit->soundDefaults.frequency = 22050.0f;
    kit->soundDefaults.lengthFrames = 22050;
    kit->soundDefaults.channels = 1;
    AudioKitSound* sound = nullptr;
    system->CreateSound("clip.ogg", kAudioModeSoftware, nullptr, &sound);
    AudioKitChannel channel;
    system->PlaySound(-1, sound, true, &channel);
    kit->SetValues("System.DSPClock", {123456.0});
    kit->SetValues("Channel.3DPanLevel", {0.25});  // every channel
    kit->SetValues("Channel#1.Position1", {750.0}); // one channel, in milliseconds

    // The readers capture locals by reference and run only in the loop below, in table order, so
    // the volume case does its set just before its own get. Each answer is turned into a float so
    // that flags, counts and clocks share one comparison; 123456 is small enough for a float to
    // hold exactly.
    struct Case { const char* name; std::function<float()> read; float expected; };
    AudioKitChannelGroup* master = nullptr;
    system->GetMasterChannelGroup(&master);
    const Case cases[] = {
        {"voice starts paused as asked", [&] { bool v = false; channel.GetPaused(&v); return float(v); }, 1.0f},
        {"voice frequency is the sound's", [&] { float v = 0; channel.GetFrequency(&v); return v; }, 22050.0f},
        {"volume after a set", [&] { channel.SetVolume(0.3f); float v = 0; channel.GetVolume(&v); return v; }, 0.3f},
        {"pan level for the kind", [&] { float v = 0; channel.Get3DPanLevel(&v); return v; }, 0.25f},
        {"position for the channel",
         [&] { unsigned v = 0; channel.GetPosition(&v, kAudioTimeUnitMS); return float(v); }, 750.0f},
        {"sound length in ms", [&] { unsigned v = 0; sound->GetLength(&v, kAudioTimeUnitMS); return float(v); },
         1000.0f},
        {"sound length in bytes",
         [&] { unsigned v = 0; sound->GetLength(&v, kAudioTimeUnitPCMBytes); return float(v); }, 44100.0f},
        {"DSP clock", [&] { std::uint64_t v = 0; system->GetDSPClock(&v); return float(v); }, 123456.0f},
        {"output rate of a fresh mixer",
         [&] {
             // This test never calls SetSoftwareFormat, so 48000 is the fake's starting rate. The
             // null outputs also show that a caller may ask for the rate alone.
             int v = 0;
             system->GetSoftwareFormat(&v, nullptr, nullptr, nullptr, nullptr, nullptr);
             return float(v);
         },
         48000.0f},
        {"voice plays in the master group",
         [&] { AudioKitChannelGroup* group = nullptr; channel.GetChannelGroup(&group); return float(group == master); },
         1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, c.read()) << c.name;

    AudioKitSound* current = nullptr;
    channel.GetCurrentSound(&current);
    EXPECT_EQ(sound, current);
    AudioVector listener{4, 5, 6};
    // Only the position is given. The null vectors must leave the stored ones alone, which the
    // check on forward.z relies on.
    system->Set3DListenerAttributes(0, &listener, nullptr, nullptr, nullptr);
    AudioVector position{}, forward{};
    system->Get3DListenerAttributes(0, &position, nullptr, &forward, nullptr);
    EXPECT_EQ(5.0f, position.y);
    EXPECT_EQ(1.0f, forward.z) << "unset vectors keep their defaults";
    char name[16] = {};
    sound->GetName(name, sizeof(name));
    EXPECT_STREQ("clip.ogg", name);
}

TEST_F(RecordingAudioKitTest, ChosenResultsAndEndedVoicesAnswerAsTheRealKitWould)
{
    AudioKitSystem* system = System();
    kit->SetResult("System.CreateSound", kAudioErrFileNotFound);
    // A non-null start value that is never dereferenced: finding null afterwards proves that the
    // failed creation wrote to the output.
    AudioKitSound* sound = reinterpret_cast<AudioKitSound*>(1);
    EXPECT_EQ(kAudioErrFileNotFound, system->CreateSound("missing.wav", 0, nullptr, &sound));
    EXPECT_EQ(nullptr, sound);
    // Back to success, because the rest of the test needs a real sound. The refused creation took
    // no number: this sound is still Sound#1 in the log.
    kit->SetResult("System.CreateSound", kAudioOK);
    ASSERT_EQ(kAudioOK, system->CreateSound("clip.wav", 0, nullptr, &sound));

    // Two voices of one sound, numbered in the order they are played: first is Channel#1 and
    // second is Channel#2.
    AudioKitChannel first, second;
    system->PlaySound(-1, sound, false, &first);
    system->PlaySound(-1, sound, false, &second);
    // Names one channel only, so the same call on the first voice must still succeed.
    kit->SetResult("Channel#2.SetVolume", kAudioErrInvalidParam);
    EXPECT_EQ(kAudioOK, first.SetVolume(0.5f));
    EXPECT_EQ(kAudioErrInvalidParam, second.SetVolume(0.5f)) << "an object's own result wins over its kind's";
    EXPECT_TRUE(kit->Values("Channel#2.Volume") == std::vector<double>({1.0})) << "a refused set stores nothing";

    // The engine's end-of-play test: an ended voice answers the invalid-handle result.
    bool paused = true;
    // Read once while the voice is live, so the changed answer after EndChannel can only come from
    // ending it.
    EXPECT_EQ(kAudioOK, first.GetPaused(&paused));
    kit->EndChannel(first);
    EXPECT_EQ(kAudioErrInvalidHandle, first.GetPaused(&paused));
    // Starts as true, so the false below shows that IsPlaying writes its output even when it
    // returns an error.
    bool playing = true;
    EXPECT_EQ(kAudioErrInvalidHandle, first.IsPlaying(&playing));
    EXPECT_FALSE(playing);
    // Stop itself succeeds; it is the next call on the handle that finds the voice gone.
    EXPECT_EQ(kAudioOK, second.Stop());
    EXPECT_EQ(kAudioErrInvalidHandle, second.SetPaused(true)) << "a stopped voice is gone too";
    EXPECT_EQ(kAudioOK, sound->Release());
    unsigned length = 0;
    // Calling through the pointer after Release relies on the fake keeping the released object in
    // memory to answer.
    EXPECT_EQ(kAudioErrInvalidHandle, sound->GetLength(&length, kAudioTimeUnitPCM)) << "use after release shows";
    // A refused call is recorded like any other; the 2 is kAudioTimeUnitPCM.
    EXPECT_TRUE(kit->HasCall("Sound#1.GetLength(2)"));

    // Locking hands out a region the caller fills; user sounds report their creation record.
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    // Counted in bytes: 4000 bytes of mono 16-bit samples are the 2000 frames that GetLength
    // reports below.
    info.length = 4000;
    info.numchannels = 1;
    info.defaultfrequency = 8000;
    info.format = kAudioFormatPCM16;
    AudioKitSound* user = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateSound(nullptr, kAudioModeOpenUser, &info, &user));
    int type = 0, channels = 0;
    user->GetFormat(&type, nullptr, &channels, nullptr);
    EXPECT_EQ(kAudioSoundTypeUser, type);
    EXPECT_EQ(1, channels);
    user->GetLength(&length, kAudioTimeUnitPCM);
    EXPECT_EQ(2000u, length);
    void* region1 = nullptr;
    void* region2 = nullptr;
    unsigned length1 = 0, length2 = 0;
    // The 64 bytes from offset 0 lie within the 4000-byte sound, so one region covers them and the
    // second stays null with length 0.
    ASSERT_EQ(kAudioOK, user->Lock(0, 64, &region1, &region2, &length1, &length2));
    EXPECT_NE(nullptr, region1);
    EXPECT_EQ(64u, length1);
    EXPECT_EQ(nullptr, region2);
    EXPECT_EQ(kAudioOK, user->Unlock(region1, region2, length1, length2));
    // Buffer pointers are logged as set or null, since their addresses would differ from run to
    // run.
    EXPECT_TRUE(kit->HasCall("Sound#2.Unlock(set, null, 64, 0)"));
}
