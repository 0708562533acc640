// Audio clips as stored: the current layout, the older ones through the type-tree reader, the
// kit-mode rules and the Ogg Vorbis header test.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Versions 1 and 2: an old format code, the frequency, and the raw samples as a typeless block.
struct OldClipV1V2
{
    // Each test picks the version; it is declared to the transfer and also decides under which
    // name the frequency is stored.
    int version = 2;
    EngineString name = EngineString("old");
    std::int32_t code = 4;
    std::int32_t frequency = 22050;
    std::uint32_t size = 0;
    dynamic_array<std::uint8_t> samples;
    bool decompressOnLoad = true;
    static const char* GetTypeString() { return "AudioClip"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(version);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(code, "m_Format");
        // The name changed between the two versions. The case table below stores codes 1 and 3 as
        // version 1 and codes 0, 2 and 4 as version 2, so both spellings have to reach the clip as
        // 22050.
        transfer.Transfer(frequency, version == 1 ? "m_Freq" : "m_Frequency");
        // Derived from the samples on every transfer, so a test fills in only `samples` and the
        // stored size cannot disagree with the block that follows it.
        size = std::uint32_t(samples.size());
        transfer.Transfer(size, "m_Size");
        transfer.TransferTypelessData(samples, "audio data");
        transfer.Transfer(decompressOnLoad, "m_DecompressOnLoad");
    }
};

// Here format and sound type are separate fields, but how the clip is loaded is still a single
// bool. There is no m_Stream or m_UseHardware, so the reader has to turn m_DecompressOnLoad into a
// load type.
struct OldClipV3
{
    EngineString name = EngineString("v3");
    std::int32_t format = kAudioFormatPCM16;
    std::int32_t type = kAudioSoundTypeOggVorbis;
    bool threeD = false;
    dynamic_array<std::uint8_t> data;
    bool decompressOnLoad = false;
    static const char* GetTypeString() { return "AudioClip"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(3);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(format, "m_Format");
        transfer.Transfer(type, "m_Type");
        transfer.Transfer(threeD, "m_3D");
        // The lone bool leaves the position off a boundary; the padding puts the array after it
        // back on one.
        transfer.Align();
        transfer.Transfer(data, "m_AudioData");
        transfer.Transfer(decompressOnLoad, "m_DecompressOnLoad");
    }
};

// Writes the old struct, describes it with a type tree built from that same struct, and lets
// SafeBinaryRead fill the clip from both. For a swapped read the bytes are first turned round in
// place by the tree. That leaves the typeless sample block alone, so a caller wanting 16-bit
// samples from a big-endian machine must lay them out that way itself. False means that the swap
// or the read failed.
template <typename OldLayout>
bool ReadOld(AudioClip& clip, OldLayout& old, bool swapped)
{
    ByteArray bytes = WriteValue(old);
    const TypeTree tree = BuildTypeTree(old);
    if (swapped && !SwapByteOrderByTypeTree(bytes, tree))
        return false;
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), tree, swapped ? TransferOptions::ByteSwapped : TransferOptions::None);
    clip.VirtualRedirectTransfer(transfer);
    // Taken before End() finishes the transfer that owns this reader.
    const bool failed = transfer.GetCachedReader().HasFailed();
    transfer.End();
    return !failed;
}

// The cast is unchecked and relies on the class ID matching the type. The clip is a full engine
// object, so tests that drop one early use DeleteObject, not delete.
AudioClip& MakeClip()
{
    return *static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
}

// Builds the value byte by byte, so the result does not depend on the machine running the test: 28
// 00 00 00 in hex gives 40. The caller must make sure that at + 3 is inside the array.
std::uint32_t Little32(const dynamic_array<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

// The bytes widen to int before the shift, hence the cast back: 0x34, 0x12 gives 0x1234.
std::uint16_t Little16(const dynamic_array<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
}
} // namespace

using AudioClipStorage = AudioClassesTest;

