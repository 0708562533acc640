#pragma once

// One playable clip inside a legacy Animation component: its time, speed, weight, layer, wrap and
// blend modes, fades and the cursor of the clip's events. The component owns its states; the node
// links the state into its clip's list of legacy users so the clip can tell it about changes.
#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cmath>
#include <cstdint>
#include <map>

class AnimationClip;
class Animation;
class Transform;

enum AnimationWrapMode
{
    kWrapDefault = 0,
    kWrapOnce = 1,
    kWrapLoop = 2,
    kWrapPingPong = 4,
    kWrapClampForever = 8,
};

// A time inside [start, stop) as it stands; outside, clamped (once, clamp forever), repeated
// (loop), bounced (ping-pong) or as it stands (default).
float WrapClipTime(float t, float start, float stop, int wrapMode);

class AnimationState : public IntrusiveListNode
{
public:
    enum Flags : std::uint32_t
    {
        kFading = 1,
        kEnabled = 2,
        kStopWhenFaded = 4,
        kDestroyWhenStopped = 8,
        kOwnsCurves = 16,
        kAutoFadeOutStarted = 32,
        kDestroyPending = 64,
        kHasEvents = 128,
        kIsClone = 256,
        kCursorMask = 512 | 1024,
    };
    enum CursorState : std::uint32_t
    {
        kCursorValid = 0,
        kCursorResync = 512,
        kCursorNoneAhead = 1024,
        kCursorPausedAtEvent = 1536,
    };
    enum PendingFlags : std::uint32_t
    {
        kPendingRebuild = 1,
        kPendingSort = 2,
    };

    AnimationState() = default;
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    void Setup(const char* name, AnimationClip* clip, double globalTime, int wrapMode, bool isClone);

    // Curve entries, one per bound curve of the owner (null where the clip has no curve for it).
    void AllocateCurves(int count);
    void ShareCurves(AnimationState& other);
    void FreeCurves();
    const void* GetCurve(int index) const
    {
        return m_Curves != nullptr && index >= 0 && static_cast<std::size_t>(index) < m_Curves->size()
                   ? (*m_Curves)[static_cast<std::size_t>(index)]
                   : nullptr;
    }
    void SetCurve(int index, const void* curve)
    {
        if (m_Curves != nullptr && index >= 0 && static_cast<std::size_t>(index) < m_Curves->size())
            (*m_Curves)[static_cast<std::size_t>(index)] = curve;
    }

    // Time inside the clip's range after the wrap mode.
    float WrapTime(float t) const;
    void UpdateStopTime();
    void SetTime(float t);
    void SetWrapMode(int mode);
    void SetSpeed(float speed);
    void SetLayer(int layer);
    void SetEnabled(bool enabled);
    void FadeTo(float target, float length, bool stopWhenFaded);
    void SetWeightImmediate(float weight, bool stopWhenFaded);
    void SetFadeOutLength(float length) { m_FadeOutLength = length; }
    void Stop();

    // Advances an enabled state to the global time; true when it stopped in this call. Events fire
    // on the owner's game object.
    bool UpdateAnimation(double globalTime, Animation& owner);
    bool UpdateFading(float dt);

    void BeginFinalSample();
    void EndFinalSample();

    // Mixing transforms restrict which transforms this state animates.
    void AddMixingTransform(Transform& transform, bool recursive);
    void RemoveMixingTransform(Transform& transform);
    bool IsMixingTransformIncluded(Transform& transform) const;

    // The clip's change notification (clip null: the clip is being destroyed).
    static void OnClipModified(AnimationClip* clip, class LegacyAnimationStateList* states);
    // Counts those notifications: a blend that called out learns whether curves it reads moved.
    static std::uint32_t ClipChangeCount();

    bool IsEnabled() const { return (m_Flags & kEnabled) != 0; }
    bool IsFading() const { return (m_Flags & kFading) != 0; }
    bool IsDestroyPending() const { return (m_Flags & kDestroyPending) != 0; }
    bool IsClone() const { return (m_Flags & kIsClone) != 0; }
    bool GetStopWhenFaded() const { return (m_Flags & kStopWhenFaded) != 0; }
    void SetDestroyWhenStopped(bool destroy) { SetFlag(kDestroyWhenStopped, destroy); }
    void MarkDestroyPending() { m_Flags |= kDestroyPending; }
    // The curve array the state plays from, its own or shared; null without one.
    const void* GetCurveArray() const { return m_Curves; }
    bool OwnsCurves() const { return (m_Flags & kOwnsCurves) != 0; }
    bool HasEvents() const { return (m_Flags & kHasEvents) != 0; }
    std::uint32_t GetCursorState() const { return m_Flags & kCursorMask; }
    std::uint32_t TakePendingFlags()
    {
        const std::uint32_t flags = m_PendingFlags;
        m_PendingFlags = 0;
        return flags;
    }
    void AddPendingFlags(std::uint32_t flags) { m_PendingFlags |= flags; }

