// Audio clips turned into kit sounds: load types, the stream pool, sample access.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/SerializedFile.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The object comes from the class registry by its class ID, so the cast is valid because that ID
// names AudioClip. The reference points to an object on the heap; a test that makes one clip per
// loop pass releases it with DeleteObject.
AudioClip& MakeClip()
{
    return *static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
}

// A null sound gives mode 0, which looks the same as a sound without the stream bit. Tests that
// expect the bit to be clear therefore assert IsLoaded first, or a clip with no sound would pass.
std::uint32_t SoundMode(AudioKitSound* sound)
{
    std::uint32_t mode = 0;
    if (sound != nullptr)
        sound->GetMode(&mode);
    return mode;
}

// The loudest sample of the clip played on a channel of its own for 2048 frames.
float PlayedPeak(AudioClip& clip)
{
    // A gtest ASSERT needs a function that returns void, so the null check in this float-returning
    // helper has to be an EXPECT, which records the failure and carries on.
    AudioKitChannel channel = clip.CreateChannel();
    EXPECT_FALSE(channel.IsNull());
    channel.SetPaused(false);
    const std::vector<float> out = audiotest::Render(AudioManager::Get()->GetSystem(), 2048);
    // Starting from zero means silence returns exactly 0, which the callers' check for more than
    // 0.1 rejects. Taking absolute values lets the negative half of a wave count as well.
    float peak = 0.0f;
    for (float value : out)
        peak = std::max(peak, std::fabs(value));
    return peak;
}
} // namespace

// Runs clips against a real mixer that renders on request, so tests can check the decoded samples
// and the audible output and not just the calls made. The mixer is chosen before the manager
// awakes, because that awake is what brings the kit system up. A failed ASSERT in SetUp makes
// gtest skip the test body, so the tests can use the manager's system without checking it again.
class AudioClipOnTheMixer : public AudioClassesTest
{
protected:
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        UseOfflineMixer(44100, 256);
        AudioManager& manager = MakeManager();
        manager.AwakeAfterLoad(0);
        ASSERT_TRUE(manager.HasInitializedSystem());
    }
    // Loads the bytes through InitWithData, so the sound already exists when this returns. The
    // name set here is the one that the data-length messages quote, and the log checks further
    // down match it literally.
    AudioClip& ClipOf(const std::vector<std::uint8_t>& bytes, int loadType, int type)
    {
        AudioClip& clip = MakeClip();
        clip.SetName("clip");
        EXPECT_TRUE(clip.InitWithData(bytes.data(), bytes.size(), false, false, loadType, type, kAudioFormatPCM16));
        return clip;
    }
};

// With this load type the kit decodes the whole sound up front and the clip drops its encoded
// bytes. The facts about the sound must survive that: 4410 frames at 44100 Hz give a length of
// 4410 / 44100 = 0.1 seconds.
TEST_F(AudioClipOnTheMixer, DecompressOnLoadFreesTheBytesAndTheKitHoldsTheSamples)
{
    const std::vector<float> samples = audiotest::Sine(4410, 1, 44100, 440.0f);
    AudioClip& clip = ClipOf(audiotest::BuildWav(samples, 1, 44100, kAudioFormatPCM16), kAudioClipDecompressOnLoad,
                             kAudioSoundTypeWAV);
    ASSERT_TRUE(clip.IsLoaded());
    EXPECT_TRUE(clip.GetAudioData().empty());
    EXPECT_EQ(clip.GetSampleCount(), 4410);
    EXPECT_EQ(clip.GetChannelCount(), 1);
    EXPECT_EQ(clip.GetFrequency(), 44100);
    EXPECT_EQ(clip.GetBitsPerSample(), 16);
    EXPECT_FLOAT_EQ(clip.GetLength(), 0.1f);
    EXPECT_EQ(SoundMode(clip.GetSound()) & kAudioModeCreateStream, 0u);

    // The kit closes and starts again: a clip without its bytes (and no file) has nothing to load.
    AudioManager::Get()->ReloadAudioSystem();
    EXPECT_FALSE(clip.IsLoaded());
}

