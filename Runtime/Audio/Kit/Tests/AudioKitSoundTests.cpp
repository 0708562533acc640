/*
 * Checks how an offline audio system creates, decodes, streams, locks and releases sounds. A fresh
 * system is made for each test; the test builds or writes a sound file in memory or on disk, or
 * supplies callbacks, and creates a sound from it. The result is judged by the reported format,
 * length and error code, by the rendered stereo output, or by the 16-bit PCM read back through a
 * lock. Shared helpers measure a tone's pitch and level, so that lossy or resampled audio can be
 * compared without matching samples exactly. The callback tests share a small state record with
 * their callbacks through the creation record's user data pointer, and that record has to outlive
 * the sound.
 */
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Foundation/Memory/MemoryAllocator.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace audiotest;

namespace
{
class AudioKitSoundTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the tests use system without
    // checking it again.
    void SetUp() override { system = CreateOfflineSystem(); ASSERT_NE(nullptr, system); }
    void TearDown() override { system->Release(); }

    // Plays the sound 2D at its own rate on a mixer of the same rate and returns the left output.
    std::vector<float> PlayLeft(AudioKitSound* sound, unsigned frames)
    {
        AudioKitChannel channel;
        // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
        // used in a function that returns one. The sound starts unpaused, so the first rendered
        // frame is the sound's first.
        EXPECT_EQ(kAudioOK, system->PlaySound(-1, sound, false, &channel));
        std::vector<float> out = Render(system, frames);
        std::vector<float> left(frames);
        // The render is interleaved stereo, so frame f has its left value at index 2f: frame 3 is
        // out[6].
        for (unsigned f = 0; f < frames; ++f)
            left[f] = out[std::size_t(f) * 2];
        return left;
    }

    AudioKitSystem* system = nullptr;
};
} // namespace

