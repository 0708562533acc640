// MorvoEngine.NavMeshPath: a handle object over a native path record that path calculations fill
// and agents adopt; scripts read its status and corners.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Navigation/NavigationBindings.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Navigation/Classes/NavMeshSettings.h"

#include <cstring>
#include <new>

namespace Bindings::Navigation
{
// A record that is missing (allocation failed, or released) raises instead of being read.
NavMeshPathRecord& PathRecordOf(MonoObject* path)
{
    RaiseIfNullArgument(path);
    // A field-by-field copy of the wrapper shares the record but owns nothing (OwnedHandles.h).
    return *static_cast<NavMeshPathRecord*>(ResolveOwnedHandle(path));
}
} // namespace Bindings::Navigation

namespace
{
using Bindings::Navigation::PathRecordOf;

constexpr std::size_t kCornersOnStack = 2000;

// A failed allocation leaves the field null: later calls raise as for a released path.
void NavMeshPath_Ctor(MonoObject* self)
{
    if (self == nullptr)
        return;
    AdoptHandleNativePointer(self, new (std::nothrow) NavMeshPathRecord());
}

// The field is cleared too: the finalizer's call after an explicit one, or a call after it, must
// not reach freed memory. A copy's release leaves its original's record alone.
void NavMeshPath_DestroyNavMeshPath(MonoObject* self)
{
    delete static_cast<NavMeshPathRecord*>(TakeOwnedHandleNativePointer(self));
}

void NavMeshPath_ClearCornersInternal(MonoObject* self)
{
    PathRecordOf(self).polygonCount = 0;
}

int NavMeshPath_get_status(MonoObject* self)
{
    return int(PathRecordOf(self).status);
}

MonoArray* NewVector3Array(const Vector3f* points, int count)
{
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), EngineAssemblyClass("Vector3"), count);
    if (array != nullptr && count > 0)
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(Vector3f)), points, std::size_t(count) * sizeof(Vector3f));
    return array;
}

MonoArray* NavMeshPath_CalculateCornersInternal(MonoObject* self)
{
    const NavMeshPathRecord& path = PathRecordOf(self);
    NavMeshSettings* settings = NavMeshSettings::Get();
    const NavMesh* mesh = settings != nullptr ? settings->GetNavMeshAsset() : nullptr;
    const int polygons = path.polygonCount;
    if (mesh == nullptr || polygons <= 0 || polygons > NavMeshPathRecord::kMaxPolygons)
        return NewVector3Array(nullptr, 0);
    const int capacity = polygons + 2;
    Vector3f stackCorners[kCornersOnStack / sizeof(Vector3f) + 1];
    Vector3f* corners = stackCorners;
    if (std::size_t(capacity) * sizeof(Vector3f) >= kCornersOnStack)
    {
        corners = static_cast<Vector3f*>(MORVO_MALLOC_NULL(kMemTempAlloc, std::size_t(capacity) * sizeof(Vector3f)));
        if (corners == nullptr)
            return NewVector3Array(nullptr, 0);
    }
    const int count = mesh->CalculatePathCorners(corners, capacity, path);
    MonoArray* array = NewVector3Array(corners, count);
    if (corners != stackCorners)
        MORVO_FREE(kMemTempAlloc, corners);
    return array;
}
} // namespace

#define NAV_MESH_PATH_CALLS(CALL)                                                                            \
    CALL("MorvoEngine.NavMeshPath::.ctor", NavMeshPath_Ctor)                                                \
    CALL("MorvoEngine.NavMeshPath::DestroyNavMeshPath", NavMeshPath_DestroyNavMeshPath, AnyThread)          \
    CALL("MorvoEngine.NavMeshPath::ClearCornersInternal", NavMeshPath_ClearCornersInternal)                 \
    CALL("MorvoEngine.NavMeshPath::get_status", NavMeshPath_get_status)                                     \
    CALL("MorvoEngine.NavMeshPath::CalculateCornersInternal", NavMeshPath_CalculateCornersInternal)

namespace Bindings::Navigation
{
MORVO_DEFINE_BINDING_TABLE(g_NavMeshPathBindings, NAV_MESH_PATH_CALLS)
} // namespace Bindings::Navigation
