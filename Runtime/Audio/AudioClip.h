#pragma once

// The sound asset: the encoded bytes of a sound file, turned into a kit sound when the clip loads.
// A clip can also stream a region of a file from disk. Sources ask it for a paused kit channel.

#include "Runtime/Audio/Kit/AudioKit.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

class SafeBinaryRead;
class AudioClip;
struct WebStreamSource;

// The web request's side of a download as a clip reads it; the web request module fills it (tests
// fill it with a download of their own). Data, size and progress are read with the download's lock
// held; retain and release count the clip's reference.
struct AudioDownloadCell
{
    void (*lock)(WebStreamSource* download) = nullptr;
    void (*unlock)(WebStreamSource* download) = nullptr;
    // The bytes downloaded so far.
    const std::uint8_t* (*partialData)(WebStreamSource* download, std::size_t* size) = nullptr;
    // The share of the expected size downloaded (0 while the size is not known).
    double (*progress)(WebStreamSource* download) = nullptr;
    const char* (*url)(WebStreamSource* download) = nullptr;
    bool (*isDone)(WebStreamSource* download) = nullptr;
    void (*retain)(WebStreamSource* download) = nullptr;
    void (*release)(WebStreamSource* download) = nullptr;
    // The download's back reference to the clip fed by it (null when the clip goes).
    void (*setAudioClip)(WebStreamSource* download, AudioClip* clip) = nullptr;
};
void SetAudioDownloadCell(const AudioDownloadCell& cell);
// The kit's user-file callbacks over a download (open, close, read, seek) into a creation record.
void FillAudioDownloadCallbacks(AudioCreateSoundExInfo& info);
const AudioDownloadCell& GetAudioDownloadCell();

// The kit sound type of a lower-case file extension; 0 for one no decoder reads.
int GetAudioTypeFromExtension(const char* extension);
// The lower-case text after the last '.' of a URL's path (query and fragment left out); empty
// without one.
EngineString AudioExtensionOfURL(const char* url);

// What a script-generated clip's callback needs of the clip, copied before the script runs: on the
// mixing thread the main thread may destroy the clip while its script runs.
struct AudioClipScriptCall
{
    void* managed = nullptr; // the clip's managed object; null for a clip no script made
    std::int32_t instanceID = 0;
    bool stream = false;
};

// What a script-generated clip calls for its samples (the audio module fills it with the managed
// clip's readers): read fills count floats and answers false when the script failed, logging the
// script's own failure only when `report` is set (the clip keeps those logs to about one a second);
// setPosition answers the same and reports every failure. enterThread, when set, readies the
// calling thread for scripts before the clip is looked at (false: it cannot run them).
struct AudioClipScriptCallbacks
{
    bool (*read)(const AudioClipScriptCall& call, float* data, int count, bool report) = nullptr;
    bool (*setPosition)(const AudioClipScriptCall& call, int position) = nullptr;
    bool (*enterThread)() = nullptr;
};
void SetAudioClipScriptCallbacks(const AudioClipScriptCallbacks& callbacks);

// How a clip's bytes become a kit sound.
enum AudioClipLoadType : int
{
    kAudioClipDecompressOnLoad = 0,
    kAudioClipCompressedInMemory = 1,
    kAudioClipStreamFromDisk = 2,
};

// Whether bytes begin an Ogg Vorbis stream's first page with its identification header; the
// channel count is its byte 39. Fewer than 40 bytes never match.
bool IsOggVorbisHeader(const std::uint8_t* bytes, std::size_t size, int* channels);

// A 44-byte little-endian PCM WAV header followed by the samples (16-bit samples, as stored by old
// clips).
dynamic_array<std::uint8_t> WrapSamplesInWav(const std::uint8_t* samples, std::size_t size, int channels,
                                             int frequency, int bits);

// A movie's sound track as its clip sees it; the movie decoder stands behind it.
class AudioClipMovie
{
public:
    virtual int GetAudioChannelCount() const = 0;
    virtual int GetAudioFrequency() const = 0;
    // Seconds; negative when not known.
    virtual double GetDuration() const = 0;
    // A source playing the clip hands its channel to the movie, which keeps it in step.
    virtual void SetAudioChannel(const AudioKitChannel& channel) = 0;

protected:
    ~AudioClipMovie() = default;
};

