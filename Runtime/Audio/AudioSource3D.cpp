// The spatial side of audio sources: the per-frame (or fixed-step) update of their channels, the
// rolloff the kit asks on its mixing thread, the stored form's checks and the upgrade of old rolloff
// data.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <cmath>

namespace
{
AudioSourceLowPassCell g_LowPassCell;

// The span of the keys' times: the first and last key's, or for keys stored out of order (the
// last before the first) the earliest and latest time, so that the span never runs backwards.
std::pair<float, float> KeyTimeSpan(const AnimationCurve& curve)
{
    const std::pair<float, float> range = curve.GetRange();
    if (!(range.second < range.first))
        return range;
    std::pair<float, float> span(range.second, range.first);
    for (int i = 0; i < curve.GetKeyCount(); ++i)
    {
        const float time = curve.GetKey(i).time;
        span.first = time < span.first ? time : span.first;
        span.second = time > span.second ? time : span.second;
    }
    return span;
}

// The curve at time clamped to its keys' span; evaluation without the curve's cache writes
// nothing, so a curve shared with the mixing thread is only read.
float EvaluateClampedWithoutCache(const AnimationCurve& curve, float time)
{
    if (curve.GetKeyCount() == 0)
        return 0.0f;
    const std::pair<float, float> span = KeyTimeSpan(curve);
    float value = 0.0f;
    curve.EvaluateWithoutCache(std::clamp(time, span.first, span.second), value);
    return value;
}

// One key: its value; otherwise the curve at x, clamped to its range.
float CurveLevel(const AnimationCurve& curve, float x)
{
    if (curve.GetKeyCount() == 1)
        return curve.GetKey(0).value;
    return EvaluateClampedWithoutCache(curve, x);
}

bool NotFinite(float value)
{
    return !std::isfinite(value);
}

// Key times times scale, slopes divided by it: the same curve over a stretched axis.
void ScaleCurveTime(AnimationCurve& curve, float scale)
{
    if (!(scale > 0.0f) || !std::isfinite(scale))
        return;
    for (int i = 0; i < curve.GetKeyCount(); ++i)
    {
        Keyframe& key = curve.GetKey(i);
        key.time *= scale;
        key.inSlope /= scale;
        key.outSlope /= scale;
    }
    curve.ResetEvaluationCache();
}
} // namespace

void SetAudioSourceLowPassCell(const AudioSourceLowPassCell& cell)
{
    g_LowPassCell = cell;
}

float CalculateRolloff(const AudioRolloffSnapshot& snapshot, float distance)
{
    float gain = 1.0f;
    switch (snapshot.mode)
    {
    case kRolloffLogarithmic:
    {
        float d = distance;
        if (distance > snapshot.minDistance && snapshot.rolloffScale != 1.0f)
            d = snapshot.minDistance + snapshot.rolloffScale * (distance - snapshot.minDistance);
        gain = snapshot.minDistance / std::max(d, 0.000001f);
        break;
    }
    case kRolloffLinear:
    {
        const float range = snapshot.maxDistance - snapshot.minDistance;
        if (!(range > 0.0f))
            return 1.0f;
        // Measured from the near end: an infinite max distance is never reached, so the gain stays
        // at 1 (the line's limit as max grows) instead of the NaN of infinity over infinity.
        gain = 1.0f - (distance - snapshot.minDistance) / range;
        break;
    }
    case kRolloffCustom:
        if (!(snapshot.maxDistance > 0.0f))
            return 1.0f;
        gain = EvaluateClampedWithoutCache(snapshot.curve, distance / snapshot.maxDistance);
        break;
    default:
        return 1.0f;
    }
    // NaN (a NaN distance or stored value) is silence, as the kit takes it.
    return gain >= 0.0f ? std::min(gain, 1.0f) : 0.0f;
}

float SourceRolloffCallback(AudioKitChannel channel, float distance)
{
    AudioSource* source = GetAudioSourceFromChannel(channel);
    if (source == nullptr)
        return 0.0f;
    // The source lives: it stops its channels (under the kit's lock, which the mixer holds while it
    // asks) before it goes.
    const std::shared_ptr<const AudioRolloffSnapshot> snapshot = source->GetRolloffSnapshot();
    return snapshot != nullptr ? CalculateRolloff(*snapshot, distance) : 1.0f;
}

