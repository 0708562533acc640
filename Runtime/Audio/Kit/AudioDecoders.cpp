#include "Runtime/Audio/Kit/AudioDecoder.h"
#include "Runtime/Audio/Kit/AudioKitSound.h"
#include "Runtime/Audio/Kit/WaveFileParser.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// The chunks before the sample data of a WAV/AIFF file must lie within this prefix.
constexpr std::size_t kHeaderPrefixBytes = 256 << 10;
constexpr int kModuleFrequency = 44100;
// Parts of a stream at another rate than its first are resampled within this ratio either way (the
// rates in use lie within a factor of 24); beyond it a part is taken for damage.
constexpr double kMaxRateRatio = 64.0;

// ---- WAV, AIFF and raw PCM ----
class PcmFileDecoder final : public AudioDecoder
{
public:
    PcmFileDecoder(AudioByteSource* source, const WaveFileInfo& info) : m_Source(source), m_Info(info)
    {
        type = info.type;
        format = info.format;
        channels = info.channels;
        frequency = info.frequency;
        lengthFrames = info.frames;
        m_FrameBytes = std::size_t(AudioFormatBytes(format)) * channels;
        m_Source->Seek(info.dataOffset);
    }
    ~PcmFileDecoder() override { DestroyByteSource(m_Source); }
    AudioResult Read(void* destination, std::uint32_t frames, std::uint32_t* framesRead) override
    {
        std::uint32_t left = lengthFrames - m_Frame;
        std::uint32_t count = frames < left ? frames : left;
        std::size_t got = 0;
        AudioResult sourceResult = kAudioOK;
        if (count > 0)
            sourceResult = m_Source->Read(destination, count * m_FrameBytes, &got);
        std::uint32_t whole = std::uint32_t(got / m_FrameBytes);
        ConvertWaveFileSamples(m_Info, static_cast<std::uint8_t*>(destination),
                               static_cast<std::uint8_t*>(destination), whole);
        m_Frame += whole;
        *framesRead = whole;
        if (whole < count && sourceResult == kAudioErrNotReady)
        {
            // The rest has not arrived yet: a frame cut in two is read whole next time.
            if (got % m_FrameBytes != 0)
                m_Source->Seek(m_Info.dataOffset + std::uint64_t(m_Frame) * m_FrameBytes);
            return whole == 0 ? kAudioErrNotReady : kAudioOK;
        }
        if (whole < count)
            lengthFrames = m_Frame; // the file ended early
        return whole == 0 && frames > 0 ? kAudioErrFileEOF : kAudioOK;
    }
    AudioResult Seek(std::uint32_t frame) override
    {
        if (frame > lengthFrames)
            return kAudioErrInvalidPosition;
        AudioResult result = m_Source->Seek(m_Info.dataOffset + std::uint64_t(frame) * m_FrameBytes);
        if (result == kAudioOK)
            m_Frame = frame;
        return result;
    }

private:
    AudioByteSource* m_Source;
    WaveFileInfo m_Info;
    std::size_t m_FrameBytes;
    std::uint32_t m_Frame = 0;
};

// ---- Ogg Vorbis ----
size_t VorbisRead(void* buffer, size_t size, size_t count, void* source)
{
    std::size_t got = 0;
    static_cast<AudioByteSource*>(source)->Read(buffer, size * count, &got);
    return size > 0 ? got / size : 0;
}
int VorbisSeek(void* source, ogg_int64_t offset, int whence)
{
    AudioByteSource* s = static_cast<AudioByteSource*>(source);
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? std::int64_t(s->Tell()) : std::int64_t(s->Size());
    if (whence == SEEK_END && s->Size() == 0)
        return -1;
    std::int64_t target = base + offset;
    return target >= 0 && s->Seek(std::uint64_t(target)) == kAudioOK ? 0 : -1;
}
long VorbisTell(void* source) { return long(static_cast<AudioByteSource*>(source)->Tell()); }

