// Movies played from a web download while it arrives: a movie made by the tests' writer, served by
// the web tests' own server with its first part at once and the rest behind the server's gate, and
// a request of the test's own whose received bytes, share and time left it sets by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/MovieTexture.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/MovieTestWriter.h"
#include "Runtime/Audio/Tests/VideoTextureSupport.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/ModuleRegistry.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Web/Tests/Eventually.h"
#include "Runtime/Web/Tests/WebTestServer.h"
#include "Runtime/Web/WWW.h"
#include "Runtime/Web/WebStream.h"

namespace
{
// A download whose state the test sets: the bytes received (a prefix of `bytes`), the share of the
// whole and the seconds left.
class FakeRequest final : public WWW
{
public:
    FakeRequest() : WWW(false, 0, 0) {}
    const std::uint8_t* GetData() override { return bytes.data(); }
    const std::uint8_t* GetPartialData() const override { return bytes.data(); }
    int GetSize() override { return received; }
    int GetPartialSize() const override { return received; }
    double GetETA() const override { return done ? 0.0 : eta; }
    void LockPartialData() override {}
    void UnlockPartialData() override {}
    void Cancel() override {}
    float GetProgress() const override { return progress; }
    float GetUploadProgress() const override { return 1.0f; }
    const char* GetUrl() const override { return "http://127.0.0.1/movie.ogv"; }
    EngineString GetResponseHeaders() override { return EngineString(""); }
    void BlockUntilDone() override {}
    int GetType() const override { return 0; }
    bool IsDownloadThreadDone() const override { return done; }

    std::vector<std::uint8_t> bytes;
    int received = 0;
    float progress = 0.0f;
    double eta = 1e9;
    bool done = false;
};

// About 60 KB: 20 pictures of noise, two seconds at 10 frames a second.
MovieDescription NoisyMovie()
{
    MovieDescription description;
    description.width = 64;
    description.height = 64;
    description.frames = 20;
    description.fpsNumerator = 10;
    description.noise = true;
    return description;
}
} // namespace

class MovieStreamTest : public MovieClockTest
{
protected:
    static void SetUpTestSuite() { s_Web = new LoopbackWebServer(); }
    static void TearDownTestSuite() { delete s_Web; }
    void SetUp() override
    {
        MovieClockTest::SetUp();
        WebStream::CreateBlockPool();
        WebStream::CreateStreamList();
        m_Requests.reserve(8); // Start hands out references into it
    }
    void TearDown() override
    {
        // The movies (and their references to the requests) go first.
        MovieClockTest::TearDown();
        for (WWW* request : m_Requests)
            if (request != nullptr)
                request->Release();
        SetWWWStallSecondsForTests(0);
        WebStream::DestroyStreamList();
        WebStream::DestroyBlockPool();
    }
    WWW*& Start(const std::string& path)
    {
        m_Requests.push_back(WWW::Create(s_Web->server.Url(path).c_str(), nullptr, -1, {}, 1, false, 0, 0));
        return m_Requests.back();
    }
    static int Received(WWW& request)
    {
        request.LockPartialData();
        const int size = request.GetPartialSize();
        request.UnlockPartialData();
        return size;
    }
    // Serves the movie with its first `first` bytes at once and the rest behind the gate `name`.
    WWW& Trickle(const std::string& name, const std::vector<std::uint8_t>& movie, int first)
    {
        s_Web->folder.Write(name, movie.data(), movie.size());
        WWW& request = *Start("/gate/" + name + "?file=" + name + "&first=" + std::to_string(first));
        EXPECT_TRUE(Eventually([&] { return Received(request) >= first; }));
        return request;
    }

    static LoopbackWebServer* s_Web;
    std::vector<WWW*> m_Requests;
};
LoopbackWebServer* MovieStreamTest::s_Web = nullptr;

