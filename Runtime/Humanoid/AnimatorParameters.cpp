// Scripts' access to the controller's parameters in the bound animator's memory. Every access
// answers a status; a failed one leaves the values unchanged.
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimationSetBindings.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr std::uint32_t kFloatType = 1;
constexpr std::uint32_t kIntType = 3;
constexpr std::uint32_t kBoolType = 4;
constexpr std::uint32_t kTriggerType = 9;

// Bool access takes triggers too, as both are kept in the bool store; the other types must match
// exactly, with no conversion between int and float.
bool TypeFits(std::uint32_t stored, std::uint32_t wanted)
{
    if (wanted == kBoolType)
        return stored == kBoolType || stored == kTriggerType;
    return stored == wanted;
}

// The storage slot of the parameter, null when the stored index lies outside it.
template <typename T>
T* Slot(const BlobArray<T>& array, std::uint32_t index)
{
    return index < array.size() ? &array[index] : nullptr;
}
} // namespace

std::int32_t AnimatorStringToHash(const char* name)
{
    // Null and empty names both give 0. Other hashes keep their 32 bits but may come out negative:
    // 0xFFFFFFFE becomes -2, and FindParameter casts it back to unsigned before comparing, so
    // nothing is lost.
    return name != nullptr && name[0] != '\0' ? std::int32_t(Crc32OfString(name)) : 0;
}

EngineString Animator::ReportParameterStatus(int status, const char* text)
{
    // Composed for whoever wants them; this player writes none of them to the log.
    char message[512];
    const char* format = nullptr;
    if (status == kParameterTypeMismatch)
        format = "Parameter type '%s' does not match.";
    else if (status == kParameterNotFound)
        format = "Parameter '%s' does not exist.";
    else if (status == kParameterControlledByCurve)
        format = "Parameter '%s' is controlled by a curve.";
    if (format == nullptr)
        return EngineString();
    // Each format takes exactly one string, and a null text is replaced by an empty one. A long
    // name is cut so that the message fits 511 characters and its terminator.
    std::snprintf(message, sizeof(message), format, text != nullptr ? text : "");
    return EngineString(message);
}

// Searches the controller's parameters in order for the first with this id. An unbound animator, a
// missing constant and an unknown id all give null, so callers that must tell an unbound animator
// apart test IsBound first. position is the index in this list, not the storage slot, and is
// written only on success.
const ValueConstant* Animator::FindParameter(std::int32_t id, std::int32_t* position) const
{
    if (!IsBound() || m_ControllerConstant == nullptr)
        return nullptr;
    const ValueArrayConstant* parameters = m_ControllerConstant->m_Values.Get();
    if (parameters == nullptr)
        return nullptr;
    for (std::uint32_t i = 0; i < parameters->m_ValueArray.size(); ++i)
    {
        if (parameters->m_ValueArray[i].m_ID == std::uint32_t(id))
        {
            if (position != nullptr)
                *position = std::int32_t(i);
            return &parameters->m_ValueArray[i];
        }
    }
    return nullptr;
}

bool Animator::IsSetterBlocked() const
{
    // Writes are refused during playback at any speed, but during recording only while the speed
    // is below zero.
    return m_RecorderMode == kRecorderPlayback || (m_RecorderMode == kRecorderRecording && m_Speed < 0.0f);
}

namespace
{
// Only declared, so a setter or getter made for a type other than the three below fails to
// compile. Each specialization pairs the type tag to check with the array to index, so the two
// cannot be mixed up in the macros.
template <typename T>
struct ParameterAccess;

template <>
struct ParameterAccess<float>
{
    static constexpr std::uint32_t kType = kFloatType;
    static const BlobArray<float>& Store(const ValueArray& values) { return values.m_FloatValues; }
};
template <>
struct ParameterAccess<std::int32_t>
{
    static constexpr std::uint32_t kType = kIntType;
    static const BlobArray<std::int32_t>& Store(const ValueArray& values) { return values.m_IntValues; }
};
template <>
struct ParameterAccess<bool>
{
    static constexpr std::uint32_t kType = kBoolType;
    static const BlobArray<bool>& Store(const ValueArray& values) { return values.m_BoolValues; }
};

// position is the parameter's index in the controller's list, as FindParameter gives it, not
// m_Index. An entry of -1 means that no curve drives the parameter; without bindings or a curve
// table, or past the table's end, it counts as not driven.
bool CurveControlled(const AnimationSetBindings* bindings, std::int32_t position)
{
    const ControllerClipSet* clipSet = bindings != nullptr ? bindings->clipSet : nullptr;
    return clipSet != nullptr && clipSet->parameterCurve != nullptr && position >= 0 &&
           std::uint32_t(position) < clipSet->parameterCount && clipSet->parameterCurve[position] != -1;
}
} // namespace

