/*
 * Turns a clip's source, which is encoded bytes, a region of a file, a download, a movie or a
 * script, into kit sounds, and hands out channels that play them. Loading runs through LoadSound,
 * which derives the mode and creation info from the clip's fields and then reads the real format
 * back from the kit. Decoded samples share one sound, while streams keep a pool with one sound per
 * simultaneous playback. Encoded bytes are dropped once the kit holds decoded samples, so a reload
 * may have to reread the clip from its file. SetData and GetData convert between floats and the
 * locked sound memory.
 */
#include "Runtime/Audio/AudioClip.h"

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/SerializedFile.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr std::uint32_t kClipBaseMode =
    kAudioMode3DCustomRolloff | kAudioModeMpegSearch | kAudioModeSoftware | kAudioModeLoopNormal;

// Types the kit keeps compressed in memory when asked to; every other type (Ogg Vorbis among them)
// becomes a stream over the bytes instead.
bool KeepsCompressedSample(int type)
{
    switch (type)
    {
    case kAudioSoundTypeAIFF:
    case kAudioSoundTypeIT:
    case kAudioSoundTypeMOD:
    case kAudioSoundTypeMPEG:
    case kAudioSoundTypeS3M:
    case kAudioSoundTypeWAV:
    case kAudioSoundTypeXM:
    case kAudioSoundTypeXMA: return true;
    default: return false;
    }
}

// MPEG files and tracker modules need not state their exact length up front, so GetMode asks the
// kit for accurate timing on these types.
bool NeedsAccurateTime(int type)
{
    return type == kAudioSoundTypeIT || type == kAudioSoundTypeMOD || type == kAudioSoundTypeMPEG ||
           type == kAudioSoundTypeS3M || type == kAudioSoundTypeXM;
}

// WAV headers are little-endian, so bytes are placed by shifting, whatever the machine's own
// order: 44100 (0xAC44) becomes 44 AC.
void PutLittle16(dynamic_array<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    out[at] = std::uint8_t(value);
    out[at + 1] = std::uint8_t(value >> 8);
}

void PutLittle32(dynamic_array<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// Samples at or beyond full scale do not fit the integer formats: they are held at the largest
// value of the format (NaN becomes silence) instead of wrapping to the other sign.
template <typename Integer>
Integer ToInteger(float sample, double scale)
{
    if (std::isnan(sample))
        return 0;
    // The work is done in double because float cannot hold 2147483647 exactly. For 16 bits, 1.0
    // scales to 32768 and is held at 32767, -1.0 gives exactly -32768, and fractions are cut
    // towards zero.
    const double scaled = double(sample) * scale;
    const double high = double(std::numeric_limits<Integer>::max());
    const double low = double(std::numeric_limits<Integer>::min());
    return Integer(std::clamp(std::trunc(scaled), low, high));
}

// No built-in type has 24-bit limits, so the bounds are written out. The result fits the low three
// bytes of the integer.
std::int32_t ToInt24(float sample)
{
    if (std::isnan(sample))
        return 0;
    return std::int32_t(std::clamp(std::trunc(double(sample) * 8388608.0), -8388608.0, 8388607.0));
}

// Converts count samples of a format from floats into bytes; false for a format without a conversion.
// One loop per format: the format is chosen once, not per sample.
bool WriteSamples(int format, const float* from, std::uint8_t* to, std::size_t count)
{
    switch (format)
    {
    case kAudioFormatPCM8:
        // The 8-bit format is signed here, and the byte carries the two's complement pattern: -0.5
        // becomes -64, stored as 192.
        for (std::size_t i = 0; i < count; ++i)
            to[i] = std::uint8_t(ToInteger<std::int8_t>(from[i], 128.0));
        return true;
    case kAudioFormatPCM16:
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::int16_t value = ToInteger<std::int16_t>(from[i], 32768.0);
            // memcpy puts no alignment demand on the destination, which is a plain byte pointer.
            std::memcpy(to + i * 2, &value, 2);
        }
        return true;
    case kAudioFormatPCM24:
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::int32_t value = ToInt24(from[i]);
            // The low byte goes first: -1.0 becomes -8388608 and is stored as 00 00 80.
            to[i * 3] = std::uint8_t(value);
            to[i * 3 + 1] = std::uint8_t(value >> 8);
            to[i * 3 + 2] = std::uint8_t(value >> 16);
        }
        return true;
    case kAudioFormatPCM32:
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::int32_t value = ToInteger<std::int32_t>(from[i], 2147483648.0);
            std::memcpy(to + i * 4, &value, 4);
        }
        return true;
    case kAudioFormatPCMFloat:
        // Floats beyond full scale are kept; non-finite ones would stay in every filter and reverb
        // the clip plays through, and become silence as a script reader's do.
        for (std::size_t i = 0; i < count; ++i)
        {
            const float value = std::isfinite(from[i]) ? from[i] : 0.0f;
            std::memcpy(to + i * 4, &value, 4);
        }
        return true;
    // Nothing has been written at this point; SetData turns the false into an error message.
    default: return false;
    }
}

