/*
 * Turns interleaved float audio blocks into filtered, echoed, distorted, chorused or reverberated
 * ones, and separately keeps recent output for spectrum analysis. Effects are made by type number
 * and share one pattern: parameters go through a clamping table, and Process reads them once at
 * the start of a block, so a change takes effect on the next block. Except for distortion, effects
 * carry state from block to block, so one instance must follow one continuous signal. The analysis
 * half is a ring of past frames, from which the newest stretch is windowed, transformed and scaled
 * into magnitudes.
 */
#include "Runtime/Audio/Kit/AudioKitInternal.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr float kPi = 3.14159265358979f;
constexpr int kMaxEffectChannels = AudioVoiceMix::kMaxChannels;

// One row per parameter, in the order minimum, maximum, initial; the row number is the parameter
// index used everywhere else.
struct ParameterRange
{
    float minimum, maximum, initial;
};

// Parameters held in a table with ranges; values are clamped on the way in.
class ParameterTable
{
public:
    // Keeps the pointer, not a copy, so the ranges must outlive the table; the ones passed here
    // are namespace constants. The count may not exceed the 16 slots of m_Values.
    ParameterTable(const ParameterRange* ranges, int count) : m_Ranges(ranges), m_Count(count)
    {
        for (int i = 0; i < count; ++i)
            m_Values[i] = ranges[i].initial;
    }
    int Count() const { return m_Count; }
    // The index is used as it comes and must lie in 0 to Count() - 1. A distortion level of 3 is
    // stored as 1, so Get may return something other than what was set.
    void Set(int index, float value) { m_Values[index] = std::clamp(value, m_Ranges[index].minimum, m_Ranges[index].maximum); }
    float Get(int index) const { return m_Values[index]; }

private:
    const ParameterRange* m_Ranges;
    int m_Count;
    float m_Values[16];
};

// Hundredths of a decibel to linear amplitude: 0 gives 1, -600 gives about 0.5, 2000 gives 10. The
// floor of -10000 returns exactly 0 instead of 0.00001, so a level at its minimum is truly silent.
float MillibelsToGain(float millibels) { return millibels <= -10000.0f ? 0.0f : std::pow(10.0f, millibels / 2000.0f); }

// ---- resonant low-pass and high-pass (biquads) ----
const ParameterRange kFilterRanges[] = {{10.0f, 22000.0f, 5000.0f}, {1.0f, 10.0f, 1.0f}};

// One second-order section whose coefficients are recomputed per block and shared by the channels,
// while each channel keeps its own two past inputs and outputs.
class BiquadEffect final : public AudioEffect
{
public:
    explicit BiquadEffect(bool highPass) : m_HighPass(highPass), m_Parameters(kFilterRanges, 2) {}
    int ParameterCount() const override { return m_Parameters.Count(); }
    void SetParameter(int index, float value) override { m_Parameters.Set(index, value); }
    float GetParameter(int index) const override { return m_Parameters.Get(index); }
    void Process(const float* in, float* out, unsigned frames, int channels, int rate) override
    {
        // Coefficients (bilinear transform of the analogue prototype with Q = resonance / sqrt(2)).
        float cutoff = std::min(m_Parameters.Get(0), 0.49f * float(rate));
        // Resonance 1 gives Q of 0.707, the flat Butterworth response; larger values raise a peak
        // at the cutoff.
        float q = m_Parameters.Get(1) * 0.70710678f;
        // The cutoff was held to 0.49 of the rate, so w stays below pi and alpha stays positive.
        // At 24000 Hz a setting of 22000 works as 11760.
        float w = 2.0f * kPi * cutoff / float(rate);
        float cosw = std::cos(w), alpha = std::sin(w) / (2.0f * q);
        float a0 = 1.0f + alpha;
        // These numerators give unity gain at 0 Hz for the low-pass and at half the sample rate
        // for the high-pass.
        float b0 = m_HighPass ? (1.0f + cosw) * 0.5f : (1.0f - cosw) * 0.5f;
        float b1 = m_HighPass ? -(1.0f + cosw) : 1.0f - cosw;
        float b2 = b0, a1 = -2.0f * cosw, a2 = 1.0f - alpha;
        // a0 itself is divided out here so the loop below needs no division; b2 was copied from b0
        // before this, so each is scaled exactly once.
        b0 /= a0; b1 /= a0; b2 /= a0; a1 /= a0; a2 /= a0;
        for (int c = 0; c < channels && c < kMaxEffectChannels; ++c)
        {
            // State is worked on in locals and stored back after the channel's last frame, which
            // joins consecutive blocks without a click.
            float x1 = m_State[c][0], x2 = m_State[c][1], y1 = m_State[c][2], y2 = m_State[c][3];
            for (unsigned f = 0; f < frames; ++f)
            {
                float x = in[std::size_t(f) * channels + c];
                float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                if (std::fabs(y) < 1e-20f)
                    y = 0.0f; // no denormals in the feedback path
                // The older value must move first: assigning x1 before x2 would lose the sample
                // from two frames back.
                x2 = x1; x1 = x; y2 = y1; y1 = y;
                out[std::size_t(f) * channels + c] = y;
            }
            m_State[c][0] = x1; m_State[c][1] = x2; m_State[c][2] = y1; m_State[c][3] = y2;
        }
    }

private:
    bool m_HighPass;
    ParameterTable m_Parameters;
    // Per channel, in order: last input, the one before it, last output, the one before it. Zeroes
    // mean the filter starts from silence.
    float m_State[kMaxEffectChannels][4] = {};
};

