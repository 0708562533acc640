/*
 * Stores an animation clip's curves, events and optional muscle constant, works out its time
 * range, fires its events during playback and moves all of it through the serializers. Transfer
 * restores the data, CheckConsistency repairs what can't be used, and AwakeAfterLoad then
 * announces the change through NotifyModified, which also drops the cached range. Code that
 * changes curves or events has to end in NotifyModified or InvalidateRange, or GetRange keeps
 * answering from its cache. Added events wait in m_AddedEvents, so code that depends on m_Events
 * calls MergeAddedEvents first. The muscle constant lives in the clip's own arena, and its
 * pointer, size and arena are reset together.
 */
#include "Runtime/Animation/AnimationClip.h"

#include "Runtime/Animation/CurveEditing.h"
#include "Runtime/Animation/RotationCurveCompression.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <type_traits>

namespace
{
// One delivery function serves every clip. While it is null, FireEvents still walks the due events
// but hands them to nobody.
AnimationEventDelivery g_EventDelivery = nullptr;
// An inverted range marks the cache as empty. GetRange can't produce it as a result, because a
// clip with no keys and no events gets 0 to 1 instead.
constexpr std::pair<float, float> kInvalidRange{kInfinity, -kInfinity};
} // namespace

void SetAnimationEventDelivery(AnimationEventDelivery delivery)
{
    g_EventDelivery = delivery;
}

AnimationEventDelivery GetAnimationEventDelivery()
{
    return g_EventDelivery;
}

// The label passed in goes to the base class, while the curve and event arrays allocate under
// kMemAnimation.
AnimationClip::AnimationClip(MemoryLabel label, ObjectCreationMode mode)
    : Motion(label, mode), m_RotationCurves(kMemAnimation), m_PositionCurves(kMemAnimation),
      m_ScaleCurves(kMemAnimation), m_FloatCurves(kMemAnimation), m_PPtrCurves(kMemAnimation),
      m_Events(kMemAnimation), m_AddedEvents(kMemAnimation)
{
}

AnimationClip::~AnimationClip()
{
    // The null clip tells the callback that this clip is going away. It runs first, while the list
    // of legacy states is still intact; the list is cleared further down.
    if (AnimationClipModifiedCallback callback = GetAnimationClipModifiedCallback())
        callback(nullptr, &m_LegacyStates);
    // Done before the users are notified, so one that asks for the muscle clip in response gets
    // null and not a pointer into an arena about to be released.
    ClearMuscleClip();
    NotifyUsers(kOnDidModifyMotion);
    m_AddedEvents.clear();
    m_Events.clear();
    m_PPtrCurves.clear();
    m_FloatCurves.clear();
    m_ScaleCurves.clear();
    m_PositionCurves.clear();
    m_RotationCurves.clear();
    m_LegacyStates.Clear();
    m_MuscleClipAllocator.Release();
}

Object* ProduceAnimationClip(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(AnimationClip, label)(label, mode);
}

void AnimationClip::InitializeClass()
{
    // Pairs the stored name m_UseCompression with m_Compressed, the name Transfer uses. The flag
    // matters beyond its own value, since it decides which rotation array is read.
    RegisterRenamedField("AnimationClip", "m_UseCompression", "m_Compressed");
    RegisterRenamedField("AnimationClip", "m_MuscleClipInfo", "m_AnimationClipSettings");
}

void AnimationClip::InvalidateRange()
{
    m_CachedRange = kInvalidRange;
}

void AnimationClip::AwakeAfterLoad(int awakeMode)
{
    Motion::AwakeAfterLoad(awakeMode);
    NotifyModified();
}

void AnimationClip::NotifyModified()
{
    NotifyUsers(kOnDidModifyMotion);
    // The cache is dropped before the callback runs, so a legacy state that asks for the range or
    // length from there gets freshly computed values.
    InvalidateRange();
    if (AnimationClipModifiedCallback callback = GetAnimationClipModifiedCallback())
        callback(this, &m_LegacyStates);
}

