// MorvoEngine.LightProbes: a scene's baked light probes, their positions and coefficients, and
// the coefficients interpolated at a position.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

#include <cstring>

namespace
{
// Copies probe data between native LightProbes objects and managed arrays. Coefficients travel as
// one flat float array with this many values per probe, and the constant both sizes the arrays
// handed out and checks the length of those passed in. The getters fill a new array on each call,
// so a script that edits one changes no probe until it passes the array to the setter. Lengths are
// checked before native code touches a caller's array.
constexpr std::uint32_t kCoefficientsPerProbe = LightProbeCoefficients::kCount;

LightProbes& ProbesSelf(MonoObject* self)
{
    return ResolveSelf<LightProbes>(self);
}

// The count is in elements, not bytes; the managed Single matches the native 32-bit float, which
// lets the callers write through a float pointer.
MonoArray* NewFloatArray(std::uint32_t count)
{
    return MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_single_class)(), count);
}

void LightProbes_INTERNAL_CALL_GetInterpolatedLightProbe(MonoObject* self, const Vector3f* position,
                                                         MonoObject* renderer, MonoArray* coefficients)
{
    // The array is checked before anything else, also for a null self.
    if (coefficients == nullptr || ManagedArrayLength(coefficients) != kCoefficientsPerProbe)
        RaiseManagedArgumentException("Coefficients array must have 9*3 elements");
    Renderer* target = ResolveOptional<Renderer>(renderer);
    const LightProbes& probes = ProbesSelf(self);
    // The walk starts from the renderer's remembered cell.
    int cell = -1;
    // The cell, weights and hullT are locals that the call requires; nothing here reads them
    // afterwards, as scripts get only the coefficients.
    float weights[4];
    float hullT = 0.0f;
    // The result is written straight into the script's array, so the length check above is what
    // keeps the write within bounds. The 4 is the size of one float element.
    probes.GetInterpolatedLightProbe(*position, target, static_cast<float*>(ManagedArrayElementAddress(coefficients, 0, 4)),
                                     cell, weights, hullT);
}

MonoArray* LightProbes_get_positions(MonoObject* self)
{
    const dynamic_array<Vector3f>& positions = ProbesSelf(self).GetPositions();
    // The positions are copied as raw bytes, so the managed Vector3 must keep the same layout as
    // Vector3f. With no positions the copy is skipped, because an empty array has no element 0 to
    // take the address of.
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), EngineAssemblyClass("Vector3"), positions.size());
    if (!positions.empty())
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(Vector3f)), positions.data(),
                    positions.size() * sizeof(Vector3f));
    return array;
}

MonoArray* LightProbes_get_coefficients(MonoObject* self)
{
    const dynamic_array<LightProbeCoefficients>& sets = ProbesSelf(self).GetCoefficients();
    MonoArray* array = NewFloatArray(static_cast<std::uint32_t>(sets.size() * kCoefficientsPerProbe));
    // Stays null when there are no probes; the loops below then run zero times and never use it.
    // Otherwise value j of a probe lands at probe * kCoefficientsPerProbe + j: with 27 values
    // each, value 5 of probe 2 goes to index 59.
    float* out = sets.empty() ? nullptr : static_cast<float*>(ManagedArrayElementAddress(array, 0, sizeof(float)));
    for (std::size_t probe = 0; probe < sets.size(); ++probe)
        for (std::uint32_t j = 0; j < kCoefficientsPerProbe; ++j)
            out[probe * kCoefficientsPerProbe + j] = sets[probe].sh[j];
    return array;
}

void LightProbes_set_coefficients(MonoObject* self, MonoArray* coefficients)
{
    LightProbes& probes = ProbesSelf(self);
    const std::uint32_t length = coefficients != nullptr ? ManagedArrayLength(coefficients) : 0;
    // Null is tested apart from the length: with zero probes the expected length is 0, and a null
    // array would otherwise pass. The product is taken in 64 bits so that it cannot wrap. With 27
    // values per probe, 10 probes need exactly 270 floats, and 269 raises.
    if (coefficients == nullptr ||
        static_cast<std::uint64_t>(length) != static_cast<std::uint64_t>(probes.GetProbeCount()) * kCoefficientsPerProbe)
        RaiseManagedArgumentException("Coefficients array must have probeCount*9*3 elements");
    // The length passed on is the total number of floats, not the number of probes.
    probes.SetCoefficients(static_cast<const float*>(ManagedArrayElementAddress(coefficients, 0, sizeof(float))),
                           static_cast<int>(length));
}

int LightProbes_get_count(MonoObject* self)
{
    return ProbesSelf(self).GetProbeCount();
}

int LightProbes_get_cellCount(MonoObject* self)
{
    return ProbesSelf(self).GetCellCount();
}
} // namespace

#define LIGHT_PROBES_CALLS(CALL)                                                                              \
    CALL("MorvoEngine.LightProbes::INTERNAL_CALL_GetInterpolatedLightProbe",                                   \
         LightProbes_INTERNAL_CALL_GetInterpolatedLightProbe)                                                  \
    CALL("MorvoEngine.LightProbes::get_positions", LightProbes_get_positions)                                 \
    CALL("MorvoEngine.LightProbes::get_coefficients", LightProbes_get_coefficients)                           \
    CALL("MorvoEngine.LightProbes::set_coefficients", LightProbes_set_coefficients)                           \
    CALL("MorvoEngine.LightProbes::get_count", LightProbes_get_count)                                         \
    CALL("MorvoEngine.LightProbes::get_cellCount", LightProbes_get_cellCount)

MORVO_DEFINE_BINDING_TABLE(g_LightProbesBindings, LIGHT_PROBES_CALLS)
