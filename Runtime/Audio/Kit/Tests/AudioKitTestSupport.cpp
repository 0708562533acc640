/*
 * Builds sound files in memory and gives tests short ways to run the mixer, temporary files and
 * shell commands. The WAV and AIFF builders turn float samples into bytes through shared endian
 * writers, while the module and silent MPEG are written byte by byte. The MP3 and Ogg Vorbis
 * builders depend on encoder libraries chosen at build time and return an empty vector without
 * them. Two functions alter a finished Ogg stream in place and renew the page checksum. Bytes from
 * the builders can go to CreateMemorySound, and Render then pulls the mixed output.
 */
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#ifdef MORVO_HAVE_VORBISENC
#include <vorbis/vorbisenc.h>
#endif
#ifdef MORVO_HAVE_MP3ENCODER
#include <lame/lame.h>
#endif

namespace audiotest
{
namespace
{
// Appends the lowest bytes of value, least significant first, and drops higher ones. 44100
// (0xAC44) in two bytes becomes 44 AC.
void PutLE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}
// Counterpart of PutLE with the most significant byte first: 44100 in two bytes becomes AC 44.
void PutBE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}
// Copies exactly four characters without a terminator, so tag must have at least four.
void PutTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Little-endian kit PCM of one sample.
void EncodeSample(std::vector<std::uint8_t>& out, float value, int format)
{
    // Scales by the largest positive value, so 1.0 becomes 32767 and -1.0 becomes -32767 in 16
    // bits. Nothing is clamped: samples must lie in -1 to 1. An unlisted format appends nothing.
    switch (format)
    {
    case kAudioFormatPCM8: out.push_back(std::uint8_t(std::int8_t(std::lrint(value * 127.0f)))); break;
    case kAudioFormatPCM16: PutLE(out, std::uint16_t(std::int16_t(std::lrint(value * 32767.0f))), 2); break;
    case kAudioFormatPCM24: PutLE(out, std::uint32_t(std::int32_t(std::lrint(value * 8388607.0f))), 3); break;
    // The product needs double: a float cannot hold 2147483647 and would round it up to
    // 2147483648, which does not fit the integer.
    case kAudioFormatPCM32: PutLE(out, std::uint32_t(std::int32_t(std::llrint(double(value) * 2147483647.0))), 4); break;
    case kAudioFormatPCMFloat:
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        PutLE(out, bits, 4);
        break;
    }
    default: break;
    }
}

// Writes the 80-bit extended float in which AIFF stores its rate; value must be positive. 44100 is
// 0.6729 x 2^16, so the exponent field is 16383 + 15 = 16398 (0x400E), and the 64-bit mantissa
// starts with AC 44, its leading one bit stored explicitly.
void PutExtended(std::vector<std::uint8_t>& out, double value)
{
    int exponent = 0;
    double mantissa = std::frexp(value, &exponent); // value = mantissa x 2^exponent, mantissa in [0.5, 1)
    std::uint64_t bits = std::uint64_t(std::ldexp(mantissa, 64));
    PutBE(out, std::uint64_t(16383 + exponent - 1), 2);
    PutBE(out, bits, 8);
}
} // namespace

// Channel c gets c + 1 times the frequency, so swapped or mixed channels can be told apart.
// Samples are interleaved and peak at 0.5.
std::vector<float> Sine(int frames, int channels, int rate, float frequency)
{
    std::vector<float> samples(std::size_t(frames) * channels);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[std::size_t(f) * channels + c] =
                0.5f * float(std::sin(2.0 * M_PI * frequency * (c + 1) * f / double(rate)));
    return samples;
}

// Gives the value a sample has after EncodeSample and decoding. Encoding multiplies by 32767 but
// decoding divides by 32768, so 1.0 comes back as about 0.99997 in 16 bits. Float samples return
// unchanged.
float Quantize(float value, int format)
{
    switch (format)
    {
    case kAudioFormatPCM8: return float(std::int8_t(std::lrint(value * 127.0f))) / 128.0f;
    case kAudioFormatPCM16: return float(std::int16_t(std::lrint(value * 32767.0f))) / 32768.0f;
    case kAudioFormatPCM24: return float(std::int32_t(std::lrint(value * 8388607.0f))) / 8388608.0f;
    case kAudioFormatPCM32: return float(double(std::int32_t(std::llrint(double(value) * 2147483647.0))) / 2147483648.0);
    default: return value;
    }
}

