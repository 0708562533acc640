#pragma once

// A piece of animation (class 74): keyframed curves of transforms by path, float properties and
// object references, the events it fires, and for clips made for the state-machine path a muscle
// clip with the bindings of what its values drive. Legacy clips (type 1) are played from their
// curves; types 2 and 3 through their muscle clip.
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Animation/ClipBindings.h"
#include "Runtime/Animation/ClipCurveRecords.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Foundation/Math/AABB.h"

#include <cstdint>
#include <utility>

namespace Morvo
{
class Component;
}

// The legacy animation states that play one clip; each state links its own node.
class LegacyAnimationStateList : public IntrusiveList
{
};

// A position in a clip's events held while its events fire: a script may add events meanwhile,
// and one inserted at or before the position moves it along, so that it still names the same
// event (the new one lies behind and waits for the next pass). Held on the stack only while one
// event runs; a clip that goes away lets go of it.
struct AnimationEventCursor : IntrusiveListNode
{
    std::int32_t index = 0;
};

// Per-clip figures that the animator's statistics sum.
struct AnimationClipStats
{
    std::int32_t size = 0;
    std::int32_t positionCurves = 0;
    std::int32_t rotationCurves = 0;
    std::int32_t scaleCurves = 0;
    std::int32_t muscleCurves = 0;
    std::int32_t genericCurves = 0;
    std::int32_t pptrCurves = 0;
    std::int32_t totalCurves = 0;
    std::int32_t constantCurves = 0;
    std::int32_t denseCurves = 0;
    std::int32_t streamCurves = 0;
};

class AnimationClip : public Motion
{
public:
    enum AnimationType
    {
        kLegacy = 1,
        kGeneric = 2,
        kHumanoid = 3,
    };

    typedef dynamic_array<QuaternionCurve> QuaternionCurves;
    typedef dynamic_array<Vector3Curve> Vector3Curves;
    typedef dynamic_array<FloatCurve> FloatCurves;
    typedef dynamic_array<PPtrCurve> PPtrCurves;
    typedef dynamic_array<AnimationEvent> Events;

    AnimationClip(MemoryLabel label, ObjectCreationMode mode);
    // Tells the legacy states first (clip null) while everything is still in place.
    ~AnimationClip() override;

    int GetClassIDVirtual() const override { return ClassID::AnimationClip; }
    static constexpr int kClassID = ClassID::AnimationClip;

    // Users rebind, the range is computed again, the legacy states are told.
    void AwakeAfterLoad(int awakeMode) override;
    // A type outside 1..3 read from data makes a legacy clip without muscle clip.
    void CheckConsistency() override;
    bool IsAnimatorMotion() const { return m_AnimationType == kGeneric || m_AnimationType == kHumanoid; }

    // The end of every change of curves or events: users told, range invalid, legacy states told.
    void NotifyModified();
    // Drops the muscle clip, its arena and the bindings.
    void ClearMuscleClip();
    // Null while there is none or its size is 0.
    const ClipMuscleConstant* GetMuscleClip() const;
    std::uint32_t GetMuscleClipSize() const { return m_MuscleClipSize; }

    // (start, stop) of the keys and events, cached; (0, 1) without any.
    std::pair<float, float> GetRange();
    // The muscle clip's own length for animator clips, else the stop of the range.
    float GetLength();
    bool HasEvents() const { return !m_Events.empty() || !m_AddedEvents.empty(); }
    // Fires the events between two clip times on the target's game object (wrapping when to < from).
    void FireEvents(float from, float to, Morvo::Component& target);
    // Before the first event whose time is not less than `time`.
    std::size_t EventInsertPosition(float time) const;
    void GetStats(AnimationClipStats& stats) const;

    // Editing (legacy clips).
    void SetCurve(const EngineString& relativePath, int classID, PPtr<MonoScriptReference> script,
                  const EngineString& propertyName, const AnimationCurve* curve);
    void ClearCurves();
    void AddEvent(const AnimationEvent& event);
    void HoldEventCursor(AnimationEventCursor& cursor) { m_EventCursors.PushBack(cursor); }
    // Where a held cursor stands once the events added meanwhile are in place.
    std::int32_t HeldEventCursorIndex(const AnimationEventCursor& cursor) const
    {
        MergeAddedEvents();
        return cursor.index;
    }
    void EnsureQuaternionContinuity();

