// Audio sources on the offline mixer through the audio manager: playing into the source's dry group
// under FX_UseVol, the manager's scheduled, playing and paused lists, starts on the DSP clock across
// a pause, kit reloads, the disable-audio switch, and sources or clips that go away.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace
{
constexpr int kRate = 48000;

// Index of the first output frame louder than the threshold, or -1.
long FirstSoundingFrame(const std::vector<float>& stereo)
{
    for (std::size_t frame = 0; frame + 1 < stereo.size(); frame += 2)
    {
        if (std::fabs(stereo[frame]) > 1e-3f || std::fabs(stereo[frame + 1]) > 1e-3f)
            return long(frame / 2);
    }
    return -1;
}

// One past the last output frame louder than the threshold, or -1.
long EndOfSound(const std::vector<float>& stereo)
{
    for (std::size_t frame = stereo.size() / 2; frame-- > 0;)
    {
        if (std::fabs(stereo[frame * 2]) > 1e-3f || std::fabs(stereo[frame * 2 + 1]) > 1e-3f)
            return long(frame) + 1;
    }
    return -1;
}

float Peak(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    return peak;
}

bool Listed(const std::vector<AudioSource*>& list, const AudioSource& source)
{
    return std::find(list.begin(), list.end(), &source) != list.end();
}
} // namespace

class AudioSourceOnTheMixer : public AudioClassesTest
{
protected:
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        UseOfflineMixer(kRate, 256);
        manager = &MakeManager();
        manager->AwakeAfterLoad(0);
        ASSERT_TRUE(manager->HasInitializedSystem());
    }

    // A 2D clip of a 440 Hz tone (peak 0.5).
    AudioClip& Tone(int frames)
    {
        AudioClip& clip =
            *static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
        const std::vector<std::uint8_t> wav =
            audiotest::BuildWav(audiotest::Sine(frames, 1, kRate, 440.0f), 1, kRate, kAudioFormatPCM16);
        EXPECT_TRUE(clip.InitWithData(wav.data(), wav.size(), false, false, kAudioClipDecompressOnLoad,
                                      kAudioSoundTypeWAV, kAudioFormatPCM16));
        return clip;
    }

    AudioSource& SourceWith(AudioClip& clip, const char* name = "speaker")
    {
        GameObject& gameObject = *Morvo::CreateGameObject(name);
        EngineString error;
        auto* source =
            static_cast<AudioSource*>(Morvo::AddComponent(gameObject, ClassID::AudioSource, nullptr, &error));
        EXPECT_NE(source, nullptr) << error.CStr();
        source->SetClip(&clip);
        return *source;
    }

    // A source that ignores the listener's pause and plays a hundred short one-shots, taking every
    // voice from sources of lower priority.
    AudioSource& FloodOfOneShots()
    {
        AudioClip& shot = Tone(kRate / 10);
        AudioSource& flood = SourceWith(shot, "flood");
        flood.SetIgnoreListenerPause(true);
        for (int i = 0; i < 100; ++i)
            flood.PlayOneShot(shot, 1.0f);
        return flood;
    }

    std::vector<float> Render(unsigned frames) { return audiotest::Render(manager->GetSystem(), frames); }

    AudioManager* manager = nullptr;
};

