#include "Runtime/Audio/Kit/AudioKitInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
// Scratch slots: 0-2 for the voice being mixed, then two per group depth.
constexpr int kVoiceSignalSlot = 0;
constexpr int kVoiceSpareSlot = 1;
constexpr int kVoiceFetchSlot = 2;
constexpr int kReverbSlot = 3;
constexpr int kFirstGroupSlot = 4;
constexpr int kMaxGroupDepth = 30;
constexpr float kSpeedOfSound = 340.0f;
constexpr int kVolumeRampFrames = 64; // a full 0-to-1 volume change, in output frames
// Source frames one voice may fetch for one block: far above what the frequency limit needs at
// output rates of 8 kHz and up; a block that would need more is rendered silent, not allocated.
constexpr std::uint64_t kMaxVoiceFetchFrames = std::uint64_t{1} << 24;

float Dot(const AudioVector& a, const AudioVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
AudioVector Sub(const AudioVector& a, const AudioVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
AudioVector Cross(const AudioVector& a, const AudioVector& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const AudioVector& v) { return std::sqrt(Dot(v, v)); }
AudioVector Normalized(const AudioVector& v, const AudioVector& fallback)
{
    float length = Length(v);
    if (!(length > 1e-12f))
        return fallback;
    return {v.x / length, v.y / length, v.z / length};
}

// Stereo gains of a 2D pan: the near side keeps full level, the far side fades.
void PanGains2D(float pan, float* left, float* right)
{
    *left = pan <= 0.0f ? 1.0f : 1.0f - pan;
    *right = pan >= 0.0f ? 1.0f : 1.0f + pan;
}

// Index of the first rear speaker for the output layouts with rear speakers; -1 without.
int RearSpeaker(int outputChannels)
{
    switch (outputChannels)
    {
    case 4: return 2;
    case 5: return 3;
    case 6:
    case 8: return 4;
    default: return -1;
    }
}
} // namespace

// A volume or mute change slides at most 1/kVolumeRampFrames per frame, so
// the waveform never jumps (a jump is heard as a click); the first block of a
// voice or group starts at its gain. Returns the gain still to apply: 1 when
// the slide was written into the signal.
static float RampGain(float& appliedGain, float target, float* signal, unsigned frames, int channelCount)
{
    if (appliedGain < 0.0f || appliedGain == target)
    {
        appliedGain = target;
        return target;
    }
    const float slide = 1.0f / float(kVolumeRampFrames);
    float gain = appliedGain;
    for (unsigned f = 0; f < frames; ++f)
    {
        gain = gain < target ? std::min(gain + slide, target) : std::max(gain - slide, target);
        for (int c = 0; c < channelCount; ++c)
            signal[std::size_t(f) * channelCount + c] *= gain;
    }
    appliedGain = gain;
    return 1.0f;
}

float* AudioKitSystemImpl::Scratch(int slot, std::size_t floats)
{
    if (m_Scratch.size() < std::size_t(kFirstGroupSlot + 2 * (kMaxGroupDepth + 1)))
        m_Scratch.resize(std::size_t(kFirstGroupSlot + 2 * (kMaxGroupDepth + 1)));
    DSPVector<float>& buffer = m_Scratch[std::size_t(slot)];
    if (buffer.size() < floats)
        buffer.resize(floats);
    return buffer.data();
}

void AudioKitSystemImpl::Mix(float* output, unsigned frames)
{
    int outputChannels = OutputChannels();
    unsigned done = 0;
    while (done < frames)
    {
        unsigned block = std::min(bufferLength, frames - done);
        MixBlock(output + std::size_t(done) * outputChannels, block);
        done += block;
    }
}

void AudioKitSystemImpl::MixBlock(float* output, unsigned frames)
{
    std::size_t samples = std::size_t(frames) * OutputChannels();
    m_ReverbSend.assign(samples, 0.0f);
    mixing = true;
    PlanBlock();
    if (master != nullptr)
        MixGroup(master, output, frames, 0);
    else
        std::memset(output, 0, samples * sizeof(float));
    SettleSkippedGains(frames);
    mixing = false;
    FreeRetired();
    dspClock.fetch_add(frames);
}

void AudioKitSystemImpl::PrepareGroupForBlock(AudioKitGroupImpl* group)
{
    if (group->mixStamp == m_MixStamp)
        return;
    group->mixStamp = m_MixStamp;
    group->mixLinked = false;
    group->mixVisited = false;
    group->mixChildren.clear();
    group->mixVoices.clear();
    m_BlockGroups.push_back(group);
}

void AudioKitSystemImpl::LinkTowardMaster(AudioKitGroupImpl* group)
{
    PrepareGroupForBlock(group);
    // Up to the first group already on the walk: its own way to the master is there.
    while (group != master && !group->mixLinked && group->parent != nullptr)
    {
        group->mixLinked = true;
        AudioKitGroupImpl* parent = group->parent;
        PrepareGroupForBlock(parent);
        parent->mixChildren.push_back(group);
        group = parent;
    }
}

void AudioKitSystemImpl::PlanBlock()
{
    ++m_MixStamp;
    m_BlockGroups.clear();
    if (master == nullptr)
        return;
    PrepareGroupForBlock(master);
    // A group with nothing under it that plays, filters or records adds silence: it is left out.
    for (std::size_t i = 0; i < channels.size(); ++i)
    {
        const AudioChannelState& channel = channels[i];
        if (!channel.active || channel.group == nullptr)
            continue;
        PrepareGroupForBlock(channel.group);
        channel.group->mixVoices.push_back({int(i), channel.generation});
        LinkTowardMaster(channel.group);
    }
    for (AudioKitDSPImpl* unit : dspUnits)
        if (unit->ownerGroup != nullptr)
            LinkTowardMaster(unit->ownerGroup);
    for (AudioKitGroupImpl* group : historyGroups)
        LinkTowardMaster(group);
    // Children are summed in the order of their parent's list, as every group would be.
    for (AudioKitGroupImpl* group : m_BlockGroups)
        if (group->mixChildren.size() > 1)
            std::sort(group->mixChildren.begin(), group->mixChildren.end(),
                      [](const AudioKitGroupImpl* a, const AudioKitGroupImpl* b) {
                          return a->indexInParent < b->indexInParent;
                      });
}

bool AudioKitSystemImpl::WouldBeMixed(const AudioKitGroupImpl* group) const
{
    if (group->paused)
        return false; // a paused group is silent and its gain holds
    int depth = 0;
    for (const AudioKitGroupImpl* up = group; up != master; ++depth)
    {
        if (up == nullptr || depth >= kMaxGroupDepth)
            return false;
        up = up->parent;
        if (up != nullptr && up->paused)
            return false;
    }
    return true;
}

void AudioKitSystemImpl::SettleSkippedGains(unsigned frames)
{
    for (std::size_t i = 0; i < gainSettlingGroups.size();)
    {
        AudioKitGroupImpl* group = gainSettlingGroups[i];
        const float target = group->mute ? 0.0f : group->volume;
        const bool mixed = group->mixStamp == m_MixStamp && group->mixVisited;
        if (!mixed && WouldBeMixed(group))
            RampGain(group->appliedGain, target, nullptr, frames, 0);
        if (group->appliedGain == target)
            StopSettlingGain(group); // the last group of the list takes this place
        else
            ++i;
    }
}

void AudioKitSystemImpl::RunUnit(AudioKitDSPImpl* unit, const float* in, float* out, unsigned frames,
                                 int channelCount)
{
    if (unit->effect != nullptr || unit->read == nullptr)
    {
        unit->Process(in, out, frames, channelCount, sampleRate);
        return;
    }
    // A read callback that leaves the output alone passes the input through. It runs without the
    // lock: whatever it or another thread releases meanwhile is freed when the block ends.
    std::memcpy(out, in, std::size_t(frames) * channelCount * sizeof(float));
    AudioDSPReadCallback read = unit->read;
    AudioKitDSPState* state = &unit->state;
    mutex.Unlock();
    read(state, const_cast<float*>(in), out, frames, channelCount, channelCount);
    mutex.Lock();
}

void AudioKitSystemImpl::ApplyChain(KitVector<AudioKitDSPImpl*>& chain, float*& signal, float*& spare,
                                    unsigned frames, int channelCount)
{
    if (chain.empty())
        return;
    // A copy: a read callback may disconnect or release units while the chain runs. Chains longer
    // than the stack copy holds (rare) are copied to the heap.
    AudioKitDSPImpl* onStack[64];
    KitVector<AudioKitDSPImpl*> onHeap;
    AudioKitDSPImpl** units = onStack;
    const std::size_t count = chain.size();
    if (count > std::size(onStack))
    {
        onHeap.assign(chain.begin(), chain.end());
        units = onHeap.data();
    }
    else
        std::copy(chain.begin(), chain.end(), onStack);
    for (std::size_t i = 0; i < count; ++i)
    {
        AudioKitDSPImpl* unit = units[i];
        if (unit->released || !unit->active || unit->bypass)
            continue; // an inactive or bypassed unit passes its input through
        RunUnit(unit, signal, spare, frames, channelCount);
        std::swap(signal, spare);
    }
}

void AudioKitSystemImpl::MixGroup(AudioKitGroupImpl* group, float* buffer, unsigned frames, int depth)
{
    int outputChannels = OutputChannels();
    std::size_t samples = std::size_t(frames) * outputChannels;
    std::memset(buffer, 0, samples * sizeof(float));
    if (group->paused)
    {
        if (group->history != nullptr)
            group->history->PushSilence(frames, outputChannels);
        return;
    }
    if (depth < kMaxGroupDepth)
    {
        float* childBuffer = Scratch(kFirstGroupSlot + 2 * depth, samples);
        // Only the block's plan writes the list, so a callback cannot change it under the loop.
        for (std::size_t i = 0; i < group->mixChildren.size(); ++i)
        {
            MixGroup(group->mixChildren[i], childBuffer, frames, depth + 1);
            for (std::size_t s = 0; s < samples; ++s)
                buffer[s] += childBuffer[s];
        }
    }
    for (std::size_t i = 0; i < group->mixVoices.size(); ++i)
    {
        const AudioKitGroupImpl::Voice voice = group->mixVoices[i];
        const AudioChannelState& channel = channels[std::size_t(voice.index)];
        if (channel.active && channel.generation == voice.generation)
            MixChannel(voice.index, buffer, frames);
    }
    if (group == master)
        MixReverbs(buffer, frames);

    float* signal = buffer;
    float* spare = Scratch(kFirstGroupSlot + 2 * depth + 1, samples);
    ApplyChain(group->dsps, signal, spare, frames, outputChannels);
    if (signal != buffer)
        std::memcpy(buffer, signal, samples * sizeof(float));
    group->mixVisited = true;
    float gain = RampGain(group->appliedGain, group->mute ? 0.0f : group->volume, buffer, frames, outputChannels);
    if (gain != 1.0f)
        for (std::size_t s = 0; s < samples; ++s)
            buffer[s] *= gain;
    if (group->history != nullptr)
        group->history->Push(buffer, frames, outputChannels, 1.0f);
}

void AudioKitSystemImpl::ComputeVoiceMix(int index, AudioChannelState& channel, int sourceChannels,
                                         AudioVoiceMix& mix)
{
    int outputChannels = OutputChannels();
    std::memset(mix.gains, 0, sizeof(mix.gains));
    mix.pitch = 1.0f;
    float left = 1.0f, right = 1.0f;
    PanGains2D(channel.pan, &left, &right);
    float g2D[AudioVoiceMix::kMaxChannels][AudioVoiceMix::kMaxChannels] = {};
    for (int s = 0; s < sourceChannels; ++s)
    {
        if (outputChannels == 1)
            g2D[s][0] = sourceChannels == 1 ? 1.0f : 1.0f / float(sourceChannels);
        else if (sourceChannels == 1)
        {
            g2D[0][0] = left;
            g2D[0][1] = right;
        }
        else
        {
            int o = s % outputChannels;
            g2D[s][o] = o == 0 ? left : o == 1 ? right : 1.0f;
        }
    }
    if ((channel.mode & kAudioMode3D) == 0)
    {
        std::memcpy(mix.gains, g2D, sizeof(g2D));
        return;
    }

    AudioVector relative = Sub(channel.position3D, listener.position);
    float distance = Length(relative);
    std::uint32_t soundMode = channel.sound != nullptr ? channel.sound->mode : 0;
    float attenuation = 1.0f;
    if (((channel.mode | soundMode) & kAudioMode3DCustomRolloff) != 0 && rolloffCallback != nullptr)
    {
        attenuation = rolloffCallback(HandleOf(index), distance);
        if (!(attenuation >= 0.0f))
            attenuation = 0.0f;
        attenuation = std::min(attenuation, 1.0f);
    }
    else
    {
        float d = std::clamp(distance, channel.minDistance, std::max(channel.minDistance, channel.maxDistance));
        float denominator = channel.minDistance + rolloffScale * (d - channel.minDistance);
        attenuation = denominator > 0.0f ? std::min(1.0f, channel.minDistance / denominator) : 1.0f;
    }
    if (channel.coneInside < 360.0f || channel.coneOutside < 360.0f)
    {
        AudioVector toListener = Normalized(Sub(listener.position, channel.position3D), {0, 0, 1});
        AudioVector facing = Normalized(channel.coneOrientation, {0, 0, 1});
        float angle = 2.0f * std::acos(std::clamp(Dot(toListener, facing), -1.0f, 1.0f)) * 57.29578f;
        float coneGain = 1.0f;
        if (angle >= channel.coneOutside)
            coneGain = channel.coneOutsideVolume;
        else if (angle > channel.coneInside)
            coneGain = 1.0f + (channel.coneOutsideVolume - 1.0f) * (angle - channel.coneInside) /
                                  (channel.coneOutside - channel.coneInside);
        attenuation *= coneGain;
    }

    // Without a distance that divides (none, or one past the largest float) the sound has no
    // direction: it is heard ahead, as one at the listener is.
    const bool directional = distance > 1e-6f && std::isfinite(distance);
    AudioVector direction = directional ? AudioVector{relative.x / distance, relative.y / distance, relative.z / distance}
                                        : AudioVector{0, 0, 1};
    float dopplerAmount = dopplerScale * channel.dopplerLevel;
    if (dopplerAmount > 0.0f && directional)
    {
        // Positive radial speed: moving away from the other end of the line.
        float c = kSpeedOfSound * distanceFactor;
        float sourceAway = dopplerAmount * Dot(channel.velocity3D, direction);
        float listenerToward = dopplerAmount * Dot(listener.velocity, direction);
        float numerator = std::max(c + listenerToward, 0.0f);
        float denominator = std::max(c + sourceAway, c * 0.01f);
        mix.pitch = std::clamp(numerator / denominator, 0.0f, 10.0f);
    }

    AudioVector forward = Normalized(listener.forward, {0, 0, 1});
    AudioVector up = Normalized(listener.up, {0, 1, 0});
    AudioVector rightAxis = Normalized(Cross(up, forward), {1, 0, 0});
    float x = directional ? Dot(direction, rightAxis) : 0.0f;
    float z = directional ? Dot(direction, forward) : 1.0f;
    float spread = channel.spread / 360.0f;
    int rear = RearSpeaker(outputChannels);
    float level = channel.panLevel;
    for (int s = 0; s < sourceChannels; ++s)
    {
        float g3D[AudioVoiceMix::kMaxChannels] = {};
        float xs = x * (1.0f - spread);
        if (sourceChannels > 1)
            xs = std::clamp(xs + spread * (2.0f * float(s) / float(sourceChannels - 1) - 1.0f), -1.0f, 1.0f);
        if (outputChannels == 1)
            g3D[0] = 1.0f;
        else
        {
            float l = std::sqrt((1.0f - xs) * 0.5f);
            float r = std::sqrt((1.0f + xs) * 0.5f);
            float front = 1.0f, back = 0.0f;
            if (rear >= 0)
            {
                float zs = z * (1.0f - spread);
                front = std::sqrt((1.0f + zs) * 0.5f);
                back = std::sqrt((1.0f - zs) * 0.5f);
                g3D[rear] = l * back;
                g3D[rear + 1] = r * back;
            }
            g3D[0] = l * front;
            g3D[1] = r * front;
        }
        for (int o = 0; o < outputChannels; ++o)
            mix.gains[s][o] = ((1.0f - level) * g2D[s][o] + level * g3D[o]) * attenuation;
    }
}

unsigned AudioKitSystemImpl::RenderVoice(AudioChannelState& channel, unsigned frames, float step, float* out,
                                         bool* ended)
{
    AudioKitSoundImpl* sound = channel.sound;
    int sourceChannels = sound->channels;
    std::uint32_t length = sound->lengthFrames;
    bool knownLength = length != 0xFFFFFFFFu;
    bool loop = (channel.mode & (kAudioModeLoopNormal | kAudioModeLoopBidi)) != 0 && knownLength && length > 0;
    std::size_t samples = std::size_t(frames) * sourceChannels;
    if (!(step > 0.0f || step < 0.0f) || !std::isfinite(step))
    {
        std::memset(out, 0, samples * sizeof(float));
        return frames;
    }
    if (step < 0.0f || (channel.mode & kAudioModeLoopBidi) != 0)
        return RenderVoiceTurning(channel, frames, step, out, ended);
    double start = channel.position;
    std::uint64_t first = std::uint64_t(start);
    std::uint64_t last = std::uint64_t(start + double(frames - 1) * step) + 1;
    // Frames x step in 64 bits: a 32-bit count would wrap and the reads below would leave the fetch.
    const std::uint64_t wideNeed = last - first + 1;
    if (wideNeed > kMaxVoiceFetchFrames)
    {
        std::memset(out, 0, samples * sizeof(float));
        return frames;
    }
    std::uint32_t need = std::uint32_t(wideNeed);
    float* fetch = Scratch(kVoiceFetchSlot, std::size_t(need) * sourceChannels);

    // Gather the source frames, wrapping for loops; valid counts the frames that exist. A user
    // stream's reader runs without the lock: when it comes back to its voice stopped, its sound
    // released or moved, the block is silent and the voice is left as the other thread left it.
    std::uint32_t valid = 0;
    bool interrupted = false;
    if (loop)
    {
        std::uint32_t position = std::uint32_t(first % length);
        while (valid < need && !interrupted)
        {
            std::uint32_t piece = std::min(need - valid, length - position);
            std::uint32_t got =
                sound->ReadFloat(position, piece, fetch + std::size_t(valid) * sourceChannels, &interrupted);
            if (interrupted)
                break;
            if (got < piece)
            {
                std::memset(fetch + std::size_t(valid + got) * sourceChannels, 0,
                            std::size_t(need - valid - got) * sourceChannels * sizeof(float));
                valid = need;
                break;
            }
            valid += got;
            position = 0;
            length = sound->lengthFrames;
        }
    }
    else
    {
        valid = first < 0xFFFFFFFFull ? sound->ReadFloat(std::uint32_t(first), need, fetch, &interrupted) : 0;
        if (valid < need)
            std::memset(fetch + std::size_t(valid) * sourceChannels, 0,
                        std::size_t(need - valid) * sourceChannels * sizeof(float));
    }

    if (interrupted)
    {
        std::memset(out, 0, samples * sizeof(float));
        return frames;
    }

    // A stream whose next bytes have not arrived: the voice plays what there is, then waits where it
    // stopped (silent) instead of ending.
    const bool waiting = !loop && valid < need && sound->IsStream() &&
                         sound->decoderStarved.load(std::memory_order_acquire);
    unsigned produced = frames;
    for (unsigned i = 0; i < frames; ++i)
    {
        double position = start + double(i) * step - double(first);
        std::uint32_t index = std::uint32_t(position);
        if (!loop && index >= valid)
        {
            std::memset(out + std::size_t(i) * sourceChannels, 0, std::size_t(frames - i) * sourceChannels * sizeof(float));
            produced = i;
            break;
        }
        float fraction = float(position - double(index));
        const float* a = fetch + std::size_t(index) * sourceChannels;
        const float* b = a + sourceChannels;
        for (int c = 0; c < sourceChannels; ++c)
            out[std::size_t(i) * sourceChannels + c] = fraction == 0.0f ? a[c] : a[c] + (b[c] - a[c]) * fraction;
    }
    double next = start + double(waiting ? produced : frames) * step;
    if (loop)
    {
        length = sound->lengthFrames;
        next = length > 0 ? std::fmod(next, double(length)) : 0.0;
    }
    channel.position = next;
    if (!loop && !waiting &&
        (produced < frames || (sound->lengthFrames != 0xFFFFFFFFu && next >= double(sound->lengthFrames))))
        *ended = true;
    return produced;
}

namespace
{
// One output frame's move along the sound for backward play and ping-pong
// loops. The step is at most the sound's length, so a move turns at most twice.
struct TurningCursor
{
    double position;
    double magnitude;
    bool backward;
    bool bidi;
    bool loop;
    std::uint32_t length;

    // False once a voice that does not loop has left the sound.
    bool Advance()
    {
        position += backward ? -magnitude : magnitude;
        if (bidi)
        {
            double span = double(length - 1);
            if (span <= 0.0)
            {
                position = 0.0;
                return true;
            }
            while (position > span || position < 0.0)
            {
                position = position > span ? 2.0 * span - position : -position;
                backward = !backward;
            }
            return true;
        }
        if (loop)
        {
            position = std::fmod(position, double(length));
            if (position < 0.0)
                position += double(length);
            return true;
        }
        return position >= 0.0 && position < double(length);
    }
};
} // namespace

unsigned AudioKitSystemImpl::RenderVoiceTurning(AudioChannelState& channel, unsigned frames, float step, float* out,
                                                bool* ended)
{
    AudioKitSoundImpl* sound = channel.sound;
    int sourceChannels = sound->channels;
    std::uint32_t length = sound->lengthFrames;
    std::size_t samples = std::size_t(frames) * sourceChannels;
    std::memset(out, 0, samples * sizeof(float));
    if (length == 0xFFFFFFFFu || length == 0)
        return frames; // an open-ended stream has no end to play back from: held silent
    bool bidi = (channel.mode & kAudioModeLoopBidi) != 0;
    bool loop = bidi || (channel.mode & kAudioModeLoopNormal) != 0;
    double start = std::clamp(channel.position, 0.0, double(length - 1));
    TurningCursor begin{start, std::min(std::fabs(double(step)), double(length)),
                        (step < 0.0f) != (bidi && channel.bidiReverse), bidi, loop, length};

    // First walk: the span of frames the block touches (a wrapping loop may need frame 0).
    TurningCursor cursor = begin;
    std::uint32_t low = length - 1, high = 0;
    unsigned produced = frames;
    bool left = false;
    for (unsigned i = 0; i < frames; ++i)
    {
        std::uint32_t index = std::min(std::uint32_t(cursor.position), length - 1);
        low = std::min(low, index);
        high = std::max(high, std::min(index + 1, length - 1));
        if (!bidi && loop && index + 1 >= length)
            low = 0;
        if (!cursor.Advance())
        {
            produced = i + 1;
            left = true;
            break;
        }
    }
    std::uint32_t need = high - low + 1;
    float* fetch = Scratch(kVoiceFetchSlot, std::size_t(need) * sourceChannels);
    bool interrupted = false;
    std::uint32_t got = sound->ReadFloat(low, need, fetch, &interrupted);
    if (interrupted)
        return frames; // silent; the voice stays as the other thread left it
    if (got < need)
        std::memset(fetch + std::size_t(got) * sourceChannels, 0, std::size_t(need - got) * sourceChannels * sizeof(float));

    // Second walk: the same moves, interpolating between a frame and the one after it.
    cursor = begin;
    for (unsigned i = 0; i < produced; ++i)
    {
        std::uint32_t index = std::min(std::uint32_t(cursor.position), length - 1);
        float fraction = float(cursor.position - double(index));
        const float* a = fetch + std::size_t(index - low) * sourceChannels;
        const float* b = nullptr; // past the end: silence, or frame 0 for a wrapping loop
        if (index + 1 < length)
            b = a + sourceChannels;
        else if (!bidi && loop)
            b = fetch; // low is 0 when the block wraps
        for (int c = 0; c < sourceChannels; ++c)
        {
            float next = b != nullptr ? b[c] : 0.0f;
            out[std::size_t(i) * sourceChannels + c] = fraction == 0.0f ? a[c] : a[c] + (next - a[c]) * fraction;
        }
        cursor.Advance();
    }
    channel.position = std::clamp(cursor.position, 0.0, double(length - 1));
    channel.bidiReverse = bidi && cursor.backward != (step < 0.0f);
    if (left)
        *ended = true; // a voice that does not loop ends when it leaves the sound
    return produced;
}

float AudioKitSystemImpl::RampChannelGain(AudioChannelState& channel, float* signal, unsigned frames,
                                          int sourceChannels)
{
    return RampGain(channel.appliedGain, channel.mute ? 0.0f : channel.volume, signal, frames, sourceChannels);
}

float AudioKitSystemImpl::SendGroupGain(const AudioKitGroupImpl* group) const
{
    // The reverb joins the mix in the master group, so the send carries the
    // volumes of the groups between the voice and the master (the master's own
    // volume reaches the wet signal there).
    float gain = 1.0f;
    for (int depth = 0; group != nullptr && group != master && depth <= kMaxGroupDepth; ++depth)
    {
        gain *= group->mute ? 0.0f : group->volume;
        group = group->parent;
    }
    return gain;
}

void AudioKitSystemImpl::MixChannel(int index, float* buffer, unsigned frames)
{
    AudioChannelState& channel = channels[std::size_t(index)];
    if (channel.paused)
        return;
    // A callback (rolloff, read) may stop the voice, or stop it and start another in its place.
    const std::uint32_t generation = channel.generation;
    const auto stillPlaying = [&] { return channel.active && channel.generation == generation; };
    int outputChannels = OutputChannels();
    std::uint64_t clock = dspClock.load();
    unsigned begin = 0;
    if (channel.startClock > clock)
    {
        if (channel.startClock >= clock + frames)
            return;
        begin = unsigned(channel.startClock - clock);
    }
    unsigned end = frames;
    bool endReached = false;
    if (channel.endClock != 0 && channel.endClock < clock + frames)
    {
        end = channel.endClock > clock ? std::max(begin, unsigned(channel.endClock - clock)) : begin;
        endReached = true;
    }
    unsigned count = end - begin;
    int sourceChannels = channel.sound != nullptr ? channel.sound->channels : outputChannels;

    AudioVoiceMix mix;
    ComputeVoiceMix(index, channel, sourceChannels, mix);
    if (!stillPlaying())
        return; // the rolloff callback stopped it

    bool ended = false;
    if (count > 0)
    {
        float* signal = Scratch(kVoiceSignalSlot, std::size_t(count) * sourceChannels);
        float* spare = Scratch(kVoiceSpareSlot, std::size_t(count) * sourceChannels);
        if (channel.generator != nullptr)
        {
            std::memset(spare, 0, std::size_t(count) * sourceChannels * sizeof(float));
            AudioKitDSPImpl* generator = channel.generator;
            if (generator->active && !generator->bypass)
                RunUnit(generator, spare, signal, count, sourceChannels);
            else
                std::memset(signal, 0, std::size_t(count) * sourceChannels * sizeof(float));
            if (!stillPlaying())
                return;
        }
        else
        {
            // Sound defaults can hold any positive frequency, so the voice is held to the limit here too.
            const double frequency = std::clamp(double(channel.frequency), -double(kAudioMaxChannelFrequency),
                                                double(kAudioMaxChannelFrequency));
            float step = float(frequency * mix.pitch / sampleRate);
            RenderVoice(channel, count, step, signal, &ended);
            if (!stillPlaying())
                return; // stopped while a user stream's reader ran
        }
        ApplyChain(channel.dsps, signal, spare, count, sourceChannels);
        if (!stillPlaying())
            return;
        float gain = RampChannelGain(channel, signal, count, sourceChannels);
        if (channel.history != nullptr)
            channel.history->Push(signal, count, sourceChannels, gain);
        float* target = buffer + std::size_t(begin) * outputChannels;
        for (int s = 0; s < sourceChannels; ++s)
            for (int o = 0; o < outputChannels; ++o)
            {
                float g = mix.gains[s][o] * gain;
                if (g == 0.0f)
                    continue;
                for (unsigned f = 0; f < count; ++f)
                    target[std::size_t(f) * outputChannels + o] += signal[std::size_t(f) * sourceChannels + s] * g;
            }
        if (channel.reverb.Room > -10000 && !reverbs.empty())
        {
            float send = gain * SendGroupGain(channel.group) *
                         std::pow(10.0f, float(std::min(channel.reverb.Room, 0)) / 2000.0f);
            float* reverbTarget = m_ReverbSend.data() + std::size_t(begin) * outputChannels;
            for (int s = 0; s < sourceChannels; ++s)
                for (int o = 0; o < outputChannels; ++o)
                {
                    float g = mix.gains[s][o] * send;
                    for (unsigned f = 0; g != 0.0f && f < count; ++f)
                        reverbTarget[std::size_t(f) * outputChannels + o] +=
                            signal[std::size_t(f) * sourceChannels + s] * g;
                }
        }
    }
    else if (channel.history != nullptr)
        channel.history->PushSilence(frames, sourceChannels);
    if (ended || endReached)
        FreeChannel(index);
}

void AudioKitSystemImpl::MixReverbs(float* buffer, unsigned frames)
{
    // Each zone weighs 1 within its inner radius, falling to 0 at the outer
    // one. The listener hears every zone it is in by its weight; where the
    // weights add up to more than 1 they are scaled back to a sum of 1, so
    // overlapping zones blend instead of adding up.
    float total = 0.0f;
    for (AudioKitReverbImpl* reverb : reverbs)
        total += ZoneWeight(*reverb);
    if (!(total > 0.0f))
        return;
    float scale = total > 1.0f ? 1.0f / total : 1.0f;
    int outputChannels = OutputChannels();
    std::size_t samples = std::size_t(frames) * outputChannels;
    float* wet = Scratch(kReverbSlot, samples);
    for (AudioKitReverbImpl* reverb : reverbs)
    {
        float weight = ZoneWeight(*reverb) * scale;
        if (!(weight > 0.0f))
            continue;
        if (reverb->effect == nullptr)
            reverb->effect = CreateAudioEffect(kAudioDSPTypeSfxReverb);
        ApplyReverbPropertiesToEffect(reverb->effect, reverb->properties);
        reverb->effect->SetParameter(0, -10000.0f); // wet only: the dry signal is already in the mix
        reverb->effect->Process(m_ReverbSend.data(), wet, frames, outputChannels, sampleRate);
        for (std::size_t s = 0; s < samples; ++s)
            buffer[s] += wet[s] * weight;
    }
}

float AudioKitSystemImpl::ZoneWeight(const AudioKitReverbImpl& reverb) const
{
    if (!reverb.active)
        return 0.0f;
    float d = Length(Sub(listener.position, reverb.position));
    // A listener or zone at no number is in no zone (a weight of no number would end every zone's
    // tail); a zone of endless reach weighs 1 wherever its edge is not reached.
    if (std::isnan(d))
        return 0.0f;
    if (d <= reverb.minDistance)
        return 1.0f;
    if (d >= reverb.maxDistance)
        return 0.0f;
    if (std::isinf(reverb.maxDistance))
        return 1.0f;
    return (reverb.maxDistance - d) / (reverb.maxDistance - reverb.minDistance);
}