void AnimationClip::CheckConsistency()
{
    Motion::CheckConsistency();
    // The type selects between muscle data and curves, as in GetLength. A value outside the enum
    // falls back to legacy, and the muscle data goes with it.
    if (m_AnimationType < kLegacy || m_AnimationType > kHumanoid)
    {
        ClearMuscleClip();
        m_AnimationType = kLegacy;
    }
    int dropped = 0;
    // Generic because the record types differ and share just a member named curve. A key whose
    // time is not a number compares false with every other time, which would break the time order
    // that key searches and ranges rely on.
    auto drop = [&](auto& records) {
        for (auto& record : records)
            dropped += DropKeysAtTimesThatAreNotNumbers(record.curve);
    };
    drop(m_RotationCurves);
    drop(m_PositionCurves);
    drop(m_ScaleCurves);
    drop(m_FloatCurves);
    // The count is summed over the four arrays, so a damaged clip logs one warning and not one for
    // each curve.
    if (dropped > 0)
        ReportLogEntry(FormatString("Animation Clip %s: curve keys at a time that is not a number were dropped (%d).",
                                    GetName(), dropped),
                       0, __FILE__, __LINE__, kLogModeWarning, GetInstanceID());
}

void AnimationClip::ClearMuscleClip()
{
    // The pointer refers to memory in the arena, so it is reset before the release. The bindings
    // describe that constant's curves and would be meaningless without it.
    m_MuscleClip = nullptr;
    m_MuscleClipSize = 0;
    m_MuscleClipAllocator.Release();
    m_ClipBindingConstant.genericBindings.clear();
    m_ClipBindingConstant.pptrCurveMapping.clear();
}

const ClipMuscleConstant* AnimationClip::GetMuscleClip() const
{
    // The size decides: with a size of 0 callers get null even if the pointer is set.
    return m_MuscleClipSize != 0 ? m_MuscleClip : nullptr;
}

std::pair<float, float> AnimationClip::GetRange()
{
    // Any finished result differs from the marker, so the curves are walked once after each
    // invalidation.
    if (m_CachedRange != kInvalidRange)
        return m_CachedRange;
    // Starting inverted lets the first range included set both ends without a special case.
    float start = kInfinity;
    float stop = -kInfinity;
    auto include = [&](std::pair<float, float> range) {
        if (range.first <= start)
            start = range.first;
        if (range.second >= stop)
            stop = range.second;
    };
    for (const QuaternionCurve& c : m_RotationCurves)
        include(c.curve.GetRange());
    for (const Vector3Curve& c : m_PositionCurves)
        include(c.curve.GetRange());
    for (const Vector3Curve& c : m_ScaleCurves)
        include(c.curve.GetRange());
    for (const FloatCurve& c : m_FloatCurves)
        include(c.curve.GetRange());
    // An object-reference key holds its value for one frame.
    for (const PPtrCurve& c : m_PPtrCurves)
    {
        if (c.curve.empty())
            continue;
        start = std::min(start, c.curve.front().time);
        // With a sample rate of 10 and the last key at 1.0, the range ends at 1.1. Without the
        // extra frame, a lone key would give a range of no length and its value would have no time
        // on screen.
        stop = std::max(stop, c.curve.back().time + 1.0f / m_SampleRate);
    }
    MergeAddedEvents();
    if (!m_Events.empty())
    {
        // Front and back are enough because the events are kept sorted by time. Curves from 0 to 2
        // with an event at 2.5 give 0 to 2.5.
        start = std::min(start, m_Events.front().time);
        stop = std::max(stop, m_Events.back().time);
    }
    // Reached with both ends untouched when there is nothing to measure. The clip then counts as
    // one second long, so callers don't meet infinite times.
    if (start == kInfinity && stop == -kInfinity)
    {
        start = 0.0f;
        stop = 1.0f;
    }
    m_CachedRange = {start, stop};
    return m_CachedRange;
}

