// Audio sources on the recording kit: which kit calls each setting makes on the main channel and
// every one-shot, play, pause and stop of the main channel and the one-shots, the dry and wet
// groups under the four parents, the filters on the wet group, and the channel release of a clip.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioFilters.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/AudioTestComponents.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// The log hook is a plain function with no context argument, so its results need a global. A test
// has to clear it before use.
std::vector<int> g_LoggedInstanceIDs;
// Keeps the instance ID and leaves the message strings as they are, so a LogCapture running
// alongside still finds the original text.
void RememberInstanceID(const EngineString&, EngineString&, EngineString&, int, EngineString&, long&, LogEntryMode,
                        int instanceID)
{
    g_LoggedInstanceIDs.push_back(instanceID);
}

// Turns a channel handle into the name the kit records it under. Tests add a suffix such as
// ".Volume" or ".Stop()" to look up values and calls, even after the source has dropped the
// handle.
std::string Name(const AudioKitChannel& channel)
{
    return RecordingAudioKit::NameOf(channel);
}
} // namespace

// Gives each test a working manager on the recording kit and helpers for clips and sources. Tests
// drive a source through its public calls, run the manager's update where a change waits for the
// next frame, and check the kit's record by channel, group or DSP name.
class AudioSourceOnTheFake : public AudioClassesTest
{
protected:
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        manager = &MakeManager();
        manager->AwakeAfterLoad(0);
        ASSERT_TRUE(manager->HasInitializedSystem());
    }

    // Builds a clip from a WAV made in memory: 4410 mono samples at 44100 Hz, which is 0.1 s.
    // Tests on pitch and time count on these numbers.
    AudioClip& Clip(bool threeD = true)
    {
        AudioClip& clip =
            *static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
        const std::vector<std::uint8_t> wav =
            audiotest::BuildWav(audiotest::Sine(4410, 1, 44100, 440.0f), 1, 44100, kAudioFormatPCM16);
        // ASSERT_TRUE can't be used here: it returns from the function without a value, and this
        // function returns a reference.
        EXPECT_TRUE(clip.InitWithData(wav.data(), wav.size(), threeD, false, kAudioClipDecompressOnLoad,
                                      kAudioSoundTypeWAV, kAudioFormatPCM16));
        return clip;
    }

    // Puts a new source on its own game object. The clip is set only after the component was added
    // to an active object, so nothing plays until the test calls Play. The clip may be null.
    AudioSource& Source(AudioClip* clip, const char* name = "speaker")
    {
        GameObject& gameObject = *Morvo::CreateGameObject(name);
        AudioSource& source = Add<AudioSource>(gameObject);
        source.SetClip(clip);
        return source;
    }

    AudioManager* manager = nullptr;
};