    float GetWeight() const { return m_Weight; }
    // A weight that is not finite is refused (the weight is kept): an infinite one normalises
    // every weight of the blend to 0, and a NaN one stays NaN through every later fade.
    void SetWeight(float weight)
    {
        if (std::isfinite(weight))
            m_Weight = weight;
    }
    float GetWrappedTime() const { return m_WrappedTime; }
    double GetTime() const { return m_Time; }
    int GetLayer() const { return m_Layer; }
    float GetSpeed() const { return m_Speed; }
    float GetEffectiveSpeed() const { return m_EffectiveSpeed; }
    void SetEffectiveSpeed(float speed) { m_EffectiveSpeed = speed; }
    float GetStopTime() const { return m_StopTime; }
    float GetFadeOutLength() const { return m_FadeOutLength; }
    int GetWrapMode() const { return m_WrapMode; }
    int GetBlendMode() const { return m_BlendMode; }
    void SetBlendMode(int mode) { m_BlendMode = mode; }
    float GetLength() const { return ClipStop(); }
    float GetClipStart() const { return ClipStart(); }
    float GetStopSampleTime() const { return m_StopSampleTime; }
    // Speed and the blend code's copy of it, without the event-cursor rules of SetSpeed.
    void SetSpeedFields(float speed)
    {
        m_Speed = speed;
        m_EffectiveSpeed = speed;
    }
    AnimationClip* GetClip() const { return m_Clip; }
    const EngineString& GetName() const { return m_Name; }
    // The handle of the script object that wraps this state (0 without one); the script bindings
    // keep it, and the destructor lets them cut the wrapper loose.
    std::uint32_t& ManagedWrapperHandle() { return m_ManagedWrapperHandle; }
    void SetName(const char* name) { m_Name = name; }
    const EngineString& GetParentName() const { return m_ParentName; }
    void SetParentName(const char* name) { m_ParentName = name; }

private:
    void SetFlag(std::uint32_t flag, bool on) { m_Flags = on ? (m_Flags | flag) : (m_Flags & ~flag); }
    void SetCursorState(std::uint32_t state) { m_Flags = (m_Flags & ~kCursorMask) | state; }
    // How a clip time passed by one walk of events maps back to the unwrapped time. Outside
    // ping-pong: time - (walkTarget - e) - cycleOffset (walkTarget: the wrapped time this update
    // ends at; cycleOffset: +-length for the part before a loop's wrap). Ping-pong: the half-cycle
    // the walk lies in (even halves play the clip forwards, odd ones backwards).
    struct EventTimeMap
    {
        float walkTarget = 0.0f;
        float cycleOffset = 0.0f;
        bool pingPong = false;
        long long half = 0;
    };
    // Fires the events from the cursor towards toTime; true when the walk ran off the event list.
    // `alive` turns false when a handler destroyed the owner (or this state).
    bool FireEvents(float toTime, bool forward, Animation& owner, bool& alive, const EventTimeMap& map);
    double UnwrappedEventTime(float eventTime, const EventTimeMap& map) const;
    float ClipLength() const { return ClipStop() - ClipStart(); }
    // The clip's range, read again on first use after the clip changed: a clip told of many
    // changes in a row (events added one by one) is read once.
    void RefreshClipRange() const;
    float ClipStart() const
    {
        RefreshClipRange();
        return m_ClipStart;
    }
    float ClipStop() const
    {
        RefreshClipRange();
        return m_ClipStop;
    }

    dynamic_array<const void*>* m_Curves = nullptr;
    float m_Weight = 0.0f;
    float m_WrappedTime = 0.0f;
    double m_Time = 0.0;
    double m_LastGlobalTime = 0.0;
    std::int32_t m_Layer = 0;
    float m_Speed = 1.0f;
    float m_EffectiveSpeed = 1.0f;
    float m_StopTime = 0.0f;
    float m_FadeOutLength = 0.0f;
    float m_FadeTarget = 0.0f;
    std::uint32_t m_Flags = 0;
    std::int32_t m_EventCursor = -1;
    std::uint32_t m_PendingFlags = 3;
    std::int32_t m_WrapMode = 0;
    std::int32_t m_BlendMode = 0;
    float m_FadeSpeed = 0.0f;
    float m_StopSampleTime = 0.0f;
    float m_StopSampleWeight = 0.0f;
    // Counts the times the time was set (SetTime, Stop), so an update sees whether an event handler set it.
    std::uint32_t m_TimeSets = 0;
    mutable float m_ClipStart = 0.0f;
    mutable float m_ClipStop = 0.0f;
    mutable bool m_ClipRangeStale = false;
    AnimationClip* m_Clip = nullptr;
    EngineString m_Name;
    EngineString m_ParentName;
    std::map<std::int32_t, bool> m_MixingTransforms;
    std::uint32_t m_ManagedWrapperHandle = 0;
};

// Called with a dying state's wrapper handle: clears the wrapper's pointer to the state and frees
// the handle. Filled by the script bindings (this library cannot reach the managed runtime).
typedef void (*AnimationStateWrapperRelease)(std::uint32_t handle);
void SetAnimationStateWrapperRelease(AnimationStateWrapperRelease release);
