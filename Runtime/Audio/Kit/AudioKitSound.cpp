#include "Runtime/Audio/Kit/AudioKitInternal.h"
#include "Runtime/Audio/Kit/AudioKitSound.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Upper bound for a decoded sample: sounds beyond it are refused, not truncated.
constexpr std::uint64_t kMaxSampleBytes = std::uint64_t(1) << 31;

float SampleToFloat(const std::uint8_t* p, int format)
{
    switch (format)
    {
    case kAudioFormatPCM8: return float(std::int8_t(p[0])) / 128.0f;
    case kAudioFormatPCM16: return float(std::int16_t(std::uint16_t(p[0] | (p[1] << 8)))) / 32768.0f;
    case kAudioFormatPCM24:
    {
        std::int32_t v = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24);
        return float(v >> 8) / 8388608.0f;
    }
    case kAudioFormatPCM32:
    {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return float(double(v) / 2147483648.0);
    }
    case kAudioFormatPCMFloat:
    {
        // Float data from a file or a lock may hold anything; a sample that is no number or
        // infinite would stay in every filter and reverb after it, and is silence instead.
        float v;
        std::memcpy(&v, p, 4);
        return std::isfinite(v) ? v : 0.0f;
    }
    default: return 0.0f;
    }
}

void ConvertToFloat(const std::uint8_t* source, int format, std::size_t samples, float* out)
{
    int bytes = AudioFormatBytes(format);
    if (format == kAudioFormatPCM16)
    {
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = float(std::int16_t(std::uint16_t(source[2 * i] | (source[2 * i + 1] << 8)))) / 32768.0f;
        return;
    }
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = SampleToFloat(source + i * bytes, format);
}

std::uint32_t FramesForUnit(const AudioKitSoundImpl& sound, unsigned int value, AudioTimeUnit unit, bool* ok)
{
    *ok = true;
    switch (unit)
    {
    case kAudioTimeUnitMS:
    {
        // A frame count past the largest one is held there (past every sound's end) instead of
        // wrapping round to a frame near the start.
        const double frames = sound.defaultFrequency > 0 ? double(value) * sound.defaultFrequency / 1000.0 : 0.0;
        return std::uint32_t(std::min(frames, 4294967295.0));
    }
    case kAudioTimeUnitPCM: return value;
    case kAudioTimeUnitPCMBytes:
        return sound.FrameBytes() > 0 ? std::uint32_t(value / sound.FrameBytes()) : 0;
    default: *ok = false; return 0;
    }
}
} // namespace

std::uint32_t AudioKitSoundFramesForUnit(const AudioKitSoundImpl& sound, unsigned int value, AudioTimeUnit unit,
                                         bool* ok)
{
    return FramesForUnit(sound, value, unit, ok);
}

int AudioFormatBytes(int format)
{
    switch (format)
    {
    case kAudioFormatPCM8: return 1;
    case kAudioFormatPCM16: return 2;
    case kAudioFormatPCM24: return 3;
    case kAudioFormatPCM32:
    case kAudioFormatPCMFloat: return 4;
    default: return 0;
    }
}

int AudioSpeakerModeChannels(int speakerMode)
{
    switch (speakerMode)
    {
    case kAudioSpeakerModeRaw:
    case kAudioSpeakerModeStereo:
    case kAudioSpeakerModeMatrix5Point1: return 2;
    case kAudioSpeakerModeMono: return 1;
    case kAudioSpeakerModeQuad: return 4;
    case kAudioSpeakerModeSurround: return 5;
    case kAudioSpeakerMode5Point1: return 6;
    case kAudioSpeakerMode7Point1: return 8;
    default: return 0;
    }
}

std::uint32_t AudioKitSoundImpl::ReadFloat(std::uint32_t start, std::uint32_t count, float* out, bool* interrupted)
{
    *interrupted = false;
    if (IsStream())
    {
        // One user call at a time: a read that finds one running (a callback of this sound that
        // had the mixer read it again) gets nothing.
        if (userCallRunning)
        {
            *interrupted = true;
            return 0;
        }
        std::uint32_t n;
        {
            MutexLock lock(streamMutex);
            interruptedRead = false;
            n = ReadStream(start, count, out);
            *interrupted = interruptedRead;
        }
        if (DecodesAhead())
            system->WakeStreamThread();
        return n;
    }
    if (start >= lengthFrames)
        return 0;
    std::uint32_t available = lengthFrames - start;
    std::uint32_t n = count < available ? count : available;
    ConvertToFloat(sampleData + std::size_t(start) * FrameBytes(), format, std::size_t(n) * channels, out);
    return n;
}

