// Clips fed from elsewhere than their stored bytes: a download the kit reads while it arrives or
// after it finished, a movie's sound track pushed into the clip's queue, a script that makes the
// samples, and a kit sound made by someone else.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
AudioDownloadCell g_DownloadCell;
AudioClipScriptCallbacks g_ScriptCallbacks;
// The sounds of script-generated clips and their clips. The kit runs a stream's callbacks on its
// mixing thread without its lock, so the main thread may destroy the clip meanwhile: off the main
// thread a callback finds its clip here, under this lock, and never holds it across the script.
Mutex g_ScriptSoundsMutex;
std::unordered_map<const AudioKitSound*, AudioClip*> g_ScriptSounds;

// The clip whose sound this thread is making (and its instance ID): a sample is read whole while it
// is made, before its sound is registered.
thread_local AudioClip* t_ClipMakingItsSound = nullptr;
thread_local std::int32_t t_ClipMakingItsSoundID = 0;

// The clip of a script sound, held (under the registration's lock) for what a callback reads or
// counts of it; null when the clip is gone. A sound being made on this thread is its clip's, as long
// as that clip lives (its reader may destroy it).
class ScriptClipAccess
{
public:
    explicit ScriptClipAccess(AudioKitSound* sound)
    {
        g_ScriptSoundsMutex.Lock();
        const auto found = g_ScriptSounds.find(sound);
        if (found != g_ScriptSounds.end())
        {
            clip = found->second;
            m_Locked = true;
            return;
        }
        g_ScriptSoundsMutex.Unlock();
        // A sound being made is read on the making thread, the one that may destroy its clip then.
        if (t_ClipMakingItsSound != nullptr && FindObjectByInstanceID(t_ClipMakingItsSoundID) == t_ClipMakingItsSound)
            clip = t_ClipMakingItsSound;
    }
    ~ScriptClipAccess()
    {
        if (m_Locked)
            g_ScriptSoundsMutex.Unlock();
    }
    ScriptClipAccess(const ScriptClipAccess&) = delete;
    ScriptClipAccess& operator=(const ScriptClipAccess&) = delete;

    AudioClip* clip = nullptr;

private:
    bool m_Locked = false;
};

// Marks the clip whose sound this thread makes for the length of the making.
class MakingScriptSound
{
public:
    explicit MakingScriptSound(AudioClip* clip)
        : m_OuterClip(std::exchange(t_ClipMakingItsSound, clip)),
          m_OuterID(std::exchange(t_ClipMakingItsSoundID, clip->GetInstanceID()))
    {
    }
    ~MakingScriptSound()
    {
        t_ClipMakingItsSound = m_OuterClip;
        t_ClipMakingItsSoundID = m_OuterID;
    }
    MakingScriptSound(const MakingScriptSound&) = delete;
    MakingScriptSound& operator=(const MakingScriptSound&) = delete;

private:
    AudioClip* m_OuterClip;
    std::int32_t m_OuterID;
};

constexpr std::size_t kAudioQueueLimit = 65535;
constexpr std::size_t kAudioQueueReserve = 65536;

// The kit's handle over a download: where it reads and how big it expects the file to be (0: not
// known, then only the bytes downloaded bound a seek).
struct DownloadFile
{
    WebStreamSource* download;
    std::uint32_t position;
    std::uint32_t estimatedSize;
};

class DownloadLock
{
public:
    explicit DownloadLock(WebStreamSource* download) : m_Download(download)
    {
        if (g_DownloadCell.lock != nullptr)
            g_DownloadCell.lock(m_Download);
    }
    ~DownloadLock()
    {
        if (g_DownloadCell.unlock != nullptr)
            g_DownloadCell.unlock(m_Download);
    }
    DownloadLock(const DownloadLock&) = delete;
    DownloadLock& operator=(const DownloadLock&) = delete;

private:
    WebStreamSource* m_Download;
};

const std::uint8_t* DownloadedBytes(WebStreamSource* download, std::size_t* size)
{
    *size = 0;
    return g_DownloadCell.partialData != nullptr ? g_DownloadCell.partialData(download, size) : nullptr;
}

