/*
 * Connects managed wrapper objects for curves, gradients, rect offsets and GUI styles to the
 * native values behind them. The Init calls create a native value, record the wrapper as its owner
 * and put the pointer in the wrapper's first field; the Cleanup calls clear that field and free
 * the value only if the wrapper owned it. Field serialization reaches the values through
 * WrappedEngineValue, which checks the pointer before handing it out. Curves and gradients rely on
 * ownership alone, while styles and offsets are also looked up in the GUI record registry under
 * its lock.
 */
#include "Runtime/Mono/ScriptFieldWrappers.h"

#include "Runtime/Animation/CurveEditing.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/OwnedNativeValues.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{

template <typename EngineValue>
void StoreWrappedValue(MonoObject* self, EngineValue* value)
{
    if (self == nullptr)
        return;
    // The first field is a native pointer, not a managed reference: no write barrier.
    *reinterpret_cast<EngineValue**>(reinterpret_cast<char*>(self) + g_ManagedLayout.objectHeaderSize) = value;
}

// Answers whatever the field holds, with no check of ownership. Callers must test the pointer
// before they read through it.
void* RawWrappedPointer(MonoObject* wrapper)
{
    return wrapper != nullptr ? *reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper) + g_ManagedLayout.objectHeaderSize)
                              : nullptr;
}

// A GUI record the wrapper made: reads go through the GUI record registry, which knows a freed
// one, so only the release needs the maker (a copy's release leaves its original's record alone).
template <typename Record>
void StoreOwnedGUIRecord(MonoObject* self, Record* record)
{
    // A failed creation is not registered as owned; the field is then simply set to null.
    if (record != nullptr)
        AdoptNativeValue(self, record);
    StoreWrappedValue(self, record);
}

template <typename Record>
void* TakeOwnedGUIRecord(MonoObject* self)
{
    void* record = RawWrappedPointer(self);
    // The field is cleared even if the wrapper turns out not to own the record, so a second
    // cleanup finds null and releases nothing.
    StoreWrappedValue<Record>(self, nullptr);
    return record != nullptr && DisownNativeValue(self, record) ? record : nullptr;
}

// Takes over the value in every case: it ends up owned by the wrapper or is deleted here, so
// callers never free it themselves.
template <typename EngineValue>
void StoreOwnedValue(MonoObject* self, EngineValue* value)
{
    if (self == nullptr || value == nullptr)
    {
        // Deleting null does nothing, so one branch covers both a missing wrapper and a failed
        // allocation.
        delete value;
        return;
    }
    AdoptNativeValue(self, value);
    StoreWrappedValue(self, value);
}

// Races of the field itself need no lock: the finalizer runs only once no script can reach the
// wrapper, and a copy's release clears only the copy's field.
template <typename EngineValue>
void ReleaseOwnedValue(MonoObject* self)
{
    if (self == nullptr)
        return;
    auto* value = static_cast<EngineValue*>(RawWrappedPointer(self));
    StoreWrappedValue<EngineValue>(self, nullptr);
    // A copied wrapper holds the same pointer without being its owner. DisownNativeValue then
    // answers false, and the value stays alive for the original.
    if (value != nullptr && DisownNativeValue(self, value))
        delete value;
}

} // namespace

void SetScriptCurveKeys(AnimationCurve& curve, const Keyframe* keys, std::uint32_t count)
{
    AssignCurveKeysInTimeOrder(curve, keys, count);
}

void DropStoredScriptCurveKeysThatAreNotNumbers(AnimationCurve& curve, const char* fieldName,
                                                std::int32_t ownerInstanceID)
{
    // Nothing is logged when no key was dropped.
    if (const int dropped = DropKeysAtTimesThatAreNotNumbers(curve))
        ReportLogEntry(FormatString("Script field %s: AnimationCurve keys at a time that is not a number were dropped (%d).",
                                    fieldName, dropped),
                       0, __FILE__, __LINE__, kLogModeWarning, ownerInstanceID);
}

void AnimationCurveInit(MonoObject* self, MonoArray* keys)
{
    // If memory runs out, the curve is null, the keys are skipped and StoreOwnedValue leaves the
    // wrapper's field untouched.
    AnimationCurve* curve = new (std::nothrow) AnimationCurve(DefaultScriptAnimationCurve());
    if (curve != nullptr && keys != nullptr)
    {
        const std::uint32_t count = ManagedArrayLength(keys);
        // An empty array has no element 0 to take the address of, so it passes null with a count
        // of 0. The elements are read directly as Keyframe, so the managed struct must have the
        // same layout.
        const Keyframe* first =
            count > 0 ? static_cast<const Keyframe*>(ManagedArrayElementAddress(keys, 0, sizeof(Keyframe))) : nullptr;
        SetScriptCurveKeys(*curve, first, count);
    }
    StoreOwnedValue(self, curve);
}

void AnimationCurveCleanup(MonoObject* self) { ReleaseOwnedValue<AnimationCurve>(self); }

template <>
AnimationCurve* WrappedEngineValue<AnimationCurve>(MonoObject* wrapper)
{
    void* value = RawWrappedPointer(wrapper);
    // The test is on wrapper and address together. A pointer that this wrapper does not own
    // answers null, and a streamed write then uses the default curve.
    return OwnsNativeValue(wrapper, value) ? static_cast<AnimationCurve*>(value) : nullptr;
}