// The same load type leads to two outcomes, depending on the encoding. Ogg data is played as a
// stream over the clip's own bytes, so they must stay; WAV data becomes a sample held by the kit,
// so the bytes can go.
TEST_F(AudioClipOnTheMixer, CompressedInMemoryOggStreamsFromItsBytesAndWavBecomesACompressedSample)
{
    const std::vector<float> samples = audiotest::Sine(8820, 2, 44100, 440.0f);
    const std::vector<std::uint8_t> ogg = audiotest::BuildOggVorbis(samples, 2, 44100);
    // The builder may return nothing, in which case the Ogg half is skipped and the WAV half still
    // runs.
    if (!ogg.empty())
    {
        AudioClip& clip = ClipOf(ogg, kAudioClipCompressedInMemory, kAudioSoundTypeOggVorbis);
        ASSERT_TRUE(clip.IsLoaded());
        EXPECT_NE(SoundMode(clip.GetSound()) & kAudioModeCreateStream, 0u);
        EXPECT_EQ(clip.GetAudioData().size(), ogg.size()) << "a memory stream keeps its bytes";
        // The clip's own sound counts as the first member of the stream pool. A sound that is not
        // a stream leaves the pool empty, as the WAV half checks.
        EXPECT_EQ(clip.GetStreamPoolSize(), 1u);
        EXPECT_EQ(clip.GetChannelCount(), 2);
    }
    AudioClip& wav = ClipOf(audiotest::BuildWav(samples, 2, 44100, kAudioFormatPCM16), kAudioClipCompressedInMemory,
                            kAudioSoundTypeWAV);
    ASSERT_TRUE(wav.IsLoaded());
    EXPECT_EQ(SoundMode(wav.GetSound()) & kAudioModeCreateStream, 0u);
    EXPECT_EQ(wav.GetStreamPoolSize(), 0u);
    EXPECT_TRUE(wav.GetAudioData().empty());
}

TEST_F(AudioClipOnTheMixer, StreamedRegionOfAFileIsStreamedByTheKit)
{
    const std::vector<float> samples = audiotest::Sine(4410, 1, 44100, 440.0f);
    const std::vector<std::uint8_t> wav = audiotest::BuildWav(samples, 1, 44100, kAudioFormatPCM16);
    // The WAV sits between 100 bytes of one filler and 50 of another. Reading from the start of
    // the file would meet filler where the WAV header should be, so loading depends on the offset
    // being used.
    std::vector<std::uint8_t> file(100, 0xAB);
    file.insert(file.end(), wav.begin(), wav.end());
    file.insert(file.end(), 50, 0xCD);
    const std::string path = audiotest::TempPath("clip-region.resS");
    audiotest::WriteFile(path, file);
    AudioClip& clip = MakeClip();
    // No InitWithData call supplies the type here, so it is set by hand, before LoadSound creates
    // the sound.
    clip.m_Type = kAudioSoundTypeWAV;
    // 2D: a 3D channel of no source gets no gain from the sources' rolloff.
    clip.m_3D = false;
    clip.SetStreamedRegion(path.c_str(), 100, std::uint32_t(wav.size()));
    ASSERT_TRUE(clip.LoadSound());
    EXPECT_NE(SoundMode(clip.GetSound()) & kAudioModeCreateStream, 0u);
    EXPECT_EQ(clip.GetSampleCount(), 4410);
    EXPECT_GT(PlayedPeak(clip), 0.1f);

    // A region outside its file makes no sound.
    AudioClip& outside = MakeClip();
    // The region starts 10 bytes after the last byte of the file, so no part of it can be read and
    // LoadSound must report failure.
    outside.SetStreamedRegion(path.c_str(), std::uint32_t(file.size() + 10), 100);
    EXPECT_FALSE(outside.LoadSound());
}