// The reverse of WriteSamples, with the same scales: 16-bit -32768 reads as -1.0 and 32767 as just
// under 1.0. The count is in single samples, not frames, and the target must have room for all of
// them.
bool ReadSamples(int format, const std::uint8_t* from, float* to, std::size_t count)
{
    switch (format)
    {
    case kAudioFormatPCM8:
        for (std::size_t i = 0; i < count; ++i)
            to[i] = float(std::int8_t(from[i])) / 128.0f;
        return true;
    case kAudioFormatPCM16:
        for (std::size_t i = 0; i < count; ++i)
        {
            std::int16_t value;
            std::memcpy(&value, from + i * 2, 2);
            to[i] = float(value) / 32768.0f;
        }
        return true;
    case kAudioFormatPCM24:
        for (std::size_t i = 0; i < count; ++i)
        {
            // Only the top byte is read as signed, which extends the sign over the whole integer:
            // FF FF FF gives 255, 65280 and -65536, which combine to -1.
            const std::int32_t value = std::int32_t(from[i * 3]) | (std::int32_t(from[i * 3 + 1]) << 8) |
                                       (std::int32_t(std::int8_t(from[i * 3 + 2])) << 16);
            to[i] = float(value) / 8388608.0f;
        }
        return true;
    case kAudioFormatPCM32:
        for (std::size_t i = 0; i < count; ++i)
        {
            std::int32_t value;
            std::memcpy(&value, from + i * 4, 4);
            to[i] = float(double(value) / 2147483648.0);
        }
        return true;
    case kAudioFormatPCMFloat: std::memcpy(to, from, count * 4); return true;
    default: return false;
    }
}

// The clip objects stay alive and keep their source fields, from which ReloadAllClips makes new
// sounds.
void ReleaseAllClipSounds()
{
    dynamic_array<Object*> clips(kMemAudio);
    Object::FindAllDerivedObjectPointers(ClassID::AudioClip, &clips, true);
    for (Object* clip : clips)
        static_cast<AudioClip*>(clip)->ReleaseSounds();
}

void ReloadAllClips()
{
    dynamic_array<std::int32_t> ids(kMemAudio);
    {
        // The pointers live only in this block. Instance IDs are what the reload loop may carry
        // across the rereads.
        dynamic_array<Object*> clips(kMemAudio);
        Object::FindAllDerivedObjectPointers(ClassID::AudioClip, &clips, true);
        for (Object* clip : clips)
            ids.push_back(clip->GetInstanceID());
    }
    // Rereading a clip from its file may create or destroy objects: look each one up again.
    for (std::int32_t id : ids)
    {
        Object* clip = FindObjectByInstanceID(id);
        if (clip != nullptr && clip->IsDerivedFromClass(ClassID::AudioClip))
            static_cast<AudioClip*>(clip)->Reload();
    }
}
} // namespace

// The same object is used for adding and removing, so both calls name the same pair of hooks.
static const AudioSystemReloadHooks kAudioClipReloadHooks{&ReleaseAllClipSounds, &ReloadAllClips};

// Clips release their sounds when the kit closes and load again after it restarts.
void AudioClip::InitializeClass()
{
    AddAudioSystemReloadHooks(kAudioClipReloadHooks);
}

void AudioClip::CleanupClass()
{
    RemoveAudioSystemReloadHooks(kAudioClipReloadHooks);
}

// Checks the first Ogg page for a Vorbis identification packet. The packet starts at byte 28,
// after a 27-byte page header and a one-entry segment table. Its channel count follows the type
// byte, the six letters and a 4-byte version, at 28 + 11 = 39, hence the minimum of 40 bytes.
bool IsOggVorbisHeader(const std::uint8_t* bytes, std::size_t size, int* channels)
{
    if (bytes == nullptr || size < 40)
        return false;
    if (std::memcmp(bytes, "OggS", 4) != 0 || bytes[4] != 0)
        return false;
    // The first page must carry the begin-of-stream flag (2) and neither the continued (1) nor the
    // end-of-stream flag (4): 2 passes, while 3 and 6 fail.
    if ((bytes[5] & 0x02) == 0 || (bytes[5] & 0x05) != 0)
        return false;
    if (bytes[28] != 1 || std::memcmp(bytes + 29, "vorbis", 6) != 0)
        return false;
    // The count is written on success only, so a caller's default survives a failed check.
    if (channels != nullptr)
        *channels = bytes[39];
    return true;
}