TEST_F(AudioSourceOnTheFake, EverySettingReachesTheMainChannelAndEveryOneShot)
{
    AudioClip& clip = Clip();
    AudioSource& source = Source(&clip);
    // The main channel and both one-shots are started before any setter runs, so each setter has
    // three live channels to reach. Their volume scales differ, to tell a scaled volume from a
    // copied one.
    source.Play();
    source.PlayOneShot(clip, 0.5f);
    source.PlayOneShot(clip, 0.25f);
    ASSERT_EQ(source.GetOneShotCount(), 2u);
    const std::string main = Name(source.GetChannel());
    const std::string shots[] = {Name(source.GetOneShotChannel(0)), Name(source.GetOneShotChannel(1))};
    const float scales[] = {0.5f, 0.25f};

    struct Case
    {
        const char* name;
        std::function<void(AudioSource&)> set;
        const char* key;
        // The value on the main channel and on a one-shot of the given volume scale.
        std::function<std::vector<double>(bool oneShot, float scale)> expected;
        // What the getter must return afterwards, which is the clamped value and not the argument:
        // a priority of 300 reads back as 255.
        std::function<double(AudioSource&)> stored;
        double storedValue;
    };
    // The rows run in order on one source and nothing is reset between them, so a row sees what
    // earlier rows left. With volume 0.8 the one-shots get 0.8 x 0.5 = 0.4 and 0.8 x 0.25 = 0.2;
    // the next row holds the volume at 1, which leaves the bare scales. Pitch 2 gives 2 x 44100 =
    // 88200.
    const Case cases[] = {
        {"volume", [](AudioSource& s) { s.SetVolume(0.8f); }, "Volume",
         [](bool oneShot, float scale) { return std::vector<double>{oneShot ? 0.8f * scale : 0.8f}; },
         [](AudioSource& s) { return s.GetVolume(); }, 0.8f},
        {"volume above 1 is held at 1", [](AudioSource& s) { s.SetVolume(7.0f); }, "Volume",
         [](bool oneShot, float scale) { return std::vector<double>{oneShot ? scale : 1.0}; },
         [](AudioSource& s) { return s.GetVolume(); }, 1.0},
        {"pitch times the sound's frequency", [](AudioSource& s) { s.SetPitch(2.0f); }, "Frequency",
         [](bool, float) { return std::vector<double>{88200.0}; }, [](AudioSource& s) { return s.GetPitch(); }, 2.0},
        {"priority", [](AudioSource& s) { s.SetPriority(300); }, "Priority",
         [](bool, float) { return std::vector<double>{255.0}; }, [](AudioSource& s) { return s.GetPriority(); }, 255},
        {"mute", [](AudioSource& s) { s.SetMute(true); }, "Mute", [](bool, float) { return std::vector<double>{1.0}; },
         [](AudioSource& s) { return s.GetMute() ? 1.0 : 0.0; }, 1.0},
        {"loop: the main channel loops, one-shots never",
         [](AudioSource& s) { s.SetLoop(true); }, "Mode",
         [](bool oneShot, float) {
             // A looping one-shot would never end by itself, so one-shots get loop off even while
             // the source loops.
             return std::vector<double>{double(oneShot ? kAudioModeLoopOff : kAudioModeLoopNormal)};
         },
         [](AudioSource& s) { return s.GetLoop() ? 1.0 : 0.0; }, 1.0},
        {"pan", [](AudioSource& s) { s.SetPan(-4.0f); }, "Pan", [](bool, float) { return std::vector<double>{-1.0}; },
         [](AudioSource& s) { return s.GetPan(); }, -1.0},
        {"Doppler level", [](AudioSource& s) { s.SetDopplerLevel(9.0f); }, "3DDopplerLevel",
         [](bool, float) { return std::vector<double>{5.0}; }, [](AudioSource& s) { return s.GetDopplerLevel(); }, 5.0},
        {"min distance", [](AudioSource& s) { s.SetMinDistance(-2.0f); }, "3DMinMaxDistance",
         [](bool, float) { return std::vector<double>{0.0, 500.0}; },
         [](AudioSource& s) { return s.GetMinDistance(); }, 0.0},
        {"max distance below min becomes min",
         [](AudioSource& s) {
             // The min has to go up to 3 first; only then is a max of 2 below it and raised to 3.
             s.SetMinDistance(3.0f);
             s.SetMaxDistance(2.0f);
         },
         "3DMinMaxDistance", [](bool, float) { return std::vector<double>{3.0, 3.0}; },
         [](AudioSource& s) { return s.GetMaxDistance(); }, 3.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.set(source);
        EXPECT_DOUBLE_EQ(c.stored(source), c.storedValue);
        // Exact comparison works for the main channel, where a float is only widened to double.
        // One-shot volumes are products, so they are compared below as floats with a small
        // tolerance.
        EXPECT_EQ(kit->Values(main + "." + c.key), c.expected(false, 1.0f));
        for (int i = 0; i < 2; ++i)
        {
            const std::vector<double> expected = c.expected(true, scales[i]);
            const std::vector<double> got = kit->Values(shots[i] + "." + c.key);
            // Comparing sizes first keeps the index inside both vectors and makes a value the kit
            // never received a failure instead of an empty loop.
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t v = 0; v < got.size(); ++v)
                EXPECT_FLOAT_EQ(float(got[v]), float(expected[v])) << shots[i];
        }
    }
    // The cone attenuates nothing, and every channel gets it.
    for (const std::string& channel : {main, shots[0], shots[1]})
        EXPECT_TRUE(kit->HasCall(channel + ".Set3DConeSettings(360, 360, 1)")) << channel;
}