void AudioKitSoundImpl::ResetWindow(std::uint32_t frame)
{
    windowStart = frame;
    windowFrames = 0;
    decoderAtEnd = false;
}

std::uint32_t AudioKitSoundImpl::ChunkFrames() const
{
    return std::uint32_t(createInfo.decodebuffersize > 0 ? createInfo.decodebuffersize : 4096);
}

template <typename Call>
bool AudioKitSoundImpl::CallDecoder(Call call)
{
    if (DecodesAhead())
    {
        call();
        return true;
    }
    // A user stream, read by the mixer, which holds the system lock and then streamMutex. Its
    // callbacks may block, take long or call the kit, so they run with both let go; what they write
    // into (the sound's scratch) stays, since a sound released meanwhile is only retired.
    const std::uint32_t jumpsBefore = jumps;
    userCallRunning = true;
    streamMutex.Unlock();
    system->mutex.Unlock();
    call();
    system->mutex.Lock();
    streamMutex.Lock();
    userCallRunning = false;
    if (!released && jumps == jumpsBefore)
        return true;
    // Where the reader now stands is not known: the next read seeks first.
    interruptedRead = true;
    decoderFrame = kSeekPending;
    ResetWindow(kSeekPending);
    return false;
}

// Decodes up to want frames at decoderFrame onto the end of the window; the frames decoded.
std::uint32_t AudioKitSoundImpl::DecodeChunk(std::uint32_t want)
{
    if (lengthFrames != 0xFFFFFFFFu)
    {
        std::uint32_t left = decoderFrame < lengthFrames ? lengthFrames - decoderFrame : 0;
        if (want > left)
            want = left;
    }
    if (want == 0 || decoderAtEnd)
        return 0;
    decodeScratch.resize(std::size_t(want) * FrameBytes());
    const std::uint32_t statedBefore = decoder->lengthFrames;
    std::uint32_t got = 0;
    AudioResult result = kAudioOK;
    AudioDecoder* source = decoder;
    std::uint8_t* scratch = decodeScratch.data();
    if (!CallDecoder([&] { result = source->Read(scratch, want, &got); }))
        return 0;
    decoderStarved.store(got == 0 && result == kAudioErrNotReady, std::memory_order_release);
    if (got == 0 && result == kAudioErrNotReady)
        return 0; // tried again on the next read
    if (got == 0)
    {
        decoderAtEnd = true;
        if (lengthFrames == 0xFFFFFFFFu || lengthFrames > decoderFrame)
            lengthFrames = decoderFrame; // the stream ended before its stated length
        return 0;
    }
    if (statedBefore != 0xFFFFFFFFu && decoder->lengthFrames == 0xFFFFFFFFu)
        lengthFrames = 0xFFFFFFFFu; // the decoder found its stated length wrong: the end decides
    window.resize(std::size_t(windowFrames + got) * channels);
    ConvertToFloat(decodeScratch.data(), format, std::size_t(got) * channels,
                   window.data() + std::size_t(windowFrames) * channels);
    windowFrames += got;
    decoderFrame += got;
    return got;
}

bool AudioKitSoundImpl::FillAhead(std::uint32_t aheadFrames, bool loops)
{
    if (windowStart == kSeekPending)
    {
        // Played from the start: the seek can happen here instead of in the mixer.
        if (decoder->Seek(0) != kAudioOK)
            return false;
        decoderFrame = 0;
        ResetWindow(0);
    }
    if (windowFrames >= aheadFrames)
        return false;
    bool known = lengthFrames != 0xFFFFFFFFu && lengthFrames > 0;
    if (loops && known && (decoderFrame >= lengthFrames || decoderAtEnd) && windowFrames < lengthFrames)
    {
        // The next lap of a loop: the window runs on past the end from frame 0
        // (less than one whole lap ahead), so the mixer's jump back to the
        // start finds its frames decoded.
        if (decoder->Seek(0) != kAudioOK)
            return false;
        decoderFrame = 0;
        decoderAtEnd = false;
    }
    std::uint32_t want = std::min(aheadFrames - windowFrames, ChunkFrames());
    return DecodeChunk(want) > 0;
}