float AnimationClip::GetLength()
{
    // A legacy clip, or one whose muscle constant is absent or was dropped, falls through to the
    // curve range.
    if (m_AnimationType != kLegacy)
        if (const ClipMuscleConstant* constant = GetMuscleClip())
            return constant->m_StopTime - constant->m_StartTime;
    // This is the end time, not the distance between the ends: keys from 1 to 3 give 3.
    return GetRange().second;
}

std::size_t AnimationClip::EventInsertPosition(float time) const
{
    MergeAddedEvents();
    // Finds the first event that is not earlier than the time, so an event inserted there goes in
    // front of those at the same time. With events at 0, 1, 1 and 2, time 1 gives index 1 and time
    // 5 gives 4, the end.
    const auto found = std::lower_bound(m_Events.begin(), m_Events.end(), time,
                                        [](const AnimationEvent& e, float t) { return e.time < t; });
    return static_cast<std::size_t>(found - m_Events.begin());
}

void AnimationClip::FireEvents(float from, float to, Morvo::Component& target)
{
    MergeAddedEvents();
    // A step of no length fires nothing, not even events at 0; they stay due for the next step
    // that starts at 0.
    if (from == to || m_Events.empty())
        return;
    // The IDs are taken up front because neither object may be touched once a script has destroyed
    // it. The check compares addresses without reading through them.
    const std::int32_t clipID = GetInstanceID();
    const std::int32_t targetID = target.GetInstanceID();
    // A script may add or remove events, or destroy the target or the clip, while an event runs:
    // each event is fired from a copy, the cursor is checked against the current count (and moved
    // past events added behind it), and firing stops once the clip or the target is gone.
    auto alive = [&]() {
        return FindObjectByInstanceID(clipID) == this && FindObjectByInstanceID(targetID) == &target;
    };
    if (!alive())
        return;
    // One walk over the events, firing those `due`; false once firing must stop.
    AnimationEventCursor cursor;
    // Registers the cursor with the clip, so that edits to the event list made by a running event
    // can shift its index.
    HoldEventCursor(cursor);
    // A wrapping step needs two walks. From 0.9 to 0.2, the first fires events later than 0.9 and
    // the second those up to and including 0.2. If the first returns false, the second is skipped,
    // since the clip may no longer exist.
    auto walk = [&](auto due) {
        // The merge runs before each bounds check, so events added by the one just fired are
        // counted, and a list that has shrunk ends the loop.
        for (cursor.index = 0; (MergeAddedEvents(), static_cast<std::size_t>(cursor.index) < m_Events.size());
             ++cursor.index)
        {
            if (!due(m_Events[static_cast<std::size_t>(cursor.index)].time))
                continue;
            AnimationEvent event = m_Events[static_cast<std::size_t>(cursor.index)];
            if (g_EventDelivery != nullptr)
                g_EventDelivery(event, nullptr, target);
            // Must follow the delivery directly: the loop's next step reads members of the clip.
            if (!alive())
                return false;
        }
        return true;
    };
    // A step covers (from, to]; one that starts at 0 also covers the events at 0 (every one of
    // them), which no earlier step reached. A step that wraps covers (from, end] and [start, to],
    // except that a wrap landing exactly on 0 leaves the events there to the next step.
    if (to > from)
        walk([&](float time) { return (from < time || (from == 0.0f && time == 0.0f)) && time <= to; });
    else if (to < from && walk([&](float time) { return time > from; }))
        walk([&](float time) { return time < to || (time == to && to != 0.0f); });
}

