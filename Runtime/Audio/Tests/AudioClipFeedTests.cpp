// Clips fed by downloads (through a test download standing in for the web request), by a movie's
// sound-track queue (a test movie) and by script callbacks (test callbacks in place of the script
// bindings), and the module interface's download operations.
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Kit/Tests/HeldGate.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The web request's download as the clip sees it.
struct TestDownload
{
    // The cell locks and unlocks this through two separate entries, so the code under test decides
    // how long it stays locked. It is not recursive: a thread that locks it through the cell must
    // unlock it before it locks again.
    std::mutex mutex;
    std::string url;
    std::vector<std::uint8_t> data;
    // The share of the download that has arrived, from 0 to 1. The size told to the kit is the
    // byte count divided by it: 100 bytes at 0.25 give 400.
    double progress = 0.0;
    bool done = false;
    // Starts at one for the request's own hold. A clip made from the download raises it to 2 and
    // gives that back when it is destroyed. Reaching zero deletes nothing, as the tests keep the
    // download on the stack.
    int references = 1;
    AudioClip* clip = nullptr;

    // The handle is only this object's address under another type; no WebStreamSource exists
    // behind it. It may be passed around and cast back by Of, but anything that used it other than
    // through the cell would read the wrong object.
    WebStreamSource* Handle() { return reinterpret_cast<WebStreamSource*>(this); }
    static TestDownload& Of(WebStreamSource* download) { return *reinterpret_cast<TestDownload*>(download); }
};

// Filled by position, so the entries must stay in the order in which AudioDownloadCell declares
// its members. The lambdas capture nothing and find their download through the handle, which lets
// one table serve several downloads at once.
const AudioDownloadCell kTestDownloadCell = {
    [](WebStreamSource* d) { TestDownload::Of(d).mutex.lock(); },
    [](WebStreamSource* d) { TestDownload::Of(d).mutex.unlock(); },
    [](WebStreamSource* d, std::size_t* size) -> const std::uint8_t* {
        *size = TestDownload::Of(d).data.size();
        // The pointer goes into the vector itself and holds only until data is resized or assigned
        // again. The size comes from the same call, so that both describe the same bytes.
        return TestDownload::Of(d).data.data();
    },
    [](WebStreamSource* d) { return TestDownload::Of(d).progress; },
    [](WebStreamSource* d) { return TestDownload::Of(d).url.c_str(); },
    [](WebStreamSource* d) { return TestDownload::Of(d).done; },
    [](WebStreamSource* d) { ++TestDownload::Of(d).references; },
    [](WebStreamSource* d) { --TestDownload::Of(d).references; },
    [](WebStreamSource* d, AudioClip* clip) { TestDownload::Of(d).clip = clip; },
};

// Answers with fixed track properties and keeps the channel it is handed, so that a test can
// compare it with the source's. The defaults describe 2 s x 22050 Hz x 2 channels, which is 88200
// samples.
class TestMovie final : public AudioClipMovie
{
public:
    int channels = 2;
    int frequency = 22050;
    // In seconds; a negative value stands for a movie whose length is not known.
    double duration = 2.0;
    AudioKitChannel handedChannel;
    int GetAudioChannelCount() const override { return channels; }
    int GetAudioFrequency() const override { return frequency; }
    double GetDuration() const override { return duration; }
    void SetAudioChannel(const AudioKitChannel& channel) override { handedChannel = channel; }
};

AudioClip& MakeClip()
{
    return *static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
}

// The largest absolute sample in the half-open range from..to, with the end cut to the size of the
// vector, so the default end means all of it. An empty range gives 0, the same result as silence.
float Peak(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = ~std::size_t(0))
{
    float peak = 0.0f;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// Compared before and after a refused creation: an unchanged count shows that no half-made clip
// object stayed behind.
int CountClips()
{
    dynamic_array<Object*> clips(kMemAudio);
    Object::FindAllDerivedObjectPointers(ClassID::AudioClip, &clips, true);
    return int(clips.size());
}
} // namespace

