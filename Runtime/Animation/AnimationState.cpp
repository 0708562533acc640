#include "Runtime/Animation/AnimationState.h"

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace
{

int Sign(float value)
{
    return value > 0.0f ? 1 : (value < 0.0f ? -1 : 0);
}

// The ping-pong half-cycle a time lies in. A NaN time lies in none and takes half 0; halves past
// what the integer holds (infinite times among them) are held at an even bound, as float halves
// that large are even anyway. Converting such values as they stand would be undefined.
long long PingPongHalf(float time, float start, float length)
{
    constexpr float kHalfBound = 4.0e18f;
    const float half = std::floor((time - start) / length);
    if (std::isnan(half))
        return 0;
    return static_cast<long long>(std::clamp(half, -kHalfBound, kHalfBound));
}
} // namespace

namespace
{
AnimationStateWrapperRelease g_WrapperRelease = nullptr;
}

void SetAnimationStateWrapperRelease(AnimationStateWrapperRelease release)
{
    g_WrapperRelease = release;
}

AnimationState::~AnimationState()
{
    if (m_ManagedWrapperHandle != 0 && g_WrapperRelease != nullptr)
        g_WrapperRelease(m_ManagedWrapperHandle);
    m_ManagedWrapperHandle = 0;
    m_Clip = nullptr;
    m_MixingTransforms.clear();
    FreeCurves();
    Unlink();
}

void AnimationState::Setup(const char* name, AnimationClip* clip, double globalTime, int wrapMode, bool isClone)
{
    m_Clip = clip;
    SetFlag(kIsClone, isClone);
    if (clip != nullptr)
    {
        const std::pair<float, float> range = clip->GetRange();
        m_ClipStart = range.first;
        m_ClipStop = range.second;
        m_ClipRangeStale = false;
        clip->GetLegacyStates().PushFront(*this);
        m_Name = name;
        SetFlag(kHasEvents, clip->HasEvents());
    }
    m_Weight = 0.0f;
    m_FadeOutLength = 0.0f;
    m_Time = 0.0;
    m_BlendMode = 0;
    m_Layer = 0;
    m_LastGlobalTime = globalTime;
    m_Speed = m_EffectiveSpeed = 1.0f;
    m_EventCursor = -1;
    m_WrapMode = wrapMode;
    m_Flags &= ~(kFading | kEnabled | kStopWhenFaded | kDestroyWhenStopped | kAutoFadeOutStarted | kDestroyPending);
    m_WrappedTime = WrapTime(0.0f);
    UpdateStopTime();
    SetCursorState(kCursorResync);
    m_PendingFlags = kPendingRebuild | kPendingSort;
}

void AnimationState::AllocateCurves(int count)
{
    FreeCurves();
    m_Curves = MORVO_NEW(dynamic_array<const void*>, kMemAnimation)(kMemAnimation);
    m_Curves->resize(static_cast<std::size_t>(count < 0 ? 0 : count), nullptr);
    m_Flags |= kOwnsCurves;
}

void AnimationState::ShareCurves(AnimationState& other)
{
    FreeCurves();
    m_Curves = other.m_Curves;
    m_Flags &= ~kOwnsCurves;
}

void AnimationState::FreeCurves()
{
    if ((m_Flags & kOwnsCurves) != 0)
        MORVO_DELETE(m_Curves, kMemAnimation);
    m_Curves = nullptr;
    m_Flags &= ~kOwnsCurves;
}

namespace
{
float WrapIntoRange(float t, float start, float stop, int wrapMode)
{
    if (t >= start && t < stop)
        return t;
    // A time that is NaN or infinite (set by a script, or run away under a huge speed) has no place
    // in a cycle; sampled as it stands it writes NaN into every animated value. Repeating modes
    // take the start, the others the end it ran towards.
    if (!std::isfinite(t))
    {
        const bool repeats = wrapMode == kWrapLoop || wrapMode == kWrapPingPong;
        return t > 0.0f && !repeats ? stop : start;
    }
    const float length = stop - start;
    switch (wrapMode)
    {
        case kWrapOnce:
        case kWrapClampForever:
            return t < start ? start : stop;
        case kWrapLoop:
            // An empty range has nothing to repeat; the division would make NaN. A range that
            // reaches to infinity is one cycle that never ends: the time stays where it is.
            if (!(length > 0.0f))
                return start;
            if (!std::isfinite(length))
                return t;
            return start + ((t - start) - std::floor((t - start) / length) * length);
        case kWrapPingPong:
            if (!(length > 0.0f))
                return start;
            if (!std::isfinite(length))
                return t;
            return start + PingPongTime(t - start, length);
        default:
            return t;
    }
}
} // namespace

