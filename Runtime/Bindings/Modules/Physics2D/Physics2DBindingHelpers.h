#pragma once

// What the 2D physics binding files share: resolving self with its exact class, and Vector2 arrays
// and Bounds as the managed side lays them out.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Mono/ManagedExceptions.h"

namespace Bindings::Physics2D
{
// An object of the class ID that is not the component itself (a stand-in) counts as missing.
template <typename T>
T& Self(MonoObject* self)
{
    auto* object = dynamic_cast<T*>(&ResolveSelfObject(self, T::kClassID));
    if (object == nullptr)
        RaiseManagedNullReference();
    return *object;
}

// Bounds as the managed value type lays them out: centre, then extents.
struct ScriptBounds
{
    Vector3f center;
    Vector3f extents;
};
static_assert(sizeof(ScriptBounds) == 24, "six floats");

// A new managed Vector2[] holding a copy of the points.
MonoArray* NewVector2Array(const Vector2f* points, int count);
// A script's Vector2[] read in place (null gives no points). The elements stay valid until the
// binding calls out of native code; callers copy them before that.
const Vector2f* Vector2ArrayData(MonoArray* array);
int Vector2ArrayCount(MonoArray* array);
} // namespace Bindings::Physics2D
