// MorvoEngine.RenderSettings: the scene's fog, ambient light, halo and flare settings and its sky
// material, read and changed by scripts. Without a scene's settings every getter answers the
// zero value and every setter does nothing.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Mono/ManagedObjectBinding.h"

namespace
{
// Every fog and ambient change reaches the device at once: fog through the setter, ambient here.
template <typename Value>
void StoreFogOrAmbient(void (RenderSettings::*setter)(Value), Value value)
{
    // The settings are fetched anew on every call, and without them the change is dropped, not
    // kept for a later scene.
    if (RenderSettings* settings = GetRenderSettings())
    {
        (settings->*setter)(value);
        // Has to follow the setter, so that a new ambient colour is already stored when it is
        // applied. It runs after fog changes as well.
        settings->SetupAmbient();
    }
}

ManagedBool RenderSettings_get_fog()
{
    const RenderSettings* settings = GetRenderSettings();
    // The null test comes first and short-circuits, so a missing settings object reads as fog off.
    return ToManagedBool(settings != nullptr && settings->GetUseFog());
}
// The conversion gives the argument the setter's own type, which the template needs to deduce a
// single Value.
void RenderSettings_set_fog(ManagedBool fog) { StoreFogOrAmbient(&RenderSettings::SetUseFog, FromManagedBool(fog)); }

int RenderSettings_get_fogMode()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetFogMode() : 0;
}
// The mode travels as a plain int and isn't checked against the known modes here.
void RenderSettings_set_fogMode(int mode) { StoreFogOrAmbient(&RenderSettings::SetFogMode, mode); }

// The colour goes back through the pointer, which is written on both paths, so the caller's
// variable is always filled. Without settings it becomes black with zero alpha.
void RenderSettings_INTERNAL_get_fogColor(ColorRGBA* output)
{
    const RenderSettings* settings = GetRenderSettings();
    *output = settings != nullptr ? settings->GetFogColor() : ColorRGBA(0, 0, 0, 0);
}
void RenderSettings_INTERNAL_set_fogColor(const ColorRGBA* color)
{
    // Value is spelled out because deduction would fail: the setter gives a const reference and
    // the argument a plain ColorRGBA. The pointer is dereferenced even when there are no settings,
    // so it must not be null.
    StoreFogOrAmbient<const ColorRGBA&>(&RenderSettings::SetFogColor, *color);
}

float RenderSettings_get_fogDensity()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetFogDensity() : 0.0f;
}
void RenderSettings_set_fogDensity(float value) { StoreFogOrAmbient(&RenderSettings::SetFogDensity, value); }

float RenderSettings_get_fogStartDistance()
{
    const RenderSettings* settings = GetRenderSettings();
    // The script's start and end distances are the settings' linear fog start and end.
    return settings != nullptr ? settings->GetLinearFogStart() : 0.0f;
}
void RenderSettings_set_fogStartDistance(float value)
{
    // Start and end are set independently, and their order isn't checked here, so a script may
    // move them one at a time in either order.
    StoreFogOrAmbient(&RenderSettings::SetLinearFogStart, value);
}

float RenderSettings_get_fogEndDistance()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetLinearFogEnd() : 0.0f;
}
void RenderSettings_set_fogEndDistance(float value) { StoreFogOrAmbient(&RenderSettings::SetLinearFogEnd, value); }

void RenderSettings_INTERNAL_get_ambientLight(ColorRGBA* output)
{
    const RenderSettings* settings = GetRenderSettings();
    *output = settings != nullptr ? settings->GetAmbientLight() : ColorRGBA(0, 0, 0, 0);
}
void RenderSettings_INTERNAL_set_ambientLight(const ColorRGBA* color)
{
    // The type is explicit for the same reason as with the fog colour. For this property the
    // SetupAmbient call in the helper is what carries the new colour to the device.
    StoreFogOrAmbient<const ColorRGBA&>(&RenderSettings::SetAmbientLight, *color);
}

float RenderSettings_get_haloStrength()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetHaloStrength() : 0.0f;
}
void RenderSettings_set_haloStrength(float value)
{
    // Halo and flare values skip StoreFogOrAmbient, since they are neither fog nor ambient light
    // and need no SetupAmbient afterwards.
    if (RenderSettings* settings = GetRenderSettings())
        settings->SetHaloStrength(value);
}

float RenderSettings_get_flareStrength()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetFlareStrength() : 0.0f;
}
void RenderSettings_set_flareStrength(float value)
{
    if (RenderSettings* settings = GetRenderSettings())
        settings->SetFlareStrength(value);
}

