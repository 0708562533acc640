/*
 * Tests the WAV and AIFF parser on files built in memory: its header results, its converted
 * samples and its behaviour on damaged input. HeaderCases supplies both valid and broken files,
 * and the fuzz test takes them again as extra seeds. The conversion test parses first, since the
 * converter depends on the offset, sizes and flags that parsing fills in.
 */
#include "Runtime/Audio/Kit/Fuzz/WaveFileFuzzBody.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Kit/WaveFileParser.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace audiotest;

namespace
{
// The members after result are compared only when result is kAudioOK; in failing cases they are
// just filler.
struct HeaderCase
{
    const char* name;
    std::vector<std::uint8_t> bytes;
    AudioResult result;
    int type, format, channels, frequency;
    std::uint32_t frames;
};

std::vector<HeaderCase> HeaderCases()
{
    std::vector<float> mono = Sine(100, 1, 8000, 440);
    std::vector<float> stereo = Sine(50, 2, 8000, 440);
    std::vector<HeaderCase> cases = {
        {"wav8", BuildWav(mono, 1, 8000, kAudioFormatPCM8), kAudioOK, kAudioSoundTypeWAV, kAudioFormatPCM8, 1, 8000, 100},
        {"wav16stereo", BuildWav(stereo, 2, 22050, kAudioFormatPCM16), kAudioOK, kAudioSoundTypeWAV, kAudioFormatPCM16, 2, 22050, 50},
        {"wav24", BuildWav(mono, 1, 44100, kAudioFormatPCM24), kAudioOK, kAudioSoundTypeWAV, kAudioFormatPCM24, 1, 44100, 100},
        {"wav32", BuildWav(mono, 1, 48000, kAudioFormatPCM32), kAudioOK, kAudioSoundTypeWAV, kAudioFormatPCM32, 1, 48000, 100},
        {"wavFloatExtensible", BuildWav(stereo, 2, 96000, kAudioFormatPCMFloat, true), kAudioOK, kAudioSoundTypeWAV, kAudioFormatPCMFloat, 2, 96000, 50},
        {"aiff16", BuildAiff(mono, 1, 44100, kAudioFormatPCM16), kAudioOK, kAudioSoundTypeAIFF, kAudioFormatPCM16, 1, 44100, 100},
        {"aiff24stereo", BuildAiff(stereo, 2, 11025, kAudioFormatPCM24), kAudioOK, kAudioSoundTypeAIFF, kAudioFormatPCM24, 2, 11025, 50},
        {"aifcSowt", BuildAiff(mono, 1, 32000, kAudioFormatPCM16, true), kAudioOK, kAudioSoundTypeAIFF, kAudioFormatPCM16, 1, 32000, 100},
        {"notAudio", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, kAudioErrFormat, 0, 0, 0, 0, 0},
        {"tooShort", {'R', 'I', 'F', 'F'}, kAudioErrFormat, 0, 0, 0, 0, 0},
    };
    // Damaged files of the right kind.
    std::vector<std::uint8_t> wav = BuildWav(mono, 1, 8000, kAudioFormatPCM16);
    std::vector<std::uint8_t> hugeFmt = wav;
    // Bytes 16 to 19 hold the fmt chunk's size, after the 12-byte file header and the 4-byte chunk
    // name. Little-endian, they now read 0x7FFFFFFF, far more than the bytes that follow.
    hugeFmt[16] = 0xFF; hugeFmt[17] = 0xFF; hugeFmt[18] = 0xFF; hugeFmt[19] = 0x7F;
    cases.push_back({"fmtChunkLargerThanFile", hugeFmt, kAudioErrFileBad, kAudioSoundTypeWAV, 0, 0, 0, 0});
    std::vector<std::uint8_t> zeroChannels = wav;
    // The low byte of the channel count. The block alignment check refuses this first: the file
    // still states 2 bytes a frame, while zero channels give 0.
    zeroChannels[22] = 0;
    cases.push_back({"zeroChannels", zeroChannels, kAudioErrFileBad, kAudioSoundTypeWAV, 0, 0, 0, 0});
    std::vector<std::uint8_t> compressed = wav;
    compressed[20] = 2; // ADPCM
    cases.push_back({"compressedWav", compressed, kAudioErrFileBad, kAudioSoundTypeWAV, 0, 0, 0, 0});
    // The 100 frames take 200 bytes; cutting 51 leaves 149, which is 74 whole frames and one odd
    // byte that is dropped.
    std::vector<std::uint8_t> truncated(wav.begin(), wav.end() - 51);
    cases.push_back({"truncatedDataKeepsWholeFrames", truncated, kAudioOK, kAudioSoundTypeWAV, kAudioFormatPCM16, 1, 8000, 74});
    std::vector<std::uint8_t> aiff = BuildAiff(mono, 1, 44100, kAudioFormatPCM16);
    std::vector<std::uint8_t> badOffset = aiff;
    // Start of the SSND chunk: the 12-byte file header, then the COMM chunk's 8-byte header and
    // 18-byte body. Its offset field follows 8 bytes later, big-endian, so changing the first byte
    // makes the offset huge.
    std::size_t ssnd = 12 + 8 + 18;
    badOffset[ssnd + 8] = 0x7F; // SSND offset far beyond the file
    cases.push_back({"aiffOffsetBeyondFile", badOffset, kAudioErrFileBad, kAudioSoundTypeAIFF, 0, 0, 0, 0});
    std::vector<std::uint8_t> badRate = aiff;
    // Clears the ten-byte sample rate, 8 bytes into the COMM body. A zero mantissa reads as rate
    // 0, which is refused.
    std::memset(badRate.data() + 12 + 8 + 8, 0, 10);
    cases.push_back({"aiffZeroRate", badRate, kAudioErrFileBad, kAudioSoundTypeAIFF, 0, 0, 0, 0});
    return cases;
}
} // namespace