template <>
Gradient* WrappedEngineValue<Gradient>(MonoObject* wrapper)
{
    void* value = RawWrappedPointer(wrapper);
    return OwnsNativeValue(wrapper, value) ? static_cast<Gradient*>(value) : nullptr;
}

// Allows two cases: the wrapper owns the record, or its m_SourceStyle field refers to a style, as
// for an offset that lies inside one.
bool MayReadGUIRecord(MonoObject* wrapper, const void* address)
{
    // A null wrapper also ends here, because RawWrappedPointer answers null for it; the class
    // lookup below therefore gets a real object.
    if (address == nullptr)
        return false;
    if (OwnsNativeValue(wrapper, address))
        return true;
    MonoClass* klass = ManagedObjectGetClass(wrapper);
    // A class without this field leaves source null, so such a wrapper may read only what it owns.
    MonoClassField* field = klass != nullptr ? MONO(mono_class_get_field_from_name)(klass, "m_SourceStyle") : nullptr;
    MonoObject* source = nullptr;
    if (field != nullptr)
        MONO(mono_field_get_value)(wrapper, field, &source);
    return source != nullptr;
}

template <>
GUIStyle* WrappedEngineValue<GUIStyle>(MonoObject* wrapper)
{
    void* address = RawWrappedPointer(wrapper);
    if (!MayReadGUIRecord(wrapper, address))
        return nullptr;
    // FindStyleLocked expects the caller to hold the registry's lock.
    std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
    return ScriptGUIRecords::FindStyleLocked(address);
}

template <>
RectOffset* WrappedEngineValue<RectOffset>(MonoObject* wrapper)
{
    void* address = RawWrappedPointer(wrapper);
    if (!MayReadGUIRecord(wrapper, address))
        return nullptr;
    std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
    return ScriptGUIRecords::FindOffsetLocked(address);
}

// A constructor run twice keeps the first record; the finalizer frees only what the registry made.
void GUIStyleInit(MonoObject* self)
{
    if (self != nullptr && RawWrappedPointer(self) == nullptr)
        StoreOwnedGUIRecord(self, ScriptGUIRecords::NewStyle(nullptr));
}

void GUIStyleCleanup(MonoObject* self)
{
    if (self != nullptr)
        ScriptGUIRecords::FreeStyle(TakeOwnedGUIRecord<GUIStyle>(self));
}

void GradientInit(MonoObject* self) { StoreOwnedValue(self, new (std::nothrow) Gradient()); }
void GradientCleanup(MonoObject* self) { ReleaseOwnedValue<Gradient>(self); }
void RectOffsetInit(MonoObject* self)
{
    if (self != nullptr && RawWrappedPointer(self) == nullptr)
        StoreOwnedGUIRecord(self, ScriptGUIRecords::NewOffset());
}

// A wrapper over an offset inside a style owns nothing: FreeOffset leaves it alone.
void RectOffsetCleanup(MonoObject* self)
{
    if (self != nullptr)
        ScriptGUIRecords::FreeOffset(TakeOwnedGUIRecord<RectOffset>(self));
}

namespace
{
// The names carry no parameter lists, so Mono matches them by class and method name alone. Each
// function's parameters must agree with the managed declaration, with the object itself first.
const ManagedInternalCall kWrapperCalls[] = {
    {"MorvoEngine.AnimationCurve::Init", reinterpret_cast<const void*>(&AnimationCurveInit)},
    {"MorvoEngine.AnimationCurve::Cleanup", reinterpret_cast<const void*>(&AnimationCurveCleanup)},
    {"MorvoEngine.Gradient::Init", reinterpret_cast<const void*>(&GradientInit)},
    {"MorvoEngine.Gradient::Cleanup", reinterpret_cast<const void*>(&GradientCleanup)},
    {"MorvoEngine.RectOffset::Init", reinterpret_cast<const void*>(&RectOffsetInit)},
    {"MorvoEngine.RectOffset::Cleanup", reinterpret_cast<const void*>(&RectOffsetCleanup)},
    {"MorvoEngine.GUIStyle::Init", reinterpret_cast<const void*>(&GUIStyleInit)},
    {"MorvoEngine.GUIStyle::Cleanup", reinterpret_cast<const void*>(&GUIStyleCleanup)},
};
} // namespace

AnimationCurve DefaultScriptAnimationCurve()
{
    AnimationCurve curve;
    curve.SetPreInfinityInternal(kCurveWrapClamp);
    curve.SetPostInfinityInternal(kCurveWrapClamp);
    // The cache is reset last, after both end modes are set, so evaluation starts from the new
    // settings.
    curve.ResetEvaluationCache();
    return curve;
}

void RegisterScriptFieldWrapperCalls()
{
    for (const ManagedInternalCall& call : kWrapperCalls)
        MONO(mono_add_internal_call)(call.name, call.function);
}

const ManagedInternalCall* ScriptFieldWrapperCalls(int& count)
{
    // The count comes from the array's size, so a new row in the table is enough to register and
    // list another call.
    count = static_cast<int>(sizeof(kWrapperCalls) / sizeof(kWrapperCalls[0]));
    return kWrapperCalls;
}
