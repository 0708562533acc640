// MorvoEngine.QualitySettings: the project's quality levels, the current one and its values, the
// device's frame queue and the colour space. Without the quality manager (or with no level) every
// getter answers the zero value and every setter does nothing.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"

#include <algorithm>
#include <vector>

namespace
{
// Serves script reads and writes of the quality settings. Values of the current level are read
// through CurrentValue, which copies one field out by member pointer, and written through
// SetCurrentValue, which calls a method of the manager instead of touching the level. Changes of
// level all end in the manager's SetQualityLevel, with either an index from script or one step
// from the current index. The frame queue goes to the graphics device instead, and the colour
// space comes from the player settings and the device's capabilities. No pointer is kept between
// calls: the manager is looked up each time.
constexpr int kMinQueuedFrames = -1;
// Both limits are inclusive in the clamp of set_maxQueuedFrames: 25 becomes 10 and -7 becomes -1,
// while -1 and 0 pass unchanged.
constexpr int kMaxQueuedFrames = 10;

// The current level, or null when there is none to read or change.
const QualitySetting* CurrentLevel()
{
    const QualitySettings* quality = QualitySettings::Get();
    // Both ends are checked before GetCurrent is called, so an empty list never yields a level:
    // with no levels, index 0 fails the test 0 < 0. The pointer refers to the manager's own level,
    // so use it at once and don't keep it.
    return quality != nullptr && quality->GetCurrentIndex() >= 0 &&
                   quality->GetCurrentIndex() < quality->GetQualityLevelCount()
               ? &quality->GetCurrent()
               : nullptr;
}

// The field's type sets the return type, so one template serves the int, float and bool fields.
template <typename Value>
Value CurrentValue(Value QualitySetting::*field)
{
    const QualitySetting* level = CurrentLevel();
    // Value() is value-initialised, which gives 0, 0.0f or false. Script can't tell this from a
    // level that really holds zero.
    return level != nullptr ? level->*field : Value();
}

// Value is deduced from both the setter and the argument, so the two types must match exactly; an
// int passed with a float setter doesn't compile.
template <typename Value>
void SetCurrentValue(void (QualitySettings::*setter)(Value), Value value)
{
    // Only the manager's presence is tested here. The case of a manager with no level is left to
    // the setter that is called.
    if (QualitySettings* quality = QualitySettings::Get())
        (quality->*setter)(value);
}

MonoArray* QualitySettings_get_names()
{
    // Stays empty when there is no manager, so script gets an array of length zero and not null.
    std::vector<EngineString> names;
    if (const QualitySettings* quality = QualitySettings::Get())
        names = quality->GetQualityNames();
    // The array is created in the current domain at its full length, so the loop below only fills
    // existing slots.
    MonoArray* array =
        MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_string_class)(), std::uint32_t(names.size()));
    // Each string is stored in the array as soon as it is made, so none is held from one pass to
    // the next. A MonoString is a managed object, so the cast only changes the pointer's type.
    for (std::size_t i = 0; i < names.size(); ++i)
        ManagedArraySetReference(array, std::uint32_t(i),
                                 reinterpret_cast<MonoObject*>(ManagedStringFromEngineString(names[i])));
    return array;
}

// Gives the manager's index as it stands, without the range check made in CurrentLevel. The 0 for
// a missing manager looks the same to script as being on the first level.
int QualitySettings_GetQualityLevel()
{
    const QualitySettings* quality = QualitySettings::Get();
    return quality != nullptr ? quality->GetCurrentIndex() : 0;
}
// The index is handed on without a clamp, unlike in StepQualityLevel, so an index out of range is
// SetQualityLevel's to deal with.
void QualitySettings_SetQualityLevel(int index, ManagedBool applyExpensiveChanges)
{
    if (QualitySettings* quality = QualitySettings::Get())
        quality->SetQualityLevel(index, FromManagedBool(applyExpensiveChanges));
}
// The property form has no flag to pass, so it asks for the expensive changes too, like
// SetQualityLevel called with true.
void QualitySettings_set_currentLevel(int index)
{
    if (QualitySettings* quality = QualitySettings::Get())
        quality->SetQualityLevel(index, true);
}
// One step from the current level; the level is applied again even where the step is clamped away.
void StepQualityLevel(int step, ManagedBool applyExpensiveChanges)
{
    if (QualitySettings* quality = QualitySettings::Get())
    {
        // The sum is made in 64 bits because adding 1 to the largest int would overflow, which is
        // undefined for signed numbers.
        const long long wanted = static_cast<long long>(quality->GetCurrentIndex()) + step;
        // From level 0 a step of -1 gives -1, which is clamped to 0. The upper bound is just the
        // largest int, not the number of levels: stepping up from level 5 of 6 passes 6 on, and
        // limiting that is left to SetQualityLevel.
        quality->SetQualityLevel(int(std::clamp<long long>(wanted, 0, 0x7fffffff)),
                                 FromManagedBool(applyExpensiveChanges));
    }
}
void QualitySettings_IncreaseLevel(ManagedBool applyExpensiveChanges) { StepQualityLevel(1, applyExpensiveChanges); }
void QualitySettings_DecreaseLevel(ManagedBool applyExpensiveChanges) { StepQualityLevel(-1, applyExpensiveChanges); }