// Puts a 44-byte PCM header before the samples. For 1000 bytes of mono 16-bit sound at 44100 Hz it
// states a RIFF size of 1036, a block of 2 bytes, 88200 bytes per second and 1000 bytes of data.
dynamic_array<std::uint8_t> WrapSamplesInWav(const std::uint8_t* samples, std::size_t size, int channels,
                                             int frequency, int bits)
{
    dynamic_array<std::uint8_t> wav(kMemAudio);
    // The buffer starts uninitialized, so the writes below must cover the 44 header bytes without
    // a gap.
    wav.resize_uninitialized(44 + size);
    const std::uint32_t blockAlign = std::uint32_t(channels * bits / 8);
    std::memcpy(&wav[0], "RIFF", 4);
    PutLittle32(wav, 4, std::uint32_t(36 + size));
    std::memcpy(&wav[8], "WAVEfmt ", 8);
    // The format chunk is 16 bytes long, and the format tag 1 that follows means plain PCM.
    PutLittle32(wav, 16, 16);
    PutLittle16(wav, 20, 1);
    PutLittle16(wav, 22, std::uint32_t(channels));
    PutLittle32(wav, 24, std::uint32_t(frequency));
    PutLittle32(wav, 28, std::uint32_t(frequency) * blockAlign);
    PutLittle16(wav, 32, blockAlign);
    PutLittle16(wav, 34, std::uint32_t(bits));
    std::memcpy(&wav[36], "data", 4);
    PutLittle32(wav, 40, std::uint32_t(size));
    if (size > 0)
        std::memcpy(&wav[44], samples, size);
    return wav;
}

AudioClip::AudioClip(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode), m_AudioData(kMemAudioData)
{
}

// The sounds go before the download, since a download clip's sounds are made to read from it.
AudioClip::~AudioClip()
{
    ReleaseSounds();
    DropDownload();
}