float RenderSettings_get_flareFadeSpeed()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetFlareFadeSpeed() : 0.0f;
}
void RenderSettings_set_flareFadeSpeed(float value)
{
    // Handed on as given; a negative or zero speed isn't filtered here.
    if (RenderSettings* settings = GetRenderSettings())
        settings->SetFlareFadeSpeed(value);
}

MonoObject* RenderSettings_get_skybox()
{
    const RenderSettings* settings = GetRenderSettings();
    // Missing settings and a reference that finds no live material both end as a null object, so
    // the single test below covers the two cases.
    Object* material = settings != nullptr ? InstanceIDToObjectOfClass(settings->GetSkyboxMaterialReference().GetInstanceID(),
                                                                     ClassID::Material)
                                           : nullptr;
    // A wrapper is requested only for an object that was found; otherwise script gets null.
    return material != nullptr ? WrapperForObject(material) : nullptr;
}
// A destroyed material is taken as none.
void RenderSettings_set_skybox(MonoObject* material)
{
    if (RenderSettings* settings = GetRenderSettings())
    {
        // The material is resolved at once, unlike in the Projector binding, which stores the ID
        // without looking the object up.
        Material* resolved = ResolveOptional<Material>(material);
        // ID 0 is the empty reference, so passing null from script clears the sky material. A
        // material destroyed after this point keeps its ID stored here, and the getter's lookup
        // then reads it as null.
        settings->SetSkyboxMaterial(PPtr<Material>(resolved != nullptr ? resolved->GetInstanceID() : 0));
    }
}
} // namespace

// The two colours use INTERNAL_ names because they pass a pointer to the colour instead of
// returning or taking it by value. Each string must match the managed declaration exactly.
#define RENDER_SETTINGS_CALLS(CALL)                                                                       \
    CALL("MorvoEngine.RenderSettings::get_fog", RenderSettings_get_fog)                                  \
    CALL("MorvoEngine.RenderSettings::set_fog", RenderSettings_set_fog)                                  \
    CALL("MorvoEngine.RenderSettings::get_fogMode", RenderSettings_get_fogMode)                          \
    CALL("MorvoEngine.RenderSettings::set_fogMode", RenderSettings_set_fogMode)                          \
    CALL("MorvoEngine.RenderSettings::INTERNAL_get_fogColor", RenderSettings_INTERNAL_get_fogColor)      \
    CALL("MorvoEngine.RenderSettings::INTERNAL_set_fogColor", RenderSettings_INTERNAL_set_fogColor)      \
    CALL("MorvoEngine.RenderSettings::get_fogDensity", RenderSettings_get_fogDensity)                    \
    CALL("MorvoEngine.RenderSettings::set_fogDensity", RenderSettings_set_fogDensity)                    \
    CALL("MorvoEngine.RenderSettings::get_fogStartDistance", RenderSettings_get_fogStartDistance)        \
    CALL("MorvoEngine.RenderSettings::set_fogStartDistance", RenderSettings_set_fogStartDistance)        \
    CALL("MorvoEngine.RenderSettings::get_fogEndDistance", RenderSettings_get_fogEndDistance)            \
    CALL("MorvoEngine.RenderSettings::set_fogEndDistance", RenderSettings_set_fogEndDistance)            \
    CALL("MorvoEngine.RenderSettings::INTERNAL_get_ambientLight", RenderSettings_INTERNAL_get_ambientLight) \
    CALL("MorvoEngine.RenderSettings::INTERNAL_set_ambientLight", RenderSettings_INTERNAL_set_ambientLight) \
    CALL("MorvoEngine.RenderSettings::get_haloStrength", RenderSettings_get_haloStrength)                \
    CALL("MorvoEngine.RenderSettings::set_haloStrength", RenderSettings_set_haloStrength)                \
    CALL("MorvoEngine.RenderSettings::get_flareStrength", RenderSettings_get_flareStrength)              \
    CALL("MorvoEngine.RenderSettings::set_flareStrength", RenderSettings_set_flareStrength)              \
    CALL("MorvoEngine.RenderSettings::get_flareFadeSpeed", RenderSettings_get_flareFadeSpeed)            \
    CALL("MorvoEngine.RenderSettings::set_flareFadeSpeed", RenderSettings_set_flareFadeSpeed)            \
    CALL("MorvoEngine.RenderSettings::get_skybox", RenderSettings_get_skybox)                            \
    CALL("MorvoEngine.RenderSettings::set_skybox", RenderSettings_set_skybox)

// Expands the list into the table for this class; a getter and its setter are separate entries, so
// a new property needs both.
MORVO_DEFINE_BINDING_TABLE(g_RenderSettingsBindings, RENDER_SETTINGS_CALLS)
