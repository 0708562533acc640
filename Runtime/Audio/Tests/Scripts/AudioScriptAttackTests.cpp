// Games that misbehave on the audio path: filters that reach for engine objects from the mixing
// thread or take their time there while the main thread disables and destroys them, and clip
// callbacks that destroy their own clip or its source in the middle of the engine's call.
#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Audio/ScriptFilters.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/Support/ScriptAudioFixture.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

using namespace scriptaudio;

namespace
{
// Keeps the main thread's frames going until the condition holds or two seconds pass.
bool RunFramesUntil(AudioManager& manager, const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        manager.Update();
        Thread::SleepSeconds(0.001);
    }
    return true;
}

std::string ReadStaticString(const char* className, const char* field)
{
    MonoClass* klass = ScriptClass(className);
    MonoString* value = nullptr;
    MONO(mono_field_static_get_value)(MONO(mono_class_vtable)(MONO(mono_domain_get)(), klass),
                                      MONO(mono_class_get_field_from_name)(klass, field), &value);
    return value != nullptr ? EngineStringFromManaged(value).CStr() : "";
}
} // namespace

TEST_F(ScriptFilterTest, EngineCallsFromTheMixingThreadAreRefusedAndTheMixGoesOn)
{
    StartKit(kAudioOutputNoSound);
    Morvo::GameObject& ear = Ear();
    const std::int32_t earID = ear.GetInstanceID();
    MonoBehaviour& trespasser = AddScript(ear, "Trespasser");
    PlayTone();
    const int before = ReadStaticInt("Trespasser", "Blocks");
    EXPECT_TRUE(RunFramesUntil(*manager, [&] { return ReadStaticInt("Trespasser", "Blocks") - before >= 8; }));
    manager->CloseAudioSystem();
    const int blocks = ReadStaticInt("Trespasser", "Blocks");
    EXPECT_EQ(ReadStaticInt("Trespasser", "Other"), 0) << "every reach raised the refusal";
    EXPECT_EQ(ReadStaticInt("Trespasser", "Refused"), 6 * blocks);
    EXPECT_NE(ReadStaticString("Trespasser", "LastMessage").find("can only be called from the main thread"),
              std::string::npos);
    EXPECT_EQ(FindObjectByInstanceID(earID), &ear);
    EXPECT_TRUE(trespasser.GetEnabled());
    EXPECT_EQ(manager->GetListenerVolume(), 1.0f);
}

// The main thread disables a slow filter, destroys its listener and then its game object while the
// mixing thread is inside a block of it: the block finishes on its own, and no block begins on
// anything destroyed.
TEST_F(ScriptFilterTest, ASlowFilterIsDisabledAndDestroyedWhileTheMixerRunsIt)
{
    StartKit(kAudioOutputNoSound);
    Morvo::GameObject& ear = Ear();
    MonoBehaviour& dawdler = AddScript(ear, "Dawdler");
    AddScript(ear, "Doubler");
    PlayTone();
    ScriptFilterDSP* filter = ScriptFilterDSP::FindForBehaviour(dawdler.GetInstanceID());
    ASSERT_NE(filter, nullptr);
    const auto inBlock = [&] { return filter->IsInCallback(); };
    ASSERT_TRUE(RunFramesUntil(*manager, inBlock));
    dawdler.SetEnabled(false);
    dawdler.SetEnabled(true);
    ASSERT_TRUE(RunFramesUntil(*manager, inBlock));
    DestroyObjectImmediate(ear.QueryComponent<AudioListener>());
    AudioListener* listener = static_cast<AudioListener*>(
        Morvo::AddComponent(ear, ClassID::AudioListener, nullptr, nullptr));
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(RunFramesUntil(*manager, inBlock));
    DestroyObjectImmediate(&ear);
    // The block under way ends on its own (its script may not have counted it yet when the game
    // object went, so the count is taken once it is over: a block takes 50 ms).
    Thread::SleepSeconds(0.1);
    EXPECT_TRUE(RunFramesUntil(
        *manager, [] { return ReadStaticInt("Dawdler", "Ended") == ReadStaticInt("Dawdler", "Began"); }))
        << "the block under way ends on its own";
    const int began = ReadStaticInt("Dawdler", "Began");
    Thread::SleepSeconds(0.2);
    EXPECT_EQ(ReadStaticInt("Dawdler", "Began"), began) << "no block began after";
    manager->CloseAudioSystem();
}