// Every setter reaches every channel, so a new one-shot takes every setting itself and the records
// already there (most of them of voices the kit stole, kept until the next update) get no call: a
// frame's flood of one-shots costs each the same.
TEST_F(AudioSourceOnTheFake, ANewOneShotTakesEverySettingAndLeavesTheEarlierRecordsAlone)
{
    AudioClip& clip = Clip();
    AudioSource& source = Source(&clip);
    // All settings are in place before the first one-shot starts, so a one-shot can get them only
    // from what the source has stored, not from a later setter call.
    source.SetVolume(0.5f);
    source.SetPitch(2.0f);
    source.SetPriority(7);
    source.SetMute(true);
    source.SetPan(-0.5f);
    source.SetDopplerLevel(3.0f);
    source.SetMinDistance(2.0f);
    source.SetMaxDistance(9.0f);
    source.SetLoop(true);
    source.SetBypassReverbZones(true);
    source.Play();
    constexpr std::size_t kEarlier = 40;
    std::vector<std::string> earlier;
    for (std::size_t i = 0; i < kEarlier; ++i)
    {
        source.PlayOneShot(clip, 1.0f);
        // The name is stored while the index still points at this record; the update below removes
        // records and shifts the later ones down.
        earlier.push_back(Name(source.GetOneShotChannel(i)));
        // Ends three of every four voices: 30 of the 40 are gone in the kit and 0, 4, 8 up to 36
        // live on. Their records stay in the source for now, which is why the count below is 41.
        if (i % 4 != 0)
            kit->EndChannel(source.GetOneShotChannel(i));
    }
    // Starting the earlier one-shots made calls on their channels. Clearing them here means that
    // any call found below was caused by the one new one-shot.
    kit->ClearCalls();
    source.PlayOneShot(clip, 0.5f);
    ASSERT_EQ(source.GetOneShotCount(), kEarlier + 1);
    for (const std::string& channel : earlier)
        EXPECT_EQ(kit->CallsOf(channel), std::vector<std::string>()) << channel;

    const std::string shot = Name(source.GetOneShotChannel(kEarlier));
    // The volume is the source's 0.5 times the shot's own 0.5, which gives 0.25. The mode is loop
    // off although the source loops.
    const struct
    {
        const char* key;
        std::vector<double> value;
    } settings[] = {
        {"Volume", {0.25}},  {"Frequency", {88200.0}}, {"Priority", {7.0}},
        {"Mute", {1.0}},     {"Pan", {-0.5}},          {"3DDopplerLevel", {3.0}},
        {"3DMinMaxDistance", {2.0, 9.0}},              {"Mode", {double(kAudioModeLoopOff)}},
    };
    for (const auto& setting : settings)
        EXPECT_EQ(kit->Values(shot + "." + setting.key), setting.value) << setting.key;
    EXPECT_TRUE(kit->HasCall(shot + ".Set3DConeSettings(360, 360, 1)"));
    EXPECT_TRUE(kit->HasCall(shot + ".SetReverbProperties(0, -10000, 0, null)"));

    // The next update lets the records of the stolen voices go and keeps the others in order.
    manager->Update();
    // 40 / 4 = 10 living one-shots plus the new one make 11.
    ASSERT_EQ(source.GetOneShotCount(), kEarlier / 4 + 1);
    // Record i must now be the one started as number 4 x i, so record 3 is the former number 12;
    // the new shot comes last, at index 10.
    for (std::size_t i = 0; i < kEarlier / 4; ++i)
        EXPECT_EQ(Name(source.GetOneShotChannel(i)), earlier[i * 4]);
    EXPECT_EQ(Name(source.GetOneShotChannel(kEarlier / 4)), shot);
}

TEST_F(AudioSourceOnTheFake, PitchNaNAndInfinityEachLogTheirOwnMessageAndKeepThePitch)
{
    AudioSource& source = Source(&Clip());
    // 1.5 makes a kept pitch distinguishable from one put back to 1.
    source.SetPitch(1.5f);
    LogCapture log;
    source.SetPitch(std::numeric_limits<float>::quiet_NaN());
    source.SetPitch(std::numeric_limits<float>::infinity());
    source.SetPitch(-std::numeric_limits<float>::infinity());
    EXPECT_EQ(log.CountContaining("Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!"), 1);
    // Positive and negative infinity share one message, hence two entries, while NaN has its own.
    EXPECT_EQ(log.CountContaining("Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!"), 2);
    EXPECT_EQ(source.GetPitch(), 1.5f);
}

