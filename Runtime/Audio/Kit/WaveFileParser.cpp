/*
 * Reads WAV, AIFF and AIFC headers into a WaveFileInfo and converts the samples to signed,
 * little-endian form. The file's first 12 bytes choose one of two parsers, which walk the chunks,
 * need the format chunk before the sample chunk, and finish in FinishInfo. Header fields are read
 * only within the size bytes given, while the sample range is clipped to fileSize, so the start of
 * a file is enough to parse it. ConvertWaveFileSamples relies on the format and flags in info, so
 * it must follow a successful parse.
 */
#include "Runtime/Audio/Kit/WaveFileParser.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr int kMaxWaveChannels = 16;

std::uint32_t ReadLE32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would not fit after moving up 24 bits.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t ReadLE16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t ReadBE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
std::uint16_t ReadBE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

// IEEE 754 80-bit extended (AIFF sample rate); 0 for values outside 1..10,000,000.
int ReadExtendedRate(const std::uint8_t* p)
{
    int exponent = ((p[0] & 0x7F) << 8) | p[1];
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    if ((p[0] & 0x80) != 0 || mantissa == 0)
        return 0;
    // The exponent has a bias of 16383 and the mantissa has 63 fraction bits. For 44100 the
    // exponent is 16398 and the mantissa is 44100 x 2^48, so scaling by 2^(15 - 63) gives 44100
    // back.
    double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    // A huge exponent gives infinity, which also fails here, before the cast to int that could not
    // represent it.
    if (!(value >= 1.0 && value <= 10000000.0))
        return 0;
    return int(value + 0.5);
}

// An unsupported width gives kAudioFormatNone rather than an error; FinishInfo turns that into
// kAudioErrFileBad.
int FormatForBits(int bits, bool isFloat)
{
    if (isFloat)
        return bits == 32 ? kAudioFormatPCMFloat : kAudioFormatNone;
    switch (bits)
    {
    case 8: return kAudioFormatPCM8;
    case 16: return kAudioFormatPCM16;
    case 24: return kAudioFormatPCM24;
    case 32: return kAudioFormatPCM32;
    default: return kAudioFormatNone;
    }
}

// Shared tail: frames from the data chunk size, clipped to the bytes present.
AudioResult FinishInfo(WaveFileInfo& info, std::size_t fileSize, std::uint64_t declaredBytes)
{
    // Must come before the division below, since zero channels would make frameBytes zero. A rate
    // that a parser could not accept arrives here as 0.
    if (info.format == kAudioFormatNone || info.channels < 1 || info.channels > kMaxWaveChannels ||
        info.frequency < 1)
        return kAudioErrFileBad;
    // Keeps the unsigned subtraction below from wrapping round.
    if (info.dataOffset > fileSize)
        return kAudioErrFileBad;
    std::uint64_t available = fileSize - info.dataOffset;
    // A chunk that claims more than the file holds is shortened, not refused. With 200 bytes
    // declared, 149 present and 2 bytes a frame, the result is 74 frames and 148 data bytes.
    std::uint64_t bytes = declaredBytes < available ? declaredBytes : available;
    std::uint64_t frameBytes = std::uint64_t(AudioFormatBytes(info.format)) * info.channels;
    std::uint64_t frames = bytes / frameBytes;
    if (frames > 0xFFFFFFFFull)
        frames = 0xFFFFFFFFull;
    info.frames = std::uint32_t(frames);
    info.dataBytes = std::size_t(frames * frameBytes);
    return kAudioOK;
}