std::vector<std::uint8_t> BuildWav(const std::vector<float>& samples, int channels, int rate, int format,
                                   bool extensible)
{
    std::vector<std::uint8_t> data;
    for (float s : samples)
        EncodeSample(data, s, format);
    // WAV stores 8-bit samples unsigned with silence at 0x80, while EncodeSample writes them
    // signed. Flipping the top bit converts them: 0 becomes 0x80, and -127 (0x81) becomes 0x01.
    if (format == kAudioFormatPCM8)
        for (std::uint8_t& b : data)
            b ^= 0x80;
    int bytes = format == kAudioFormatPCM8 ? 1 : format == kAudioFormatPCM16 ? 2 : format == kAudioFormatPCM24 ? 3 : 4;
    // Format tag 3 means IEEE float, 1 means integer PCM.
    int tag = format == kAudioFormatPCMFloat ? 3 : 1;
    // The extensible header adds a 2-byte size field and 22 bytes of extension to the basic 16.
    std::uint32_t fmtSize = extensible ? 40 : 16;
    std::vector<std::uint8_t> out;
    PutTag(out, "RIFF");
    // This size does not count the LIST chunk; it holds the place until the final size is written
    // over it at the end.
    PutLE(out, 4 + 8 + fmtSize + 8 + data.size() + (data.size() & 1), 4);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    PutLE(out, fmtSize, 4);
    // 0xFFFE only says that the extension follows; the real format tag is then the first two bytes
    // of the subformat there.
    PutLE(out, extensible ? 0xFFFE : tag, 2);
    PutLE(out, channels, 2);
    PutLE(out, rate, 4);
    PutLE(out, std::uint32_t(rate) * channels * bytes, 4);
    PutLE(out, channels * bytes, 2);
    PutLE(out, bytes * 8, 2);
    if (extensible)
    {
        // The 22 bytes are 2 for the valid bits, 4 for the speaker mask and 16 for the subformat,
        // made of the tag and the fixed tail.
        PutLE(out, 22, 2);
        PutLE(out, bytes * 8, 2);
        PutLE(out, 0, 4);
        PutLE(out, tag, 2);
        static const std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        out.insert(out.end(), kGuidTail, kGuidTail + 14);
    }
    // An unknown chunk before the data, as real files carry.
    PutTag(out, "LIST");
    // The chunk states an odd size of 3 but takes 4 bytes, because RIFF chunks are padded to an
    // even length. A reader that skips just 3 bytes misses the data chunk.
    PutLE(out, 3, 4);
    out.insert(out.end(), {'a', 'b', 'c', 0});
    PutTag(out, "data");
    PutLE(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    // The pad byte is not part of the size in the data chunk header but does count in the RIFF
    // size.
    if (data.size() & 1)
        out.push_back(0);
    // RIFF size including the LIST chunk.
    std::uint32_t riff = std::uint32_t(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
}

std::vector<std::uint8_t> BuildAiff(const std::vector<float>& samples, int channels, int rate, int format,
                                    bool aifcLittleEndian)
{
    int bytes = format == kAudioFormatPCM8 ? 1 : format == kAudioFormatPCM16 ? 2 : format == kAudioFormatPCM24 ? 3 : 4;
    std::vector<std::uint8_t> data;
    // Each sample is encoded on its own so that the reversal swaps the bytes within it and leaves
    // the order of samples alone.
    for (float s : samples)
    {
        std::vector<std::uint8_t> one;
        EncodeSample(one, s, format);
        if (!aifcLittleEndian)
            std::reverse(one.begin(), one.end());
        data.insert(data.end(), one.begin(), one.end());
    }
    std::vector<std::uint8_t> out;
    PutTag(out, "FORM");
    // Holds the place of the FORM size, which is filled in once the whole file is known.
    PutBE(out, 0, 4);
    PutTag(out, aifcLittleEndian ? "AIFC" : "AIFF");
    PutTag(out, "COMM");
    // The plain chunk is 2 + 4 + 2 + 10 = 18 bytes; AIFC adds a 4-byte compression type and a
    // 2-byte empty name.
    PutBE(out, aifcLittleEndian ? 24 : 18, 4);
    PutBE(out, channels, 2);
    // AIFF counts frames here, not single samples: 2000 stereo values are 1000 frames.
    PutBE(out, samples.size() / channels, 4);
    PutBE(out, bytes * 8, 2);
    PutExtended(out, rate);
    if (aifcLittleEndian)
    {
        // This compression type marks PCM with little-endian samples; the header fields stay
        // big-endian.
        PutTag(out, "sowt");
        PutBE(out, 0, 2); // empty name, padded
    }
    PutTag(out, "SSND");
    // The size includes the two 4-byte fields that follow, offset and block size, both zero here.
    PutBE(out, 8 + data.size(), 4);
    PutBE(out, 0, 4);
    PutBE(out, 0, 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
    std::uint32_t form = std::uint32_t(out.size() - 8);
    // Stored byte by byte to get big-endian order on any host: a file of 1008 bytes has size 1000,
    // written as 00 00 03 E8.
    out[4] = std::uint8_t(form >> 24);
    out[5] = std::uint8_t(form >> 16);
    out[6] = std::uint8_t(form >> 8);
    out[7] = std::uint8_t(form);
    return out;
}

// Builds a four-channel tracker module with one looping sample and one pattern. The parts have
// fixed places: title 20, sample headers 31 * 30, song length and restart 2, order list 128 and
// tag 4 make 1084 bytes, then come 1024 of pattern and 32 of sample data.
std::vector<std::uint8_t> BuildModule(int rows)
{
    std::vector<std::uint8_t> out(20, 0);
    std::memcpy(out.data(), "kit test", 8);
    const int sampleWords = 16;
    for (int s = 0; s < 31; ++s)
    {
        // Multi-byte fields are big-endian and count 2-byte words. The unused samples have length
        // 0 and a repeat length of one word, which means no loop.
        std::vector<std::uint8_t> header(30, 0);
        if (s == 0)
        {
            header[22] = 0;
            header[23] = sampleWords; // length in words
            header[25] = 64;          // volume
            header[26] = 0;
            header[27] = 0; // repeat start
            header[28] = 0;
            header[29] = sampleWords; // repeat length: loops forever
        }
        else
            header[29] = 1;
        out.insert(out.end(), header.begin(), header.end());
    }
    out.push_back(1);   // song length
    out.push_back(127); // restart
    // With a song length of 1 only the first entry is played, and it names pattern 0.
    std::vector<std::uint8_t> order(128, 0);
    out.insert(out.end(), order.begin(), order.end());
    out.insert(out.end(), {'M', '.', 'K', '.'});
    // 64 rows of 4 channels with 4 bytes per cell; a pattern is stored whole even if the song
    // leaves it early.
    std::vector<std::uint8_t> pattern(64 * 4 * 4, 0);
    // Row 0, channel 0: sample 1 at period 214; the row after the last plays a pattern break.
    pattern[0] = 0x00;
    pattern[1] = 214;
    // The upper half of this byte is the low part of the sample number, here 1; the lower half is
    // the effect, here none.
    pattern[2] = 0x10;
    // Clamps rows to 1 to 64 and turns it into a row index. For rows = 4 the last row is 3 and its
    // channel 1 cell starts at byte 52. A full 64 rows need no break, as the pattern ends by
    // itself.
    int last = std::min(std::max(rows, 1), 64) - 1;
    if (last < 63)
    {
        std::size_t cell = std::size_t(last) * 16 + 4; // channel 1 of the last row
        pattern[cell + 2] = 0x0D;                       // pattern break: the song ends
    }
    out.insert(out.end(), pattern.begin(), pattern.end());
    // 16 bytes of +96 and 16 of -96, read as signed values, form one period of a square wave.
    for (int i = 0; i < sampleWords * 2; ++i)
        out.push_back(i < sampleWords ? 0x60 : 0xA0);
    return out;
}

// Needs no encoder: the zeros after each header describe a frame without coded data, which decodes
// to silence. The frame length is 144 * 128000 / 44100 = 417 bytes, rounded down as there is no
// padding, and each frame gives 1152 samples.
std::vector<std::uint8_t> BuildSilentMpeg(int frames)
{
    std::vector<std::uint8_t> out;
    for (int f = 0; f < frames; ++f)
    {
        std::vector<std::uint8_t> frame(417, 0);
        frame[0] = 0xFF;
        frame[1] = 0xFB; // MPEG-1, layer III, no CRC
        frame[2] = 0x90; // 128 kbit/s, 44100 Hz, no padding
        frame[3] = 0xC0; // mono
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

std::vector<std::uint8_t> BuildMpeg(const std::vector<float>& samples, int channels, int rate, int kbps)
{
    std::vector<std::uint8_t> out;
#ifdef MORVO_HAVE_MP3ENCODER
    // The encoder takes one or two channels; other counts give the same empty result as a build
    // without it.
    if (channels < 1 || channels > 2)
        return out;
    lame_global_flags* encoder = lame_init();
    if (encoder == nullptr)
        return out;
    lame_set_num_channels(encoder, channels);
    // Equal input and output rates keep the encoder from resampling.
    lame_set_in_samplerate(encoder, rate);
    lame_set_out_samplerate(encoder, rate);
    lame_set_mode(encoder, channels == 1 ? MONO : STEREO);
    lame_set_brate(encoder, kbps);
    lame_set_quality(encoder, 5);
    // The info frame carries the encoder delay and padding, so the decoder can report the exact length.
    lame_set_bWriteVbrTag(encoder, 1);
    if (lame_init_params(encoder) < 0)
    {
        lame_close(encoder);
        return out;
    }
    int frames = int(samples.size()) / channels;
    std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    // Splits the interleaved samples into two planes. For mono, channels - 1 is 0, so right is a
    // copy of left.
    for (int f = 0; f < frames; ++f)
    {
        left[std::size_t(f)] = samples[std::size_t(f) * channels];
        right[std::size_t(f)] = samples[std::size_t(f) * channels + channels - 1];
    }
    // The encode, flush and info frame calls share this buffer in turn, so each result is copied
    // to out before the next call. Encoding can need 1.25 bytes per frame plus 7200; for 1152
    // frames the whole buffer is 1440 + 7200 + 16384 = 25024 bytes.
    std::vector<unsigned char> buffer(std::size_t(frames) * 5 / 4 + 7200 + 16384);
    int written = lame_encode_buffer_ieee_float(encoder, left.data(), right.data(), frames, buffer.data(),
                                                int(buffer.size()));
    if (written >= 0)
    {
        out.assign(buffer.begin(), buffer.begin() + written);
        // The encoder holds back the last samples until it is flushed; without this the end of the
        // sound would be lost.
        written = lame_encode_flush(encoder, buffer.data(), int(buffer.size()));
        if (written >= 0)
            out.insert(out.end(), buffer.begin(), buffer.begin() + written);
        // Rewrite the first frame as the finished info frame (it was written before the totals were known).
        std::size_t infoBytes = lame_get_lametag_frame(encoder, buffer.data(), buffer.size());
        // A size of 0 means there is no info frame, and the upper bound keeps the copy inside out.
        if (infoBytes > 0 && infoBytes <= out.size())
            std::memcpy(out.data(), buffer.data(), infoBytes);
    }
    // Holds the result of the last call made, so a failure in encoding or in flushing yields an
    // empty vector and not half a file.
    if (written < 0)
        out.clear();
    lame_close(encoder);
#else
    (void)samples;
    (void)channels;
    (void)rate;
    (void)kbps;
#endif
    return out;
}

// Encodes interleaved samples as one logical Ogg stream. The serial goes into its pages, so
// streams with different serials can be told apart when joined end to end.
std::vector<std::uint8_t> BuildOggVorbis(const std::vector<float>& samples, int channels, int rate, int serial)
{
    std::vector<std::uint8_t> out;
#ifdef MORVO_HAVE_VORBISENC
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.6f) != 0)
        return out;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    ogg_page page;
    auto append = [&](const ogg_page& p) {
        out.insert(out.end(), p.header, p.header + p.header_len);
        out.insert(out.end(), p.body, p.body + p.body_len);
    };
    // Flushing forces the three header packets out even if they do not fill a page, so audio
    // starts on a new page as Vorbis requires.
    while (ogg_stream_flush(&os, &page) != 0)
        append(page);
    int frames = int(samples.size()) / channels;
    int done = 0;
    bool eos = false;
    // Runs until the page marked as the last has been written, not until the samples run out,
    // because the encoder still holds blocks then.
    while (!eos)
    {
        // 2500 frames go in as 1024, 1024 and 452. The next chunk is 0, and writing 0 frames tells
        // the encoder that the input has ended.
        int chunk = std::min(1024, frames - done);
        if (chunk > 0)
        {
            float** buffer = vorbis_analysis_buffer(&vd, chunk);
            for (int f = 0; f < chunk; ++f)
                for (int c = 0; c < channels; ++c)
                    buffer[c][f] = samples[std::size_t(done + f) * channels + c];
            vorbis_analysis_wrote(&vd, chunk);
            done += chunk;
        }
        else
            vorbis_analysis_wrote(&vd, 0);
        while (vorbis_analysis_blockout(&vd, &vb) == 1)
        {
            // No packet is taken here; the block goes through the bitrate step, which hands out
            // the finished packets below.
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet))
            {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page) != 0)
                {
                    append(page);
                    if (ogg_page_eos(&page))
                        eos = true;
                }
            }
        }
    }
    // Cleared in reverse order of dependence: the block before the DSP state it belongs to, and
    // the info that state refers to last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