namespace
{
// A clip as a built game stores it: the current layout, its bytes either in place or (size and
// offset) in the streamed resource image of the test writer's sink, with a size that may lie.
struct StoredClip
{
    EngineString name = EngineString("streamed");
    std::int32_t format = kAudioFormatPCM16;
    std::int32_t type = kAudioSoundTypeWAV;
    bool threeD = false;
    bool useHardware = false;
    std::int32_t stream = kAudioClipStreamFromDisk;
    std::vector<std::uint8_t> data;
    bool inImage = true;
    // Added to the stored size but not to the bytes appended to the image, so a positive value
    // describes a region longer than the data behind it.
    std::int32_t sizeLie = 0;
    static const char* GetTypeString() { return "AudioClip"; }
    // The order of the fields and the alignment points must match what AudioClip reads, since
    // values are taken from the stream by position. The test proves the match by checking that the
    // clip consumes the object to its last byte.
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(format, "m_Format");
        transfer.Transfer(type, "m_Type");
        transfer.Transfer(threeD, "m_3D");
        transfer.Transfer(useHardware, "m_UseHardware");
        transfer.Align();
        transfer.Transfer(stream, "m_Stream");
        // In the image form, two bare integers, size and then offset, take the place of the byte
        // array. The bytes are appended to the image as a side effect of the transfer, so a sink
        // must be installed while the clip is written.
        if (inImage)
        {
            std::int32_t size = std::int32_t(data.size()) + sizeLie;
            std::int32_t offset = AppendToTestResourceImage(kResourceImageStreamed, data.data(), data.size());
            transfer.TransferBasicData(size);
            transfer.TransferBasicData(offset);
        }
        else
            transfer.Transfer(data, "m_AudioData");
        transfer.Align();
    }
};
} // namespace