// The header packets of one link's Vorbis stream, checked as they arrive page by page.
class LinkHeaderCheck
{
public:
    LinkHeaderCheck()
    {
        vorbis_info_init(&m_Info);
        vorbis_comment_init(&m_Comment);
    }
    ~LinkHeaderCheck()
    {
        if (m_HasStream)
            ogg_stream_clear(&m_Stream);
        vorbis_comment_clear(&m_Comment);
        vorbis_info_clear(&m_Info);
    }
    LinkHeaderCheck(const LinkHeaderCheck&) = delete;
    LinkHeaderCheck& operator=(const LinkHeaderCheck&) = delete;

    // A beginning page of the link: the first whose packet is a Vorbis identification header is
    // the link's Vorbis stream.
    void BeginningPage(ogg_page& page)
    {
        if (m_HasStream)
            return;
        ogg_stream_init(&m_Stream, ogg_page_serialno(&page));
        ogg_packet packet;
        if (ogg_stream_pagein(&m_Stream, &page) != 0 || ogg_stream_packetout(&m_Stream, &packet) != 1 ||
            vorbis_synthesis_idheader(&packet) != 1)
        {
            ogg_stream_clear(&m_Stream);
            return;
        }
        m_HasStream = true;
        Take(packet);
        TakePackets();
    }
    void Page(ogg_page& page)
    {
        if (!m_HasStream || m_Failed || m_Headers == 3 || ogg_page_serialno(&page) != m_Stream.serialno)
            return;
        if (ogg_stream_pagein(&m_Stream, &page) != 0)
            m_Failed = true;
        TakePackets();
    }
    bool Whole() const { return m_Headers == 3 && !m_Failed; }

private:
    void TakePackets()
    {
        ogg_packet packet;
        while (!m_Failed && m_Headers < 3)
        {
            const int got = ogg_stream_packetout(&m_Stream, &packet);
            if (got == 0)
                return;
            if (got < 0)
                m_Failed = true;
            else
                Take(packet);
        }
    }
    void Take(ogg_packet& packet)
    {
        if (vorbis_synthesis_headerin(&m_Info, &m_Comment, &packet) != 0)
            m_Failed = true;
        else
            ++m_Headers;
    }

    ogg_stream_state m_Stream{};
    bool m_HasStream = false;
    bool m_Failed = false;
    int m_Headers = 0;
    vorbis_info m_Info;
    vorbis_comment m_Comment;
};

// The pages of a source from its current position on (bytes between pages are passed over, as the
// library does).
class OggPageReader
{
public:
    explicit OggPageReader(AudioByteSource& source) : m_Source(source) { ogg_sync_init(&m_Sync); }
    ~OggPageReader() { ogg_sync_clear(&m_Sync); }
    OggPageReader(const OggPageReader&) = delete;
    OggPageReader& operator=(const OggPageReader&) = delete;

    bool Next(ogg_page& page)
    {
        for (;;)
        {
            const int result = ogg_sync_pageout(&m_Sync, &page);
            if (result > 0)
                return true;
            if (result < 0)
                continue;
            char* buffer = ogg_sync_buffer(&m_Sync, kChunk);
            std::size_t got = 0;
            if (buffer == nullptr)
                return false;
            m_Source.Read(buffer, kChunk, &got); // short at the end, where it answers the end
            if (got == 0)
                return false;
            ogg_sync_wrote(&m_Sync, long(got));
        }
    }

private:
    static constexpr long kChunk = 64 << 10;
    AudioByteSource& m_Source;
    ogg_sync_state m_Sync;
};