// Half the movie arrives; the movie made for the request plays the pictures of that half, then
// waits at the end of the received bytes instead of ending; once the gate opens it plays the rest
// and ends.
TEST_F(MovieStreamTest, TrickledMoviePlaysWhatArrivedWaitsAndEndsAfterTheRest)
{
    ASSERT_TRUE(s_Web->server.IsRunning()) << "the test server did not start (python3, MORVO_WEB_TEST_SERVER)";
    const std::vector<std::uint8_t> bytes = MakeTestMovie(NoisyMovie());
    ASSERT_GT(bytes.size(), 40000u);
    WWW& request = Trickle("trickle.ogv", bytes, int(bytes.size() / 2));

    MovieTexture* movie = Audio::CreateMovieTextureFromDownload(Audio::DownloadOfRequest(request));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetMovieStream(), &request);
    auto* clip = static_cast<AudioClip*>(
        InstanceIDToObjectOfClass(movie->GetAudioClipReference().GetInstanceID(), ClassID::AudioClip));
    ASSERT_NE(clip, nullptr) << "the movie's sound clip is made with it";
    EXPECT_EQ(clip->GetMovie(), &movie->GetMoviePlayback());

    movie->Play();
    ASSERT_TRUE(movie->GetMoviePlayback().IsLoaded());
    EXPECT_EQ(movie->GetVideoWidth(), 64);
    const int before = Run(movie, 60);
    EXPECT_GT(before, 2) << "the pictures received play";
    EXPECT_LT(before, 15) << "nothing beyond the bytes received";
    EXPECT_TRUE(movie->IsPlaying()) << "outrunning the download waits";
    EXPECT_FALSE(request.IsDone());

    WWW& open = *Start("/open/trickle.ogv");
    ASSERT_TRUE(Eventually([&] { return open.IsDone() && request.IsDone(); }));
    EXPECT_EQ(request.GetError(), EngineString(""));
    const int after = Run(movie, 60);
    EXPECT_GT(after, 2) << "the rest plays once it arrives";
    EXPECT_LE(before + after, 20);
    EXPECT_FALSE(movie->IsPlaying()) << "ends at the end of the whole download";
    EXPECT_TRUE(movie->IsReadyToPlay()) << "a finished download has nothing left to wait for";
}

// A request that the script lets go of mid-stream (cancelled and released) or that fails by
// stalling ends the movie at the bytes it got; texture, clip and request all stay sound and go
// cleanly afterwards.
TEST_F(MovieStreamTest, RequestCancelledOrFailedMidStreamEndsTheMovieCleanly)
{
    ASSERT_TRUE(s_Web->server.IsRunning());
    const std::vector<std::uint8_t> bytes = MakeTestMovie(NoisyMovie());
    for (const bool cancel : {true, false})
    {
        SCOPED_TRACE(cancel ? "cancelled and released" : "stalled");
        SetWWWStallSecondsForTests(cancel ? 0 : 1);
        const std::string name = cancel ? "cancelled.ogv" : "stalled.ogv";
        s_Web->folder.Write(name, bytes.data(), bytes.size());
        WWW*& request = Start("/gate/" + name + "?file=" + name + "&first=" + std::to_string(bytes.size() / 2));
        ASSERT_TRUE(Eventually([&] { return Received(*request) >= int(bytes.size() / 2); }));

        MovieTexture* movie = Audio::CreateMovieTextureFromDownload(Audio::DownloadOfRequest(*request));
        ASSERT_NE(movie, nullptr);
        const std::int32_t clipID = movie->GetAudioClipReference().GetInstanceID();
        movie->Play();
        EXPECT_GT(Run(movie, 10), 0);
        if (cancel)
        {
            request->Cancel();
            request->Release();
            request = nullptr;
        }
        WWW* stream = movie->GetMovieStream();
        ASSERT_TRUE(Eventually([&] { return stream->IsDone(); }));
        EXPECT_NE(stream->GetError(), EngineString(""));
        Run(movie, 60);
        EXPECT_FALSE(movie->IsPlaying()) << "no more bytes will come";
        EXPECT_NE(movie->GetImageBuffer(), nullptr);
        auto* clip = static_cast<AudioClip*>(InstanceIDToObjectOfClass(clipID, ClassID::AudioClip));
        ASSERT_NE(clip, nullptr);
        movie->Play();
        Run(movie, 5);
        DeleteObject(movie);
        EXPECT_EQ(clip->GetMovie(), nullptr) << "the clip lets go of the destroyed movie";
        DeleteObject(clip);
    }
}