// ---- echo: 0 delay ms, 1 decay, 2 max channels, 3 dry mix, 4 wet mix ----
const ParameterRange kEchoRanges[] = {
    {10.0f, 5000.0f, 500.0f}, {0.0f, 1.0f, 0.5f}, {0.0f, 16.0f, 0.0f}, {0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f}};

// A feedback delay line exactly one delay long, so the slot about to be overwritten is also the
// sample that is due to be heard.
class EchoEffect final : public AudioEffect
{
public:
    EchoEffect() : m_Parameters(kEchoRanges, 5) {}
    int ParameterCount() const override { return m_Parameters.Count(); }
    void SetParameter(int index, float value) override { m_Parameters.Set(index, value); }
    float GetParameter(int index) const override { return m_Parameters.Get(index); }
    void Process(const float* in, float* out, unsigned frames, int channels, int rate) override
    {
        // 500 ms at 48000 Hz is about 24000 frames. The minimum of one frame keeps the line
        // non-empty and the modulus below non-zero.
        std::size_t delay = std::max<std::size_t>(1, std::size_t(m_Parameters.Get(0) * 0.001f * float(rate)));
        // A new delay or layout reallocates and clears the line, dropping echoes still in flight.
        // Size alone is not enough: 200 mono frames and 100 stereo frames both take 200 samples.
        if (m_Line.size() != delay * channels || m_Channels != channels)
        {
            m_Line.assign(delay * channels, 0.0f);
            m_Channels = channels;
            m_Position = 0;
        }
        float decay = m_Parameters.Get(1), dry = m_Parameters.Get(3), wet = m_Parameters.Get(4);
        for (unsigned f = 0; f < frames; ++f)
        {
            for (int c = 0; c < channels; ++c)
            {
                float x = in[std::size_t(f) * channels + c];
                float& slot = m_Line[m_Position * channels + c];
                float delayed = slot;
                // The old content is fed back with the new input. With decay 0.5, a single 1
                // returns as 1, 0.5 and 0.25 after one, two and three delays.
                slot = x + delayed * decay;
                out[std::size_t(f) * channels + c] = x * dry + delayed * wet;
            }
            // The position counts frames, not samples, so it moves only after every channel has
            // used its slot.
            m_Position = (m_Position + 1) % delay;
        }
    }

private:
    ParameterTable m_Parameters;
    DSPVector<float> m_Line;
    int m_Channels = 0;
    std::size_t m_Position = 0;
};

// ---- distortion: 0 level ----
const ParameterRange kDistortionRanges[] = {{0.0f, 1.0f, 0.5f}};

