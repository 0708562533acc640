// MorvoEngine.Gradient: a handle object over a native colour gradient: evaluated, and its colour
// and alpha keys read and replaced (at most eight of each) by scripts.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// The gradient the wrapper made: a released one, or a field-by-field copy's, raises.
Gradient& GradientSelf(MonoObject* self)
{
    Gradient* gradient = WrappedEngineValue<Gradient>(self);
    if (gradient == nullptr)
        RaiseManagedNullReferenceWithMessage("GetRef");
    return *gradient;
}

// Allocates a managed array in the current domain with the element class looked up by name. When
// the class cannot be found the result is null, and both key getters pass that null back to the
// script instead of filling anything.
MonoArray* NewGradientKeyArray(const char* className, std::uint32_t length)
{
    MonoClass* klass = EngineAssemblyClass(className);
    return klass != nullptr ? MONO(mono_array_new)(MONO(mono_domain_get)(), klass, length) : nullptr;
}

// The keys of a script's array, or null after logging why they cannot be used: no array, or more
// keys than a gradient holds.
template <typename Key>
const Key* ReadKeys(MonoArray* keys, int& count, const char* missing, const char* tooMany)
{
    // Logging and returning null, rather than raising, lets the setters stop quietly: the script
    // carries on and the gradient keeps the keys it had.
    if (keys == nullptr)
    {
        ErrorString(missing);
        return nullptr;
    }
    const std::uint32_t length = ManagedArrayLength(keys);
    // Exactly kMaxKeys keys are accepted and one more is refused whole; the array is never cut
    // down to fit. With the limit at eight, nine colour keys log "Max number of color keys is 8
    // (given 9)".
    if (length > std::uint32_t(Gradient::kMaxKeys))
    {
        char message[128];
        std::snprintf(message, sizeof(message), tooMany, Gradient::kMaxKeys, static_cast<unsigned>(length));
        ErrorString(message);
        return nullptr;
    }
    count = int(length);
    // Points straight into the managed array without copying, so Key must have the same layout as
    // the script's struct and the pointer is meant for use within the current call only.
    return static_cast<const Key*>(ManagedArrayElementAddress(keys, 0, sizeof(Key)));
}
constexpr const char* kMissingColorKeys = "SetKeys: Invalid input ColorKey array";
constexpr const char* kMissingAlphaKeys = "SetKeys: Invalid input AlphaKey array";
// Used as a format string by ReadKeys, which passes the limit first as an int and the given length
// second as an unsigned; a changed text must keep %d and %u in that order.
constexpr const char* kTooManyColorKeys = "Max number of color keys is %d (given %u)";
constexpr const char* kTooManyAlphaKeys = "Max number of alpha keys is %d (given %u)";

