#pragma once

#include "Runtime/Audio/Kit/AudioKitTypes.h"

#include <cstddef>
#include <cstdint>

// Where a sound's encoded bytes come from: memory, a file region, or the
// caller's file callbacks.
class AudioByteSource
{
public:
    virtual ~AudioByteSource() = default;
    // Reads up to size bytes at the current position; bytesRead tells how many.
    virtual AudioResult Read(void* buffer, std::size_t size, std::size_t* bytesRead) = 0;
    virtual AudioResult Seek(std::uint64_t position) = 0;
    virtual std::uint64_t Tell() const = 0;
    // Total size; 0 when unknown.
    virtual std::uint64_t Size() const = 0;
};

// Memory: the bytes are copied (label AudioKitStream) unless pointToCaller is set.
AudioByteSource* CreateMemoryByteSource(const void* data, std::size_t size, bool pointToCaller);
// A file region from offset (length 0: to the end). Null with kAudioErrFileNotFound when the file
// does not open, with kAudioErrFileBad when the region does not lie inside the file (a resource
// image naming bytes it does not hold is damaged, not to be read short).
AudioByteSource* CreateFileByteSource(const char* path, std::uint64_t offset, std::uint64_t length,
                                      AudioResult* result);
AudioByteSource* CreateUserFileByteSource(const char* name, const AudioCreateSoundExInfo& info, AudioResult* result);
void DestroyByteSource(AudioByteSource* source);

// Decodes a sound into the kit's PCM formats, frame by frame.
class AudioDecoder
{
public:
    virtual ~AudioDecoder() = default;
    // Reads up to frames frames; fewer only at the end. kAudioErrFileEOF with 0 frames at the end.
    // kAudioErrNotReady with 0 frames when the bytes of the next frame have not arrived yet (a
    // file read as it downloads): the end is not reached, a later read goes on from there.
    virtual AudioResult Read(void* destination, std::uint32_t frames, std::uint32_t* framesRead) = 0;
    virtual AudioResult Seek(std::uint32_t frame) = 0;

    int type = kAudioSoundTypeUnknown;
    int format = kAudioFormatNone;
    int channels = 0;
    int frequency = 0;
    // Length in frames; 0xFFFFFFFF when unknown. A read may find that the length stated at the
    // start does not hold (a stream changing its rate part-way) and make it unknown.
    std::uint32_t lengthFrames = 0;
    // Size of the encoded bytes it reads; 0 when unknown.
    std::uint64_t encodedBytes = 0;
};

// Sample rates a sound may have: 1 Hz to 384 kHz, the highest rate that audio hardware and
// formats in use offer. A file or a user sound stating more is refused: the mixer would read and
// decode that many frames for every frame it outputs.
constexpr long long kAudioMinSoundFrequency = 1;
constexpr long long kAudioMaxSoundFrequency = 384000;
inline bool IsAudioSoundFrequencyValid(long long frequency)
{
    return frequency >= kAudioMinSoundFrequency && frequency <= kAudioMaxSoundFrequency;
}

// Opens a decoder over the source (which it then owns); a decoder whose sample rate is outside
// the range above is refused with kAudioErrFormat. suggestedType 0
// detects the kind from the bytes. mode selects raw and user decoders.
AudioResult CreateAudioDecoder(AudioByteSource* source, std::uint32_t mode, const AudioCreateSoundExInfo* info,
                               AudioDecoder** decoder);
// A decoder that pulls from the sound's PCM read callback.
AudioDecoder* CreateUserAudioDecoder(AudioKitSound* sound, const AudioCreateSoundExInfo& info);
void DestroyAudioDecoder(AudioDecoder* decoder);