// A filter that holds its block keeps no audio call of the main thread waiting: volumes, a new
// voice, a stopped one and the filter's own behaviour destroyed, all while the block is held. Let
// go, the block ends, no other begins on the destroyed behaviour and the mix goes on.
TEST_F(ScriptFilterTest, AHeldFilterKeepsNoAudioCallOfTheMainThreadWaiting)
{
    StartKit(kAudioOutputNoSound);
    CallStatic("Holder", "Shut");
    Morvo::GameObject& ear = Ear();
    MonoBehaviour& holder = AddScript(ear, "Holder");
    AddScript(ear, "Doubler");
    AudioKitChannel tone = PlayTone();
    ASSERT_TRUE(RunFramesUntil(*manager, [] { return ReadStaticInt("Holder", "Began") >= 1; }));

    manager->SetListenerVolume(0.5f);
    EXPECT_EQ(kAudioOK, tone.SetVolume(0.5f));
    AudioKitChannel second = PlayTone();
    EXPECT_EQ(kAudioOK, tone.Stop());
    manager->Update();
    DestroyObjectImmediate(&holder);
    EXPECT_EQ(ReadStaticInt("Holder", "Ended"), 0) << "the calls above waited for the held block";

    CallStatic("Holder", "LetGo");
    EXPECT_TRUE(RunFramesUntil(*manager, [] { return ReadStaticInt("Holder", "Ended") == 1; }));
    const int doubled = ReadStaticInt("Doubler", "Blocks");
    EXPECT_TRUE(RunFramesUntil(*manager, [&] { return ReadStaticInt("Doubler", "Blocks") >= doubled + 4; }))
        << "the mix goes on";
    EXPECT_EQ(ReadStaticInt("Holder", "Began"), 1) << "no block began on the destroyed behaviour";
    second.Stop();
    manager->CloseAudioSystem();
}

// A streamed clip's reader that holds its read keeps no audio call of the main thread waiting:
// volumes, a frame's update, a new voice and the clip itself destroyed, all while the read is held.
// Let go, the read ends, the destroyed clip is read no more and the mix goes on.
TEST_F(ScriptClipTest, AHeldClipReaderKeepsNoAudioCallOfTheMainThreadWaiting)
{
    StartKit(kAudioOutputNoSound);
    Ear();
    AudioSource& source = AddSource(Speaker());
    AudioClip& clip = Adopt(CallStatic("HeldClip", "Make"));
    source.SetClip(&clip);
    source.Play();
    ASSERT_TRUE(RunFramesUntil(*manager, [] { return ReadStaticInt("HeldClip", "Began") >= 1; }));

    manager->SetListenerVolume(0.5f);
    source.SetVolume(0.5f);
    manager->Update();
    AudioKitChannel tone = PlayTone();
    DestroyObjectImmediate(&clip);
    manager->Update();
    EXPECT_EQ(ReadStaticInt("HeldClip", "Ended"), 0) << "the calls above waited for the held read";

    CallStatic("HeldClip", "LetGo");
    EXPECT_TRUE(RunFramesUntil(*manager, [] { return ReadStaticInt("HeldClip", "Ended") == 1; }));
    const double dspTime = manager->GetDSPTime();
    EXPECT_TRUE(RunFramesUntil(*manager, [&] { return manager->GetDSPTime() > dspTime + 0.05; }))
        << "the mix goes on";
    EXPECT_EQ(ReadStaticInt("HeldClip", "Began"), 1) << "the destroyed clip is read no more";
    EXPECT_FALSE(source.IsPlaying());
    tone.Stop();
    manager->CloseAudioSystem();
}