ColorRGBA Gradient_Evaluate(MonoObject* self, float time)
{
    // Times outside the range take the colour at the nearer end, so 1.5 evaluates as 1 and -2 as
    // 0. The gradient answers in bytes, so each channel returned is a multiple of 1/255.
    const ColorRGBA8 color = GradientSelf(self).Evaluate(std::clamp(time, 0.0f, 1.0f));
    return ColorRGBA(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
}

// Colour and alpha keys share one native key list: this getter takes red, green and blue of entry
// i, while Gradient_get_alphaKeys takes the alpha of entry i. The two counts and the two sets of
// times are separate.
MonoArray* Gradient_get_colorKeys(MonoObject* self)
{
    const Gradient& gradient = GradientSelf(self);
    const int count = gradient.GetNumColorKeys();
    MonoArray* array = NewGradientKeyArray("GradientColorKey", std::uint32_t(count));
    // The null test sits in the loop condition, so a failed allocation skips the copying and null
    // is returned.
    for (int i = 0; array != nullptr && i < count; ++i)
    {
        GradientColorKey key;
        const ColorRGBA8& stored = gradient.GetKey(i);
        // Alpha is reported as 1 because the stored alpha byte belongs to the alpha key of the
        // same index, not to this colour.
        key.color = ColorRGBA(stored.r / 255.0f, stored.g / 255.0f, stored.b / 255.0f, 1.0f);
        // Times are held as 16-bit fractions, 65535 standing for 1. A value read back may differ
        // slightly from the one set: a half falls between 32767 (about 0.499992) and 32768 (about
        // 0.500008).
        key.time = gradient.GetColorTime(i) / 65535.0f;
        std::memcpy(ManagedArrayElementAddress(array, std::uint32_t(i), sizeof(GradientColorKey)), &key, sizeof(key));
    }
    return array;
}

MonoArray* Gradient_get_alphaKeys(MonoObject* self)
{
    const Gradient& gradient = GradientSelf(self);
    const int count = gradient.GetNumAlphaKeys();
    MonoArray* array = NewGradientKeyArray("GradientAlphaKey", std::uint32_t(count));
    for (int i = 0; array != nullptr && i < count; ++i)
    {
        GradientAlphaKey key;
        key.alpha = gradient.GetKey(i).a / 255.0f;
        key.time = gradient.GetAlphaTime(i) / 65535.0f;
        std::memcpy(ManagedArrayElementAddress(array, std::uint32_t(i), sizeof(GradientAlphaKey)), &key, sizeof(key));
    }
    return array;
}

void Gradient_set_colorKeys(MonoObject* self, MonoArray* keys)
{
    int count = 0;
    const GradientColorKey* read = ReadKeys<GradientColorKey>(keys, count, kMissingColorKeys, kTooManyColorKeys);
    // The gradient is resolved only once the keys are accepted, so a refused array logs its
    // message even when the wrapper itself would raise.
    if (read != nullptr)
        GradientSelf(self).SetColorKeys(read, count);
}

void Gradient_set_alphaKeys(MonoObject* self, MonoArray* keys)
{
    int count = 0;
    const GradientAlphaKey* read = ReadKeys<GradientAlphaKey>(keys, count, kMissingAlphaKeys, kTooManyAlphaKeys);
    if (read != nullptr)
        GradientSelf(self).SetAlphaKeys(read, count);
}

// Replaces both kinds of key together. Both arrays are checked before the gradient is touched, so
// a bad alpha array leaves the colour keys unchanged too. If the colour array is refused, the
// alpha array is not looked at and only one message is logged.
void Gradient_SetKeys(MonoObject* self, MonoArray* colorKeys, MonoArray* alphaKeys)
{
    int colorCount = 0, alphaCount = 0;
    const GradientColorKey* colors =
        ReadKeys<GradientColorKey>(colorKeys, colorCount, kMissingColorKeys, kTooManyColorKeys);
    if (colors == nullptr)
        return;
    const GradientAlphaKey* alphas =
        ReadKeys<GradientAlphaKey>(alphaKeys, alphaCount, kMissingAlphaKeys, kTooManyAlphaKeys);
    if (alphas != nullptr)
        GradientSelf(self).SetKeys(colors, colorCount, alphas, alphaCount);
}
} // namespace

// Made and released by the managed constructor and finalizer (the finalizer thread too).
#define GRADIENT_CALLS(CALL)                                                                              \
    CALL("MorvoEngine.Gradient::Init", GradientInit, AnyThread)                                          \
    CALL("MorvoEngine.Gradient::Cleanup", GradientCleanup, AnyThread)                                    \
    CALL("MorvoEngine.Gradient::Evaluate", Gradient_Evaluate)                                            \
    CALL("MorvoEngine.Gradient::get_colorKeys", Gradient_get_colorKeys)                                  \
    CALL("MorvoEngine.Gradient::set_colorKeys", Gradient_set_colorKeys)                                  \
    CALL("MorvoEngine.Gradient::get_alphaKeys", Gradient_get_alphaKeys)                                  \
    CALL("MorvoEngine.Gradient::set_alphaKeys", Gradient_set_alphaKeys)                                  \
    CALL("MorvoEngine.Gradient::SetKeys", Gradient_SetKeys)

MORVO_DEFINE_BINDING_TABLE(g_GradientBindings, GRADIENT_CALLS)