// The first check that fails decides the status: a blocked recorder wins over an unbound animator,
// and a curve over a wrong type. IsBound comes before GetControllerMemory, whose result is used
// without a null test. m_Index then picks the slot in the array of the value's type, and an index
// outside that array is reported as not found.
#define ANIMATOR_SETTER(Name, Type)                                                                 \
    int Animator::Name(std::int32_t id, Type value)                                                \
    {                                                                                               \
        if (IsSetterBlocked())                                                                      \
            return kParameterRecorderPlaying;                                                       \
        if (!IsBound())                                                                             \
            return kParameterNotBound;                                                              \
        std::int32_t position = -1;                                                                 \
        const ValueConstant* parameter = FindParameter(id, &position);                              \
        if (parameter == nullptr)                                                                   \
            return kParameterNotFound;                                                              \
        if (CurveControlled(m_AnimationSetBindings, position))                                      \
            return kParameterControlledByCurve;                                                     \
        if (!TypeFits(parameter->m_Type, ParameterAccess<Type>::kType))                             \
            return kParameterTypeMismatch;                                                          \
        const ValueArray* values = GetControllerMemory()->m_Values.Get();                           \
        Type* slot = values != nullptr ? Slot(ParameterAccess<Type>::Store(*values), parameter->m_Index) \
                                       : nullptr;                                                   \
        if (slot == nullptr)                                                                        \
            return kParameterNotFound;                                                              \
        *slot = value;                                                                              \
        return kParameterDone;                                                                      \
    }

// The output is reset first, so a failed read leaves the caller with 0 or false, not its earlier
// value. Reading asks neither the recorder mode nor the curves, so it works in cases where the
// setter refuses.
#define ANIMATOR_GETTER(Name, Type)                                                                 \
    int Animator::Name(std::int32_t id, Type& value) const                                         \
    {                                                                                               \
        value = Type();                                                                             \
        if (!IsBound())                                                                             \
            return kParameterNotBound;                                                              \
        const ValueConstant* parameter = FindParameter(id, nullptr);                                \
        if (parameter == nullptr)                                                                   \
            return kParameterNotFound;                                                              \
        if (!TypeFits(parameter->m_Type, ParameterAccess<Type>::kType))                             \
            return kParameterTypeMismatch;                                                          \
        const ValueArray* values = GetControllerMemory()->m_Values.Get();                           \
        const Type* slot = values != nullptr ? Slot(ParameterAccess<Type>::Store(*values), parameter->m_Index) \
                                             : nullptr;                                             \
        if (slot == nullptr)                                                                        \
            return kParameterNotFound;                                                              \
        value = *slot;                                                                              \
        return kParameterDone;                                                                      \
    }

ANIMATOR_SETTER(SetFloat, float)
ANIMATOR_SETTER(SetInteger, std::int32_t)
ANIMATOR_SETTER(SetBool, bool)
ANIMATOR_GETTER(GetFloat, float)
ANIMATOR_GETTER(GetInteger, std::int32_t)
ANIMATOR_GETTER(GetBool, bool)

int Animator::SetFloatDamped(std::int32_t id, float value, float dampTime, float deltaTime)
{
    // Written as a negation so that a NaN damp time, which fails the comparison, also sets the
    // value at once.
    if (!(dampTime > 0.0f))
        return SetFloat(id, value);
    float current = 0.0f;
    // The status can be ignored: a parameter that cannot be read is refused by the SetFloat that
    // follows too, and the caller gets the status from there.
    GetFloat(id, current);
    // A negative step damps like a positive one of the same length.
    const float dt = std::fabs(deltaTime);
    // An infinite step arrives and a step that is not a number moves nothing: dt / (dampTime + dt)
    // would be NaN for both, and a NaN parameter stays NaN under every later damped step.
    if (std::isinf(dt))
        return SetFloat(id, value);
    if (std::isnan(dt))
        return SetFloat(id, current);
    // In double: the distance and the sum of two finite floats may leave the float range, which
    // would send the parameter to an infinity instead of between where it is and where it goes.
    const double share = double(dt) / (double(dampTime) + double(dt));
    // Each step covers dt / (dampTime + dt) of the distance left. From 2 toward 10 with dampTime
    // 0.3 and dt 0.1 the share is 0.25, giving 4, then 5.5: the value closes in without passing
    // the target.
    return SetFloat(id, static_cast<float>(current + (double(value) - current) * share));
}

int Animator::GetParameterCurveStatus(std::int32_t id) const
{
    if (!IsBound())
        return kParameterNotBound;
    std::int32_t position = -1;
    if (FindParameter(id, &position) == nullptr)
        return kParameterNotFound;
    // kParameterDone here means that the parameter exists and no curve drives it; its type is not
    // checked and nothing is written.
    return CurveControlled(m_AnimationSetBindings, position) ? kParameterControlledByCurve : kParameterDone;
}