TEST_F(AudioSourceOnTheMixer, PlayIsHeardThroughItsDryGroupUnderTheListenerVolumeAndStopSilencesIt)
{
    AudioSource& source = SourceWith(Tone(kRate));
    source.Play();
    EXPECT_TRUE(source.IsPlaying());
    EXPECT_EQ(manager->GetScheduledSourceCount(), 1u);
    manager->Update();
    EXPECT_EQ(manager->GetScheduledSourceCount(), 0u);
    EXPECT_TRUE(Listed(manager->GetPlayingSources(), source));
    AudioKitChannelGroup* parent = nullptr;
    ASSERT_NE(source.GetDryGroup(), nullptr);
    ASSERT_EQ(kAudioOK, source.GetDryGroup()->GetParentGroup(&parent));
    EXPECT_EQ(parent, source.GetWetGroup());
    ASSERT_EQ(kAudioOK, source.GetWetGroup()->GetParentGroup(&parent));
    EXPECT_EQ(parent, manager->GetFXUseVolumeGroup());
    EXPECT_GT(Peak(Render(4800)), 0.25f);

    // The listener volume is FX_UseVol's: at 0 the source is not heard.
    manager->SetListenerVolume(0.0f);
    Render(256); // the volume slides to 0 over 64 frames
    EXPECT_LT(Peak(Render(2400)), 1e-4f);
    manager->SetListenerVolume(1.0f);

    source.Stop();
    EXPECT_FALSE(source.IsPlaying());
    EXPECT_FALSE(Listed(manager->GetPlayingSources(), source));
    EXPECT_LT(Peak(Render(2400)), 1e-4f);
}

TEST_F(AudioSourceOnTheMixer, ScheduledStartsKeepTheirDSPTimeAcrossAPause)
{
    // An absolute DSP time before a pause: the pause moves the start on the kit's clock.
    AudioSource& absolute = SourceWith(Tone(kRate), "absolute");
    absolute.Play(0.1);
    manager->Update();
    EXPECT_TRUE(absolute.HasScheduledStart());
    EXPECT_LT(Peak(Render(2400)), 1e-4f); // 0.05 s: not yet
    manager->SetPause(true);
    EXPECT_TRUE(Listed(manager->GetPausedSources(), absolute));
    EXPECT_LT(Peak(Render(9600)), 1e-4f);
    manager->SetPause(false);
    EXPECT_TRUE(Listed(manager->GetPlayingSources(), absolute));
    EXPECT_DOUBLE_EQ(manager->GetDSPTime(), 0.05);
    // DSP time 0.1 is 2400 frames after the resume: 0.05 s of it remained before the pause.
    const long first = FirstSoundingFrame(Render(9600));
    EXPECT_NEAR(double(first), 2400.0, 8.0);
    absolute.Stop();

    // A negative time is a delay in seconds from the update that applies it.
    AudioSource& delayed = SourceWith(Tone(kRate), "delayed");
    delayed.Play(-0.025);
    manager->Update();
    EXPECT_NEAR(double(FirstSoundingFrame(Render(4800))), 1200.0, 8.0);
}

// A frame that starts many sources lists each once, in the order they were started, whether it
// starts them afresh, again while listed (a restart lists it anew), or while the listener pause
// holds them.
TEST_F(AudioSourceOnTheMixer, AFrameOfManyStartsListsEachSourceOnceInTheOrderStarted)
{
    constexpr int kCount = 24;
    AudioClip& tone = Tone(kRate);
    std::vector<AudioSource*> created;
    for (int i = 0; i < kCount; ++i)
        created.push_back(&SourceWith(tone));
    const std::vector<AudioSource*> reversed(created.rbegin(), created.rend());
    for (AudioSource* source : reversed)
        source->Play();
    manager->Update();
    EXPECT_EQ(manager->GetPlayingSources(), reversed);
    EXPECT_TRUE(manager->GetPausedSources().empty());

    for (AudioSource* source : created)
        source->Play();
    manager->Update();
    EXPECT_EQ(manager->GetPlayingSources(), created);

    manager->SetPause(true);
    for (int i = 0; i < kCount; i += 2)
        created[std::size_t(i)]->Play();
    manager->Update();
    EXPECT_TRUE(manager->GetPlayingSources().empty());
    EXPECT_EQ(manager->GetPausedSources(), created);
}

