#pragma once

// The engine values behind the managed wrapper classes that script fields hold (AnimationCurve,
// Gradient, RectOffset, GUIStyle). The GUI records are the ones the text module draws, kept in the
// GUI record registry so that handles scripts hand back can be checked.
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/ScriptGUIRecords.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cstdint>

// The engine value a wrapper object holds in its first field; null for a null object or one whose
// value was never made.
template <typename EngineValue>
inline EngineValue* WrappedEngineValue(MonoObject* wrapper)
{
    if (wrapper == nullptr)
        return nullptr;
    return *reinterpret_cast<EngineValue**>(reinterpret_cast<char*>(wrapper) + g_ManagedLayout.objectHeaderSize);
}
// The GUI records only when the registry knows them (a script may have set the field).
template <>
GUIStyle* WrappedEngineValue<GUIStyle>(MonoObject* wrapper);
template <>
RectOffset* WrappedEngineValue<RectOffset>(MonoObject* wrapper);
// A curve or gradient only for the wrapper that made it. A script may copy a wrapper field by field
// (object.MemberwiseClone through reflection, as deep-copy helpers do): the copy holds the same
// pointer but owns nothing, so it reads as a wrapper without a value, and its finalizer frees
// nothing (it used to free the value its original still used, and the original's freed it again).
template <>
AnimationCurve* WrappedEngineValue<AnimationCurve>(MonoObject* wrapper);
template <>
Gradient* WrappedEngineValue<Gradient>(MonoObject* wrapper);

// A default engine curve as the wrapper's constructor makes it: no keys, clamped at both ends.
AnimationCurve DefaultScriptAnimationCurve();

// The curve wrapper's constructor (keys as SetKeys takes them) and finalizer, also bound by the
// curve's class table. SetScriptCurveKeys replaces the keys and sorts them by time.
void AnimationCurveInit(MonoObject* self, MonoArray* keys);
void AnimationCurveCleanup(MonoObject* self);
void SetScriptCurveKeys(AnimationCurve& curve, const Keyframe* keys, std::uint32_t count);
// A curve read from a stored script field (or an element of one) before the wrapper takes it: keys
// at a time that is not a number are dropped, with a warning naming the field and its owner, as
// every script call that gives a curve keys drops or refuses them (the curve would evaluate to NaN).
void DropStoredScriptCurveKeysThatAreNotNumbers(AnimationCurve& curve, const char* fieldName,
                                                std::int32_t ownerInstanceID);
// The gradient wrapper's constructor (a default gradient; none when memory ran out) and finalizer,
// also bound by the gradient's class table.
void GradientInit(MonoObject* self);
void GradientCleanup(MonoObject* self);
// The rect offset wrapper's constructor (a zeroed record; none when memory ran out) and finalizer,
// also bound by the rect offset's class table.
void RectOffsetInit(MonoObject* self);
void RectOffsetCleanup(MonoObject* self);
// The style wrapper's constructor (a default style; none when memory ran out) and finalizer, also
// bound by the style's class table.
void GUIStyleInit(MonoObject* self);
void GUIStyleCleanup(MonoObject* self);
// Whether a style, state or offset wrapper may read the GUI record at `address` (its first field):
// a record it made, or a state or offset inside a style, lent by the style wrapper it keeps alive.
// A field-by-field copy of a wrapper that made its record may not: its original may free the record.
bool MayReadGUIRecord(MonoObject* wrapper, const void* address);

// Registers the wrapper classes' constructors and finalizers with the runtime.
void RegisterScriptFieldWrapperCalls();
// Those calls (Init and Cleanup of AnimationCurve, Gradient, RectOffset and GUIStyle): a class
// table that holds one of the names binds the same function.
const ManagedInternalCall* ScriptFieldWrapperCalls(int& count);
