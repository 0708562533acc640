// The stream thread: decodes streamed sounds ahead of the mixer so that the
// mixing thread copies frames instead of running a decoder. Each stream keeps
// a bounded window of decoded frames; the thread tops every window up one
// chunk at a time, outside the system lock, and sleeps until the mixer takes
// frames, a stream is created or played, or the system closes.

#include "Runtime/Audio/Kit/AudioKitInternal.h"

#include <algorithm>

namespace
{
std::uint32_t StreamThreadMain(void* userData)
{
    AudioKitSystemImpl* system = static_cast<AudioKitSystemImpl*>(userData);
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(system->streamWakeMutex);
            system->streamWake.wait(lock, [system] { return system->streamWakeRequested || system->streamThreadQuit; });
            if (system->streamThreadQuit)
                return 0;
            system->streamWakeRequested = false;
        }
        // Keep decoding while some window still has room; a quit request ends the pass between chunks.
        while (system->DecodeStreamsAhead())
        {
            std::lock_guard<std::mutex> lock(system->streamWakeMutex);
            if (system->streamThreadQuit)
                return 0;
        }
    }
}
} // namespace

bool AudioKitSystemImpl::StartStreamThread()
{
    {
        std::lock_guard<std::mutex> lock(streamWakeMutex);
        streamThreadQuit = false;
        streamWakeRequested = true; // streams made before Init get their first frames
    }
    streamThread.SetName("MorvoAudioStream");
    return streamThread.Start(StreamThreadMain, this);
}

void AudioKitSystemImpl::StopStreamThread()
{
    {
        std::lock_guard<std::mutex> lock(streamWakeMutex);
        streamThreadQuit = true;
    }
    streamWake.notify_one();
    streamThread.Join(true);
}

void AudioKitSystemImpl::WakeStreamThread()
{
    {
        std::lock_guard<std::mutex> lock(streamWakeMutex);
        if (streamWakeRequested)
            return;
        streamWakeRequested = true;
    }
    streamWake.notify_one();
}

std::uint32_t AudioKitSystemImpl::StreamAheadFrames(const AudioKitSoundImpl& sound) const
{
    std::uint64_t frames = streamBufferSize;
    switch (streamBufferUnit)
    {
    case kAudioTimeUnitMS:
        frames = std::uint64_t(streamBufferSize) * std::uint64_t(std::max(sound.defaultFrequency, 1.0f)) / 1000u;
        break;
    case kAudioTimeUnitPCM:
        break;
    default: // bytes of decoded PCM
        frames = streamBufferSize / std::max<std::size_t>(sound.FrameBytes(), 1);
        break;
    }
    // At least two mixing blocks, and never more than 2^18 frames (over five seconds at 48 kHz).
    std::uint64_t floor = std::uint64_t(bufferLength) * 2u;
    return std::uint32_t(std::clamp<std::uint64_t>(frames, floor, std::max<std::uint64_t>(floor, 1u << 18)));
}

bool AudioKitSystemImpl::DecodeStreamsAhead()
{
    struct Work
    {
        AudioKitSoundImpl* sound;
        std::uint32_t aheadFrames;
        bool loops;
    };
    KitVector<Work> work;
    {
        MutexLock lock(mutex);
        for (AudioKitSoundImpl* sound : sounds)
            if (sound->DecodesAhead())
            {
                sound->streamPins.fetch_add(1, std::memory_order_acq_rel);
                work.push_back({sound, StreamAheadFrames(*sound), (sound->mode & kAudioModeLoopNormal) != 0});
            }
    }
    bool decoded = false;
    for (const Work& item : work)
    {
        {
            MutexLock lock(item.sound->streamMutex);
            decoded |= item.sound->FillAhead(item.aheadFrames, item.loops);
        }
        item.sound->streamPins.fetch_sub(1, std::memory_order_acq_rel);
    }
    return decoded;
}