// Sources started, restarted, stopped and destroyed in any order, with and without updates between:
// the playing list is always the list a plain vector keeps (a start or restart moves the source to
// its end, a stop or destruction takes it out), and the scheduled starts are the sources started
// since the last update and still sounding.
TEST_F(AudioSourceOnTheMixer, TheListsFollowStartsStopsAndDestructionsInAnyOrder)
{
    constexpr int kCount = 12;
    AudioClip& tone = Tone(kRate);
    std::vector<AudioSource*> sources;
    for (int i = 0; i < kCount; ++i)
        sources.push_back(&SourceWith(tone));
    std::vector<AudioSource*> expected;
    std::vector<AudioSource*> scheduled;
    const auto forget = [](std::vector<AudioSource*>& list, AudioSource* source) {
        list.erase(std::remove(list.begin(), list.end(), source), list.end());
    };
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int step = 0; step < 600; ++step)
    {
        const std::uint32_t pick = next(std::uint32_t(sources.size()));
        AudioSource* source = sources[pick];
        switch (next(10))
        {
        case 0:
            manager->Update();
            scheduled.clear();
            break;
        case 1:
            if (sources.size() > kCount / 2)
            {
                forget(expected, source);
                forget(scheduled, source);
                sources.erase(sources.begin() + std::ptrdiff_t(pick));
                DestroyObjectImmediate(source->GetGameObject());
                break;
            }
            [[fallthrough]];
        case 2:
        case 3:
        case 4:
            source->Stop();
            forget(expected, source);
            forget(scheduled, source);
            break;
        default:
            source->Play();
            forget(expected, source);
            expected.push_back(source);
            if (std::find(scheduled.begin(), scheduled.end(), source) == scheduled.end())
                scheduled.push_back(source);
            break;
        }
        ASSERT_EQ(manager->GetPlayingSources(), expected) << "step " << step;
        ASSERT_EQ(manager->GetScheduledSourceCount(), scheduled.size()) << "step " << step;
    }
    EXPECT_TRUE(manager->GetPausedSources().empty());
}

TEST_F(AudioSourceOnTheMixer, ThePauseMovesPlayingSourcesToThePausedListAndBack)
{
    AudioSource& source = SourceWith(Tone(kRate));
    source.Play();
    manager->Update();
    Render(2400);
    manager->SetPause(true);
    EXPECT_FALSE(Listed(manager->GetPlayingSources(), source));
    EXPECT_TRUE(Listed(manager->GetPausedSources(), source));
    EXPECT_FALSE(source.IsPlaying());
    EXPECT_LT(Peak(Render(2400)), 1e-4f);
    // Playing while the manager is paused keeps the source paused and resumes nothing.
    source.Play();
    EXPECT_LT(Peak(Render(2400)), 1e-4f);
    manager->SetPause(false);
    EXPECT_TRUE(Listed(manager->GetPlayingSources(), source));
    EXPECT_TRUE(source.IsPlaying());
    EXPECT_GT(Peak(Render(2400)), 0.25f);
    // Paused sources get no update: one paused by its script stays listed while paused.
    source.Pause();
    EXPECT_FALSE(source.IsPlaying());
    manager->Update();
    EXPECT_FALSE(source.GetChannel().IsNull());
}

TEST_F(AudioSourceOnTheMixer, OnlyAnotherSpeakerModeReloadsTheKitAndStopsEverySource)
{
    AudioSource& source = SourceWith(Tone(kRate));
    source.Play();
    manager->Update();
    manager->SetSpeakerMode(manager->GetSpeakerMode());
    EXPECT_TRUE(source.IsPlaying());
    manager->SetSpeakerMode(kAudioSpeakerModeMono);
    ASSERT_TRUE(manager->HasInitializedSystem());
    EXPECT_FALSE(source.IsPlaying());
    EXPECT_TRUE(manager->GetPlayingSources().empty());
    EXPECT_LT(Peak(Render(2400)), 1e-4f);
    // The source plays again through a dry group made anew (a clip made in memory keeps no bytes
    // to load again from: it gets a new one).
    source.SetClip(&Tone(kRate));
    source.Play();
    manager->Update();
    EXPECT_TRUE(source.IsPlaying());
    EXPECT_GT(Peak(Render(2400)), 0.25f);
}