// Whether every later link of a seekable chained stream begins with whole Vorbis headers. The file
// library, opening a chained stream whose later link lacks them, fails and loses the list of that
// link's serial numbers (8 bytes each time); such a stream is refused here before it gets there, as
// the library would refuse it. A stream whose last page belongs to the first link is one link (the
// library then searches no further), so only chained streams are read through.
bool LaterLinksHaveTheirHeaders(AudioByteSource& source)
{
    const std::uint64_t size = source.Size();
    if (size == 0)
        return true; // not seekable: the library reads links as they come and never searches
    std::vector<long> firstSerials;
    ogg_page page;
    source.Seek(0);
    {
        OggPageReader pages(source);
        while (pages.Next(page) && ogg_page_bos(&page))
            firstSerials.push_back(ogg_page_serialno(&page));
    }
    long lastSerial = -1;
    const std::uint64_t tail = std::min<std::uint64_t>(size, 64 << 10);
    if (source.Seek(size - tail) == kAudioOK)
    {
        OggPageReader pages(source);
        while (pages.Next(page))
            lastSerial = ogg_page_serialno(&page);
    }
    bool whole = true;
    if (std::find(firstSerials.begin(), firstSerials.end(), lastSerial) == firstSerials.end())
    {
        source.Seek(0);
        OggPageReader pages(source);
        std::unique_ptr<LinkHeaderCheck> link;
        bool inBeginning = false; // the current link's run of beginning pages
        int links = 0;
        while (whole && pages.Next(page))
        {
            if (!ogg_page_bos(&page))
            {
                inBeginning = false;
                if (link != nullptr)
                    link->Page(page);
                continue;
            }
            if (!inBeginning)
            {
                whole = links < 2 || link->Whole();
                link = std::make_unique<LinkHeaderCheck>();
                ++links;
                inBeginning = true;
            }
            link->BeginningPage(page);
        }
        whole = whole && (links < 2 || link->Whole());
    }
    source.Seek(0);
    return whole;
}

class VorbisDecoder final : public AudioDecoder
{
public:
    explicit VorbisDecoder(AudioByteSource* source) : m_Source(source) {}
    ~VorbisDecoder() override
    {
        if (m_Open)
            ov_clear(&m_File);
        DestroyByteSource(m_Source);
    }
    AudioResult Open()
    {
        ov_callbacks callbacks = {VorbisRead, VorbisSeek, nullptr, VorbisTell};
        if (!LaterLinksHaveTheirHeaders(*m_Source))
            return kAudioErrFileBad;
        if (ov_open_callbacks(m_Source, &m_File, nullptr, 0, callbacks) != 0)
            return kAudioErrFileBad;
        m_Open = true;
        vorbis_info* vi = ov_info(&m_File, -1);
        if (vi == nullptr || vi->channels < 1 || vi->channels > 16 || vi->rate < 1)
            return kAudioErrFileBad;
        type = kAudioSoundTypeOggVorbis;
        format = kAudioFormatPCM16;
        channels = vi->channels;
        frequency = int(vi->rate);
        ogg_int64_t total = ov_seekable(&m_File) ? ov_pcm_total(&m_File, -1) : -1;
        // Opening a chained stream whose first link is a single page can leave the library past that
        // page, so that the link would never be heard: decoding starts at the first sample (where the
        // seek fails, a damaged stream plays from where it is, as before).
        if (total > 0 && ov_pcm_tell(&m_File) != 0)
            NoteBadLink(ov_pcm_seek(&m_File, 0));
        lengthFrames = total < 0 || total > 0xFFFFFFFE ? 0xFFFFFFFFu : std::uint32_t(total);
        if (total > 0)
            MapLinks();
        return kAudioOK;
    }
    AudioResult Read(void* destination, std::uint32_t frames, std::uint32_t* framesRead) override
    {
        std::int16_t* out = static_cast<std::int16_t*>(destination);
        std::uint32_t have = DrainResampled(out, frames);
        int errors = 0;
        while (have < frames && !m_BadLink)
        {
            float** pcm = nullptr;
            int section = 0;
            const long got = ov_read_float(&m_File, &pcm, int(std::min<std::uint32_t>(frames - have, 4096)), &section);
            if (got == 0 || NoteBadLink(got))
                break;
            const vorbis_info* link = got > 0 ? ov_info(&m_File, -1) : nullptr;
            if (link == nullptr || link->channels < 1 || link->rate < 1)
            {
                if (++errors > 8)
                    break; // a damaged stream: give what decoded
                continue;
            }
            std::int16_t* at = out + std::size_t(have) * std::size_t(channels);
            if (link->rate == frequency)
            {
                WriteFrames(pcm, link->channels, int(got), at);
                have += std::uint32_t(got);
                continue;
            }
            if (double(link->rate) * kMaxRateRatio < double(frequency) ||
                double(link->rate) > double(frequency) * kMaxRateRatio)
                break; // a link too far from the sound's rate to resample ends it (a damaged stream)
            if (section != m_ResampledSection)
            {
                ResetResampler();
                m_ResampledSection = section;
            }
            Resample(pcm, link->channels, int(got), double(link->rate) / double(frequency));
            have += DrainResampled(at, frames - have);
        }
        *framesRead = have;
        return have == 0 && frames > 0 ? kAudioErrFileEOF : kAudioOK;
    }
    AudioResult Seek(std::uint32_t frame) override
    {
        ResetResampler();
        if (m_BadLink)
            return kAudioErrFileCouldNotSeek;
        const int result = ov_pcm_seek(&m_File, ogg_int64_t(SourceFrame(frame)));
        NoteBadLink(result);
        return result == 0 ? kAudioOK : kAudioErrFileCouldNotSeek;
    }

private:
    // A link whose decoder cannot be set up (a damaged setup header that parsed) is reported once;
    // the library keeps half-made code books for it, and decoding that link again divides by zero
    // inside the library. The stream ends there: nothing is read or sought after it.
    bool NoteBadLink(long result)
    {
        if (result == OV_EBADLINK)
            m_BadLink = true;
        return m_BadLink;
    }

