// MorvoEngine.WindZone: the wind zone's mode, reach and strengths, stored as scripts give them.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Terrain/TerrainBindings.h"
#include "Runtime/Lighting/WindZone.h"

namespace
{
// Returns a reference, so the accessors below use the result directly and leave handling of a bad
// self to ResolveSelf.
WindZone& Zone(MonoObject* self)
{
    return ResolveSelf<WindZone>(self);
}

// Generates one getter and one setter by token pasting: radius gives WindZone_get_radius and
// WindZone_set_radius. Values are forwarded without a range check here.
#define WIND_ZONE_FIELD(Type, name, Getter, Setter)           \
    Type WindZone_get_##name(MonoObject* self)                \
    {                                                         \
        return Zone(self).Getter();                           \
    }                                                         \
    void WindZone_set_##name(MonoObject* self, Type value)    \
    {                                                         \
        Zone(self).Setter(value);                             \
    }

WIND_ZONE_FIELD(int, mode, GetMode, SetMode)
WIND_ZONE_FIELD(float, radius, GetRadius, SetRadius)
WIND_ZONE_FIELD(float, windMain, GetWindMain, SetWindMain)
WIND_ZONE_FIELD(float, windTurbulence, GetWindTurbulence, SetWindTurbulence)
WIND_ZONE_FIELD(float, windPulseMagnitude, GetWindPulseMagnitude, SetWindPulseMagnitude)
WIND_ZONE_FIELD(float, windPulseFrequency, GetWindPulseFrequency, SetWindPulseFrequency)
#undef WIND_ZONE_FIELD
} // namespace

// The same name forms both the script-side string and the function, as in
// "MorvoEngine.WindZone::get_radius" with WindZone_get_radius, so it must match a WIND_ZONE_FIELD
// line above.
#define WIND_ZONE_PAIR(CALL, name)                                             \
    CALL("MorvoEngine.WindZone::get_" #name, WindZone_get_##name)              \
    CALL("MorvoEngine.WindZone::set_" #name, WindZone_set_##name)
// CALL is supplied by whoever expands the list. A new property needs a line here as well as its
// accessors, or scripts have no entry to bind to.
#define WIND_ZONE_CALLS(CALL)                  \
    WIND_ZONE_PAIR(CALL, mode)                 \
    WIND_ZONE_PAIR(CALL, radius)               \
    WIND_ZONE_PAIR(CALL, windMain)             \
    WIND_ZONE_PAIR(CALL, windTurbulence)       \
    WIND_ZONE_PAIR(CALL, windPulseMagnitude)   \
    WIND_ZONE_PAIR(CALL, windPulseFrequency)

namespace Bindings::Terrain
{
// WIND_ZONE_PAIR is expanded at this point, so it must still be defined here.
MORVO_DEFINE_BINDING_TABLE(g_WindZoneBindings, WIND_ZONE_CALLS)
} // namespace Bindings::Terrain