TEST_F(AudioSourceOnTheMixer, DisabledAudioMakesPlaySilentWhileVolumePauseAndDSPTimeWork)
{
    manager->m_DisableAudio = true;
    AudioSource& source = SourceWith(Tone(kRate));
    LogCapture log;
    source.Play();
    manager->Update();
    EXPECT_FALSE(source.IsPlaying());
    EXPECT_TRUE(manager->GetPlayingSources().empty());
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_LT(Peak(Render(4800)), 1e-4f);
    EXPECT_DOUBLE_EQ(manager->GetDSPTime(), 0.1);
    manager->SetListenerVolume(0.25f);
    EXPECT_FLOAT_EQ(manager->GetListenerVolume(), 0.25f);
    manager->SetPause(true);
    Render(4800);
    EXPECT_DOUBLE_EQ(manager->GetDSPTime(), 0.1);
}

TEST_F(AudioSourceOnTheMixer, EndedDisabledAndDestroyedSourcesLeaveTheLists)
{
    // A clip that ends: the next update drops the channel and the source leaves the lists.
    AudioSource& shortOne = SourceWith(Tone(kRate / 20), "short");
    shortOne.Play();
    manager->Update();
    Render(4800);
    manager->Update();
    EXPECT_FALSE(shortOne.IsPlaying());
    EXPECT_TRUE(shortOne.GetChannel().IsNull());
    EXPECT_FALSE(Listed(manager->GetPlayingSources(), shortOne));

    // A disabled source warns with itself as the entry's object and plays nothing.
    AudioSource& disabled = SourceWith(Tone(kRate), "disabled");
    disabled.SetEnabled(false);
    {
        LogCapture log;
        disabled.Play();
        EXPECT_TRUE(log.Contains("Can not play a disabled audio source"));
    }
    EXPECT_FALSE(disabled.IsPlaying());

    // A source destroyed while playing, and one whose clip is destroyed: the lists hold neither,
    // mixing and updates go on.
    AudioClip& doomedClip = Tone(kRate);
    AudioSource& orphan = SourceWith(doomedClip, "orphan");
    AudioSource& doomed = SourceWith(Tone(kRate), "doomed");
    orphan.Play();
    doomed.Play();
    manager->Update();
    DestroyObjectImmediate(doomed.GetGameObject());
    EXPECT_EQ(manager->GetPlayingSources().size(), 1u);
    DestroyObjectImmediate(&doomedClip);
    manager->Update();
    Render(2400);
    EXPECT_FALSE(orphan.IsPlaying());
    orphan.Play(); // its clip is gone: nothing to play
    manager->Update();
    EXPECT_FALSE(orphan.IsPlaying());
    EXPECT_TRUE(manager->GetPlayingSources().empty());
}

// Deactivating the game object stops the source and lets its groups go; activated again, Play
// builds them anew and is heard. Mode 1 (the toggle a level load sends) leaves the source alone.
TEST_F(AudioSourceOnTheMixer, DeactivationStopsTheSourceAndReleasesItsGroupsExceptInModeOne)
{
    AudioSource& source = SourceWith(Tone(kRate));
    source.SetPlayOnAwake(false);
    source.Play();
    manager->Update();
    ASSERT_NE(source.GetDryGroup(), nullptr);

    source.Deactivate(1);
    EXPECT_TRUE(source.IsPlaying());
    EXPECT_NE(source.GetDryGroup(), nullptr);
    EXPECT_NE(source.GetWetGroup(), nullptr);
    EXPECT_GT(Peak(Render(2400)), 0.25f);

    source.GetGameObject()->Deactivate(Morvo::kNormalDeactivate);
    EXPECT_FALSE(source.IsPlaying());
    EXPECT_EQ(source.GetDryGroup(), nullptr);
    EXPECT_EQ(source.GetWetGroup(), nullptr);
    EXPECT_LT(Peak(Render(2400)), 1e-4f);
    manager->Update();
    EXPECT_FALSE(Listed(manager->GetPlayingSources(), source));

    source.GetGameObject()->Activate();
    source.Play();
    manager->Update();
    EXPECT_TRUE(source.IsPlaying());
    AudioKitChannelGroup* parent = nullptr;
    ASSERT_NE(source.GetDryGroup(), nullptr);
    ASSERT_EQ(kAudioOK, source.GetDryGroup()->GetParentGroup(&parent));
    EXPECT_EQ(parent, source.GetWetGroup());
    EXPECT_GT(Peak(Render(2400)), 0.25f);
}