    // One link of a chained stream: its frames at its own rate.
    struct LinkSpan
    {
        std::uint64_t frames;
        long rate;
    };

    std::uint64_t FramesAtSoundRate(const LinkSpan& link) const
    {
        return std::uint64_t(std::llround(double(link.frames) * double(frequency) / double(link.rate)));
    }

    // Links of another rate than the first are resampled to it (they would otherwise play at the
    // wrong speed and pitch): the length counts their frames at the first rate.
    void MapLinks()
    {
        const long links = ov_streams(&m_File);
        std::uint64_t total = 0;
        bool otherRate = false;
        for (long i = 0; i < links; ++i)
        {
            const vorbis_info* info = ov_info(&m_File, int(i));
            const ogg_int64_t frames = ov_pcm_total(&m_File, int(i));
            if (info == nullptr || info->rate < 1 || frames < 0)
            {
                m_Links.clear();
                return;
            }
            m_Links.push_back({std::uint64_t(frames), info->rate});
            otherRate = otherRate || info->rate != frequency;
            total += FramesAtSoundRate(m_Links.back());
        }
        if (!otherRate)
            m_Links.clear(); // frames at the sound's rate throughout: positions need no mapping
        else
            lengthFrames = total > 0xFFFFFFFE ? 0xFFFFFFFFu : std::uint32_t(total);
    }

    // The position in the stream's own frames of a frame at the sound's rate.
    std::uint64_t SourceFrame(std::uint32_t frame) const
    {
        std::uint64_t soundStart = 0, sourceStart = 0;
        for (std::size_t i = 0; i < m_Links.size(); ++i)
        {
            const std::uint64_t soundFrames = FramesAtSoundRate(m_Links[i]);
            if (frame < soundStart + soundFrames || i + 1 == m_Links.size())
                return sourceStart + std::uint64_t(double(frame - soundStart) * double(m_Links[i].rate) /
                                                   double(frequency));
            soundStart += soundFrames;
            sourceStart += m_Links[i].frames;
        }
        return frame;
    }

    // Channel c of the sound from frame f of a link with linkChannels channels: a chained stream's
    // links may differ in channels, and each is mixed down (to mono) or spread to the count the
    // sound declared at its start.
    float ChannelValue(float* const* pcm, int linkChannels, int c, int f) const
    {
        if (channels == 1)
        {
            float value = 0.0f;
            for (int l = 0; l < linkChannels; ++l)
                value += pcm[l][f];
            return value / float(linkChannels);
        }
        if (c < linkChannels || linkChannels == 1)
            return pcm[c < linkChannels ? c : 0][f];
        return 0.0f;
    }

    void WriteFrames(float* const* pcm, int linkChannels, int frames, std::int16_t* out) const
    {
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                *out++ = ToPcm16(ChannelValue(pcm, linkChannels, c, f));
    }

    void ResetResampler()
    {
        m_Position = 0.0;
        m_Resampled.clear();
        m_ResampledTaken = 0;
        m_ResampledSection = -1;
    }