float WrapClipTime(float t, float start, float stop, int wrapMode)
{
    // An event or a key at an infinite time stretches the clip's range to infinity. Curves sampled
    // at an infinite time give NaN, so such an end is taken at the largest finite time, where
    // every curve holds its end value.
    return std::clamp(WrapIntoRange(t, start, stop, wrapMode), -std::numeric_limits<float>::max(),
                      std::numeric_limits<float>::max());
}

float AnimationState::WrapTime(float t) const
{
    return WrapClipTime(t, ClipStart(), ClipStop(), m_WrapMode);
}

void AnimationState::UpdateStopTime()
{
    if (m_WrapMode == kWrapOnce || m_WrapMode == kWrapDefault)
        m_StopTime = m_Speed >= 0.0f ? ClipStop() : ClipStart();
    else
        m_StopTime = m_Speed >= 0.0f ? kInfinity : -kInfinity;
}

void AnimationState::SetTime(float t)
{
    m_Time = t;
    m_WrappedTime = WrapTime(t);
    ++m_TimeSets;
    SetCursorState(kCursorResync);
}

void AnimationState::SetWrapMode(int mode)
{
    m_WrapMode = mode;
    m_WrappedTime = WrapTime(static_cast<float>(m_Time));
    UpdateStopTime();
}

void AnimationState::SetSpeed(float speed)
{
    if (GetCursorState() != kCursorPausedAtEvent)
    {
        if (Sign(m_Speed) != Sign(speed))
            SetCursorState(kCursorResync);
    }
    else if (speed != 0.0f)
    {
        int direction = Sign(speed);
        const float length = ClipLength();
        if (m_WrapMode == kWrapPingPong && length > 0.0f)
        {
            if ((PingPongHalf(static_cast<float>(m_Time), ClipStart(), length) & 1) != 0)
                direction = -direction;
        }
        SetCursorState(kCursorValid);
        m_EventCursor += direction;
    }
    m_Speed = m_EffectiveSpeed = speed;
    UpdateStopTime();
}

void AnimationState::SetLayer(int layer)
{
    m_Layer = layer;
    m_PendingFlags |= kPendingSort;
}

void AnimationState::SetEnabled(bool enabled)
{
    if (enabled && !IsEnabled())
        m_LastGlobalTime = LegacyAnimationCurrentTime();
    SetFlag(kEnabled, enabled);
}

void AnimationState::FadeTo(float target, float length, bool stopWhenFaded)
{
    float speed = length > 0.001f ? (target - m_Weight) / length : (target - m_Weight) * 100000.0f;
    if (IsFading() && std::fabs(m_FadeTarget - target) < 0.0001f && std::fabs(m_FadeSpeed) > std::fabs(speed))
        speed = m_FadeSpeed;
    if (std::fabs(speed) < 0.0001f)
        speed = 100000.0f;
    m_FadeSpeed = speed;
    m_FadeTarget = target;
    m_Flags |= kFading;
    m_Flags &= ~kAutoFadeOutStarted;
    SetFlag(kStopWhenFaded, stopWhenFaded);
}

void AnimationState::SetWeightImmediate(float weight, bool stopWhenFaded)
{
    m_Weight = weight;
    m_Flags &= ~(kFading | kAutoFadeOutStarted | kStopWhenFaded);
    if (stopWhenFaded)
        m_Flags |= kStopWhenFaded;
}

void AnimationState::Stop()
{
    if (IsEnabled() && (m_Flags & kDestroyWhenStopped) != 0)
        m_Flags |= kDestroyPending;
    m_Flags &= ~(kEnabled | kFading | kStopWhenFaded);
    m_Time = 0.0;
    m_WrappedTime = WrapTime(0.0f);
    // A stop from an event handler sets the time as SetTime does: the running advance keeps it.
    ++m_TimeSets;
    SetCursorState(kCursorResync);
}