// A clip streamed from disk, read from a file with a streamed resource image, keeps the image's
// path and its bytes' offset and size, and the kit streams that region; a size that reaches past
// the image is refused; clips of files without that image, and clips of other load types, keep
// their bytes in place.
TEST_F(AudioClipOnTheMixer, AClipStreamedFromDiskKeepsItsRegionOfTheStreamedResourceImage)
{
    const std::vector<std::uint8_t> wav =
        audiotest::BuildWav(audiotest::Sine(4410, 1, 44100, 440.0f), 1, 44100, kAudioFormatPCM16);
    // The first fields shape the stored clip, imageBeside decides whether the reader is told of an
    // image, and region is the expected result. When region is false, inImage separates a refused
    // range from bytes stored in place.
    struct Case
    {
        const char* name;
        std::int32_t stream;
        bool inImage;
        std::int32_t sizeLie;
        bool imageBeside;
        bool region;
    };
    // The last case offers the reader an image although the clip is not streamed from disk. It
    // must still read its bytes in place, which shows that the load type matters as well as the
    // presence of an image.
    const Case cases[] = {
        {"in the image", kAudioClipStreamFromDisk, true, 0, true, true},
        {"size past the image", kAudioClipStreamFromDisk, true, 100000, true, false},
        {"no image beside the file", kAudioClipStreamFromDisk, false, 0, false, false},
        {"compressed in memory", kAudioClipCompressedInMemory, false, 0, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestResourceImages sink;
        SetTestResourceImageSink(&sink);
        const std::uint8_t before[100] = {};
        // These 100 bytes go in ahead of the clip's data, so its offset is not zero and a reader
        // that ignored the offset would land on the wrong bytes.
        const std::int32_t junk = AppendToTestResourceImage(kResourceImageStreamed, before, sizeof(before));
        StoredClip stored;
        stored.stream = c.stream;
        stored.data = wav;
        stored.inImage = c.inImage;
        stored.sizeLie = c.sizeLie;
        // The sink has to be in place for this call, as writing the clip is what fills the image.
        // It is removed straight afterwards, and the image is then saved as a real file for the
        // kit to open.
        const ByteArray bytes = WriteValue(stored);
        SetTestResourceImageSink(nullptr);
        const std::string path = audiotest::TempPath("clip-image.resS");
        audiotest::WriteFile(path, std::vector<std::uint8_t>(sink.images[kResourceImageStreamed].begin(),
                                                             sink.images[kResourceImageStreamed].end()));
        // The entries stay at their defaults unless the case puts an image beside the file, which
        // is how the reader learns that there is none.
        ResourceImage images[kResourceImageCount];
        if (c.imageBeside)
        {
            images[kResourceImageStreamed].path = EngineString(path.c_str());
            images[kResourceImageStreamed].size = sink.images[kResourceImageStreamed].size();
        }

        LogCapture log;
        AudioClip& clip = MakeClip();
        // The object is read from memory while its image lives on disk. The images are handed to
        // the transfer before the clip reads itself, because the clip needs the image's path and
        // size to resolve its region.
        MemoryStreamReader reader(bytes);
        StreamedBinaryRead<false> transfer;
        transfer.SetResourceImages(images, kResourceImageCount);
        transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
        clip.VirtualRedirectTransfer(transfer);
        EXPECT_EQ(transfer.GetCachedReader().End(), bytes.size()) << "the whole object is read";
        EXPECT_EQ(clip.m_Stream, c.stream);
        if (c.region)
        {
            EXPECT_EQ(clip.GetStreamedPath(), EngineString(path.c_str()));
            EXPECT_TRUE(clip.GetAudioData().empty());
            ASSERT_TRUE(clip.LoadSound());
            EXPECT_NE(SoundMode(clip.GetSound()) & kAudioModeCreateStream, 0u);
            EXPECT_EQ(clip.GetSampleCount(), 4410) << "the region starts after the " << junk + 100 << " bytes before it";
            EXPECT_GT(PlayedPeak(clip), 0.1f);
        }
        else if (c.inImage)
        {
            // The samples take 4410 * 2 = 8820 bytes plus a header, while the stored size is
            // 100000 larger, well past the end of the image. The refused clip keeps neither a path
            // nor bytes, so LoadSound has nothing to work from.
            EXPECT_TRUE(log.Contains("Resource image range out of bounds"));
            EXPECT_TRUE(clip.GetStreamedPath().empty());
            EXPECT_TRUE(clip.GetAudioData().empty());
            EXPECT_FALSE(clip.LoadSound());
        }
        else
        {
            EXPECT_TRUE(clip.GetStreamedPath().empty());
            ASSERT_EQ(clip.GetAudioData().size(), wav.size());
            EXPECT_EQ(std::memcmp(clip.GetAudioData().data(), wav.data(), wav.size()), 0);
        }
    }
}

// Loading is split in two: ThreadAwake creates the sound away from the main thread, and the later
// AwakeAfterLoad must recognise it. Making the sound again would waste the threaded work and
// change the pointer compared at the end.
TEST_F(AudioClipOnTheMixer, ThreadAwakeMakesTheSoundOnTheLoadingThread)
{
    const std::vector<std::uint8_t> wav =
        audiotest::BuildWav(audiotest::Sine(441, 1, 44100, 440.0f), 1, 44100, kAudioFormatPCM16);
    // Without a manager the bytes stay in the clip, as a clip read from a file holds them.
    AudioManager* manager = AudioManager::Get();
    // With no manager InitWithData reports failure but leaves the bytes in the clip, which is the
    // state wanted here. The manager is put back before the thread starts, since creating the
    // sound needs it.
    SetManagerInContext(kAudioManagerSlot, nullptr);
    AudioClip& clip = MakeClip();
    EXPECT_FALSE(clip.InitWithData(wav.data(), wav.size(), true, false, kAudioClipDecompressOnLoad,
                                   kAudioSoundTypeWAV, kAudioFormatPCM16));
    SetManagerInContext(kAudioManagerSlot, manager);
    ASSERT_FALSE(clip.GetAudioData().empty());
    std::thread loader([&] { clip.ThreadAwake(); });
    loader.join();
    ASSERT_TRUE(clip.IsLoaded());
    AudioKitSound* made = clip.GetSound();
    clip.AwakeAfterLoad(3);
    EXPECT_EQ(clip.GetSound(), made) << "an awake after a threaded load keeps the sound";
}

// Samples written to a clip must come back bit for bit, both when the locked range is one piece
// and when it wraps past the end and comes back as two.
TEST_F(AudioClipOnTheMixer, DataOfEveryFormatRoundTripsOverOneAndTwoLockRegions)
{
    const int formats[] = {kAudioFormatPCM8, kAudioFormatPCM16, kAudioFormatPCM24, kAudioFormatPCM32,
                           kAudioFormatPCMFloat};
    for (int format : formats)
    {
        SCOPED_TRACE(format);
        const int frames = 64;
        const std::vector<float> silence(std::size_t(frames) * 2, 0.0f);
        AudioClip& clip = ClipOf(audiotest::BuildWav(silence, 2, 44100, format), kAudioClipDecompressOnLoad,
                                 kAudioSoundTypeWAV);
        ASSERT_TRUE(clip.IsLoaded());
        ASSERT_EQ(clip.GetSampleCount(), frames);
        std::vector<float> written(std::size_t(frames) * 2);
        // The values run from -25/32 to 24/32, inside the range of each format, and Quantize
        // rounds them to what the format can store, so exact comparison is fair. The pattern
        // repeats every 50 values, which does not divide the 128 in the clip, so a read that
        // missed the wrap would not match.
        for (std::size_t i = 0; i < written.size(); ++i)
            written[i] = audiotest::Quantize(float(int(i % 50) - 25) / 32.0f, format);
        ASSERT_TRUE(clip.SetData(written.data(), frames, 0));
        // The filler 9 lies outside the written range, so an element that GetData left untouched
        // shows up as a mismatch.
        std::vector<float> read(written.size(), 9.0f);
        ASSERT_TRUE(clip.GetData(read.data(), frames, 0));
        EXPECT_EQ(read, written);

        // From frame 48 on, 32 frames: the lock reaches past the end and continues at the start.
        std::vector<float> wrapped(64, 9.0f);
        ASSERT_TRUE(clip.GetData(wrapped.data(), 32, 48));
        // Frame 48 of a stereo clip is float 96. The first 16 frames reach float 127, and from i =
        // 32 the index (96 + 32) % 128 = 0 continues at the start.
        for (std::size_t i = 0; i < wrapped.size(); ++i)
            EXPECT_EQ(wrapped[i], written[(96 + i) % written.size()]) << i;
        DeleteObject(&clip);
    }
}

// Signed integer samples reach -1 exactly but stop one step short of +1: in 8 bits the limits are
// -128/128 and 127/128. Conversion must clamp, as a plain cast of 1.0 * 128 would not fit.
TEST_F(AudioClipOnTheMixer, FullScaleAndBeyondAreHeldAtTheLargestValue)
{
    struct Case
    {
        int format;
        float largest;
    };
    // The 32-bit limit is worked out in double and then narrowed. A float cannot hold that many
    // digits, so it rounds to 1.0f, and the comparison expects exactly that.
    const Case cases[] = {{kAudioFormatPCM8, 127.0f / 128.0f},
                          {kAudioFormatPCM16, 32767.0f / 32768.0f},
                          {kAudioFormatPCM24, 8388607.0f / 8388608.0f},
                          {kAudioFormatPCM32, float(2147483647.0 / 2147483648.0)}};
    for (const Case& c : cases)
    {
        AudioClip& clip = ClipOf(audiotest::BuildWav(std::vector<float>(8, 0.0f), 1, 44100, c.format),
                                 kAudioClipDecompressOnLoad, kAudioSoundTypeWAV);
        // Covers full scale, values beyond it on both sides, and non-finite input. NaN must become
        // 0, the infinities go to the nearest limit, and 0.5 is exact in each of these formats, so
        // it must come back unchanged.
        const float data[8] = {1.0f, 2.5f, -1.0f, -7.0f, NAN, INFINITY, -INFINITY, 0.5f};
        ASSERT_TRUE(clip.SetData(data, 8, 0));
        float read[8] = {};
        ASSERT_TRUE(clip.GetData(read, 8, 0));
        EXPECT_EQ(read[0], c.largest) << c.format;
        EXPECT_EQ(read[1], c.largest) << c.format;
        EXPECT_EQ(read[2], -1.0f) << c.format;
        EXPECT_EQ(read[3], -1.0f) << c.format;
        EXPECT_EQ(read[4], 0.0f) << c.format;
        EXPECT_EQ(read[5], c.largest) << c.format;
        EXPECT_EQ(read[6], -1.0f) << c.format;
        EXPECT_EQ(read[7], 0.5f) << c.format;
        DeleteObject(&clip);
    }
}

// A float clip holds samples beyond full scale as they are, but none that is not a number or
// infinite: those would stay in every filter and reverb after the clip. Clips a script made and clips
// loaded from float data alike; a float file's own non-finite samples are played as silence.
TEST_F(AudioClipOnTheMixer, NonFiniteSamplesWrittenToAFloatClipAreSilence)
{
    AudioClip& damaged = ClipOf(audiotest::BuildWav({NAN, INFINITY, -INFINITY, 0.5f}, 1, 44100, kAudioFormatPCMFloat),
                                kAudioClipDecompressOnLoad, kAudioSoundTypeWAV);
    AudioKitChannel played = damaged.CreateChannel();
    ASSERT_FALSE(played.IsNull());
    // The clip is four frames long, so looping keeps its non-finite samples coming round through
    // all 512 rendered frames.
    played.SetMode(kAudioModeLoopNormal);
    played.SetPaused(false);
    for (float value : audiotest::Render(AudioManager::Get()->GetSystem(), 512))
        ASSERT_TRUE(std::isfinite(value));
    // Rendering covers the whole system, so the channel is stopped to keep this clip out of the
    // renders that follow.
    played.Stop();

    AudioClip& loaded = ClipOf(audiotest::BuildWav(std::vector<float>(8, 0.0f), 1, 44100, kAudioFormatPCMFloat),
                               kAudioClipDecompressOnLoad, kAudioSoundTypeWAV);
    AudioClip& made = MakeClip();
    ASSERT_TRUE(made.CreateUserSound("made", 8, 1, 44100, false, false));
    for (AudioClip* clip : {&loaded, &made})
    {
        SCOPED_TRACE(clip->IsScriptGenerated() ? "made by a script" : "loaded");
        // 2.5, -3 and 1e30 lie beyond full scale but are finite, so a float clip keeps them. NaN
        // of either sign and both infinities become 0, unlike in integer clips, where an infinity
        // goes to the limit.
        const float data[8] = {NAN, INFINITY, -INFINITY, 0.5f, 2.5f, -3.0f, -NAN, 1e30f};
        ASSERT_TRUE(clip->SetData(data, 8, 0));
        float read[8];
        std::fill(std::begin(read), std::end(read), 9.0f);
        ASSERT_TRUE(clip->GetData(read, 8, 0));
        const float expected[8] = {0.0f, 0.0f, 0.0f, 0.5f, 2.5f, -3.0f, 0.0f, 1e30f};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(read[i], expected[i]) << i;
        AudioKitChannel channel = clip->CreateChannel();
        ASSERT_FALSE(channel.IsNull());
        channel.SetMode(kAudioModeLoopNormal);
        channel.SetPaused(false);
        for (float value : audiotest::Render(AudioManager::Get()->GetSystem(), 512))
            ASSERT_TRUE(std::isfinite(value));
        channel.Stop();
    }
}

TEST_F(AudioClipOnTheMixer, DataMessagesAndOffsetsOutsideTheSound)
{
    AudioClip& clip = ClipOf(audiotest::BuildWav(std::vector<float>(100, 0.25f), 1, 44100, kAudioFormatPCM16),
                             kAudioClipDecompressOnLoad, kAudioSoundTypeWAV);
    ASSERT_EQ(clip.GetSampleCount(), 100);
    std::vector<float> data(200, 0.5f);
    {
        LogCapture log;
        // 30 frames from frame 90 of 100 leave room for 10, so the other 20 are discarded with a
        // message and the call still succeeds. Writes stop at the end, whereas a read that runs
        // past it continues from the start.
        EXPECT_TRUE(clip.SetData(data.data(), 30, 90));
        EXPECT_EQ(1, log.CountContaining("Data too long to fit the audioclip: clip. 20 sample(s) discarded"));
        std::vector<float> read(100);
        clip.GetData(read.data(), 100, 0);
        EXPECT_EQ(read[89], 0.25f);
        EXPECT_EQ(read[90], 0.5f);
        EXPECT_EQ(read[99], 0.5f);
        EXPECT_EQ(read[0], 0.25f) << "nothing wrapped to the start";
    }
    {
        LogCapture log;
        // Asking for 150 frames of a 100-frame clip succeeds too, but copies just the 100 that
        // exist and logs that count.
        EXPECT_TRUE(clip.GetData(data.data(), 150, 0));
        EXPECT_EQ(1, log.CountContaining("Data longer than the AudioClip: clip. 100 sample(s) copied"));
    }
    struct Case
    {
        const char* name;
        int frames;
        int offset;
    };
    // Offset 100 is the first one outside a clip of 100 frames. Adding 10 frames to 0x7fffffff
    // would overflow an int, so that offset has to be rejected without relying on the sum.
    const Case outside[] = {{"negative offset", 10, -1},
                            {"offset at the end", 10, 100},
                            {"huge offset", 10, 0x7fffffff},
                            {"negative count", -5, 0},
                            {"no frames", 0, 0}};
    for (const Case& c : outside)
    {
        EXPECT_FALSE(clip.SetData(data.data(), c.frames, c.offset)) << c.name;
        EXPECT_FALSE(clip.GetData(data.data(), c.frames, c.offset)) << c.name;
    }

    const std::vector<std::uint8_t> ogg =
        audiotest::BuildOggVorbis(audiotest::Sine(4410, 1, 44100, 440.0f), 1, 44100);
    if (!ogg.empty())
    {
        // A streamed sound gives no access to its samples, so both calls fail, each with one
        // message of its own.
        AudioClip& streamed = ClipOf(ogg, kAudioClipCompressedInMemory, kAudioSoundTypeOggVorbis);
        LogCapture log;
        EXPECT_FALSE(streamed.SetData(data.data(), 10, 0));
        EXPECT_FALSE(streamed.GetData(data.data(), 10, 0));
        EXPECT_EQ(1, log.CountContaining("Cannot set data on streamed sample"));
        EXPECT_EQ(1, log.CountContaining("Cannot get data from streamed sample"));
    }
}

using AudioClipOnTheFake = AudioClassesTest;

// A streamed sound serves one playing channel at a time, so overlapping plays need a sound each.
// The recording kit shows which sound each play used and when a new one was created.
TEST_F(AudioClipOnTheFake, StreamedClipPlaysEachSourceOnItsOwnSoundAndReusesAnEndedOne)
{
    AudioManager& manager = MakeManager();
    manager.AwakeAfterLoad(0);
    AudioClip& clip = MakeClip();
    const std::uint8_t bytes[64] = {};
    ASSERT_TRUE(clip.InitWithData(bytes, sizeof(bytes), false, false, kAudioClipCompressedInMemory,
                                  kAudioSoundTypeOggVorbis, kAudioFormatPCM16));
    // The clip's own sound was created during InitWithData. Clearing the record here leaves just
    // the sounds that CreateChannel adds, two for three channels.
    kit->ClearCalls();
    AudioKitChannel channels[3];
    for (AudioKitChannel& channel : channels)
    {
        channel = clip.CreateChannel();
        ASSERT_FALSE(channel.IsNull());
        channel.SetPaused(false);
        // The fake reports the state it is given, so each channel is marked as playing. Without
        // that, its sound could look free and the next CreateChannel might reuse it instead of
        // growing the pool.
        kit->SetValues(RecordingAudioKit::NameOf(channel) + ".IsPlaying", {1});
    }
    EXPECT_EQ(clip.GetStreamPoolSize(), 3u);
    EXPECT_EQ(kit->CallsOf("System.CreateSound").size(), 2u) << "the first sound is the clip's own";
    const std::vector<std::string> plays = kit->CallsOf("System.PlaySound");
    ASSERT_EQ(plays.size(), 3u);
    EXPECT_EQ(plays[0], "System.PlaySound(-1, Sound#1, true)");
    EXPECT_EQ(plays[1], "System.PlaySound(-1, Sound#2, true)");
    EXPECT_EQ(plays[2], "System.PlaySound(-1, Sound#3, true)");

    // Ending the middle channel frees Sound#2 while Sound#1 and Sound#3 stay busy. The next
    // channel must therefore pick Sound#2, which proves that the pool is searched and not just its
    // first or last entry tried.
    kit->EndChannel(channels[1]);
    kit->ClearCalls();
    AudioKitChannel next = clip.CreateChannel();
    ASSERT_FALSE(next.IsNull());
    EXPECT_TRUE(kit->CallsOf("System.CreateSound").empty());
    EXPECT_EQ(kit->CallsOf("System.PlaySound"), std::vector<std::string>{"System.PlaySound(-1, Sound#2, true)"});
    EXPECT_EQ(clip.GetStreamPoolSize(), 3u);
}