// A memoryless waveshaper: each output depends on one input sample, so there is no state to reset
// when the layout changes.
class DistortionEffect final : public AudioEffect
{
public:
    DistortionEffect() : m_Parameters(kDistortionRanges, 1) {}
    int ParameterCount() const override { return 1; }
    void SetParameter(int index, float value) override { m_Parameters.Set(index, value); }
    float GetParameter(int index) const override { return m_Parameters.Get(index); }
    void Process(const float* in, float* out, unsigned frames, int channels, int) override
    {
        // Level 1 would divide by zero on the next line; the cap limits k to about 1998.
        float level = std::min(m_Parameters.Get(0), 0.999f);
        // Level 0 gives k = 0 and an unchanged signal. Level 0.5 gives k = 2, which lifts 0.5 to
        // 1.5 / 2 = 0.75 yet leaves 1 at 3 / 3 = 1, so full scale stays full scale.
        float k = 2.0f * level / (1.0f - level);
        std::size_t samples = std::size_t(frames) * channels;
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = (1.0f + k) * in[i] / (1.0f + k * std::fabs(in[i]));
    }

private:
    ParameterTable m_Parameters;
};

// ---- chorus: 0 dry, 1-3 wet taps, 4 delay ms, 5 rate Hz, 6 depth, 7 feedback ----
const ParameterRange kChorusRanges[] = {{0.0f, 1.0f, 0.5f},    {0.0f, 1.0f, 0.5f}, {0.0f, 1.0f, 0.5f},
                                        {0.0f, 1.0f, 0.5f},    {0.0f, 100.0f, 40.0f}, {0.0f, 20.0f, 0.8f},
                                        {0.0f, 1.0f, 0.03f},   {0.0f, 1.0f, 0.0f}};

// Three taps read one delay line at positions swept by a shared sine phase. The channels use the
// same phase and write position but separate interleaved samples.
class ChorusEffect final : public AudioEffect
{
public:
    ChorusEffect() : m_Parameters(kChorusRanges, 8) {}
    int ParameterCount() const override { return 8; }
    void SetParameter(int index, float value) override { m_Parameters.Set(index, value); }
    float GetParameter(int index) const override { return m_Parameters.Get(index); }
    void Process(const float* in, float* out, unsigned frames, int channels, int rate) override
    {
        float delayFrames = m_Parameters.Get(4) * 0.001f * float(rate);
        // At full depth a tap swings between zero and twice the base delay, hence the doubling;
        // the extra 4 leaves room for interpolation and keeps the ring usable at delay 0. 40 ms at
        // 48000 Hz needs 3844 frames.
        std::size_t size = std::size_t(delayFrames * 2.0f) + 4;
        // Changing the delay parameter changes the size and so clears the line; depth, rate and
        // the mix levels can change without that.
        if (m_Line.size() != size * channels || m_Channels != channels)
        {
            m_Line.assign(size * channels, 0.0f);
            m_Channels = channels;
            m_Position = 0;
        }
        float dry = m_Parameters.Get(0), depth = m_Parameters.Get(6), feedback = m_Parameters.Get(7);
        float wet[3] = {m_Parameters.Get(1), m_Parameters.Get(2), m_Parameters.Get(3)};
        float phaseStep = 2.0f * kPi * m_Parameters.Get(5) / float(rate);
        for (unsigned f = 0; f < frames; ++f)
        {
            for (int c = 0; c < channels; ++c)
            {
                float x = in[std::size_t(f) * channels + c];
                float sum = 0.0f;
                for (int tap = 0; tap < 3; ++tap)
                {
                    // Three taps a quarter cycle apart.
                    float lfo = std::sin(m_Phase + float(tap) * kPi * 0.5f);
                    // At least one frame back, because the slot at m_Position is not written until
                    // the taps have been read and still holds the oldest sample.
                    float d = std::clamp(delayFrames * (1.0f + depth * lfo), 1.0f, float(size - 2));
                    // With position 10 and d = 1.5, back is 8.5, so the tap averages frames 8 and
                    // 9. A negative result wraps to the end of the ring.
                    float back = float(m_Position) - d;
                    if (back < 0.0f)
                        back += float(size);
                    std::size_t i0 = std::size_t(back) % size;
                    std::size_t i1 = (i0 + 1) % size;
                    float frac = back - std::floor(back);
                    float v = m_Line[i0 * channels + c] * (1.0f - frac) + m_Line[i1 * channels + c] * frac;
                    sum += v * wet[tap];
                }
                // Dividing by 3 keeps the loop gain at or below the feedback setting even with
                // three taps at full wet level.
                m_Line[m_Position * channels + c] = x + sum * feedback / 3.0f;
                out[std::size_t(f) * channels + c] = x * dry + sum;
            }
            m_Position = (m_Position + 1) % size;
            m_Phase += phaseStep;
            // Wrapping keeps the phase small, so adding the tiny step does not lose precision over
            // a long run.
            if (m_Phase > 2.0f * kPi)
                m_Phase -= 2.0f * kPi;
        }
    }

private:
    ParameterTable m_Parameters;
    DSPVector<float> m_Line;
    int m_Channels = 0;
    std::size_t m_Position = 0;
    float m_Phase = 0.0f;
};