// Reads the layouts of older versions into today's fields. Up to version 2 a single code stood for
// format, type and channels, and the samples were headerless; later layouts store the fields
// separately. Both end by turning the old decompress flag into a load type. The sound itself is
// not made here.
void AudioClip::TransferOldVersions(SafeBinaryRead& transfer)
{
    bool decompressOnLoad = true;
    if (transfer.StoredVersionIsAtMost(2))
    {
        std::int32_t oldCode = 0;
        std::int32_t frequency = 0;
        std::uint32_t size = 0;
        transfer.Transfer(oldCode, "m_Format");
        // Version 1 stored the frequency under a shorter field name.
        transfer.Transfer(frequency, transfer.StoredVersionIs(1) ? "m_Freq" : "m_Frequency");
        transfer.Transfer(size, "m_Size");
        dynamic_array<std::uint8_t> samples(kMemAudioData);
        transfer.TransferTypelessData(samples, "audio data");
        transfer.Transfer(decompressOnLoad, "m_DecompressOnLoad");
        // (format, type, channels) of the old codes; 5 is Ogg Vorbis, whose header names the channels.
        static const int kOldCodes[5][3] = {{kAudioFormatNone, kAudioSoundTypeUnknown, 2},
                                            {kAudioFormatPCM8, kAudioSoundTypeRaw, 1},
                                            {kAudioFormatPCM16, kAudioSoundTypeRaw, 1},
                                            {kAudioFormatPCM8, kAudioSoundTypeRaw, 2},
                                            {kAudioFormatPCM16, kAudioSoundTypeRaw, 2}};
        int channels = 2;
        if (oldCode == 5)
        {
            m_Format = kAudioFormatPCM16;
            m_Type = kAudioSoundTypeOggVorbis;
            // A header that cannot be read falls back to two channels, which makes the clip 2D
            // below.
            if (!IsOggVorbisHeader(samples.data(), samples.size(), &channels))
                channels = 2;
        }
        else if (oldCode >= 0 && oldCode < 5)
        {
            m_Format = kOldCodes[oldCode][0];
            m_Type = kOldCodes[oldCode][1];
            channels = kOldCodes[oldCode][2];
        }
        else
        {
            // The data is dropped as well, so LoadSound finds no source in it and the clip stays
            // silent. The early return means the load type has to be set here.
            ErrorStringObject(FormatString("Audio clip '%s' has a stored format code %d that no version knows",
                                           GetName(), oldCode),
                              GetInstanceID());
            m_Format = kAudioFormatNone;
            m_Type = kAudioSoundTypeUnknown;
            m_AudioData.clear();
            m_Stream = kAudioClipDecompressOnLoad;
            return;
        }
        // The samples arrive as untyped bytes, so 16-bit values from a file of the other byte
        // order are swapped by hand: 12 34 becomes 34 12. Ogg data has a fixed byte order and
        // 8-bit samples have none. An odd last byte is left as it is.
        if (transfer.ConvertsEndianness() && m_Type != kAudioSoundTypeOggVorbis && m_Format == kAudioFormatPCM16)
        {
            for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
                std::swap(samples[i], samples[i + 1]);
        }
        // The old layouts store no 3D flag: mono clips become 3D and stereo clips 2D.
        m_3D = channels == 1;
        if (oldCode == 5)
            m_AudioData = std::move(samples);
        else
        {
            // The WAV header states the samples' own width, so 8-bit data plays as 8-bit.
            const int bits = m_Format == kAudioFormatPCM8 ? 8 : 16;
            // The header carries channels, frequency and width along with the samples, so the clip
            // can take the same path as any other sound file in memory.
            m_AudioData = WrapSamplesInWav(samples.data(), samples.size(), channels, frequency, bits);
            m_Format = bits == 8 ? kAudioFormatPCM8 : kAudioFormatPCM16;
            m_Type = kAudioSoundTypeWAV;
        }
    }
    else
    {
        transfer.Transfer(m_Format, "m_Format");
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_3D, "m_3D");
        transfer.Transfer(m_AudioData, "m_AudioData");
        transfer.Transfer(decompressOnLoad, "m_DecompressOnLoad");
    }
    m_Stream = decompressOnLoad ? kAudioClipDecompressOnLoad : kAudioClipCompressedInMemory;
}

// Derives the kit mode from where the sound comes from, tested in a fixed order: feed, script,
// file region, then bytes in memory. With compressed-in-memory loading, an MPEG clip becomes a
// compressed sample and an Ogg Vorbis clip a stream over its bytes. With decompress-on-load
// neither flag is set, and LoadSound takes that as a decoded sample.
std::uint32_t AudioClip::GetMode() const
{
    std::uint32_t mode = kClipBaseMode | (m_3D ? kAudioMode3D : kAudioMode2D);
    if (m_FedByStream)
        mode |= kAudioModeCreateStream;
    else if (m_ScriptGenerated)
        mode |= kAudioModeOpenUser | (m_ScriptStream ? kAudioModeCreateStream : 0u);
    else if (!m_StreamedPath.empty())
        mode |= kAudioModeCreateStream;
    else
    {
        mode |= kAudioModeOpenMemory;
        if (m_Stream == kAudioClipCompressedInMemory)
            mode |= KeepsCompressedSample(m_Type) ? kAudioModeCreateCompressedSample : kAudioModeCreateStream;
    }
    if (NeedsAccurateTime(m_Type))
        mode |= kAudioModeAccurateTime;
    return mode;
}

// Describes the source to the kit. The length is in bytes and is replaced below for scripts and
// file regions, whose data is not in m_AudioData.
void AudioClip::FillCreateInfo(AudioCreateSoundExInfo& info) const
{
    std::memset(&info, 0, sizeof(info));
    info.cbsize = int(sizeof(info));
    info.length = unsigned(m_AudioData.size());
    info.numchannels = m_Channels;
    info.defaultfrequency = m_Frequency;
    info.format = m_Format;
    info.suggestedsoundtype = m_Type;
    // The sound carries its clip along, so code that has only the kit's sound can get back to the
    // clip.
    info.userdata = const_cast<AudioClip*>(this);
    if (m_ScriptGenerated)
    {
        // Script samples are 4-byte floats: 2 channels of 44100 frames make 352800 bytes.
        info.length = unsigned(std::uint64_t(m_Channels) * std::uint64_t(m_ScriptFrames) * 4u);
        info.pcmreadcallback = &AudioClip::ScriptReadCallback;
        info.pcmsetposcallback = &AudioClip::ScriptSetPositionCallback;
    }
    else if (!m_StreamedPath.empty())
    {
        info.length = m_StreamedSize;
        info.fileoffset = m_StreamedOffset;
    }
}

