// The audio manager on the mixer's offline output: DSP time, pause, reloads; and the DSP time
// asked for on the mixing thread of the no-sound output.
#include "Runtime/Audio/Tests/AudioTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
void Mix(AudioManager& manager, unsigned frames)
{
    int channels = 0;
    manager.GetSystem()->GetSoftwareFormat(nullptr, nullptr, &channels, nullptr, nullptr, nullptr);
    std::vector<float> out(std::size_t(frames) * std::size_t(channels));
    ASSERT_EQ(kAudioOK, manager.GetSystem()->MixOffline(out.data(), frames));
}

int g_Releases = 0;
int g_Recreations = 0;
void CountRelease()
{
    ++g_Releases;
}
void CountRecreation()
{
    ++g_Recreations;
}
const AudioSystemReloadHooks kCountingHooks{&CountRelease, &CountRecreation};
} // namespace

class AudioManagerOffline : public AudioClassesTest
{
protected:
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        UseOfflineMixer(48000, 256);
        g_Releases = g_Recreations = 0;
        AddAudioSystemReloadHooks(kCountingHooks);
    }
    void TearDown() override
    {
        RemoveAudioSystemReloadHooks(kCountingHooks);
        AudioClassesTest::TearDown();
    }
};

TEST_F(AudioManagerOffline, DSPTimeStandsStillWhilePausedAndGoesOnFromTheSameValue)
{
    AudioManager& manager = MakeManager();
    manager.AwakeAfterLoad(0);
    ASSERT_TRUE(manager.HasInitializedSystem());
    Mix(manager, 4800);
    EXPECT_DOUBLE_EQ(manager.GetDSPTime(), 0.1);
    manager.SetPause(true);
    manager.SetPause(true); // a second pause changes nothing
    Mix(manager, 9600);
    EXPECT_DOUBLE_EQ(manager.GetDSPTime(), 0.1);
    manager.SetPause(false);
    EXPECT_DOUBLE_EQ(manager.GetDSPTime(), 0.1);
    EXPECT_EQ(manager.GetPausedTicks(), 9600u);
    Mix(manager, 2400);
    EXPECT_DOUBLE_EQ(manager.GetDSPTime(), 0.15);
    // A time on the script scale maps to the kit's clock past the paused stretch.
    EXPECT_EQ(manager.DSPTimeToTicks(0.2), 9600u + 9600u);
}

TEST_F(AudioManagerOffline, DSPTimeGoesOnAcrossAReloadInsteadOfWrapping)
{
    AudioManager& manager = MakeManager();
    manager.AwakeAfterLoad(0);
    Mix(manager, 4800);
    manager.SetPause(true);
    Mix(manager, 9600);
    manager.SetPause(false);
    Mix(manager, 4800);
    ASSERT_DOUBLE_EQ(manager.GetDSPTime(), 0.2);

    // The kit's clock starts again at 0, below the paused ticks of the run before.
    manager.ReloadAudioSystem();
    ASSERT_TRUE(manager.HasInitializedSystem());
    EXPECT_DOUBLE_EQ(manager.GetDSPTime(), 0.2);
    Mix(manager, 2400);
    EXPECT_DOUBLE_EQ(manager.GetDSPTime(), 0.25);
    EXPECT_EQ(manager.DSPTimeToTicks(0.3), 4800u);
    EXPECT_EQ(manager.DSPTimeToTicks(0.1), 0u) << "a time before this run maps to its start";

    // Paused across a reload: still standing, and going on after the resume.
    manager.SetPause(true);
    Mix(manager, 4800);
    manager.ReloadAudioSystem();
    Mix(manager, 4800);
    EXPECT_DOUBLE_EQ(manager.GetDSPTime(), 0.25);
    manager.SetPause(false);
    Mix(manager, 4800);
    EXPECT_DOUBLE_EQ(manager.GetDSPTime(), 0.35);
}

TEST_F(AudioManagerOffline, OnlyAnotherSpeakerModeReloads)
{
    AudioManager& manager = MakeManager();
    manager.AwakeAfterLoad(0);
    manager.SetSpeakerMode(kAudioSpeakerModeStereo);
    EXPECT_EQ(g_Releases, 0);
    EXPECT_EQ(g_Recreations, 0);
    manager.SetSpeakerMode(kAudioSpeakerModeMono);
    EXPECT_EQ(g_Releases, 1);
    EXPECT_EQ(g_Recreations, 1);
    int speakerMode = -1;
    manager.GetSystem()->GetSpeakerMode(&speakerMode);
    EXPECT_EQ(speakerMode, kAudioSpeakerModeMono);
    EXPECT_EQ(manager.GetSpeakerMode(), kAudioSpeakerModeMono);
}