AudioResult ParseWav(const std::uint8_t* bytes, std::size_t size, std::size_t fileSize, WaveFileInfo& info)
{
    bool haveFormat = false;
    std::size_t pos = 12;
    // The subtraction cannot wrap: the caller guarantees at least 12 bytes, and pos moves on only
    // to a position no greater than size.
    while (size - pos >= 8)
    {
        const std::uint8_t* chunk = bytes + pos;
        std::uint64_t chunkSize = ReadLE32(chunk + 4);
        std::size_t body = pos + 8;
        std::size_t remaining = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            // The fields read below take 16 bytes, and all of them must be present.
            if (chunkSize < 16 || chunkSize > remaining)
                return kAudioErrFileBad;
            const std::uint8_t* f = bytes + body;
            int tag = ReadLE16(f);
            info.channels = ReadLE16(f + 2);
            std::uint32_t rate = ReadLE32(f + 4);
            // A rate above the limit becomes 0 for FinishInfo to refuse, which also keeps the cast
            // within int.
            info.frequency = rate > 10000000u ? 0 : int(rate);
            info.bitsPerSample = ReadLE16(f + 14);
            // The extensible form keeps its real tag in the 16-byte identifier at offset 24, so
            // the chunk must have 40 bytes.
            if (tag == 0xFFFE)
            {
                if (chunkSize < 40)
                    return kAudioErrFileBad;
                tag = ReadLE16(f + 24); // first two bytes of the sub-format identifier
            }
            // Tag 1 is integer PCM and tag 3 is IEEE float; compressed formats stop here.
            if (tag != 1 && tag != 3)
                return kAudioErrFileBad;
            info.format = FormatForBits(info.bitsPerSample, tag == 3);
            // WAV stores 8-bit samples unsigned; the flag tells the converter to change their sign
            // convention.
            info.unsignedBytes = info.bitsPerSample == 8;
            int blockAlign = ReadLE16(f + 12);
            // Only tightly packed frames pass: 24-bit stereo must state 6 bytes, not 8. An unknown
            // format skips this check and fails in FinishInfo.
            if (info.format != kAudioFormatNone && blockAlign != info.channels * AudioFormatBytes(info.format))
                return kAudioErrFileBad;
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            if (!haveFormat)
                return kAudioErrFileBad;
            info.dataOffset = body;
            // Parsing ends at the first data chunk, so later chunks are not looked at. This is the
            // one chunk allowed to run past the given bytes.
            return FinishInfo(info, fileSize, chunkSize);
        }
        else if (chunkSize > remaining)
            return kAudioErrFileBad;
        // Chunks are padded to an even length, so a size of 5 moves on by 6. The 64-bit sum cannot
        // wrap, whatever 32-bit size the file states.
        std::uint64_t next = std::uint64_t(body) + chunkSize + (chunkSize & 1);
        if (next > size)
            break;
        pos = std::size_t(next);
    }
    return kAudioErrFileBad;
}

AudioResult ParseAiff(const std::uint8_t* bytes, std::size_t size, std::size_t fileSize, WaveFileInfo& info,
                      bool isAifc)
{
    bool haveCommon = false;
    std::uint32_t declaredFrames = 0;
    std::size_t pos = 12;
    while (size - pos >= 8)
    {
        const std::uint8_t* chunk = bytes + pos;
        std::uint64_t chunkSize = ReadBE32(chunk + 4);
        std::size_t body = pos + 8;
        std::size_t remaining = size - body;
        // SSND is exempt because its samples may extend beyond a prefix or a truncated file; other
        // chunks must be complete.
        if (chunkSize > remaining && std::memcmp(chunk, "SSND", 4) != 0)
            return kAudioErrFileBad;
        if (std::memcmp(chunk, "COMM", 4) == 0)
        {
            // AIFC adds a four-byte compression type after the 18 bytes that both forms share.
            std::uint64_t need = isAifc ? 22 : 18;
            if (chunkSize < need)
                return kAudioErrFileBad;
            const std::uint8_t* c = bytes + body;
            info.channels = ReadBE16(c);
            declaredFrames = ReadBE32(c + 2);
            info.bitsPerSample = ReadBE16(c + 6);
            info.frequency = ReadExtendedRate(c + 8);
            bool isFloat = false;
            info.bigEndian = true;
            if (isAifc)
            {
                if (std::memcmp(c + 18, "sowt", 4) == 0)
                    info.bigEndian = false;
                else if (std::memcmp(c + 18, "fl32", 4) == 0 || std::memcmp(c + 18, "FL32", 4) == 0)
                    isFloat = true;
                else if (std::memcmp(c + 18, "NONE", 4) != 0)
                    return kAudioErrFileBad;
            }
            info.format = FormatForBits(info.bitsPerSample, isFloat);
            haveCommon = true;
        }
        else if (std::memcmp(chunk, "SSND", 4) == 0)
        {
            // The chunk starts with 8 bytes of its own before the samples. Testing remaining
            // matters because SSND was exempt from the size check above.
            if (!haveCommon || remaining < 8 || chunkSize < 8)
                return kAudioErrFileBad;
            std::uint32_t offset = ReadBE32(bytes + body);
            // Both subtractions rely on the 8-byte checks just made. The offset has to fit the
            // bytes given as well as the declared chunk.
            if (offset > remaining - 8 || offset > chunkSize - 8)
                return kAudioErrFileBad;
            info.dataOffset = body + 8 + offset;
            std::uint64_t declaredBytes = chunkSize - 8 - offset;
            AudioResult result = FinishInfo(info, fileSize, declaredBytes);
            // The smaller count wins: extra sample bytes beyond COMM's frame count are ignored,
            // while a count larger than the data stays clipped to it.
            if (result == kAudioOK && info.frames > declaredFrames)
            {
                info.frames = declaredFrames;
                info.dataBytes = std::size_t(declaredFrames) * AudioFormatBytes(info.format) * info.channels;
            }
            return result;
        }
        std::uint64_t next = std::uint64_t(body) + chunkSize + (chunkSize & 1);
        if (next > size)
            break;
        pos = std::size_t(next);
    }
    return kAudioErrFileBad;
}
} // namespace