// Scripts on the audio threads may read the DSP time (a filter's block, a streamed clip's reader)
// while the main thread pauses and resumes; a script's own thread is refused as for every engine call.
TEST_F(ScriptClipTest, AudioCallbacksReadTheDSPTimeAndOtherScriptThreadsAreRefused)
{
    StartKit(kAudioOutputNoSound);
    Morvo::GameObject& ear = Ear();
    AddScript(ear, "DspClock");
    AudioClip& clip = Adopt(CallStatic("DspClock", "MakeClip"));
    AudioSource& source = AddSource(Speaker());
    source.SetClip(&clip);
    source.Play();
    for (int round = 0; round < 3; ++round)
    {
        const int reads = ReadStaticInt("DspClock", "Reads");
        ASSERT_TRUE(RunFramesUntil(*manager, [&] { return ReadStaticInt("DspClock", "Reads") - reads >= 4; }));
        manager->SetPause(round % 2 == 0);
    }
    EXPECT_TRUE(RunFramesUntil(*manager, [&] { return ReadStaticInt("DspClock", "ClipReads") > 0; }));
    manager->CloseAudioSystem();
    EXPECT_EQ(ReadStaticInt("DspClock", "Refused"), 0);
    EXPECT_EQ(ReadStaticInt("DspClock", "WentBack"), 0);
    EXPECT_GT(ReadStaticInt("DspClock", "LastMs"), 0);
    EXPECT_LE(ReadStaticInt("DspClock", "LastMs"), int(manager->GetDSPTime() * 1000.0));
    MonoObject* answer = CallStatic("DspClock", "ReadOnAThread");
    EXPECT_EQ(std::string(EngineStringFromManaged(reinterpret_cast<MonoString*>(answer)).CStr()),
              "AudioSettings.get_dspTime can only be called from the main thread.");
}

namespace
{
// Where a clip callback strikes: what it destroys and the engine call it runs in.
struct WreckCase
{
    const char* name;
    bool stream;
    enum Victim { kClip, kSourceObject } victim;
    enum Trigger { kPlay, kSetTimeSamples, kReload } trigger;
};
} // namespace

TEST_F(ScriptClipTest, ClipCallbacksThatDestroyTheirClipOrItsSourceAtOnceLeaveTheEngineWhole)
{
    const WreckCase cases[] = {
        {"the stream's position callback destroys its clip in Play", true, WreckCase::kClip, WreckCase::kPlay},
        {"the stream's position callback destroys its source in Play", true, WreckCase::kSourceObject, WreckCase::kPlay},
        {"the stream's position callback destroys its clip when moved", true, WreckCase::kClip,
         WreckCase::kSetTimeSamples},
        {"the stream's position callback destroys its source when moved", true, WreckCase::kSourceObject,
         WreckCase::kSetTimeSamples},
        {"the sample's reader destroys its clip when read again", false, WreckCase::kClip, WreckCase::kReload},
        {"the sample's reader destroys its source when read again", false, WreckCase::kSourceObject,
         WreckCase::kReload},
    };
    StartKit(kAudioOutputOffline);
    Ear();
    for (const WreckCase& wreck : cases)
    {
        SCOPED_TRACE(wreck.name);
        CallStatic("ClipWrecker", "Reset");
        ManagedBool stream = wreck.stream ? 1 : 0;
        AudioClip& clip = Adopt(CallStatic("ClipWrecker", "Make", &stream));
        const std::int32_t clipID = clip.GetInstanceID();
        Morvo::GameObject& speaker = Speaker();
        const std::int32_t speakerID = speaker.GetInstanceID();
        AudioSource& source = AddSource(speaker);
        source.SetClip(&clip);
        if (wreck.trigger != WreckCase::kPlay)
            source.Play();
        MonoObject* victim = wreck.victim == WreckCase::kClip ? WrapperForObject(&clip) : WrapperForObject(&speaker);
        CallStatic("ClipWrecker", "Aim", victim);
        switch (wreck.trigger)
        {
        case WreckCase::kPlay: source.Play(); break;
        case WreckCase::kSetTimeSamples: source.SetTimeSamples(1000); break;
        case WreckCase::kReload: manager->ReloadAudioSystem(); break;
        }
        const std::int32_t victimID = wreck.victim == WreckCase::kClip ? clipID : speakerID;
        EXPECT_EQ(FindObjectByInstanceID(victimID), nullptr) << "the callback ran and destroyed its victim";
        if (Object* alive = FindObjectByInstanceID(speakerID))
        {
            AudioSource* kept = static_cast<Morvo::GameObject*>(alive)->QueryComponent<AudioSource>();
            ASSERT_NE(kept, nullptr);
            kept->Play();
            EXPECT_FALSE(kept->IsPlaying()) << "a source without its clip has nothing to play";
        }
        audiotest::Render(manager->GetSystem(), 1024);
        EXPECT_EQ(Peak(audiotest::Render(manager->GetSystem(), 1024)), 0.0f);
        // Nothing of the clip stays in the kit once the clip is gone: a sound made while its
        // reader destroyed the clip went with it.
        if (Object* clipLeft = FindObjectByInstanceID(clipID))
            DestroyObjectImmediate(clipLeft);
        int sounds = -1;
        ASSERT_EQ(AudioKitGetSoundCount(manager->GetSystem(), &sounds), kAudioOK);
        EXPECT_EQ(sounds, 0);
    }
}