// Loading waits for 16384 bytes. A streamed movie is ready while the time left to download is under
// the movie's duration and a tenth: the stated duration, else the whole size (received / share)
// over the byte rate (a flat 500000 bit/s picture stream here: 62500 bytes a second).
TEST_F(MovieStreamTest, ReadinessFollowsTheDownloadEstimate)
{
    struct Case
    {
        const char* name;
        std::string duration;
        int received;
        float progress;
        double eta;
        bool done;
        bool loaded, ready;
    };
    const Case cases[] = {
        {"16383 bytes", "", 16383, 0.5f, 0.0, false, false, false},
        {"16384 bytes", "", 16384, 0.01f, 0.0, false, true, true},
        {"2 MB estimated, 32 s: 35 s left", "", 1000000, 0.5f, 35.0, false, true, true},
        {"2 MB estimated, 32 s: 35.4 s left", "", 1000000, 0.5f, 35.4, false, true, false},
        {"stated 10 s: 10.9 s left", "10", 1000000, 0.5f, 10.9, false, true, true},
        {"stated 10 s: 11.1 s left", "10", 1000000, 0.5f, 11.1, false, true, false},
        {"size unknown, running", "", 1000000, 0.0f, 1.0, false, true, false},
        {"size unknown, done", "", 1000000, 0.0f, 1.0, true, true, true},
    };
    MovieDescription description = NoisyMovie();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        description.theoraDuration = c.duration;
        auto* request = new FakeRequest();
        request->bytes = MakeTestMovie(description);
        request->bytes.resize(1000000); // the rest of a longer download
        request->received = c.received;
        request->progress = c.progress;
        request->eta = c.eta;
        request->done = c.done;
        auto* movie = static_cast<MovieTexture*>(Audio::CreateMovieTextureFromDownload(
            Audio::DownloadOfRequest(*request)));
        request->Release(); // the movie keeps its own reference
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(movie->IsReadyToPlay(), c.ready);
        EXPECT_EQ(movie->GetMoviePlayback().IsLoaded(), c.loaded);
        EXPECT_EQ(movie->GetMoviePlayback().GetMovieBitrate(), c.loaded ? 500000 : 0);
        DeleteObject(movie);
    }
}

// A movie smaller than the bytes a stream waits for before its first look: while more will come it
// waits; once the download is done it loads and plays whole.
TEST_F(MovieStreamTest, ASmallMovieDownloadedWholePlays)
{
    MovieDescription description;
    description.width = 16;
    description.height = 16;
    description.frames = 5;
    description.fpsNumerator = 10;
    auto* request = new FakeRequest();
    request->bytes = MakeTestMovie(description);
    ASSERT_LT(request->bytes.size(), std::size_t(MoviePlayback::kMinStreamBytes));
    request->received = int(request->bytes.size());
    request->progress = 0.9f;
    request->eta = 1.0;
    auto* movie = static_cast<MovieTexture*>(
        Audio::CreateMovieTextureFromDownload(Audio::DownloadOfRequest(*request)));
    request->Release(); // the movie keeps its own reference
    ASSERT_NE(movie, nullptr);
    EXPECT_FALSE(movie->GetMoviePlayback().IsLoaded()) << "the download is still running";

    request->progress = 1.0f;
    request->done = true;
    movie->Play();
    EXPECT_TRUE(movie->IsReadyToPlay());
    ASSERT_TRUE(movie->GetMoviePlayback().IsLoaded());
    EXPECT_EQ(movie->GetVideoWidth(), 16);
    EXPECT_GT(Run(movie, 20), 2);
    EXPECT_FALSE(movie->IsPlaying()) << "ends at the end of the whole movie";
    DeleteObject(movie);
}

