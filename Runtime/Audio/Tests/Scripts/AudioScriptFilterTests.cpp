// Script filters on the live managed runtime: OnAudioFilterRead of C# behaviours on the listener
// processes the mix, offline on the test thread and in real time on the kit's mixing thread.
#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/ScriptFilters.h"
#include "Runtime/Audio/Tests/AudioTestComponents.h"
#include "Runtime/Audio/Tests/Support/AudioScriptRuntime.h"
#include "Runtime/Audio/Tests/Support/ScriptAudioFixture.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/ModuleRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"
#include "Runtime/Web/Tests/WebTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace scriptaudio;

TEST_F(ScriptFilterTest, ADoublingFilterDoublesTheRenderAndADisabledOnePassesItUnchanged)
{
    StartKit(kAudioOutputOffline);
    Morvo::GameObject& ear = Ear();
    MonoBehaviour& doubler = AddScript(ear, "Doubler");
    ScriptFilterDSP* filter = ScriptFilterDSP::FindForBehaviour(doubler.GetInstanceID());
    ASSERT_NE(filter, nullptr);
    ASSERT_NE(filter->GetDSPIfCreated(), nullptr);
    PlayTone();
    AudioKitSystem* system = manager->GetSystem();
    audiotest::Render(system, 512);
    const double doubled = Rms(audiotest::Render(system, 4096));
    doubler.SetEnabled(false);
    audiotest::Render(system, 512);
    const double plain = Rms(audiotest::Render(system, 4096));
    ASSERT_GT(plain, 0.05);
    EXPECT_NEAR(doubled / plain, 2.0, 0.01);

    doubler.SetEnabled(true);
    const int before = ReadStaticInt("Doubler", "Blocks");
    audiotest::Render(system, 1024);
    EXPECT_EQ(ReadStaticInt("Doubler", "Blocks") - before, 4) << "one call per 256-frame block";
}

TEST_F(ScriptFilterTest, ASourceWithoutAClipPlaysItsScriptFilterAsItsSound)
{
    StartKit(kAudioOutputOffline);
    Ear();
    Morvo::GameObject& speaker = Speaker();
    MonoBehaviour& generator = AddScript(speaker, "Generator");
    AudioSource* source = &AddSource(speaker);
    source->Play();
    ASSERT_FALSE(source->GetChannel().IsNull());
    EXPECT_TRUE(source->IsPlaying());
    AudioKitSystem* system = manager->GetSystem();
    audiotest::Render(system, 512);
    EXPECT_GT(Rms(audiotest::Render(system, 4096)), 0.1);
    source->Stop();
    audiotest::Render(system, 512);
    EXPECT_LT(Rms(audiotest::Render(system, 2048)), 1e-4);
    // Played again, then the behaviour goes while its filter is the source's sound.
    source->Play();
    audiotest::Render(system, 512);
    DestroyObjectImmediate(&generator);
    EXPECT_TRUE(source->GetChannel().IsNull());
    EXPECT_LT(Rms(audiotest::Render(system, 2048)), 1e-4);
}

// Two sources on one game object play its script filter as their sound (each on awake, then one
// again): the unit sounds for the last one only. A kit reload lets every source go, and the other
// source's letting go of the object's filters must not leave the playing one holding the released
// unit, whichever goes first. After the reload the player plays the filter again.
TEST_F(ScriptFilterTest, AKitReloadLetsGoOfAFilterPlayedByASourceBesideAnother)
{
    StartKit(kAudioOutputOffline);
    Ear();
    for (const int player : {0, 1})
    {
        SCOPED_TRACE(player == 0 ? "the first source plays" : "the second source plays");
        Morvo::GameObject& speaker = Speaker();
        AddScript(speaker, "Generator");
        AudioSource* sources[2] = {&AddSource(speaker), &AddSource(speaker)};
        AudioSource& playing = *sources[player];
        playing.Play();
        ASSERT_FALSE(playing.GetChannel().IsNull());
        EXPECT_FALSE(sources[1 - player]->IsPlaying()) << "one unit sounds on one voice";
        manager->ReloadAudioSystem();
        ASSERT_TRUE(manager->HasInitializedSystem());
        EXPECT_TRUE(playing.GetChannel().IsNull());
        AudioKitSystem* system = manager->GetSystem();
        EXPECT_LT(Rms(audiotest::Render(system, 2048)), 1e-4);
        playing.Play();
        audiotest::Render(system, 512);
        EXPECT_GT(Rms(audiotest::Render(system, 4096)), 0.1);
        DestroyObjectImmediate(&speaker);
    }
}