// The download cell and the script callbacks are set globally, not per clip. The cell is installed
// for each test here, while a test that needs script callbacks sets its own; both are emptied
// afterwards so that nothing carries over into the next test.
class AudioClipFeeds : public AudioClassesTest
{
protected:
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        SetAudioDownloadCell(kTestDownloadCell);
    }
    void TearDown() override
    {
        SetAudioDownloadCell({});
        SetAudioClipScriptCallbacks({});
        AudioClassesTest::TearDown();
    }
    // The tests that choose a mixer do so before they call this, because the kit's system is up
    // once it returns. It checks with EXPECT, since gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    AudioManager& Manager()
    {
        AudioManager& manager = MakeManager();
        manager.AwakeAfterLoad(0);
        EXPECT_TRUE(manager.HasInitializedSystem());
        return manager;
    }
};

TEST_F(AudioClipFeeds, TypesFromTheExtensionOfAURL)
{
    struct Case
    {
        const char* url;
        const char* extension;
        int type;
        bool usable;
    };
    // The extension ends at a query or fragment, so song.mp3?x=1.wav is mp3, and it comes back in
    // lower case. A dot in the host or in a directory does not count: host.example/stream has
    // none. Type and usability are separate answers: mp3 and mp2 are recognised as MPEG and still
    // not usable.
    const Case cases[] = {
        {"http://host/a/tune.ogg", "ogg", kAudioSoundTypeOggVorbis, true},
        {"http://host/a/TUNE.WAV", "wav", kAudioSoundTypeWAV, true},
        {"http://host/song.mp3?x=1.wav", "mp3", kAudioSoundTypeMPEG, false},
        {"http://host/song.mp2#part.ogg", "mp2", kAudioSoundTypeMPEG, false},
        {"http://host/a.b/module.Xm", "xm", kAudioSoundTypeXM, true},
        {"http://host/m.it", "it", kAudioSoundTypeIT, true},
        {"http://host/m.s3m", "s3m", kAudioSoundTypeS3M, true},
        {"http://host/m.mod", "mod", kAudioSoundTypeMOD, true},
        {"http://host.example/stream", "", kAudioSoundTypeUnknown, false},
        {"http://host/track.flac", "flac", kAudioSoundTypeUnknown, false},
        {"", "", kAudioSoundTypeUnknown, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        const EngineString extension = AudioExtensionOfURL(c.url);
        EXPECT_STREQ(extension.CStr(), c.extension);
        EXPECT_EQ(GetAudioTypeFromExtension(extension.CStr()), c.type);
        EXPECT_EQ(Audio::IsUsableAudioExtension(extension.CStr()), c.usable);
    }
    EXPECT_EQ(GetAudioTypeFromExtension(nullptr), kAudioSoundTypeUnknown);
}

// Calls the callbacks directly, in the kit's place. The steps share one download and, up to the
// first close, one open handle whose position moves on, so their order matters: each result
// depends on the reads, seeks and resizes before it.
TEST_F(AudioClipFeeds, DownloadFileCallbacksAnswerAsTheKitExpects)
{
    AudioCreateSoundExInfo info{};
    FillAudioDownloadCallbacks(info);
    TestDownload download;
    // The open callback takes the address of this pointer, while read, seek and close take the
    // pointer itself.
    void* userData = download.Handle();
    unsigned size = 0;
    void* handle = nullptr;
    EXPECT_EQ(info.useropen(nullptr, 0, &size, &handle, &userData), kAudioErrInvalidParam);
    EXPECT_EQ(info.useropen("x", 0, &size, &handle, &userData), kAudioErrNotReady) << "nothing downloaded";
    EXPECT_EQ(info.userclose(nullptr, nullptr), kAudioErrInvalidParam);

    download.data.assign(100, 7);
    download.progress = 0.25;
    ASSERT_EQ(info.useropen("x", 0, &size, &handle, &userData), kAudioOK);
    EXPECT_EQ(size, 400u) << "100 bytes at a quarter";
    std::uint8_t buffer[64];
    unsigned got = 0;
    EXPECT_EQ(info.userread(handle, buffer, 64, &got, userData), kAudioOK);
    EXPECT_EQ(got, 64u);
    // Short of the request: not ready while the download goes on, the end once it is done.
    EXPECT_EQ(info.userread(handle, buffer, 64, &got, userData), kAudioErrNotReady);
    // A short read still delivers what there is: 64 of the 100 bytes are gone, so 36 come with the
    // not-ready result. The caller has to look at the count even when the result is not OK.
    EXPECT_EQ(got, 36u);
    EXPECT_EQ(info.userread(handle, buffer, 64, &got, userData), kAudioErrNotReady);
    EXPECT_EQ(got, 0u);
    // Once the download is done, the end is where the data ends: the read at 100 reports end of
    // file although the open announced 400 bytes.
    download.done = true;
    EXPECT_EQ(info.userread(handle, buffer, 64, &got, userData), kAudioErrFileEOF);
    EXPECT_EQ(got, 0u);
    download.done = false;
    EXPECT_EQ(info.userseek(handle, 100, userData), kAudioOK);
    EXPECT_EQ(info.userseek(handle, 101, userData), kAudioErrFileCouldNotSeek) << "past the data";
    // Progress is still 0.25, so an estimate made now would be 2000. The seek to 450 is refused
    // all the same, although 500 bytes are there: the limit stays the 400 announced at the open.
    download.data.resize(500);
    EXPECT_EQ(info.userseek(handle, 450, userData), kAudioErrFileCouldNotSeek) << "past the estimate";
    EXPECT_EQ(info.userseek(handle, 400, userData), kAudioOK);
    // Data taken back (a restarted download) leaves the position beyond it: not ready.
    download.data.resize(50);
    EXPECT_EQ(info.userread(handle, buffer, 1, &got, userData), kAudioErrNotReady);
    EXPECT_EQ(info.userclose(handle, userData), kAudioOK);

    // No Content-Length (progress 0) or an estimate beyond 32 bits: the size is not known; the kit
    // gets the bytes there are and seeks stay within them, with no division by zero or wrap.
    for (double progress : {0.0, 1e-9, std::nan("")})
    {
        SCOPED_TRACE(progress);
        // The download still has the 50 bytes left from above. At 1e-9 the estimate would be 50 /
        // 1e-9 = 5e10, beyond the 4294967295 that 32 bits hold. NaN makes every ordered comparison
        // false, so a test such as progress <= 0 alone would let it through.
        download.progress = progress;
        ASSERT_EQ(info.useropen("x", 0, &size, &handle, &userData), kAudioOK);
        EXPECT_EQ(size, 50u);
        EXPECT_EQ(info.userseek(handle, 50, userData), kAudioOK);
        EXPECT_EQ(info.userseek(handle, 51, userData), kAudioErrFileCouldNotSeek);
        info.userclose(handle, userData);
    }
}

TEST_F(AudioClipFeeds, DownloadsOfTypesThatCannotStreamAreRefusedWithTheirMessages)
{
    Manager();
    struct Case
    {
        const char* url;
        bool stream;
        int type;
        const char* message;
    };
    // The type is 0 throughout, which leaves it to the URL. An mp3 is refused with or without
    // streaming, a tracker file only when streaming is asked for, and a URL without an extension
    // because no type can be derived from it.
    const Case cases[] = {
        {"http://h/a.mp3", false, 0, "Streaming of 'mp3' on this platform is not supported"},
        {"http://h/a.mp3", true, 0, "Streaming of 'mp3' on this platform is not supported"},
        {"http://h/a.xm", true, 0,
         "Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded before they can "
         "play."},
        {"http://h/noise", false, 0, "Unable to determine the audio type from the URL (http://h/noise) . Please "
                                     "specify the type."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        TestDownload download;
        download.url = c.url;
        const int before = CountClips();
        LogCapture log;
        EXPECT_EQ(Audio::CreateAudioClipFromDownload(download.Handle(), false, c.stream, c.type), nullptr);
        EXPECT_EQ(log.CountContaining(c.message), 1);
        EXPECT_EQ(CountClips(), before) << "no clip is left";
        // A refusal leaves the download as it was: no reference is kept and no clip is registered
        // with it.
        EXPECT_EQ(download.references, 1);
        EXPECT_EQ(download.clip, nullptr);
    }
}

TEST_F(AudioClipFeeds, ADownloadedTrackerPlaysAndAFinishedDownloadIsWaitedFor)
{
    UseOfflineMixer(44100, 256);
    AudioManager& manager = Manager();
    TestDownload download;
    download.url = "http://h/song.xm";
    download.data = audiotest::BuildModule(8);
    download.progress = 0.5;
    // Streaming is not asked for, so the clip takes its reference and registers itself at once but
    // stays unloaded until the whole file has arrived.
    AudioClip* clip = Audio::CreateAudioClipFromDownload(download.Handle(), false, false, 0);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(download.clip, clip);
    EXPECT_EQ(download.references, 2);
    EXPECT_FALSE(clip->IsLoaded());
    EXPECT_FALSE(clip->IsReadyToPlay()) << "not finished";
    download.progress = 1.0;
    download.done = true;
    // The earlier refusal was not final: asking again after the download has finished succeeds on
    // the same clip.
    ASSERT_TRUE(clip->IsReadyToPlay());
    // The stream flag is set even though the clip was created without streaming; that argument
    // decides when the clip may start, not whether its mode is a stream.
    EXPECT_EQ(clip->GetMode() & kAudioModeCreateStream, kAudioModeCreateStream);
    AudioKitChannel channel = clip->CreateChannel();
    ASSERT_FALSE(channel.IsNull());
    channel.SetPaused(false);
    EXPECT_GT(Peak(audiotest::Render(manager.GetSystem(), 8192)), 0.05f);
    DeleteObject(clip);
    EXPECT_EQ(download.references, 1);
    EXPECT_EQ(download.clip, nullptr);
}

TEST_F(AudioClipFeeds, AWavStreamedWhileDownloadingPlaysAndEachPlayHasASoundOfItsOwn)
{
    UseOfflineMixer(44100, 256);
    AudioManager& manager = Manager();
    TestDownload download;
    download.url = "http://h/tone.wav";
    download.data = audiotest::BuildWav(audiotest::Sine(44100, 1, 44100, 440.0f), 1, 44100, kAudioFormatPCM16);
    // With progress at 1 the size estimate equals the real file size, while done stays false, so
    // the clip has to become ready without waiting for the end of the download.
    download.progress = 1.0;
    AudioClip* clip = Audio::CreateAudioClipFromDownload(download.Handle(), false, true, 0);
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(clip->IsReadyToPlay()) << "a stream starts before the download is done";
    AudioKitSound* first = clip->GetSound();
    AudioKitChannel channel = clip->CreateChannel();
    ASSERT_FALSE(channel.IsNull());
    // Making the channel leaves the clip with another sound than it had before, so a later play
    // does not share a read position with this one.
    EXPECT_NE(clip->GetSound(), first);
    channel.SetPaused(false);
    EXPECT_GT(Peak(audiotest::Render(manager.GetSystem(), 4096)), 0.4f);
    EXPECT_EQ(clip->GetStreamPoolSize(), 0u);
    // The stream thread reads the download until the clip lets it go: the clip goes first, as the web
    // request it holds a reference on outlives it.
    DeleteObject(clip);
    EXPECT_EQ(download.references, 1);
}

TEST_F(AudioClipFeeds, AnOggDownloadClipIsNamedAfterTheURLsLastPart)
{
    Manager();
    TestDownload download;
    download.url = "http://h/music/theme.ogg";
    download.data = audiotest::BuildOggVorbis(audiotest::Sine(4410, 2, 44100, 440.0f), 2, 44100);
    if (download.data.empty())
        GTEST_SKIP() << "no Ogg Vorbis encoder";
    // Only done is set and progress stays 0: the Ogg path has to work from the bytes that are
    // there.
    download.done = true;
    AudioClip* clip = Audio::CreateAudioClipFromOggDownload(download.Handle());
    ASSERT_NE(clip, nullptr);
    EXPECT_STREQ(clip->GetName(), "theme.ogg");
    EXPECT_EQ(clip->m_Type, kAudioSoundTypeOggVorbis);
    EXPECT_TRUE(clip->IsLoaded());
    DeleteObject(clip);
    // Nothing downloaded: no clip.
    TestDownload empty;
    empty.url = "http://h/x.ogg";
    const int before = CountClips();
    EXPECT_EQ(Audio::CreateAudioClipFromOggDownload(empty.Handle()), nullptr);
    EXPECT_EQ(CountClips(), before);
}

TEST_F(AudioClipFeeds, MovieTrackLengthQueueAndReader)
{
    Manager();
    TestMovie movie;
    AudioClip& clip = MakeClip();
    clip.InitFromMovie(&movie);
    ASSERT_TRUE(clip.InitStream(nullptr, &movie, false, 0));
    ASSERT_TRUE(clip.IsLoaded());
    // Twice the track's bytes: 2 x 2 s x 22050 Hz x 2 channels x 2 bytes.
    // 3D (clips are until set otherwise): 0x60004C2 + 0x10.
    EXPECT_TRUE(kit->HasCall("System.CreateSound(null, 0x60004D2, {length 352800, channels 2, frequency 22050, "
                             "format 2, pcmread set})"));
    // Counts the samples of both channels: 2 s x 22050 Hz x 2 = 88200. The byte length given to
    // the kit is twice the track, 352800, so it must not be used to derive this count.
    EXPECT_EQ(clip.GetSampleCount(), 88200);
    EXPECT_FLOAT_EQ(clip.GetLength(), 2.0f);

    // The reader: not ready until the bytes asked for wait in the queue, then they leave it.
    std::vector<std::uint8_t> block(1000, 0x11);
    std::vector<std::uint8_t> out(1500, 0);
    EXPECT_EQ(AudioClip::MovieReadCallback(clip.GetSound(), out.data(), 1500), kAudioErrNotReady);
    EXPECT_TRUE(clip.QueueAudioData(block.data(), block.size()));
    EXPECT_TRUE(clip.QueueAudioData(block.data(), block.size()));
    // The request spans two queued blocks: 2000 bytes wait, 1500 are taken, 500 stay. The check of
    // the last byte shows that the copy went on into the second block.
    EXPECT_EQ(AudioClip::MovieReadCallback(clip.GetSound(), out.data(), 1500), kAudioOK);
    EXPECT_EQ(out[1499], 0x11);
    EXPECT_EQ(clip.GetQueuedAudioSize(), 500u);
    // At most 65535 bytes wait.
    std::vector<std::uint8_t> big(65035, 0x22);
    // The limit is inclusive: 500 + 65035 = 65535 is accepted, and one byte more is refused.
    EXPECT_TRUE(clip.QueueAudioData(big.data(), big.size()));
    EXPECT_EQ(clip.GetQueuedAudioSize(), 65535u);
    EXPECT_FALSE(clip.QueueAudioData(block.data(), 1));
    clip.ClearQueuedAudio();
    EXPECT_EQ(clip.GetQueuedAudioSize(), 0u);

    // An unknown duration: a stream of 0xFFFFFFFF bytes and no sample count.
    TestMovie endless;
    endless.duration = -1.0;
    AudioClip& live = MakeClip();
    live.InitFromMovie(&endless);
    ASSERT_TRUE(live.InitStream(nullptr, &endless, false, 0));
    EXPECT_TRUE(kit->HasCall("System.CreateSound(null, 0x60004D2, {length 4294967295, channels 2, frequency 22050, "
                             "format 2, pcmread set})"));
    EXPECT_EQ(live.GetSampleCount(), 0);
}

TEST_F(AudioClipFeeds, AMovieClipPlayedByASourceHandsItsChannelToTheMovie)
{
    Manager();
    TestMovie movie;
    AudioClip& clip = MakeClip();
    clip.InitFromMovie(&movie);
    ASSERT_TRUE(clip.InitStream(nullptr, &movie, false, 0));
    GameObject& gameObject = *Morvo::CreateGameObject("screen");
    EngineString error;
    auto* source =
        static_cast<AudioSource*>(Morvo::AddComponent(gameObject, ClassID::AudioSource, nullptr, &error));
    ASSERT_NE(source, nullptr);
    source->SetClip(&clip);
    // The clip has to be set first, since the limit comes from its being a movie's: 5 is cut to 3.
    source->SetPitch(5.0f);
    EXPECT_EQ(source->GetPitch(), 3.0f) << "a movie's pitch stays within 0..3";
    source->Play();
    EXPECT_FALSE(movie.handedChannel.IsNull());
    EXPECT_EQ(movie.handedChannel, source->GetChannel());
}

namespace
{
// The script side of a script-generated clip: a ramp that goes on from call to call.
struct ScriptRamp
{
    int reads = 0;
    int largestRead = 0;
    // The step of 1/65536 is a power of two, so the sums stay exact in a float and sample n of a
    // fresh ramp is exactly n / 65536. A skipped or repeated sample shows as a shifted value.
    float next = 0.0f;
    bool fail = false;
    int lastPosition = -1;
};
// The callbacks capture nothing and reach their state only through this global, so each test that
// uses it assigns a fresh ScriptRamp before it creates its clip.
ScriptRamp g_Ramp;

// Only the read and position callbacks are given; the thread-entry callback, which the real
// installation passes third, stays at its default because no managed runtime takes part here.
const AudioClipScriptCallbacks kRampCallbacks = {
    [](const AudioClipScriptCall&, float* data, int count, bool) {
        ++g_Ramp.reads;
        g_Ramp.largestRead = std::max(g_Ramp.largestRead, count);
        if (g_Ramp.fail)
        {
            data[0] = 99.0f; // a script that wrote part of its block before it threw
            return false;
        }
        for (int i = 0; i < count; ++i)
        {
            data[i] = g_Ramp.next;
            g_Ramp.next += 1.0f / 65536.0f;
        }
        return true;
    },
    [](const AudioClipScriptCall&, int position) {
        g_Ramp.lastPosition = position;
        return true;
    },
};
} // namespace

TEST_F(AudioClipFeeds, AScriptStreamIsReadBlockByBlockWhilePlaying)
{
    UseOfflineMixer(48000, 256);
    AudioManager& manager = Manager();
    g_Ramp = ScriptRamp();
    SetAudioClipScriptCallbacks(kRampCallbacks);
    AudioClip& clip = MakeClip();
    ASSERT_TRUE(clip.CreateUserSound("ramp", 48000, 1, 48000, false, true));
    EXPECT_TRUE(clip.IsScriptGenerated());
    EXPECT_STREQ(clip.GetName(), "ramp");
    EXPECT_EQ(clip.GetFrequency(), 48000);
    AudioKitChannel channel = clip.CreateChannel();
    ASSERT_FALSE(channel.IsNull());
    channel.SetPaused(false);
    // Blocks may already have been read while the clip and its channel were made, so only an
    // increase from here on shows reading during playback.
    const int readsBefore = g_Ramp.reads;
    const std::vector<float> first = audiotest::Render(manager.GetSystem(), 2048);
    const std::vector<float> second = audiotest::Render(manager.GetSystem(), 2048);
    EXPECT_GT(g_Ramp.reads, readsBefore) << "read while playing";
    // The ramp rises from block to block.
    EXPECT_GT(Peak(second), Peak(first));
    EXPECT_GT(Peak(first), 0.0f);
    channel.SetPosition(1234, kAudioTimeUnitPCM);
    audiotest::Render(manager.GetSystem(), 256);
    EXPECT_EQ(g_Ramp.lastPosition, 1234);
}

namespace
{
// A script reader that holds its first read on the mixing thread until the test opens the gate
// (or 3 s pass); that read then succeeds or fails as the case says. Later reads pass at once.
struct HeldReader : HeldGate
{
    bool failFirst = false;
    int reads = 0;

    bool Read(float* data, int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Counted under the mutex, so exactly one read sees itself as the first. The block is
        // filled before the wait, so a read that is told to fail has already written 0.25 into it.
        const bool first = reads++ == 0;
        std::fill(data, data + count, 0.25f);
        if (!first)
            return true;
        HoldLocked(lock);
        return !failFirst;
    }
    int Reads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reads;
    }
};
HeldReader* g_HeldReader = nullptr;

const AudioClipScriptCallbacks kHeldCallbacks = {
    [](const AudioClipScriptCall&, float* data, int count, bool) { return g_HeldReader->Read(data, count); },
    [](const AudioClipScriptCall&, int) { return true; },
};
} // namespace

// A script stream's reader runs on the mixing thread without the kit's lock: while it is held up,
// the main thread's audio calls (volumes, a frame's update, the clip itself destroyed) return at
// once. Let go, the read ends soundly: on a clip that went, nothing of it is touched (its failure
// is not counted on it), and the mix goes on.
TEST_F(AudioClipFeeds, AHeldScriptReaderKeepsNoAudioCallOfTheMainThreadWaiting)
{
    struct Case
    {
        const char* name;
        bool destroyClip;
        bool failFirst;
    };
    const Case cases[] = {
        {"clip kept", false, false},
        {"clip destroyed, its read succeeds", true, false},
        {"clip destroyed, its read fails", true, true},
    };
    // No Render call drives the mix in this test: it advances by itself while the main thread
    // makes its calls, which the wait on the DSP time below relies on.
    UseNoSoundMixer(48000, 256);
    AudioManager& manager = Manager();
    SetAudioClipScriptCallbacks(kHeldCallbacks);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HeldReader reader;
        reader.failFirst = c.failFirst;
        g_HeldReader = &reader;
        AudioClip& clip = MakeClip();
        ASSERT_TRUE(clip.CreateUserSound("held", 48000, 1, 48000, false, true));
        AudioKitChannel channel = clip.CreateChannel();
        ASSERT_FALSE(channel.IsNull());
        channel.SetPaused(false);
        // Without this wait the calls below could finish before the reader was entered, and the
        // test would pass without showing anything.
        reader.WaitUntilEntered();

        manager.SetListenerVolume(0.5f);
        EXPECT_EQ(kAudioOK, channel.SetVolume(0.5f));
        manager.Update();
        if (c.destroyClip)
            DeleteObject(&clip);
        {
            std::lock_guard<std::mutex> lock(reader.mutex);
            // The gate gives up after 3 s, so a call that waited for the reader shows here as a
            // timeout and does not hang the test.
            EXPECT_FALSE(reader.timedOut) << "the calls above waited for the reader";
        }
        reader.Open();
        // The mix goes on: a clip kept is read again, and the mixing thread mixes on either way.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Taken after the gate opens. Passing it by more than 0.02 s means more than 960 frames at
        // 48000 Hz, so at least four blocks of 256 were mixed after the release.
        const double dspTime = manager.GetDSPTime();
        while ((manager.GetDSPTime() <= dspTime + 0.02 || (!c.destroyClip && reader.Reads() < 2)) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(manager.GetDSPTime(), dspTime + 0.02);
        // Checks both directions: a clip that was kept must have been read at least twice, and a
        // destroyed one must not be read again after its held read.
        EXPECT_EQ(!c.destroyClip, reader.Reads() >= 2);
        if (!c.destroyClip)
        {
            channel.Stop();
            DeleteObject(&clip);
        }
        // Cleared only once the clip is destroyed in either case, because the callback uses the
        // pointer without checking it and the reader ends with this pass of the loop.
        g_HeldReader = nullptr;
    }
    manager.CloseAudioSystem();
}

TEST_F(AudioClipFeeds, AScriptSampleIsReadWholeOnceAtCreation)
{
    UseOfflineMixer(48000, 256);
    AudioManager& manager = Manager();
    g_Ramp = ScriptRamp();
    SetAudioClipScriptCallbacks(kRampCallbacks);
    AudioClip& clip = MakeClip();
    // 10000 frames: more than a 4096-sample scratch buffer would hold.
    ASSERT_TRUE(clip.CreateUserSound("sample", 10000, 1, 48000, false, false));
    // How many calls the read is split into is left open. The values below, on both sides of 4096,
    // show that the parts join without a gap: sample 4096 must be 0.0625.
    const int reads = g_Ramp.reads;
    EXPECT_GE(reads, 1);
    std::vector<float> samples(10000);
    ASSERT_TRUE(clip.GetData(samples.data(), 10000, 0));
    for (int i : {0, 4095, 4096, 9999})
        EXPECT_FLOAT_EQ(samples[std::size_t(i)], float(i) / 65536.0f) << i;
    AudioKitChannel channel = clip.CreateChannel();
    channel.SetPaused(false);
    audiotest::Render(manager.GetSystem(), 4096);
    EXPECT_EQ(g_Ramp.reads, reads) << "not read again while playing";
}

TEST_F(AudioClipFeeds, AFailingScriptReaderLeavesItsBlockSilentAndIsLoggedAtABoundedRate)
{
    UseOfflineMixer(48000, 256);
    AudioManager& manager = Manager();
    g_Ramp = ScriptRamp();
    g_Ramp.next = 0.5f;
    g_Ramp.fail = true;
    SetAudioClipScriptCallbacks(kRampCallbacks);
    AudioClip& clip = MakeClip();
    // Starts before the clip is made, so that a failure during creation is counted too.
    LogCapture log;
    ASSERT_TRUE(clip.CreateUserSound("thrower", 48000, 1, 48000, false, true));
    AudioKitChannel channel = clip.CreateChannel();
    channel.SetPaused(false);
    // 8192 frames at 48000 Hz are about 0.17 s, short enough that repeated failures should give a
    // single log entry.
    const std::vector<float> out = audiotest::Render(manager.GetSystem(), 8192);
    EXPECT_GE(g_Ramp.reads, 2) << "failed more than once, logged once";
    EXPECT_EQ(Peak(out), 0.0f) << "nothing the script left behind is heard";
    EXPECT_EQ(log.CountContaining("The sample reader of audio clip 'thrower' failed"), 1);
}

TEST_F(AudioClipFeeds, InitWithSoundAdoptsAKitSoundMadeElsewhere)
{
    UseOfflineMixer(48000, 256);
    AudioManager& manager = Manager();
    const std::vector<std::uint8_t> wav =
        audiotest::BuildWav(audiotest::Sine(4800, 2, 48000, 440.0f), 2, 48000, kAudioFormatPCM16);
    AudioKitSound* sound = audiotest::CreateMemorySound(manager.GetSystem(), wav);
    ASSERT_NE(sound, nullptr);
    AudioClip& clip = MakeClip();
    ASSERT_TRUE(clip.InitWithSound(sound));
    EXPECT_EQ(clip.GetSound(), sound);
    EXPECT_EQ(clip.GetChannelCount(), 2);
    EXPECT_EQ(clip.GetFrequency(), 48000);
    EXPECT_FALSE(clip.Is3D());
    void* userData = nullptr;
    sound->GetUserData(&userData);
    // The sound's user data leads back to the clip, so code that is handed only the sound can find
    // its clip; adopting a sound has to set it just as creating one does.
    EXPECT_EQ(userData, &clip);
    EXPECT_EQ(clip.GetSampleCount(), 4800);
}