AudioResult DownloadOpen(const char* name, int, unsigned int* fileSize, void** handle, void** userData)
{
    WebStreamSource* download = userData != nullptr ? static_cast<WebStreamSource*>(*userData) : nullptr;
    if (name == nullptr || download == nullptr || handle == nullptr)
        return kAudioErrInvalidParam;
    DownloadLock lock(download);
    std::size_t downloaded = 0;
    DownloadedBytes(download, &downloaded);
    if (downloaded == 0)
        return kAudioErrNotReady;
    // Without a known total (progress 0) or with one beyond 32 bits the size is not known: the kit
    // gets the bytes there are, and seeks stay within them.
    const double progress = g_DownloadCell.progress != nullptr ? g_DownloadCell.progress(download) : 0.0;
    const double estimate = progress > 0.0 && std::isfinite(progress) ? std::floor(double(downloaded) / progress) : 0.0;
    const std::uint32_t estimatedSize = estimate > 0.0 && estimate <= 4294967295.0 ? std::uint32_t(estimate) : 0;
    if (fileSize != nullptr)
        *fileSize = estimatedSize != 0 ? estimatedSize : std::uint32_t(std::min<std::size_t>(downloaded, 0xFFFFFFFFu));
    *handle = new DownloadFile{download, 0, estimatedSize};
    return kAudioOK;
}

AudioResult DownloadClose(void* handle, void*)
{
    if (handle == nullptr)
        return kAudioErrInvalidParam;
    delete static_cast<DownloadFile*>(handle);
    return kAudioOK;
}

AudioResult DownloadRead(void* handle, void* buffer, unsigned int sizeBytes, unsigned int* bytesRead, void*)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (handle == nullptr || (buffer == nullptr && sizeBytes > 0))
        return kAudioErrInvalidParam;
    DownloadFile& file = *static_cast<DownloadFile*>(handle);
    DownloadLock lock(file.download);
    std::size_t downloaded = 0;
    const std::uint8_t* bytes = DownloadedBytes(file.download, &downloaded);
    if (file.position > downloaded)
        return kAudioErrNotReady;
    const std::size_t count = std::min<std::size_t>(downloaded - file.position, sizeBytes);
    if (count > 0)
        std::memcpy(buffer, bytes + file.position, count);
    file.position += std::uint32_t(count);
    if (bytesRead != nullptr)
        *bytesRead = unsigned(count);
    if (count == sizeBytes)
        return kAudioOK;
    // Short of the request: the end only once the download is done (checked under its lock, so no
    // byte arrived after the size was taken); before that the rest is still to come, and a reader
    // that took this for the end would stop the sound at the bytes received so far.
    const bool done = g_DownloadCell.isDone == nullptr || g_DownloadCell.isDone(file.download);
    return done ? kAudioErrFileEOF : kAudioErrNotReady;
}

AudioResult DownloadSeek(void* handle, unsigned int position, void*)
{
    if (handle == nullptr)
        return kAudioErrInvalidParam;
    DownloadFile& file = *static_cast<DownloadFile*>(handle);
    DownloadLock lock(file.download);
    std::size_t downloaded = 0;
    DownloadedBytes(file.download, &downloaded);
    if (position > downloaded || (file.estimatedSize != 0 && position > file.estimatedSize))
        return kAudioErrFileCouldNotSeek;
    file.position = position;
    return kAudioOK;
}

bool IsTrackerType(int type)
{
    return type == kAudioSoundTypeIT || type == kAudioSoundTypeMOD || type == kAudioSoundTypeS3M ||
           type == kAudioSoundTypeXM;
}

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void SetAudioDownloadCell(const AudioDownloadCell& cell)
{
    g_DownloadCell = cell;
}

void FillAudioDownloadCallbacks(AudioCreateSoundExInfo& info)
{
    info.useropen = &DownloadOpen;
    info.userclose = &DownloadClose;
    info.userread = &DownloadRead;
    info.userseek = &DownloadSeek;
}

const AudioDownloadCell& GetAudioDownloadCell()
{
    return g_DownloadCell;
}

