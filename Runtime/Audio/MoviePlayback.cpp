/*
 * Plays an Ogg movie straight from a block of memory that must stay valid meanwhile. LoadMovieData
 * parses the headers and builds the decoders. Update then runs MovieUpdate, where bytes go into
 * the sync state, come out as pages, are queued on the Theora and Vorbis streams as packets, and
 * end as a picture for the texture or PCM for the clip. GetMovieTime decides when a picture is
 * due: it follows the sound while that plays and a step-limited clock otherwise. There is no
 * seeking, so Rewind tears the decoders down and parses the same bytes again.
 */
#include "Runtime/Audio/MoviePlayback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/MovieTexture.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Web/WWW.h"

namespace
{
// Larger pictures than this are refused before any decoder or buffer is sized by them.
constexpr std::uint32_t kMaxMovieSide = 8192;
// Seconds the movie clock may advance per reading without sound to follow.
constexpr double kMaxClockStep = 0.1;

MoviePlayback::Clock gClock = nullptr;

double RealTimeNow()
{
    if (gClock != nullptr)
        return gClock();
    if (TimeManager* time = TimeManager::Get())
        return time->RealtimeSinceStartup();
    // Set on the first call, so without a TimeManager the clock starts near zero.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Unlike RealTimeNow this prefers the frame's own time. GetMovieTime uses it while a capture frame
// rate is set, and Rewind uses it for the new time offset.
double FrameTimeNow()
{
    if (gClock != nullptr)
        return gClock();
    TimeManager* time = TimeManager::Get();
    return time != nullptr ? double(time->GetCurTime()) : RealTimeNow();
}

void ReportHeaderError(const char* message)
{
    ReportLogEntry(message, 0, "", 0, kLogModeError);
}

// Rounds to nearest and clips: 1.0 gives 32767, 0.5 gives 16384, -1.0 gives -32767, and 1.5 is cut
// to 32767. The first test is negated so that NaN, which fails every comparison, returns -32768
// and never reaches the integer conversion.
std::int16_t ToPcm16(float sample)
{
    const float scaled = std::floor(float(sample * 32767.0f) + 0.5f);
    if (!(scaled >= -32768.0f))
        return -32768;
    if (scaled > 32767.0f)
        return 32767;
    return std::int16_t(scaled);
}
} // namespace

void MoviePlayback::SetMovieClip(AudioClip* clip)
{
    m_ClipID = clip != nullptr ? clip->GetInstanceID() : 0;
}

// Looks the ID up afresh on every call, so callers test the result for null instead of keeping the
// pointer.
AudioClip* MoviePlayback::GetMovieClip() const
{
    return m_ClipID != 0 ? static_cast<AudioClip*>(InstanceIDToObjectOfClass(m_ClipID, ClassID::AudioClip)) : nullptr;
}

void MoviePlayback::SetClockForTests(Clock clock)
{
    gClock = clock;
}

MoviePlayback::MoviePlayback()
{
    std::memset(&m_Page, 0, sizeof(m_Page));
    m_AudioBuffer = static_cast<std::uint8_t*>(MORVO_MALLOC(kMemAudioData, kAudioBufferSize));
    // The sync state lives as long as the object: loads and rewinds only reset it, and the
    // destructor clears it.
    ogg_sync_init(&m_Sync);
}

MoviePlayback::~MoviePlayback()
{
    Cleanup();
    AudioClip* clip = GetMovieClip();
    // The clip may have been given another movie since; only a link back to this object is cut.
    if (clip != nullptr && clip->GetMovie() == this)
        clip->InitFromMovie(nullptr);
    MORVO_FREE(kMemAudioData, m_AudioBuffer);
    ogg_sync_clear(&m_Sync);
    if (m_Request != nullptr)
        m_Request->Release();
}

// The caller must hold the request's partial-data lock, and go on holding it while m_Data is read.
// A null buffer or a size of zero or less gives m_Size 0, which ReadBlock treats as the end of the
// data.
void MoviePlayback::TakeRequestData()
{
    const int size = m_Request->GetPartialSize();
    m_Data = m_Request->GetPartialData();
    m_Size = m_Data != nullptr && size > 0 ? std::size_t(size) : 0;
}

bool MoviePlayback::LoadFromWWW(WWW* request)
{
    // The new reference is taken before the old one is dropped, so passing the request already
    // held cannot release its last reference in between.
    if (request != nullptr)
        request->AddRef();
    if (m_Request != nullptr)
        m_Request->Release();
    m_Request = request;
    if (request == nullptr)
    {
        Cleanup();
        m_Data = nullptr;
        m_Size = 0;
        return false;
    }
    request->LockPartialData();
    bool loaded = false;
    // A finished download smaller than the first look's bytes has nothing more to wait for.
    if (request->GetPartialSize() >= kMinStreamBytes || (request->GetPartialSize() > 0 && request->IsDone()))
    {
        TakeRequestData();
        loaded = LoadMovieData(m_Data, m_Size);
    }
    request->UnlockPartialData();
    return loaded;
}

// Moves the next piece of the file into the sync state and returns its size. A 10000-byte file
// gives 4096, 4096, 1808 and then 0. Zero also means that there is no data or that libogg gave no
// buffer.
int MoviePlayback::ReadBlock()
{
    if (m_Data == nullptr || m_ReadOffset >= m_Size)
        return 0;
    const std::size_t count = std::min<std::size_t>(kReadBlockSize, m_Size - m_ReadOffset);
    char* buffer = ogg_sync_buffer(&m_Sync, long(count));
    if (buffer == nullptr)
        return 0;
    std::memcpy(buffer, m_Data + m_ReadOffset, count);
    ogg_sync_wrote(&m_Sync, long(count));
    m_ReadOffset += count;
    return int(count);
}

// Each page is offered to both streams. libogg refuses a page whose serial number is not the
// stream's own, so no sorting is needed here.
void MoviePlayback::QueuePage()
{
    if (m_TheoraFound)
        ogg_stream_pagein(&m_TheoraStream, &m_Page);
    if (m_VorbisFound)
        ogg_stream_pagein(&m_VorbisStream, &m_Page);
}

// An Ogg file puts the opening page of every stream before all other pages. Each opening page goes
// into a probe stream whose first packet is tried as Theora, then as Vorbis, and the first match
// of each kind is kept. True means only that the opening pages are over: a file with neither codec
// also gets there, and IsLoaded then stays false.
bool MoviePlayback::FindFirstStreams()
{
    m_ReadOffset = 0;
    for (;;)
    {
        if (ReadBlock() == 0)
            return false;
        while (ogg_sync_pageout(&m_Sync, &m_Page) > 0)
        {
            if (!ogg_page_bos(&m_Page))
            {
                // This page already belongs to a stream's content, so it has to be queued before
                // the search ends or its packets would be lost.
                QueuePage();
                return true;
            }
            ogg_stream_state probe;
            ogg_stream_init(&probe, ogg_page_serialno(&m_Page));
            ogg_stream_pagein(&probe, &m_Page);
            ogg_packet packet;
            const bool hasPacket = ogg_stream_packetout(&probe, &packet) == 1;
            if (hasPacket && !m_TheoraFound &&
                th_decode_headerin(&m_TheoraInfo, &m_TheoraComment, &m_TheoraSetup, &packet) > 0)
            {
                // The flat copy takes over the probe's heap buffers. The probe must not be cleared
                // on this path, since Cleanup frees them through the member.
                std::memcpy(&m_TheoraStream, &probe, sizeof(probe));
                m_TheoraFound = true;
                m_TheoraHeaders = 1;
            }
            else if (hasPacket && !m_VorbisFound &&
                     vorbis_synthesis_headerin(&m_VorbisInfo, &m_VorbisComment, &packet) == 0)
            {
                std::memcpy(&m_VorbisStream, &probe, sizeof(probe));
                m_VorbisFound = true;
                m_VorbisHeaders = 1;
            }
            else
                ogg_stream_clear(&probe);
        }
    }
}

// Both codecs open with three header packets, the first of which FindFirstStreams has taken.
// Packets already queued are used first, then pages in the sync state, and only then is another
// block read. On failure it cleans up itself; the caller's second Cleanup finds the flags cleared
// and does nothing.
bool MoviePlayback::ReadRemainingHeaders()
{
    ogg_packet packet;
    while ((m_TheoraFound && m_TheoraHeaders < 3) || (m_VorbisFound && m_VorbisHeaders < 3))
    {
        while (m_TheoraFound && m_TheoraHeaders < 3)
        {
            // Zero means that the packet needs more pages, a negative result that data is missing.
            // A gap among the headers cannot be made up, so it fails the load.
            const int got = ogg_stream_packetout(&m_TheoraStream, &packet);
            if (got == 0)
                break;
            // A data packet before the third header is as corrupt as a bad header.
            if (got < 0 || th_decode_headerin(&m_TheoraInfo, &m_TheoraComment, &m_TheoraSetup, &packet) <= 0)
            {
                ReportHeaderError("Error parsing Theora stream headers; corrupt stream?\n");
                Cleanup();
                return false;
            }
            ++m_TheoraHeaders;
        }
        while (m_VorbisFound && m_VorbisHeaders < 3)
        {
            const int got = ogg_stream_packetout(&m_VorbisStream, &packet);
            if (got == 0)
                break;
            if (got < 0 || vorbis_synthesis_headerin(&m_VorbisInfo, &m_VorbisComment, &packet) != 0)
            {
                ReportHeaderError("Error parsing Vorbis stream headers; corrupt stream?\n");
                Cleanup();
                return false;
            }
            ++m_VorbisHeaders;
        }
        if ((!m_TheoraFound || m_TheoraHeaders >= 3) && (!m_VorbisFound || m_VorbisHeaders >= 3))
            break;
        if (ogg_sync_pageout(&m_Sync, &m_Page) > 0)
            QueuePage();
        else if (ReadBlock() == 0)
        {
            ReportHeaderError("End of file while searching for codec headers.\n");
            Cleanup();
            return false;
        }
    }
    return true;
}

// "DURATION=12.5" sets 12.5 seconds. The Vorbis tag is read last and so wins over the Theora one;
// text that is not a number leaves the value as it was.
void MoviePlayback::ReadDurationComments()
{
    if (m_TheoraReady)
        if (const char* value = th_comment_query(&m_TheoraComment, const_cast<char*>("DURATION"), 0))
            std::sscanf(value, "%f", &m_Duration);
    if (m_VorbisReady)
        for (int i = 0; i < m_VorbisComment.comments; ++i)
        {
            const char* entry = m_VorbisComment.user_comments[i];
            const int length = m_VorbisComment.comment_lengths[i];
            if (entry != nullptr && length >= 9 && std::memcmp(entry, "DURATION=", 9) == 0)
            {
                std::sscanf(entry + 9, "%f", &m_Duration);
                break;
            }
        }
}

bool MoviePlayback::LoadMovieData(const std::uint8_t* data, std::size_t size)
{
    // Must come before the init calls below, which overwrite structures that may still own memory
    // from an earlier load.
    Cleanup();
    if (data == nullptr)
    {
        ErrorString("LoadMoveData got NULL!");
        return false;
    }
    th_info_init(&m_TheoraInfo);
    th_comment_init(&m_TheoraComment);
    vorbis_info_init(&m_VorbisInfo);
    vorbis_comment_init(&m_VorbisComment);
    m_Data = data;
    m_Size = size;
    // From here on Cleanup may clear the four structures above. Before the first load they hold no
    // valid state, and this flag keeps it away from them.
    m_HeadersInitialised = true;
    m_TheoraHeaders = m_VorbisHeaders = 0;
    // Drops bytes and partial pages left from the previous source, which would otherwise run into
    // the new file's first page.
    ogg_sync_reset(&m_Sync);
    if (!FindFirstStreams() || !ReadRemainingHeaders())
    {
        Cleanup();
        return false;
    }
    if (m_TheoraFound)
    {
        const th_info& info = m_TheoraInfo;
        // The picture size is checked before the decoder is allocated from it. The frame rate
        // turns granule positions into seconds, so neither of its parts may be zero.
        if (info.pic_width == 0 || info.pic_height == 0 || info.pic_width > kMaxMovieSide ||
            info.pic_height > kMaxMovieSide || info.fps_numerator == 0 || info.fps_denominator == 0)
        {
            ReportHeaderError("Error parsing Theora stream headers; corrupt stream?\n");
            Cleanup();
            return false;
        }
        m_TheoraDecoder = th_decode_alloc(&m_TheoraInfo, m_TheoraSetup);
        // A failed allocation does not fail the load here: the movie goes on without pictures, and
        // the size getters return 0.
        m_TheoraReady = m_TheoraDecoder != nullptr;
    }
    if (m_VorbisFound)
    {
        // Rate and channel count are divisors in GetMovieTime and DecodeAudio, so zero or less is
        // refused here.
        if (m_VorbisInfo.rate <= 0 || m_VorbisInfo.channels <= 0 || vorbis_synthesis_init(&m_VorbisDsp, &m_VorbisInfo) != 0)
        {
            ReportHeaderError("Error parsing Vorbis stream headers; corrupt stream?\n");
            Cleanup();
            return false;
        }
        vorbis_block_init(&m_VorbisDsp, &m_VorbisBlock);
        // Set only once both the DSP state and the block exist, because Cleanup clears the two
        // together on this flag.
        m_VorbisReady = true;
    }
    ReadDurationComments();
    ResetPlayback();
    // The clip is attached last, when the rate, channel count and duration it can ask for are
    // valid. Once a channel is set, as in a rewind during playback, the clip is left alone and
    // IsLoaded gives the answer.
    AudioClip* clip = GetMovieClip();
    if (clip != nullptr && m_Channel.IsNull())
    {
        clip->Set3D(false);
        clip->InitFromMovie(this);
        return clip->IsReadyToPlay();
    }
    return IsLoaded();
}

// Leaves m_IsPlaying alone, so a looping movie plays on after its rewind, and m_TimeOffset too,
// which Rewind sets afterwards.
void MoviePlayback::ResetPlayback()
{
    m_FrameTime = 0.0;
    m_MovieTime = 0.0;
    m_FrameWaiting = false;
    m_PlaybackStarted = false;
    m_AudioCalibrationTime = 0.0;
    m_AudioFill = 0;
    m_AudioBufferFull = false;
    m_AudioPosition = -1;
    m_EndOfData = false;
}

// May be called at any time and repeatedly, since the flags and pointers record what exists.
// m_Data, m_Size and the request are kept, which is what lets Rewind load again.
void MoviePlayback::Cleanup()
{
    if (m_HeadersInitialised)
    {
        // Order matters: the block goes before the DSP state, and both before vorbis_info, which
        // the DSP state refers to.
        if (m_VorbisReady)
        {
            vorbis_block_clear(&m_VorbisBlock);
            vorbis_dsp_clear(&m_VorbisDsp);
        }
        if (m_VorbisFound)
            ogg_stream_clear(&m_VorbisStream);
        if (m_TheoraDecoder != nullptr)
            th_decode_free(m_TheoraDecoder);
        if (m_TheoraFound)
            ogg_stream_clear(&m_TheoraStream);
        vorbis_comment_clear(&m_VorbisComment);
        vorbis_info_clear(&m_VorbisInfo);
        th_comment_clear(&m_TheoraComment);
        th_info_clear(&m_TheoraInfo);
    }
    // Header parsing allocates the setup data, possibly before any decoder exists, so its own
    // pointer decides whether it is freed.
    if (m_TheoraSetup != nullptr)
        th_setup_free(m_TheoraSetup);
    m_TheoraSetup = nullptr;
    m_TheoraDecoder = nullptr;
    m_HeadersInitialised = m_TheoraFound = m_TheoraReady = m_VorbisFound = m_VorbisReady = false;
}

double MoviePlayback::GetMovieTime(bool audioPlaying)
{
    if (m_VorbisReady && audioPlaying && m_VorbisInfo.rate > 0)
    {
        const double rate = double(m_VorbisInfo.rate);
        // Position of the last decoded sound, plus the time since it was decoded, minus the
        // playing time of 65536 bytes of 16-bit PCM. For 44100 Hz stereo that is about 0.37 s: at
        // position 88200, decoded 0.1 s ago, the result is 2.0 + 0.1 - 0.37 = 1.73 s. It can be
        // negative at the start. Storing it lets the clock below carry on from here when the sound
        // stops.
        m_MovieTime = (RealTimeNow() - m_AudioCalibrationTime) + std::max(0.0, double(m_AudioPosition) / rate) -
                      65536.0 / (2.0 * rate * m_VorbisInfo.channels);
        return m_MovieTime;
    }
    TimeManager* time = TimeManager::Get();
    double now = (time != nullptr && time->GetCaptureFramerate() > 0) ? FrameTimeNow() : RealTimeNow();
    now -= m_TimeOffset;
    // The clock is followed only while it moves forward by at most kMaxClockStep. After a longer
    // stall, or if it runs backwards, the movie advances by just that step.
    if (m_MovieTime <= now && now <= m_MovieTime + kMaxClockStep)
        m_MovieTime = now;
    else
    {
        // Moves the offset so that the next reading continues from the new time. With the movie at
        // 2.0 and the clock at 5.0, the offset grows by 2.9 and the movie goes to 2.1; a clock of
        // 5.02 then reads as 2.12.
        m_TimeOffset += now - m_MovieTime - kMaxClockStep;
        m_MovieTime += kMaxClockStep;
    }
    return m_MovieTime;
}

// Fills m_AudioBuffer with interleaved 16-bit samples until it is full or the queued packets run
// out. It does nothing while the channel is silent, so the packets wait in the stream. MovieUpdate
// empties the buffer.
bool MoviePlayback::DecodeAudio(bool audioPlaying)
{
    ogg_packet packet;
    const int channels = m_VorbisInfo.channels;
    bool progress = false;
    while (m_VorbisReady && audioPlaying && !m_AudioBufferFull)
    {
        float** pcm = nullptr;
        const int available = vorbis_synthesis_pcmout(&m_VorbisDsp, &pcm);
        if (available <= 0)
        {
            if (ogg_stream_packetout(&m_VorbisStream, &packet) <= 0)
                return progress;
            progress = true;
            // A packet that does not decode is dropped, and the loop goes on with the next one.
            if (vorbis_synthesis(&m_VorbisBlock, &packet) == 0)
                vorbis_synthesis_blockin(&m_VorbisDsp, &m_VorbisBlock);
            continue;
        }
        progress = true;
        // Counted in whole frames. With six channels an empty buffer takes 16384 / 2 / 6 = 1365
        // frames, or 16380 bytes; the next pass finds room for none in the last 4 bytes.
        const int count = std::min(available, ((kAudioBufferSize - m_AudioFill) / 2) / channels);
        std::int16_t* out = reinterpret_cast<std::int16_t*>(m_AudioBuffer + m_AudioFill);
        for (int frame = 0; frame < count; ++frame)
            for (int channel = 0; channel < channels; ++channel)
                *out++ = ToPcm16(pcm[channel][frame]);
        // Only what was copied is marked as read, so the rest comes back from the next
        // vorbis_synthesis_pcmout.
        vorbis_synthesis_read(&m_VorbisDsp, count);
        m_AudioFill += channels * count * 2;
        // A frame that does not fit whole leaves the buffer short of full; it counts as full then.
        if (m_AudioFill == kAudioBufferSize || count == 0)
            m_AudioBufferFull = true;
        // A negative granulepos means that no page has given a position yet, so frames are simply
        // counted. Otherwise it marks the end of all decoded samples: at 10000, with 1024
        // available and 300 copied, the position is 10000 - 1024 + 300 = 9276.
        if (m_VorbisDsp.granulepos < 0)
            m_AudioPosition += count;
        else
            m_AudioPosition = m_VorbisDsp.granulepos - available + count;
        // Belongs with m_AudioPosition: GetMovieTime adds the time elapsed since this moment to
        // that position.
        m_AudioCalibrationTime = RealTimeNow();
    }
    return progress;
}

// Decodes until a picture is found whose time has not passed. Late packets are still decoded,
// because later pictures build on them, but they are never shown: at movie time 1.00 a picture for
// 0.96 is passed over and one for 1.04 waits.
bool MoviePlayback::DecodeVideo(bool audioPlaying)
{
    ogg_packet packet;
    bool progress = false;
    while (m_TheoraReady && !m_FrameWaiting)
    {
        if (ogg_stream_packetout(&m_TheoraStream, &packet) <= 0)
            return progress;
        progress = true;
        ogg_int64_t granule = 0;
        const int result = th_decode_packetin(m_TheoraDecoder, &packet, &granule);
        m_FrameTime = th_granule_time(m_TheoraDecoder, granule);
        if ((result == 0 || result == TH_DUPFRAME) && GetMovieTime(audioPlaying) <= m_FrameTime)
            m_FrameWaiting = true;
    }
    return progress;
}

bool MoviePlayback::ShowWaitingFrame(bool audioPlaying)
{
    if (!m_FrameWaiting || m_FrameTime > GetMovieTime(audioPlaying))
        return false;
    th_ycbcr_buffer planes;
    if (m_Texture != nullptr && m_Texture->GetImageBuffer() != nullptr &&
        th_decode_ycbcr_out(m_TheoraDecoder, planes) == 0)
    {
        YuvFrame frame;
        frame.y = planes[0].data;
        frame.u = planes[1].data;
        frame.v = planes[2].data;
        frame.width = int(m_TheoraInfo.pic_width);
        frame.height = int(m_TheoraInfo.pic_height);
        frame.yStride = planes[0].stride;
        frame.uvStride = planes[1].stride;
        frame.offsetX = int(m_TheoraInfo.pic_x);
        frame.offsetY = int(m_TheoraInfo.pic_y);
        m_Texture->ConvertYuvFrame(frame);
    }
    // Cleared even when there was no buffer to draw into; otherwise DecodeVideo would never take
    // another packet.
    m_FrameWaiting = false;
    return true;
}

bool MoviePlayback::DrainPages()
{
    bool queued = false;
    while (ogg_sync_pageout(&m_Sync, &m_Page) > 0)
    {
        QueuePage();
        m_EndOfData = false;
        queued = true;
    }
    return queued;
}

// Each pass decodes what is queued, reads a block if sound or picture is still lacking, then hands
// out what is ready. Nothing is handed out until m_PlaybackStarted, which waits for a picture and
// a full sound buffer, as far as the movie has them. Returns true when a picture was shown.
bool MoviePlayback::MovieUpdate()
{
    if (m_Data == nullptr && !IsLoaded())
        return false;
    AudioClip* clip = GetMovieClip();
    bool audioPlaying = false;
    if (clip != nullptr && !m_Channel.IsNull())
        m_Channel.IsPlaying(&audioPlaying);
    bool shown = false;
    for (;;)
    {
        bool progress = DecodeAudio(audioPlaying);
        // The call stands to the left of || here and below, so that earlier progress cannot skip
        // it.
        progress = DecodeVideo(audioPlaying) || progress;
        const bool audioWanted = m_VorbisReady && audioPlaying && !m_AudioBufferFull;
        // Pages left in the sync buffer by header parsing still count as data: a movie read
        // whole while its headers were parsed would otherwise end before its first frame.
        if (!m_FrameWaiting && (!m_AudioBufferFull || !audioPlaying) && m_ReadOffset >= m_Size && !DrainPages())
        {
            m_EndOfData = true;
            return false;
        }
        if ((!m_FrameWaiting && m_TheoraReady) || audioWanted)
        {
            progress = ReadBlock() > 0 || progress;
            progress = DrainPages() || progress;
        }
        if (m_PlaybackStarted)
        {
            // If the clip does not take the sound, the buffer stays full and is offered again on a
            // later pass or update.
            if (m_VorbisReady && audioPlaying && m_AudioBufferFull && clip != nullptr &&
                clip->QueueAudioData(m_AudioBuffer, std::size_t(m_AudioFill)))
            {
                m_AudioFill = 0;
                m_AudioBufferFull = false;
                progress = true;
            }
            if (ShowWaitingFrame(audioPlaying))
                shown = progress = true;
            if (!(m_VorbisReady && audioPlaying && !m_AudioBufferFull) && (m_FrameWaiting || !m_TheoraReady))
                return shown;
        }
        if ((!m_TheoraReady || m_FrameWaiting) && (!m_VorbisReady || !audioPlaying || m_AudioBufferFull))
            m_PlaybackStarted = true;
        // With all bytes read, waiting for a full sound buffer could last forever, so playback
        // starts with what there is.
        if (m_ReadOffset >= m_Size)
            m_PlaybackStarted = true;
        if (shown)
            return true;
        // Nothing decoded, read, queued or shown: what comes next needs time (a frame not due yet,
        // a sound queue that drains on the mixer's time, never while paused) or bytes a download
        // has not brought yet. The next update goes on from here.
        if (!progress)
            return shown;
    }
}

bool MoviePlayback::Update()
{
    if (!IsLoaded() || !m_IsPlaying)
        return false;
    if (m_Request != nullptr)
    {
        // The lock is held through MovieUpdate, which reads from the request's buffer, and
        // released before Rewind, which takes it itself.
        m_Request->LockPartialData();
        TakeRequestData();
    }
    const bool shown = MovieUpdate() && m_Texture != nullptr && m_Texture->GetImageBuffer() != nullptr;
    bool atEnd = m_EndOfData;
    if (m_Request != nullptr)
    {
        m_Request->UnlockPartialData();
        // Running out of the bytes received so far only waits for more, unless no more will come.
        atEnd = atEnd && m_Request->IsDone();
    }
    if (!atEnd)
        return shown;
    if (m_Loop)
    {
        // Clears m_EndOfData through ResetPlayback, so the next update starts at the first frame.
        Rewind();
        return shown;
    }
    m_IsPlaying = false;
    PauseChannel();
    if (AudioClip* clip = GetMovieClip())
        clip->ClearQueuedAudio();
    return shown;
}

void MoviePlayback::PauseChannel()
{
    if (m_Channel.IsNull())
        return;
    if (AudioSource* source = GetAudioSourceFromChannel(m_Channel))
        source->Pause();
    else
        m_Channel.SetPaused(true);
}

void MoviePlayback::Play()
{
    m_IsPlaying = true;
    if (GetMovieClip() != nullptr && !m_Channel.IsNull())
        m_Channel.SetPaused(false);
}

void MoviePlayback::Pause()
{
    m_IsPlaying = false;
    PauseChannel();
}

// The rewind happens even without sound, so the next Play begins at the first frame.
void MoviePlayback::Stop()
{
    m_IsPlaying = false;
    AudioClip* clip = GetMovieClip();
    if (clip != nullptr && !m_Channel.IsNull())
    {
        clip->ClearQueuedAudio();
        PauseChannel();
    }
    Rewind();
}

void MoviePlayback::Rewind()
{
    Cleanup();
    ogg_sync_reset(&m_Sync);
    if (m_Request != nullptr)
    {
        m_Request->LockPartialData();
        TakeRequestData();
        LoadMovieData(m_Data, m_Size);
        m_Request->UnlockPartialData();
    }
    else
        LoadMovieData(m_Data, m_Size);
    // Makes the movie clock start from zero: at clock time 50 the offset is 50. If the real-time
    // clock reads differently, GetMovieTime's step limit absorbs the difference.
    m_TimeOffset = FrameTimeNow();
}

// Update restarts the movie from m_Loop; the channel's loop bits are only kept in step with it,
// and its other mode bits are preserved.
void MoviePlayback::SetLoop(bool loop)
{
    m_Loop = loop;
    std::uint32_t mode = 0;
    if (!m_Channel.IsNull() && m_Channel.GetMode(&mode) == kAudioOK)
        m_Channel.SetMode((mode & ~kAudioModeLoopMask) | (loop ? kAudioModeLoopNormal : kAudioModeLoopOff));
}

void MoviePlayback::SetAudioChannel(const AudioKitChannel& channel)
{
    m_Channel = channel;
    std::uint32_t mode = 0;
    if (m_Channel.IsNull() || m_Channel.GetMode(&mode) != kAudioOK)
        return;
    // The old loop, 2D and 3D bits are cleared first, so that exactly one choice of each kind is
    // set. Without a clip the sound is 2D.
    mode = (mode & ~(kAudioModeLoopMask | kAudioMode2D | kAudioMode3D)) |
           (m_Loop ? kAudioModeLoopNormal : kAudioModeLoopOff) |
           (GetMovieClip() != nullptr && GetMovieClip()->Is3D() ? kAudioMode3D : kAudioMode2D);
    m_Channel.SetMode(mode);
}

// This and the next three getters return 0 until the stream is ready, as the codec structures hold
// nothing usable before that.
int MoviePlayback::GetMovieWidth() const
{
    return m_TheoraReady ? int(m_TheoraInfo.pic_width) : 0;
}

int MoviePlayback::GetMovieHeight() const
{
    return m_TheoraReady ? int(m_TheoraInfo.pic_height) : 0;
}

int MoviePlayback::GetMovieAudioRate() const
{
    return m_VorbisReady ? int(m_VorbisInfo.rate) : 0;
}

int MoviePlayback::GetMovieAudioChannelCount() const
{
    return m_VorbisReady ? m_VorbisInfo.channels : 0;
}

// Sums the rates stated in the headers, in bits per second. A Theora rate of 0 counts as 500000,
// so with 128000 nominal for Vorbis the result is 628000. Vorbis without a nominal or upper rate
// adds nothing.
int MoviePlayback::GetMovieBitrate() const
{
    int bitrate = 0;
    if (m_TheoraReady)
        bitrate += m_TheoraInfo.target_bitrate != 0 ? m_TheoraInfo.target_bitrate : 500000;
    if (m_VorbisReady)
    {
        if (m_VorbisInfo.bitrate_nominal > 0)
            bitrate += int(m_VorbisInfo.bitrate_nominal);
        else if (m_VorbisInfo.bitrate_upper > 0)
            bitrate += int(m_VorbisInfo.bitrate_upper);
    }
    return bitrate;
}