TEST_F(AudioKitSoundTest, PcmFilesDecodeToTheirSamples)
{
    // The file kind and sample format to build, and also what the created sound must report back.
    struct Case { const char* name; bool aiff; int format; int channels; };
    const Case cases[] = {{"wav8", false, kAudioFormatPCM8, 1},  {"wav16", false, kAudioFormatPCM16, 2},
                          {"wav24", false, kAudioFormatPCM24, 1}, {"wavFloat", false, kAudioFormatPCMFloat, 2},
                          {"aiff16", true, kAudioFormatPCM16, 2}, {"aiff32", true, kAudioFormatPCM32, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 480 frames at 48000 Hz last 480 / 48000 s = 10 ms, which is where the millisecond length
        // checked below comes from.
        std::vector<float> samples = Sine(480, c.channels, 48000, 1000);
        std::vector<std::uint8_t> file = c.aiff ? BuildAiff(samples, c.channels, 48000, c.format)
                                                : BuildWav(samples, c.channels, 48000, c.format);
        AudioKitSound* sound = CreateMemorySound(system, file);
        ASSERT_NE(nullptr, sound);
        int type = 0, format = 0, channels = 0, bits = 0;
        sound->GetFormat(&type, &format, &channels, &bits);
        EXPECT_EQ(c.aiff ? kAudioSoundTypeAIFF : kAudioSoundTypeWAV, type);
        EXPECT_EQ(c.format, format);
        EXPECT_EQ(c.channels, channels);
        EXPECT_EQ(AudioFormatBytes(c.format) * 8, bits);
        unsigned pcm = 0, ms = 0, bytes = 0;
        sound->GetLength(&pcm, kAudioTimeUnitPCM);
        sound->GetLength(&ms, kAudioTimeUnitMS);
        // The byte length counts all channels: the 16-bit stereo cases give 480 * 2 * 2 = 1920
        // bytes.
        sound->GetLength(&bytes, kAudioTimeUnitPCMBytes);
        EXPECT_EQ(480u, pcm);
        EXPECT_EQ(10u, ms);
        EXPECT_EQ(480u * channels * AudioFormatBytes(c.format), bytes);
        float frequency = 0;
        sound->GetDefaults(&frequency, nullptr);
        EXPECT_EQ(48000.0f, frequency);
        // Same rate, centre pan, 2D: the left output is the first channel exactly.
        std::vector<float> left = PlayLeft(sound, 480);
        // The expected value goes through Quantize because the file holds the sample at its own
        // format's precision, not as the float it was built from. Index f * channels picks the
        // first channel of frame f.
        for (int f = 0; f < 480; ++f)
            ASSERT_FLOAT_EQ(Quantize(samples[std::size_t(f) * c.channels], c.format), left[std::size_t(f)]) << f;
        sound->Release();
    }
}

TEST_F(AudioKitSoundTest, SoxAgreesWithOurDecodingOfItsFiles)
{
    // Without the program there is no reference to compare with, so the test is skipped instead of
    // failing.
    if (!HaveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    // sox writes the files; its own float conversion of them is the reference.
    for (const char* extension : {"wav", "aiff"})
    {
        SCOPED_TRACE(extension);
        std::string path = TempPath(std::string("sox-tone.") + extension);
        // 0.05 s at 48000 Hz makes 2400 stereo frames. The two channels carry different tones, so
        // swapped or mixed channels would show in the comparison.
        ASSERT_EQ(0, RunCommand("sox -n -r 48000 -c 2 -b 24 '" + path + "' synth 0.05 sine 440 sine 660 2>/dev/null"));
        std::string raw;
        ASSERT_EQ(0, RunCommand("sox '" + path + "' -t f32 -e floating-point - 2>/dev/null", &raw));
        // The output of sox is raw 32-bit floats held in a string: four bytes make one value. They
        // are copied with memcpy instead of being read through a cast pointer, which avoids
        // alignment and aliasing trouble.
        std::vector<float> reference(raw.size() / 4);
        std::memcpy(reference.data(), raw.data(), reference.size() * 4);
        AudioKitSound* sound = nullptr;
        ASSERT_EQ(kAudioOK, system->CreateSound(path.c_str(), kAudioModeSoftware | kAudioMode2D, nullptr, &sound));
        unsigned frames = 0;
        sound->GetLength(&frames, kAudioTimeUnitPCM);
        // The reference is interleaved stereo, so it holds two values for one frame. The match in
        // length also keeps the comparison below inside the rendered output.
        ASSERT_EQ(reference.size() / 2, frames);
        AudioKitChannel channel;
        system->PlaySound(-1, sound, false, &channel);
        std::vector<float> out = Render(system, frames);
        // Reference and render are both interleaved stereo, so one index walks both channels. The
        // tolerance is 1 / 2^23, one step of a 24-bit sample.
        for (std::size_t i = 0; i < reference.size(); ++i)
            ASSERT_NEAR(reference[i], out[i], 1.0f / 8388608.0f) << i;
        sound->Release();
    }
}

TEST_F(AudioKitSoundTest, CompressedFormatsDecode)
{
    // Half a second of mono: 24000 frames at 48000 Hz, a length the decoded Vorbis sound must
    // report exactly.
    std::vector<float> tone = Sine(24000, 1, 48000, 440);
    std::vector<std::uint8_t> ogg = BuildOggVorbis(tone, 1, 48000);
    ASSERT_FALSE(ogg.empty()) << "the Vorbis encoder library (libvorbis-dev) is needed for this fixture";
    AudioKitSound* vorbis = CreateMemorySound(system, ogg);
    ASSERT_NE(nullptr, vorbis);
    int type = 0, format = 0, channels = 0;
    vorbis->GetFormat(&type, &format, &channels, nullptr);
    EXPECT_EQ(kAudioSoundTypeOggVorbis, type);
    EXPECT_EQ(kAudioFormatPCM16, format);
    EXPECT_EQ(1, channels);
    unsigned length = 0;
    vorbis->GetLength(&length, kAudioTimeUnitPCM);
    EXPECT_EQ(24000u, length);
    // A lossy codec: the tone comes back close, not exact.
    std::vector<float> left = PlayLeft(vorbis, 24000);
    double error = 0.0;
    // The first and last 1000 frames are left out, and the largest single deviation in between is
    // what counts, so one bad block cannot hide in an average.
    for (int f = 1000; f < 23000; ++f)
        error = std::max(error, double(std::fabs(left[std::size_t(f)] - tone[std::size_t(f)])));
    EXPECT_LT(error, 0.05);
    vorbis->Release();

    // Accurate time is asked for because the length is checked against the number of frames put in
    // the file.
    AudioKitSound* mpeg = CreateMemorySound(system, BuildSilentMpeg(40),
                                            kAudioModeSoftware | kAudioMode2D | kAudioModeAccurateTime);
    ASSERT_NE(nullptr, mpeg);
    mpeg->GetFormat(&type, &format, &channels, nullptr);
    EXPECT_EQ(kAudioSoundTypeMPEG, type);
    EXPECT_EQ(1, channels);
    float frequency = 0;
    mpeg->GetDefaults(&frequency, nullptr);
    EXPECT_EQ(44100.0f, frequency);
    mpeg->GetLength(&length, kAudioTimeUnitPCM);
    // An MPEG-1 Layer III frame holds 1152 samples, so 40 of them make 46080. Two frames, 2304
    // samples, are allowed either way.
    EXPECT_NEAR(40.0 * 1152.0, double(length), 2 * 1152.0);
    mpeg->Release();

    AudioKitSound* module = CreateMemorySound(system, BuildModule(16));
    ASSERT_NE(nullptr, module);
    module->GetFormat(&type, &format, &channels, nullptr);
    EXPECT_EQ(kAudioSoundTypeMOD, type);
    EXPECT_EQ(2, channels);
    // The module is asked for its length in milliseconds, and just a length above zero is
    // required.
    module->GetLength(&length, kAudioTimeUnitMS);
    EXPECT_GT(length, 0u);
    AudioKitChannel channel;
    system->PlaySound(-1, module, false, &channel);
    std::vector<float> out = Render(system, 4800);
    float peak = 0;
    // The peak is taken over both output channels, so the note counts whichever side it is panned
    // to.
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f) << "the module's note is heard";
    module->Release();
}

namespace
{
// Level and frequency of one channel of interleaved PCM: RMS, and the frequency from the count of
// rising zero crossings over the span.
struct ToneMeasure
{
    // While MeasureTone runs this holds the sum of squares; it becomes the root mean square at the
    // end.
    double rms = 0;
    // Stays 0 when the span has fewer than two rising crossings, since no whole period was seen.
    double frequency = 0;
};
// Measures frames from (inclusive) to to (exclusive). from must be at least 1, because the frame
// before it is read as well, to must be greater than from, and samples must reach frame to. The
// frequency is whole periods divided by the time between the first and last rising crossing, so
// partial periods at the ends do not disturb it. Crossings at frames 100, 148 and 196 at 48000 Hz
// give 2 * 48000 / 96 = 1000 Hz.
ToneMeasure MeasureTone(const std::vector<float>& samples, int channels, int channel, int rate, int from, int to)
{
    ToneMeasure m;
    int crossings = 0, first = -1, last = -1;
    for (int f = from; f < to; ++f)
    {
        double v = samples[std::size_t(f) * channels + channel];
        m.rms += v * v;
        double previous = samples[std::size_t(f - 1) * channels + channel];
        // Strictly below zero before and at or above zero now, so a sample of exactly zero is
        // counted once and not again on the next frame.
        if (previous < 0 && v >= 0)
        {
            // The first crossing just opens the span and is not counted, so crossings ends up as
            // the number of periods between first and last.
            if (first < 0)
                first = f;
            else
                ++crossings;
            last = f;
        }
    }
    m.rms = std::sqrt(m.rms / (to - from));
    // With one crossing or none, last equals first, and the division would be by zero.
    if (crossings > 0)
        m.frequency = double(crossings) * rate / double(last - first);
    return m;
}

// The whole sample of a 16-bit sound as floats, interleaved; empty when it cannot be locked.
std::vector<float> DecodedSamples(AudioKitSound* sound)
{
    unsigned bytes = 0;
    void* region1 = nullptr;
    void* region2 = nullptr;
    unsigned length1 = 0, length2 = 0;
    // A lock of the whole length from offset 0 should come back as one region. A first region of
    // another length is treated as a failure, because the loop below reads all the bytes through
    // region1.
    if (sound->GetLength(&bytes, kAudioTimeUnitPCMBytes) != kAudioOK ||
        sound->Lock(0, bytes, &region1, &region2, &length1, &length2) != kAudioOK || length1 != bytes)
        return {};
    std::vector<float> decoded(bytes / 2);
    for (std::size_t i = 0; i < decoded.size(); ++i)
    {
        std::int16_t v;
        std::memcpy(&v, static_cast<const std::uint8_t*>(region1) + i * 2, 2);
        // Dividing by 32768 maps -32768 to exactly -1.0 and 16384 to 0.5.
        decoded[i] = float(v) / 32768.0f;
    }
    sound->Unlock(region1, region2, length1, length2);
    return decoded;
}

// A tone of one channel copied to each of channels.
std::vector<float> SpreadTone(const std::vector<float>& monoTone, int channels)
{
    // The copies sit side by side as interleaved frames: {a, b} for two channels becomes {a, a, b,
    // b}.
    std::vector<float> samples;
    for (float v : monoTone)
        samples.insert(samples.end(), std::size_t(channels), v);
    return samples;
}

// An encoded tone whose info frame (stated length, encoder delay) is made an ordinary silent frame,
// so that the file can be joined to another and decoded as one stream.
std::vector<std::uint8_t> JoinableMpeg(const std::vector<float>& monoTone, int channels, int rate)
{
    // An empty result, when no encoder is available, passes through the search below unchanged, so
    // callers can still test for it.
    std::vector<std::uint8_t> mp3 = BuildMpeg(SpreadTone(monoTone, channels), channels, rate, 128);
    // LAME marks its info frame "Info" for constant and "Xing" for variable bit rate. With those
    // four bytes cleared, a decoder no longer recognises the frame and takes it for ordinary
    // audio.
    for (const char* tag : {"Info", "Xing"})
    {
        // The search covers at most the first 400 bytes, where the first frame lies, so that audio
        // further on that happens to hold the same letters is not altered. The limit is cut to the
        // file's size for short files. tag + 4 leaves out the string's closing zero.
        auto at = std::search(mp3.begin(), mp3.begin() + std::min<std::ptrdiff_t>(400, std::ptrdiff_t(mp3.size())),
                              tag, tag + 4);
        if (at != mp3.begin() + std::min<std::ptrdiff_t>(400, std::ptrdiff_t(mp3.size())))
            std::fill(at, at + 4, std::uint8_t(0));
    }
    return mp3;
}
} // namespace

// Joined MP3 files, and chained Ogg Vorbis links, of mono and stereo: the sound keeps the channel
// count it starts with (the others are mixed down or spread to it), instead of reading samples of
// the other count as its own frames, which plays them at the wrong speed and pitch. Every part
// plays, a first link held in one page too.
TEST_F(AudioKitSoundTest, PartsOfAnotherChannelCountAreConvertedToTheFirstOnes)
{
    // The same 440 Hz tone is used in both parts, so a wrong pitch after the join can come from
    // the conversion alone.
    constexpr int kRate = 44100;
    // Long enough for a first Vorbis link to fill several pages, as links of real streams do.
    constexpr int kLong = kRate * 3;
    constexpr int kSecondFrames = kRate;
    // first and second are the channel counts of the two parts; firstFrames is the first part's
    // length, with the second part fixed at one second.
    struct Case { const char* name; bool vorbis; int first; int second; int firstFrames; };
    const Case cases[] = {{"MP3 mono, then stereo", false, 1, 2, kLong},
                          {"MP3 stereo, then mono", false, 2, 1, kLong},
                          {"Ogg Vorbis mono, then stereo", true, 1, 2, kLong},
                          {"Ogg Vorbis stereo, then mono", true, 2, 1, kLong},
                          {"Ogg Vorbis, a first link of one page", true, 1, 1, kRate / 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> firstTone = Sine(c.firstFrames, 1, kRate, 440.0f);
        const std::vector<float> secondTone = Sine(kSecondFrames, 1, kRate, 440.0f);
        std::vector<std::uint8_t> file =
            c.vorbis ? BuildOggVorbis(SpreadTone(firstTone, c.first), c.first, kRate, 1)
                     : JoinableMpeg(firstTone, c.first, kRate);
        const std::vector<std::uint8_t> second =
            c.vorbis ? BuildOggVorbis(SpreadTone(secondTone, c.second), c.second, kRate, 2)
                     : JoinableMpeg(secondTone, c.second, kRate);
        ASSERT_FALSE(file.empty() || second.empty()) << "the MP3 and Vorbis encoder libraries are needed";
        // Plain concatenation is what joined MP3 files and chained Ogg links are; no header spans
        // the two parts.
        file.insert(file.end(), second.begin(), second.end());
        AudioKitSound* sound =
            CreateMemorySound(system, file, kAudioModeSoftware | kAudioMode2D | kAudioModeAccurateTime);
        ASSERT_NE(nullptr, sound);
        int channels = 0;
        sound->GetFormat(nullptr, nullptr, &channels, nullptr);
        EXPECT_EQ(c.first, channels);
        unsigned length = 0;
        sound->GetLength(&length, kAudioTimeUnitPCM);
        // Both tones, with at most a few frames of codec delay, info frames and padding more.
        EXPECT_GE(length, unsigned(c.firstFrames + kSecondFrames));
        EXPECT_LE(length, unsigned(c.firstFrames + kSecondFrames + 8 * 1152));
        const std::vector<float> decoded = DecodedSamples(sound);
        // The middle half of the second part, clear of the join and of the end. After a first part
        // of 132300 frames this is 143325 to 165375.
        const int from = c.firstFrames + kRate / 4, to = c.firstFrames + kRate * 3 / 4;
        // Guards the indexing in MeasureTone: decoded must reach frame to in all the sound's
        // channels. It also fails when the lock gave nothing.
        ASSERT_GE(decoded.size(), std::size_t(to) * std::size_t(c.first));
        for (int channel = 0; channel < c.first; ++channel)
        {
            // A stereo part read as mono frames would last twice as long and measure about 220 Hz,
            // and a mono part read as stereo about 880 Hz; the margin is 2.2 Hz.
            const ToneMeasure m = MeasureTone(decoded, c.first, channel, kRate, from, to);
            EXPECT_NEAR(440.0, m.frequency, 440.0 * 0.005) << "channel " << channel;
            // A sine of peak 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. Summing two equal
            // channels without halving would double it.
            EXPECT_NEAR(0.5 / std::sqrt(2.0), m.rms, 0.02) << "channel " << channel;
        }
        sound->Release();
    }
}

// Joined MP3 files, and chained Ogg Vorbis links, of another sample rate: the later part is
// resampled to the rate the sound starts with, so that it plays at its own speed and pitch, and the
// sound's length counts it at that rate.
TEST_F(AudioKitSoundTest, PartsOfAnotherRateAreResampledToTheFirstOne)
{
    constexpr double kTone = 440.0;
    struct Case { const char* name; bool vorbis; int firstRate; int secondRate; int channels; };
    const Case cases[] = {{"MP3 44100 Hz, then 22050 Hz", false, 44100, 22050, 1},
                          {"MP3 22050 Hz, then 48000 Hz, stereo", false, 22050, 48000, 2},
                          {"Ogg Vorbis 44100 Hz, then 22050 Hz", true, 44100, 22050, 1},
                          {"Ogg Vorbis 22050 Hz, then 48000 Hz, stereo", true, 22050, 48000, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Three seconds, then one second, each counted at its own part's rate.
        const int firstFrames = c.firstRate * 3, secondFrames = c.secondRate;
        const std::vector<float> firstTone = Sine(firstFrames, 1, c.firstRate, float(kTone));
        const std::vector<float> secondTone = Sine(secondFrames, 1, c.secondRate, float(kTone));
        std::vector<std::uint8_t> file =
            c.vorbis ? BuildOggVorbis(SpreadTone(firstTone, c.channels), c.channels, c.firstRate, 1)
                     : JoinableMpeg(firstTone, c.channels, c.firstRate);
        const std::vector<std::uint8_t> second =
            c.vorbis ? BuildOggVorbis(SpreadTone(secondTone, c.channels), c.channels, c.secondRate, 2)
                     : JoinableMpeg(secondTone, c.channels, c.secondRate);
        ASSERT_FALSE(file.empty() || second.empty()) << "the MP3 and Vorbis encoder libraries are needed";
        file.insert(file.end(), second.begin(), second.end());
        AudioKitSound* sound =
            CreateMemorySound(system, file, kAudioModeSoftware | kAudioMode2D | kAudioModeAccurateTime);
        ASSERT_NE(nullptr, sound);
        float frequency = 0.0f;
        sound->GetDefaults(&frequency, nullptr);
        // The rate the sound reports is the first part's, and lengths and positions below are
        // counted in it.
        EXPECT_EQ(float(c.firstRate), frequency);
        // The second part lasts one second at the first rate, with a few frames of codec delay,
        // info frames and padding more.
        unsigned length = 0;
        sound->GetLength(&length, kAudioTimeUnitPCM);
        // For 44100 Hz then 22050 Hz, the second part's 22050 frames become 44100, so about 132300
        // + 44100 = 176400 frames are expected. The bounds allow 2304 fewer and 9216 more.
        EXPECT_GE(length, unsigned(firstFrames + c.firstRate - 2 * 1152));
        EXPECT_LE(length, unsigned(firstFrames + c.firstRate + 8 * 1152));
        const std::vector<float> decoded = DecodedSamples(sound);
        // The window is in frames of the first rate, since that is what the decoded data is
        // counted in: for a first rate of 22050 it runs from 71662 to 82687.
        const int from = firstFrames + c.firstRate / 4, to = firstFrames + c.firstRate * 3 / 4;
        // A plain flag with EXPECT instead of a fatal check: a sound that is too short is
        // reported, the measuring is skipped to stay inside the data, and the sound is still
        // released before the next case.
        const bool reachesSecondPart = decoded.size() >= std::size_t(to) * std::size_t(c.channels);
        EXPECT_TRUE(reachesSecondPart);
        for (int channel = 0; reachesSecondPart && channel < c.channels; ++channel)
        {
            // Measured at the first rate. A 22050 Hz part played unconverted at 44100 Hz would
            // show 880 Hz here.
            const ToneMeasure m = MeasureTone(decoded, c.channels, channel, c.firstRate, from, to);
            EXPECT_NEAR(kTone, m.frequency, kTone * 0.005) << "channel " << channel;
            EXPECT_NEAR(0.5 / std::sqrt(2.0), m.rms, 0.03) << "channel " << channel;
        }
        sound->Release();
    }
}

// A position in a stream is at the sound's rate in a link of another rate too: half a second into a
// one-second second link at half the rate plays its last half second.
TEST_F(AudioKitSoundTest, AStreamSeeksIntoALinkOfAnotherRateAtTheSoundsRate)
{
    constexpr int kRate = 48000, kSecondRate = 24000;
    // Two seconds at 48000 Hz, followed by one second at 24000 Hz.
    std::vector<std::uint8_t> file = BuildOggVorbis(Sine(kRate * 2, 1, kRate, 440.0f), 1, kRate, 1);
    const std::vector<std::uint8_t> second = BuildOggVorbis(Sine(kSecondRate, 1, kSecondRate, 440.0f), 1, kSecondRate, 2);
    ASSERT_FALSE(file.empty() || second.empty()) << "the Vorbis encoder library (libvorbis-dev) is needed";
    file.insert(file.end(), second.begin(), second.end());
    AudioKitSound* stream =
        CreateMemorySound(system, file, kAudioModeSoftware | kAudioMode2D | kAudioModeCreateStream);
    ASSERT_NE(nullptr, stream);
    unsigned length = 0;
    stream->GetLength(&length, kAudioTimeUnitPCM);
    // The second link's 24000 frames count double at the sound's rate: 96000 + 48000 = 144000.
    EXPECT_EQ(unsigned(kRate * 3), length);
    AudioKitChannel channel;
    // Started paused, so that nothing is played before the position is set.
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, stream, true, &channel));
    // Frame 96000 + 24000 = 120000 of the sound, which is half a second into the second link and
    // so frame 12000 in the link's own count. Taking 24000 as the link's own frame would land on
    // its end and leave silence.
    ASSERT_EQ(kAudioOK, channel.SetPosition(kRate * 2 + kRate / 2, kAudioTimeUnitPCM));
    channel.SetPaused(false);
    const std::vector<float> out = Render(system, kRate);
    std::vector<float> left(kRate);
    // Stays -1 if nothing sounds at all, which then fails the check on where the tone ends.
    int lastSounding = -1;
    for (int f = 0; f < kRate; ++f)
    {
        left[std::size_t(f)] = out[std::size_t(f) * 2];
        // The 0.05 threshold is a tenth of a 0.5 peak, so the sine's zero crossings are passed
        // over, and the last frame above it marks the end of the tone.
        if (std::fabs(left[std::size_t(f)]) > 0.05f)
            lastSounding = f;
    }
    // The remaining half second is 24000 output frames, give or take 960. A seek to the link's
    // start would sound for the full second.
    EXPECT_NEAR(kRate / 2, lastSounding, kRate / 50);
    // Frames 2400 to 21600 lie inside the half second that plays, away from the seek and from the
    // end.
    EXPECT_NEAR(440.0, MeasureTone(left, 1, 0, kRate, kRate / 20, kRate * 9 / 20).frequency, 440.0 * 0.005);
    stream->Release();
}

// A decoded sound takes the memory its data decodes to, whatever length its header states: a
// stream that claims a gigabyte holds its few seconds, as the same stream told truthfully does.
TEST_F(AudioKitSoundTest, ASoundDecodedWholeHoldsItsDataNotItsStatedLength)
{
    // Long enough for several pages: the stated end is the last page's, the start the first's.
    constexpr int kRate = 44100;
    constexpr int kFrames = kRate * 6;
    const std::vector<std::uint8_t> honest = BuildOggVorbis(Sine(kFrames, 2, kRate, 440.0f), 2, kRate);
    ASSERT_FALSE(honest.empty()) << "the Vorbis encoder library (libvorbis-dev) is needed for this fixture";
    AudioKitSound* truthful = CreateMemorySound(system, honest);
    ASSERT_NE(nullptr, truthful);
    // What the untouched stream decodes to; the altered copies below must begin with exactly these
    // samples.
    const std::vector<float> expected = DecodedSamples(truthful);
    truthful->Release();
    ASSERT_GE(expected.size(), std::size_t(kFrames) * 2);

    struct Case { const char* name; std::int64_t statedFrames; };
    // Frames of two 16-bit channels: the largest sample holds 2^29 of them.
    const Case cases[] = {{"a gigabyte", 250000000},
                          {"just under the largest sample", 0x1FFFFFF0},
                          {"beyond the largest sample", 0x30000000},
                          {"more than a length holds", std::int64_t(1) << 40}};
    MemoryAllocator* samples = GetMemorySystem().AllocatorForLabel(kMemAudioKitSample);
    ASSERT_NE(nullptr, samples);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so the audio stays the same and the stated end is the part
        // that differs.
        std::vector<std::uint8_t> lying = honest;
        ASSERT_TRUE(RestateOggEnd(lying, c.statedFrames));
        const std::size_t usedBefore = samples->UsedBytes();
        // A peak does not fall when memory is given back, so what earlier work reached has to be
        // allowed for in the check below.
        const std::size_t peakBefore = samples->PeakUsedBytes();
        AudioKitSound* sound = CreateMemorySound(system, lying);
        ASSERT_NE(nullptr, sound);
        const std::size_t used = samples->UsedBytes() - usedBefore;
        // Read right after the creation: a large block taken while decoding and freed again would
        // still show here, though not in used.
        const std::size_t peak = samples->PeakUsedBytes();
        const std::vector<float> decoded = DecodedSamples(sound);
        // The end is not trimmed to the stated position: at most one block more than the truth.
        ASSERT_GE(decoded.size(), expected.size());
        // 2 * 4096 counts samples, so 4096 stereo frames are allowed beyond the true end.
        EXPECT_LE(decoded.size(), expected.size() + 2 * 4096);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded.begin()));
        // Measured on the label's allocator, which other labels may share: a margin for the kit's own
        // records, none for a reservation of the stated length.
        EXPECT_LE(used, decoded.size() * 2 + 65536);
        unsigned length = 0;
        sound->GetLength(&length, kAudioTimeUnitPCM);
        // The reported length is the number of frames decoded, not the number stated in the
        // stream.
        EXPECT_EQ(decoded.size() / 2, length);
        // The real data is 264600 frames, about 1 MB, so 16 MiB above the earlier use leaves room
        // for buffers that grow while decoding, but not for a gigabyte reserved in advance.
        EXPECT_LE(peak, std::max(peakBefore, usedBefore + (std::size_t(16) << 20)));
        sound->Release();
    }
}