void SetAudioClipScriptCallbacks(const AudioClipScriptCallbacks& callbacks)
{
    g_ScriptCallbacks = callbacks;
}

int GetAudioTypeFromExtension(const char* extension)
{
    if (extension == nullptr)
        return kAudioSoundTypeUnknown;
    struct Entry
    {
        const char* extension;
        int type;
    };
    static const Entry kTypes[] = {{"ogg", kAudioSoundTypeOggVorbis}, {"mp2", kAudioSoundTypeMPEG},
                                   {"mp3", kAudioSoundTypeMPEG},      {"wav", kAudioSoundTypeWAV},
                                   {"it", kAudioSoundTypeIT},         {"xm", kAudioSoundTypeXM},
                                   {"s3m", kAudioSoundTypeS3M},       {"mod", kAudioSoundTypeMOD}};
    for (const Entry& entry : kTypes)
    {
        if (std::strcmp(entry.extension, extension) == 0)
            return entry.type;
    }
    return kAudioSoundTypeUnknown;
}

EngineString AudioExtensionOfURL(const char* url)
{
    if (url == nullptr)
        return EngineString();
    const char* end = url + std::strcspn(url, "?#");
    const char* slash = url;
    for (const char* p = url; p < end; ++p)
    {
        if (*p == '/')
            slash = p + 1;
    }
    const char* dot = nullptr;
    for (const char* p = slash; p < end; ++p)
    {
        if (*p == '.')
            dot = p;
    }
    EngineString extension;
    if (dot == nullptr)
        return extension;
    for (const char* p = dot + 1; p < end; ++p)
        extension += char(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    return extension;
}

// ---- downloads and movies ----

bool AudioClip::InitStream(WebStreamSource* download, AudioClipMovie* movie, bool stream, int type)
{
    if (download != nullptr)
    {
        const char* url = g_DownloadCell.url != nullptr ? g_DownloadCell.url(download) : nullptr;
        const EngineString extension = AudioExtensionOfURL(url);
        if (type == kAudioSoundTypeUnknown)
            type = GetAudioTypeFromExtension(extension.CStr());
        if (type == kAudioSoundTypeUnknown)
        {
            ErrorStringObject(FormatString("Unable to determine the audio type from the URL (%s) . Please specify the "
                                           "type.",
                                           url != nullptr ? url : ""),
                              GetInstanceID());
            return false;
        }
        if (stream && IsTrackerType(type))
        {
            ErrorStringObject("Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully "
                              "downloaded before they can play.",
                              GetInstanceID());
            return false;
        }
        if (type == kAudioSoundTypeMPEG)
        {
            ErrorStringObject(FormatString("Streaming of '%s' on this platform is not supported", extension.CStr()),
                              GetInstanceID());
            return false;
        }
        m_Type = type;
        DropDownload();
        m_Download = download;
        if (g_DownloadCell.retain != nullptr)
            g_DownloadCell.retain(download);
        if (g_DownloadCell.setAudioClip != nullptr)
            g_DownloadCell.setAudioClip(download, this);
        m_FedByStream = true;
        m_StreamWhileDownloading = stream;
        {
            MutexLock lock(m_QueueMutex);
            m_AudioQueue.reserve(kAudioQueueReserve);
        }
        LoadSound();
    }
    m_Movie = movie;
    if (movie != nullptr)
    {
        m_FedByStream = true;
        LoadSound();
    }
    return true;
}

void AudioClip::DropDownload()
{
    if (m_Download == nullptr)
        return;
    if (g_DownloadCell.setAudioClip != nullptr)
        g_DownloadCell.setAudioClip(m_Download, nullptr);
    if (g_DownloadCell.release != nullptr)
        g_DownloadCell.release(m_Download);
    m_Download = nullptr;
}

void AudioClip::InitFromMovie(AudioClipMovie* movie)
{
    m_Movie = movie;
    if (movie == nullptr)
        return;
    m_FedByStream = true;
    ReleaseSounds();
    DropDownload();
    m_Channels = movie->GetAudioChannelCount();
    m_Frequency = movie->GetAudioFrequency();
    m_Format = kAudioFormatPCM16;
    m_Type = kAudioSoundTypeRaw;
    m_BitsPerSample = 16;
}

bool AudioClip::LoadFeedSound()
{
    if (m_Download != nullptr)
    {
        const bool done = g_DownloadCell.isDone != nullptr && g_DownloadCell.isDone(m_Download);
        if (!m_StreamWhileDownloading && !done)
            return false;
        m_Sound = CreateDownloadSound();
    }
    else if (m_Movie != nullptr)
    {
        if (m_Movie->GetAudioFrequency() > 0 && m_Movie->GetAudioChannelCount() > 0)
            m_Sound = CreateMovieSound();
    }
    else if (m_ScriptGenerated)
    {
        // A sample is read whole while it is made, and its reader may destroy this clip: then the
        // sound goes and nothing of the clip is touched.
        const std::int32_t instanceID = GetInstanceID();
        AudioKitSound* sound = CreateScriptSound();
        if (FindObjectByInstanceID(instanceID) != this)
        {
            if (sound != nullptr)
                sound->Release();
            return false;
        }
        // A reader that closed and opened the kit had this clip load again in the middle: the clip
        // keeps the sound of that load, and lets this one go.
        if (m_Sound != nullptr)
        {
            if (sound != nullptr)
                sound->Release();
            return true;
        }
        m_Sound = sound;
    }
    if (m_Sound == nullptr)
        return false;
    ReadSoundFormat(*m_Sound);
    return true;
}

AudioKitSound* AudioClip::CreateDownloadSound()
{
    AudioManager* manager = AudioManager::Get();
    if (manager == nullptr || m_Download == nullptr)
        return nullptr;
    AudioCreateSoundExInfo info;
    std::memset(&info, 0, sizeof(info));
    info.cbsize = int(sizeof(info));
    info.numchannels = m_Channels;
    info.defaultfrequency = m_Frequency;
    info.format = m_Format;
    info.decodebuffersize = 16384;
    info.suggestedsoundtype = m_Type;
    info.userdata = m_Download;
    FillAudioDownloadCallbacks(info);
    std::uint32_t mode = kAudioMode3DCustomRolloff | kAudioModeSoftware | kAudioModeLoopNormal |
                         (m_3D ? kAudioMode3D : kAudioMode2D) |
                         (m_StreamWhileDownloading ? kAudioModeCreateStream : kAudioModeCreateSample) |
                         (m_Type == kAudioSoundTypeMPEG ? kAudioModeMpegSearch : kAudioModeIgnoreTags);
    if (m_Type == kAudioSoundTypeRaw)
        mode |= kAudioModeOpenRaw;
    // The kit copies the name as text: the URL names the sound, the open callback takes the download
    // from the creation record's user data.
    const char* url = g_DownloadCell.url != nullptr ? g_DownloadCell.url(m_Download) : nullptr;
    return manager->CreateSoundFromCallbacks(url != nullptr ? url : "download", &info, mode);
}

AudioKitSound* AudioClip::CreateMovieSound()
{
    AudioManager* manager = AudioManager::Get();
    if (manager == nullptr || m_Movie == nullptr)
        return nullptr;
    const int channels = m_Movie->GetAudioChannelCount();
    const int frequency = m_Movie->GetAudioFrequency();
    const double duration = m_Movie->GetDuration();
    AudioCreateSoundExInfo info;
    std::memset(&info, 0, sizeof(info));
    info.cbsize = int(sizeof(info));
    // Twice the track's bytes; an unknown duration (or one too long for 32 bits) plays for ever.
    const double bytes = 2.0 * duration * double(frequency) * double(channels) * 16.0 / 8.0;
    info.length = duration < 0.0 || !(bytes < 4294967295.0) ? 0xFFFFFFFFu : unsigned(bytes);
    info.numchannels = channels;
    info.defaultfrequency = frequency;
    info.format = kAudioFormatPCM16;
    info.decodebuffersize = 4096;
    info.pcmreadcallback = &AudioClip::MovieReadCallback;
    info.userdata = this;
    const std::uint32_t mode = kAudioModeIgnoreTags | kAudioMode3DCustomRolloff | kAudioModeOpenUser |
                               kAudioModeCreateStream | kAudioModeSoftware | kAudioModeLoopNormal |
                               (m_3D ? kAudioMode3D : kAudioMode2D);
    return manager->CreateSoundFromCallbacks(nullptr, &info, mode);
}

bool AudioClip::QueueAudioData(const void* bytes, std::size_t size)
{
    MutexLock lock(m_QueueMutex);
    if (size > kAudioQueueLimit - std::min(m_AudioQueue.size(), kAudioQueueLimit) || (bytes == nullptr && size > 0))
        return false;
    const std::uint8_t* first = static_cast<const std::uint8_t*>(bytes);
    m_AudioQueue.insert(m_AudioQueue.end(), first, first + size);
    return true;
}

void AudioClip::ClearQueuedAudio()
{
    MutexLock lock(m_QueueMutex);
    m_AudioQueue.clear();
}

std::size_t AudioClip::GetQueuedAudioSize()
{
    MutexLock lock(m_QueueMutex);
    return m_AudioQueue.size();
}

AudioResult AudioClip::MovieReadCallback(AudioKitSound* sound, void* data, unsigned int sizeBytes)
{
    void* userData = nullptr;
    if (sound == nullptr || sound->GetUserData(&userData) != kAudioOK || userData == nullptr)
        return kAudioErrInvalidParam;
    AudioClip& clip = *static_cast<AudioClip*>(userData);
    MutexLock lock(clip.m_QueueMutex);
    if (clip.m_AudioQueue.size() < sizeBytes)
        return kAudioErrNotReady;
    std::memcpy(data, clip.m_AudioQueue.data(), sizeBytes);
    clip.m_AudioQueue.erase(clip.m_AudioQueue.begin(), clip.m_AudioQueue.begin() + std::ptrdiff_t(sizeBytes));
    return kAudioOK;
}

// ---- scripts and sounds made elsewhere ----

bool AudioClip::CreateUserSound(const char* name, int frames, int channels, int frequency, bool threeD, bool stream)
{
    ReleaseSounds();
    DropDownload();
    m_Movie = nullptr;
    m_FedByStream = false;
    if (frames <= 0 || channels <= 0 || channels > 16 || frequency <= 0 ||
        std::uint64_t(frames) * std::uint64_t(channels) * 4u > 0xFFFFFFFFull)
    {
        ErrorStringObject(FormatString("Audio clip '%s' cannot be made with %d frames of %d channels at %d Hz",
                                       name != nullptr ? name : "", frames, channels, frequency),
                          GetInstanceID());
        return false;
    }
    m_ScriptFrames = frames;
    m_ScriptStream = stream;
    m_Frequency = frequency;
    m_Channels = channels;
    m_3D = threeD;
    m_Format = kAudioFormatPCMFloat;
    m_BitsPerSample = 32;
    m_ScriptGenerated = true;
    SetName(name != nullptr ? name : "");
    return LoadSound();
}

bool AudioClip::InitWithSound(AudioKitSound* sound)
{
    ReleaseSounds();
    if (sound == nullptr)
        return false;
    m_Sound = sound;
    ReadSoundFormat(*sound);
    sound->SetUserData(this);
    return true;
}

AudioKitSound* AudioClip::CreateScriptSound()
{
    AudioManager* manager = AudioManager::Get();
    if (manager == nullptr)
        return nullptr;
    AudioCreateSoundExInfo info;
    FillCreateInfo(info);
    const std::int32_t instanceID = GetInstanceID();
    AudioKitSound* sound = nullptr;
    {
        const MakingScriptSound making(this);
        sound = manager->CreateSoundFromCallbacks(GetName(), &info, GetMode());
    }
    // A sample's reader may have destroyed the clip while it was made.
    if (sound != nullptr && FindObjectByInstanceID(instanceID) == this)
    {
        MutexLock lock(g_ScriptSoundsMutex);
        g_ScriptSounds[sound] = this;
    }
    return sound;
}

void AudioClip::UnregisterScriptSounds()
{
    MutexLock lock(g_ScriptSoundsMutex);
    for (auto entry = g_ScriptSounds.begin(); entry != g_ScriptSounds.end();)
        entry = entry->second == this ? g_ScriptSounds.erase(entry) : std::next(entry);
}

namespace
{
// What the script callback needs of its clip, copied while the clip is held; false when it is gone
// or the thread cannot run scripts.
bool TakeScriptCall(AudioKitSound* sound, AudioClipScriptCall& call, std::int64_t* lastErrorMs)
{
    if (g_ScriptCallbacks.enterThread != nullptr && !g_ScriptCallbacks.enterThread())
        return false;
    ScriptClipAccess access(sound);
    if (access.clip == nullptr)
        return false;
    call.managed = access.clip->GetManagedWrapper();
    call.instanceID = access.clip->GetInstanceID();
    call.stream = access.clip->IsScriptStream();
    if (lastErrorMs != nullptr)
        *lastErrorMs = access.clip->LastScriptErrorMs();
    return true;
}
} // namespace

AudioResult AudioClip::ScriptReadCallback(AudioKitSound* sound, void* data, unsigned int sizeBytes)
{
    AudioClipScriptCall call;
    std::int64_t lastErrorMs = 0;
    if (sound == nullptr || data == nullptr || !TakeScriptCall(sound, call, &lastErrorMs))
        return kAudioErrInvalidParam;
    const std::size_t count = sizeBytes / sizeof(float);
    // A block of its own length for each request on each thread: a sample clip read on the main
    // thread never shares it with a stream read by the mixer, and no request is cut to a fixed size.
    thread_local std::vector<float> block;
    block.assign(count, 0.0f);
    // Failures are logged at most once a second: the script's own report only when it is due.
    const std::int64_t now = NowMs();
    const bool due = now - lastErrorMs >= 1000;
    const bool ok = g_ScriptCallbacks.read != nullptr && g_ScriptCallbacks.read(call, block.data(), int(count), due);
    if (!ok)
    {
        // The block stays silent, not as the kit or the script left it.
        std::memset(data, 0, sizeBytes);
        std::string name;
        int skipped = 0;
        {
            // The clip may have gone while its script ran: nothing is counted on it then.
            ScriptClipAccess access(sound);
            if (access.clip == nullptr)
                return kAudioOK;
            if (!due)
            {
                access.clip->m_UnloggedScriptErrors.fetch_add(1);
                return kAudioOK;
            }
            skipped = access.clip->m_UnloggedScriptErrors.exchange(0);
            access.clip->m_LastScriptErrorMs.store(now);
            name = access.clip->GetName();
        }
        ErrorStringObject(FormatString("The sample reader of audio clip '%s' failed; its block is silent%s",
                                       name.c_str(),
                                       skipped > 0 ? FormatString(" (%d more since the last report)", skipped).CStr()
                                                   : ""),
                          call.instanceID);
        return kAudioOK;
    }
    for (float& sample : block)
    {
        if (!std::isfinite(sample))
            sample = 0.0f;
    }
    std::memcpy(data, block.data(), count * sizeof(float));
    if (sizeBytes % sizeof(float) != 0)
        std::memset(static_cast<std::uint8_t*>(data) + count * sizeof(float), 0, sizeBytes % sizeof(float));
    return kAudioOK;
}

AudioResult AudioClip::ScriptSetPositionCallback(AudioKitSound* sound, int, unsigned int position, AudioTimeUnit)
{
    AudioClipScriptCall call;
    if (sound == nullptr || !TakeScriptCall(sound, call, nullptr))
        return kAudioErrInvalidParam;
    if (g_ScriptCallbacks.setPosition != nullptr &&
        !g_ScriptCallbacks.setPosition(call, int(std::min<unsigned>(position, unsigned(std::numeric_limits<int>::max())))))
    {
        // The callback may have destroyed its clip, or the main thread may have, before it failed.
        std::string name;
        {
            ScriptClipAccess access(sound);
            if (access.clip != nullptr)
                name = access.clip->GetName();
        }
        ErrorStringObject(FormatString("The position callback of audio clip '%s' failed", name.c_str()),
                          call.instanceID);
    }
    return kAudioOK;
}
