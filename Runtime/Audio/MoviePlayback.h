#pragma once

#include <cstddef>
#include <cstdint>

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include "Runtime/Audio/AudioClip.h"

class MovieTexture;
class WWW;

// The decoder behind a movie texture: demultiplexes an Ogg file held in memory, decodes Theora
// pictures into the texture's buffer when their time comes and hands Vorbis sound to the movie's
// clip as 16-bit PCM. Driven once per frame from the main thread; nothing waits on a device.
class MoviePlayback final : public AudioClipMovie
{
public:
    static constexpr int kAudioBufferSize = 16384;
    static constexpr int kReadBlockSize = 4096;
    static constexpr int kMinStreamBytes = 16384;

    MoviePlayback();
    ~MoviePlayback();
    MoviePlayback(const MoviePlayback&) = delete;
    MoviePlayback& operator=(const MoviePlayback&) = delete;

    bool LoadMovieData(const std::uint8_t* data, std::size_t size);
    // Plays from the bytes a web request has received so far (keeping a reference to it); false
    // until at least kMinStreamBytes have arrived or when they do not parse. Null lets go of the
    // request.
    bool LoadFromWWW(WWW* request);
    WWW* GetWebRequest() const { return m_Request; }
    bool Update();
    bool MovieUpdate();
    double GetMovieTime(bool audioPlaying);
    void Play();
    void Pause();
    void Stop();
    void Rewind();
    void SetLoop(bool loop);
    bool GetLoop() const { return m_Loop; }
    void SetAudioChannel(const AudioKitChannel& channel) override;
    bool IsPlaying() const { return m_IsPlaying; }
    bool IsLoaded() const { return m_TheoraReady || m_VorbisReady; }

    int GetMovieWidth() const;
    int GetMovieHeight() const;
    int GetMovieAudioRate() const;
    int GetMovieAudioChannelCount() const;
    int GetMovieBitrate() const;
    void Cleanup();

    void SetMovieTexture(MovieTexture* texture) { m_Texture = texture; }
    // The clip is held by instance ID: it may be destroyed before the movie.
    void SetMovieClip(AudioClip* clip);
    AudioClip* GetMovieClip() const;

    // AudioClipMovie.
    int GetAudioChannelCount() const override { return GetMovieAudioChannelCount(); }
    int GetAudioFrequency() const override { return GetMovieAudioRate(); }
    double GetDuration() const override { return m_Duration; }

    // The clock the movie reads (seconds since start-up); tests drive it by hand. Null restores it.
    typedef double (*Clock)();
    static void SetClockForTests(Clock clock);

private:
    int ReadBlock();
    void QueuePage();
    // Queues every page the sync state holds; true when there was one.
    bool DrainPages();
    bool FindFirstStreams();
    bool ReadRemainingHeaders();
    void ReadDurationComments();
    void ResetPlayback();
    // Each answers whether it took a packet or handed out samples.
    bool DecodeAudio(bool audioPlaying);
    bool DecodeVideo(bool audioPlaying);
    bool ShowWaitingFrame(bool audioPlaying);
    void PauseChannel();
    // The request's buffer may move while its thread appends: read it again under its lock.
    void TakeRequestData();

    const std::uint8_t* m_Data = nullptr;
    std::size_t m_Size = 0;
    std::size_t m_ReadOffset = 0;

    ogg_sync_state m_Sync;
    ogg_page m_Page;
    ogg_stream_state m_TheoraStream;
    ogg_stream_state m_VorbisStream;
    th_info m_TheoraInfo;
    th_comment m_TheoraComment;
    th_setup_info* m_TheoraSetup = nullptr;
    th_dec_ctx* m_TheoraDecoder = nullptr;
    bool m_TheoraFound = false;
    bool m_TheoraReady = false;
    int m_TheoraHeaders = 0;
    vorbis_info m_VorbisInfo;
    vorbis_comment m_VorbisComment;
    vorbis_dsp_state m_VorbisDsp;
    vorbis_block m_VorbisBlock;
    bool m_VorbisFound = false;
    bool m_VorbisReady = false;
    int m_VorbisHeaders = 0;
    bool m_HeadersInitialised = false;

    std::uint8_t* m_AudioBuffer = nullptr;
    int m_AudioFill = 0;
    bool m_AudioBufferFull = false;
    std::int64_t m_AudioPosition = -1;
    double m_AudioCalibrationTime = 0.0;
    double m_FrameTime = 0.0;
    bool m_FrameWaiting = false;
    bool m_PlaybackStarted = false;
    bool m_EndOfData = false;
    double m_MovieTime = 0.0;
    double m_TimeOffset = 0.0;
    float m_Duration = -1.0f;
    bool m_IsPlaying = false;
    bool m_Loop = false;

    MovieTexture* m_Texture = nullptr;
    std::int32_t m_ClipID = 0;
    AudioKitChannel m_Channel;
    WWW* m_Request = nullptr;
};
