// MorvoEngine.Light: a light's kind, colour, reach, shadows, cookie and flare, render mode and
// culling mask, the current quality level's pixel-light budget, and the enabled lights of one kind
// that reach a layer.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Textures/Classes/Texture.h"

#include <vector>

namespace
{
// Each script call arrives as a plain function that turns the managed self into a native Light and
// forwards to it, so the values live in the Light and this layer adds only conversions and a few
// checks. Cookie and flare cross as managed wrappers or null, colours through pointers. The
// pixel-light budget and the search by layer take no self and go to the quality settings and the
// light manager instead. LIGHT_CALLS pairs the functions with their managed names, and the table
// at the end is built from that list.
Light& LightSelf(MonoObject* self)
{
    return ResolveSelf<Light>(self);
}

// Shared by the cookie and flare getters: a missing object becomes a managed null here, so
// WrapperForObject is called only with a real object.
MonoObject* LightWrapperOrNull(Object* object)
{
    return object != nullptr ? WrapperForObject(object) : nullptr;
}

int Light_get_pixelLightCount()
{
    QualitySettings* quality = QualitySettings::Get();
    // Both tests guard GetCurrent: it is reached only when the settings exist and hold at least
    // one level. Otherwise the answer is 0.
    return quality != nullptr && quality->GetQualityLevelCount() > 0 ? quality->GetCurrent().pixelLightCount : 0;
}

void Light_set_pixelLightCount(int count)
{
    // Without quality settings the new count is dropped silently, and the getter goes on answering
    // 0.
    if (QualitySettings* quality = QualitySettings::Get())
        quality->SetPixelLightCount(count);
}

// Returns a new managed array on each call. The cast to unsigned comes before the remainder so
// that negative layers wrap as well: -1 becomes 4294967295, and that modulo 32 is bit 31, where a
// signed remainder would give -1.
MonoArray* Light_GetLights(int type, int layer)
{
    // Layers wrap at 32: layer 33 tests bit 1.
    const int bit = static_cast<int>(static_cast<unsigned>(layer) % 32u);
    // The elements are Object pointers because a vector of Light pointers does not convert to the
    // list of base objects that the array helper is given.
    std::vector<Object*> lights;
    for (Light* light : GetLightManager().GetLights(type, bit))
        lights.push_back(light);
    // The element class comes from the class ID and not from the entries, so it is known even when
    // no light matched.
    return CreateManagedArrayOfObjects(lights, ManagedClassForClassID(ClassID::Light));
}

int Light_get_type(MonoObject* self) { return LightSelf(self).GetType(); }
// The type is passed on as it comes; unlike set_renderMode, no range is checked at this level.
void Light_set_type(MonoObject* self, int type) { LightSelf(self).SetType(type); }
// The colour is written through the caller's pointer instead of being returned, and the setter
// below reads it the same way, so both need a valid pointer.
void Light_INTERNAL_get_color(MonoObject* self, ColorRGBA* value) { *value = LightSelf(self).GetColor(); }
void Light_INTERNAL_set_color(MonoObject* self, const ColorRGBA* value) { LightSelf(self).SetColor(*value); }
float Light_get_intensity(MonoObject* self) { return LightSelf(self).GetIntensity(); }
void Light_set_intensity(MonoObject* self, float value) { LightSelf(self).SetIntensity(value); }
int Light_get_shadows(MonoObject* self) { return LightSelf(self).GetShadows(); }
void Light_set_shadows(MonoObject* self, int value) { LightSelf(self).SetShadows(value); }
// The four shadow values are read as fields of one settings struct but written through a separate
// Light setter each. Keep writes on those setters: changing a field directly would bypass whatever
// the Light does on a change.
float Light_get_shadowStrength(MonoObject* self) { return LightSelf(self).GetShadowSettings().m_Strength; }
void Light_set_shadowStrength(MonoObject* self, float value) { LightSelf(self).SetShadowStrength(value); }
float Light_get_shadowBias(MonoObject* self) { return LightSelf(self).GetShadowSettings().m_Bias; }
void Light_set_shadowBias(MonoObject* self, float value) { LightSelf(self).SetShadowBias(value); }
float Light_get_shadowSoftness(MonoObject* self) { return LightSelf(self).GetShadowSettings().m_Softness; }
void Light_set_shadowSoftness(MonoObject* self, float value) { LightSelf(self).SetShadowSoftness(value); }
float Light_get_shadowSoftnessFade(MonoObject* self) { return LightSelf(self).GetShadowSettings().m_SoftnessFade; }
void Light_set_shadowSoftnessFade(MonoObject* self, float value) { LightSelf(self).SetShadowSoftnessFade(value); }
float Light_get_range(MonoObject* self) { return LightSelf(self).GetRange(); }
void Light_set_range(MonoObject* self, float value) { LightSelf(self).SetRange(value); }
float Light_get_spotAngle(MonoObject* self) { return LightSelf(self).GetSpotAngle(); }
void Light_set_spotAngle(MonoObject* self, float value) { LightSelf(self).SetSpotAngle(value); }
float Light_get_cookieSize(MonoObject* self) { return LightSelf(self).GetCookieSize(); }
void Light_set_cookieSize(MonoObject* self, float value) { LightSelf(self).SetCookieSize(value); }

MonoObject* Light_get_cookie(MonoObject* self)
{
    return LightWrapperOrNull(LightSelf(self).GetCookie());
}

void Light_set_cookie(MonoObject* self, MonoObject* cookie)
{
    // Self is resolved before the cookie is looked at, so a bad self is reported first, whatever
    // the argument is.
    Light& light = LightSelf(self);
    // The lookup asks for the Texture class, and the downcast relies on that. A null result stays
    // null through the cast and reaches SetCookie as null.
    light.SetCookie(static_cast<Texture*>(ManagedToObjectOfClass(cookie, ClassID::Texture)));
}

MonoObject* Light_get_flare(MonoObject* self)
{
    // The light keeps a reference, not a pointer, so the flare is looked up by instance ID on each
    // read. If the lookup finds no object of the Flare class, the script reads null.
    return LightWrapperOrNull(InstanceIDToObjectOfClass(LightSelf(self).GetFlare().GetInstanceID(), ClassID::Flare));
}

void Light_set_flare(MonoObject* self, MonoObject* flare)
{
    Light& light = LightSelf(self);
    // Unlike the cookie, which is handed over as a pointer, the flare goes in as a reference built
    // from its instance ID; Light_get_flare makes the way back.
    light.SetFlare(PPtr<Flare>(InstanceIDOf(ManagedToObjectOfClass(flare, ClassID::Flare))));
}

int Light_get_renderMode(MonoObject* self) { return LightSelf(self).GetRenderMode(); }

void Light_set_renderMode(MonoObject* self, int mode)
{
    // Tested as unsigned, before self: -1 is out of range too.
    if (static_cast<unsigned>(mode) > 2u)
        RaiseManagedArgumentException("Invalid value for renderMode");
    // Only 0, 1 and 2 get this far. A mode of 3 raises above, before the light is touched, so the
    // old mode stays.
    LightSelf(self).SetRenderMode(mode);
}

// The managed name says "already", the native one "actually"; this getter and the setter below use
// the same native flag.
ManagedBool Light_get_alreadyLightmapped(MonoObject* self) { return ToManagedBool(LightSelf(self).GetActuallyLightmapped()); }
void Light_set_alreadyLightmapped(MonoObject* self, ManagedBool value)
{
    LightSelf(self).SetActuallyLightmapped(FromManagedBool(value));
}
// The mask is a set of 32 bits that scripts see as a signed int. The casts keep the bit pattern: a
// script's -1 is stored as 0xFFFFFFFF, all layers, and reads back as -1.
int Light_get_cullingMask(MonoObject* self) { return static_cast<int>(LightSelf(self).GetCullingMask()); }
void Light_set_cullingMask(MonoObject* self, int mask) { LightSelf(self).SetCullingMask(static_cast<std::uint32_t>(mask)); }
} // namespace

