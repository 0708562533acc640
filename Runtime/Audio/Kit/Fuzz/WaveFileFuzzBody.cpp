/*
 * Runs the same bytes through the wave header parser and then the kit's decoder. Offsets and sizes
 * from the parser are checked before the samples are converted, and a wrong one aborts; input that
 * is refused is passed over.
 */
#include "Runtime/Audio/Kit/Fuzz/WaveFileFuzzBody.h"

#include "Runtime/Audio/Kit/AudioDecoder.h"
#include "Runtime/Audio/Kit/WaveFileParser.h"

#include <cstdlib>
#include <vector>

void RunWaveFileFuzzBody(const std::uint8_t* data, std::size_t size)
{
    WaveFileInfo info;
    if (ParseWaveFileHeader(data, size, info) == kAudioOK)
    {
        std::size_t frameBytes = std::size_t(AudioFormatBytes(info.format)) * info.channels;
        // The offset is compared first, so size - info.dataOffset cannot wrap below zero.
        if (frameBytes == 0 || info.dataOffset > size || info.dataBytes > size - info.dataOffset ||
            info.dataBytes != std::size_t(info.frames) * frameBytes)
            std::abort();
        std::vector<std::uint8_t> converted(info.dataBytes);
        ConvertWaveFileSamples(info, data + info.dataOffset, converted.data(), info.frames);
    }
    // The same bytes through the decoder the kit uses for sounds.
    AudioDecoder* decoder = nullptr;
    if (size >= 4 && (data[0] == 'R' || data[0] == 'F') &&
        CreateAudioDecoder(CreateMemoryByteSource(data, size, true), 0, nullptr, &decoder) == kAudioOK)
    {
        std::vector<std::uint8_t> buffer(std::size_t(4096) * 64);
        std::uint32_t got = 0;
        int rounds = 0;
        // Read counts in frames, hence the division of the buffer's 262144 bytes by the frame
        // size. At most 64 reads are made.
        while (decoder->Read(buffer.data(), 4096 * 64 / (AudioFormatBytes(decoder->format) * decoder->channels) , &got) ==
                   kAudioOK &&
               got > 0 && ++rounds < 64)
        {
        }
        decoder->Seek(decoder->lengthFrames / 2);
        DestroyAudioDecoder(decoder);
    }
}