void AudioSource::PublishRolloff()
{
    auto snapshot = std::make_shared<AudioRolloffSnapshot>();
    snapshot->mode = m_RolloffMode;
    snapshot->minDistance = m_MinDistance;
    snapshot->maxDistance = m_MaxDistance;
    const AudioManager* manager = AudioManager::Get();
    snapshot->rolloffScale = manager != nullptr ? manager->m_RolloffScale : 1.0f;
    snapshot->curve = m_RolloffCurve;
    std::shared_ptr<const AudioRolloffSnapshot> published(std::move(snapshot));
    {
        MutexLock lock(m_RolloffMutex);
        m_Rolloff.swap(published);
    }
    // The old snapshot goes here, outside the lock (or with the mixer's last reference).
}

std::shared_ptr<const AudioRolloffSnapshot> AudioSource::GetRolloffSnapshot() const
{
    MutexLock lock(m_RolloffMutex);
    return m_Rolloff;
}

void AudioSource::UpdateChannels()
{
    GameObject* gameObject = GetGameObject();
    if (!GetEnabled() || gameObject == nullptr || !gameObject->IsActive())
        return;
    // The project's rolloff scale may have changed since the last snapshot.
    if (const AudioManager* manager = AudioManager::Get())
    {
        const std::shared_ptr<const AudioRolloffSnapshot> snapshot = GetRolloffSnapshot();
        if (snapshot == nullptr || snapshot->rolloffScale != manager->m_RolloffScale)
            PublishRolloff();
    }
    // Ended records go in one pass, the others keep their order: a frame's flood of one-shots
    // leaves thousands of records of stolen voices behind.
    std::size_t kept = 0;
    for (OneShot* oneShot : m_OneShots)
    {
        bool playing = false;
        if (oneShot->channel.IsPlaying(&playing) == kAudioOK && playing && UpdateChannel3D(oneShot->channel))
        {
            m_OneShots[kept++] = oneShot;
            continue;
        }
        // Stopped under the kit's lock before the record goes: the rolloff callback reads it.
        oneShot->channel.Stop();
        delete oneShot;
    }
    m_OneShots.resize(kept);
    if (!m_Channel.IsNull())
    {
        bool paused = false;
        const AudioResult result = m_Channel.GetPaused(&paused);
        if (result == kAudioErrInvalidHandle)
        {
            m_HasScheduledStart = false;
            m_HasScheduledEnd = false;
            m_Channel = AudioKitChannel();
        }
        else if (result == kAudioOK && !paused)
            UpdateChannel3D(m_Channel);
    }
    // Nothing of the source sounds any more: it leaves the manager's lists (a script's Play puts
    // it back), instead of being updated for ever.
    if (m_Channel.IsNull() && m_OneShots.empty() && m_GeneratorDSP == nullptr)
        LeaveListsWhenSilent();
}