TEST_F(AudioKitSoundTest, MpegTonesDecodeToTheirFrequencyAndLevel)
{
    struct Case { const char* name; int channels; int rate; float frequency; int kbps; };
    const Case cases[] = {{"mono 440 Hz at 44.1 kHz", 1, 44100, 440.0f, 128},
                          {"stereo 440 and 880 Hz at 44.1 kHz", 2, 44100, 440.0f, 192},
                          {"mono 1 kHz at 48 kHz", 1, 48000, 1000.0f, 160},
                          {"stereo 300 and 600 Hz at 32 kHz", 2, 32000, 300.0f, 128}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Half a second at the case's rate.
        int frames = c.rate / 2;
        std::vector<float> tone = Sine(frames, c.channels, c.rate, c.frequency);
        std::vector<std::uint8_t> mp3 = BuildMpeg(tone, c.channels, c.rate, c.kbps);
        ASSERT_FALSE(mp3.empty()) << "the MP3 encoder library (libmp3lame-dev) is needed for this fixture";
        AudioKitSound* sound =
            CreateMemorySound(system, mp3, kAudioModeSoftware | kAudioMode2D | kAudioModeAccurateTime);
        ASSERT_NE(nullptr, sound);
        int type = 0, format = 0, channels = 0;
        sound->GetFormat(&type, &format, &channels, nullptr);
        EXPECT_EQ(kAudioSoundTypeMPEG, type);
        EXPECT_EQ(kAudioFormatPCM16, format);
        EXPECT_EQ(c.channels, channels);
        float rate = 0;
        sound->GetDefaults(&rate, nullptr);
        EXPECT_EQ(float(c.rate), rate);
        unsigned length = 0;
        sound->GetLength(&length, kAudioTimeUnitPCM);
        // The exact length is required here, unlike for the joined files above, because
        // BuildMpeg's info frame is left in place and states it.
        EXPECT_EQ(unsigned(frames), length) << "encoder delay and padding are left out";

        const std::vector<float> decoded = DecodedSamples(sound);
        // Decoded data and original have the same frame count, so one index can be used for both
        // below.
        ASSERT_EQ(std::size_t(length) * unsigned(c.channels), decoded.size());

        // Away from the edges, where the codec's window ramps in and out.
        int from = int(length) / 8, to = int(length) * 7 / 8;
        for (int channel = 0; channel < c.channels; ++channel)
        {
            ToneMeasure m = MeasureTone(decoded, c.channels, channel, c.rate, from, to);
            // The test tone raises the frequency with the channel number: 440 Hz on channel 0 is
            // 880 Hz on channel 1, so swapped channels fail.
            double expected = double(c.frequency) * (channel + 1);
            EXPECT_NEAR(expected, m.frequency, expected * 0.005) << "channel " << channel;
            EXPECT_NEAR(0.5 / std::sqrt(2.0), m.rms, 0.02) << "channel " << channel;
            // Lined up with the original: the encoder delay is skipped, not played.
            double error = 0;
            // Pitch and level do not change when audio is shifted, so samples are compared in
            // place too. At 440 Hz and 44100 Hz a shift of 10 frames would already give an error
            // of about 0.3.
            for (int f = from; f < to; ++f)
            {
                std::size_t i = std::size_t(f) * unsigned(c.channels) + unsigned(channel);
                error = std::max(error, double(std::fabs(decoded[i] - tone[i])));
            }
            EXPECT_LT(error, 0.05) << "channel " << channel;
        }
        sound->Release();
    }
}