    // Linear interpolation at every step (frames of the link per frame of the sound) from
    // m_Position, relative to the block's first frame; the block's last frame is kept for the
    // positions between it and the next block of the same link (position -1).
    void Resample(float* const* pcm, int linkChannels, int count, double step)
    {
        auto value = [&](int f, int c) { return f < 0 ? m_LastFrame[std::size_t(c)] : ChannelValue(pcm, linkChannels, c, f); };
        while (m_Position <= double(count - 1))
        {
            const int x0 = int(std::floor(m_Position));
            const float t = float(m_Position - double(x0));
            for (int c = 0; c < channels; ++c)
            {
                const float a = value(x0, c);
                const float b = t > 0.0f ? value(x0 + 1, c) : a;
                m_Resampled.push_back(ToPcm16(a + (b - a) * t));
            }
            m_Position += step;
        }
        m_Position -= double(count);
        for (int c = 0; c < channels; ++c)
            m_LastFrame[std::size_t(c)] = value(count - 1, c);
    }

    // Moves up to frames resampled frames to out; the frames moved.
    std::uint32_t DrainResampled(std::int16_t* out, std::uint32_t frames)
    {
        const std::size_t available = (m_Resampled.size() - m_ResampledTaken) / std::size_t(channels);
        const std::size_t n = std::min<std::size_t>(available, frames);
        if (n == 0)
            return 0;
        std::memcpy(out, m_Resampled.data() + m_ResampledTaken, n * std::size_t(channels) * sizeof(std::int16_t));
        m_ResampledTaken += n * std::size_t(channels);
        if (m_ResampledTaken == m_Resampled.size())
        {
            m_Resampled.clear();
            m_ResampledTaken = 0;
        }
        return std::uint32_t(n);
    }
    static std::int16_t ToPcm16(float value)
    {
        if (std::isnan(value))
            return 0;
        return std::int16_t(std::clamp(std::lrint(double(value) * 32768.0), -32768L, 32767L));
    }

    AudioByteSource* m_Source;
    OggVorbis_File m_File{};
    bool m_Open = false;
    bool m_BadLink = false;
    // Links with their rates when one differs from the first; empty otherwise.
    StreamVector<LinkSpan> m_Links;
    // The resampler of a link of another rate: the next position, the last frame of the block
    // before, and frames made but not yet read.
    double m_Position = 0.0;
    float m_LastFrame[16] = {};
    StreamVector<std::int16_t> m_Resampled;
    std::size_t m_ResampledTaken = 0;
    int m_ResampledSection = -1;
};

// ---- MPEG audio ----
ssize_t MpegRead(void* source, void* buffer, size_t size)
{
    std::size_t got = 0;
    AudioResult result = static_cast<AudioByteSource*>(source)->Read(buffer, size, &got);
    return result == kAudioOK || result == kAudioErrFileEOF ? ssize_t(got) : -1;
}
off_t MpegSeek(void* source, off_t offset, int whence)
{
    AudioByteSource* s = static_cast<AudioByteSource*>(source);
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? std::int64_t(s->Tell()) : std::int64_t(s->Size());
    std::int64_t target = base + offset;
    if (target < 0 || s->Seek(std::uint64_t(target)) != kAudioOK)
        return -1;
    return off_t(target);
}

void InitMpegLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