// ---- SFX reverb: 0 dry level mB, 1 room mB, 2 room HF mB, 3 decay s, 4 decay HF ratio,
// 5 reflections mB, 6 reflections delay s, 7 reverb mB, 8 reverb delay s, 9 diffusion %,
// 10 density %, 11 HF reference Hz, 12 room LF mB, 13 LF reference Hz ----
const ParameterRange kReverbRanges[] = {
    {-10000.0f, 0.0f, 0.0f},   {-10000.0f, 0.0f, -10000.0f}, {-10000.0f, 0.0f, 0.0f}, {0.1f, 20.0f, 1.0f},
    {0.1f, 2.0f, 0.5f},        {-10000.0f, 1000.0f, -10000.0f}, {0.0f, 0.3f, 0.02f},  {-10000.0f, 2000.0f, 0.0f},
    {0.0f, 0.1f, 0.04f},       {0.0f, 100.0f, 100.0f},        {0.0f, 100.0f, 100.0f}, {20.0f, 20000.0f, 5000.0f},
    {-10000.0f, 0.0f, 0.0f},   {20.0f, 1000.0f, 250.0f}};

// A late-reverb network of four damped combs and two all-passes per channel,
// with an early reflection tap in front.
class ReverbEffect final : public AudioEffect
{
public:
    ReverbEffect() : m_Parameters(kReverbRanges, 14) {}
    int ParameterCount() const override { return 14; }
    void SetParameter(int index, float value) override { m_Parameters.Set(index, value); }
    float GetParameter(int index) const override { return m_Parameters.Get(index); }
    void Process(const float* in, float* out, unsigned frames, int channels, int rate) override
    {
        // Must come first: it builds the rings and sets the comb lengths that the feedback gains
        // below are derived from.
        Prepare(channels, rate);
        float dry = MillibelsToGain(m_Parameters.Get(0));
        // Room scales both the reflections and the late tail. Its initial value of -10000 makes it
        // 0, so a new effect passes only the dry signal.
        float room = MillibelsToGain(m_Parameters.Get(1));
        float reflections = MillibelsToGain(m_Parameters.Get(5)) * room;
        float late = MillibelsToGain(m_Parameters.Get(7)) * room;
        float decay = m_Parameters.Get(3);
        float hfRatio = m_Parameters.Get(4);
        float roomHF = MillibelsToGain(m_Parameters.Get(2));
        float diffusion = 0.5f * m_Parameters.Get(9) / 100.0f;
        // 0 leaves the comb loops bright, larger values darken them. Room HF at 0 mB with a ratio
        // of 0.5 gives 0.5; the upper limit keeps some new signal entering the loop filter.
        float damping = std::clamp(1.0f - roomHF * std::min(1.0f, hfRatio), 0.0f, 0.95f);
        float combFeedback[4];
        for (int k = 0; k < 4; ++k)
            combFeedback[k] = std::pow(10.0f, -3.0f * float(m_CombLength[k]) / (decay * float(rate)));
        std::size_t reflectDelay = std::size_t(m_Parameters.Get(6) * rate);
        // The late delay counts from the first reflection, not from the input: the initial 0.02 s
        // and 0.04 s start the tail at about 0.06 s.
        std::size_t lateDelay = reflectDelay + std::size_t(m_Parameters.Get(8) * rate);
        for (unsigned f = 0; f < frames; ++f)
        {
            for (int c = 0; c < channels; ++c)
            {
                Channel& ch = m_Channels[std::size_t(c)];
                float x = in[std::size_t(f) * channels + c];
                // Written before the taps are read, so a delay of 0 returns the current sample.
                // The size - 1 limits keep a tap from wrapping past the oldest one.
                ch.pre[ch.prePos] = x;
                std::size_t size = ch.pre.size();
                float early = ch.pre[(ch.prePos + size - std::min(reflectDelay, size - 1)) % size];
                float lateIn = ch.pre[(ch.prePos + size - std::min(lateDelay, size - 1)) % size];
                ch.prePos = (ch.prePos + 1) % size;
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                {
                    DSPVector<float>& line = ch.comb[k];
                    float y = line[ch.combPos[k]];
                    // One-pole low-pass inside the loop, with unity gain for steady signals, so
                    // treble decays faster while the low end follows combFeedback.
                    ch.combFilter[k] = y * (1.0f - damping) + ch.combFilter[k] * damping;
                    line[ch.combPos[k]] = lateIn + ch.combFilter[k] * combFeedback[k];
                    ch.combPos[k] = (ch.combPos[k] + 1) % line.size();
                    sum += y;
                }
                sum *= 0.25f;
                for (int k = 0; k < 2; ++k)
                {
                    DSPVector<float>& line = ch.allpass[k];
                    float buffered = line[ch.allpassPos[k]];
                    // Schroeder all-pass: it smears echoes in time without colouring the steady
                    // spectrum. Full diffusion gives a coefficient of 0.5, and 0 turns the stage
                    // into a plain delay.
                    float y = buffered - diffusion * sum;
                    line[ch.allpassPos[k]] = sum + diffusion * y;
                    ch.allpassPos[k] = (ch.allpassPos[k] + 1) % line.size();
                    sum = y;
                }
                float v = x * dry + early * reflections + sum * late;
                if (std::fabs(v) < 1e-20f)
                    v = 0.0f;
                out[std::size_t(f) * channels + c] = v;
            }
        }
    }

private:
    // All running state of one channel. Each ring has its own position because the lengths differ.
    struct Channel
    {
        DSPVector<float> pre;
        std::size_t prePos = 0;
        DSPVector<float> comb[4];
        std::size_t combPos[4] = {};
        float combFilter[4] = {};
        DSPVector<float> allpass[2];
        std::size_t allpassPos[2] = {};
    };