TEST_F(AudioKitSoundTest, DamagedOrUnknownBytesAreRefused)
{
    // The bytes follow a fixed arithmetic pattern, so each run tries the same data.
    std::vector<std::uint8_t> noise(1000);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::uint8_t(i * 37 + 11);
    noise[0] = 'x';
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    // For a sound in memory the record carries the byte count, as the pointer alone does not tell
    // where the data ends.
    info.length = unsigned(noise.size());
    AudioKitSound* sound = nullptr;
    EXPECT_EQ(kAudioErrFormat, system->CreateSound(noise.data(), kAudioModeOpenMemory, &info, &sound));
    EXPECT_EQ(nullptr, sound);
    std::vector<std::uint8_t> wav = BuildWav(Sine(10, 1, 8000, 100), 1, 8000, kAudioFormatPCM16);
    // Byte 22 of a plain WAV header is the low byte of the channel count. The high byte is already
    // 0 for a mono file, so the count becomes 0.
    wav[22] = 0; // no channels
    info.length = unsigned(wav.size());
    EXPECT_EQ(kAudioErrFileBad, system->CreateSound(wav.data(), kAudioModeOpenMemory, &info, &sound));
    EXPECT_EQ(kAudioErrFileNotFound, system->CreateSound("/nonexistent/file.wav", 0, nullptr, &sound));
    // The stated record size no longer matches the structure. The data is still the WAV without
    // channels, yet the answer is an invalid parameter and not a bad file, so the record is judged
    // first.
    info.cbsize = 12;
    EXPECT_EQ(kAudioErrInvalidParam, system->CreateSound(wav.data(), kAudioModeOpenMemory, &info, &sound));
}