// A source playing a script filter beside the listener on one game object: the listener takes
// the object's filters again when a component is added, and leaves the one that is the source's
// sound to it instead of cutting its voice and making it an effect on the whole mix.
TEST_F(ScriptFilterTest, TheListenerLeavesAFilterPlayedByASourceBesideItToThatSource)
{
    StartKit(kAudioOutputOffline);
    Morvo::GameObject& ear = Ear();
    AddScript(ear, "Generator");
    AudioSource& source = AddSource(ear);
    source.Play();
    ASSERT_TRUE(source.IsPlaying());
    PlayTone();
    AudioKitSystem* system = manager->GetSystem();
    audiotest::Render(system, 512);
    const float both = Peak(audiotest::Render(system, 4096));
    EXPECT_GT(both, 0.3f) << "the filter's square and the tone";

    ASSERT_NE(Morvo::AddComponent(ear, ClassID::Rigidbody, nullptr, nullptr), nullptr);
    EXPECT_TRUE(source.IsPlaying());
    audiotest::Render(system, 512);
    EXPECT_NEAR(Peak(audiotest::Render(system, 4096)), both, 0.01f);
}

TEST_F(ScriptFilterTest, AThrowingFilterPassesTheBlockThroughAndLogsAtABoundedRate)
{
    StartKit(kAudioOutputOffline);
    Morvo::GameObject& ear = Ear();
    MonoBehaviour& thrower = AddScript(ear, "Thrower");
    PlayTone();
    AudioKitSystem* system = manager->GetSystem();
    std::vector<float> out;
    int logged = 0;
    Entries().clear();
    AddLogListener(&CollectEntry);
    const auto start = std::chrono::steady_clock::now();
    out = audiotest::Render(system, 256 * 40);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RemoveLogListener(&CollectEntry);
    for (const std::string& entry : Entries())
        logged += entry.find("the filter gave up") != std::string::npos ? 1 : 0;
    float peak = 0.0f;
    for (float value : out)
        peak = std::max(peak, std::fabs(value));
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 1.0f) << "the script's 100 never reaches the output";
    // Once per second at most: forty blocks log once on a quiet machine, and a loaded one that
    // takes longer may log once more per second passed, never once per block.
    EXPECT_GE(logged, 1);
    EXPECT_LE(logged, 1 + static_cast<int>(seconds)) << seconds << " s";
    (void)thrower;
}

TEST_F(ScriptFilterTest, NonFiniteSamplesFromAScriptBecomeSilence)
{
    StartKit(kAudioOutputOffline);
    AddScript(Ear(), "NonFinite");
    AudioKitSystem* system = manager->GetSystem();
    const std::vector<float> out = audiotest::Render(system, 256);
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 0.75f);
    for (float value : out)
        EXPECT_TRUE(std::isfinite(value));
}

TEST_F(ScriptFilterTest, OnTheMixingThreadCollectionsAndMainThreadCallsRunWithoutDeadlock)
{
    StartKit(kAudioOutputNoSound);
    Morvo::GameObject& ear = Ear();
    AddScript(ear, "Collector");
    MonoBehaviour& doubler = AddScript(ear, "Doubler");
    const int before = ReadStaticInt("Collector", "Blocks");
    PlayTone();
    // The main thread keeps calling the kit (its lock) while the mixing thread collects.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    int frames = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        manager->SetListenerVolume(frames % 2 == 0 ? 0.5f : 1.0f);
        manager->Update();
        MONO(mono_gc_collect)(0);
        Thread::SleepSeconds(0.002);
        ++frames;
    }
    EXPECT_GT(ReadStaticInt("Collector", "Blocks") - before, 10) << "the mixing thread ran the script";
    // Destroyed while playing: its DSP goes before the behaviour, so the mixer never runs it again.
    const std::int32_t doublerID = doubler.GetInstanceID();
    DestroyObjectImmediate(&doubler);
    EXPECT_EQ(ScriptFilterDSP::FindForBehaviour(doublerID), nullptr);
    Thread::SleepSeconds(0.05);
    manager->CloseAudioSystem();
}