TEST_F(AudioClipStorage, CurrentLayoutTravelsInBothByteOrders)
{
    AudioClip& source = MakeClip();
    source.SetName("tone");
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    // Five arbitrary bytes, not a real Ogg stream. The sound type comes from the argument, and
    // storing has to carry both through unchanged.
    source.InitWithData(bytes, sizeof(bytes), false, false, kAudioClipCompressedInMemory, kAudioSoundTypeOggVorbis,
                        kAudioFormatPCM16);
    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    // One joined string checks the names, their order and that no field is extra or absent. Each
    // name adds a space, so the expected text ends in one.
    std::string names;
    for (const TypeTree& child : tree.m_Children)
        names += std::string(child.m_Name.c_str()) + " ";
    EXPECT_EQ(names, "m_Name m_Format m_Type m_3D m_UseHardware m_Stream m_AudioData ");
    EXPECT_EQ(tree.m_Version, 4);
    ByteArray stored;
    WriteObjectToMemory(stored, source, 0);
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        // A fresh copy for each pass, because the swap below rewrites its buffer in place.
        ByteArray data = stored;
        AudioClip& read = MakeClip();
        if (swapped)
        {
            ASSERT_TRUE(SwapByteOrderByTypeTree(data, tree));
            MemoryStreamReader reader(data);
            // This reader swaps as it goes and is given no type tree, so it depends on the bytes
            // following the current field order exactly. ReadOld covers the path that matches
            // fields by tree.
            StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
            transfer.GetCachedReader().Attach(&reader, 0, data.size());
            read.VirtualRedirectTransfer(transfer);
        }
        else
            ReadObjectFromMemory(read, data, 0);
        EXPECT_STREQ(read.GetName(), "tone");
        EXPECT_EQ(read.m_Type, kAudioSoundTypeOggVorbis);
        EXPECT_EQ(read.m_Stream, kAudioClipCompressedInMemory);
        EXPECT_FALSE(read.m_3D);
        // Must stop the test on a mismatch, since the memcmp below would read past a shorter
        // array.
        ASSERT_EQ(read.GetAudioData().size(), sizeof(bytes));
        EXPECT_EQ(0, std::memcmp(read.GetAudioData().data(), bytes, sizeof(bytes)));
    }
}

// Every code from 0 to 4 must come out as a complete WAV file in memory: a 44-byte header built
// from the code and the stored frequency, then the samples. Each is read in both byte orders, and
// the header fields are checked at their fixed offsets.
TEST_F(AudioClipStorage, OldFormatCodesBecomeWavClipsOrOgg)
{
    struct Case
    {
        int version;
        int code;
        int format;
        int type;
        int channels;
        int bits;
    };
    // Codes 1..4: raw 8- or 16-bit, mono or stereo; 0 has no samples to speak of.
    const Case cases[] = {
        {2, 0, kAudioFormatPCM16, kAudioSoundTypeWAV, 2, 16}, {1, 1, kAudioFormatPCM8, kAudioSoundTypeWAV, 1, 8},
        {2, 2, kAudioFormatPCM16, kAudioSoundTypeWAV, 1, 16}, {1, 3, kAudioFormatPCM8, kAudioSoundTypeWAV, 2, 8},
        {2, 4, kAudioFormatPCM16, kAudioSoundTypeWAV, 2, 16},
    };
    for (const Case& c : cases)
    {
        for (bool swapped : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << "code " << c.code << (swapped ? " swapped" : " native"));
            OldClipV1V2 old;
            old.version = c.version;
            old.code = c.code;
            // Even codes store true and odd ones false, so the table covers both load types that
            // the flag can become.
            old.decompressOnLoad = c.code % 2 == 0;
            // Two 16-bit samples 0x1234, 0x5678 as the writer's machine stored them; only the
            // 16-bit codes hold 16-bit samples (code 0 has no format to swap by).
            const std::uint8_t little[] = {0x34, 0x12, 0x78, 0x56};
            const std::uint8_t big[] = {0x12, 0x34, 0x56, 0x78};
            const bool storedBigEndian = swapped && (c.code == 2 || c.code == 4);
            old.samples.assign(storedBigEndian ? big : little, (storedBigEndian ? big : little) + 4);
            AudioClip& clip = MakeClip();
            ASSERT_TRUE(ReadOld(clip, old, swapped));
            EXPECT_EQ(clip.m_Format, c.format);
            EXPECT_EQ(clip.m_Type, c.type);
            // These layouts store no 3D flag; it follows from the channel count, and only mono
            // clips become 3D.
            EXPECT_EQ(clip.m_3D, c.channels == 1);
            EXPECT_EQ(clip.m_Stream, old.decompressOnLoad ? kAudioClipDecompressOnLoad : kAudioClipCompressedInMemory);
            const dynamic_array<std::uint8_t>& wav = clip.GetAudioData();
            // 44 header bytes plus the 4 sample bytes. The offsets read below rely on this size.
            ASSERT_EQ(wav.size(), 48u);
            EXPECT_EQ(0, std::memcmp(wav.data(), "RIFF", 4));
            // The RIFF size leaves out its own 8-byte chunk header: 48 - 8 = 40.
            EXPECT_EQ(Little32(wav, 4), 40u);
            EXPECT_EQ(0, std::memcmp(wav.data() + 8, "WAVEfmt ", 8));
            // Format tag 1 is plain PCM.
            EXPECT_EQ(Little16(wav, 20), 1u);
            EXPECT_EQ(Little16(wav, 22), unsigned(c.channels));
            EXPECT_EQ(Little32(wav, 24), 22050u);
            // Bytes per second: code 4 gives 22050 * (2 * 16 / 8) = 88200, code 1 gives 22050 * (1
            // * 8 / 8) = 22050.
            EXPECT_EQ(Little32(wav, 28), 22050u * unsigned(c.channels * c.bits / 8));
            EXPECT_EQ(Little16(wav, 34), unsigned(c.bits));
            EXPECT_EQ(Little32(wav, 40), 4u);
            // Samples come out little-endian whichever machine wrote them.
            EXPECT_EQ(0, std::memcmp(wav.data() + 44, little, 4));
            DeleteObject(&clip);
        }
    }
}