#else
    (void)samples;
    (void)channels;
    (void)rate;
#endif
    return out;
}

// Overwrites the end position in the last page, so a stream can claim another length than was
// encoded. Returns false without a complete page header, or in a build without the Vorbis encoder.
bool RestateOggEnd(std::vector<std::uint8_t>& ogg, std::int64_t granule)
{
#ifdef MORVO_HAVE_VORBISENC
    static const char kCapture[] = "OggS";
    auto found = std::find_end(ogg.begin(), ogg.end(), kCapture, kCapture + 4);
    const std::size_t at = std::size_t(found - ogg.begin());
    // A page header is 27 bytes plus a segment table whose length is in byte 26. The size is
    // checked first, so that byte is read only if it exists.
    if (found == ogg.end() || ogg.size() - at < 27 || ogg.size() - at < 27u + ogg[at + 26])
        return false;
    // The position is a 64-bit little-endian number at offset 6: 1000 becomes E8 03 and six zeros.
    for (int i = 0; i < 8; ++i)
        ogg[at + 6 + std::size_t(i)] = std::uint8_t(std::uint64_t(granule) >> (8 * i));
    ogg_page page;
    page.header = ogg.data() + at;
    page.header_len = 27 + ogg[at + 26];
    page.body = ogg.data() + at + std::size_t(page.header_len);
    page.body_len = long(ogg.size() - at) - page.header_len;
    // The checksum covers the header too; with the old one a decoder would discard the page and
    // not see the new position.
    ogg_page_checksum_set(&page);
    return true;
#else
    (void)ogg;
    (void)granule;
    return false;
#endif
}