// Asks the existing sound instead of GetMode, so the answer describes what the kit really made. No
// sound, or a failed query, counts as not streamed.
bool AudioClip::IsStreamSound() const
{
    std::uint32_t mode = 0;
    return m_Sound != nullptr && m_Sound->GetMode(&mode) == kAudioOK && (mode & kAudioModeCreateStream) != 0;
}

// The kit's view of the opened sound replaces the stored values, and each query that fails leaves
// its fields as they were. SetData and GetData depend on the format, width and channel count read
// here.
void AudioClip::ReadSoundFormat(AudioKitSound& sound)
{
    int type = 0, format = 0, channels = 0, bits = 0;
    if (sound.GetFormat(&type, &format, &channels, &bits) == kAudioOK)
    {
        m_Format = format;
        m_BitsPerSample = bits;
        m_Channels = channels;
        // A known type is kept, because GetMode bases its choice of flags on it.
        if (m_Type == kAudioSoundTypeUnknown)
            m_Type = type;
    }
    float frequency = 0.0f;
    if (sound.GetDefaults(&frequency, nullptr) == kAudioOK)
        m_Frequency = int(frequency);
    std::uint32_t mode = 0;
    if (sound.GetMode(&mode) == kAudioOK)
        m_3D = (mode & kAudioMode3D) != 0;
}

// Replaces the clip's sound with a new one; on false the clip has none. The old sounds are
// released first, even if the new one then cannot be made. A failed attempt keeps the source data,
// so IsReadyToPlay can try again.
bool AudioClip::LoadSound()
{
    ReleaseSounds();
    AudioManager* manager = AudioManager::Get();
    if (manager == nullptr)
        return false;
    const std::uint32_t mode = GetMode();
    if (m_Download != nullptr || m_Movie != nullptr || m_ScriptGenerated)
    {
        if (!LoadFeedSound())
            return false;
    }
    AudioCreateSoundExInfo info;
    FillCreateInfo(info);
    if (m_Sound != nullptr)
    {
        // Made by a feed above.
    }
    else if (!m_StreamedPath.empty())
        m_Sound = manager->CreateSound(m_StreamedPath.CStr(), &info, mode);
    else if (!m_AudioData.empty())
    {
        m_Sound = manager->CreateSound(m_AudioData.data(), &info, mode);
        // The kit holds the decoded samples of a sample; the file bytes are read again on reload.
        if (m_Sound != nullptr && (mode & kAudioModeCreateStream) == 0)
            m_AudioData.clear();
    }
    if (m_Sound == nullptr)
        return false;
    // The first sound becomes the first pool entry, with no channel yet. Clips streamed while
    // downloading stay out, since CreateChannel gives them a new sound for each playback.
    if ((mode & kAudioModeCreateStream) != 0 && !m_UseHardware && !m_StreamWhileDownloading)
        m_StreamPool.push_back(StreamInstance{m_Sound, AudioKitChannel()});
    ReadSoundFormat(*m_Sound);
    return true;
}

// Opens one more sound on the same source for the stream pool, without touching m_Sound. The
// caller takes it over, and ReleaseSounds releases it with its pool entry. It returns null when
// the source is gone.
AudioKitSound* AudioClip::MakeAnotherSound()
{
    AudioManager* manager = AudioManager::Get();
    if (manager == nullptr)
        return nullptr;
    if (m_Download != nullptr)
        return CreateDownloadSound();
    if (m_Movie != nullptr)
        return CreateMovieSound();
    AudioCreateSoundExInfo info;
    FillCreateInfo(info);
    if (m_ScriptGenerated)
        return CreateScriptSound();
    if (!m_StreamedPath.empty())
        return manager->CreateSound(m_StreamedPath.CStr(), &info, GetMode());
    return m_AudioData.empty() ? nullptr : manager->CreateSound(m_AudioData.data(), &info, GetMode());
}

// Leaves the clip without sounds but keeps its source fields, so LoadSound can follow at once.
// Pooled channels are stopped before their sounds are released.
void AudioClip::ReleaseSounds()
{
    UnregisterScriptSounds();
    for (StreamInstance& instance : m_StreamPool)
    {
        if (!instance.channel.IsNull())
            instance.channel.Stop();
        // m_Sound can also be a pool entry; it is skipped here and released once, after the loop.
        if (instance.sound != nullptr && instance.sound != m_Sound)
            instance.sound->Release();
    }
    m_StreamPool.clear();
    if (m_Sound != nullptr)
        m_Sound->Release();
    m_Sound = nullptr;
}