class AudioClip : public NamedObject
{
public:
    AudioClip(MemoryLabel label, ObjectCreationMode mode);
    ~AudioClip() override;

    int GetClassIDVirtual() const override { return ClassID::AudioClip; }
    static constexpr int kClassID = ClassID::AudioClip;
    static void InitializeClass();
    static void CleanupClass();
    void AwakeAfterLoad(int awakeMode) override;
    void ThreadAwake() override;

    // (Re)creates the kit sound; false when there is none.
    bool LoadSound();
    // Stops every pooled channel and releases every kit sound.
    void ReleaseSounds();
    // LoadSound while the clip holds its bytes; otherwise the clip is read again from its file.
    void Reload();
    bool IsReadyToPlay();
    // A paused kit channel playing the clip; null without a sound.
    AudioKitChannel CreateChannel();

    float GetLength() const;
    int GetSampleCount() const;
    int GetChannelCount() const { return m_Channels; }
    int GetFrequency() const { return m_Frequency; }
    int GetBitsPerSample() const { return m_BitsPerSample; }
    bool Is3D() const { return m_3D; }
    void Set3D(bool threeD);
    bool IsLoaded() const { return m_Sound != nullptr; }
    AudioKitSound* GetSound() const { return m_Sound; }
    // The kit sounds of a streamed clip, one per simultaneous playback.
    std::size_t GetStreamPoolSize() const { return m_StreamPool.size(); }

    // The kit mode the clip's sound is created with.
    std::uint32_t GetMode() const;
    void FillCreateInfo(AudioCreateSoundExInfo& info) const;

    // frames frames of the clip's channel count, from offset frames on. False when nothing was copied.
    bool GetData(float* data, int frames, int offsetFrames);
    bool SetData(const float* data, int frames, int offsetFrames);

    // Copies the bytes and loads them.
    bool InitWithData(const std::uint8_t* bytes, std::size_t size, bool threeD, bool useHardware, int loadType,
                      int type, int format);
    // A file region the kit streams itself (stream from disk); size 0 reads to the end of the file.
    void SetStreamedRegion(const char* path, std::uint32_t offset, std::uint32_t size);
    const EngineString& GetStreamedPath() const { return m_StreamedPath; }
    const dynamic_array<std::uint8_t>& GetAudioData() const { return m_AudioData; }

    // ---- feeds: downloads, movies, scripts, sounds made elsewhere ----
    // A clip fed by a download (type 0: from the URL's extension) or by a movie; false (logged,
    // nothing kept) for a type that cannot be played from the download.
    bool InitStream(WebStreamSource* download, AudioClipMovie* movie, bool stream, int type);
    void InitFromMovie(AudioClipMovie* movie);
    // The movie decoder's side of the queue (at most 65535 bytes wait).
    bool QueueAudioData(const void* bytes, std::size_t size);
    void ClearQueuedAudio();
    std::size_t GetQueuedAudioSize();
    // A clip whose samples a script makes: float samples, read block by block (stream) or once.
    bool CreateUserSound(const char* name, int frames, int channels, int frequency, bool threeD, bool stream);
    // Adopts a kit sound made elsewhere (the microphone).
    bool InitWithSound(AudioKitSound* sound);
    WebStreamSource* GetDownload() const { return m_Download; }
    bool IsFedByStream() const { return m_FedByStream; }
    bool IsScriptGenerated() const { return m_ScriptGenerated; }
    // A script clip the kit reads while it plays (else its samples are read once, at creation).
    bool IsScriptStream() const { return m_ScriptStream; }
    std::int64_t LastScriptErrorMs() const { return m_LastScriptErrorMs.load(); }

    bool HasMovie() const { return m_Movie != nullptr; }
    AudioClipMovie* GetMovie() const { return m_Movie; }
    void HandChannelToMovie(const AudioKitChannel& channel)
    {
        if (m_Movie != nullptr)
            m_Movie->SetAudioChannel(channel);
    }