TEST_F(AudioSourceOnTheFake, OneShotsOverlapStopEndsThemAllAndPauseOnlyPausesTheMainChannel)
{
    AudioClip& clip = Clip();
    AudioSource& source = Source(&clip);
    source.Play();
    source.PlayOneShot(clip, 1.0f);
    source.PlayOneShot(clip, 1.0f);
    ASSERT_EQ(source.GetOneShotCount(), 2u);
    // Names are taken now because Stop empties the source's handles, and the stop calls are
    // checked afterwards.
    const std::string main = Name(source.GetChannel());
    const std::string first = Name(source.GetOneShotChannel(0));
    const std::string second = Name(source.GetOneShotChannel(1));
    EXPECT_NE(first, second);
    // One-shots sit in the source's dry group, at the game object's place with no velocity, their
    // record (bit 0 set) as user data pointing back at the source.
    EXPECT_TRUE(kit->HasCall(first + ".SetChannelGroup(" + kit->NameOf(source.GetDryGroup()) + ")"));
    EXPECT_TRUE(kit->HasCall(first + ".Set3DAttributes((0, 0, 0), (0, 0, 0))"));
    // The lookup has to work for both kinds of channel, although a one-shot's user data is a
    // record and not the source itself.
    EXPECT_EQ(GetAudioSourceFromChannel(source.GetOneShotChannel(1)), &source);
    EXPECT_EQ(GetAudioSourceFromChannel(source.GetChannel()), &source);

    // Pausing leaves the one-shots running: the last paused value the kit has for them is still 0.
    source.Pause();
    EXPECT_EQ(kit->Values(main + ".Paused"), std::vector<double>{1.0});
    EXPECT_EQ(kit->Values(first + ".Paused"), std::vector<double>{0.0});
    EXPECT_EQ(kit->Values(second + ".Paused"), std::vector<double>{0.0});

    source.Stop();
    EXPECT_TRUE(kit->HasCall(first + ".Stop()"));
    EXPECT_TRUE(kit->HasCall(second + ".Stop()"));
    EXPECT_EQ(source.GetOneShotCount(), 0u);
    EXPECT_TRUE(source.GetChannel().IsNull());
    // A source stays in the manager's list while it has the main channel or a one-shot; with both
    // gone it must leave.
    EXPECT_TRUE(manager->GetPlayingSources().empty());
}

TEST_F(AudioSourceOnTheFake, PlayOnAPausedSourceResumesItEvenWithANewSchedule)
{
    AudioSource& source = Source(&Clip());
    source.Play();
    // The update lets the first start finish, so whatever the kit records after the clear below
    // comes from the second Play.
    manager->Update();
    const AudioKitChannel channel = source.GetChannel();
    // A paused source keeps its channel but reports that it isn't playing, so IsPlaying alone
    // can't tell paused from stopped.
    source.Pause();
    EXPECT_FALSE(source.IsPlaying());
    kit->ClearCalls();
    // A negative time asks for a delay, here 2 s. On a paused source it must resume the same
    // channel, with no new PlaySound and no delay set, even after another update.
    source.Play(-2.0);
    EXPECT_EQ(source.GetChannel(), channel);
    EXPECT_EQ(kit->Values(Name(channel) + ".Paused"), std::vector<double>{0.0});
    EXPECT_TRUE(kit->CallsOf("System.PlaySound").empty());
    manager->Update();
    EXPECT_TRUE(kit->CallsOf(Name(channel) + ".SetDelay").empty()) << "the new time is ignored";
    EXPECT_TRUE(source.IsPlaying());
}

// A start scheduled far away is held at the latest a start can be (1e9 s, some 31 years) instead
// of coming now; a time that is no number starts now.
TEST_F(AudioSourceOnTheFake, StartsScheduledFarAwayAreHeldAtTheLatestInsteadOfComingNow)
{
    const double rate = manager->GetOutputSampleRate();
    const double infinity = std::numeric_limits<double>::infinity();
    // A negative time is a delay in seconds from now and a positive one a DSP time. The kit gets
    // output samples: at a rate of 48000, 2 s would be 96000. An empty list means that no delay is
    // set at all.
    const struct
    {
        const char* name;
        double time;
        std::vector<double> delay;
    } cases[] = {
        {"a delay of 2 s", -2.0, {2.0 * rate}},
        {"an infinite delay", -infinity, {1e9 * rate}},
        {"a delay past the latest", -1e12, {1e9 * rate}},
        {"DSP time 2 s", 2.0, {2.0 * rate}},
        {"an infinite DSP time", infinity, {1e9 * rate}},
        {"no number", std::numeric_limits<double>::quiet_NaN(), {}},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        // A new source for each row gives a new channel, so a delay left by an earlier row can't
        // be read by mistake.
        AudioSource& source = Source(&Clip());
        source.Play(entry.time);
        const std::string channel = Name(source.GetChannel());
        manager->Update();
        // For NaN the kit must have no delay value, and the source must not count as scheduled
        // either.
        EXPECT_EQ(kit->Values(channel + ".Delay1"), entry.delay);
        EXPECT_EQ(source.HasScheduledStart(), !entry.delay.empty());
    }
}