TEST_F(AudioClipStorage, WrappedRawSamplesAreAWavFileSoxReads)
{
    if (!audiotest::HaveProgram("soxi"))
        GTEST_SKIP() << "soxi is not installed";
    OldClipV1V2 old;
    old.code = 4; // 16-bit stereo
    old.frequency = 11025;
    // One second of silence: 11025 frames of 4 bytes, two channels of 16 bits each. That is where
    // the duration and sample count expected from soxi come from.
    old.samples.resize(11025 * 4, 0);
    AudioClip& clip = MakeClip();
    ASSERT_TRUE(ReadOld(clip, old, false));
    const std::string path = audiotest::TempPath("wrapped.wav");
    audiotest::WriteFile(path, std::vector<std::uint8_t>(clip.GetAudioData().begin(), clip.GetAudioData().end()));
    std::string output;
    ASSERT_EQ(0, audiotest::RunCommand("soxi '" + path + "'", &output));
    EXPECT_NE(output.find("Channels       : 2"), std::string::npos) << output;
    EXPECT_NE(output.find("Sample Rate    : 11025"), std::string::npos) << output;
    EXPECT_NE(output.find("Precision      : 16-bit"), std::string::npos) << output;
    EXPECT_NE(output.find("00:00:01.00 = 11025 samples"), std::string::npos) << output;
}

TEST_F(AudioClipStorage, OggCodeTakesChannelsFromItsHeaderAndUnknownCodesAreRefused)
{
    OldClipV1V2 ogg;
    ogg.code = 5;
    ogg.decompressOnLoad = false;
    // The smallest complete first page: 27 bytes of page header, one segment entry, and the
    // 30-byte Vorbis identification packet, 58 in all. The segment count and the other fields left
    // at zero are not needed for the clip to be recognised.
    std::vector<std::uint8_t> header(58, 0);
    std::memcpy(header.data(), "OggS", 4);
    header[5] = 0x02;
    header[28] = 1;
    std::memcpy(header.data() + 29, "vorbis", 6);
    // The channel count sits at 28 + 7 + 4 = 39: after the page header, the packet type with
    // "vorbis", and the 4-byte Vorbis version.
    header[39] = 1;
    ogg.samples.assign(header.begin(), header.end());
    AudioClip& clip = MakeClip();
    ASSERT_TRUE(ReadOld(clip, ogg, false));
    EXPECT_EQ(clip.m_Type, kAudioSoundTypeOggVorbis);
    EXPECT_EQ(clip.m_Format, kAudioFormatPCM16);
    EXPECT_TRUE(clip.m_3D) << "one channel in the header";
    EXPECT_EQ(clip.m_Stream, kAudioClipCompressedInMemory);
    EXPECT_EQ(clip.GetAudioData().size(), header.size()) << "kept as it is";

    OldClipV1V2 unknown;
    unknown.code = 6;
    unknown.samples.resize(8, 1);
    AudioClip& refused = MakeClip();
    // Has to exist before the read, or the message would go by unrecorded.
    LogCapture log;
    // The result is ignored on purpose: a refusal is judged by the single log message, the empty
    // data and the unknown type.
    ReadOld(refused, unknown, false);
    EXPECT_EQ(1, log.CountContaining("has a stored format code 6 that no version knows"));
    EXPECT_TRUE(refused.GetAudioData().empty());
    EXPECT_EQ(refused.m_Type, kAudioSoundTypeUnknown);
}

// Version 3 data is taken over without a WAV header, so three bytes in are three bytes out, in
// either byte order.
TEST_F(AudioClipStorage, VersionThreeKeepsItsBytesAndDecompressFlag)
{
    for (bool swapped : {false, true})
    {
        OldClipV3 old;
        const std::uint8_t stored[] = {9, 8, 7};
        old.data.assign(stored, stored + 3);
        AudioClip& clip = MakeClip();
        ASSERT_TRUE(ReadOld(clip, old, swapped));
        EXPECT_EQ(clip.m_Type, kAudioSoundTypeOggVorbis);
        EXPECT_FALSE(clip.m_3D);
        EXPECT_EQ(clip.m_Stream, kAudioClipCompressedInMemory);
        EXPECT_EQ(clip.GetAudioData().size(), 3u);
    }
}

