/*
 * Makes the starting inputs for the wave file fuzzer, varying sample format, rate, channel count
 * and container. The same two sine waves serve all the files, whatever rate is written beside
 * them.
 */
#include "Runtime/Audio/Kit/Fuzz/WaveFileFuzzBody.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"

using namespace audiotest;

FuzzSeedList AudioKitWaveFileFuzzerSeeds()
{
    const std::vector<float> mono = Sine(100, 1, 8000, 440);
    const std::vector<float> stereo = Sine(50, 2, 8000, 440);
    return {
        BuildWav(mono, 1, 8000, kAudioFormatPCM8),
        BuildWav(stereo, 2, 22050, kAudioFormatPCM16),
        BuildWav(mono, 1, 44100, kAudioFormatPCM24),
        BuildWav(mono, 1, 48000, kAudioFormatPCM32),
        BuildWav(stereo, 2, 96000, kAudioFormatPCMFloat, true),
        BuildAiff(mono, 1, 44100, kAudioFormatPCM16),
        BuildAiff(stereo, 2, 11025, kAudioFormatPCM24),
        BuildAiff(mono, 1, 32000, kAudioFormatPCM16, true),
    };
}