std::uint32_t AudioKitSoundImpl::ReadStream(std::uint32_t start, std::uint32_t count, float* out)
{
    // Window positions past the end belong to the next lap of a loop (frame
    // position - length); a read there starts on that lap.
    bool known = lengthFrames != 0xFFFFFFFFu && lengthFrames > 0;
    if (known && windowStart != kSeekPending && start < windowStart && windowStart + windowFrames > lengthFrames &&
        std::uint64_t(start) + lengthFrames <= std::uint64_t(windowStart) + windowFrames)
        start += lengthFrames;
    if (start < windowStart || start > windowStart + windowFrames)
    {
        // Outside what the window can reach by decoding forward: seek.
        const std::uint32_t target = start;
        if (decoderFrame != target)
        {
            AudioResult sought = kAudioOK;
            AudioDecoder* source = decoder;
            if (!CallDecoder([&] { sought = source->Seek(target); }) || sought != kAudioOK)
                return 0;
        }
        decoderFrame = target;
        ResetWindow(target);
    }
    else if (start > windowStart)
    {
        std::uint32_t drop = start - windowStart;
        std::memmove(window.data(), window.data() + std::size_t(drop) * channels,
                     std::size_t(windowFrames - drop) * channels * sizeof(float));
        windowFrames -= drop;
        windowStart = start;
        if (known && windowStart >= lengthFrames)
            windowStart -= lengthFrames; // now wholly on the next lap
    }
    // Whatever the stream thread has not decoded yet is decoded here, so a
    // late thread costs time, never frames.
    while (windowFrames < count)
        if (DecodeChunk(std::max(count - windowFrames, ChunkFrames())) == 0)
            break;
    if (interruptedRead)
        return 0;
    std::uint32_t n = count < windowFrames ? count : windowFrames;
    if (known && windowStart < lengthFrames)
        n = std::min(n, lengthFrames - windowStart); // a read ends at the end; the next lap is read from 0
    // A stream with no frames (a header-only file) never allocated its window.
    if (n > 0)
        std::memcpy(out, window.data(), std::size_t(n) * channels * sizeof(float));
    return n;
}

void AudioKitSoundImpl::Destroy()
{
    if (decoder != nullptr)
        DestroyAudioDecoder(decoder);
    decoder = nullptr;
    MORVO_FREE(kMemAudioKitSample, sampleData);
    sampleData = nullptr;
}

// ---- public calls ----

static AudioKitSoundImpl* SoundImplOf(AudioKitSound* sound) { return static_cast<AudioKitSoundImpl*>(sound); }

AudioResult AudioKitSoundImpl::Release()
{
    AudioKitSoundImpl* self = SoundImplOf(this);
    AudioKitSystemImpl* system = self->system;
    MutexLock lock(system->mutex);
    if (self->released)
        return kAudioErrInvalidHandle;
    system->ReleaseSoundLocked(self);
    return kAudioOK;
}

AudioResult AudioKitSoundImpl::Lock(unsigned int offset, unsigned int length, void** region1, void** region2,
                                unsigned int* length1, unsigned int* length2)
{
    AudioKitSoundImpl* self = SoundImplOf(this);
    if (region1 == nullptr || length1 == nullptr)
        return kAudioErrInvalidParam;
    *region1 = nullptr;
    *length1 = 0;
    if (region2 != nullptr)
        *region2 = nullptr;
    if (length2 != nullptr)
        *length2 = 0;
    if (self->IsStream() || self->sampleData == nullptr)
        return kAudioErrBadCommand;
    if (offset >= self->sampleBytes || length == 0)
        return kAudioErrInvalidParam;
    std::size_t first = self->sampleBytes - offset;
    *region1 = self->sampleData + offset;
    *length1 = unsigned(length < first ? length : first);
    if (length > first && region2 != nullptr && length2 != nullptr)
    {
        std::size_t rest = length - first;
        *region2 = self->sampleData;
        *length2 = unsigned(rest < self->sampleBytes ? rest : self->sampleBytes);
    }
    return kAudioOK;
}