bool AudioSource::UpdateChannel3D(const AudioKitChannel& channel)
{
    bool playing = false;
    if (channel.IsPlaying(&playing) == kAudioErrInvalidHandle)
        return false;
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr)
        return true;
    const Vector3f position = transform->GetPosition();
    Vector3f velocity(0.0f, 0.0f, 0.0f);
    Component* body = gameObject->FindComponentDerivedFrom(ClassID::Rigidbody);
    PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
    if (body != nullptr && physics != nullptr)
        physics->GetVelocity(velocity, reinterpret_cast<Rigidbody*>(body));
    else if (body == nullptr)
    {
        const TimeManager* time = TimeManager::Get();
        const float inverseDeltaTime = time != nullptr ? time->GetActiveTime().inverseDeltaTime : 0.0f;
        velocity = (position - m_LastPosition) * inverseDeltaTime;
    }
    Vector3f euler;
    QuaternionToEulerRad(euler, transform->GetRotation());
    const AudioVector orientation = ToKit(Vector3f::NormalizeOrZero(euler));
    channel.Set3DConeOrientation(&orientation);
    const AudioVector kitPosition = ToKit(position);
    const AudioVector kitVelocity = ToKit(velocity);
    channel.Set3DAttributes(&kitPosition, &kitVelocity);

    AudioManager* manager = AudioManager::Get();
    const AudioListener* listener =
        manager != nullptr ? dynamic_cast<const AudioListener*>(manager->GetActiveListener()) : nullptr;
    if (listener != nullptr)
    {
        const float distance = Vector3f::Magnitude(position - listener->GetLastPosition());
        const float x = m_MaxDistance > 0.0f ? distance / m_MaxDistance : 0.0f;
        // A curve with keys at times that are no number or infinite, or with values that are none,
        // has no level at some distances: there the channel and the filter keep the levels they had.
        const float panLevel = CurveLevel(m_PanLevelCurve, x);
        if (std::isfinite(panLevel))
            channel.Set3DPanLevel(panLevel);
        const float spread = CurveLevel(m_SpreadCurve, x) * 360.0f;
        if (GetClip() != nullptr && std::isfinite(spread))
            channel.Set3DSpread(spread);
        if (g_LowPassCell.findFilter != nullptr && g_LowPassCell.setCutoff != nullptr)
        {
            const AnimationCurve* cutoffCurve = nullptr;
            Component* filter = g_LowPassCell.findFilter(*gameObject, &cutoffCurve);
            if (filter != nullptr && cutoffCurve != nullptr && cutoffCurve->GetKeyCount() >= 2)
            {
                const float cutoff = 22000.0f - EvaluateClampedWithoutCache(*cutoffCurve, x) * 21990.0f;
                if (std::isfinite(cutoff))
                    g_LowPassCell.setCutoff(*filter, cutoff);
            }
        }
    }
    m_LastPosition = position;
    return true;
}

// ---- stored form ----