    // Rebuilds everything, and so silences the tail, only when channel count or rate changes;
    // parameter edits leave the rings alone.
    void Prepare(int channels, int rate)
    {
        if (int(m_Channels.size()) == channels && m_Rate == rate)
            return;
        m_Rate = rate;
        m_Channels.assign(std::size_t(channels), Channel());
        static const float kCombSeconds[4] = {0.0297f, 0.0371f, 0.0411f, 0.0437f};
        static const float kAllpassSeconds[2] = {0.005f, 0.0017f};
        for (int c = 0; c < channels; ++c)
        {
            Channel& ch = m_Channels[std::size_t(c)];
            // 0.45 s covers the longest late delay the ranges allow, 0.3 + 0.1 s.
            ch.pre.assign(std::size_t(0.45f * rate) + 1, 0.0f);
            // A small spread between channels keeps the tail wide.
            float stretch = 1.0f + 0.013f * float(c);
            for (int k = 0; k < 4; ++k)
            {
                // Taken without the stretch, so the channels share one set of feedback gains. At
                // 48000 Hz the first comb counts as 1425, while channel 1 gets a ring of 1445
                // frames.
                m_CombLength[k] = std::size_t(kCombSeconds[k] * rate);
                ch.comb[k].assign(std::size_t(kCombSeconds[k] * stretch * rate) + 1, 0.0f);
            }
            for (int k = 0; k < 2; ++k)
                ch.allpass[k].assign(std::size_t(kAllpassSeconds[k] * stretch * rate) + 1, 0.0f);
        }
    }

