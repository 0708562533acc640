#pragma once

#include "Runtime/Audio/MoviePlayback.h"
#include "Runtime/Audio/VideoTexture.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/ObjectReferences.h"

class AudioClip;
class WWW;

// A texture asset that plays the Ogg Theora movie it stores (class 152); its sound plays through
// the AudioClip it references. It stores no texture settings of its own.
class MovieTexture : public VideoTexture
{
public:
    MovieTexture(MemoryLabel label, ObjectCreationMode mode);
    ~MovieTexture() override;

    int GetClassIDVirtual() const override { return ClassID::MovieTexture; }
    static constexpr int kClassID = ClassID::MovieTexture;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void Reset() override;
    void AwakeAfterLoad(int awakeMode) override;

    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override;
    void UpdateVideoTexture() override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    bool IsPlaying() const override;

    void InitStream();
    // Loaded, and for a movie that streams from a web request, far enough downloaded that the rest
    // should arrive before playback reaches it.
    bool IsReadyToPlay();
    // Plays from a download as it arrives, its sound through a new clip fed by the decoder (the
    // texture keeps a reference to the request). Null goes back to the stored movie without a clip.
    void SetMovieStream(WWW* request);
    WWW* GetMovieStream() const { return m_Request; }
    MoviePlayback& GetMoviePlayback() { return m_Playback; }
    PPtr<AudioClip> GetAudioClipReference() const { return m_AudioClip; }
    void SetAudioClipReference(PPtr<AudioClip> clip) { m_AudioClip = clip; }
    const dynamic_array<std::uint8_t>& GetMovieData() const { return m_MovieData; }
    void SetMovieData(const std::uint8_t* data, std::size_t size);

private:
    MoviePlayback m_Playback;
    PPtr<AudioClip> m_AudioClip;
    dynamic_array<std::uint8_t> m_MovieData;
    WWW* m_Request = nullptr;
};

template <typename TransferFunction>
void MovieTexture::Transfer(TransferFunction& transfer)
{
    // Only the named-object part of a texture is stored: no sampler settings.
    NamedObject::Transfer(transfer);
    bool loop = m_Playback.GetLoop();
    transfer.Transfer(loop, "m_Loop");
    transfer.Align();
    m_Playback.SetLoop(loop);
    transfer.Transfer(m_AudioClip, "m_AudioClip", 16);
    transfer.Transfer(m_MovieData, "m_MovieData", 1);
    transfer.Align();
    transfer.Transfer(m_ColorSpace, "m_ColorSpace", 1);
}
