/*
 * Joins the movie decoder to a video texture. The movie comes either from bytes stored in the
 * object or from a web request, and InitStream hands whichever applies to the decoder, then sizes
 * the picture buffer to match. After that each UpdateVideoTexture lets the decoder draw into that
 * buffer and uploads it only when the picture changed. An unloaded decoder is the sign that
 * InitStream has to run again, which Play and IsReadyToPlay do on demand.
 */
#include "Runtime/Audio/MovieTexture.h"

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Web/WWW.h"

#include <algorithm>
#include <cmath>

MovieTexture::MovieTexture(MemoryLabel label, ObjectCreationMode mode)
    : VideoTexture(label, mode), m_MovieData(kMemAudioData)
{
    m_TextureSettings.m_WrapMode = 1;
    m_Playback.SetMovieTexture(this);
}

// The decoder is detached before the base class goes away, as it draws into this texture's image
// buffer. The reference released here is the texture's own; the decoder holds and releases
// another.
MovieTexture::~MovieTexture()
{
    m_Playback.Cleanup();
    m_Playback.SetMovieTexture(nullptr);
    if (m_Request != nullptr)
        m_Request->Release();
}

// Replaces the source and makes a new clip for its sound, or none for a null request. As in the
// decoder, the new request is referenced before the old one is released, in case they are the
// same.
void MovieTexture::SetMovieStream(WWW* request)
{
    if (request != nullptr)
        request->AddRef();
    if (m_Request != nullptr)
        m_Request->Release();
    m_Request = request;
    // The decoder reads the new source from the next InitStream on.
    if (m_Playback.GetWebRequest() != request)
        m_Playback.LoadFromWWW(nullptr);
    // A clip this decoder fed before must not keep pointing at it.
    AudioClip* previous = m_Playback.GetMovieClip();
    if (previous != nullptr && previous->GetMovie() == &m_Playback)
        previous->InitFromMovie(nullptr);
    AudioClip* clip = nullptr;
    if (request != nullptr)
    {
        clip = static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
        if (clip != nullptr)
        {
            clip->Reset();
            clip->InitStream(nullptr, &m_Playback, false, 0);
        }
    }
    m_AudioClip = PPtr<AudioClip>(clip != nullptr ? clip->GetInstanceID() : 0);
    m_Playback.SetMovieClip(clip);
}

void MovieTexture::Reset()
{
    VideoTexture::Reset();
    m_TextureSettings.m_WrapMode = 1;
}

// The decoder reads m_MovieData in place, and assign may move or overwrite it, so the decoder is
// shut down first. The movie stays unloaded until InitStream.
void MovieTexture::SetMovieData(const std::uint8_t* data, std::size_t size)
{
    m_Playback.Cleanup();
    m_MovieData.assign(data, data + size);
}

void MovieTexture::AwakeAfterLoad(int awakeMode)
{
    VideoTexture::AwakeAfterLoad(awakeMode);
    auto* clip = static_cast<AudioClip*>(InstanceIDToObjectOfClass(m_AudioClip.GetInstanceID(), ClassID::AudioClip));
    if (clip != nullptr)
    {
        clip->InitFromMovie(&m_Playback);
        // The decoder must know its clip before InitStream, because LoadMovieData attaches itself
        // to the clip it finds.
        m_Playback.SetMovieClip(clip);
    }
    InitStream();
}

void MovieTexture::InitStream()
{
    // An empty movie has no bytes to point at; it is refused like any other that fails to parse.
    static const std::uint8_t kNoBytes = 0;
    if (m_Request != nullptr)
        m_Playback.LoadFromWWW(m_Request);
    else
        m_Playback.LoadMovieData(m_MovieData.empty() ? &kNoBytes : m_MovieData.data(), m_MovieData.size());
    if (m_Playback.IsLoaded())
        InitVideoMemory(m_Playback.GetMovieWidth(), m_Playback.GetMovieHeight());
}

// Stored movies are ready once they parse. A download is ready when its remaining time is less
// than 1.1 times the movie's duration, so that playback should not overtake it.
bool MovieTexture::IsReadyToPlay()
{
    if (!m_Playback.IsLoaded())
        InitStream();
    if (!m_Playback.IsLoaded())
        return false;
    if (m_Request == nullptr)
        return true;
    double duration = m_Playback.GetDuration();
    if (!(duration > 0.0))
    {
        // Without a stated duration: the whole download's size over the movie's byte rate. With
        // no share downloaded or no bitrate known there is nothing to estimate from; such a movie
        // waits for the whole download.
        const double bytesPerSecond = m_Playback.GetMovieBitrate() * 0.125;
        m_Request->LockPartialData();
        const double received = double(std::max(m_Request->GetPartialSize(), 0));
        const double progress = m_Request->GetProgress();
        m_Request->UnlockPartialData();
        // Written as negated comparisons so that NaN is caught too, and no zero reaches the
        // divisions below.
        if (!(progress > 0.0 && progress <= 1.0) || !(bytesPerSecond > 0.0))
            return m_Request->IsDone();
        // For example, 1000000 bytes at progress 0.25 mean 4000000 in all; at 800000 bits, or
        // 100000 bytes, per second that is 40 s, and the movie is ready once the ETA is below 44
        // s.
        duration = std::trunc(received / progress) / bytesPerSecond;
    }
    return m_Request->GetETA() < duration * 1.1;
}

void MovieTexture::UnloadFromGfxDevice(bool)
{
    if (m_Playback.IsLoaded() && IsGfxDeviceCreated())
        GetGfxDevice().DeleteTexture(m_TexID);
}

void MovieTexture::UploadToGfxDevice()
{
    if (!m_Playback.IsLoaded())
        return;
    const int width = m_Playback.GetMovieWidth();
    const int height = m_Playback.GetMovieHeight();
    // A picture buffer of the right size is kept, with the picture in it, and only the device
    // texture is made again.
    if (m_ImageBuffer != nullptr && width == m_VideoWidth && height == m_VideoHeight)
        CreateGfxTexture(false);
    else
    {
        ReleaseVideoMemory();
        InitVideoMemory(width, height);
    }
    UploadTextureData();
}

void MovieTexture::UpdateVideoTexture()
{
    if (m_Playback.IsLoaded() && m_Playback.Update())
        UploadTextureData();
}

// Tries to load again first, since a download may have brought enough bytes by now. If it still
// does not parse, nothing starts.
void MovieTexture::Play()
{
    if (!m_Playback.IsLoaded())
        InitStream();
    if (!m_Playback.IsLoaded())
        return;
    m_Playback.Play();
    m_IsPlaying = true;
}

void MovieTexture::Pause()
{
    if (m_Playback.IsLoaded())
        m_Playback.Pause();
    m_IsPlaying = false;
}

void MovieTexture::Stop()
{
    if (m_Playback.IsLoaded())
        m_Playback.Stop();
    m_IsPlaying = false;
}

bool MovieTexture::IsPlaying() const
{
    return m_Playback.IsLoaded() ? m_Playback.IsPlaying() : false;
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(MovieTexture)