// The pairs from here to antiAliasing follow one pattern: read a field of the current level, write
// through the manager. None of these setters clamps its value here, so a limit on a value belongs
// in the manager's method.
int QualitySettings_get_pixelLightCount() { return CurrentValue(&QualitySetting::pixelLightCount); }
void QualitySettings_set_pixelLightCount(int count) { SetCurrentValue(&QualitySettings::SetPixelLightCount, count); }
int QualitySettings_get_shadowProjection() { return CurrentValue(&QualitySetting::shadowProjection); }
void QualitySettings_set_shadowProjection(int value) { SetCurrentValue(&QualitySettings::SetShadowProjection, value); }
int QualitySettings_get_shadowCascades() { return CurrentValue(&QualitySetting::shadowCascades); }
void QualitySettings_set_shadowCascades(int value) { SetCurrentValue(&QualitySettings::SetShadowCascades, value); }
float QualitySettings_get_shadowDistance() { return CurrentValue(&QualitySetting::shadowDistance); }
void QualitySettings_set_shadowDistance(float value) { SetCurrentValue(&QualitySettings::SetShadowDistance, value); }
// The level's field is called textureQuality, though the script property and the manager's setter
// say masterTextureLimit. A search for one name won't find the other.
int QualitySettings_get_masterTextureLimit() { return CurrentValue(&QualitySetting::textureQuality); }
void QualitySettings_set_masterTextureLimit(int value)
{
    SetCurrentValue(&QualitySettings::SetMasterTextureLimit, value);
}
// Here too the names differ: the field is anisotropicTextures, the property and setter
// anisotropicFiltering.
int QualitySettings_get_anisotropicFiltering() { return CurrentValue(&QualitySetting::anisotropicTextures); }
void QualitySettings_set_anisotropicFiltering(int value)
{
    SetCurrentValue(&QualitySettings::SetAnisotropicFiltering, value);
}
float QualitySettings_get_lodBias() { return CurrentValue(&QualitySetting::lodBias); }
void QualitySettings_set_lodBias(float value) { SetCurrentValue(&QualitySettings::SetLODBias, value); }
int QualitySettings_get_maximumLODLevel() { return CurrentValue(&QualitySetting::maximumLODLevel); }
void QualitySettings_set_maximumLODLevel(int value) { SetCurrentValue(&QualitySettings::SetMaximumLODLevel, value); }
int QualitySettings_get_particleRaycastBudget() { return CurrentValue(&QualitySetting::particleRaycastBudget); }
void QualitySettings_set_particleRaycastBudget(int value)
{
    SetCurrentValue(&QualitySettings::SetParticleRaycastBudget, value);
}
int QualitySettings_get_blendWeights() { return CurrentValue(&QualitySetting::blendWeights); }
void QualitySettings_set_blendWeights(int value) { SetCurrentValue(&QualitySettings::SetBlendWeights, value); }
// Reads as false when there is no current level, since the value-initialised bool is converted
// like a stored one.
ManagedBool QualitySettings_get_softVegetation() { return ToManagedBool(CurrentValue(&QualitySetting::softVegetation)); }
void QualitySettings_set_softVegetation(ManagedBool value)
{
    // Converted before the call, because the argument must already have the setter's parameter
    // type for the template to deduce Value.
    SetCurrentValue(&QualitySettings::SetSoftVegetation, FromManagedBool(value));
}
int QualitySettings_get_vSyncCount() { return CurrentValue(&QualitySetting::vSyncCount); }
void QualitySettings_set_vSyncCount(int value) { SetCurrentValue(&QualitySettings::SetVSyncCount, value); }
int QualitySettings_get_antiAliasing() { return CurrentValue(&QualitySetting::antiAliasing); }
void QualitySettings_set_antiAliasing(int value) { SetCurrentValue(&QualitySettings::SetAntiAliasing, value); }

// The device may only be asked for once it has been created, so the check comes first; until then
// script reads 0.
int QualitySettings_get_maxQueuedFrames() { return IsGfxDeviceCreated() ? GetGfxDevice().GetMaxBufferedFrames() : 0; }
void QualitySettings_set_maxQueuedFrames(int frames)
{
    // Before the device exists the request is dropped and not remembered, so a script must set it
    // again later.
    if (IsGfxDeviceCreated())
        GetGfxDevice().SetMaxBufferedFrames(std::clamp(frames, kMinQueuedFrames, kMaxQueuedFrames));
}

int QualitySettings_get_desiredColorSpace()
{
    const PlayerSettings* settings = PlayerSettings::Get();
    // The project's stored choice, whether or not the device can honour it.
    return settings != nullptr ? settings->m_ActiveColorSpace : 0;
}
// Linear only where the device reads and writes sRGB; gamma otherwise.
int QualitySettings_get_activeColorSpace()
{
    // With a stored value of 1, script reads 1 as the desired space, but 1 or 0 as the active one,
    // depending on the device flag. With the flag set the two properties agree.
    return gGraphicsCaps.hasSRGBReadWrite ? QualitySettings_get_desiredColorSpace() : 0;
}
} // namespace