// A Vorbis setup header damaged so that it still parses but its code books cannot be made: the
// decoder reports the link once and must not decode it again (the library would divide by zero).
// The sound, whole or streamed and looped, holds what came before the damaged link (silence when
// that is the first).
TEST_F(AudioKitSoundTest, AVorbisLinkWhoseDecoderCannotBeMadeEndsTheSound)
{
    // Half a second of mono at 8000 Hz. The second stream has another rate and channel count, so
    // the two links need separate decoders.
    const std::vector<std::uint8_t> mono = BuildOggVorbis(Sine(4000, 1, 8000, 440), 1, 8000, 1);
    const std::vector<std::uint8_t> stereo = BuildOggVorbis(Sine(4000, 2, 22050, 440), 2, 22050, 2);
    ASSERT_FALSE(mono.empty() || stereo.empty()) << "the Vorbis encoder library (libvorbis-dev) is needed";
    struct Case
    {
        const char* name;
        bool chained;   // the mono link first, then the damaged stereo one
        int twentieth;  // where in the setup page the damage is
        bool heard;     // the first link plays
    };
    const Case cases[] = {{"a stereo stream, near the start of its setup", false, 1, false},
                          {"a stereo stream, in the middle of its setup", false, 10, false},
                          {"a chained stream, its second link's setup", true, 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = c.chained ? mono : std::vector<std::uint8_t>();
        bytes.insert(bytes.end(), stereo.begin(), stereo.end());
        // The damage goes to page 1 of the damaged link, the page after its identification header.
        // That link starts at byte 0 when alone, or right after the whole mono link when chained.
        ASSERT_TRUE(DamageOggPage(bytes, c.chained ? mono.size() : 0, 1, c.twentieth, 0x5A));
        AudioCreateSoundExInfo info{};
        info.cbsize = sizeof(info);
        info.length = unsigned(bytes.size());
        // Both ways of reading are tried: decoded whole at creation, and streamed with a loop,
        // where playback comes back to the start after the sound has ended.
        for (std::uint32_t mode : {kAudioModeOpenMemory | kAudioModeCreateSample,
                                   kAudioModeOpenMemory | kAudioModeCreateStream | kAudioModeLoopNormal})
        {
            AudioKitSound* sound = nullptr;
            const AudioResult result = system->CreateSound(bytes.data(), mode, &info, &sound);
            // Creation succeeds in all the cases, even when the first link is the damaged one; the
            // damage shows in what is heard.
            ASSERT_EQ(kAudioOK, result) << mode;
            AudioKitChannel channel;
            ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, false, &channel));
            // One second of output, twice the length of the half-second first link, so playback
            // goes past the place where the damaged link begins.
            const std::vector<float> out = Render(system, 48000);
            float peak = 0.0f;
            for (float sample : out)
                peak = std::max(peak, std::fabs(sample));
            // The tone's peak is well above 0.2 and silence is below it, so the comparison tells
            // whether the first link played, and fails as well if noise comes out of a damaged
            // stream.
            EXPECT_EQ(c.heard, peak > 0.2f) << mode << ": " << peak;
            sound->Release();
        }
    }
}

// A chained stream whose later link lacks whole Vorbis headers is refused, as the file library
// refuses it, but before the library searches the chain (it would lose a few bytes each time);
// whole chains, and one link cut short, open.
TEST_F(AudioKitSoundTest, AChainWhoseLaterLinkLacksItsHeadersIsRefusedBeforeTheLibrarySearchesIt)
{
    const std::vector<std::uint8_t> mono = BuildOggVorbis(Sine(4000, 1, 8000, 440), 1, 8000, 1);
    const std::vector<std::uint8_t> stereo = BuildOggVorbis(Sine(4000, 2, 22050, 440), 2, 22050, 2);
    ASSERT_FALSE(mono.empty() || stereo.empty()) << "the Vorbis encoder library (libvorbis-dev) is needed";
    std::vector<std::uint8_t> chain = mono;
    chain.insert(chain.end(), stereo.begin(), stereo.end());
    // The second link's second page follows its 58-byte first page (the identification header);
    // its checksum sits 22 bytes in.
    std::vector<std::uint8_t> brokenChecksum = chain;
    // Ogg pages begin with "OggS". Finding the O confirms that a page starts here, so that the
    // byte changed next really belongs to its checksum.
    ASSERT_EQ('O', brokenChecksum[mono.size() + 58]);
    // One flipped bit makes the stored checksum differ from the page's contents, which makes an
    // Ogg reader drop the page although its data is intact.
    brokenChecksum[mono.size() + 58 + 22] ^= 1;
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        AudioResult result;
    };
    // The first case keeps 300 bytes of the second link: its 58-byte first page and 242 more,
    // which end inside the later headers. The last case loses 100 bytes at the end of a single
    // link, after the headers, and must still open.
    const Case cases[] = {
        {"the second link cut inside its headers", {chain.begin(), chain.begin() + std::ptrdiff_t(mono.size() + 300)},
         kAudioErrFileBad},
        {"the second link's setup page dropped for its checksum", brokenChecksum, kAudioErrFileBad},
        {"a whole chain", chain, kAudioOK},
        {"one link cut short", {mono.begin(), mono.end() - 100}, kAudioOK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioCreateSoundExInfo info{};
        info.cbsize = sizeof(info);
        info.length = unsigned(c.bytes.size());
        // The answer must be the same whether the chain would be decoded whole or streamed.
        for (std::uint32_t mode : {kAudioModeCreateSample, kAudioModeCreateStream})
        {
            AudioKitSound* sound = nullptr;
            EXPECT_EQ(c.result, system->CreateSound(c.bytes.data(), mode | kAudioModeOpenMemory, &info, &sound));
            // The loop covers refused and accepted cases alike, so a sound is released just when
            // one was made.
            if (sound != nullptr)
                sound->Release();
        }
    }
}

