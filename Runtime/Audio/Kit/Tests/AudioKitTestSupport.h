#pragma once

#include "Runtime/Audio/Kit/AudioKit.h"

#include <cstdint>
#include <string>
#include <vector>

// Fixture builders for the audio kit tests: sound files written by our own
// writers, and a system on the offline output.
namespace audiotest
{
// A sine of amplitude 0.5, frames x channels interleaved (channel c at frequency x (c + 1)).
std::vector<float> Sine(int frames, int channels, int rate, float frequency);

// WAV with the samples in the kit format (8-bit written unsigned, as WAV stores it).
std::vector<std::uint8_t> BuildWav(const std::vector<float>& samples, int channels, int rate, int format,
                                   bool extensible = false);
// AIFF (big-endian) or AIFC with "sowt" (little-endian) samples.
std::vector<std::uint8_t> BuildAiff(const std::vector<float>& samples, int channels, int rate, int format,
                                    bool aifcLittleEndian = false);
// The value a sample of format takes after quantisation, as the decoder returns it.
float Quantize(float value, int format);
// A four-channel tracker module that plays a square-wave sample for rows rows.
std::vector<std::uint8_t> BuildModule(int rows);
// MPEG-1 layer III frames of silence (mono, 44100 Hz, 128 kbit/s).
std::vector<std::uint8_t> BuildSilentMpeg(int frames);
// MPEG-1 layer III through the encoder library (mono or stereo, constant bit rate, with an info frame
// that states the encoder delay and padding); empty when the library is not available.
std::vector<std::uint8_t> BuildMpeg(const std::vector<float>& samples, int channels, int rate, int kbps);
// Ogg Vorbis through the encoder library; empty when it is not available. Files of other serial
// numbers joined one after the other are the links of one chained stream.
std::vector<std::uint8_t> BuildOggVorbis(const std::vector<float>& samples, int channels, int rate,
                                         int serial = 1234);

// Makes the last page of an Ogg stream state granule as its end position (its checksum made again),
// so that the stream claims that length; false when the bytes hold no page.
bool RestateOggEnd(std::vector<std::uint8_t>& ogg, std::int64_t granule);

// Flips the bits of mask in the byte twentieth/20 into the body of the page-th Ogg page found from
// byte from on, its checksum made again so that the damage reaches the decoder; false when there
// is no such page.
bool DamageOggPage(std::vector<std::uint8_t>& ogg, std::size_t from, int page, int twentieth, std::uint8_t mask);

std::string TempPath(const std::string& name);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Runs a command (fixed arguments built by the test); its exit code, -1 when it cannot run.
int RunCommand(const std::string& command, std::string* output = nullptr);
bool HaveProgram(const char* name);

// A system on the offline output at rate, stereo, with the given DSP block.
AudioKitSystem* CreateOfflineSystem(int rate = 48000, unsigned bufferLength = 256, int speakerMode = 2);
AudioKitSound* CreateMemorySound(AudioKitSystem* system, const std::vector<std::uint8_t>& bytes,
                                 std::uint32_t mode = kAudioModeSoftware | kAudioMode2D | kAudioModeLoopOff);
std::vector<float> Render(AudioKitSystem* system, unsigned frames);
} // namespace audiotest