// A streamed clip's position callback runs inside the engine's Play or time setter and there
// changes a setting that closes and opens the kit again, while the kit's own thread mixes: the kit
// closes (nothing hangs), and the source plays the clip again afterwards.
TEST_F(ScriptClipTest, AClipCallbackThatReloadsTheKitMidCallLeavesItRunning)
{
    StartKit(kAudioOutputNoSound);
    Ear();
    const char* const settings[] = {"output rate", "speaker mode", "DSP buffer size"};
    for (int setting = 0; setting < 3; ++setting)
    {
        for (const bool moveTime : {false, true})
        {
            SCOPED_TRACE(std::string(settings[setting]) + (moveTime ? ", time moved" : ", Play"));
            AudioClip& clip = Adopt(CallStatic("ClipReloader", "Make"));
            AudioSource& source = AddSource(Speaker());
            source.SetClip(&clip);
            if (moveTime)
                source.Play();
            CallStatic("ClipReloader", "Aim", &setting);
            const double before = manager->GetDSPTime();
            if (moveTime)
                source.SetTimeSamples(1000);
            else
                source.Play();
            EXPECT_GT(ReadStaticInt("ClipReloader", "Moves"), 0);
            EXPECT_EQ(ReadStaticInt("ClipReloader", "Setting"), -1) << "the callback changed its setting";
            ASSERT_TRUE(manager->HasInitializedSystem());
            source.Play();
            EXPECT_TRUE(source.IsPlaying());
            EXPECT_TRUE(RunFramesUntil(*manager, [&] { return manager->GetDSPTime() > before + 0.02; }));
            source.Stop();
        }
    }
    manager->CloseAudioSystem();
}

// A sample clip's reader changes a setting that closes and opens the kit again while the clip is
// being made (the kit's own thread mixing meanwhile): the clip comes out with one sound, plays, and
// leaves nothing in the kit when it goes.
TEST_F(ScriptClipTest, ASampleReaderThatReloadsTheKitWhileTheClipIsMadeLeavesOneSound)
{
    StartKit(kAudioOutputNoSound);
    Ear();
    for (int setting = 0; setting < 3; ++setting)
    {
        SCOPED_TRACE(setting);
        CallStatic("ClipReloader", "Aim", &setting);
        AudioClip& clip = Adopt(CallStatic("ClipReloader", "MakeSample"));
        EXPECT_EQ(ReadStaticInt("ClipReloader", "Setting"), -1) << "the reader changed its setting";
        EXPECT_EQ(ReadStaticInt("ClipReloader", "Reads"), 2) << "and read again for the load in the middle";
        ASSERT_TRUE(manager->HasInitializedSystem());
        int sounds = -1;
        ASSERT_EQ(AudioKitGetSoundCount(manager->GetSystem(), &sounds), kAudioOK);
        EXPECT_EQ(sounds, 1) << "the clip's one sound";
        AudioSource& source = AddSource(Speaker());
        source.SetClip(&clip);
        source.Play();
        EXPECT_TRUE(source.IsPlaying());
        DestroyObjectImmediate(source.GetGameObject());
        DestroyObjectImmediate(&clip);
        ASSERT_EQ(AudioKitGetSoundCount(manager->GetSystem(), &sounds), kAudioOK);
        EXPECT_EQ(sounds, 0) << "nothing of the clip stays in the kit";
    }
    manager->CloseAudioSystem();
}