TEST_F(AudioKitSoundTest, AFileRegionOutsideItsFileIsRefused)
{
    std::vector<std::uint8_t> wav = BuildWav(Sine(500, 1, 48000, 700), 1, 48000, kAudioFormatPCM16);
    // 100 bytes that are not part of the sound come first, so the sound's region begins at offset
    // 100.
    std::vector<std::uint8_t> file(100, 0xEE);
    file.insert(file.end(), wav.begin(), wav.end());
    const std::string path = TempPath("short-region.bin");
    WriteFile(path, file);
    struct Case
    {
        const char* name;
        unsigned offset, length;
        AudioResult expected;
    };
    const unsigned size = unsigned(file.size());
    // The last case is about overflow: 0xFFFFFFF0 + 0x20 is 0x100000010, which in 32 bits wraps to
    // 0x10 and would seem to lie inside the file. The check on the region must not be fooled by
    // that sum.
    const Case cases[] = {{"the sound's own region", 100, unsigned(wav.size()), kAudioOK},
                          {"from the offset to the end (length 0)", 100, 0, kAudioOK},
                          {"a length one byte past the end", 100, unsigned(wav.size()) + 1, kAudioErrFileBad},
                          {"an offset past the end", size + 1, 0, kAudioErrFileBad},
                          {"an offset near 2^32 with a short length", 0xFFFFFFF0u, 0x20, kAudioErrFileBad}};
    for (const Case& c : cases)
    {
        AudioCreateSoundExInfo info{};
        info.cbsize = sizeof(info);
        info.fileoffset = c.offset;
        info.length = c.length;
        AudioKitSound* stream = nullptr;
        EXPECT_EQ(c.expected, system->CreateStream(path.c_str(), kAudioModeSoftware | kAudioMode2D, &info, &stream))
            << c.name;
        // A refused region must leave the pointer null, and an accepted one must set it.
        EXPECT_EQ(c.expected == kAudioOK, stream != nullptr) << c.name;
        if (stream != nullptr)
            stream->Release();
    }
    AudioKitSound* missing = nullptr;
    // A file that does not exist gets its own error, distinct from a region that does not fit its
    // file.
    EXPECT_EQ(kAudioErrFileNotFound, system->CreateStream("/nonexistent/region.bin", 0, nullptr, &missing));
}

TEST_F(AudioKitSoundTest, StreamsFromFileRegionsAndMemory)
{
    std::vector<float> samples = Sine(3000, 1, 48000, 700);
    std::vector<std::uint8_t> wav = BuildWav(samples, 1, 48000, kAudioFormatPCM16);
    // The file holds junk before and after the sound; the creation record names the region.
    std::vector<std::uint8_t> file(100, 0xEE);
    file.insert(file.end(), wav.begin(), wav.end());
    file.insert(file.end(), 50, 0xEE);
    std::string path = TempPath("region.bin");
    WriteFile(path, file);
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.fileoffset = 100;
    // The length ends the region before the 50 trailing junk bytes; without it the region would
    // run to the end of the file.
    info.length = unsigned(wav.size());
    AudioKitSound* stream = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateStream(path.c_str(), kAudioModeSoftware | kAudioMode2D, &info, &stream));
    std::uint32_t mode = 0;
    stream->GetMode(&mode);
    EXPECT_NE(0u, mode & kAudioModeCreateStream);
    void* region = nullptr;
    unsigned length = 0;
    // A stream does not hold its whole sample in memory, so there is nothing to lock and the
    // command is refused.
    EXPECT_EQ(kAudioErrBadCommand, stream->Lock(0, 4, &region, nullptr, &length, nullptr));
    // Playing the full 3000 frames reads the region through to its end, so the replay below has to
    // go back to the region's start at offset 100, not to the start of the file.
    std::vector<float> left = PlayLeft(stream, 3000);
    for (int f = 0; f < 3000; ++f)
        ASSERT_FLOAT_EQ(Quantize(samples[std::size_t(f)], kAudioFormatPCM16), left[std::size_t(f)]) << f;
    // Played again, the stream starts from the beginning.
    left = PlayLeft(stream, 100);
    EXPECT_FLOAT_EQ(Quantize(samples[10], kAudioFormatPCM16), left[10]);
    stream->Release();
}

namespace
{
// State shared between a test and the two ramp callbacks, which reach it through the sound's user
// data. The ramp rises by 0.001 a frame, so an output value tells which frame it came from.
struct GeneratorState
{
    int reads = 0;
    // Starts at a position that no test here seeks to, so a callback that was not called cannot be
    // mistaken for one that was.
    unsigned lastSetPosition = 12345;
    float next = 0.0f;
};

// Fills the buffer with the next part of the ramp. next carries over from one call to the next, so
// the ramp has no gaps however the reads are divided. sizeBytes is in bytes, hence a quarter as
// many mono floats.
AudioResult RampRead(AudioKitSound* sound, void* data, unsigned int sizeBytes)
{
    void* user = nullptr;
    sound->GetUserData(&user);
    GeneratorState* state = static_cast<GeneratorState*>(user);
    ++state->reads;
    float* out = static_cast<float*>(data);
    for (unsigned i = 0; i < sizeBytes / 4; ++i)
    {
        out[i] = state->next;
        state->next += 0.001f;
    }
    return kAudioOK;
}

// Takes position as a frame number, whatever unit is passed, and computes next anew from it:
// position 5000 makes the next read start at 5.0. The recorded position lets a test see that the
// seek reached the callback.
AudioResult RampSetPosition(AudioKitSound* sound, int, unsigned int position, AudioTimeUnit)
{
    void* user = nullptr;
    sound->GetUserData(&user);
    GeneratorState* state = static_cast<GeneratorState*>(user);
    state->lastSetPosition = position;
    state->next = float(position) * 0.001f;
    return kAudioOK;
}

// Describes a mono float ramp at 48000 Hz. state is kept as a bare pointer, so it has to live
// until the sound is released.
AudioCreateSoundExInfo RampInfo(GeneratorState* state, unsigned frames)
{
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.numchannels = 1;
    info.defaultfrequency = 48000;
    info.format = kAudioFormatPCMFloat;
    // The length is in bytes, with 4 for a mono float frame: 1000 frames are 4000 bytes.
    info.length = frames * 4;
    info.pcmreadcallback = RampRead;
    info.pcmsetposcallback = RampSetPosition;
    info.userdata = state;
    info.decodebuffersize = 256;
    return info;
}
} // namespace