// Each row adds bits to a common base. In these rows 0x10 goes with 3D and 0x8 with 2D, 0x4000
// with MPEG, XM and IT, and 0x800 with clips that are not streamed from disk. The first row comes
// to 0x4008042 | 0x10 | 0x800 = 0x4008852.
TEST_F(AudioClipStorage, KitModeRules)
{
    struct Case
    {
        const char* name;
        bool threeD;
        int loadType;
        int type;
        bool streamedPath;
        std::uint32_t mode;
    };
    const std::uint32_t base = 0x4008042;
    const Case cases[] = {
        {"3D WAV decompressed", true, 0, kAudioSoundTypeWAV, false, base | 0x10 | 0x800},
        {"2D WAV compressed: compressed sample", false, 1, kAudioSoundTypeWAV, false, base | 0x8 | 0x800 | 0x200},
        {"Ogg compressed: memory stream", false, 1, kAudioSoundTypeOggVorbis, false, base | 0x8 | 0x800 | 0x80},
        {"MPEG compressed: accurate time", true, 1, kAudioSoundTypeMPEG, false,
         base | 0x10 | 0x800 | 0x200 | 0x4000},
        {"XM decompressed: accurate time", true, 0, kAudioSoundTypeXM, false, base | 0x10 | 0x800 | 0x4000},
        {"raw compressed: stream", true, 1, kAudioSoundTypeRaw, false, base | 0x10 | 0x800 | 0x80},
        {"streamed from disk", true, 2, kAudioSoundTypeOggVorbis, true, base | 0x10 | 0x80},
        {"IT from disk", false, 2, kAudioSoundTypeIT, true, base | 0x8 | 0x80 | 0x4000},
    };
    for (const Case& c : cases)
    {
        AudioClip& clip = MakeClip();
        clip.m_3D = c.threeD;
        clip.m_Stream = c.loadType;
        clip.m_Type = c.type;
        // In the table a streamed region always comes with load type 2, and those two rows are the
        // ones without 0x800.
        if (c.streamedPath)
            clip.SetStreamedRegion("/data/resources.resS", 16, 1024);
        EXPECT_EQ(clip.GetMode(), c.mode) << c.name;
        DeleteObject(&clip);
    }
}

TEST_F(AudioClipStorage, OggVorbisHeaderTest)
{
    const std::vector<std::uint8_t> encoded =
        audiotest::BuildOggVorbis(audiotest::Sine(4410, 2, 44100, 440.0f), 2, 44100);
    // The encoder helper may return nothing; then only the hand-made headers below are tested.
    if (!encoded.empty())
    {
        int channels = 0;
        EXPECT_TRUE(IsOggVorbisHeader(encoded.data(), encoded.size(), &channels));
        EXPECT_EQ(channels, 2);
    }
    // 40 bytes is the shortest acceptable header, as the channel count is its last byte, at offset
    // 39.
    std::vector<std::uint8_t> made(40, 0);
    std::memcpy(made.data(), "OggS", 4);
    made[5] = 0x02;
    made[28] = 1;
    std::memcpy(made.data() + 29, "vorbis", 6);
    made[39] = 6;
    struct Case
    {
        const char* name;
        // Each case changes one byte of the valid header. Writing 'O' at 0 changes nothing, which
        // leaves the size as the only difference.
        std::size_t at;
        std::uint8_t value;
        std::size_t size;
        bool accepted;
    };
    const Case cases[] = {
        {"hand-made, exactly 40 bytes", 0, 'O', 40, true},
        {"39 bytes", 0, 'O', 39, false},
        {"no capture pattern", 0, 'X', 40, false},
        {"stream version 1", 4, 1, 40, false},
        {"not a first page", 5, 0x00, 40, false},
        {"continued page", 5, 0x03, 40, false},
        {"last page too", 5, 0x06, 40, false},
        {"not an identification header", 28, 3, 40, false},
        {"another codec", 29, 'V', 40, false},
    };
    for (const Case& c : cases)
    {
        std::vector<std::uint8_t> bytes = made;
        // Written before the resize, while all 40 bytes still exist.
        bytes[c.at] = c.value;
        bytes.resize(c.size); // a short buffer is exactly as long as stated
        // Neither a valid count nor the 6 in the header, so the check below also proves that a
        // refused header leaves the output untouched.
        int channels = -1;
        EXPECT_EQ(IsOggVorbisHeader(bytes.data(), c.size, &channels), c.accepted) << c.name;
        EXPECT_EQ(channels, c.accepted ? 6 : -1) << c.name;
    }
    EXPECT_FALSE(IsOggVorbisHeader(nullptr, 40, nullptr));
}