namespace
{
// The settings probe's static methods, unboxed.
template <typename Result>
Result Probe(const char* method, void* first = nullptr, void* second = nullptr)
{
    return Unbox<Result>(CallStatic("SettingsProbe", method, first, second));
}
} // namespace

TEST_F(ScriptFilterTest, ScriptsReachTheAudioSettingsAndTheListenerVolumeAndPause)
{
    StartKit(kAudioOutputOffline);
    PlayTone();
    audiotest::Render(manager->GetSystem(), 4800);
    EXPECT_DOUBLE_EQ(Probe<double>("DspTime"), 0.1);

    float volume = 0.25f;
    EXPECT_EQ(Probe<float>("SetVolume", &volume), 0.25f);
    EXPECT_EQ(manager->GetListenerVolume(), 0.25f);
    ManagedBool pause = 1;
    EXPECT_EQ(Probe<ManagedBool>("SetPause", &pause), 1);
    EXPECT_TRUE(manager->GetPause());
    pause = 0;
    Probe<ManagedBool>("SetPause", &pause);
    EXPECT_FALSE(manager->GetPause());

    // The buffer length is held to 64..4096 and the kit reloads with it.
    int length = 10, count = 4;
    EXPECT_EQ(Probe<int>("SetBuffer", &length, &count), 64 * 100 + 4);
    int rate = 44100;
    EXPECT_EQ(Probe<int>("SetRate", &rate), 44100);
    int mode = kAudioSpeakerModeMono;
    EXPECT_EQ(Probe<int>("SetSpeakerMode", &mode), kAudioSpeakerModeMono);
    EXPECT_EQ(Probe<int>("DriverCaps"), kAudioSpeakerModeStereo);
    EXPECT_TRUE(manager->HasInitializedSystem());

    PlayTone();
    Probe<float>("OutputPeak"); // the kit keeps the mix's wave data from the first request on
    audiotest::Render(manager->GetSystem(), 1024);
    EXPECT_GT(Probe<float>("OutputPeak"), 0.05f) << "the mix leaving the master group";
}

TEST_F(ScriptFilterTest, ScriptsDriveAnAudioSourceAndReadItsClip)
{
    StartKit(kAudioOutputOffline);
    Ear();
    AudioSource* source = &AddSource(Speaker());
    auto* clip = static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
    objects.push_back(clip->GetInstanceID());
    const std::vector<std::uint8_t> wav =
        audiotest::BuildWav(audiotest::Sine(4800, 1, 48000, 440.0f), 1, 48000, kAudioFormatPCM16);
    ASSERT_TRUE(clip->InitWithData(wav.data(), wav.size(), false, false, kAudioClipDecompressOnLoad,
                                   kAudioSoundTypeWAV, kAudioFormatPCM16));
    LogCapture log;
    EXPECT_FLOAT_EQ(Probe<float>("DriveSource", WrapperForObject(source), WrapperForObject(clip)), 2.5f);
    EXPECT_EQ(log.CountContaining("Attempt to set pitch to NaN value from script ignored!"), 1);
    EXPECT_TRUE(source->GetLoop());
    EXPECT_EQ(source->GetClip(), clip);
    audiotest::Render(manager->GetSystem(), 512);
    EXPECT_GT(Rms(audiotest::Render(manager->GetSystem(), 2048)), 0.05);
    EXPECT_EQ(Probe<int>("ClipShape", WrapperForObject(clip)), 4800 * 10 + 1);
}