    MORVO_DECLARE_OBJECT_SERIALIZE();

    std::int32_t m_Format = kAudioFormatNone;
    std::int32_t m_Type = kAudioSoundTypeUnknown;
    bool m_3D = true;
    bool m_UseHardware = false;
    std::int32_t m_Stream = kAudioClipDecompressOnLoad;

private:
    struct StreamInstance
    {
        AudioKitSound* sound = nullptr;
        AudioKitChannel channel;
    };

    void TransferOldVersions(SafeBinaryRead& transfer);
    // A clip streamed from disk read from a file that has a streamed resource image stores only
    // the size and offset of its bytes in that image: they become the clip's streamed region. False
    // (nothing read) when the file has no such image.
    bool ReadRegionInStreamedImage(StreamedBinaryRead<false>& transfer);
    bool LoadFeedSound();
public:
    // Kit callbacks of the feeds (the kit calls them on its threads).
    static AudioResult MovieReadCallback(AudioKitSound* sound, void* data, unsigned int sizeBytes);
    static AudioResult ScriptReadCallback(AudioKitSound* sound, void* data, unsigned int sizeBytes);
    static AudioResult ScriptSetPositionCallback(AudioKitSound* sound, int subsound, unsigned int position,
                                                 AudioTimeUnit unit);

private:
    // Another kit sound of the clip for its stream pool.
    AudioKitSound* MakeAnotherSound();
    // A sound of a script-generated clip. Its callbacks find the clip through a registration of
    // the sound (main thread), undone before the clip's sounds are released.
    AudioKitSound* CreateScriptSound();
    void UnregisterScriptSounds();
    AudioKitSound* CreateDownloadSound();
    AudioKitSound* CreateMovieSound();
    void DropDownload();
    // Reads a kit sound's format into the clip.
    void ReadSoundFormat(AudioKitSound& sound);
    // Locks the byte range of frames frames from offset frames; false (logged) when the lock fails.
    bool LockFrames(int frames, int offsetFrames, void** region1, void** region2, unsigned* length1,
                    unsigned* length2);
    int FrameBytes() const { return m_BitsPerSample / 8 * m_Channels; }
    bool IsStreamSound() const;

    dynamic_array<std::uint8_t> m_AudioData;
    int m_Frequency = 0;
    int m_Channels = 0;
    int m_BitsPerSample = 0;
    AudioKitSound* m_Sound = nullptr;
    std::vector<StreamInstance> m_StreamPool;
    EngineString m_StreamedPath;
    std::uint32_t m_StreamedOffset = 0;
    std::uint32_t m_StreamedSize = 0;
    AudioClipMovie* m_Movie = nullptr;
    WebStreamSource* m_Download = nullptr;
    bool m_StreamWhileDownloading = false;
    bool m_FedByStream = false;
    Mutex m_QueueMutex;
    std::vector<std::uint8_t> m_AudioQueue;
    bool m_ScriptGenerated = false;
    bool m_ScriptStream = false;
    int m_ScriptFrames = 0;
    // Script exceptions are logged at most once a second, with the count left out.
    std::atomic<std::int64_t> m_LastScriptErrorMs{-1000000};
    std::atomic<int> m_UnloggedScriptErrors{0};
};

template <typename TransferFunction>
void AudioClip::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    if constexpr (TransferFunction::kIsRemap)
        return;
    transfer.DeclareVersion(4);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (!transfer.StoredVersionIsCurrent())
        {
            TransferOldVersions(transfer);
            return;
        }
    }
    transfer.Transfer(m_Format, "m_Format", 16);
    transfer.Transfer(m_Type, "m_Type", 16);
    transfer.Transfer(m_3D, "m_3D", 16);
    transfer.Transfer(m_UseHardware, "m_UseHardware", 16);
    transfer.Align();
    transfer.Transfer(m_Stream, "m_Stream", 16);
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead<false>>)
    {
        if (m_Stream == kAudioClipStreamFromDisk && ReadRegionInStreamedImage(transfer))
        {
            transfer.Align();
            return;
        }
    }
    transfer.Transfer(m_AudioData, "m_AudioData");
    transfer.Align();
}