TEST_F(AudioKitSoundTest, SampleRatesOutsideOneHertzTo384KilohertzAreRefused)
{
    struct Case
    {
        const char* name;
        int rate;
        AudioResult expected;
    };
    // The two error codes tell who refused: a rate the WAV reader accepts but that is over the
    // limit is a format error, while a rate the reader itself rejects makes the file bad.
    const Case cases[] = {{"384 kHz, the highest", 384000, kAudioOK},
                          {"one above", 384001, kAudioErrFormat},
                          {"10 MHz, which the WAV reader itself still takes", 10000000, kAudioErrFormat},
                          {"2^31 - 1 Hz, which the WAV reader refuses", 0x7FFFFFFF, kAudioErrFileBad},
                          {"1 Hz, the lowest", 1, kAudioOK}};
    for (const Case& c : cases)
    {
        std::vector<std::uint8_t> wav = BuildWav(std::vector<float>(64, 0.25f), 1, c.rate, kAudioFormatPCM16);
        AudioCreateSoundExInfo info{};
        info.cbsize = sizeof(info);
        info.length = unsigned(wav.size());
        // The limit has to hold on both paths, for a sound decoded whole and for a stream.
        for (std::uint32_t stream : {0u, std::uint32_t(kAudioModeCreateStream)})
        {
            AudioKitSound* sound = nullptr;
            EXPECT_EQ(c.expected, system->CreateSound(wav.data(), kAudioModeOpenMemory | stream, &info, &sound))
                << c.name << (stream != 0 ? " as a stream" : "");
            EXPECT_EQ(c.expected == kAudioOK, sound != nullptr) << c.name;
            if (sound != nullptr)
                sound->Release();
        }
    }

    // Raw data and user sounds state their rate in the creation record.
    std::vector<std::uint8_t> raw(256);
    AudioCreateSoundExInfo rawInfo{};
    rawInfo.cbsize = sizeof(rawInfo);
    rawInfo.length = unsigned(raw.size());
    rawInfo.numchannels = 1;
    rawInfo.format = kAudioFormatPCM16;
    // 500000 is above the 384000 limit. As the rate comes from the caller's record and not from a
    // file, the error is an invalid parameter.
    rawInfo.defaultfrequency = 500000;
    AudioKitSound* sound = nullptr;
    EXPECT_EQ(kAudioErrInvalidParam,
              system->CreateSound(reinterpret_cast<const char*>(raw.data()), kAudioModeOpenMemory | kAudioModeOpenRaw,
                                  &rawInfo, &sound));
    EXPECT_EQ(nullptr, sound);
    GeneratorState state;
    AudioCreateSoundExInfo userInfo = RampInfo(&state, 1000);
    // The remaining fields are those of a valid ramp, so the rate alone causes the refusal.
    userInfo.defaultfrequency = 0x7FFFFFFF;
    EXPECT_EQ(kAudioErrInvalidParam,
              system->CreateSound("ramp", kAudioModeOpenUser | kAudioModeCreateStream, &userInfo, &sound));
    EXPECT_EQ(nullptr, sound);
}

TEST_F(AudioKitSoundTest, UserSoundsPullSamplesThroughTheirCallbacks)
{
    GeneratorState sampleState;
    AudioCreateSoundExInfo info = RampInfo(&sampleState, 1000);
    AudioKitSound* sample = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateSound("ramp", kAudioModeOpenUser | kAudioModeSoftware, &info, &sample));
    EXPECT_GT(sampleState.reads, 0) << "a user sample is filled at creation";
    char name[16];
    sample->GetName(name, sizeof(name));
    EXPECT_STREQ("ramp", name);
    std::vector<float> left = PlayLeft(sample, 1000);
    EXPECT_FLOAT_EQ(0.0f, left[0]);
    // Frame 999 is 999 * 0.001. The tolerance covers the rounding that builds up when 0.001 is
    // added again and again in float.
    EXPECT_NEAR(0.999f, left[999], 1e-4f);

    // A state of its own, so that the reads made for the sample above do not count for the stream.
    GeneratorState streamState;
    info = RampInfo(&streamState, 100000);
    AudioKitSound* stream = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateSound("ramp", kAudioModeOpenUser | kAudioModeCreateStream, &info, &stream));
    EXPECT_EQ(0, streamState.reads) << "a stream reads only while it plays";
    AudioKitChannel channel;
    system->PlaySound(-1, stream, false, &channel);
    std::vector<float> out = Render(system, 300);
    EXPECT_GT(streamState.reads, 0);
    // Index 299 * 2 is the left value of frame 299, so the ramp ran on without a gap over all 300
    // rendered frames.
    EXPECT_NEAR(0.299f, out[299 * 2], 1e-4f);
    EXPECT_EQ(kAudioOK, channel.SetPosition(5000, kAudioTimeUnitPCM));
    // Checked before the next render: the seek calls the position callback at once and does not
    // wait for playback.
    EXPECT_EQ(5000u, streamState.lastSetPosition);
    out = Render(system, 10);
    // The ramp restarts from 5000 * 0.001 = 5.0. Audio decoded before the seek would show as a
    // value near 0.3 instead.
    EXPECT_NEAR(5.0f, out[0], 1e-3f);
    // A jump to a frame that was decoded already asks the reader again.
    EXPECT_EQ(kAudioOK, channel.SetPosition(5001, kAudioTimeUnitPCM));
    EXPECT_EQ(5001u, streamState.lastSetPosition);
    out = Render(system, 1);
    EXPECT_NEAR(5.001f, out[0], 1e-3f);
    // Both sounds are released before their states go out of scope, as the callbacks hold pointers
    // to them.
    stream->Release();
    sample->Release();
}

// A slow sound far in: its position in milliseconds is held at the largest answer instead of
// wrapping round to a small one (4,300,000 frames at 1 Hz are 4.3e9 ms).
TEST_F(AudioKitSoundTest, APositionInMillisecondsPastTheLargestIsHeldThere)
{
    GeneratorState state;
    AudioCreateSoundExInfo info = RampInfo(&state, 5000000);
    // At 1 Hz one frame lasts 1000 ms, so the position in milliseconds is a thousand times the
    // frame number.
    info.defaultfrequency = 1;
    AudioKitSound* stream = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateSound("slow", kAudioModeOpenUser | kAudioModeCreateStream, &info, &stream));
    AudioKitChannel channel;
    // Kept paused, so the position read back is exactly the one that was set.
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, stream, true, &channel));
    ASSERT_EQ(kAudioOK, channel.SetPosition(4300000, kAudioTimeUnitPCM));
    unsigned ms = 0;
    ASSERT_EQ(kAudioOK, channel.GetPosition(&ms, kAudioTimeUnitMS));
    // 4300000 frames are 4300000000 ms, more than the 4294967295 an unsigned 32-bit value holds.
    // Wrapped round it would read 5032704.
    EXPECT_EQ(4294967295u, ms);
    ASSERT_EQ(kAudioOK, channel.SetPosition(4000000, kAudioTimeUnitPCM));
    ASSERT_EQ(kAudioOK, channel.GetPosition(&ms, kAudioTimeUnitMS));
    // 4000000000 still fits and must be exact: it is above 2^31 - 1, so a limit applied to a
    // signed value would be caught here.
    EXPECT_EQ(4000000000u, ms);
    stream->Release();
}

