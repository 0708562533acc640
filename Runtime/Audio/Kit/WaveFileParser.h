#pragma once

#include "Runtime/Audio/Kit/AudioKitTypes.h"

#include <cstddef>
#include <cstdint>

// Reads the header of a RIFF/WAVE or AIFF/AIFC file. Every size, count and
// offset from the file is checked against the bytes that remain; the sample
// data is described, not copied.
struct WaveFileInfo
{
    int type = kAudioSoundTypeUnknown; // kAudioSoundTypeWAV or kAudioSoundTypeAIFF
    int format = kAudioFormatNone;     // the PCM format the samples decode to
    int channels = 0;
    int frequency = 0;
    int bitsPerSample = 0;
    std::size_t dataOffset = 0; // first sample byte within the file
    std::size_t dataBytes = 0;  // whole frames only
    std::uint32_t frames = 0;
    bool bigEndian = false;      // AIFF samples (not AIFC "sowt")
    bool unsignedBytes = false;  // 8-bit WAV samples
};

// kAudioOK when the header is valid; kAudioErrFormat for another file kind;
// kAudioErrFileBad for a damaged or unsupported file of these kinds.
AudioResult ParseWaveFileHeader(const std::uint8_t* bytes, std::size_t size, WaveFileInfo& info);
// The same over the first size bytes of a file of fileSize bytes (the chunks
// before the sample data must lie within the prefix).
AudioResult ParseWaveFileHeaderPrefix(const std::uint8_t* bytes, std::size_t size, std::size_t fileSize,
                                      WaveFileInfo& info);

// Converts frames of the file's sample layout into the kit's little-endian
// PCM of info.format (signed 8-bit, 16, 24 packed, 32, float).
void ConvertWaveFileSamples(const WaveFileInfo& info, const std::uint8_t* source, std::uint8_t* destination,
                            std::size_t frames);