    QuaternionCurves& GetRotationCurves() { return m_RotationCurves; }
    Vector3Curves& GetPositionCurves() { return m_PositionCurves; }
    Vector3Curves& GetScaleCurves() { return m_ScaleCurves; }
    FloatCurves& GetFloatCurves() { return m_FloatCurves; }
    PPtrCurves& GetPPtrCurves() { return m_PPtrCurves; }
    const Events& GetEvents() const
    {
        MergeAddedEvents();
        return m_Events;
    }
    Events& GetEventsForEditing()
    {
        MergeAddedEvents();
        return m_Events;
    }
    AnimationClipBindingConstant& GetBindingConstant() { return m_ClipBindingConstant; }
    LegacyAnimationStateList& GetLegacyStates() { return m_LegacyStates; }
    std::pair<float, float> GetCachedRange() const { return m_CachedRange; }

    float GetSampleRate() const { return m_SampleRate; }
    // Stores the rate only: a cached range stays as it is.
    void SetSampleRate(float rate) { m_SampleRate = rate; }
    int GetWrapMode() const { return m_WrapMode; }
    void SetWrapMode(int mode) { m_WrapMode = mode; }
    int GetAnimationType() const { return m_AnimationType; }
    void SetAnimationType(int type) { m_AnimationType = type; }
    bool GetCompressed() const { return m_Compressed; }
    void SetCompressed(bool compressed) { m_Compressed = compressed; }
    const AABB& GetBounds() const { return m_Bounds; }
    void SetBounds(const AABB& bounds) { m_Bounds = bounds; }
    // The arena and the constant for writers that build a muscle clip (tools and tests).
    BlobBlockAllocator& GetMuscleClipAllocator() { return m_MuscleClipAllocator; }
    void SetMuscleClip(ClipMuscleConstant* constant, std::uint32_t size)
    {
        m_MuscleClip = constant;
        m_MuscleClipSize = size;
    }

    static void InitializeClass();

    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    template <typename TransferFunction>
    void TransferRotationCurves(TransferFunction& transfer);
    template <typename TransferFunction>
    void TransferMuscleClipChecked(TransferFunction& transfer);
    void InvalidateRange();
    // Sorts the events added since the last reader into the events, as if each had been inserted
    // at EventInsertPosition when it came, and moves the held cursors along.
    void MergeAddedEvents() const;
    // The added events placed where inserting each in turn at its insert position puts it, the held
    // cursors moved along; for times that do not order, where that position depends on the
    // insertions before it.
    void InsertEventsOneByOne(Events& added) const;

    BlobBlockAllocator m_MuscleClipAllocator;
    LegacyAnimationStateList m_LegacyStates;
    IntrusiveList m_EventCursors;
    float m_SampleRate = 60.0f;
    bool m_Compressed = false;
    bool m_UseHighQualityCurve = true;
    std::int32_t m_WrapMode = 0;
    QuaternionCurves m_RotationCurves;
    Vector3Curves m_PositionCurves;
    Vector3Curves m_ScaleCurves;
    FloatCurves m_FloatCurves;
    PPtrCurves m_PPtrCurves;
    // Readers merge the added events first (const ones too: the merge changes no order a reader
    // can see), so adding many events costs one sort instead of shifting every later event on
    // each add.
    mutable Events m_Events;
    // In the order they were added.
    mutable Events m_AddedEvents;
    std::int32_t m_AnimationType = kLegacy;
    ClipMuscleConstant* m_MuscleClip = nullptr;
    std::uint32_t m_MuscleClipSize = 0;
    AnimationClipBindingConstant m_ClipBindingConstant;
    std::pair<float, float> m_CachedRange{0.0f, 0.0f};
    AABB m_Bounds;
};

Object* ProduceAnimationClip(MemoryLabel label, ObjectCreationMode mode);

// Delivers one event to the scripts of the target's game object; false when that object is not
// active. The scripting layer installs it; without one nothing is delivered.
typedef bool (*AnimationEventDelivery)(AnimationEvent& event, AnimationState* state, Morvo::Component& target);
void SetAnimationEventDelivery(AnimationEventDelivery delivery);
AnimationEventDelivery GetAnimationEventDelivery();

// Writes `component` (0 x, 1 y, 2 z, 3 w) of the vector or quaternion curve from the float curve,
// over the union of both curves' key times.
void MergeComponentCurve(const AnimationCurve& source, int component, AnimationCurveVec3& target);
void MergeComponentCurve(const AnimationCurve& source, int component, AnimationCurveQuat& target);

// Appends to the destination the cut [min(t0, t1), max(t0, t1)] of every rotation, position, scale
// and float curve of the source; sends no notification.
void CopyAnimationClipRange(AnimationClip& source, AnimationClip& destination, float t0, float t1, bool addLoopFrame);
