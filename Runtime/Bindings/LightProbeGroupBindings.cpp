// MorvoEngine.LightProbeGroup: probe placement is authoring work; the player keeps no positions,
// so scripts read an empty list and what they set is dropped.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

namespace
{
// Self is not looked at: a group that is gone answers the same empty list.
MonoArray* LightProbeGroup_get_probePositions(MonoObject*)
{
    return MONO(mono_array_new)(MONO(mono_domain_get)(), EngineAssemblyClass("Vector3"), 0);
}
} // namespace

#define LIGHT_PROBE_GROUP_CALLS(CALL)                                                                    \
    CALL("MorvoEngine.LightProbeGroup::get_probePositions", LightProbeGroup_get_probePositions)         \
    CALL("MorvoEngine.LightProbeGroup::set_probePositions", NoOpBindings::DoesNothing)

MORVO_DEFINE_BINDING_TABLE(g_LightProbeGroupBindings, LIGHT_PROBE_GROUP_CALLS)
