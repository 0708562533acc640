/*
 * Feeds small Ogg movies, built in memory by MakeTestMovie, to MovieTexture and checks loading,
 * playback, timing, storage and the tie to an AudioClip. Time comes from s_Now, which tests set by
 * hand before reading the movie clock. Damaged input is made in two ways: by cutting or altering
 * finished bytes, with PageStarts finding the cuts, or by patching the Theora header with PutBig
 * while the movie is written. Most tests load through MakeMovie; those that need a clip attached
 * first go through AwakeAfterLoad instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ogg/ogg.h>
#include <string>
#include <vector>

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/MovieTexture.h"
#include "Runtime/Audio/Tests/MovieTestWriter.h"
#include "Runtime/Audio/Tests/VideoTextureSupport.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"

namespace
{
class MovieTextureTest : public MovieClockTest
{
protected:
    // The data must be set before InitStream, which reads it. A failed load is not reported here:
    // the movie is returned all the same, and callers ask IsLoaded.
    MovieTexture* MakeMovie(const std::vector<std::uint8_t>& bytes)
    {
        auto* movie = Make<MovieTexture>();
        movie->SetMovieData(bytes.data(), bytes.size());
        movie->InitStream();
        return movie;
    }
};

// Byte offsets where each Ogg page of a file starts.
std::vector<std::size_t> PageStarts(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::size_t> starts;
    std::size_t offset = 0;
    // The length test comes first so that memcmp and the read of byte 26 stay inside the data. A
    // cut last page is still listed if its 27 header bytes are there.
    while (offset + 27 <= bytes.size() && std::memcmp(&bytes[offset], "OggS", 4) == 0)
    {
        starts.push_back(offset);
        // Byte 26 counts the entries of the segment table that follows, and their sum is the
        // body's size. One segment of 30 bytes gives 27 + 1 + 30, so the next page starts 58 bytes
        // on.
        const int segments = bytes[offset + 26];
        std::size_t body = 0;
        for (int i = 0; i < segments && offset + 27 + i < bytes.size(); ++i)
            body += bytes[offset + 27 + i];
        offset += 27 + segments + body;
    }
    return starts;
}

// Writes the low bytes of the value with the highest first, as Theora headers store numbers: 4096
// in two bytes becomes 0x10 0x00. Bits above the given width are dropped.
void PutBig(std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = std::uint8_t(value >> (8 * (bytes - 1 - i)));
}
} // namespace

TEST_F(MovieTextureTest, LoadedMovieSizesTheTextureAndReportsDuration)
{
    struct Case
    {
        const char* name;
        std::string theora, vorbis;
        int channels;
        float duration;
    };
    // A duration of -1 means that neither track states one. The last case needs a sound channel
    // because its comment belongs to the Vorbis track.
    const Case cases[] = {
        {"no comment", "", "", 0, -1.0f},
        {"theora comment", "2.5", "", 0, 2.5f},
        {"vorbis comment wins", "2.5", "4", 1, 4.0f},
    };
    for (const Case& c : cases)
    {
        MovieDescription description;
        description.theoraDuration = c.theora;
        description.vorbisDuration = c.vorbis;
        description.audioChannels = c.channels;
        MovieTexture* movie = MakeMovie(MakeTestMovie(description));
        MoviePlayback& playback = movie->GetMoviePlayback();
        ASSERT_TRUE(playback.IsLoaded()) << c.name;
        EXPECT_EQ(playback.GetMovieWidth(), 32) << c.name;
        EXPECT_EQ(playback.GetMovieHeight(), 16) << c.name;
        EXPECT_EQ(movie->GetVideoWidth(), 32) << c.name;
        EXPECT_NE(movie->GetImageBuffer(), nullptr) << c.name;
        EXPECT_FLOAT_EQ(playback.GetDuration(), c.duration) << c.name;
        EXPECT_EQ(playback.GetMovieAudioChannelCount(), c.channels) << c.name;
        EXPECT_TRUE(movie->IsReadyToPlay()) << c.name;
        EXPECT_EQ(movie->GetWrapMode(), 1) << c.name;
        EXPECT_GE(playback.GetMovieBitrate(), 500000) << c.name;
    }
}

TEST_F(MovieTextureTest, PlayingShowsFramesAndStopsOrLoopsAtTheEnd)
{
    MovieDescription description;
    description.frames = 4;
    description.fpsNumerator = 4; // one second
    const std::vector<std::uint8_t> bytes = MakeTestMovie(description);

    MovieTexture* once = MakeMovie(bytes);
    once->Play();
    EXPECT_TRUE(once->IsPlaying());
    const int shown = Run(once, 30);
    EXPECT_GE(shown, 3);
    EXPECT_LE(shown, 4);
    EXPECT_FALSE(once->IsPlaying()) << "stops at the end";
    // Luma 235 with neutral chroma is near white, written upright into the buffer.
    const auto* pixel = reinterpret_cast<const std::uint8_t*>(once->GetImageBuffer());
    // Video luma runs from 16 to 235, so (235 - 16) * 255 / 219 gives 255. The tolerance leaves
    // room for rounding in the conversion.
    EXPECT_NEAR(pixel[1], 254, 3);
    EXPECT_EQ(pixel[0], 255);

    // The clock goes back to 0 before the second movie is made, so that it does not start from the
    // time the first run reached.
    s_Now = 0.0;
    MovieTexture* looping = MakeMovie(bytes);
    looping->GetMoviePlayback().SetLoop(true);
    looping->Play();
    // The file holds four frames, so a higher count is only possible if a second pass began.
    EXPECT_GT(Run(looping, 40), 4);
    EXPECT_TRUE(looping->IsPlaying()) << "starts again at time 0";
    looping->Stop();
    EXPECT_FALSE(looping->IsPlaying());
    EXPECT_TRUE(looping->GetMoviePlayback().IsLoaded()) << "stop rewinds";
}

// Each reading moves the clock on, so the order of the calls matters. From 0.05 the two stalls add
// 0.1 each, giving 0.15 and 0.25; the last step of 0.05 is under the limit and counts in full,
// giving 0.30. The time lost in the stalls is never made up.
TEST_F(MovieTextureTest, WithoutSoundTheClockAdvancesAtMostATenthPerReading)
{
    MovieTexture* movie = MakeMovie(MakeTestMovie(MovieDescription()));
    MoviePlayback& playback = movie->GetMoviePlayback();
    s_Now = 0.05;
    EXPECT_DOUBLE_EQ(playback.GetMovieTime(false), 0.05);
    s_Now = 2.05; // a two-second stall
    EXPECT_NEAR(playback.GetMovieTime(false), 0.15, 1e-9);
    s_Now = 4.05; // and another
    EXPECT_NEAR(playback.GetMovieTime(false), 0.25, 1e-9);
    s_Now = 4.1;
    EXPECT_NEAR(playback.GetMovieTime(false), 0.30, 1e-9) << "continues from the delayed time";
}

TEST_F(MovieTextureTest, SoundOnlyMovieShowsNoFrameAndEnds)
{
    MovieDescription description;
    description.video = false;
    description.audioChannels = 2;
    MovieTexture* movie = MakeMovie(MakeTestMovie(description));
    MoviePlayback& playback = movie->GetMoviePlayback();
    ASSERT_TRUE(playback.IsLoaded());
    EXPECT_EQ(playback.GetMovieWidth(), 0);
    EXPECT_EQ(playback.GetMovieAudioRate(), 8000);
    movie->Play();
    EXPECT_EQ(Run(movie, 5), 0);
    EXPECT_FALSE(movie->IsPlaying());
}

TEST_F(MovieTextureTest, DamagedMoviesAreRefusedCleanly)
{
    const std::vector<std::uint8_t> good = MakeTestMovie(MovieDescription());
    const std::vector<std::size_t> pages = PageStarts(good);
    // Guards the use of pages[1] below; the check on soundPages does the same for index 3.
    ASSERT_GE(pages.size(), 3u);
    // Pages: Theora start, Vorbis start, Theora headers, Vorbis headers, data.
    MovieDescription withSound;
    withSound.audioChannels = 1;
    const std::vector<std::uint8_t> sound = MakeTestMovie(withSound);
    const std::vector<std::size_t> soundPages = PageStarts(sound);
    ASSERT_GE(soundPages.size(), 5u);

    MovieDescription zeroRate;
    // Offset 22 is the numerator of the frame rate, four bytes long.
    zeroRate.patchTheoraHeader = [](std::uint8_t* header, long) { PutBig(header + 22, 0, 4); };
    MovieDescription huge;
    huge.patchTheoraHeader = [](std::uint8_t* header, long) {
        // 4096 macro blocks of 16 pixels make 65536, the same as the picture size below. The
        // header thus agrees with itself, and only the sheer size is left as a reason to refuse
        // it.
        PutBig(header + 10, 4096, 2); // frame width in macro blocks
        PutBig(header + 12, 4096, 2);
        PutBig(header + 14, 65536, 3); // picture size
        PutBig(header + 17, 65536, 3);
    };
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Null where no particular log text is required.
        const char* message;
    };
    // Cuts 20 bytes into a page end inside its 27-byte header, so that page never arrives. In the
    // first case both streams have announced themselves but the Vorbis headers are missing; in the
    // second, without sound, pages[1] already holds the remaining Theora headers.
    const Case cases[] = {
        {"ends inside the headers", std::vector<std::uint8_t>(sound.begin(), sound.begin() + std::ptrdiff_t(soundPages[3] + 20)),
         "End of file while searching for codec headers."},
        {"ends inside the first headers", std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(pages[1] + 20)),
         nullptr},
        {"first page is not a stream start", std::vector<std::uint8_t>(good.begin() + std::ptrdiff_t(pages[1]), good.end()),
         nullptr},
        {"zero frame rate", MakeTestMovie(zeroRate), nullptr},
        {"lying picture size", MakeTestMovie(huge), nullptr},
        {"no bytes", {}, nullptr},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case, opened before loading, keeps a message from an earlier case
        // from satisfying this one.
        LogCapture log;
        MovieTexture* movie = MakeMovie(c.bytes);
        EXPECT_FALSE(movie->GetMoviePlayback().IsLoaded()) << c.name;
        EXPECT_EQ(movie->GetImageBuffer(), nullptr) << c.name;
        EXPECT_EQ(movie->GetVideoWidth(), 16) << c.name << ": keeps its initial size";
        movie->Play();
        EXPECT_FALSE(movie->IsPlaying()) << c.name;
        EXPECT_FALSE(movie->IsReadyToPlay()) << c.name;
        if (c.message != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
        }
        DeleteObject(movie);
    }
}

TEST_F(MovieTextureTest, FlippedAndTruncatedMoviesNeverCrashPlayback)
{
    MovieDescription description;
    description.audioChannels = 1;
    description.audioFrames = 2000;
    const std::vector<std::uint8_t> good = MakeTestMovie(description);
    LogCapture log;
    int loaded = 0;
    for (std::size_t at = 0; at < good.size(); at += 37)
    {
        std::vector<std::uint8_t> damaged = good;
        // XOR with a nonzero value always changes the byte.
        damaged[at] ^= 0x5A;
        // As 37 leaves 1 when divided by 3, this cuts at every third position: 0, 111, 222 and so
        // on. The changed byte is then the last one.
        if (at % 3 == 0)
            damaged.resize(at + 1);
        MovieTexture* movie = MakeMovie(damaged);
        if (movie->GetMoviePlayback().IsLoaded())
        {
            ++loaded;
            EXPECT_LE(movie->GetVideoWidth(), 8192);
            movie->Play();
            Run(movie, 12, 0.25);
        }
        DeleteObject(movie);
    }
    // Without this the test would pass even if every damaged movie were refused and playback never
    // ran.
    EXPECT_GT(loaded, 0);
}

TEST_F(MovieTextureTest, StoredFieldsSurviveWritingAndReading)
{
    MovieDescription description;
    const std::vector<std::uint8_t> bytes = MakeTestMovie(description);
    MovieTexture* source = Make<MovieTexture>();
    source->SetName("intro");
    source->SetMovieData(bytes.data(), bytes.size());
    source->GetMoviePlayback().SetLoop(true);
    source->SetAudioClipReference(PPtr<AudioClip>(1234));
    source->SetStoredColorSpace(1);

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    std::string names;
    for (const TypeTree& child : tree.m_Children)
        names += std::string(child.m_Name.c_str()) + " ";
    // Comparing the joined names fixes the order of the fields as well as the set, so adding or
    // moving a stored field fails here. The loop leaves the trailing space.
    EXPECT_EQ(names, "m_Name m_Loop m_AudioClip m_MovieData m_ColorSpace ");

    ByteArray stored;
    WriteObjectToMemory(stored, *source, 0);
    MovieTexture* read = Make<MovieTexture>();
    ReadObjectFromMemory(*read, stored, 0);
    EXPECT_STREQ(read->GetName(), "intro");
    EXPECT_TRUE(read->GetMoviePlayback().GetLoop());
    EXPECT_EQ(read->GetAudioClipReference().GetInstanceID(), 1234);
    EXPECT_EQ(read->GetStoredColorSpace(), 1);
    // The sizes must match before memcmp runs, as it reads bytes.size() bytes from both sides.
    ASSERT_EQ(read->GetMovieData().size(), bytes.size());
    EXPECT_EQ(0, std::memcmp(read->GetMovieData().data(), bytes.data(), bytes.size()));
}

TEST_F(MovieTextureTest, ClipTakesTheSoundFormatAndMayGoFirst)
{
    MovieDescription description;
    description.audioChannels = 2;
    const std::vector<std::uint8_t> bytes = MakeTestMovie(description);
    auto* clip = Make<AudioClip>();
    auto* movie = Make<MovieTexture>();
    movie->SetMovieData(bytes.data(), bytes.size());
    movie->SetAudioClipReference(PPtr<AudioClip>(clip->GetInstanceID()));
    // Loads the movie here in place of InitStream. The clip reference has to be set by now for the
    // clip to receive the movie and its sound format.
    movie->AwakeAfterLoad(0);
    ASSERT_TRUE(movie->GetMoviePlayback().IsLoaded());
    EXPECT_EQ(clip->GetMovie(), &movie->GetMoviePlayback());
    EXPECT_EQ(clip->GetChannelCount(), 2);
    EXPECT_EQ(clip->GetFrequency(), 8000);
    EXPECT_FALSE(clip->Is3D());
    // The movie still refers to the clip from here on, and must play, stop and be deleted without
    // it.
    DeleteObject(clip);
    movie->Play();
    Run(movie, 3);
    movie->Stop();
    DeleteObject(movie);
}

// With its sound playing on a kit channel the movie clock follows the sound handed to the clip: the
// number of the last decoded sample frame over the rate, plus the real time since it was decoded, less
// the 65536 bytes the clip's queue and buffer may hold ahead of the speaker.
TEST_F(MovieTextureTest, WithSoundPlayingTheClockFollowsTheDecodedSound)
{
    UseOfflineMixer(44100, 256);
    AudioManager& manager = MakeManager();
    manager.AwakeAfterLoad(0);
    MovieDescription description;
    description.audioChannels = 2;
    description.audioRate = 44100;
    // Two seconds are 88200 frames, far more than the 16384 decoded below, so the end of the sound
    // plays no part.
    description.audioFrames = 44100 * 2;
    const std::vector<std::uint8_t> bytes = MakeTestMovie(description);
    auto* clip = Make<AudioClip>();
    auto* movie = Make<MovieTexture>();
    movie->SetMovieData(bytes.data(), bytes.size());
    movie->SetAudioClipReference(PPtr<AudioClip>(clip->GetInstanceID()));
    movie->AwakeAfterLoad(0);
    ASSERT_TRUE(clip->IsReadyToPlay());
    AudioKitChannel channel = clip->CreateChannel();
    ASSERT_FALSE(channel.IsNull());
    MoviePlayback& playback = movie->GetMoviePlayback();
    playback.SetAudioChannel(channel);
    channel.SetPaused(false);

    s_Now = 1.0;
    movie->Play();
    VideoTexture::UpdateAllVideoTextures();
    // The clip's queue takes three full buffers (49152 of its 65535 bytes) and the fourth waits in
    // the decoder: frames 0 to 4 x 4096 - 1 decoded at time 1.
    const double decoded = (4 * 4096 - 1) / 44100.0;
    // Bytes over bytes per second: 2 per sample, 44100 frames, 2 channels. That is 16384 frames,
    // one more than the last decoded number, so the two terms nearly cancel and the clock reads
    // 1/44100 s less than the real time since decoding.
    const double ahead = 65536.0 / (2 * 44100 * 2);
    s_Now = 1.5;
    EXPECT_NEAR(playback.GetMovieTime(true), 0.5 + decoded - ahead, 1e-9);
    // Nothing is decoded between the readings, so only the real time grows.
    s_Now = 1.75;
    EXPECT_NEAR(playback.GetMovieTime(true), 0.75 + decoded - ahead, 1e-9);
    // A full tenth is added although s_Now has not moved since the reading with sound: that
    // reading does not use up the time counted for one without.
    EXPECT_NEAR(playback.GetMovieTime(false), 0.85 + decoded - ahead, 1e-9)
        << "without the sound the clock goes on from there, a tenth at most per reading";
    channel.Stop();
}