class MpegDecoder final : public AudioDecoder
{
public:
    explicit MpegDecoder(AudioByteSource* source) : m_Source(source) {}
    ~MpegDecoder() override
    {
        if (m_Handle != nullptr)
        {
            mpg123_close(m_Handle);
            mpg123_delete(m_Handle);
        }
        DestroyByteSource(m_Source);
    }
    AudioResult Open(bool scanLength)
    {
        InitMpegLibraryOnce();
        int error = 0;
        m_Handle = mpg123_new(nullptr, &error);
        if (m_Handle == nullptr)
            return kAudioErrInternal;
        mpg123_param(m_Handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        mpg123_format_none(m_Handle);
        const long* rates = nullptr;
        std::size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (std::size_t i = 0; i < rateCount; ++i)
            mpg123_format(m_Handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        if (mpg123_replace_reader_handle(m_Handle, MpegRead, MpegSeek, nullptr) != MPG123_OK ||
            mpg123_open_handle(m_Handle, m_Source) != MPG123_OK)
            return kAudioErrFileBad;
        long rate = 0;
        int channelCount = 0, encoding = 0;
        if (mpg123_getformat(m_Handle, &rate, &channelCount, &encoding) != MPG123_OK || rate < 1 || channelCount < 1)
            return kAudioErrFileBad;
        // Frames of the other channel count or rate (joined files, a stream switching to mono or to
        // another rate) are mixed down or spread to the first frame's count and resampled by the
        // library to its rate: the sound's channels and rate stay what it declared, instead of
        // later frames playing at the wrong speed and pitch.
        mpg123_format_none(m_Handle);
        mpg123_format(m_Handle, rate, channelCount == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
        type = kAudioSoundTypeMPEG;
        format = kAudioFormatPCM16;
        channels = channelCount;
        frequency = int(rate);
        if (scanLength)
            mpg123_scan(m_Handle);
        off_t length = mpg123_length(m_Handle);
        lengthFrames = length <= 0 || length > 0xFFFFFFFE ? 0xFFFFFFFFu : std::uint32_t(length);
        return kAudioOK;
    }
    AudioResult Read(void* destination, std::uint32_t frames, std::uint32_t* framesRead) override
    {
        std::size_t frameBytes = std::size_t(channels) * 2;
        std::size_t want = frames * frameBytes;
        std::size_t have = 0;
        while (have < want)
        {
            std::size_t done = 0;
            int result = mpg123_read(m_Handle, static_cast<unsigned char*>(destination) + have, want - have, &done);
            have += done;
            if (result == MPG123_NEW_FORMAT)
                continue; // still 16-bit at the first channel count and rate
            if (result != MPG123_OK || done == 0)
                break;
        }
        // The stated length counts frames at the first rate: past a frame of another rate it no
        // longer holds, and the end decides.
        mpg123_frameinfo info;
        if (lengthFrames != 0xFFFFFFFFu && mpg123_info(m_Handle, &info) == MPG123_OK && info.rate != frequency)
            lengthFrames = 0xFFFFFFFFu;
        *framesRead = std::uint32_t(have / frameBytes);
        return *framesRead == 0 && frames > 0 ? kAudioErrFileEOF : kAudioOK;
    }
    AudioResult Seek(std::uint32_t frame) override
    {
        return mpg123_seek(m_Handle, off_t(frame), SEEK_SET) >= 0 ? kAudioOK : kAudioErrFileCouldNotSeek;
    }

private:
    AudioByteSource* m_Source;
    mpg123_handle* m_Handle = nullptr;
};

// ---- tracker modules ----

class ModuleDecoder final : public AudioDecoder
{
public:
    ~ModuleDecoder() override
    {
        if (m_Module != nullptr)
            openmpt_module_destroy(m_Module);
    }
    AudioResult Open(const StreamVector<std::uint8_t>& bytes)
    {
        int error = 0;
        m_Module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr, nullptr,
                                                      nullptr, &error, nullptr, nullptr);
        if (m_Module == nullptr)
            return kAudioErrFormat;
        const char* kind = openmpt_module_get_metadata(m_Module, "type");
        type = kAudioSoundTypeMOD;
        if (kind != nullptr)
        {
            if (std::strcmp(kind, "xm") == 0)
                type = kAudioSoundTypeXM;
            else if (std::strcmp(kind, "it") == 0)
                type = kAudioSoundTypeIT;
            else if (std::strcmp(kind, "s3m") == 0)
                type = kAudioSoundTypeS3M;
            openmpt_free_string(kind);
        }
        format = kAudioFormatPCM16;
        channels = 2;
        frequency = kModuleFrequency;
        double seconds = openmpt_module_get_duration_seconds(m_Module);
        lengthFrames = seconds > 0 && seconds < 90000.0 ? std::uint32_t(seconds * kModuleFrequency) : 0;
        return kAudioOK;
    }
    AudioResult Read(void* destination, std::uint32_t frames, std::uint32_t* framesRead) override
    {
        std::size_t done = openmpt_module_read_interleaved_stereo(m_Module, kModuleFrequency, frames,
                                                                  static_cast<std::int16_t*>(destination));
        *framesRead = std::uint32_t(done);
        return done == 0 && frames > 0 ? kAudioErrFileEOF : kAudioOK;
    }
    AudioResult Seek(std::uint32_t frame) override
    {
        openmpt_module_set_position_seconds(m_Module, double(frame) / kModuleFrequency);
        return kAudioOK;
    }

private:
    openmpt_module* m_Module = nullptr;
};

// ---- user PCM callbacks ----
class UserDecoder final : public AudioDecoder
{
public:
    UserDecoder(AudioKitSound* sound, const AudioCreateSoundExInfo& info)
        : m_Sound(sound), m_Read(info.pcmreadcallback), m_SetPosition(info.pcmsetposcallback)
    {
        type = kAudioSoundTypeUser;
        format = info.format;
        channels = info.numchannels;
        frequency = info.defaultfrequency;
        std::size_t frameBytes = std::size_t(AudioFormatBytes(format)) * channels;
        lengthFrames = frameBytes > 0 ? std::uint32_t(info.length / frameBytes) : 0;
        if (info.length == 0xFFFFFFFFu)
            lengthFrames = 0xFFFFFFFFu;
    }
    AudioResult Read(void* destination, std::uint32_t frames, std::uint32_t* framesRead) override
    {
        std::size_t bytes = std::size_t(frames) * AudioFormatBytes(format) * channels;
        // A reader that is not ready (or fails) leaves silence for this block.
        std::memset(destination, 0, bytes);
        if (m_Read != nullptr && bytes > 0)
            m_Read(m_Sound, destination, unsigned(bytes));
        *framesRead = frames;
        return kAudioOK;
    }
    AudioResult Seek(std::uint32_t frame) override
    {
        if (m_SetPosition != nullptr)
            return m_SetPosition(m_Sound, 0, frame, kAudioTimeUnitPCM);
        return kAudioOK;
    }

private:
    AudioKitSound* m_Sound;
    AudioSoundPCMReadCallback m_Read;
    AudioSoundPCMSetPosCallback m_SetPosition;
};

bool LooksLikeMpeg(const std::uint8_t* b, std::size_t n)
{
    if (n >= 3 && std::memcmp(b, "ID3", 3) == 0)
        return true;
    return n >= 4 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && (b[1] & 0x06) != 0 && (b[2] & 0xF0) != 0xF0;
}

AudioResult OpenPcm(AudioByteSource* source, const std::uint8_t* prefix, std::size_t prefixSize, AudioDecoder** out)
{
    WaveFileInfo info;
    std::uint64_t total = source->Size();
    AudioResult result =
        ParseWaveFileHeaderPrefix(prefix, prefixSize, total > prefixSize ? std::size_t(total) : prefixSize, info);
    if (result != kAudioOK)
        return result;
    *out = MORVO_NEW(PcmFileDecoder, kMemAudioKit)(source, info);
    return kAudioOK;
}

AudioResult OpenRaw(AudioByteSource* source, const AudioCreateSoundExInfo* exinfo, AudioDecoder** out)
{
    if (exinfo == nullptr || exinfo->numchannels < 1 || exinfo->numchannels > 16 ||
        !IsAudioSoundFrequencyValid(exinfo->defaultfrequency) || AudioFormatBytes(exinfo->format) == 0)
        return kAudioErrInvalidParam;
    WaveFileInfo info;
    info.type = kAudioSoundTypeRaw;
    info.format = exinfo->format;
    info.channels = exinfo->numchannels;
    info.frequency = exinfo->defaultfrequency;
    info.bitsPerSample = AudioFormatBytes(info.format) * 8;
    std::uint64_t frameBytes = std::uint64_t(info.bitsPerSample / 8) * info.channels;
    std::uint64_t frames = source->Size() / frameBytes;
    info.frames = frames > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(frames);
    info.dataBytes = std::size_t(info.frames * frameBytes);
    *out = MORVO_NEW(PcmFileDecoder, kMemAudioKit)(source, info);
    return kAudioOK;
}

AudioResult OpenModule(AudioByteSource* source, AudioDecoder** out)
{
    std::uint64_t size = source->Size();
    if (size == 0 || size > (256u << 20))
        return kAudioErrFormat;
    StreamVector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t got = 0;
    source->Seek(0);
    source->Read(bytes.data(), bytes.size(), &got);
    bytes.resize(got);
    ModuleDecoder* decoder = MORVO_NEW(ModuleDecoder, kMemAudioKit)();
    AudioResult result = decoder->Open(bytes);
    if (result != kAudioOK)
    {
        MORVO_DELETE(decoder, kMemAudioKit);
        return result;
    }
    DestroyByteSource(source);
    *out = decoder;
    return kAudioOK;
}

bool IsModuleType(int type)
{
    return type == kAudioSoundTypeIT || type == kAudioSoundTypeMOD || type == kAudioSoundTypeS3M ||
           type == kAudioSoundTypeXM;
}
} // namespace

AudioResult CreateAudioDecoder(AudioByteSource* source, std::uint32_t mode, const AudioCreateSoundExInfo* exinfo,
                               AudioDecoder** decoder)
{
    *decoder = nullptr;
    const std::uint64_t encodedBytes = source->Size();
    if ((mode & kAudioModeOpenRaw) != 0)
    {
        AudioResult result = OpenRaw(source, exinfo, decoder);
        if (result != kAudioOK)
            DestroyByteSource(source);
        else
            (*decoder)->encodedBytes = encodedBytes;
        return result;
    }
    StreamVector<std::uint8_t> prefix(kHeaderPrefixBytes);
    std::size_t prefixSize = 0;
    source->Read(prefix.data(), prefix.size(), &prefixSize);
    source->Seek(0);
    int suggested = exinfo != nullptr ? exinfo->suggestedsoundtype : 0;

    AudioResult result = kAudioErrFormat;
    if (prefixSize >= 12 && (std::memcmp(prefix.data(), "RIFF", 4) == 0 || std::memcmp(prefix.data(), "FORM", 4) == 0))
        result = OpenPcm(source, prefix.data(), prefixSize, decoder);
    else if (prefixSize >= 4 && std::memcmp(prefix.data(), "OggS", 4) == 0)
    {
        VorbisDecoder* vorbis = MORVO_NEW(VorbisDecoder, kMemAudioKit)(source);
        result = vorbis->Open();
        if (result == kAudioOK)
            *decoder = vorbis;
        else
        {
            MORVO_DELETE(vorbis, kMemAudioKit); // owns the source
            return result;
        }
    }
    else
    {
        bool tryModule = IsModuleType(suggested) ||
                         (suggested == 0 && openmpt_probe_file_header_without_filesize(
                                                OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, prefix.data(), prefixSize,
                                                openmpt_log_func_silent, nullptr, nullptr, nullptr, nullptr,
                                                nullptr) ==
                                                OPENMPT_PROBE_FILE_HEADER_RESULT_SUCCESS);
        if (tryModule)
            result = OpenModule(source, decoder);
        if (*decoder == nullptr && (suggested == kAudioSoundTypeMPEG || LooksLikeMpeg(prefix.data(), prefixSize)))
        {
            MpegDecoder* mpeg = MORVO_NEW(MpegDecoder, kMemAudioKit)(source);
            result = mpeg->Open((mode & (kAudioModeMpegSearch | kAudioModeAccurateTime)) != 0);
            if (result == kAudioOK)
                *decoder = mpeg;
            else
            {
                MORVO_DELETE(mpeg, kMemAudioKit);
                return result;
            }
        }
    }
    if (*decoder == nullptr)
    {
        DestroyByteSource(source);
        return result == kAudioOK ? kAudioErrFormat : result;
    }
    if (!IsAudioSoundFrequencyValid((*decoder)->frequency))
    {
        DestroyAudioDecoder(*decoder); // with its source
        *decoder = nullptr;
        return kAudioErrFormat;
    }
    (*decoder)->encodedBytes = encodedBytes;
    return kAudioOK;
}

AudioDecoder* CreateUserAudioDecoder(AudioKitSound* sound, const AudioCreateSoundExInfo& info)
{
    return MORVO_NEW(UserDecoder, kMemAudioKit)(sound, info);
}

void DestroyAudioDecoder(AudioDecoder* decoder)
{
    MORVO_DELETE(decoder, kMemAudioKit);
}
