// Clips fed by the web request: a WAV served by the web tests' own server on 127.0.0.1, its first
// part at once and the rest only when the test opens the server's gate.
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Web/Tests/Eventually.h"
#include "Runtime/Web/Tests/WebTestServer.h"
#include "Runtime/Web/WWW.h"
#include "Runtime/Web/WebStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The frames of a stereo render whose left sample is not silent.
int SoundingFrames(const std::vector<float>& stereo)
{
    int frames = 0;
    for (std::size_t i = 0; i < stereo.size(); i += 2)
        frames += std::fabs(stereo[i]) > 1e-3f ? 1 : 0;
    return frames;
}
} // namespace

class AudioClipFromWWW : public AudioClassesTest
{
protected:
    static void SetUpTestSuite() { s_Web = new LoopbackWebServer(); }
    static void TearDownTestSuite() { delete s_Web; }
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        ASSERT_TRUE(s_Web->server.IsRunning()) << "the test server did not start (python3, MORVO_WEB_TEST_SERVER)";
        WebStream::CreateBlockPool();
        WebStream::CreateStreamList();
        Audio::InstallWWWDownloadCell();
    }
    void TearDown() override
    {
        // The clips (and their references to the requests) go first.
        AudioClassesTest::TearDown();
        for (WWW* request : m_Requests)
            request->Release();
        SetAudioDownloadCell({});
        WebStream::DestroyStreamList();
        WebStream::DestroyBlockPool();
    }
    WWW& Start(const std::string& path)
    {
        m_Requests.push_back(WWW::Create(s_Web->server.Url(path).c_str(), nullptr, -1, {}, 1, false, 0, 0));
        return *m_Requests.back();
    }

    static LoopbackWebServer* s_Web;
    std::vector<WWW*> m_Requests;
};
LoopbackWebServer* AudioClipFromWWW::s_Web = nullptr;

// Half a second of the one-second tone arrives, the clip streams it while the rest waits at the
// gate; once the gate opens the rest is heard too: the whole second plays once, and the request
// hands out the same clip while it lives.
TEST_F(AudioClipFromWWW, AWavStreamedFromARequestPlaysAsItTricklesIn)
{
    UseOfflineMixer(44100, 256);
    AudioManager& manager = MakeManager();
    manager.AwakeAfterLoad(0);
    const std::vector<std::uint8_t> wav =
        audiotest::BuildWav(audiotest::Sine(44100, 1, 44100, 440.0f), 1, 44100, kAudioFormatPCM16);
    s_Web->folder.Write("tone.wav", wav.data(), wav.size());
    const int first = 44 + 44100; // the header and half a second of 16-bit samples
    WWW& request = Start("/gate/tone.wav?file=tone.wav&first=" + std::to_string(first));
    ASSERT_TRUE(Eventually([&] {
        request.LockPartialData();
        const int size = request.GetPartialSize();
        request.UnlockPartialData();
        return size >= first;
    }));
    AudioClip* clip = Audio::AudioClipOfRequest(request, false, true, 0);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(Audio::AudioClipOfRequest(request, false, true, 0), clip);
    EXPECT_TRUE(clip->IsReadyToPlay());
    AudioKitChannel channel = clip->CreateChannel();
    ASSERT_FALSE(channel.IsNull());
    channel.SetPaused(false);
    AudioKitSystem* system = manager.GetSystem();
    const int heardFirst = SoundingFrames(audiotest::Render(system, 44100 * 3 / 4));
    EXPECT_FALSE(request.IsDownloadThreadDone()) << "the rest still waits at the gate";
    EXPECT_GT(heardFirst, 44100 / 4) << "the part that arrived is heard";
    EXPECT_LE(heardFirst, 44100 / 2 + 256) << "nothing beyond the bytes that arrived";

    WWW& open = Start("/open/tone.wav");
    ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
    request.BlockUntilDone();
    EXPECT_EQ(request.GetError(), EngineString(""));
    int heard = heardFirst;
    for (int i = 0; i < 20 && heard < 44100 - 512; ++i)
        heard += SoundingFrames(audiotest::Render(system, 4410));
    EXPECT_NEAR(heard, 44100, 512) << "the whole second is heard, once";
}