AudioResult AudioKitSoundImpl::Unlock(void* region1, void* region2, unsigned int, unsigned int)
{
    AudioKitSoundImpl* self = SoundImplOf(this);
    std::uint8_t* begin = self->sampleData;
    std::uint8_t* end = begin + self->sampleBytes;
    auto inside = [&](void* p) { return p == nullptr || (p >= begin && p < end); };
    return region1 != nullptr && inside(region1) && inside(region2) ? kAudioOK : kAudioErrInvalidParam;
}

AudioResult AudioKitSoundImpl::GetDefaults(float* frequency, int* priority)
{
    AudioKitSoundImpl* self = SoundImplOf(this);
    if (frequency != nullptr)
        *frequency = self->defaultFrequency;
    if (priority != nullptr)
        *priority = self->defaultPriority;
    return kAudioOK;
}

AudioResult AudioKitSoundImpl::SetDefaults(float frequency, int priority)
{
    AudioKitSoundImpl* self = SoundImplOf(this);
    if (!(frequency > 0.0f) || priority < 0 || priority > 256)
        return kAudioErrInvalidParam;
    self->defaultFrequency = frequency;
    self->defaultPriority = priority;
    return kAudioOK;
}

AudioResult AudioKitSoundImpl::GetLength(unsigned int* length, AudioTimeUnit unit)
{
    AudioKitSoundImpl* self = SoundImplOf(this);
    if (length == nullptr)
        return kAudioErrInvalidParam;
    std::uint64_t frames = self->lengthFrames;
    switch (unit)
    {
    case kAudioTimeUnitMS:
        *length = frames == 0xFFFFFFFFu || self->defaultFrequency <= 0
                      ? 0xFFFFFFFFu
                      : unsigned(double(frames) * 1000.0 / self->defaultFrequency);
        return kAudioOK;
    case kAudioTimeUnitPCM: *length = unsigned(frames); return kAudioOK;
    case kAudioTimeUnitPCMBytes:
    {
        std::uint64_t bytes = frames * self->FrameBytes();
        *length = frames == 0xFFFFFFFFu || bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : unsigned(bytes);
        return kAudioOK;
    }
    default: return kAudioErrInvalidParam;
    }
}

AudioResult AudioKitSoundImpl::GetFormat(int* type, int* format, int* channels, int* bits)
{
    AudioKitSoundImpl* self = SoundImplOf(this);
    if (type != nullptr)
        *type = self->type;
    if (format != nullptr)
        *format = self->format;
    if (channels != nullptr)
        *channels = self->channels;
    if (bits != nullptr)
        *bits = AudioFormatBytes(self->format) * 8;
    return kAudioOK;
}

AudioResult AudioKitSoundImpl::SetMode(std::uint32_t mode)
{
    AudioKitSoundImpl* self = SoundImplOf(this);
    MutexLock lock(self->system->mutex);
    // Only the loop and dimension bits change after creation.
    std::uint32_t changeable = kAudioModeLoopMask | kAudioMode2D | kAudioMode3D | kAudioMode3DCustomRolloff;
    std::uint32_t next = self->mode;
    if ((mode & kAudioModeLoopMask) != 0)
        next = (next & ~kAudioModeLoopMask) | (mode & kAudioModeLoopMask);
    if ((mode & (kAudioMode2D | kAudioMode3D)) != 0)
        next = (next & ~(kAudioMode2D | kAudioMode3D)) | (mode & (kAudioMode2D | kAudioMode3D));
    next |= mode & kAudioMode3DCustomRolloff & changeable;
    self->mode = next;
    return kAudioOK;
}

AudioResult AudioKitSoundImpl::GetMode(std::uint32_t* mode)
{
    if (mode == nullptr)
        return kAudioErrInvalidParam;
    *mode = SoundImplOf(this)->mode;
    return kAudioOK;
}