// A streamed movie with its sound on a kit channel that the mixer drains a step at a time: with half
// the download received, the sound handed to the clip stays within the clip's queue and the movie
// waits at the end of the bytes instead of ending; once everything has arrived it ends, leaving
// nothing queued and its sound paused. While the sound is paused (nothing drains the queue) updates
// come back at once instead of waiting on the main thread for room in the queue.
TEST_F(MovieStreamTest, StreamedSoundPlaysWhatArrivedAndEndsWithTheDownload)
{
    UseOfflineMixer(44100, 256);
    AudioManager& manager = MakeManager();
    manager.AwakeAfterLoad(0);
    MovieDescription description = NoisyMovie();
    description.audioChannels = 2;
    description.audioRate = 44100;
    description.audioFrames = 44100 * 2;
    auto* request = new FakeRequest();
    request->bytes = MakeTestMovie(description);
    request->received = int(request->bytes.size() / 2);
    request->progress = 0.5f;
    request->eta = 1.0;
    auto* movie = static_cast<MovieTexture*>(
        Audio::CreateMovieTextureFromDownload(Audio::DownloadOfRequest(*request)));
    request->Release(); // the movie keeps its own reference
    ASSERT_NE(movie, nullptr);
    auto* clip = static_cast<AudioClip*>(
        InstanceIDToObjectOfClass(movie->GetAudioClipReference().GetInstanceID(), ClassID::AudioClip));
    ASSERT_NE(clip, nullptr);
    movie->Play();
    ASSERT_TRUE(clip->IsReadyToPlay());
    AudioKitChannel channel = clip->CreateChannel();
    ASSERT_FALSE(channel.IsNull());
    movie->GetMoviePlayback().SetAudioChannel(channel);
    // Each step the mixer plays a tenth of a second, as the speaker would meanwhile.
    auto steps = [&](int count) {
        int shown = 0;
        for (int step = 0; step < count; ++step)
        {
            audiotest::Render(manager.GetSystem(), 4410);
            shown += Run(movie, 1);
        }
        return shown;
    };

    channel.SetPaused(false);
    EXPECT_GT(steps(30), 0) << "the pictures received play";
    EXPECT_TRUE(movie->IsPlaying()) << "outrunning the download waits";
    EXPECT_LE(clip->GetQueuedAudioSize(), std::size_t(65535));
    channel.SetPaused(true);
    Run(movie, 20);
    EXPECT_TRUE(movie->IsPlaying());
    EXPECT_LE(clip->GetQueuedAudioSize(), std::size_t(65535));
    channel.SetPaused(false);

    request->received = int(request->bytes.size());
    request->progress = 1.0f;
    request->done = true;
    steps(60);
    EXPECT_FALSE(movie->IsPlaying()) << "ends at the end of the whole download";
    EXPECT_EQ(clip->GetQueuedAudioSize(), 0u);
    bool paused = false;
    EXPECT_EQ(channel.GetPaused(&paused), kAudioOK);
    EXPECT_TRUE(paused) << "the movie's end pauses its sound";
    channel.Stop();
    DeleteObject(movie);
    DeleteObject(clip);
}

// The script class's movie property makes the movie through the audio module. Nothing received
// yet: not ready and not playing. Letting go of the stream detaches its clip and goes back to the
// stored movie.
TEST_F(MovieStreamTest, ModuleInterfaceMakesAStreamedMovieThatCanLetGo)
{
    Audio::InstallModule();
    RegisterAudioModule();
    AudioModuleInterface* audio = AudioModuleInterface::Get();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->CreateMovieTextureFromDownload(nullptr), nullptr);
    auto* request = new FakeRequest();
    request->bytes = MakeTestMovie(NoisyMovie());
    MovieTexture* movie = audio->CreateMovieTextureFromDownload(Audio::DownloadOfRequest(*request));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetMovieStream(), request);
    EXPECT_FALSE(movie->IsReadyToPlay()) << "nothing received yet";
    movie->Play();
    EXPECT_FALSE(movie->IsPlaying());

    request->received = int(request->bytes.size());
    request->progress = 1.0f;
    request->done = true;
    movie->Play();
    EXPECT_TRUE(movie->IsPlaying());
    EXPECT_GT(Run(movie, 5), 0);
    auto* clip = static_cast<AudioClip*>(
        InstanceIDToObjectOfClass(movie->GetAudioClipReference().GetInstanceID(), ClassID::AudioClip));
    ASSERT_NE(clip, nullptr);
    MovieDescription stored;
    stored.width = 48;
    const std::vector<std::uint8_t> bytes = MakeTestMovie(stored);
    movie->SetMovieData(bytes.data(), bytes.size());
    movie->SetMovieStream(nullptr);
    request->Release();
    EXPECT_EQ(movie->GetAudioClipReference().GetInstanceID(), 0);
    EXPECT_EQ(clip->GetMovie(), nullptr);
    EXPECT_TRUE(movie->IsReadyToPlay());
    EXPECT_EQ(movie->GetMoviePlayback().GetMovieWidth(), 48);
    movie->Play();
    EXPECT_GT(Run(movie, 5), 0);
    DeleteObject(movie);
    DeleteObject(clip);

    GetPlayerLoopServices() = PlayerLoopServices();
    AudioModuleInterface::Set(nullptr);
    SetBuiltinModuleHooks(kModuleAudio, {nullptr, nullptr});
    ResetModuleTableForTests();
    SetAudioDownloadCell({});
}