void AudioClip::Reload()
{
    // Any of these sources is enough to make the sound again. If none is left, the bytes were
    // dropped after decoding and only the file has them. A clip that is not persistent then stays
    // without a sound.
    if (!m_AudioData.empty() || !m_StreamedPath.empty() || m_Download != nullptr || m_Movie != nullptr ||
        m_ScriptGenerated)
    {
        LoadSound();
        return;
    }
    if (IsPersistent())
        GetPersistentObjectManager().RereadObjectFromFile(*this);
}

bool AudioClip::IsReadyToPlay()
{
    // A download or movie that cannot make its sound yet is tried again at each ask.
    return m_Sound != nullptr || LoadSound();
}

void AudioClip::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    // The loading thread made the sound already (ThreadAwake).
    if ((awakeMode & 2) == 0 || m_Sound == nullptr)
        LoadSound();
}

void AudioClip::ThreadAwake()
{
    LoadSound();
}

// Starts a playback and returns its channel, or a null channel without a manager or a sound. It
// does not load anything itself; IsReadyToPlay does that.
AudioKitChannel AudioClip::CreateChannel()
{
    AudioManager* manager = AudioManager::Get();
    if (manager == nullptr || m_Sound == nullptr)
        return AudioKitChannel();
    AudioKitChannel channel;
    if (m_StreamWhileDownloading)
    {
        // Each playback reads the download from its start through a sound of its own.
        AudioKitSound* fresh = CreateDownloadSound();
        // The new sound is made before the old one is released, so a failure leaves m_Sound valid.
        if (fresh == nullptr)
            return AudioKitChannel();
        m_Sound->Release();
        m_Sound = fresh;
        channel = manager->PlaySound(m_Sound, true);
    }
    else if (m_StreamPool.empty())
        channel = manager->PlaySound(m_Sound, true);
    else
    {
        // A stream has one read position, so it cannot serve two playbacks at once. Two
        // overlapping plays use two entries; a third, started after one of them has ended, reuses
        // that entry instead of opening another stream.
        StreamInstance* free = nullptr;
        for (StreamInstance& instance : m_StreamPool)
        {
            bool playing = false, paused = false;
            const bool live = !instance.channel.IsNull() && instance.channel.IsPlaying(&playing) == kAudioOK &&
                              instance.channel.GetPaused(&paused) == kAudioOK;
            // A channel that is null or no longer answers leaves its entry free. A paused one
            // keeps its entry, so that it can resume where it stopped.
            if (!live || (!playing && !paused))
            {
                // A source still holding the channel lets it go before the sound plays again.
                if (live)
                {
                    if (AudioSource* holder = GetAudioSourceFromChannel(instance.channel))
                        holder->ReleaseChannel(instance.channel);
                }
                free = &instance;
                break;
            }
        }
        if (free == nullptr)
        {
            AudioKitSound* sound = MakeAnotherSound();
            if (sound == nullptr)
                return AudioKitChannel();
            m_StreamPool.push_back(StreamInstance{sound, AudioKitChannel()});
            // The pointer is taken after the push, which may move the entries to new memory.
            free = &m_StreamPool.back();
        }
        channel = manager->PlaySound(free->sound, true);
        // The entry remembers its channel, so the next search sees it as busy and ReleaseSounds
        // can stop it.
        free->channel = channel;
    }
    // The clip's own 3D setting is applied to each new channel.
    if (!channel.IsNull())
        channel.SetMode(m_3D ? kAudioMode3D : kAudioMode2D);
    return channel;
}

// A movie answers with its own duration, even before it has a sound. Otherwise the kit's
// milliseconds are turned into seconds, 2500 giving 2.5, and a missing sound or failed query gives
// 0.
float AudioClip::GetLength() const
{
    if (m_Movie != nullptr)
        return float(m_Movie->GetDuration());
    unsigned milliseconds = 0;
    if (m_Sound == nullptr || m_Sound->GetLength(&milliseconds, kAudioTimeUnitMS) != kAudioOK)
        return 0.0f;
    return float(milliseconds) / 1000.0f;
}

