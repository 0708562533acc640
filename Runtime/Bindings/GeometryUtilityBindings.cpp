// MorvoEngine.GeometryUtility: the frustum planes of a matrix, and whether a box lies inside a set
// of planes.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Mono/ManagedExceptions.h"

#include <algorithm>

namespace
{
// Six planes (left, right, bottom, top, near, far). Callers pass six; a shorter array receives
// the planes that fit rather than having memory past its end written.
void GeometryUtility_INTERNAL_CALL_Internal_ExtractPlanes(MonoArray* planes, const Matrix4x4f* matrix)
{
    RaiseIfNullArgument(planes);
    Plane extracted[6];
    ExtractPlanes(*matrix, extracted);
    const std::uint32_t count = std::min<std::uint32_t>(ManagedArrayLength(planes), 6);
    if (count > 0)
        std::copy(extracted, extracted + count, static_cast<Plane*>(ManagedArrayElementAddress(planes, 0, sizeof(Plane))));
}

// Every plane of the array is tested, however many there are.
ManagedBool GeometryUtility_INTERNAL_CALL_TestPlanesAABB(MonoArray* planes, const AABB* bounds)
{
    RaiseIfNullArgument(planes);
    const std::uint32_t count = ManagedArrayLength(planes);
    const Plane* first = count > 0 ? static_cast<const Plane*>(ManagedArrayElementAddress(planes, 0, sizeof(Plane))) : nullptr;
    return ToManagedBool(TestPlanesAABB(*bounds, first, static_cast<int>(count)));
}
} // namespace

// Pure math on the caller's arrays: any thread may call these.
#define GEOMETRY_UTILITY_CALLS(CALL)                                                                         \
    CALL("MorvoEngine.GeometryUtility::INTERNAL_CALL_Internal_ExtractPlanes",                               \
         GeometryUtility_INTERNAL_CALL_Internal_ExtractPlanes)                                               \
    CALL("MorvoEngine.GeometryUtility::INTERNAL_CALL_TestPlanesAABB", GeometryUtility_INTERNAL_CALL_TestPlanesAABB)

MORVO_DEFINE_ANY_THREAD_BINDING_TABLE(g_GeometryUtilityBindings, GEOMETRY_UTILITY_CALLS)