    ParameterTable m_Parameters;
    DSPVector<Channel> m_Channels;
    std::size_t m_CombLength[4] = {1, 1, 1, 1};
    int m_Rate = 0;
};
} // namespace

// The caller owns the result and must release it through DestroyAudioEffect. An unlisted type
// gives null.
AudioEffect* CreateAudioEffect(int type)
{
    switch (type)
    {
    case kAudioDSPTypeLowPass: return MORVO_NEW(BiquadEffect, kMemAudioKitExtraDSP)(false);
    case kAudioDSPTypeHighPass: return MORVO_NEW(BiquadEffect, kMemAudioKitExtraDSP)(true);
    case kAudioDSPTypeEcho: return MORVO_NEW(EchoEffect, kMemAudioKitExtraDSP)();
    case kAudioDSPTypeDistortion: return MORVO_NEW(DistortionEffect, kMemAudioKitExtraDSP)();
    case kAudioDSPTypeChorus: return MORVO_NEW(ChorusEffect, kMemAudioKitExtraDSP)();
    case kAudioDSPTypeSfxReverb: return MORVO_NEW(ReverbEffect, kMemAudioKitExtraDSP)();
    default: return nullptr;
    }
}

// Uses the same memory label as the allocations above; the two must stay in step.
void DestroyAudioEffect(AudioEffect* effect)
{
    MORVO_DELETE(effect, kMemAudioKitExtraDSP);
}

// Expects a reverb effect, since it sets indices 0 to 13. The array order is the parameter order,
// and the dry level is always reset to 0 mB.
void ApplyReverbPropertiesToEffect(AudioEffect* reverb, const AudioReverbProperties& p)
{
    const float values[14] = {0.0f,
                              float(p.Room),
                              float(p.RoomHF),
                              p.DecayTime,
                              p.DecayHFRatio,
                              float(p.Reflections),
                              p.ReflectionsDelay,
                              float(p.Reverb),
                              p.ReverbDelay,
                              p.Diffusion,
                              p.Density,
                              p.HFReference,
                              float(p.RoomLF),
                              p.LFReference};
    for (int i = 0; i < 14; ++i)
        reverb->SetParameter(i, values[i]);
}

// ---- signal history and spectrum ----

void AudioSignalHistory::Resize(int channels)
{
    m_Channels = channels;
    m_Data.assign(std::size_t(kFrames) * channels, 0.0f);
    m_Write = 0;
}

// Stores frames with the gain already applied, overwriting the oldest once the ring is full. A
// different channel count discards the history, as old frames could not be indexed with the new
// stride.
void AudioSignalHistory::Push(const float* frames, unsigned count, int channels, float gain)
{
    if (channels != m_Channels)
        Resize(channels);
    for (unsigned f = 0; f < count; ++f)
    {
        for (int c = 0; c < channels; ++c)
            m_Data[std::size_t(m_Write) * channels + c] = frames[std::size_t(f) * channels + c] * gain;
        m_Write = (m_Write + 1) % kFrames;
    }
}

// Moves the ring on with zeroes so that earlier sound ages out; without it, readers would go on
// seeing the last audible stretch.
void AudioSignalHistory::PushSilence(unsigned count, int channels)
{
    if (channels != m_Channels)
        Resize(channels);
    for (unsigned f = 0; f < count; ++f)
    {
        for (int c = 0; c < channels; ++c)
            m_Data[std::size_t(m_Write) * channels + c] = 0.0f;
        m_Write = (m_Write + 1) % kFrames;
    }
}