// A streamed clip's position callback drives the source that is moving it, inside the engine's Play
// or time setter: the engine stays whole, the mix finite, and the source plays a clip afterwards.
TEST_F(ScriptClipTest, ClipCallbacksThatDriveTheirSourceMidCallLeaveItPlayable)
{
    StartKit(kAudioOutputOffline);
    Ear();
    AudioClip& other = MakeRamp(48000, false);
    const char* const actions[] = {"clears the clip",  "swaps the clip",   "stops",  "plays",
                                   "moves the time",   "fires a one-shot", "toggles the loop",
                                   "pauses",           "destroys the source", "ends it in the past"};
    for (int action = 0; action < int(std::size(actions)); ++action)
    {
        for (const bool moveTime : {false, true})
        {
            SCOPED_TRACE(std::string(actions[action]) + (moveTime ? ", time moved" : ", Play"));
            AudioClip& clip = Adopt(CallStatic("ClipMeddler", "Make"));
            Morvo::GameObject& speaker = Speaker();
            AudioSource& source = AddSource(speaker);
            const std::int32_t sourceID = source.GetInstanceID();
            source.SetClip(&clip);
            if (moveTime)
                source.Play();
            CallStatic("ClipMeddler", "Aim", WrapperForObject(&source), WrapperForObject(&other), &action);
            if (moveTime)
                source.SetTimeSamples(1000);
            else
                source.Play();
            EXPECT_EQ(ReadStaticInt("ClipMeddler", "Action"), -1) << "the callback ran";
            for (int block = 0; block < 4; ++block)
            {
                manager->Update();
                for (float sample : audiotest::Render(manager->GetSystem(), 512))
                    ASSERT_TRUE(std::isfinite(sample));
            }
            if (FindObjectByInstanceID(sourceID) == nullptr)
                continue;
            source.Stop();
            source.SetClip(&other);
            source.Play();
            audiotest::Render(manager->GetSystem(), 512);
            EXPECT_GT(Peak(audiotest::Render(manager->GetSystem(), 2048)), 0.0f) << "the source plays again";
            source.Stop();
        }
    }
}