TEST_F(AudioKitSoundTest, LockGivesOneOrTwoRegions)
{
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.numchannels = 1;
    info.defaultfrequency = 8000;
    info.format = kAudioFormatPCM16;
    // 100 mono frames of 16 bits, 200 bytes in all; the offsets in the cases below are measured
    // against this.
    info.length = 100 * 2;
    AudioKitSound* sound = nullptr;
    // No read callback and no name are given: the sound is an empty buffer to be filled through a
    // lock.
    ASSERT_EQ(kAudioOK, system->CreateSound(nullptr, kAudioModeOpenUser | kAudioModeSoftware | kAudioMode2D, &info, &sound));
    struct Case { const char* name; unsigned offset, length; AudioResult result; unsigned length1, length2; };
    // A range that runs past the end goes on at the start: from 190, 30 bytes are the 10 up to
    // byte 200 and then 20 from byte 0. Offset 200 is the first one outside the sound.
    const Case cases[] = {{"inside", 10, 20, kAudioOK, 20, 0},
                          {"toTheEnd", 180, 20, kAudioOK, 20, 0},
                          {"wrapsToTheStart", 190, 30, kAudioOK, 10, 20},
                          {"offsetPastTheEnd", 200, 2, kAudioErrInvalidParam, 0, 0},
                          {"emptyRange", 0, 0, kAudioErrInvalidParam, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        void* p1 = nullptr;
        void* p2 = nullptr;
        // Set to 99 beforehand, so the zero lengths expected on refusal must have been written by
        // the lock.
        unsigned l1 = 99, l2 = 99;
        ASSERT_EQ(c.result, sound->Lock(c.offset, c.length, &p1, &p2, &l1, &l2));
        EXPECT_EQ(c.length1, l1);
        EXPECT_EQ(c.length2, l2);
        if (c.result == kAudioOK)
        {
            // The second pointer is set exactly when the range wraps.
            EXPECT_EQ(c.length2 != 0, p2 != nullptr);
            EXPECT_EQ(kAudioOK, sound->Unlock(p1, p2, l1, l2));
        }
    }
    // Samples written through a lock are what plays.
    void* p1 = nullptr;
    unsigned l1 = 0;
    // The second region's pointers may be null; a range from 0 to the end fits in the first
    // region.
    ASSERT_EQ(kAudioOK, sound->Lock(0, 200, &p1, nullptr, &l1, nullptr));
    std::int16_t* samples = static_cast<std::int16_t*>(p1);
    for (int i = 0; i < 100; ++i)
        samples[i] = std::int16_t(i * 100);
    sound->Unlock(p1, nullptr, l1, 0);
    // The sound was made at 8000 Hz. At 48000 Hz, the rate of the output, one sample plays in one
    // output frame, so left[50] is sample 50, written as 5000.
    sound->SetDefaults(48000.0f, 128);
    std::vector<float> left = PlayLeft(sound, 100);
    EXPECT_FLOAT_EQ(5000.0f / 32768.0f, left[50]);
    sound->Release();
}

namespace
{
// A file held in memory and served by the callbacks below, used both as the user data and as the
// file handle. The test owns it, and it must outlive the sounds that read from it.
struct UserFile
{
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    // Cleared to play a file that is not available yet, for which opening reports not ready.
    bool ready = true;
    int closes = 0;
};

// Takes the file from the user data and hands it back as the handle for the other callbacks. The
// name is checked before readiness, so a null name is an invalid parameter even when the file is
// not ready.
AudioResult UserOpen(const char* name, int, unsigned int* size, void** handle, void** userData)
{
    UserFile* file = static_cast<UserFile*>(*userData);
    if (name == nullptr)
        return kAudioErrInvalidParam;
    if (!file->ready)
        return kAudioErrNotReady;
    *size = unsigned(file->bytes.size());
    *handle = file;
    // Opening starts from the first byte, so the same record can serve one sound after another.
    file->position = 0;
    return kAudioOK;
}
AudioResult UserClose(void* handle, void*)
{
    ++static_cast<UserFile*>(handle)->closes;
    return kAudioOK;
}
// Copies what is left, up to the size asked for, and reports the end of the file when that is
// less. With 10 bytes left and 16 asked for, it delivers 10, sets read to 10 and returns end of
// file, so the caller has to use the bytes despite the error. position must not exceed the size,
// or left would wrap to a huge number.
AudioResult UserRead(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
{
    UserFile* file = static_cast<UserFile*>(handle);
    std::size_t left = file->bytes.size() - file->position;
    std::size_t count = std::min<std::size_t>(left, size);
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    *read = unsigned(count);
    return count < size ? kAudioErrFileEOF : kAudioOK;
}
AudioResult UserSeek(void* handle, unsigned int position, void*)
{
    UserFile* file = static_cast<UserFile*>(handle);
    // A position equal to the size is allowed, and the next read then gives no bytes. Refusing
    // anything beyond keeps the subtraction in UserRead from wrapping.
    if (position > file->bytes.size())
        return kAudioErrFileCouldNotSeek;
    file->position = position;
    return kAudioOK;
}
} // namespace

TEST_F(AudioKitSoundTest, UserFileCallbacksFeedSamplesAndStreams)
{
    std::vector<float> samples = Sine(2000, 1, 48000, 500);
    UserFile file;
    file.bytes = BuildWav(samples, 1, 48000, kAudioFormatPCM16);
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.useropen = UserOpen;
    info.userclose = UserClose;
    info.userread = UserRead;
    info.userseek = UserSeek;
    info.userdata = &file;
    // Both kinds read from the same record one after the other, which relies on UserOpen going
    // back to the start.
    for (std::uint32_t kind : {std::uint32_t(kAudioModeCreateSample), std::uint32_t(kAudioModeCreateStream)})
    {
        SCOPED_TRACE(kind);
        AudioKitSound* sound = nullptr;
        ASSERT_EQ(kAudioOK, system->CreateSound("download", kind | kAudioModeSoftware | kAudioMode2D, &info, &sound));
        std::vector<float> left = PlayLeft(sound, 2000);
        // Every 97th frame is compared, enough to show data that is shifted or out of order along
        // the whole length.
        for (int f = 0; f < 2000; f += 97)
            ASSERT_FLOAT_EQ(Quantize(samples[std::size_t(f)], kAudioFormatPCM16), left[std::size_t(f)]) << f;
        sound->Release();
    }
    EXPECT_EQ(2, file.closes) << "the sample closes its file after decoding, the stream on release";
    AudioKitSound* sound = nullptr;
    EXPECT_EQ(kAudioErrInvalidParam, system->CreateSound(nullptr, kAudioModeCreateSample, &info, &sound));
    // The result of the open callback must come through as the result of the creation, so a caller
    // can tell a file that is not ready from one that is bad.
    file.ready = false;
    EXPECT_EQ(kAudioErrNotReady, system->CreateSound("download", kAudioModeCreateSample, &info, &sound));
    EXPECT_EQ(nullptr, sound);
}

// Sounds released in any order (the system's list closes each gap with its last sound): the count
// follows, and the sounds left play their own samples.
TEST_F(AudioKitSoundTest, SoundsReleasedInAnyOrderLeaveTheOthersWhole)
{
    std::vector<AudioKitSound*> sounds;
    for (int i = 0; i < 6; ++i)
    {
        // Sound i is a constant level of 0.1 * (i + 1), stored as float, so its output tells which
        // sound is playing.
        const std::vector<float> level(4800, 0.1f * float(i + 1));
        sounds.push_back(CreateMemorySound(system, BuildWav(level, 1, 48000, kAudioFormatPCMFloat)));
        ASSERT_NE(nullptr, sounds.back());
    }
    // The first, the last and one in between. With each gap filled by the last entry, 0 1 2 3 4 5
    // becomes 5 1 2 3 4, then 4 1 2 3, then 4 1 3, so sounds that have already been moved are
    // removed too.
    for (int i : {0, 5, 2})
        ASSERT_EQ(kAudioOK, sounds[std::size_t(i)]->Release());
    int count = 0;
    ASSERT_EQ(kAudioOK, AudioKitGetSoundCount(system, &count));
    EXPECT_EQ(3, count);
    for (int i : {1, 3, 4})
    {
        SCOPED_TRACE(i);
        // The level is constant over the sound, so one frame is enough: sound 3 must give 0.4.
        // Earlier sounds are released before the next one plays, so nothing is mixed into it.
        EXPECT_NEAR(0.1f * float(i + 1), PlayLeft(sounds[std::size_t(i)], 256)[100], 1e-6f);
        sounds[std::size_t(i)]->Release();
    }
    // The count must come back to zero, showing that no entry was left behind or removed twice.
    ASSERT_EQ(kAudioOK, AudioKitGetSoundCount(system, &count));
    EXPECT_EQ(0, count);
}