TEST_F(AudioManagerOffline, AnInvalidOutputRateLogsAndReloadsWithTheOldFormat)
{
    AudioManager& manager = MakeManager();
    manager.AwakeAfterLoad(0);
    manager.SetListenerVolume(0.5f);
    LogCapture log;
    manager.SetOutputSampleRate(1000);
    EXPECT_EQ(1, log.CountContaining("1000Hz is an invalid output samplerate for this platform"));
    ASSERT_TRUE(manager.HasInitializedSystem());
    EXPECT_EQ(manager.GetOutputSampleRate(), 48000);
    EXPECT_EQ(g_Recreations, 1);
    float volume = 0.0f;
    manager.GetFXUseVolumeGroup()->GetVolume(&volume);
    EXPECT_EQ(volume, 0.5f) << "the listener volume is applied to the new groups";

    manager.SetOutputSampleRate(44100);
    EXPECT_EQ(manager.GetOutputSampleRate(), 44100);
    EXPECT_EQ(g_Recreations, 2);
}

namespace
{
// A unit on the listener-effects group that asks for the DSP time in every block it mixes, as an
// audio filter's script may.
struct DSPTimeReader
{
    AudioManager* manager = nullptr;
    std::atomic<int> blocks{0};
    std::atomic<bool> wentBack{false};
    std::atomic<bool> notFinite{false};
    // Mixing threads only: one run's thread ends before the next run's begins.
    double last = 0.0;

    static AudioResult Read(AudioKitDSPState* state, float*, float*, unsigned, int, int)
    {
        DSPTimeReader& reader = *static_cast<DSPTimeReader*>(state->plugindata);
        const double time = reader.manager->GetDSPTime();
        if (!std::isfinite(time))
            reader.notFinite = true;
        if (time < reader.last)
            reader.wentBack = true;
        reader.last = time;
        reader.blocks.fetch_add(1);
        return kAudioOK;
    }

    // Every kit run needs its own unit: closing the kit releases them all.
    void Place()
    {
        AudioDSPDescription description;
        std::memset(&description, 0, sizeof(description));
        description.read = &DSPTimeReader::Read;
        description.userdata = this;
        AudioKitDSP* dsp = nullptr;
        ASSERT_EQ(manager->GetSystem()->CreateDSP(&description, &dsp), kAudioOK);
        ASSERT_EQ(manager->GetFXIgnoreVolumeGroup()->AddDSP(dsp), kAudioOK);
    }

    bool WaitForBlocks(int count) const
    {
        const int target = blocks.load() + count;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (blocks.load() < target)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Thread::SleepSeconds(0.001);
        }
        return true;
    }
};
} // namespace

// The main thread pauses, resumes and reloads the kit while its mixing thread asks for the DSP
// time in every block: each answer is whole (never a paused stretch counted twice or a closed run's
// clock added again), so the time never goes back.
class AudioManagerMixingThread : public AudioClassesTest
{
};

TEST_F(AudioManagerMixingThread, TheDSPTimeAskedForInEveryBlockNeverGoesBack)
{
    UseNoSoundMixer(48000, 256);
    AudioManager& manager = MakeManager();
    manager.AwakeAfterLoad(0);
    ASSERT_TRUE(manager.HasInitializedSystem());
    DSPTimeReader reader;
    reader.manager = &manager;
    reader.Place();
    for (int round = 0; round < 8; ++round)
    {
        ASSERT_TRUE(reader.WaitForBlocks(2));
        manager.SetPause(true);
        ASSERT_TRUE(reader.WaitForBlocks(2));
        manager.SetPause(false);
        if (round % 2 == 1)
        {
            manager.ReloadAudioSystem();
            ASSERT_TRUE(manager.HasInitializedSystem());
            reader.Place();
        }
    }
    ASSERT_TRUE(reader.WaitForBlocks(2));
    manager.CloseAudioSystem();
    EXPECT_FALSE(reader.wentBack.load());
    EXPECT_FALSE(reader.notFinite.load());
    EXPECT_GT(reader.last, 0.0);
    EXPECT_LE(reader.last, manager.GetDSPTime());
}