TEST_F(AudioSourceOnTheFake, IsPlayingFollowsTheKitsInvalidHandleAnswer)
{
    AudioSource& source = Source(&Clip());
    source.Play();
    EXPECT_TRUE(source.IsPlaying());
    // Only the kit knows that the voice ended; the source still holds the handle. IsPlaying must
    // therefore ask the kit and turn false before any update has run.
    kit->EndChannel(source.GetChannel());
    EXPECT_FALSE(source.IsPlaying());
    // The next update forgets the ended main channel and the source leaves the lists.
    manager->Update();
    EXPECT_TRUE(source.GetChannel().IsNull());
    EXPECT_TRUE(manager->GetPlayingSources().empty());
}

TEST_F(AudioSourceOnTheFake, DisabledSourcesAndDisabledAudioPlayNothing)
{
    AudioClip& clip = Clip();
    AudioSource& source = Source(&clip, "muted speaker");
    source.SetEnabled(false);
    {
        LogCapture log;
        // The hook is shared by the whole process, so the earlier one is saved and put back before
        // the checks.
        const LogEntryRewriteHook previous = GetLogEntryRewriteHook();
        SetLogEntryRewriteHook(&RememberInstanceID);
        g_LoggedInstanceIDs.clear();
        source.Play();
        source.PlayOneShot(clip, 1.0f);
        SetLogEntryRewriteHook(previous);
        EXPECT_EQ(log.CountContaining("Can not play a disabled audio source"), 2);
        // Each refusal carries the source's instance ID, which ties the log entry to the object;
        // two refused calls give the same ID twice.
        EXPECT_EQ(g_LoggedInstanceIDs, (std::vector<int>{source.GetInstanceID(), source.GetInstanceID()}));
    }
    source.SetEnabled(true);
    // Unlike a disabled source, disabled audio is silent: no sound is started and nothing is
    // logged.
    manager->m_DisableAudio = true;
    LogCapture log;
    kit->ClearCalls();
    source.Play();
    source.PlayOneShot(clip, 1.0f);
    EXPECT_TRUE(kit->CallsOf("System.PlaySound").empty());
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(AudioSourceOnTheFake, ReleaseChannelForgetsTheMainChannelOrFreesTheOneShot)
{
    AudioClip& clip = Clip();
    AudioSource& source = Source(&clip);
    source.Play();
    source.PlayOneShot(clip, 1.0f);
    // Copies of the handles are needed, since the source's own are gone once each channel is
    // released.
    const AudioKitChannel main = source.GetChannel();
    const AudioKitChannel oneShot = source.GetOneShotChannel(0);
    // Releasing the main channel stops it but leaves the one-shot alone, so the source stays in
    // the playing list until the second release.
    source.ReleaseChannel(main);
    EXPECT_TRUE(source.GetChannel().IsNull());
    EXPECT_TRUE(kit->HasCall(Name(main) + ".Stop()"));
    EXPECT_FALSE(manager->GetPlayingSources().empty()) << "the one-shot still plays";
    source.ReleaseChannel(oneShot);
    EXPECT_EQ(source.GetOneShotCount(), 0u);
    EXPECT_TRUE(kit->HasCall(Name(oneShot) + ".Stop()"));
    EXPECT_TRUE(manager->GetPlayingSources().empty());
}

TEST_F(AudioSourceOnTheFake, PlayOnAwakeAndStopOnLeavingTheActiveState)
{
    AudioClip& clip = Clip();
    GameObject& gameObject = *Morvo::CreateGameObject("awake");
    // With the object inactive the source can get its clip before it first wakes. Activating the
    // object then starts it with no call to Play.
    gameObject.SetActive(false);
    AudioSource& source = Add<AudioSource>(gameObject);
    source.SetClip(&clip);
    EXPECT_TRUE(source.GetChannel().IsNull());
    gameObject.SetActive(true);
    EXPECT_TRUE(source.IsPlaying());
    source.PlayOneShot(clip, 1.0f);
    // Deactivating ends the one-shot as well as the main channel.
    gameObject.SetActive(false);
    EXPECT_FALSE(source.IsPlaying());
    EXPECT_EQ(source.GetOneShotCount(), 0u);
}

TEST_F(AudioSourceOnTheFake, BypassFlagsAndIgnoredListenerVolumeChooseTheGroupsParents)
{
    AudioSource& source = Source(&Clip());
    AudioLowPassFilter& filter = Add<AudioLowPassFilter>(*source.GetGameObject());
    source.Play();
    struct Case
    {
        bool bypassEffects, bypassListenerEffects, ignoreVolume;
        // The manager getter that returns the parent group this row expects.
        AudioKitChannelGroup* (AudioManager::*parent)() const;
    };
    // Bypassing effects decides the depth: the dry group hangs directly under the parent, or under
    // the wet group, which then hangs under the parent. The other two flags alone choose which of
    // the four parents it is, as the first and last rows show by sharing one.
    const Case cases[] = {
        {false, false, false, &AudioManager::GetFXUseVolumeGroup},
        {false, false, true, &AudioManager::GetFXIgnoreVolumeGroup},
        {false, true, false, &AudioManager::GetNoFXUseVolumeGroup},
        {true, true, true, &AudioManager::GetNoFXIgnoreVolumeGroup},
        {true, false, false, &AudioManager::GetFXUseVolumeGroup},
    };
    const std::string dry = kit->NameOf(source.GetDryGroup());
    const std::string wet = kit->NameOf(source.GetWetGroup());
    const std::string dsp = kit->NameOf(filter.GetDSP());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.bypassEffects << c.bypassListenerEffects << c.ignoreVolume);
        // Each setter may regroup by itself and pass through states in between, so only the last
        // AddGroup of the row counts. Clearing keeps the calls of the row before out of it.
        kit->ClearCalls();
        source.SetBypassEffects(c.bypassEffects);
        source.SetBypassListenerEffects(c.bypassListenerEffects);
        source.SetIgnoreListenerVolume(c.ignoreVolume);
        const std::string parent = kit->NameOf((manager->*c.parent)());
        if (c.bypassEffects)
            EXPECT_EQ(kit->CallsOf(parent + ".AddGroup").back(), parent + ".AddGroup(" + dry + ")");
        else
        {
            EXPECT_EQ(kit->CallsOf(wet + ".AddGroup").back(), wet + ".AddGroup(" + dry + ")");
            EXPECT_EQ(kit->CallsOf(parent + ".AddGroup").back(), parent + ".AddGroup(" + wet + ")");
        }
        // Built-in filters work exactly while effects are not bypassed.
        EXPECT_EQ(kit->Values(dsp + ".Active"), std::vector<double>{c.bypassEffects ? 0.0 : 1.0});
    }
    // Reverb zones: the room send goes to -10000 millibels when bypassed.
    source.SetBypassReverbZones(true);
    EXPECT_EQ(kit->CallsOf(Name(source.GetChannel()) + ".SetReverbProperties").back(),
              Name(source.GetChannel()) + ".SetReverbProperties(0, -10000, 0, null)");
}