// Copies the newest frames of one channel, oldest first. The count must not exceed kFrames.
void AudioSignalHistory::Read(float* values, int count, int channelOffset) const
{
    if (m_Channels == 0 || channelOffset >= m_Channels)
    {
        std::memset(values, 0, std::size_t(count) * sizeof(float));
        return;
    }
    // Adding kFrames first keeps the unsigned subtraction from going below zero when the write
    // position is smaller than count.
    unsigned start = (m_Write + kFrames - unsigned(count)) % kFrames;
    for (int i = 0; i < count; ++i)
        values[i] = m_Data[std::size_t((start + unsigned(i)) % kFrames) * m_Channels + channelOffset];
}

// Fills count magnitudes from the last 2 * count frames. Only powers of two from 64 to 8192 are
// accepted, which the radix-2 transform relies on; on a parameter error values is left untouched.
AudioResult ComputeSpectrum(const AudioSignalHistory& history, float* values, int count, int channelOffset,
                            int window)
{
    if (count < 64 || count > 8192 || (count & (count - 1)) != 0 || window < kAudioFFTWindowRect ||
        window > kAudioFFTWindowBlackmanHarris)
        return kAudioErrInvalidParam;
    int n = count * 2;
    AnalysisVector<float> re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n), 0.0f);
    history.Read(re.data(), n, channelOffset);
    double windowSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        double t = double(i) / double(n - 1);
        double w = 1.0;
        switch (window)
        {
        case kAudioFFTWindowTriangle: w = 1.0 - std::fabs(2.0 * t - 1.0); break;
        case kAudioFFTWindowHamming: w = 0.54 - 0.46 * std::cos(2.0 * M_PI * t); break;
        case kAudioFFTWindowHanning: w = 0.5 - 0.5 * std::cos(2.0 * M_PI * t); break;
        case kAudioFFTWindowBlackman: w = 0.42 - 0.5 * std::cos(2.0 * M_PI * t) + 0.08 * std::cos(4.0 * M_PI * t); break;
        case kAudioFFTWindowBlackmanHarris:
            w = 0.35875 - 0.48829 * std::cos(2.0 * M_PI * t) + 0.14128 * std::cos(4.0 * M_PI * t) -
                0.01168 * std::cos(6.0 * M_PI * t);
            break;
        default: break;
        }
        re[std::size_t(i)] *= float(w);
        // The sum of weights is the window's gain, needed later so that switching windows does not
        // change the level of a tone.
        windowSum += w;
    }
    // Iterative radix-2 transform.
    for (int i = 1, j = 0; i < n; ++i)
    {
        // Counts j upwards in bit-reversed order. For n = 128, i = 1, 2, 3 gives j = 64, 32, 96.
        // Swapping only when i < j keeps a pair from being swapped back.
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
        {
            std::swap(re[std::size_t(i)], re[std::size_t(j)]);
            std::swap(im[std::size_t(i)], im[std::size_t(j)]);
        }
    }
    for (int length = 2; length <= n; length <<= 1)
    {
        double angle = -2.0 * M_PI / length;
        for (int i = 0; i < n; i += length)
            for (int k = 0; k < length / 2; ++k)
            {
                double wr = std::cos(angle * k), wi = std::sin(angle * k);
                std::size_t a = std::size_t(i + k), b = std::size_t(i + k + length / 2);
                double tr = re[b] * wr - im[b] * wi, ti = re[b] * wi + im[b] * wr;
                // The b entries go first because they need the old a values; tr and ti were saved
                // for the same reason.
                re[b] = float(re[a] - tr);
                im[b] = float(im[a] - ti);
                re[a] = float(re[a] + tr);
                im[a] = float(im[a] + ti);
            }
    }
    // Scaled so that a full-scale sine centred in a bin reads 1.
    double scale = windowSum > 0.0 ? 2.0 / windowSum : 0.0;
    // For real input the upper half mirrors the lower, so count bins suffice. Bin k lies at k *
    // rate / n: with count 1024 at 48000 Hz the bins are about 23.4 Hz apart.
    for (int k = 0; k < count; ++k)
    {
        double magnitude = std::sqrt(double(re[std::size_t(k)]) * re[std::size_t(k)] +
                                     double(im[std::size_t(k)]) * im[std::size_t(k)]);
        values[k] = float(std::min(1.0, magnitude * scale));
    }
    return kAudioOK;
}