TEST_F(ScriptClipTest, AScriptReaderStreamsItsRampBlockByBlockAndHearsWhereItWasMoved)
{
    StartKit(kAudioOutputOffline);
    EXPECT_EQ(Unbox<int>(CallStatic("ClipProbe", "RefusedArguments")), 4) << "length, channels, frequency, name";
    AudioClip& clip = MakeRamp(48000, true);
    EXPECT_TRUE(clip.IsScriptGenerated());
    EXPECT_STREQ(clip.GetName(), "ramp");
    EXPECT_EQ(clip.GetFrequency(), 48000);
    AudioKitChannel channel = clip.CreateChannel();
    ASSERT_FALSE(channel.IsNull());
    channel.SetPaused(false);
    const int before = Reads();
    const std::vector<float> first = audiotest::Render(manager->GetSystem(), 2048);
    const std::vector<float> second = audiotest::Render(manager->GetSystem(), 2048);
    EXPECT_GT(Reads(), before) << "read while playing";
    EXPECT_GT(Peak(first), 0.0f);
    EXPECT_GT(Peak(second), Peak(first)) << "the ramp rises from block to block";
    channel.SetPosition(1234, kAudioTimeUnitPCM);
    audiotest::Render(manager->GetSystem(), 256);
    EXPECT_EQ(ReadStaticInt("ClipProbe", "LastPosition"), 1234);
}

TEST_F(ScriptClipTest, AScriptSampleIsReadWholeAtCreationAndNotWhilePlaying)
{
    StartKit(kAudioOutputOffline);
    // 10000 frames: more than a 4096-sample scratch buffer would hold.
    AudioClip& clip = MakeRamp(10000, false);
    const int reads = Reads();
    EXPECT_GE(reads, 1);
    std::vector<float> samples(10000);
    ASSERT_TRUE(clip.GetData(samples.data(), 10000, 0));
    for (int i : {0, 4095, 4096, 9999})
        EXPECT_FLOAT_EQ(samples[std::size_t(i)], float(i) / 65536.0f) << i;
    AudioKitChannel channel = clip.CreateChannel();
    channel.SetPaused(false);
    audiotest::Render(manager->GetSystem(), 4096);
    EXPECT_EQ(Reads(), reads);
}

TEST_F(ScriptClipTest, AThrowingScriptReaderLeavesItsBlocksSilentAndLogsAtABoundedRate)
{
    StartKit(kAudioOutputOffline);
    float start = 0.0f;
    CallStatic("ClipProbe", "Reset", &start);
    Entries().clear();
    AddLogListener(&CollectEntry);
    const auto begin = std::chrono::steady_clock::now();
    AudioClip& clip = Adopt(CallStatic("ClipProbe", "MakeThrower"));
    AudioKitChannel channel = clip.CreateChannel();
    channel.SetPaused(false);
    const std::vector<float> out = audiotest::Render(manager->GetSystem(), 8192);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    RemoveLogListener(&CollectEntry);
    int logged = 0;
    for (const std::string& entry : Entries())
        logged += entry.find("the reader gave up") != std::string::npos ? 1 : 0;
    EXPECT_GE(Reads(), 2);
    EXPECT_EQ(Peak(out), 0.0f) << "nothing the script left behind is heard";
    EXPECT_GE(logged, 1);
    EXPECT_LE(logged, 1 + static_cast<int>(seconds)) << seconds << " s";
}

TEST_F(ScriptClipTest, TheMixingThreadReadsAStreamingScriptClipAndTheClipCanGoWhilePlaying)
{
    StartKit(kAudioOutputNoSound);
    Ear();
    AudioSource* source = &AddSource(Speaker());
    AudioClip& clip = MakeRamp(48000 * 60, true);
    source->SetClip(&clip);
    source->Play();
    const int before = Reads();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Reads() - before < 4 && std::chrono::steady_clock::now() < end)
    {
        manager->Update();
        Thread::SleepSeconds(0.005);
    }
    EXPECT_GE(Reads() - before, 4) << "the mixing thread kept reading";
    EXPECT_NE(ReadStaticInt("ClipProbe", "ReaderThread"), Unbox<int>(CallStatic("ClipProbe", "CallerThread")))
        << "read on the kit's own thread";
    // The clip goes while its stream plays: its sounds are released before the object.
    DestroyObjectImmediate(&clip);
    Thread::SleepSeconds(0.05);
    manager->Update();
    EXPECT_FALSE(source->IsPlaying());
    manager->CloseAudioSystem();
}