// Flips the bits of mask in one body byte of a page, counting pages from the offset from, and
// returns false if there is no such byte.
bool DamageOggPage(std::vector<std::uint8_t>& ogg, std::size_t from, int page, int twentieth, std::uint8_t mask)
{
#ifdef MORVO_HAVE_VORBISENC
    static const char kCapture[] = "OggS";
    std::vector<std::size_t> starts;
    for (auto at = ogg.begin() + std::ptrdiff_t(std::min(from, ogg.size()));
         (at = std::search(at, ogg.end(), kCapture, kCapture + 4)) != ogg.end(); ++at)
        starts.push_back(std::size_t(at - ogg.begin()));
    // The end of a page is found from the start of the next, so the last page cannot be chosen:
    // with three starts, only pages 0 and 1 are valid.
    if (page < 0 || std::size_t(page) + 1 >= starts.size())
        return false;
    const std::size_t at = starts[std::size_t(page)];
    const std::size_t end = starts[std::size_t(page) + 1];
    if (end - at < 27 || end - at < 27u + ogg[at + 26])
        return false;
    const std::size_t body = at + 27 + ogg[at + 26];
    // Picks a place in steps of just over a twentieth of the body. In 4000 bytes the step is 201,
    // so twentieth 10 hits offset 2010. In a 10-byte body the step is 1 and the same argument
    // falls past the end, which returns false.
    const std::size_t target = body + std::size_t(twentieth) * ((end - body) / 20 + 1);
    if (target >= end)
        return false;
    ogg[target] ^= mask;
    ogg_page damaged;
    damaged.header = ogg.data() + at;
    damaged.header_len = long(body - at);
    damaged.body = ogg.data() + body;
    damaged.body_len = long(end - body);
    // With a matching checksum the page is accepted and the damage reaches the Vorbis decoder;
    // otherwise the whole page would be dropped.
    ogg_page_checksum_set(&damaged);
    return true;
#else
    (void)ogg;
    (void)from;
    (void)page;
    (void)twentieth;
    (void)mask;
    return false;
#endif
}

