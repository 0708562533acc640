// Editing legacy clips at run time: curves of one property set, merged into the transform's vector
// and quaternion curves, or removed; all curves cleared; events added; rotations made continuous.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/CurveEditing.h"
#include "Runtime/Animation/InsertionOrder.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace
{
// Writes one component of a vector or quaternion curve in two passes: target keys are first added
// at the source's key times, then the component is overwritten on the whole target, so the other
// components keep their shape. A source without keys sets the component to 0 with flat slopes on
// existing target keys.
template <typename T>
void MergeComponent(const AnimationCurve& source, int component, AnimationCurveTpl<T>& target)
{
    // The x curve decides the wrap modes of the whole record; merging y, z or w leaves them alone.
    if (component == 0)
    {
        target.SetPreInfinityInternal(source.GetPreInfinityInternal());
        target.SetPostInfinityInternal(source.GetPostInfinityInternal());
    }
    if (target.GetKeyCount() > 0)
    {
        for (int i = 0; i < source.GetKeyCount(); ++i)
        {
            const float time = source.GetKey(i).time;
            // A time that is not a number has no place among ordered keys, and the segment search
            // needs ordered times.
            if (std::isnan(time))
                continue;
            // A single key spans no segment to interpolate on, so it is repeated at the new time
            // with its own values and slopes.
            if (target.GetKeyCount() < 2)
            {
                KeyframeTpl<T> copy = target.GetKey(0);
                copy.time = time;
                target.AddKey(copy);
                continue;
            }
            const int s = FindSegmentLeft(target, time);
            // Times closer than 0.000002 count as the same key. With a target key at 1.0, a source
            // key at 1.000001 adds nothing; the second pass then writes its value onto the key at
            // 1.0.
            if (std::fabs(time - target.GetKey(s).time) >= 0.000002f &&
                std::fabs(time - target.GetKey(s + 1).time) >= 0.000002f)
                target.AddKey(KeyOnSegment(target.GetKey(s), target.GetKey(s + 1), time));
        }
        for (int k = 0; k < target.GetKeyCount(); ++k)
        {
            KeyframeTpl<T>& key = target.GetKey(k);
            float value = 0.0f, inSlope = 0.0f, outSlope = 0.0f;
            // One source key means a constant: its value goes to all target keys, with slopes of
            // 0.
            if (source.GetKeyCount() == 1)
            {
                value = source.GetKey(0).value;
            }
            else if (source.GetKeyCount() >= 2)
            {
                const int s = FindSegmentLeft(source, key.time);
                const Keyframe& l = source.GetKey(s);
                const Keyframe& r = source.GetKey(s + 1);
                // On a source key the exact value and both slopes are taken, so a corner with
                // different in and out slopes survives the merge.
                if (std::fabs(key.time - l.time) < 0.000002f)
                {
                    value = l.value;
                    inSlope = l.inSlope;
                    outSlope = l.outSlope;
                }
                else if (std::fabs(key.time - r.time) < 0.000002f)
                {
                    value = r.value;
                    inSlope = r.inSlope;
                    outSlope = r.outSlope;
                }
                else
                {
                    // Between two source keys the curve is smooth, so the slope computed at that
                    // point serves as both in and out slope.
                    const Keyframe on = KeyOnSegment(l, r, key.time);
                    value = on.value;
                    inSlope = outSlope = on.outSlope;
                }
            }
            CurveValueTraits<T>::Components(key.value)[component] = value;
            CurveValueTraits<T>::Components(key.inSlope)[component] = inSlope;
            CurveValueTraits<T>::Components(key.outSlope)[component] = outSlope;
        }
    }
    else
    {
        // With no target keys yet the source's keys are taken over one by one, and the other
        // components keep what a new key starts with until their own curves are merged.
        for (int i = 0; i < source.GetKeyCount(); ++i)
        {
            const Keyframe& from = source.GetKey(i);
            KeyframeTpl<T> key;
            key.time = from.time;
            CurveValueTraits<T>::Components(key.value)[component] = from.value;
            CurveValueTraits<T>::Components(key.inSlope)[component] = from.inSlope;
            CurveValueTraits<T>::Components(key.outSlope)[component] = from.outSlope;
            target.AddKey(key);
        }
    }
    // The keys were changed in place through references, so whatever evaluation remembered of the
    // old ones has to go.
    target.ResetEvaluationCache();
}

// A text shorter than the prefix does not match, because its terminating zero differs from the
// prefix's next character.
bool StartsWith(const EngineString& text, const char* prefix)
{
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The names and messages that differ between rotation, position and scale. Either name stands for
// the whole curve when removing; the refused property name is put between the two message parts.
struct TransformCase
{
    const char* storedName;
    const char* scriptName;
    const char* individualError;
    const char* wholeCurveHint;
};

const TransformCase kRotationCase = {"m_LocalRotation", "localRotation",
                                     "Can't remove individual animation rotation curve ",
                                     " you must remove the entire animation curve with m_LocalRotation."};
const TransformCase kPositionCase = {"m_LocalPosition", "localPosition",
                                     "Can't remove individual position animation curve ",
                                     " you must remove the entire animation curve with m_LocalPosition."};
const TransformCase kScaleCase = {"m_LocalScale", "localScale", "Can't remove individual scale animation curve ",
                                  " you must remove the entire animation curve with m_LocalScale."};

// Sets or removes one component curve of the record of `path`; false when nothing changed and no
// notification is due.
template <typename Record>
bool EditTransformCurve(dynamic_array<Record>& records, const TransformCase& names, int componentCount,
                        const EngineString& path, const EngineString& propertyName, const AnimationCurve* curve)
{
    Record* found = nullptr;
    for (Record& record : records)
        if (record.path == path)
        {
            found = &record;
            break;
        }
    if (curve == nullptr)
    {
        // A record holds its components in shared keys, so one of them can't be taken out alone:
        // "m_LocalPosition" removes the record, "m_LocalPosition.x" logs the error and changes
        // nothing.
        if (propertyName != names.storedName && propertyName != names.scriptName)
        {
            EngineString message(names.individualError);
            message += propertyName;
            message += names.wholeCurveHint;
            ErrorString(message.c_str());
            return false;
        }
        // Removing a curve that is not there is no change, so the caller keeps the muscle clip and
        // sends no notification.
        if (found == nullptr)
            return false;
        records.erase(found);
        return true;
    }
    if (found == nullptr)
    {
        records.push_back(Record());
        // Taken from the array after the append, since growing it may move the records.
        found = &records.back();
        found->path = path;
        found->curve.SetPreInfinityInternal(kCurveWrapClamp);
        found->curve.SetPostInfinityInternal(kCurveWrapClamp);
    }
    const char last = propertyName.empty() ? '\0' : propertyName[propertyName.size() - 1];
    // The last character picks the component: "m_LocalRotation.w" gives 3, while "localPosition.w"
    // gives -1 because a position has three components. A whole-curve name such as "m_LocalScale"
    // ends in 'e' and gives -1 too.
    const int component = last == 'x' ? 0 : last == 'y' ? 1 : last == 'z' ? 2 : (last == 'w' && componentCount == 4) ? 3 : -1;
    if (component < 0)
    {
        EngineString message("Can't assign curve because ");
        message += propertyName;
        message += " is not a valid Transform property.";
        ErrorString(message.c_str());
        return true;
    }
    MergeComponentCurve(*curve, component, found->curve);
    return true;
}
} // namespace

void MergeComponentCurve(const AnimationCurve& source, int component, AnimationCurveVec3& target)
{
    // The component is used as an index into the key's values, so one outside 0 to 2 leaves the
    // target untouched.
    if (component >= 0 && component < 3)
        MergeComponent(source, component, target);
}

void MergeComponentCurve(const AnimationCurve& source, int component, AnimationCurveQuat& target)
{
    // A quaternion has a fourth component, so 3 (w) is accepted here.
    if (component >= 0 && component < 4)
        MergeComponent(source, component, target);
}

// Sets the curve of one property, or removes it when `curve` is null. Transform properties are
// merged into the vector and quaternion records; other properties get a float curve of their own.
// Callers adding many curves pay for one notification per successful call.
void AnimationClip::SetCurve(const EngineString& relativePath, int classID, PPtr<MonoScriptReference> script,
                             const EngineString& propertyName, const AnimationCurve* curve)
{
    if (m_AnimationType != kLegacy)
    {
        ErrorString("Can't use AnimationClip::SetCurve at Runtime on non Legacy AnimationClips");
        return;
    }
    if (classID == -1)
    {
        ErrorString("Can't assign curve because the type does not inherit from Component.");
        return;
    }
    // A curve read from stored script data may hold keys at a time that is not a number.
    AnimationCurve keysThatOrder;
    // The copy is made only when such a key exists, so the usual call copies nothing here and the
    // caller's curve is not altered in either case.
    if (curve != nullptr &&
        std::any_of(curve->GetKeys().begin(), curve->GetKeys().end(), [](const Keyframe& k) { return std::isnan(k.time); }))
    {
        keysThatOrder = *curve;
        const int dropped = DropKeysAtTimesThatAreNotNumbers(keysThatOrder);
        WarningString(FormatString("AnimationClip.SetCurve: keys at a time that is not a number were dropped (%d).", dropped)
                          .c_str());
        // From here on the local copy stands in for the argument; it is declared at function level
        // so that it outlives the uses below.
        curve = &keysThatOrder;
    }
    bool changed = false;
    bool handled = false;
    if (classID == ClassID::Transform)
    {
        handled = true;
        // Matching by prefix sends both the component names and the whole-curve names to the same
        // record type; EditTransformCurve tells them apart.
        if (StartsWith(propertyName, "m_LocalRotation") || StartsWith(propertyName, "localRotation"))
            changed = EditTransformCurve(m_RotationCurves, kRotationCase, 4, relativePath, propertyName, curve);
        else if (StartsWith(propertyName, "m_LocalPosition") || StartsWith(propertyName, "localPosition"))
            changed = EditTransformCurve(m_PositionCurves, kPositionCase, 3, relativePath, propertyName, curve);
        else if (StartsWith(propertyName, "m_LocalScale") || StartsWith(propertyName, "localScale"))
            changed = EditTransformCurve(m_ScaleCurves, kScaleCase, 3, relativePath, propertyName, curve);
        else
            handled = false;
    }
    if (!handled)
    {
        FloatCurve* found = nullptr;
        // A float curve is identified by class, path, attribute and script together, so two
        // scripts on one object can each have a curve for a property of the same name.
        for (FloatCurve& record : m_FloatCurves)
            if (record.classID == classID && record.path == relativePath && record.attribute == propertyName &&
                record.script.GetInstanceID() == script.GetInstanceID())
            {
                found = &record;
                break;
            }
        if (curve == nullptr)
        {
            if (found == nullptr)
                return;
            m_FloatCurves.erase(found);
        }
        else
        {
            if (found == nullptr)
            {
                m_FloatCurves.push_back(FloatCurve());
                found = &m_FloatCurves.back();
                found->classID = classID;
                found->path = relativePath;
                found->attribute = propertyName;
                found->script = script;
            }
            // Setting replaces the whole curve, wrap modes included, unlike the component merge
            // for transforms.
            found->curve = *curve;
            found->curve.ResetEvaluationCache();
        }
        changed = true;
    }
    if (!changed)
        return;
    // The muscle clip and its bindings go before the notification, so that users who rebind in
    // answer to it find just the edited curves.
    ClearMuscleClip();
    NotifyModified();
}

// Drops the curves of all five kinds. Events, those waiting to be merged included, stay in the
// clip.
void AnimationClip::ClearCurves()
{
    m_RotationCurves.clear();
    m_PositionCurves.clear();
    m_ScaleCurves.clear();
    m_FloatCurves.clear();
    m_PPtrCurves.clear();
    ClearMuscleClip();
    NotifyModified();
}

void AnimationClip::AddEvent(const AnimationEvent& event)
{
    // The sender belongs to a firing in progress. A script may pass on the event it was called
    // with, so the pointer is cleared before the copy is kept.
    AnimationEvent copy = event;
    copy.stateSender = nullptr;
    // Only appended here; MergeAddedEvents sorts it in when the events are next read.
    m_AddedEvents.push_back(copy);
    NotifyModified();
}

// Works out the final order from the times alone, then moves each event once into a new array
// instead of shifting the tail per insertion.
void AnimationClip::InsertEventsOneByOne(Events& added) const
{
    const std::size_t oldCount = m_Events.size();
    std::vector<float> times;
    times.reserve(oldCount + added.size());
    // Existing events come first, then the added ones in the order they came, so an entry below
    // `oldCount` names an existing event and one from there on an added event. With 2 existing
    // events, entry 3 is added[1].
    for (const Events* events : {&m_Events, &added})
        for (const AnimationEvent& event : *events)
            times.push_back(event.time);
    const std::vector<std::size_t> order = OrderOfSearchedInsertions(times, oldCount);
    Events placed(kMemAnimation);
    // Room is secured before the first event is moved, so a failed allocation leaves m_Events as
    // it was.
    if (!placed.reserve(order.size()))
        return;
    std::vector<std::size_t> oldPositions(oldCount);
    for (std::size_t entry : order)
    {
        if (entry < oldCount)
        {
            // Remembers where each existing event went, for the cursors below.
            oldPositions[entry] = placed.size();
            placed.push_back(std::move(m_Events[entry]));
        }
        else
        {
            placed.push_back(std::move(added[entry - oldCount]));
        }
    }
    m_Events.swap(placed);
    // A held cursor follows the event it stood on; one past the end moved on every insertion.
    for (IntrusiveListNode* node = m_EventCursors.First(); node != nullptr; node = m_EventCursors.After(*node))
    {
        auto* cursor = static_cast<AnimationEventCursor*>(node);
        if (cursor->index < 0)
            continue;
        const auto index = static_cast<std::size_t>(cursor->index);
        // With 3 existing and 2 added events, a cursor at 3 (past the end) moves to 5, which is
        // past the end again.
        cursor->index = static_cast<std::int32_t>(index < oldCount ? oldPositions[index] : index + added.size());
    }
}

// Brings m_Events up to date for a reader. The usual case sorts the added events and merges them
// in linear time; times without a usable order go to InsertEventsOneByOne.
void AnimationClip::MergeAddedEvents() const
{
    if (m_AddedEvents.empty())
        return;
    Events added(kMemAnimation);
    // The swap empties the waiting list first, so an event is not merged twice.
    added.swap(m_AddedEvents);
    auto earlier = [](const AnimationEvent& a, const AnimationEvent& b) { return a.time < b.time; };
    auto notNumber = [](const AnimationEvent& e) { return std::isnan(e.time); };
    // Times that do not order (NaN, or stored events out of order) make the position of each
    // insertion depend on the ones before it: those are placed as one-by-one insertion would.
    if (std::any_of(added.begin(), added.end(), notNumber) || std::any_of(m_Events.begin(), m_Events.end(), notNumber) ||
        !std::is_sorted(m_Events.begin(), m_Events.end(), earlier))
    {
        InsertEventsOneByOne(added);
        return;
    }
    // Each added event goes before the events of its time already there, so among equal times the
    // last added comes first.
    std::reverse(added.begin(), added.end());
    std::stable_sort(added.begin(), added.end(), earlier);
    const std::size_t oldCount = m_Events.size();
    if (!m_Events.resize(oldCount + added.size()))
        return;
    // The cursors are moved before the merge, while m_Events[index] is still the event each one
    // names. Added events up to and including its time land in front of it: for a cursor at 1 on
    // an event at 2.0, additions at 1.0, 2.0 and 3.0 move it to 3.
    for (IntrusiveListNode* node = m_EventCursors.First(); node != nullptr; node = m_EventCursors.After(*node))
    {
        auto* cursor = static_cast<AnimationEventCursor*>(node);
        if (cursor->index < 0)
            continue;
        const auto index = static_cast<std::size_t>(cursor->index);
        const std::size_t before =
            index >= oldCount ? added.size()
                              : static_cast<std::size_t>(std::upper_bound(added.begin(), added.end(), m_Events[index],
                                                                          earlier) -
                                                         added.begin());
        cursor->index += static_cast<std::int32_t>(before);
    }
    // Merged from the back in place: on equal times the events already there go last.
    std::size_t old = oldCount;
    std::size_t next = added.size();
    // Filling from the back, the write position stays at or beyond `old`, so no unmoved event is
    // overwritten. Existing times 1 and 3 with 2 added: 3 moves to slot 2, 2 goes to slot 1, and
    // the loop ends with 1 already in place.
    for (std::size_t to = m_Events.size(); next > 0;)
    {
        --to;
        if (old > 0 && !(m_Events[old - 1].time < added[next - 1].time))
            m_Events[to] = std::move(m_Events[--old]);
        else
            m_Events[to] = std::move(added[--next]);
    }
}

void AnimationClip::EnsureQuaternionContinuity()
{
    for (QuaternionCurve& record : m_RotationCurves)
        ::EnsureQuaternionContinuity(record.curve);
    // The callback is called directly instead of through NotifyModified, so the legacy states are
    // told but the cached range is not invalidated.
    if (AnimationClipModifiedCallback callback = GetAnimationClipModifiedCallback())
        callback(this, &m_LegacyStates);
}

namespace
{
// Cuts the curves of one record type and appends the results, leaving what the destination already
// holds.
template <typename Record>
void CopyRange(const dynamic_array<Record>& from, dynamic_array<Record>& to, float a, float b, float frame,
               bool addLoopFrame)
{
    for (const Record& source : from)
    {
        Record record;
        // A curve that yields no cut gets no record, so the destination may gain fewer records
        // than the source has.
        if (!CutCurve(source.curve, record.curve, a, b))
            continue;
        record.path = source.path;
        record.hash = source.hash;
        // Only float curves carry attribute, class and script; for the other record types this
        // block is not compiled, as they lack the fields.
        if constexpr (std::is_same_v<Record, FloatCurve>)
        {
            record.attribute = source.attribute;
            record.classID = source.classID;
            record.script = source.script;
        }
        record.curve.SetPreInfinityInternal(kCurveWrapClamp);
        record.curve.SetPostInfinityInternal(kCurveWrapClamp);
        if (addLoopFrame)
        {
            // The extra frame lies one sample past the cut's length: a cut from 1 to 3 at 60
            // samples per second gives 2 + 1/60, about 2.0167.
            AddLoopFrame(record.curve, (b - a) + frame);
            if constexpr (std::is_same_v<Record, QuaternionCurve>)
                EnsureLastKeyContinuity(record.curve);
        }
        to.push_back(record);
    }
}
} // namespace

// Object reference curves and events are not copied. The caller must notify the destination once
// it has finished its changes.
void CopyAnimationClipRange(AnimationClip& source, AnimationClip& destination, float t0, float t1, bool addLoopFrame)
{
    // The two times may come in either order: 3 and 1 cut the same range as 1 and 3.
    const float a = std::fmin(t0, t1);
    const float b = std::fmax(t0, t1);
    const float frame = 1.0f / source.GetSampleRate();
    CopyRange(source.GetRotationCurves(), destination.GetRotationCurves(), a, b, frame, addLoopFrame);
    CopyRange(source.GetPositionCurves(), destination.GetPositionCurves(), a, b, frame, addLoopFrame);
    CopyRange(source.GetScaleCurves(), destination.GetScaleCurves(), a, b, frame, addLoopFrame);
    CopyRange(source.GetFloatCurves(), destination.GetFloatCurves(), a, b, frame, addLoopFrame);
}