TEST_F(AudioSourceOnTheFake, AFilterAddedWhilePlayingJoinsTheWetGroup)
{
    AudioSource& source = Source(&Clip());
    source.Play();
    const std::string wet = kit->NameOf(source.GetWetGroup());
    // Play alone puts no DSP on the wet group, so the single AddDSP checked below can only come
    // from adding the filter.
    EXPECT_TRUE(kit->CallsOf(wet + ".AddDSP").empty());
    // Added through the message every component addition sends to its game object.
    AudioLowPassFilter& filter = Add<AudioLowPassFilter>(*source.GetGameObject());
    ASSERT_NE(filter.GetDSP(), nullptr);
    EXPECT_EQ(kit->CallsOf(wet + ".AddDSP"), std::vector<std::string>{wet + ".AddDSP(" + kit->NameOf(filter.GetDSP()) + ")"});
    // Stop takes the filters off the chain.
    source.Stop();
    EXPECT_TRUE(kit->HasCall(kit->NameOf(filter.GetDSP()) + ".Disconnect()"));
}

TEST_F(AudioSourceOnTheFake, WithoutAClipOnlyACustomFilterCanBeTheSound)
{
    // The object's name matters here: it's part of the message expected below.
    AudioSource& source = Source(nullptr, "filtered object");
    // No filter at all: nothing plays, nothing is said.
    {
        LogCapture log;
        source.Play();
        EXPECT_TRUE(source.GetChannel().IsNull());
        EXPECT_EQ(log.Count(), 0u);
    }
    // A low-pass filter only changes sound and can't be the source of it. It does turn the silent
    // case above into one that logs.
    Add<AudioLowPassFilter>(*source.GetGameObject());
    LogCapture log;
    source.Play();
    EXPECT_TRUE(source.GetChannel().IsNull());
    EXPECT_EQ(log.CountContaining("Only custom filters can be played. Please add a custom filter or an audioclip to "
                                  "the audiosource (filtered object)."),
              1);
}