TEST(WaveFileParser, HeadersAreCheckedAgainstTheBytesPresent)
{
    for (const HeaderCase& c : HeaderCases())
    {
        SCOPED_TRACE(c.name);
        WaveFileInfo info;
        ASSERT_EQ(c.result, ParseWaveFileHeader(c.bytes.data(), c.bytes.size(), info));
        if (c.result != kAudioOK)
            continue;
        EXPECT_EQ(c.type, info.type);
        EXPECT_EQ(c.format, info.format);
        EXPECT_EQ(c.channels, info.channels);
        EXPECT_EQ(c.frequency, info.frequency);
        EXPECT_EQ(c.frames, info.frames);
        // The sample range must lie inside the file, because the converter reads it without any
        // bounds check of its own.
        EXPECT_LE(info.dataOffset + info.dataBytes, c.bytes.size());
    }
}

TEST(WaveFileParser, ConvertedSamplesMatchTheWrittenValues)
{
    std::vector<float> samples = Sine(64, 2, 8000, 300);
    for (int format : {kAudioFormatPCM8, kAudioFormatPCM16, kAudioFormatPCM24, kAudioFormatPCM32, kAudioFormatPCMFloat})
        for (bool aiff : {false, true})
        {
            // Plain AIFF has no float samples here; the parser accepts them only in AIFC with a
            // fl32 type.
            if (aiff && format == kAudioFormatPCMFloat)
                continue;
            SCOPED_TRACE(std::to_string(format) + (aiff ? " aiff" : " wav"));
            std::vector<std::uint8_t> file = aiff ? BuildAiff(samples, 2, 8000, format) : BuildWav(samples, 2, 8000, format);
            WaveFileInfo info;
            ASSERT_EQ(kAudioOK, ParseWaveFileHeader(file.data(), file.size(), info));
            std::vector<std::uint8_t> pcm(info.dataBytes);
            ConvertWaveFileSamples(info, file.data() + info.dataOffset, pcm.data(), info.frames);
            int bytes = AudioFormatBytes(format);
            for (std::size_t i = 0; i < samples.size(); ++i)
            {
                const std::uint8_t* p = pcm.data() + i * bytes;
                std::int64_t raw = 0;
                float value;
                if (format == kAudioFormatPCMFloat)
                    std::memcpy(&value, p, 4);
                else
                {
                    // Converted samples are little-endian whatever the file was, so the bytes are
                    // gathered from the highest down.
                    for (int b = bytes - 1; b >= 0; --b)
                        raw = (raw << 8) | p[b];
                    // Moves the sample's sign bit to the top and back. The 16-bit value 0xC000
                    // becomes -16384, and dividing by 32768 gives -0.5.
                    raw = (raw << (64 - 8 * bytes)) >> (64 - 8 * bytes); // sign-extend
                    value = float(double(raw) / double(std::int64_t(1) << (8 * bytes - 1)));
                }
                ASSERT_FLOAT_EQ(Quantize(samples[i], format), value) << "sample " << i;
            }
        }
}

TEST(WaveFileParser, FuzzBodySurvivesGeneratedAndMutatedFiles)
{
    // The fuzz target's seeds and the damaged files of the header cases.
    FuzzSeedList seeds = AudioKitWaveFileFuzzerSeeds();
    for (const HeaderCase& c : HeaderCases())
        seeds.push_back(c.bytes);
    std::mt19937 random(1234);
    for (const std::vector<std::uint8_t>& seed : seeds)
    {
        // No result is compared: the test passes when every run returns.
        RunWaveFileFuzzBody(seed.data(), seed.size());
        for (int round = 0; round < 300; ++round)
        {
            // The header cases among the seeds are partly broken already, so some copies carry
            // damage on top of damage.
            const std::vector<std::uint8_t> mutated = DamagedCopy(seed, random, 6);
            RunWaveFileFuzzBody(mutated.data(), mutated.size());
        }
    }
}
