/*
 * Copies native points into a new managed Vector2[] and exposes a script's Vector2[] in place as a
 * pointer and a count.
 */
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindingHelpers.h"

#include <cstring>

namespace Bindings::Physics2D
{
MonoArray* NewVector2Array(const Vector2f* points, int count)
{
    // A negative count gives an empty array.
    if (count < 0)
        count = 0;
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), EngineAssemblyClass("Vector2"), count);
    if (array != nullptr && count > 0)
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(Vector2f)), points, std::size_t(count) * sizeof(Vector2f));
    return array;
}

const Vector2f* Vector2ArrayData(MonoArray* array)
{
    // An empty array gives null too, because it has no element 0 to point at.
    if (array == nullptr || ManagedArrayLength(array) == 0)
        return nullptr;
    return static_cast<const Vector2f*>(ManagedArrayElementAddress(array, 0, sizeof(Vector2f)));
}

int Vector2ArrayCount(MonoArray* array)
{
    return array == nullptr ? 0 : int(ManagedArrayLength(array));
}
} // namespace Bindings::Physics2D
