// MorvoEngine.LensFlare: the flare asset, colour, brightness and fade speed of a lens flare; each
// setter refreshes the flare's entry while the flare manager holds one.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Lighting/Flare.h"
#include "Runtime/Lighting/FlareManager.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ObjectReferences.h"

namespace
{
// An object of the class ID that is not the component itself (a stand-in) counts as missing.
LensFlare& LensFlareSelf(MonoObject* self)
{
    auto* flare = dynamic_cast<LensFlare*>(&ResolveSelfObject(self, ClassID::LensFlare));
    if (flare == nullptr)
        RaiseManagedNullReference();
    return *flare;
}

// A stored reference naming no live flare asset reads as null.
MonoObject* LensFlare_get_flare(MonoObject* self)
{
    Object* flare = InstanceIDToObjectOfClass(LensFlareSelf(self).GetFlare().GetInstanceID(), ClassID::Flare);
    return flare != nullptr ? WrapperForObject(flare) : nullptr;
}

// Only a live flare asset is stored; anything else stores none.
void LensFlare_set_flare(MonoObject* self, MonoObject* flare)
{
    LensFlare& lensFlare = LensFlareSelf(self);
    Object* resolved = ManagedToObjectOfClass(flare, ClassID::Flare);
    lensFlare.SetFlare(PPtr<Flare>(resolved != nullptr ? resolved->GetInstanceID() : 0));
}

float LensFlare_get_brightness(MonoObject* self)
{
    return LensFlareSelf(self).GetBrightness();
}

void LensFlare_set_brightness(MonoObject* self, float brightness)
{
    LensFlareSelf(self).SetBrightness(brightness);
}

float LensFlare_get_fadeSpeed(MonoObject* self)
{
    return LensFlareSelf(self).GetFadeSpeed();
}

void LensFlare_set_fadeSpeed(MonoObject* self, float speed)
{
    LensFlareSelf(self).SetFadeSpeed(speed);
}

void LensFlare_INTERNAL_get_color(MonoObject* self, ColorRGBA* color)
{
    *color = LensFlareSelf(self).GetColor();
}

void LensFlare_INTERNAL_set_color(MonoObject* self, const ColorRGBA* color)
{
    LensFlareSelf(self).SetColor(*color);
}
} // namespace

#define LENS_FLARE_CALLS(CALL)                                                                                \
    CALL("MorvoEngine.LensFlare::get_flare", LensFlare_get_flare)                                            \
    CALL("MorvoEngine.LensFlare::set_flare", LensFlare_set_flare)                                            \
    CALL("MorvoEngine.LensFlare::get_brightness", LensFlare_get_brightness)                                  \
    CALL("MorvoEngine.LensFlare::set_brightness", LensFlare_set_brightness)                                  \
    CALL("MorvoEngine.LensFlare::get_fadeSpeed", LensFlare_get_fadeSpeed)                                    \
    CALL("MorvoEngine.LensFlare::set_fadeSpeed", LensFlare_set_fadeSpeed)                                    \
    CALL("MorvoEngine.LensFlare::INTERNAL_get_color", LensFlare_INTERNAL_get_color)                          \
    CALL("MorvoEngine.LensFlare::INTERNAL_set_color", LensFlare_INTERNAL_set_color)

MORVO_DEFINE_BINDING_TABLE(g_LensFlareBindings, LENS_FLARE_CALLS)