// A new binding needs its function above and a row here; without the row the function is not in
// the table. CALL is a parameter, so the macro that receives this list decides what each pair of
// name and function turns into.
#define LIGHT_CALLS(CALL)                                                                                \
    CALL("MorvoEngine.Light::get_type", Light_get_type)                                                 \
    CALL("MorvoEngine.Light::set_type", Light_set_type)                                                 \
    CALL("MorvoEngine.Light::INTERNAL_get_color", Light_INTERNAL_get_color)                             \
    CALL("MorvoEngine.Light::INTERNAL_set_color", Light_INTERNAL_set_color)                             \
    CALL("MorvoEngine.Light::get_intensity", Light_get_intensity)                                       \
    CALL("MorvoEngine.Light::set_intensity", Light_set_intensity)                                       \
    CALL("MorvoEngine.Light::get_shadows", Light_get_shadows)                                           \
    CALL("MorvoEngine.Light::set_shadows", Light_set_shadows)                                           \
    CALL("MorvoEngine.Light::get_shadowStrength", Light_get_shadowStrength)                             \
    CALL("MorvoEngine.Light::set_shadowStrength", Light_set_shadowStrength)                             \
    CALL("MorvoEngine.Light::get_shadowBias", Light_get_shadowBias)                                     \
    CALL("MorvoEngine.Light::set_shadowBias", Light_set_shadowBias)                                     \
    CALL("MorvoEngine.Light::get_shadowSoftness", Light_get_shadowSoftness)                             \
    CALL("MorvoEngine.Light::set_shadowSoftness", Light_set_shadowSoftness)                             \
    CALL("MorvoEngine.Light::get_shadowSoftnessFade", Light_get_shadowSoftnessFade)                     \
    CALL("MorvoEngine.Light::set_shadowSoftnessFade", Light_set_shadowSoftnessFade)                     \
    CALL("MorvoEngine.Light::get_range", Light_get_range)                                               \
    CALL("MorvoEngine.Light::set_range", Light_set_range)                                               \
    CALL("MorvoEngine.Light::get_spotAngle", Light_get_spotAngle)                                       \
    CALL("MorvoEngine.Light::set_spotAngle", Light_set_spotAngle)                                       \
    CALL("MorvoEngine.Light::get_cookieSize", Light_get_cookieSize)                                     \
    CALL("MorvoEngine.Light::set_cookieSize", Light_set_cookieSize)                                     \
    CALL("MorvoEngine.Light::get_cookie", Light_get_cookie)                                             \
    CALL("MorvoEngine.Light::set_cookie", Light_set_cookie)                                             \
    CALL("MorvoEngine.Light::get_flare", Light_get_flare)                                               \
    CALL("MorvoEngine.Light::set_flare", Light_set_flare)                                               \
    CALL("MorvoEngine.Light::get_renderMode", Light_get_renderMode)                                     \
    CALL("MorvoEngine.Light::set_renderMode", Light_set_renderMode)                                     \
    CALL("MorvoEngine.Light::get_alreadyLightmapped", Light_get_alreadyLightmapped)                     \
    CALL("MorvoEngine.Light::set_alreadyLightmapped", Light_set_alreadyLightmapped)                     \
    CALL("MorvoEngine.Light::get_cullingMask", Light_get_cullingMask)                                   \
    CALL("MorvoEngine.Light::set_cullingMask", Light_set_cullingMask)                                   \
    CALL("MorvoEngine.Light::get_pixelLightCount", Light_get_pixelLightCount)                           \
    CALL("MorvoEngine.Light::set_pixelLightCount", Light_set_pixelLightCount)                           \
    CALL("MorvoEngine.Light::GetLights", Light_GetLights)

// This has to follow the functions, since the rows name them. They sit in an unnamed namespace and
// cannot be named from another source file, so the table is the way to reach them.
MORVO_DEFINE_BINDING_TABLE(g_LightBindings, LIGHT_CALLS)
