// Movie files as the decoder meets them from disk or the web: whatever loads is played, looped,
// rewound and stopped under a clock that runs ahead of the pictures, without reading outside the
// data, decoding forever or answering a picture size the loader refuses.
#include "Runtime/Audio/MoviePlayback.h"

#include <cstdio>
#include <cstdlib>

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool clockSet = [] {
        MoviePlayback::SetClockForTests(&FuzzClock);
        return true;
    }();
    (void)clockSet;
    g_Now = 0.0;
    MoviePlayback playback;
    if (!playback.LoadMovieData(data, size))
    {
        if (playback.IsLoaded())
            Fail("a refused movie reads as loaded");
        return 0;
    }
    const int width = playback.GetMovieWidth(), height = playback.GetMovieHeight();
    if (width < 0 || height < 0 || width > kMaxMovieSide || height > kMaxMovieSide)
        Fail("picture size outside what the loader accepts");
    if (playback.GetMovieAudioChannelCount() < 0 || playback.GetMovieAudioRate() < 0)
        Fail("negative sound format");
    playback.SetLoop(true);
    playback.Play();
    Run(playback, 48);
    playback.Rewind();
    playback.SetLoop(false);
    Run(playback, 48);
    playback.Stop();
    playback.Cleanup();
    return 0;
}