TEST_F(AudioSourceOnTheMixer, ScheduledStartAndEndLandOnTheirDSPFramesAcrossAPause)
{
    AudioSource& source = SourceWith(Tone(kRate));
    source.Play();
    source.SetScheduledStartTime(0.05); // frame 2400
    source.SetScheduledEndTime(0.15);   // frame 7200
    manager->Update();
    std::vector<float> out = Render(1200);
    manager->SetPause(true);
    Render(4800); // paused: the DSP clock runs on, the schedule moves with it
    manager->SetPause(false);
    const std::vector<float> rest = Render(9600);
    out.insert(out.end(), rest.begin(), rest.end());
    // On the script's DSP time (paused time left out): start at 2400, end at 7200.
    EXPECT_NEAR(double(FirstSoundingFrame(out)), 2400.0, 2.0);
    EXPECT_NEAR(double(EndOfSound(out)), 7200.0, 2.0);
}

// The DSP time goes on across a kit reload while the kit's clock starts again: a start and an end
// set on the DSP time after the reload land where that time says.
TEST_F(AudioSourceOnTheMixer, ScheduledStartAndEndLandOnTheirDSPFramesAfterAKitReload)
{
    Render(4800);
    manager->SetOutputSampleRate(kRate);
    ASSERT_TRUE(manager->HasInitializedSystem());
    const double now = manager->GetDSPTime();
    EXPECT_DOUBLE_EQ(now, 0.1);
    AudioSource& source = SourceWith(Tone(kRate));
    source.Play();
    source.SetScheduledStartTime(now + 0.05);
    source.SetScheduledEndTime(now + 0.15);
    manager->Update();
    const std::vector<float> out = Render(9600);
    EXPECT_NEAR(double(FirstSoundingFrame(out)), 2400.0, 2.0);
    EXPECT_NEAR(double(EndOfSound(out)), 7200.0, 2.0);
}