// A script that reads the request's movie again and again, plays two of them, destroys one's sound
// clip and then the texture itself mid-stream, and disposes of the request: the other movie plays
// the rest once it arrives and ends, each movie's clip lets go of its own movie only, and the
// textures never read the bytes of a request they no longer hold.
TEST_F(MovieStreamTest, ASecondMovieOfOneDownloadPlaysOnWhenTheScriptDropsTheFirstAndTheRequest)
{
    ASSERT_TRUE(s_Web->server.IsRunning());
    const std::vector<std::uint8_t> bytes = MakeTestMovie(NoisyMovie());
    s_Web->folder.Write("shared.ogv", bytes.data(), bytes.size());
    WWW*& request = Start("/gate/shared.ogv?file=shared.ogv&first=" + std::to_string(bytes.size() / 2));
    ASSERT_TRUE(Eventually([&] { return Received(*request) >= int(bytes.size() / 2); }));

    // Read over and over (a property read every frame): each read is a movie of its own.
    std::vector<std::int32_t> readIDs;
    for (int i = 0; i < 8; ++i)
    {
        MovieTexture* read = Audio::CreateMovieTextureFromDownload(Audio::DownloadOfRequest(*request));
        ASSERT_NE(read, nullptr);
        readIDs.push_back(read->GetInstanceID());
    }
    auto movieOf = [](std::int32_t id) {
        return static_cast<MovieTexture*>(InstanceIDToObjectOfClass(id, ClassID::MovieTexture));
    };
    MovieTexture* first = movieOf(readIDs[0]);
    MovieTexture* second = movieOf(readIDs[1]);
    for (std::size_t i = 2; i < readIDs.size(); ++i)
    {
        // Each read's clip is an object of its own, left behind with its movie detached.
        MovieTexture* read = movieOf(readIDs[i]);
        auto* clip = static_cast<AudioClip*>(
            InstanceIDToObjectOfClass(read->GetAudioClipReference().GetInstanceID(), ClassID::AudioClip));
        DeleteObject(read);
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(clip->GetMovie(), nullptr);
        DeleteObject(clip);
    }
    const std::int32_t firstClipID = first->GetAudioClipReference().GetInstanceID();
    auto* secondClip = static_cast<AudioClip*>(
        InstanceIDToObjectOfClass(second->GetAudioClipReference().GetInstanceID(), ClassID::AudioClip));
    ASSERT_NE(secondClip, nullptr);
    first->Play();
    second->Play();
    EXPECT_GT(Run(second, 5), 0);

    // The first movie's sound clip goes while it plays, then the movie; the script disposes of the
    // request.
    DeleteObject(InstanceIDToObjectOfClass(firstClipID, ClassID::AudioClip));
    EXPECT_GT(Run(first, 3), 0) << "a movie whose clip went plays its pictures";
    first->Stop();
    first->Play();
    DeleteObject(first);
    request->Cancel();
    request->Release();
    request = nullptr;
    WWW* stream = second->GetMovieStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(Eventually([&] { return stream->IsDone(); }));
    Run(second, 60);
    EXPECT_FALSE(second->IsPlaying()) << "the cancelled download ends it at the bytes it got";
    EXPECT_EQ(secondClip->GetMovie(), &second->GetMoviePlayback());
    second->Play();
    Run(second, 5);
    DeleteObject(second);
    EXPECT_EQ(secondClip->GetMovie(), nullptr);
    DeleteObject(secondClip);
}