namespace
{
std::vector<float> FloatArray(MonoObject* array)
{
    auto* managed = reinterpret_cast<MonoArray*>(array);
    std::vector<float> values(managed != nullptr ? ManagedArrayLength(managed) : 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = *reinterpret_cast<float*>(MONO(mono_array_addr_with_size)(managed, sizeof(float), i));
    return values;
}

std::string ManagedText(MonoObject* text)
{
    return text != nullptr ? EngineStringFromManaged(reinterpret_cast<MonoString*>(text)).CStr() : "";
}
} // namespace

// Non-finite, negative and absurd settings, times and schedules from a script: the source keeps no
// NaN setting (NaN is refused with an error), the mix stays finite, and the source still plays its
// clip afterwards.
TEST_F(ScriptClipTest, BadNumbersFromAScriptLeaveTheSourceFiniteAndTheMixRunning)
{
    StartKit(kAudioOutputOffline);
    Ear();
    AudioClip& clip = MakeRamp(48000, false);
    AudioSource& source = AddSource(Speaker());
    const char* const names[] = {"volume", "pitch", "time", "panLevel", "spread", "dopplerLevel", "minDistance",
                                 "maxDistance", "pan"};
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, -1.0f, 1e30f, -1e30f})
    {
        SCOPED_TRACE(bad);
        {
            LogCapture log;
            EXPECT_EQ(Unbox<int>(CallStatic("AudioAbuse", "BadSourceValue", WrapperForObject(&source),
                                            WrapperForObject(&clip), &bad)),
                      0);
            EXPECT_EQ(log.CountContaining("to NaN value in AudioSource::"), std::isnan(bad) ? 7 : 0)
                << "volume, pan level, spread, Doppler level, both distances and pan";
        }
        for (int block = 0; block < 4; ++block)
        {
            manager->Update();
            for (float sample : audiotest::Render(manager->GetSystem(), 512))
                ASSERT_TRUE(std::isfinite(sample));
        }
        const std::vector<float> values =
            FloatArray(CallStatic("AudioAbuse", "SourceValues", WrapperForObject(&source)));
        ASSERT_EQ(values.size(), std::size(names));
        // Infinite distances are the script's to choose (no attenuation limit); NaN is kept nowhere.
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_FALSE(std::isnan(values[i])) << names[i];
    }
    source.SetVolume(1.0f);
    source.SetPitch(1.0f);
    source.SetMinDistance(1.0f);
    source.SetMaxDistance(500.0f);
    // One-shots alone at bad scales: NaN and negative ones are silent, infinite ones full.
    const struct
    {
        float scale;
        bool heard;
    } oneShots[] = {{std::numeric_limits<float>::quiet_NaN(), false}, {-inf, false}, {-1.0f, false}, {inf, true}};
    for (const auto& oneShot : oneShots)
    {
        SCOPED_TRACE(oneShot.scale);
        source.Stop();
        source.PlayOneShot(clip, oneShot.scale);
        ASSERT_EQ(source.GetOneShotCount(), 1u);
        EXPECT_EQ(Peak(audiotest::Render(manager->GetSystem(), 2048)) > 0.0f, oneShot.heard);
    }
    source.Stop();
    source.SetVolume(0.5f);
    source.Play();
    audiotest::Render(manager->GetSystem(), 512);
    EXPECT_GT(Peak(audiotest::Render(manager->GetSystem(), 2048)), 0.0f) << "the source plays again";
}

// A script fires far more one-shots than the kit has voices: the mixer goes on, the source's
// records of stolen voices go at the next update.
TEST_F(ScriptClipTest, AFloodOfOneShotsStealsVoicesAndTheRecordsOfStolenOnesGo)
{
    StartKit(kAudioOutputOffline);
    Ear();
    AudioClip& clip = MakeRamp(4800, false);
    AudioSource& source = AddSource(Speaker());
    int count = 5000;
    CallStatic("AudioAbuse", "PlayOneShots", WrapperForObject(&source), WrapperForObject(&clip), &count);
    audiotest::Render(manager->GetSystem(), 512);
    manager->Update();
    int playing = 0;
    manager->GetSystem()->GetChannelsPlaying(&playing);
    EXPECT_GT(playing, 0);
    EXPECT_LE(source.GetOneShotCount(), std::size_t(playing));
    audiotest::Render(manager->GetSystem(), 48000);
    manager->Update();
    EXPECT_EQ(source.GetOneShotCount(), 0u) << "every one-shot ended";
}

TEST_F(ScriptClipTest, LyingSampleArraysAndOffsetsAreRefusedOrCutToTheClip)
{
    StartKit(kAudioOutputOffline);
    AudioClip& clip = MakeRamp(1000, false);
    // SetData: too long (cut), offsets -1, past the end and far past it, empty and null (refused);
    // GetData: too long (wraps), the same offsets, the last frame onwards (wraps), empty and null.
    EXPECT_EQ(ManagedText(CallStatic("AudioAbuse", "LyingData", WrapperForObject(&clip))), ".xxxxx.......");
    // 1000 and 17 channels, a clip of 2^31 - 1 or 2^29 stereo frames (4 GiB and more) are refused;
    // frequencies from 1 Hz up to the kit's highest are the script's to choose.
    EXPECT_EQ(ManagedText(CallStatic("AudioAbuse", "OddShapes")), "--+---");
}