void AudioSource::CheckConsistency()
{
    // NaN passes a clamp unchanged: stored NaNs take the defaults first.
    if (NotFinite(m_Volume))
        m_Volume = 1.0f;
    if (NotFinite(m_Pitch))
        m_Pitch = 1.0f;
    if (NotFinite(m_DopplerLevel))
        m_DopplerLevel = 1.0f;
    if (NotFinite(m_MinDistance))
        m_MinDistance = 1.0f;
    if (NotFinite(m_MaxDistance))
        m_MaxDistance = 500.0f;
    if (NotFinite(m_Pan))
        m_Pan = 0.0f;
    m_Volume = std::clamp(m_Volume, 0.0f, 1.0f);
    m_Priority = std::clamp(m_Priority, 0, 255);
    m_Pitch = std::clamp(m_Pitch, -3.0f, 3.0f);
    m_DopplerLevel = std::clamp(m_DopplerLevel, 0.0f, 5.0f);
    m_Pan = std::clamp(m_Pan, -1.0f, 1.0f);
    m_MinDistance = std::max(m_MinDistance, 0.0f);
    m_MaxDistance = std::max(m_MaxDistance, m_MinDistance + 0.000001f);
    if (m_RolloffCurve.GetKeyCount() == 0)
    {
        m_RolloffCurve.AddKey(Keyframe(0.0f, 1.0f));
        m_RolloffCurve.AddKey(Keyframe(1.0f, 0.0f));
    }
    if (m_PanLevelCurve.GetKeyCount() == 0)
        m_PanLevelCurve.AddKey(Keyframe(0.0f, 1.0f));
    if (m_SpreadCurve.GetKeyCount() == 0)
        m_SpreadCurve.AddKey(Keyframe(0.0f, 0.0f));
    for (AnimationCurve* curve : {&m_RolloffCurve, &m_PanLevelCurve, &m_SpreadCurve})
    {
        if (curve->GetKeyCount() == 1)
        {
            float& value = curve->GetKey(0).value;
            value = NotFinite(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
            curve->ResetEvaluationCache();
        }
    }
    PublishRolloff();
}

void AudioSource::Reset()
{
    AudioBehaviour::Reset();
    m_PlayOnAwake = true;
    m_Volume = 1.0f;
    m_Pitch = 1.0f;
    m_Loop = false;
    m_Mute = false;
    m_Priority = 128;
    m_DopplerLevel = 1.0f;
    m_MinDistance = 1.0f;
    m_MaxDistance = 500.0f;
    m_Pan = 0.0f;
    m_RolloffMode = kRolloffLogarithmic;
    m_BypassEffects = false;
    m_BypassListenerEffects = false;
    m_BypassReverbZones = false;
    m_IgnoreListenerPause = false;
    for (AnimationCurve* curve : {&m_RolloffCurve, &m_PanLevelCurve, &m_SpreadCurve})
    {
        curve->RemoveKeys(0, curve->GetKeyCount());
        curve->ResetEvaluationCache();
    }
    CheckConsistency();
}

void AudioSource::TransferOldVersions(SafeBinaryRead& transfer)
{
    if (transfer.StoredVersionIs(1))
    {
        float minVolume = 0.0f, maxVolume = 1.0f, rolloffFactor = 0.1f;
        transfer.Transfer(m_Clip, "m_audioClip");
        transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
        transfer.Transfer(m_Volume, "m_Volume");
        transfer.Transfer(m_Pitch, "m_Pitch");
        transfer.Transfer(minVolume, "m_MinVolume");
        transfer.Transfer(maxVolume, "m_MaxVolume");
        transfer.Transfer(rolloffFactor, "m_RolloffFactor");
        transfer.Transfer(m_Loop, "Loop");
        // The old volume over distance: 1 / ((d - 1) r + 1) times the volume, below the maximum,
        // raised to the minimum.
        const float r = rolloffFactor, v = m_Volume;
        auto f = [&](float d) {
            const float denominator = (d - 1.0f) * r + 1.0f;
            const float g = denominator > 0.0f ? 1.0f / denominator : 1.0f;
            return std::max(std::min(v * g, maxVolume), minVolume);
        };
        m_RolloffCurve.RemoveKeys(0, m_RolloffCurve.GetKeyCount());
        m_RolloffCurve.AddKey(Keyframe(0.0f, f(0.0f)));
        // A stored maximum distance beyond any sensible range would add keys for ever: the doubling
        // stops at finite distances (below 2^127 it takes at most ~130 keys).
        for (float d = 0.1f; std::isfinite(d) && m_MaxDistance > d; d *= 2.0f)
        {
            const float h = d / 10.0f;
            Keyframe key(d, f(d));
            key.inSlope = (f(d) - f(d - h)) / h;
            key.outSlope = (f(d + h) - f(d)) / h;
            m_RolloffCurve.AddKey(key);
        }
        m_RolloffCurve.AddKey(Keyframe(m_MaxDistance, f(m_MaxDistance)));
        m_RolloffMode = kRolloffCustom;
        if (m_MaxDistance > 0.0f)
            ScaleCurveTime(m_RolloffCurve, 1.0f / m_MaxDistance);
        PublishRolloff();
        return;
    }
    // Version 2: the current fields with the curves over world distance.
    transfer.Transfer(m_Clip, "m_audioClip");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_Pitch, "m_Pitch");
    transfer.Transfer(m_Loop, "Loop");
    transfer.Transfer(m_Mute, "Mute");
    transfer.Transfer(m_Priority, "Priority");
    transfer.Transfer(m_DopplerLevel, "DopplerLevel");
    transfer.Transfer(m_MinDistance, "MinDistance");
    transfer.Transfer(m_MaxDistance, "MaxDistance");
    transfer.Transfer(m_Pan, "Pan2D");
    transfer.Transfer(m_RolloffMode, "rolloffMode");
    transfer.Transfer(m_BypassEffects, "BypassEffects");
    transfer.Transfer(m_BypassListenerEffects, "BypassListenerEffects");
    transfer.Transfer(m_BypassReverbZones, "BypassReverbZones");
    transfer.Transfer(m_RolloffCurve, "rolloffCustomCurve");
    transfer.Transfer(m_PanLevelCurve, "panLevelCustomCurve");
    transfer.Transfer(m_SpreadCurve, "spreadCustomCurve");
    if (m_MaxDistance > 0.0f)
    {
        for (AnimationCurve* curve : {&m_RolloffCurve, &m_PanLevelCurve, &m_SpreadCurve})
            ScaleCurveTime(*curve, 1.0f / m_MaxDistance);
    }
    PublishRolloff();
}