void AnimationClip::GetStats(AnimationClipStats& stats) const
{
    // Resets every count first, so a clip without muscle data reports zeros and not the caller's
    // old numbers.
    stats = AnimationClipStats();
    stats.size = static_cast<std::int32_t>(m_MuscleClipSize);
    if (m_MuscleClip == nullptr || m_MuscleClipSize == 0)
        return;
    for (const GenericBinding& binding : m_ClipBindingConstant.genericBindings)
    {
        // The tests run from specific to general, and each binding lands in at most one kind. A
        // transform binding with some other attribute raises the total alone, so the kinds can add
        // up to less than totalCurves.
        if (binding.classID == GenericBinding::kTransformClassID)
        {
            if (binding.attribute == GenericBinding::kPosition)
                ++stats.positionCurves;
            else if (binding.attribute == GenericBinding::kRotation)
                ++stats.rotationCurves;
            else if (binding.attribute == GenericBinding::kScale)
                ++stats.scaleCurves;
        }
        else if (binding.isPPtrCurve != 0)
            ++stats.pptrCurves;
        else if (binding.classID == GenericBinding::kAnimatorClassID &&
                 binding.customType == GenericBinding::kMuscleCustomType)
            ++stats.muscleCurves;
        else
            ++stats.genericCurves;
        ++stats.totalCurves;
    }
    if (const Clip* clip = m_MuscleClip->m_Clip.Get())
    {
        // A second split, by how the curves are stored. It is read from the constant and not from
        // the bindings, so these three need not add up to totalCurves.
        stats.constantCurves = static_cast<std::int32_t>(clip->m_ConstantClip.data.size());
        stats.denseCurves = static_cast<std::int32_t>(clip->m_DenseClip.m_CurveCount);
        stats.streamCurves = static_cast<std::int32_t>(clip->m_StreamedClip.curveCount);
    }
}

// The data holds two rotation arrays, plain and packed, always in that order. m_Compressed tells
// which one carries the curves, so it has to be transferred before this runs.
template <typename TransferFunction>
void AnimationClip::TransferRotationCurves(TransferFunction& transfer)
{
    constexpr std::uint32_t kCurveFlags = 1;
    // Stands in for the plain array when the curves are packed: it keeps the field's place in the
    // data and leaves m_RotationCurves untouched.
    dynamic_array<QuaternionCurve> emptyRotations(kMemAnimation);
    dynamic_array<CompressedAnimationCurve> compressed(kMemAnimation);
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        if (m_Compressed)
        {
            transfer.Transfer(emptyRotations, "m_RotationCurves", kCurveFlags);
            transfer.Transfer(compressed, "m_CompressedRotationCurves", kCurveFlags);
            bool present = true;
            if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
                present = transfer.DidReadLastField();
            // Data without the packed curves leaves the rotation curves as they were.
            if (present)
                DecompressRotationCurves(compressed, m_RotationCurves, GetName(), GetInstanceID());
        }
        else
        {
            transfer.Transfer(m_RotationCurves, "m_RotationCurves", kCurveFlags);
            // Read just to move past the field; the result is discarded because the plain array
            // already holds the curves.
            transfer.Transfer(compressed, "m_CompressedRotationCurves", kCurveFlags);
        }
    }
    else if constexpr (TransferFunction::kIsRemap)
    {
        // Rotation curves hold no references.
    }
    else
    {
        if (m_Compressed)
        {
            transfer.Transfer(emptyRotations, "m_RotationCurves", kCurveFlags);
            // ProxyTransfer is given an empty packed array, which spares it the compression work.
            if constexpr (!std::is_same_v<TransferFunction, ProxyTransfer>)
                CompressRotationCurves(m_RotationCurves, compressed, GetName(), GetInstanceID());
        }
        else
        {
            transfer.Transfer(m_RotationCurves, "m_RotationCurves", kCurveFlags);
        }
        // Written in both cases, empty when the curves went out plain, because the reading
        // branches expect the field either way.
        transfer.Transfer(compressed, "m_CompressedRotationCurves", kCurveFlags);
    }
}