// Scripts take clips from web requests (the web tests' own server on 127.0.0.1): a WAV body's clip
// plays, and every later ask of the same request hands out that clip; an Ogg body gives a clip
// named after the URL; a body of no audio type gives none.
class WWWClipTest : public ScriptClipTest
{
protected:
    static void SetUpTestSuite() { s_Web = new LoopbackWebServer(); }
    static void TearDownTestSuite() { delete s_Web; }
    // The bindings reach the audio module through its interface, set when the module registers.
    void SetUp() override
    {
        ScriptClipTest::SetUp();
        RegisterAudioModule();
        ASSERT_NE(AudioModuleInterface::Get(), nullptr);
    }
    void TearDown() override
    {
        ScriptClipTest::TearDown();
        AudioModuleInterface::Set(nullptr);
        ResetModuleTableForTests();
    }
    int Fetch(const std::string& name)
    {
        MonoString* url = ManagedStringFromCString(s_Web->server.Url("/static/" + name).c_str());
        return Unbox<int>(CallStatic("WWWClipProbe", "Fetch", url));
    }
    static AudioClip* NativeClip(MonoObject* managed)
    {
        return static_cast<AudioClip*>(managed != nullptr ? ManagedObjectToNativePointer(managed) : nullptr);
    }

    static LoopbackWebServer* s_Web;
};
LoopbackWebServer* WWWClipTest::s_Web = nullptr;

TEST_F(WWWClipTest, ScriptsTakeTheClipsOfWebRequests)
{
    ASSERT_TRUE(s_Web->server.IsRunning());
    StartKit(kAudioOutputOffline);
    Ear();
    const std::vector<float> tone = audiotest::Sine(9600, 1, 48000, 440.0f);
    const std::vector<std::uint8_t> wav = audiotest::BuildWav(tone, 1, 48000, kAudioFormatPCM16);
    const std::vector<std::uint8_t> ogg = audiotest::BuildOggVorbis(tone, 1, 48000);
    s_Web->folder.Write("tone.wav", wav.data(), wav.size());
    s_Web->folder.Write("tone.ogg", ogg.data(), ogg.size());
    s_Web->folder.Write("tone.xyz", wav.data(), wav.size());

    ASSERT_EQ(Fetch("tone.wav"), int(wav.size()));
    ManagedBool no = 0;
    AudioClip* clip = NativeClip(CallStatic("WWWClipProbe", "Clip", &no, &no));
    ASSERT_NE(clip, nullptr);
    objects.push_back(clip->GetInstanceID());
    EXPECT_EQ(clip->GetSampleCount(), 9600);
    EXPECT_EQ(NativeClip(CallStatic("WWWClipProbe", "DefaultClip")), clip);
    CallStatic("WWWClipProbe", "Dispose");
    AudioSource& source = AddSource(Speaker());
    source.SetClip(clip);
    source.Play();
    audiotest::Render(manager->GetSystem(), 512);
    EXPECT_GT(Rms(audiotest::Render(manager->GetSystem(), 2048)), 0.05) << "the request's clip outlives the request";
    source.Stop();

    ASSERT_EQ(Fetch("tone.ogg"), int(ogg.size()));
    AudioClip* vorbis = NativeClip(CallStatic("WWWClipProbe", "Ogg"));
    ASSERT_NE(vorbis, nullptr);
    objects.push_back(vorbis->GetInstanceID());
    EXPECT_STREQ(vorbis->GetName(), "tone.ogg");
    EXPECT_EQ(vorbis->GetSampleCount(), 9600);
    CallStatic("WWWClipProbe", "Dispose");

    ASSERT_EQ(Fetch("tone.xyz"), int(wav.size()));
    {
        LogCapture log;
        EXPECT_EQ(NativeClip(CallStatic("WWWClipProbe", "Clip", &no, &no)), nullptr);
        EXPECT_TRUE(log.Contains("Unable to determine the audio type from the URL"));
    }
    CallStatic("WWWClipProbe", "Dispose");
    manager->CloseAudioSystem();
}

// The leak checker of the sanitizer build: the managed runtime keeps its own metadata until the
// process ends, which the checker reports as leaks of the runtime's library. The engine's own
// blocks are still checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libmonosgen-2.0\n";
}