// GetQualityLevel and get_currentLevel share one function, so a change to it affects both. Their
// setters are separate because only SetQualityLevel takes the flag for expensive changes.
#define QUALITY_SETTINGS_CALLS(CALL)                                                                      \
    CALL("MorvoEngine.QualitySettings::get_names", QualitySettings_get_names)                            \
    CALL("MorvoEngine.QualitySettings::GetQualityLevel", QualitySettings_GetQualityLevel)                \
    CALL("MorvoEngine.QualitySettings::SetQualityLevel", QualitySettings_SetQualityLevel)                \
    CALL("MorvoEngine.QualitySettings::get_currentLevel", QualitySettings_GetQualityLevel)               \
    CALL("MorvoEngine.QualitySettings::set_currentLevel", QualitySettings_set_currentLevel)              \
    CALL("MorvoEngine.QualitySettings::IncreaseLevel", QualitySettings_IncreaseLevel)                    \
    CALL("MorvoEngine.QualitySettings::DecreaseLevel", QualitySettings_DecreaseLevel)                    \
    CALL("MorvoEngine.QualitySettings::get_pixelLightCount", QualitySettings_get_pixelLightCount)        \
    CALL("MorvoEngine.QualitySettings::set_pixelLightCount", QualitySettings_set_pixelLightCount)        \
    CALL("MorvoEngine.QualitySettings::get_shadowProjection", QualitySettings_get_shadowProjection)      \
    CALL("MorvoEngine.QualitySettings::set_shadowProjection", QualitySettings_set_shadowProjection)      \
    CALL("MorvoEngine.QualitySettings::get_shadowCascades", QualitySettings_get_shadowCascades)          \
    CALL("MorvoEngine.QualitySettings::set_shadowCascades", QualitySettings_set_shadowCascades)          \
    CALL("MorvoEngine.QualitySettings::get_shadowDistance", QualitySettings_get_shadowDistance)          \
    CALL("MorvoEngine.QualitySettings::set_shadowDistance", QualitySettings_set_shadowDistance)          \
    CALL("MorvoEngine.QualitySettings::get_masterTextureLimit", QualitySettings_get_masterTextureLimit)  \
    CALL("MorvoEngine.QualitySettings::set_masterTextureLimit", QualitySettings_set_masterTextureLimit)  \
    CALL("MorvoEngine.QualitySettings::get_anisotropicFiltering", QualitySettings_get_anisotropicFiltering) \
    CALL("MorvoEngine.QualitySettings::set_anisotropicFiltering", QualitySettings_set_anisotropicFiltering) \
    CALL("MorvoEngine.QualitySettings::get_lodBias", QualitySettings_get_lodBias)                        \
    CALL("MorvoEngine.QualitySettings::set_lodBias", QualitySettings_set_lodBias)                        \
    CALL("MorvoEngine.QualitySettings::get_maximumLODLevel", QualitySettings_get_maximumLODLevel)        \
    CALL("MorvoEngine.QualitySettings::set_maximumLODLevel", QualitySettings_set_maximumLODLevel)        \
    CALL("MorvoEngine.QualitySettings::get_particleRaycastBudget", QualitySettings_get_particleRaycastBudget) \
    CALL("MorvoEngine.QualitySettings::set_particleRaycastBudget", QualitySettings_set_particleRaycastBudget) \
    CALL("MorvoEngine.QualitySettings::get_blendWeights", QualitySettings_get_blendWeights)              \
    CALL("MorvoEngine.QualitySettings::set_blendWeights", QualitySettings_set_blendWeights)              \
    CALL("MorvoEngine.QualitySettings::get_softVegetation", QualitySettings_get_softVegetation)          \
    CALL("MorvoEngine.QualitySettings::set_softVegetation", QualitySettings_set_softVegetation)          \
    CALL("MorvoEngine.QualitySettings::get_vSyncCount", QualitySettings_get_vSyncCount)                  \
    CALL("MorvoEngine.QualitySettings::set_vSyncCount", QualitySettings_set_vSyncCount)                  \
    CALL("MorvoEngine.QualitySettings::get_antiAliasing", QualitySettings_get_antiAliasing)              \
    CALL("MorvoEngine.QualitySettings::set_antiAliasing", QualitySettings_set_antiAliasing)              \
    CALL("MorvoEngine.QualitySettings::get_maxQueuedFrames", QualitySettings_get_maxQueuedFrames)        \
    CALL("MorvoEngine.QualitySettings::set_maxQueuedFrames", QualitySettings_set_maxQueuedFrames)        \
    CALL("MorvoEngine.QualitySettings::get_desiredColorSpace", QualitySettings_get_desiredColorSpace)    \
    CALL("MorvoEngine.QualitySettings::get_activeColorSpace", QualitySettings_get_activeColorSpace)

// The functions above are local to this file, so a new one can't be called from script until it
// has an entry in the list expanded here.
MORVO_DEFINE_BINDING_TABLE(g_QualitySettingsBindings, QUALITY_SETTINGS_CALLS)