double AnimationState::UnwrappedEventTime(float eventTime, const EventTimeMap& map) const
{
    if (!map.pingPong)
        return static_cast<float>(m_Time) - (map.walkTarget - eventTime) - map.cycleOffset;
    const double length = ClipLength();
    const double offset = (map.half & 1) == 0 ? eventTime - ClipStart() : ClipStop() - eventTime;
    return ClipStart() + static_cast<double>(map.half) * length + offset;
}

bool AnimationState::FireEvents(float toTime, bool forward, Animation& owner, bool& alive, const EventTimeMap& map)
{
    AnimationEventDelivery delivery = GetAnimationEventDelivery();
    if (m_Clip == nullptr || delivery == nullptr)
        return false;
    if (GetCursorState() == kCursorResync)
    {
        const AnimationClip::Events& events = m_Clip->GetEvents();
        const auto count = static_cast<std::int32_t>(events.size());
        std::int32_t found = -1;
        if (forward)
        {
            for (std::int32_t i = 0; i < count && found < 0; ++i)
                if (events[static_cast<std::size_t>(i)].time >= m_WrappedTime)
                    found = i;
        }
        else
        {
            for (std::int32_t i = count - 1; i >= 0 && found < 0; --i)
                if (events[static_cast<std::size_t>(i)].time <= m_WrappedTime)
                    found = i;
        }
        // With none ahead the cursor waits past the end in the direction of play, so that a loop
        // restarts it at the other end.
        m_EventCursor = found >= 0 ? found : (forward ? count : -1);
        SetCursorState(found >= 0 ? kCursorValid : kCursorNoneAhead);
    }
    const std::int32_t ownerID = owner.GetInstanceID();
    while (m_Clip != nullptr && m_EventCursor >= 0 &&
           static_cast<std::size_t>(m_EventCursor) < m_Clip->GetEvents().size())
    {
        AnimationEvent event = m_Clip->GetEvents()[static_cast<std::size_t>(m_EventCursor)];
        if (forward ? event.time > toTime : event.time < toTime)
            return false;
        event.stateSender = this;
        const int speedSign = Sign(m_EffectiveSpeed);
        const std::uint32_t timeSets = m_TimeSets;
        AnimationClip* clip = m_Clip;
        const std::int32_t firedAt = m_EventCursor;
        AnimationEventCursor held;
        held.index = firedAt;
        clip->HoldEventCursor(held);
        delivery(event, this, owner);
        // A handler may destroy the component (and with it this state): nothing of either is
        // touched then.
        if (FindObjectByInstanceID(ownerID) != &owner)
        {
            alive = false;
            return false;
        }
        // Events the handler added at or before this one moved it along.
        if (m_Clip == clip)
            m_EventCursor += clip->HeldEventCursorIndex(held) - firedAt;
        if (m_TimeSets != timeSets)
            return false;
        if (Sign(m_EffectiveSpeed) != speedSign)
        {
            // Turned round at the event without a new time: back to the moment the event was
            // passed, the cursor on its neighbour in the new direction (or paused on it at speed 0).
            m_Time = UnwrappedEventTime(event.time, map);
            m_WrappedTime = event.time;
            ++m_TimeSets;
            if (m_EffectiveSpeed == 0.0f)
            {
                SetCursorState(kCursorPausedAtEvent);
            }
            else
            {
                // Inside an odd ping-pong half the clip runs against the time.
                const bool clipForward = (m_EffectiveSpeed > 0.0f) == (!map.pingPong || (map.half & 1) == 0);
                m_EventCursor += clipForward ? 1 : -1;
                SetCursorState(kCursorValid);
            }
            return false;
        }
        if (GetCursorState() == kCursorResync)
            return false;
        m_EventCursor += forward ? 1 : -1;
    }
    return m_Clip != nullptr;
}