// Guards the muscle constant on its way in. Afterwards the clip holds either a usable constant or
// none, with the size at 0. The size field must already have been transferred.
template <typename TransferFunction>
void AnimationClip::TransferMuscleClipChecked(TransferFunction& transfer)
{
    if constexpr (std::is_same_v<TransferFunction, ProxyTransfer>)
    {
        TransferMuscleClip(transfer, "m_MuscleClip", m_MuscleClipAllocator, m_MuscleClip, m_MuscleClipSize);
    }
    else
    {
        TransferMuscleClip(transfer, "m_MuscleClip", m_MuscleClipAllocator, m_MuscleClip, m_MuscleClipSize);
        if (m_MuscleClip == nullptr)
        {
            // The arena could not hold the constant: the stored one is passed over through a
            // throwaway arena (a writer writes a default one) so the fields after it stay in place.
            BlobBlockAllocator throwaway;
            ClipMuscleConstant* passedOver = nullptr;
            TransferMuscleClip(transfer, "m_MuscleClip", throwaway, passedOver, 0);
            m_MuscleClipSize = 0;
            return;
        }
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        {
            // A constant from damaged data is never used: the clip keeps its curves and events.
            if (transfer.GetCachedReader().HasFailed() || !IsMuscleClipConsistent(*m_MuscleClip))
            {
                // The failure test comes first, so the contents are examined only if the reader
                // got through them. The bindings aren't cleared here because Transfer reads them
                // right after.
                ReportLogEntry(FormatString("Animation Clip %s has a damaged muscle clip; it was dropped.", GetName()),
                               0, __FILE__, __LINE__, kLogModeWarning, GetInstanceID());
                m_MuscleClip = nullptr;
                m_MuscleClipSize = 0;
                m_MuscleClipAllocator.Release();
            }
        }
    }
}

template <typename TransferFunction>
void AnimationClip::Transfer(TransferFunction& transfer)
{
    constexpr std::uint32_t kCurveFlags = 1;
    constexpr std::uint32_t kOptionFlags = 0x10;
    Motion::Transfer(transfer);
    transfer.DeclareVersion(4);
    transfer.Transfer(m_AnimationType, "m_AnimationType");
    // Has to come before the rotation curves, which branch on it while reading.
    transfer.Transfer(m_Compressed, "m_Compressed", kOptionFlags);
    transfer.Transfer(m_UseHighQualityCurve, "m_UseHighQualityCurve", kOptionFlags);
    transfer.Align();
    TransferRotationCurves(transfer);
    transfer.Transfer(m_PositionCurves, "m_PositionCurves", kCurveFlags);
    transfer.Transfer(m_ScaleCurves, "m_ScaleCurves", kCurveFlags);
    transfer.Transfer(m_FloatCurves, "m_FloatCurves", kCurveFlags);
    transfer.Transfer(m_PPtrCurves, "m_PPtrCurves", kCurveFlags);
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    transfer.Transfer(m_Bounds, "m_Bounds");
    // Goes ahead of the constant, whose transfer takes the size as an argument.
    transfer.Transfer(m_MuscleClipSize, "m_MuscleClipSize");
    TransferMuscleClipChecked(transfer);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Stored bindings are kept as stored; only data without any takes them from the muscle
        // clip, so reading the same data twice never doubles them.
        m_ClipBindingConstant.genericBindings.clear();
        transfer.Transfer(m_ClipBindingConstant, "m_ClipBindingConstant");
        // GetMuscleClip gives null here if the constant was just dropped as damaged, so a rejected
        // constant is not used as a source of bindings.
        if (m_ClipBindingConstant.genericBindings.empty())
            AppendGenericBindingsFromMuscleClip(GetMuscleClip(), m_ClipBindingConstant.genericBindings);
    }
    else
    {
        transfer.Transfer(m_ClipBindingConstant, "m_ClipBindingConstant");
    }
    // m_AddedEvents is not transferred itself, so whatever waits there has to be in m_Events
    // before the list is written.
    MergeAddedEvents();
    transfer.Transfer(m_Events, "m_Events", kCurveFlags);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(AnimationClip)

template void AnimationClip::Transfer(SafeBinaryRead&);
// The template bodies live in this source file, so each transfer type that other code uses needs
// its instantiation here; a new one without it fails at link time.
template void AnimationClip::Transfer(StreamedBinaryRead<true>&);
template void AnimationClip::Transfer(ProxyTransfer&);
template void AnimationClip::Transfer(RemapPPtrTransfer&);
template void AnimationClip::Transfer(StreamedBinaryRead<false>&);
template void AnimationClip::Transfer(StreamedBinaryWrite<false>&);