TEST_F(AudioSourceOnTheMixer, TimeOutputDataAndSpectrumOfAPlayingSine)
{
    AudioSource& source = SourceWith(Tone(kRate));
    source.Play();
    manager->Update();
    std::vector<float> wave(1024, 0.0f);
    source.GetOutputData(wave.data(), int(wave.size()), 0); // starts recording
    Render(4800);
    EXPECT_NEAR(source.GetTime(), 0.1f, 0.002f);
    EXPECT_NEAR(double(source.GetTimeSamples()), 4800.0, 2.0);
    source.GetOutputData(wave.data(), int(wave.size()), 0);
    EXPECT_NEAR(Peak(std::vector<float>(wave.begin(), wave.end())), 0.5f, 0.02f);
    std::vector<float> spectrum(1024, 0.0f);
    source.GetSpectrumData(spectrum.data(), int(spectrum.size()), 0, kAudioFFTWindowHanning);
    // 440 Hz in bins of 24000 / 1024 Hz.
    const long loudest = long(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
    EXPECT_NEAR(double(loudest), 440.0 / (24000.0 / 1024.0), 1.0);
    source.SetTime(0.5f);
    EXPECT_NEAR(source.GetTime(), 0.5f, 0.001f);
}

TEST_F(AudioSourceOnTheMixer, ASourceIgnoringTheListenerPausePlaysOn)
{
    AudioSource& source = SourceWith(Tone(kRate));
    source.SetIgnoreListenerPause(true);
    source.Play();
    manager->Update();
    manager->SetPause(true);
    EXPECT_TRUE(source.IsPlaying());
    EXPECT_GT(Peak(Render(2400)), 0.25f);
    AudioSource& other = SourceWith(Tone(kRate), "other");
    other.SetIgnoreListenerPause(true);
    other.Play();
    manager->Update();
    EXPECT_TRUE(other.IsPlaying());
    manager->SetPause(false);
}

// One-shots pause and resume with the listener; a source with nothing but one-shots resumes them
// without starting its own clip, whether they began before the pause or during it.
TEST_F(AudioSourceOnTheMixer, OneShotsPauseAndResumeWithTheListenerWithoutStartingTheClip)
{
    AudioClip& clip = Tone(kRate);
    AudioSource& before = SourceWith(clip, "before");
    before.PlayOneShot(clip, 1.0f);
    manager->Update();
    EXPECT_GT(Peak(Render(2400)), 0.25f);
    manager->SetPause(true);
    EXPECT_LT(Peak(Render(2400)), 1e-4f);
    AudioSource& during = SourceWith(clip, "during");
    during.PlayOneShot(clip, 1.0f);
    manager->Update();
    EXPECT_LT(Peak(Render(2400)), 1e-4f);

    manager->SetPause(false);
    for (AudioSource* source : {&before, &during})
    {
        EXPECT_TRUE(source->GetChannel().IsNull()) << source->GetGameObject()->GetName();
        EXPECT_EQ(source->GetOneShotCount(), 1u);
        EXPECT_TRUE(Listed(manager->GetPlayingSources(), *source));
    }
    EXPECT_GT(Peak(Render(2400)), 0.25f);

    // A source that ignores the listener pause keeps its one-shots going.
    before.Stop();
    during.Stop();
    before.SetIgnoreListenerPause(true);
    before.PlayOneShot(clip, 1.0f);
    manager->SetPause(true);
    EXPECT_GT(Peak(Render(2400)), 0.25f);
}

namespace
{
// A script clip whose samples are a constant and whose position callback, when armed, destroys a
// game object or pauses the listener (only on the test's thread, where a script's callback may).
GameObject* g_DestroyedByPositionCallback = nullptr;
bool g_PositionCallbackPausesListener = false;
std::thread::id g_TestThread;
const AudioClipScriptCallbacks kDestroyingPositionCallbacks = {
    [](const AudioClipScriptCall&, float* data, int count, bool) {
        std::fill(data, data + count, 0.25f);
        return true;
    },
    [](const AudioClipScriptCall&, int) {
        if (std::this_thread::get_id() == g_TestThread)
        {
            if (GameObject* doomed = std::exchange(g_DestroyedByPositionCallback, nullptr))
                DestroyObjectImmediate(doomed);
            if (std::exchange(g_PositionCallbackPausesListener, false))
                AudioManager::Get()->SetPause(true);
        }
        return true;
    },
};
} // namespace

// The resume restarts a paused source whose voice a flood of one-shots took; the restart runs its
// script clip's position callback, which destroys that source or the one after it in the paused
// list. The resume goes on with what remains.
TEST_F(AudioSourceOnTheMixer, AResumeOutlivesAPositionCallbackThatDestroysPausedSources)
{
    SetAudioClipScriptCallbacks(kDestroyingPositionCallbacks);
    g_TestThread = std::this_thread::get_id();
    for (const bool destroyItself : {true, false})
    {
        SCOPED_TRACE(destroyItself ? "the callback destroys its own source" : "it destroys the next source");
        AudioClip& scriptClip =
            *static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_TRUE(scriptClip.CreateUserSound("script", kRate, 1, kRate, false, true));
        AudioSource& scripted = SourceWith(scriptClip, "scripted");
        AudioSource& next = SourceWith(Tone(kRate), "next");
        scripted.SetPriority(255); // the first voice taken
        next.SetPriority(0);       // never taken
        scripted.Play();
        next.Play();
        manager->Update();
        manager->SetPause(true);
        ASSERT_EQ(manager->GetPausedSources(), (std::vector<AudioSource*>{&scripted, &next}));

        AudioSource& flood = FloodOfOneShots();
        bool paused = false;
        ASSERT_NE(scripted.GetChannel().GetPaused(&paused), kAudioOK) << "its voice was taken";

        const std::int32_t scriptedID = scripted.GetInstanceID();
        const std::int32_t nextID = next.GetInstanceID();
        g_DestroyedByPositionCallback = destroyItself ? scripted.GetGameObject() : next.GetGameObject();
        {
            LogCapture log;
            manager->SetPause(false);
            EXPECT_EQ(log.Count(), 0u) << "nothing is played that went";
        }
        EXPECT_EQ(g_DestroyedByPositionCallback, nullptr) << "the restart ran the callback";
        AudioSource* survivor = static_cast<AudioSource*>(FindObjectByInstanceID(destroyItself ? nextID : scriptedID));
        ASSERT_NE(survivor, nullptr);
        EXPECT_EQ(FindObjectByInstanceID(destroyItself ? scriptedID : nextID), nullptr);
        EXPECT_TRUE(survivor->IsPlaying());
        EXPECT_EQ(manager->GetPlayingSources(), (std::vector<AudioSource*>{&flood, survivor}));
        DestroyObjectImmediate(survivor->GetGameObject());
        DestroyObjectImmediate(flood.GetGameObject());
    }
    SetAudioClipScriptCallbacks({});
}

// The resume restarts a paused source whose voice was taken, and its script clip's position callback
// pauses the listener again: the restarted source and the one-shots of another source stay silent,
// and the next resume brings both back.
TEST_F(AudioSourceOnTheMixer, AListenerPausedAgainDuringTheResumeKeepsEverySoundPaused)
{
    SetAudioClipScriptCallbacks(kDestroyingPositionCallbacks);
    g_TestThread = std::this_thread::get_id();
    AudioClip& scriptClip =
        *static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(scriptClip.CreateUserSound("script", kRate, 1, kRate, false, true));
    AudioSource& scripted = SourceWith(scriptClip, "scripted");
    scripted.SetPriority(255); // the first voice taken
    AudioClip& longTone = Tone(kRate);
    AudioSource& shots = SourceWith(longTone, "shots");
    shots.SetPriority(0);
    shots.PlayOneShot(longTone, 1.0f);
    scripted.Play();
    manager->Update();
    manager->SetPause(true);

    AudioSource& flood = FloodOfOneShots();
    bool paused = false;
    ASSERT_NE(scripted.GetChannel().GetPaused(&paused), kAudioOK) << "its voice was taken";

    g_PositionCallbackPausesListener = true;
    manager->SetPause(false);
    EXPECT_FALSE(g_PositionCallbackPausesListener) << "the restart ran the callback";
    EXPECT_TRUE(manager->GetPause());
    EXPECT_TRUE(Listed(manager->GetPausedSources(), scripted)) << "the restarted source waits with the rest";
    paused = false;
    EXPECT_EQ(scripted.GetChannel().GetPaused(&paused), kAudioOK);
    EXPECT_TRUE(paused);
    Render(kRate / 5); // the flood, which ignores the pause, runs out
    manager->Update();
    EXPECT_LT(Peak(Render(2400)), 1e-4f) << "nothing plays while the listener is paused";

    manager->SetPause(false);
    EXPECT_GT(Peak(Render(2400)), 0.25f);
    EXPECT_TRUE(scripted.IsPlaying());
    EXPECT_EQ(shots.GetOneShotCount(), 1u);
    SetAudioClipScriptCallbacks({});
}

// A source its script paused, before the listener pause or during it, stays paused when the
// listener resumes; its script's Play resumes it.
TEST_F(AudioSourceOnTheMixer, ASourceItsScriptPausedStaysPausedWhenTheListenerResumes)
{
    AudioSource& before = SourceWith(Tone(kRate), "before");
    AudioSource& during = SourceWith(Tone(kRate), "during");
    before.Play();
    before.Pause();
    during.Play();
    manager->Update();
    manager->SetPause(true);
    during.Pause();
    manager->SetPause(false);
    for (AudioSource* source : {&before, &during})
    {
        EXPECT_FALSE(source->IsPlaying()) << source->GetGameObject()->GetName();
        EXPECT_TRUE(Listed(manager->GetPausedSources(), *source));
    }
    EXPECT_LT(Peak(Render(2400)), 1e-4f);
    before.Play();
    EXPECT_TRUE(before.IsPlaying());
    EXPECT_GT(Peak(Render(2400)), 0.25f);
}

// A clip destroyed in the frame its one-shots started: they fall silent, their records go at the
// next update, and the source plays the one-shots of another clip as before.
TEST_F(AudioSourceOnTheMixer, OneShotsOfAClipDestroyedInTheirFrameFallSilentAndTheSourceGoesOn)
{
    AudioClip& doomed = Tone(kRate);
    AudioSource& source = SourceWith(doomed, "shooter");
    for (int i = 0; i < 3; ++i)
        source.PlayOneShot(doomed, 1.0f);
    EXPECT_EQ(source.GetOneShotCount(), 3u);
    DestroyObjectImmediate(&doomed);
    manager->Update();
    EXPECT_LT(Peak(Render(2400)), 1e-4f);
    manager->Update();
    EXPECT_EQ(source.GetOneShotCount(), 0u);
    AudioClip& next = Tone(kRate);
    source.PlayOneShot(next, 1.0f);
    manager->Update();
    EXPECT_GT(Peak(Render(2400)), 0.25f);
    source.Stop();
    DestroyObjectImmediate(source.GetGameObject());
    DestroyObjectImmediate(&next);
}

// Pitches and positions a script may set, however odd: refused values leave the voice as it was, a
// zero pitch holds it silent, and a position past the end of the clip is refused.
TEST_F(AudioSourceOnTheMixer, OddPitchesAndPositionsPastTheEndKeepTheMixFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        float pitch;
        float time;              // seconds; below 0: left alone
        std::uint32_t timeSamples; // used when time is left alone and this is not 0
        bool heard;
    };
    const Case cases[] = {{"pitchNaN", nan, -1.0f, 0, true},         {"pitchZero", 0.0f, -1.0f, 0, false},
                          {"pitchMinusInf", -inf, -1.0f, 0, true},    {"pitchPlusInf", inf, -1.0f, 0, true},
                          {"pitchNegative", -2.0f, -1.0f, 0, true},   {"pitchHuge", 1e30f, -1.0f, 0, true},
                          {"timePastTheEnd", 1.0f, 5.0f, 0, true},    {"timeInf", 1.0f, inf, 0, true},
                          {"timeSamplesPastTheEnd", 1.0f, -1.0f, 4000000000u, true}};
    AudioClip& clip = Tone(kRate / 10);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioSource& source = SourceWith(clip, c.name);
        source.SetLoop(true);
        source.Play();
        source.SetPitch(c.pitch);
        if (c.time >= 0.0f)
            source.SetTime(c.time);
        else if (c.timeSamples != 0)
            source.SetTimeSamples(c.timeSamples);
        manager->Update();
        const std::vector<float> out = Render(4800);
        for (float sample : out)
            ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) <= 1.0f) << sample;
        EXPECT_EQ(c.heard, Peak(out) > 0.1f) << Peak(out);
        EXPECT_TRUE(std::isfinite(source.GetPitch()));
        EXPECT_TRUE(std::isfinite(source.GetTime()));
        DestroyObjectImmediate(source.GetGameObject());
    }
    DestroyObjectImmediate(&clip);
}