bool AnimationState::UpdateAnimation(double globalTime, Animation& owner)
{
    const auto dt = static_cast<float>(globalTime - m_LastGlobalTime);
    m_LastGlobalTime = globalTime;
    const float delta = dt * m_EffectiveSpeed;
    if (delta != 0.0f)
    {
        // A time that is not finite (set by a script, or run away) goes on from where it was
        // wrapped to; advanced as it stands it would stay NaN or infinite for good.
        const float oldTime = std::isfinite(m_Time) ? static_cast<float>(m_Time) : m_WrappedTime;
        const float time = oldTime + delta;
        m_Time = time;
        const float candidate = m_WrappedTime + delta;
        const bool forward = m_EffectiveSpeed > 0.0f;
        const float start = ClipStart();
        const float stop = ClipStop();
        const float length = stop - start;
        const bool events = HasEvents() && m_Clip != nullptr;
        const std::uint32_t timeSetsBefore = m_TimeSets;
        bool alive = true;
        auto repeat = [&](float t) { return length > 0.0f ? start + ((t - start) - std::floor((t - start) / length) * length) : start; };
        float next = candidate;
        switch (m_WrapMode)
        {
            case kWrapLoop:
                if (candidate >= start && candidate < stop)
                {
                    if (events)
                        FireEvents(candidate, forward, owner, alive, {candidate, 0.0f});
                }
                else if (candidate < start)
                {
                    next = repeat(time);
                    if (events && FireEvents(start, false, owner, alive, {next, -length}) && alive)
                    {
                        m_EventCursor = static_cast<std::int32_t>(m_Clip->GetEvents().size()) - 1;
                        SetCursorState(kCursorValid);
                        FireEvents(next, false, owner, alive, {next, 0.0f});
                    }
                }
                else
                {
                    next = repeat(time);
                    if (events && FireEvents(stop, true, owner, alive, {next, length}) && alive)
                    {
                        m_EventCursor = 0;
                        SetCursorState(kCursorValid);
                        FireEvents(next, true, owner, alive, {next, 0.0f});
                    }
                }
                break;
            case kWrapOnce:
            case kWrapClampForever:
                next = time < start ? start : (time > stop ? stop : time);
                if (events)
                    FireEvents(time, forward, owner, alive, {time, 0.0f});
                break;
            case kWrapDefault:
                if (events)
                    FireEvents(candidate, forward, owner, alive, {candidate, 0.0f});
                break;
            case kWrapPingPong:
            {
                if (!(length > 0.0f))
                {
                    next = start;
                    break;
                }
                next = start + PingPongTime(time - start, length);
                const long long halfBefore = PingPongHalf(oldTime, start, length);
                const long long halfAfter = PingPongHalf(time, start, length);
                const bool inClipForward = (m_EffectiveSpeed > 0.0f) == ((halfBefore & 1) == 0);
                if (!events)
                    break;
                // The walk after the turn at the end lies in the half next to the first one (the
                // last half of a long step only when it has that half's direction).
                const long long nextHalf = ((halfAfter - halfBefore) & 1) != 0 ? halfAfter
                                                                                 : halfBefore + (forward ? 1 : -1);
                if (halfBefore == halfAfter)
                {
                    FireEvents(next, inClipForward, owner, alive, {next, 0.0f, true, halfBefore});
                }
                else if (FireEvents(inClipForward ? stop : start, inClipForward, owner, alive,
                                    {next, 0.0f, true, halfBefore}) &&
                         alive)
                {
                    // Back from the end that was reached; an event exactly there fired already.
                    const auto count = static_cast<std::int32_t>(m_Clip->GetEvents().size());
                    const float end = inClipForward ? stop : start;
                    m_EventCursor = inClipForward ? count - 1 : 0;
                    if (m_EventCursor >= 0 && m_EventCursor < count &&
                        m_Clip->GetEvents()[static_cast<std::size_t>(m_EventCursor)].time == end)
                        m_EventCursor += inClipForward ? -1 : 1;
                    SetCursorState(kCursorValid);
                    FireEvents(next, !inClipForward, owner, alive, {next, 0.0f, true, nextHalf});
                }
                break;
            }
            default:
                ErrorString("Unknown wrapMode");
                break;
        }
        if (!alive)
            return false;
        // A handler that set the time keeps its time. A step from a time or speed that is not
        // finite wraps as such a time does, instead of leaving NaN to be sampled.
        if (m_TimeSets == timeSetsBefore)
            m_WrappedTime = std::isfinite(next) ? next : WrapTime(time);
    }
    return UpdateFading(dt);
}

