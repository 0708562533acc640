// Movie files as the decoder meets them from disk or the web: whatever loads is played, looped,
// rewound and stopped under a clock that runs ahead of the pictures, without reading outside the
// data, decoding forever or answering a picture size the loader refuses. Each input is played
// twice: stored whole, and streamed from a download whose received bytes grow between updates.
#include "Runtime/Audio/MoviePlayback.h"
#include "Runtime/Web/WWW.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
double g_Now = 0.0;
double FuzzClock()
{
    return g_Now;
}

constexpr int kMaxMovieSide = 8192;

void Fail(const char* what)
{
    std::fprintf(stderr, "movie decoder promise broken: %s\n", what);
    std::abort();
}

void Run(MoviePlayback& playback, int steps)
{
    for (int step = 0; step < steps; ++step)
    {
        g_Now += 0.25;
        playback.Update();
    }
}

void CheckFormat(const MoviePlayback& playback)
{
    const int width = playback.GetMovieWidth(), height = playback.GetMovieHeight();
    if (width < 0 || height < 0 || width > kMaxMovieSide || height > kMaxMovieSide)
        Fail("picture size outside what the loader accepts");
    if (playback.GetMovieAudioChannelCount() < 0 || playback.GetMovieAudioRate() < 0)
        Fail("negative sound format");
}

// A download that has received a growing prefix of the input; the decoder holds its own reference.
class TrickledRequest final : public WWW
{
public:
    TrickledRequest(const std::uint8_t* data, std::size_t size) : WWW(false, 0, 0), m_Bytes(data, data + size) {}
    const std::uint8_t* GetData() override { return m_Bytes.data(); }
    const std::uint8_t* GetPartialData() const override { return m_Bytes.data(); }
    int GetSize() override { return m_Received; }
    int GetPartialSize() const override { return m_Received; }
    double GetETA() const override { return Done() ? 0.0 : 1.0; }
    void LockPartialData() override {}
    void UnlockPartialData() override {}
    void Cancel() override {}
    float GetProgress() const override { return m_Bytes.empty() ? 1.0f : float(m_Received) / float(m_Bytes.size()); }
    float GetUploadProgress() const override { return 1.0f; }
    const char* GetUrl() const override { return "http://127.0.0.1/movie.ogv"; }
    EngineString GetResponseHeaders() override { return EngineString(""); }
    void BlockUntilDone() override { m_Received = int(m_Bytes.size()); }
    int GetType() const override { return 0; }
    bool IsDownloadThreadDone() const override { return Done(); }

    // More bytes arrive; false once everything has.
    bool Receive(std::size_t count)
    {
        if (Done())
            return false;
        m_Received = int(std::min(m_Bytes.size(), std::size_t(m_Received) + count));
        return true;
    }

private:
    bool Done() const { return std::size_t(m_Received) == m_Bytes.size(); }
    std::vector<std::uint8_t> m_Bytes;
    int m_Received = 0;
};

void PlayStored(const std::uint8_t* data, std::size_t size)
{
    g_Now = 0.0;
    MoviePlayback playback;
    if (!playback.LoadMovieData(data, size))
    {
        if (playback.IsLoaded())
            Fail("a refused movie reads as loaded");
        return;
    }
    CheckFormat(playback);
    playback.SetLoop(true);
    playback.Play();
    Run(playback, 48);
    playback.Rewind();
    playback.SetLoop(false);
    Run(playback, 48);
    playback.Stop();
    playback.Cleanup();
}

// As a movie texture plays a download: loading is tried again until enough has arrived, and the
// decoder reads what has been received at every update (an end of the bytes only waits while more
// will come). The input is cut in about seven pieces, so the cuts fall inside pages and packets.
void PlayStreamed(const std::uint8_t* data, std::size_t size)
{
    g_Now = 0.0;
    auto* request = new TrickledRequest(data, size);
    const std::size_t piece = std::max<std::size_t>(size / 7, 1);
    MoviePlayback playback;
    request->Receive(piece);
    bool loaded = playback.LoadFromWWW(request);
    playback.SetLoop(true);
    playback.Play();
    for (int step = 0; step < 64; ++step)
    {
        const bool more = request->Receive(piece);
        if (!loaded && more)
            loaded = playback.LoadFromWWW(request);
        if (loaded)
            CheckFormat(playback);
        Run(playback, 1);
    }
    playback.Rewind();
    playback.SetLoop(false);
    Run(playback, 24);
    playback.Stop();
    playback.LoadFromWWW(nullptr);
    request->Release();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool clockSet = [] {
        MoviePlayback::SetClockForTests(&FuzzClock);
        return true;
    }();
    (void)clockSet;
    PlayStored(data, size);
    PlayStreamed(data, size);
    return 0;
}