int AudioClip::GetSampleCount() const
{
    if (m_Movie != nullptr)
    {
        const double duration = m_Movie->GetDuration();
        const double samples = double(m_Frequency) * duration * double(m_Channels);
        // The limit is applied while the value is still a double, because converting one beyond
        // the int range is undefined. A negative duration counts as no samples.
        return duration >= 0.0 ? int(std::min(samples, double(std::numeric_limits<int>::max()))) : 0;
    }
    unsigned frames = 0;
    if (m_Sound == nullptr || m_Sound->GetLength(&frames, kAudioTimeUnitPCM) != kAudioOK)
        return 0;
    // Capped so that a very long sound does not turn into a negative count.
    return int(std::min<unsigned>(frames, unsigned(std::numeric_limits<int>::max())));
}

void AudioClip::Set3D(bool threeD)
{
    m_3D = threeD;
    const std::uint32_t mode = threeD ? kAudioMode3D : kAudioMode2D;
    if (m_Sound != nullptr)
        m_Sound->SetMode(mode);
    // Channels already playing have a mode of their own, so changing the sound does not reach
    // them.
    for (StreamInstance& instance : m_StreamPool)
    {
        if (!instance.channel.IsNull())
            instance.channel.SetMode(mode);
    }
}

// Locks a range given in frames as a range in bytes: with 4-byte frames, 100 frames at offset 50
// are 400 bytes at 200. The caller must have checked that there is a sound and that both numbers
// are not negative. After true it must unlock the same regions; after false nothing is locked.
bool AudioClip::LockFrames(int frames, int offsetFrames, void** region1, void** region2, unsigned* length1,
                           unsigned* length2)
{
    const std::uint64_t frameBytes = std::uint64_t(FrameBytes());
    const std::uint64_t offset = std::uint64_t(offsetFrames) * frameBytes;
    const std::uint64_t length = std::uint64_t(frames) * frameBytes;
    // The kit takes 32-bit byte counts, so the 64-bit products are checked before they are
    // narrowed. A frame size of zero means that no usable format is known.
    if (frameBytes == 0 || offset > std::numeric_limits<unsigned>::max() ||
        length > std::numeric_limits<unsigned>::max())
        return false;
    const AudioResult result = m_Sound->Lock(unsigned(offset), unsigned(length), region1, region2, length1, length2);
    if (result != kAudioOK)
    {
        ErrorString(EngineString(AudioKitErrorString(result)));
        return false;
    }
    return true;
}

// Writes floats into the sound, starting at a frame offset, and cuts off what would pass the end.
// The data must hold frames times channels values. Streams are refused.
bool AudioClip::SetData(const float* data, int frames, int offsetFrames)
{
    if (m_Sound == nullptr || data == nullptr)
        return false;
    if (IsStreamSound())
    {
        ErrorStringObject("Cannot set data on streamed sample", GetInstanceID());
        return false;
    }
    const int count = GetSampleCount();
    // Script offsets and counts never reach outside the sound.
    if (frames <= 0 || offsetFrames < 0 || offsetFrames >= count)
        return false;
    // The sum is made in 64 bits, so large script values cannot overflow. With 1000 frames,
    // writing 300 at offset 900 discards 200 and writes 100.
    if (std::int64_t(offsetFrames) + frames > count)
    {
        const int discarded = int(std::int64_t(offsetFrames) + frames - count);
        ReportLogEntry(FormatString("Data too long to fit the audioclip: %s. %i sample(s) discarded", GetName(),
                                    discarded),
                       0, __FILE__, __LINE__, kLogModeScriptWarning, GetInstanceID());
        frames = count - offsetFrames;
    }
    void* region1 = nullptr;
    void* region2 = nullptr;
    unsigned length1 = 0, length2 = 0;
    if (!LockFrames(frames, offsetFrames, &region1, &region2, &length1, &length2))
        return false;
    const std::size_t sampleBytes = std::size_t(m_BitsPerSample / 8);
    const std::size_t available = std::size_t(frames) * std::size_t(m_Channels);
    // From here counts are single samples across all channels. The limit keeps the reading inside
    // the caller's data, even if the locked region is larger than asked for.
    const std::size_t first = std::min<std::size_t>(length1 / sampleBytes, available);
    bool converted = WriteSamples(m_Format, data, static_cast<std::uint8_t*>(region1), first);
    if (converted && region2 != nullptr)
    {
        const std::size_t second = std::min<std::size_t>(length2 / sampleBytes, available - first);
        // The second region goes on in the data where the first one ended.
        converted = WriteSamples(m_Format, data + first, static_cast<std::uint8_t*>(region2), second);
    }
    // The unlock comes before the result is looked at, so a failed conversion does not leave the
    // sound locked.
    m_Sound->Unlock(region1, region2, length1, length2);
    if (!converted)
        ErrorString("Conversion from this format NOT supported");
    return converted;
}