bool AnimationState::UpdateFading(float dt)
{
    float fadeStep = dt;
    if ((m_Flags & kAutoFadeOutStarted) == 0 && (m_WrapMode == kWrapOnce || m_WrapMode == kWrapDefault))
    {
        const float time = static_cast<float>(m_Time);
        const float overrun = m_Speed >= 0.0f ? time - (m_StopTime - m_FadeOutLength) : (m_StopTime + m_FadeOutLength) - time;
        if (overrun > 0.0f)
        {
            FadeTo(0.0f, m_FadeOutLength, true);
            m_Flags |= kAutoFadeOutStarted;
            fadeStep += overrun;
        }
    }
    if (!IsFading())
        return false;
    // A fade to or from a huge weight may be infinitely fast: no time moves it nowhere, and a step
    // that leaves the float range has passed the target.
    if (fadeStep != 0.0f)
    {
        const float moved = m_Weight + m_FadeSpeed * fadeStep;
        m_Weight = std::isfinite(moved) ? moved : m_FadeTarget;
    }
    if ((m_FadeSpeed > 0.0f && m_Weight > m_FadeTarget) || (m_FadeSpeed <= 0.0f && m_Weight < m_FadeTarget) ||
        m_Weight == m_FadeTarget)
    {
        m_Weight = m_FadeTarget;
        m_Flags &= ~(kFading | kAutoFadeOutStarted);
        if ((m_Flags & kStopWhenFaded) != 0)
        {
            m_StopSampleTime = m_WrappedTime;
            Stop();
            return true;
        }
    }
    return false;
}

void AnimationState::BeginFinalSample()
{
    std::swap(m_WrappedTime, m_StopSampleTime);
    m_Flags |= kEnabled;
    m_StopSampleWeight = m_Weight;
    m_Weight = 0.0001001f;
}

void AnimationState::EndFinalSample()
{
    std::swap(m_WrappedTime, m_StopSampleTime);
    m_Flags &= ~kEnabled;
    m_Weight = m_StopSampleWeight;
}

void AnimationState::AddMixingTransform(Transform& transform, bool recursive)
{
    m_MixingTransforms.emplace(transform.GetInstanceID(), recursive);
    m_PendingFlags |= kPendingRebuild;
}

void AnimationState::RemoveMixingTransform(Transform& transform)
{
    if (m_MixingTransforms.erase(transform.GetInstanceID()) == 0)
    {
        char message[512];
        std::snprintf(message, sizeof(message),
                      "RemoveMixingTransform couldn't find transform '%s' in a list of mixing transforms. You can only "
                      "remove transforms that have been added through AddMixingTransform",
                      transform.GetName());
        ErrorString(message);
    }
    m_PendingFlags |= kPendingRebuild;
}

bool AnimationState::IsMixingTransformIncluded(Transform& transform) const
{
    if (m_MixingTransforms.empty())
        return true;
    for (const auto& entry : m_MixingTransforms)
    {
        if (entry.second)
        {
            auto* mixing = dynamic_cast<Transform*>(FindObjectByInstanceID(entry.first));
            if (mixing != nullptr && (mixing == &transform || transform.IsChildOf(mixing)))
                return true;
        }
        else if (entry.first == transform.GetInstanceID())
        {
            return true;
        }
    }
    return false;
}

namespace
{
std::uint32_t g_ClipChanges = 0;
}

std::uint32_t AnimationState::ClipChangeCount()
{
    return g_ClipChanges;
}

void AnimationState::RefreshClipRange() const
{
    if (!m_ClipRangeStale || m_Clip == nullptr)
        return;
    m_ClipRangeStale = false;
    const std::pair<float, float> range = m_Clip->GetRange();
    m_ClipStart = range.first;
    m_ClipStop = range.second;
}

void AnimationState::OnClipModified(AnimationClip* clip, LegacyAnimationStateList* states)
{
    ++g_ClipChanges;
    if (states == nullptr)
        return;
    for (IntrusiveListNode* node = states->First(); node != nullptr; node = states->After(*node))
    {
        auto* state = static_cast<AnimationState*>(node);
        if (clip != nullptr)
        {
            state->m_ClipRangeStale = true;
            state->SetFlag(kHasEvents, clip->HasEvents());
        }
        else
        {
            // The dying clip is still whole: a state keeps the range it last had.
            state->RefreshClipRange();
            state->m_Flags &= ~kHasEvents;
            state->m_Clip = nullptr;
        }
        state->m_PendingFlags |= kPendingRebuild;
    }
    if (clip == nullptr)
        states->Clear();
}