// The process id in the directory name keeps test runs at the same time apart. If the directory
// cannot be made, the bare name is returned, which means the current directory.
std::string TempPath(const std::string& name)
{
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr ? base : "/tmp") + "/audiokit-tests-" + std::to_string(getpid());
    std::string command = "mkdir -p '" + dir + "'";
    if (std::system(command.c_str()) != 0)
        return name;
    return dir + "/" + name;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Returns the exit code of the command, or -1 if it could not be started or did not exit normally.
// Its standard output is appended to output, which may be null and is not cleared first.
int RunCommand(const std::string& command, std::string* output)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    std::size_t got;
    // Reads to the end even when nobody wants the text, so the command cannot block on a full
    // pipe.
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        if (output != nullptr)
            output->append(buffer, got);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shell's own lookup exits with 0 if it finds the name; its output is discarded because only
// the code matters.
bool HaveProgram(const char* name)
{
    return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// Applies the settings before Init, which locks them. Returns null if creation or Init fails,
// releasing the system in the second case; otherwise the caller must release it.
AudioKitSystem* CreateOfflineSystem(int rate, unsigned bufferLength, int speakerMode)
{
    AudioKitSystem* system = nullptr;
    if (AudioKitSystem::Create(&system) != kAudioOK)
        return nullptr;
    system->SetOutput(kAudioOutputOffline);
    system->SetSpeakerMode(speakerMode);
    system->SetSoftwareFormat(rate, kAudioFormatPCMFloat, 0, 8, kAudioResamplerLinear);
    system->SetDSPBufferSize(bufferLength, 4);
    if (system->Init(100, 0, nullptr) != kAudioOK)
    {
        system->Release();
        return nullptr;
    }
    return system;
}

// Adds the memory flag to mode, so callers pass only the others. The length has to come from info,
// as a bare pointer does not tell it. The result stays null if CreateSound sets no sound.
AudioKitSound* CreateMemorySound(AudioKitSystem* system, const std::vector<std::uint8_t>& bytes, std::uint32_t mode)
{
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.length = unsigned(bytes.size());
    AudioKitSound* sound = nullptr;
    system->CreateSound(bytes.data(), mode | kAudioModeOpenMemory, &info, &sound);
    return sound;
}

std::vector<float> Render(AudioKitSystem* system, unsigned frames)
{
    int channels = 0;
    system->GetSoftwareFormat(nullptr, nullptr, &channels, nullptr, nullptr, nullptr);
    std::vector<float> out(std::size_t(frames) * channels, -99.0f);
    system->MixOffline(out.data(), frames);
    return out;
}
} // namespace audiotest