// Reads samples from the sound as floats, and refuses streams as SetData does. The count is
// limited to the whole length, not to what remains after the offset. If the kit then answers with
// two regions, their samples are placed one after the other in data.
bool AudioClip::GetData(float* data, int frames, int offsetFrames)
{
    if (m_Sound == nullptr || data == nullptr)
        return false;
    if (IsStreamSound())
    {
        ErrorStringObject("Cannot get data from streamed sample", GetInstanceID());
        return false;
    }
    const int count = GetSampleCount();
    if (frames <= 0 || offsetFrames < 0 || offsetFrames >= count)
        return false;
    if (frames > count)
    {
        ReportLogEntry(FormatString("Data longer than the AudioClip: %s. %i sample(s) copied", GetName(), count), 0,
                       __FILE__, __LINE__, kLogModeScriptWarning, GetInstanceID());
        frames = count;
    }
    void* region1 = nullptr;
    void* region2 = nullptr;
    unsigned length1 = 0, length2 = 0;
    if (!LockFrames(frames, offsetFrames, &region1, &region2, &length1, &length2))
        return false;
    const std::size_t sampleBytes = std::size_t(m_BitsPerSample / 8);
    const std::size_t requested = std::size_t(frames) * std::size_t(FrameBytes());
    bool converted = false;
    // The caller's array is taken to hold just the requested samples. When the two regions
    // together bring more, nothing is copied, the surplus is reported and the result is false.
    if (region2 != nullptr && std::size_t(length1) + length2 > requested)
        ReportLogEntry(FormatString("Array can not hold the number of samples (%d)",
                                    int((std::size_t(length1) + length2 - requested) / sampleBytes)),
                       0, __FILE__, __LINE__, kLogModeScriptWarning, GetInstanceID());
    else
    {
        const std::size_t first = length1 / sampleBytes;
        converted = ReadSamples(m_Format, static_cast<std::uint8_t*>(region1), data, first);
        if (converted && region2 != nullptr)
            converted = ReadSamples(m_Format, static_cast<std::uint8_t*>(region2), data + first, length2 / sampleBytes);
        if (!converted)
            ErrorString("Conversion from this format NOT supported");
    }
    m_Sound->Unlock(region1, region2, length1, length2);
    return converted;
}

// Copies the bytes, so the caller may free its own afterwards. The fields are set before
// LoadSound, which derives the mode and creation info from them. After a success that is not a
// stream, the copy is dropped again.
bool AudioClip::InitWithData(const std::uint8_t* bytes, std::size_t size, bool threeD, bool useHardware,
                             int loadType, int type, int format)
{
    m_AudioData.assign(bytes, bytes + size);
    m_3D = threeD;
    m_UseHardware = useHardware;
    m_Stream = loadType;
    m_Type = type;
    m_Format = format;
    return LoadSound();
}

// Takes the audio data as a place in the streamed resource image instead of loading it. False
// means that no such image can be used, and the clip's fields are then unchanged.
bool AudioClip::ReadRegionInStreamedImage(StreamedBinaryRead<false>& transfer)
{
    const ResourceImage* image = transfer.GetResourceImage(kResourceImageStreamed);
    if (image == nullptr || image->path.empty() || !transfer.UseResourceImage(kResourceImageStreamed))
        return false;
    // Only the stored size and offset are read (the reader checks them against the image's size);
    // the kit streams the bytes from the image itself.
    std::vector<std::uint8_t> unread;
    transfer.Transfer(unread, "m_AudioData");
    m_AudioData.clear();
    // A size of zero clears the region, so no earlier path stays behind and the clip has no file
    // to stream from.
    const std::int32_t size = transfer.LastResourceCount();
    if (size > 0)
        SetStreamedRegion(image->path.CStr(), std::uint32_t(transfer.LastResourceOffset()), std::uint32_t(size));
    else
        SetStreamedRegion("", 0, 0);
    return true;
}

// Records where the kit finds the bytes; LoadSound must follow before the clip can play. A null
// path is stored as empty, which the other methods read as not streamed from a file.
void AudioClip::SetStreamedRegion(const char* path, std::uint32_t offset, std::uint32_t size)
{
    m_StreamedPath = path != nullptr ? path : "";
    m_StreamedOffset = offset;
    m_StreamedSize = size;
    m_Stream = kAudioClipStreamFromDisk;
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioClip)