AudioResult ParseWaveFileHeader(const std::uint8_t* bytes, std::size_t size, WaveFileInfo& info)
{
    return ParseWaveFileHeaderPrefix(bytes, size, size, info);
}

AudioResult ParseWaveFileHeaderPrefix(const std::uint8_t* bytes, std::size_t size, std::size_t fileSize,
                                      WaveFileInfo& info)
{
    // Clears results of an earlier parse first. After a failure, info may still hold the type and
    // whatever fields were read.
    info = WaveFileInfo();
    // A fileSize below the bytes in hand is raised to match them.
    if (fileSize < size)
        fileSize = size;
    if (bytes == nullptr || size < 12)
        return kAudioErrFormat;
    if (std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0)
    {
        info.type = kAudioSoundTypeWAV;
        return ParseWav(bytes, size, fileSize, info);
    }
    if (std::memcmp(bytes, "FORM", 4) == 0 &&
        (std::memcmp(bytes + 8, "AIFF", 4) == 0 || std::memcmp(bytes + 8, "AIFC", 4) == 0))
    {
        info.type = kAudioSoundTypeAIFF;
        return ParseAiff(bytes, size, fileSize, info, bytes[11] == 'C');
    }
    return kAudioErrFormat;
}

// The caller provides room for frames x channels samples at destination, and at least as many at
// source; neither is checked here.
void ConvertWaveFileSamples(const WaveFileInfo& info, const std::uint8_t* source, std::uint8_t* destination,
                            std::size_t frames)
{
    int sampleBytes = AudioFormatBytes(info.format);
    std::size_t count = frames * std::size_t(info.channels);
    if (count == 0)
        return;
    if (info.unsignedBytes)
    {
        // Flipping the top bit shifts the range by 128: 0x80, the unsigned midpoint, becomes 0,
        // and 0xFF becomes 127.
        for (std::size_t i = 0; i < count; ++i)
            destination[i] = std::uint8_t(source[i] ^ 0x80);
        return;
    }
    // Single bytes have no order to swap, and AIFF's 8-bit samples are already signed, so they are
    // copied unchanged. memmove allows the two buffers to overlap.
    if (!info.bigEndian || sampleBytes == 1)
    {
        std::memmove(destination, source, count * sampleBytes);
        return;
    }
    // Through a copy of each sample, so source and destination may be the same buffer.
    for (std::size_t i = 0; i < count; ++i)
    {
        // Four bytes hold the widest sample that FormatForBits can choose.
        std::uint8_t sample[4];
        std::memcpy(sample, source + i * sampleBytes, sampleBytes);
        for (int b = 0; b < sampleBytes; ++b)
            destination[i * sampleBytes + b] = sample[sampleBytes - 1 - b];
    }
}