AudioResult AudioKitSoundImpl::SetUserData(void* userData)
{
    SoundImplOf(this)->userData = userData;
    return kAudioOK;
}

AudioResult AudioKitSoundImpl::GetUserData(void** userData)
{
    if (userData == nullptr)
        return kAudioErrInvalidParam;
    *userData = SoundImplOf(this)->userData;
    return kAudioOK;
}

AudioResult AudioKitSoundImpl::GetName(char* name, int length)
{
    if (name == nullptr || length <= 0)
        return kAudioErrInvalidParam;
    std::strncpy(name, SoundImplOf(this)->name, std::size_t(length) - 1);
    name[length - 1] = 0;
    return kAudioOK;
}

// ---- creation ----

namespace
{
void CopyName(AudioKitSoundImpl* sound, const void* nameOrData, std::uint32_t mode)
{
    if (nameOrData == nullptr || (mode & (kAudioModeOpenMemory | kAudioModeOpenMemoryPoint)) != 0)
        return;
    if ((mode & kAudioModeUnicode) != 0)
    {
        // UTF-16 names: keep the ASCII part for GetName; paths go through the converted copy.
        const std::uint16_t* wide = static_cast<const std::uint16_t*>(nameOrData);
        std::size_t i = 0;
        for (; wide[i] != 0 && i + 1 < sizeof(sound->name); ++i)
            sound->name[i] = wide[i] < 0x80 ? char(wide[i]) : '?';
        sound->name[i] = 0;
        return;
    }
    std::strncpy(sound->name, static_cast<const char*>(nameOrData), sizeof(sound->name) - 1);
}

// UTF-16 path to UTF-8.
void WideToUtf8(const std::uint16_t* wide, std::vector<char>& out)
{
    out.clear();
    for (std::size_t i = 0; wide[i] != 0; ++i)
    {
        std::uint32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80)
            out.push_back(char(c));
        else if (c < 0x800)
        {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    out.push_back(0);
}

AudioResult OpenSource(const void* nameOrData, std::uint32_t mode, const AudioCreateSoundExInfo* exinfo,
                       AudioByteSource** source)
{
    *source = nullptr;
    if ((mode & (kAudioModeOpenMemory | kAudioModeOpenMemoryPoint)) != 0)
    {
        if (nameOrData == nullptr || exinfo == nullptr || exinfo->length == 0)
            return kAudioErrInvalidParam;
        *source = CreateMemoryByteSource(nameOrData, exinfo->length, (mode & kAudioModeOpenMemoryPoint) != 0);
        return kAudioOK;
    }
    if (nameOrData == nullptr)
        return kAudioErrInvalidParam;
    if (exinfo != nullptr && exinfo->useropen != nullptr)
    {
        AudioResult result = kAudioOK;
        *source = CreateUserFileByteSource(static_cast<const char*>(nameOrData), *exinfo, &result);
        return result;
    }
    std::vector<char> path;
    const char* utf8 = static_cast<const char*>(nameOrData);
    if ((mode & kAudioModeUnicode) != 0)
    {
        WideToUtf8(static_cast<const std::uint16_t*>(nameOrData), path);
        utf8 = path.data();
    }
    AudioResult result = kAudioOK;
    *source = CreateFileByteSource(utf8, exinfo != nullptr ? exinfo->fileoffset : 0,
                                   exinfo != nullptr && exinfo->length != 0 ? exinfo->length : 0, &result);
    return result;
}

// The first reservation for a sound decoded whole: what its encoded bytes plausibly decode to, or
// a fixed start when their size is unknown. A header may state any length, so the buffer grows as
// frames arrive and memory follows the data rather than the claim.
constexpr std::uint64_t kDecodeExpansion = 64;
constexpr std::uint64_t kDecodeUnknownSizeReserve = std::uint64_t(1) << 20;
constexpr std::uint64_t kDecodeMinimumReserveFrames = 16384;

std::uint64_t FirstReserveFrames(const AudioDecoder& decoder, std::uint64_t frameBytes)
{
    const std::uint64_t bytes = decoder.encodedBytes > 0
                                    ? std::min(decoder.encodedBytes, kMaxSampleBytes) * kDecodeExpansion
                                    : kDecodeUnknownSizeReserve;
    return std::max(bytes / frameBytes, kDecodeMinimumReserveFrames);
}

std::uint8_t* ResizeSample(std::uint8_t* data, std::uint64_t bytes)
{
    return static_cast<std::uint8_t*>(ReallocateWithLabel(data, bytes > 0 ? std::size_t(bytes) : 1, 16,
                                                          kMemAudioKitSample, kAllocateOptionReturnNullIfOutOfMemory,
                                                          __FILE__, __LINE__));
}

// Whether the decoder has another frame to give (frames are at most 16 channels of 4 bytes).
bool DecoderHasMore(AudioDecoder* decoder)
{
    std::uint8_t frame[16 * 4];
    std::uint32_t got = 0;
    decoder->Read(frame, 1, &got);
    return got > 0;
}

// Decodes the whole sound into sample memory: up to its stated length (a file shorter than its
// header claims keeps what decoded), or to its end when the length is unknown or beyond the limit.
AudioResult DecodeToSample(AudioKitSoundImpl* sound, AudioDecoder* decoder)
{
    const std::uint64_t frameBytes = sound->FrameBytes();
    if (frameBytes == 0 || frameBytes > 16 * 4)
        return kAudioErrFormat;
    const std::uint64_t maxFrames = kMaxSampleBytes / frameBytes;
    // A stated length beyond what a sample may hold says nothing the data cannot: it decides.
    bool stated = decoder->lengthFrames != 0xFFFFFFFFu && decoder->lengthFrames <= maxFrames;
    std::uint64_t limit = stated ? decoder->lengthFrames : maxFrames;
    std::uint64_t capacity = std::min(limit, FirstReserveFrames(*decoder, frameBytes));
    std::uint8_t* data = ResizeSample(nullptr, capacity * frameBytes);
    if (data == nullptr)
        return kAudioErrMemory;
    std::uint64_t done = 0;
    for (;;)
    {
        if (done == capacity)
        {
            if (capacity == limit)
                break;
            const std::uint64_t grown = std::min(limit, capacity * 2);
            std::uint8_t* moved = ResizeSample(data, grown * frameBytes);
            if (moved == nullptr)
            {
                MORVO_FREE(kMemAudioKitSample, data);
                return kAudioErrMemory;
            }
            data = moved;
            capacity = grown;
        }
        std::uint32_t got = 0;
        const std::uint64_t want = std::min<std::uint64_t>(capacity - done, kDecodeMinimumReserveFrames * 64);
        decoder->Read(data + done * frameBytes, std::uint32_t(want), &got);
        if (got == 0)
            break;
        done += got;
        if (stated && decoder->lengthFrames == 0xFFFFFFFFu)
        {
            stated = false; // the decoder found its stated length wrong: decoded to the end
            limit = maxFrames;
        }
    }
    // Data that runs on past what a sample may hold is refused, not truncated.
    if (!stated && done == limit && DecoderHasMore(decoder))
    {
        MORVO_FREE(kMemAudioKitSample, data);
        return kAudioErrMemory;
    }
    if (done < capacity)
        if (std::uint8_t* trimmed = ResizeSample(data, done * frameBytes))
            data = trimmed;
    sound->sampleData = data;
    sound->sampleBytes = std::size_t(done * frameBytes);
    sound->lengthFrames = std::uint32_t(done);
    return kAudioOK;
}

AudioResult CreateUserSound(AudioKitSoundImpl* sound, std::uint32_t mode, const AudioCreateSoundExInfo* exinfo)
{
    if (exinfo == nullptr || exinfo->numchannels < 1 || exinfo->numchannels > 16 ||
        !IsAudioSoundFrequencyValid(exinfo->defaultfrequency) || AudioFormatBytes(exinfo->format) == 0)
        return kAudioErrInvalidParam;
    sound->type = kAudioSoundTypeUser;
    sound->format = exinfo->format;
    sound->channels = exinfo->numchannels;
    sound->defaultFrequency = float(exinfo->defaultfrequency);
    AudioDecoder* decoder = CreateUserAudioDecoder(sound, *exinfo);
    sound->lengthFrames = decoder->lengthFrames;
    if ((mode & kAudioModeCreateStream) != 0)
    {
        sound->decoder = decoder;
        return kAudioOK;
    }
    if (exinfo->pcmreadcallback == nullptr)
    {
        // An empty sample to be filled by lock/unlock or recording.
        std::uint64_t bytes = std::uint64_t(sound->lengthFrames) * sound->FrameBytes();
        DestroyAudioDecoder(decoder);
        if (sound->lengthFrames == 0xFFFFFFFFu || bytes > kMaxSampleBytes)
            return kAudioErrInvalidParam;
        sound->sampleBytes = std::size_t(bytes);
        sound->sampleData = static_cast<std::uint8_t*>(AllocateWithLabel(
            bytes > 0 ? std::size_t(bytes) : 1, 16, kMemAudioKitSample, kAllocateOptionReturnNullIfOutOfMemory, __FILE__,
            __LINE__));
        if (sound->sampleData == nullptr)
            return kAudioErrMemory;
        std::memset(sound->sampleData, 0, sound->sampleBytes);
        return kAudioOK;
    }
    if (sound->lengthFrames == 0xFFFFFFFFu)
    {
        DestroyAudioDecoder(decoder);
        return kAudioErrInvalidParam;
    }
    AudioResult result = DecodeToSample(sound, decoder);
    DestroyAudioDecoder(decoder);
    return result;
}
} // namespace

AudioResult AudioKitSystemImpl::CreateStream(const void* nameOrData, std::uint32_t mode,
                                         const AudioCreateSoundExInfo* exinfo, AudioKitSound** sound)
{
    return CreateSound(nameOrData, mode | kAudioModeCreateStream, exinfo, sound);
}

AudioResult AudioKitSystemImpl::CreateSound(const void* nameOrData, std::uint32_t mode,
                                        const AudioCreateSoundExInfo* exinfo, AudioKitSound** sound)
{
    AudioKitSystemImpl* system = Impl(this);
    if (sound == nullptr)
        return kAudioErrInvalidParam;
    *sound = nullptr;
    if (exinfo != nullptr && exinfo->cbsize != int(sizeof(AudioCreateSoundExInfo)))
        return kAudioErrInvalidParam;
    if (!system->initialized)
        return kAudioErrUninitialized;

    AudioKitSoundImpl* created = MORVO_NEW(AudioKitSoundImpl, kMemAudioKit)();
    created->system = system;
    created->mode = mode;
    if ((mode & kAudioModeLoopMask) == 0)
        created->mode |= kAudioModeLoopOff;
    if ((mode & (kAudioMode2D | kAudioMode3D)) == 0)
        created->mode |= kAudioMode2D;
    if (exinfo != nullptr)
    {
        created->createInfo = *exinfo;
        created->userData = exinfo->userdata;
    }
    CopyName(created, nameOrData, mode);

    AudioResult result;
    if ((mode & kAudioModeOpenUser) != 0)
        result = CreateUserSound(created, mode, exinfo);
    else
    {
        AudioByteSource* source = nullptr;
        result = OpenSource(nameOrData, mode, exinfo, &source);
        AudioDecoder* decoder = nullptr;
        if (result == kAudioOK)
            result = CreateAudioDecoder(source, mode, exinfo, &decoder);
        if (result == kAudioOK)
        {
            created->type = decoder->type;
            created->format = decoder->format;
            created->channels = decoder->channels;
            created->defaultFrequency = float(decoder->frequency);
            created->lengthFrames = decoder->lengthFrames;
            if ((mode & kAudioModeCreateStream) != 0)
                created->decoder = decoder;
            else
            {
                result = DecodeToSample(created, decoder);
                DestroyAudioDecoder(decoder);
            }
        }
    }
    if (result == kAudioOK && (created->channels > AudioVoiceMix::kMaxChannels))
        result = kAudioErrFormat;
    if (result != kAudioOK)
    {
        created->Destroy();
        MORVO_DELETE(created, kMemAudioKit);
        return result;
    }
    {
        MutexLock lock(system->mutex);
        created->indexInSystem = system->sounds.size();
        system->sounds.push_back(created);
        *sound = created;
    }
    if (created->DecodesAhead())
        system->WakeStreamThread();
    return kAudioOK;
}