TEST_F(AudioSourceOnTheFake, TimeAndSamplesWithAndWithoutAChannel)
{
    AudioClip& clip = Clip();
    AudioSource& source = Source(&clip);
    // Without a channel: the stored sample position over the clip's frequency.
    source.SetTime(0.5f);
    EXPECT_EQ(source.GetTimeSamples(), 22050u);
    EXPECT_FLOAT_EQ(source.GetTime(), 0.5f);
    source.SetTimeSamples(4410);
    EXPECT_FLOAT_EQ(source.GetTime(), 0.1f);
    // Play starts at the stored position.
    source.Play();
    const std::string channel = Name(source.GetChannel());
    // The start position is handed over in samples, while SetTime on a live channel sends
    // thousandths of a second: 0.25 s becomes 250.
    EXPECT_TRUE(kit->HasCall(channel + ".SetPosition(4410, 2)"));
    source.SetTime(0.25f);
    EXPECT_TRUE(kit->HasCall(channel + ".SetPosition(250, 1)"));
    // Negative and non-finite times are the start, not a wrapped position.
    source.SetTime(-3.0f);
    EXPECT_EQ(kit->CallsOf(channel + ".SetPosition").back(), channel + ".SetPosition(0, 1)");
    source.SetTime(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(kit->CallsOf(channel + ".SetPosition").back(), channel + ".SetPosition(0, 1)");
    // No clip: 0.
    source.Stop();
    // Without a clip there's no frequency to turn samples into seconds, so the time reads 0
    // whatever was set.
    source.SetClip(nullptr);
    source.SetTime(2.0f);
    EXPECT_EQ(source.GetTime(), 0.0f);
}

TEST_F(AudioSourceOnTheFake, ScheduledStartAndEndNeedAMainChannelAndCountThePausedTicks)
{
    AudioSource& source = Source(&Clip());
    // Without a main channel the request is dropped and not kept for the next Play, so it has to
    // be made again after Play.
    source.SetScheduledStartTime(1.0);
    EXPECT_FALSE(source.HasScheduledStart());
    source.Play();
    const std::string channel = Name(source.GetChannel());
    source.SetScheduledStartTime(1.0);
    source.SetScheduledEndTime(2.0);
    EXPECT_TRUE(source.HasScheduledStart());
    EXPECT_TRUE(source.HasScheduledEnd());
    const double rate = manager->GetOutputSampleRate();
    // The start goes to the first delay and the end to the second, both in output samples: 1 s is
    // rate and 2 s is 2 x rate.
    EXPECT_EQ(kit->Values(channel + ".Delay1"), std::vector<double>{rate});
    EXPECT_EQ(kit->Values(channel + ".Delay2"), std::vector<double>{2.0 * rate});
    // Absurd times are held in range instead of overflowing.
    source.SetScheduledEndTime(std::numeric_limits<double>::infinity());
    // Unlike in Play, a negative time is no delay here; it's held at 0. The infinite end is held
    // at 1e9 s, the same limit as for starts.
    source.SetScheduledStartTime(-5.0);
    EXPECT_EQ(kit->Values(channel + ".Delay1"), std::vector<double>{0.0});
    EXPECT_EQ(kit->Values(channel + ".Delay2"), std::vector<double>{1e9 * rate});
}
