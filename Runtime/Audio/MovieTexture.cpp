#include "Runtime/Audio/MovieTexture.h"

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Serialization/ObjectSerialize.h"

MovieTexture::MovieTexture(MemoryLabel label, ObjectCreationMode mode)
    : VideoTexture(label, mode), m_MovieData(kMemAudioData)
{
    m_TextureSettings.m_WrapMode = 1;
    m_Playback.SetMovieTexture(this);
}

MovieTexture::~MovieTexture()
{
    m_Playback.Cleanup();
    m_Playback.SetMovieTexture(nullptr);
}

void MovieTexture::Reset()
{
    VideoTexture::Reset();
    m_TextureSettings.m_WrapMode = 1;
}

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
        m_Playback.SetMovieClip(clip);
    }
    InitStream();
}

void MovieTexture::InitStream()
{
    // An empty movie has no bytes to point at; it is refused like any other that fails to parse.
    static const std::uint8_t kNoBytes = 0;
    m_Playback.LoadMovieData(m_MovieData.empty() ? &kNoBytes : m_MovieData.data(), m_MovieData.size());
    if (m_Playback.IsLoaded())
        InitVideoMemory(m_Playback.GetMovieWidth(), m_Playback.GetMovieHeight());
}

bool MovieTexture::IsReadyToPlay()
{
    if (!m_Playback.IsLoaded())
        InitStream();
    return m_Playback.IsLoaded();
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
