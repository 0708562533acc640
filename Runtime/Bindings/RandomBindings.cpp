// MorvoEngine.Random: the scripts' own generator, one state for the whole process (engine code
// never draws from it), seeded at start-up from the calendar time in seconds.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Particles/ShapeSampling.h"

#include <cmath>
#include <ctime>

namespace
{
// Gives scripts their random numbers, points and rotations, all drawn from this one generator.
// Draws go through Value or hand the generator to ShapeSampling, and either way they share its
// state, so adding, removing or reordering a draw changes what later calls return for the same
// seed. Both rotation functions finish by choosing the sign that makes w non-negative.
Rand g_ScriptRandom(static_cast<std::uint32_t>(std::time(nullptr)));

constexpr float kTwoPi = 6.2831854820251465f;

float Value()
{
    return g_ScriptRandom.GetFloat();
}

Quaternionf WithPositiveW(const Quaternionf& q)
{
    // A quaternion and its negation describe the same rotation, so flipping all four signs changes
    // only the representation.
    return q.w < 0.0f ? Quaternionf(-q.x, -q.y, -q.z, -q.w) : q;
}

int Random_get_seed()
{
    // Read from the generator itself; the number last passed to set_seed isn't kept separately.
    return static_cast<int>(g_ScriptRandom.x);
}
void Random_set_seed(int seed)
{
    g_ScriptRandom.SetSeed(static_cast<std::uint32_t>(seed));
}
float Random_get_value()
{
    return Value();
}
float Random_Range(float min, float max)
{
    const long double value = Value();
    // The weights run backwards: a draw of 0 gives max and a draw of 1 gives min. With min 2, max
    // 10 and a draw of 0.25 the result is 0.75 * 10 + 0.25 * 2 = 8.
    return static_cast<float>((1.0L - value) * max + value * min);
}
// The scripts' draws are the particle shapes' operations, on the process-wide generator.
int Random_RandomRangeInt(int min, int max)
{
    return ShapeSampling::RandomRangeInt(g_ScriptRandom, min, max);
}
void Random_get_onUnitSphere(Vector3f* value)
{
    *value = ShapeSampling::RandomOnUnitSphere(g_ScriptRandom);
}
void Random_get_insideUnitSphere(Vector3f* value)
{
    *value = ShapeSampling::RandomInsideUnitSphere(g_ScriptRandom);
}
void Random_GetRandomUnitCircle(Vector2f* value)
{
    *value = ShapeSampling::RandomInsideUnitCircle(g_ScriptRandom);
}
void Random_get_rotation(Quaternionf* value)
{
    // Maps a draw from 0..1 onto 1..-1, so 0.25 becomes 0.5. The four draws are separate
    // statements because the order in which constructor arguments are evaluated isn't fixed, and
    // the order decides which component gets which draw.
    const float a = 1.0f - 2.0f * Value();
    const float b = 1.0f - 2.0f * Value();
    const float c = 1.0f - 2.0f * Value();
    const float d = 1.0f - 2.0f * Value();
    Quaternionf normalized;
    // The four numbers fill a cube, so after normalising, directions towards its corners come up
    // more often. The rotations are therefore not evenly spread, unlike those of
    // get_rotationUniform.
    QuaternionNormalizeSafe(normalized, Quaternionf(a, b, c, d));
    *value = WithPositiveW(normalized);
}
void Random_get_rotationUniform(Quaternionf* value)
{
    const float u1 = Value();
    // The first draw splits the unit length between two pairs of components. For 0.25, s1 is 0.5
    // and s2 about 0.866, and their squares add up to 1, so the result needs no normalising.
    const float s1 = std::sqrt(u1);
    const float s2 = std::sqrt(1.0f - u1);
    // Each angle covers a full turn. The draw for a1 must stay ahead of the one for a2 to keep the
    // sequence for a given seed.
    const float a1 = (1.0f - Value()) * kTwoPi;
    const float a2 = (1.0f - Value()) * kTwoPi;
    *value = WithPositiveW(Quaternionf(std::sin(a1) * s1, s1 * std::cos(a1), std::sin(a2) * s2, s2 * std::cos(a2)));
}
} // namespace

#define RANDOM_CALLS(CALL)                                                              \
    CALL("MorvoEngine.Random::get_seed", Random_get_seed)                               \
    CALL("MorvoEngine.Random::set_seed", Random_set_seed)                               \
    CALL("MorvoEngine.Random::get_value", Random_get_value)                             \
    CALL("MorvoEngine.Random::Range", Random_Range)                                     \
    CALL("MorvoEngine.Random::RandomRangeInt", Random_RandomRangeInt)                   \
    CALL("MorvoEngine.Random::get_onUnitSphere", Random_get_onUnitSphere)               \
    CALL("MorvoEngine.Random::get_insideUnitSphere", Random_get_insideUnitSphere)       \
    CALL("MorvoEngine.Random::GetRandomUnitCircle", Random_GetRandomUnitCircle)         \
    CALL("MorvoEngine.Random::get_rotation", Random_get_rotation)                       \
    CALL("MorvoEngine.Random::get_rotationUniform", Random_get_rotationUniform)

MORVO_DEFINE_BINDING_TABLE(g_RandomBindings, RANDOM_CALLS)
