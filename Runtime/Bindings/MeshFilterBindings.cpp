// MorvoEngine.MeshFilter: the mesh a game object shows, shared or the filter's own instance.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GraphicsLookups.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Mono/ManagedObjectBinding.h"

namespace
{
MonoObject* MeshFilter_get_mesh(MonoObject* self)
{
    Mesh* mesh = ResolveSelf<MeshFilter>(self).GetInstantiatedMesh();
    return mesh != nullptr ? WrapperForObject(mesh) : nullptr;
}

// A mesh passes as its instance ID (0 for null): it need not be alive.
void MeshFilter_set_mesh(MonoObject* self, MonoObject* mesh)
{
    ResolveSelf<MeshFilter>(self).SetSharedMesh(PPtr<Mesh>(ManagedObjectToInstanceID(mesh)));
}

MonoObject* MeshFilter_get_sharedMesh(MonoObject* self)
{
    Mesh* mesh = InstanceIDToMesh(ResolveSelf<MeshFilter>(self).GetSharedMesh().GetInstanceID());
    return mesh != nullptr ? WrapperForObject(mesh) : nullptr;
}
} // namespace

#define MESH_FILTER_CALLS(CALL)                                                                          \
    CALL("MorvoEngine.MeshFilter::get_mesh", MeshFilter_get_mesh)                                       \
    CALL("MorvoEngine.MeshFilter::set_mesh", MeshFilter_set_mesh)                                       \
    CALL("MorvoEngine.MeshFilter::get_sharedMesh", MeshFilter_get_sharedMesh)                           \
    CALL("MorvoEngine.MeshFilter::set_sharedMesh", MeshFilter_set_mesh)

MORVO_DEFINE_BINDING_TABLE(g_MeshFilterBindings, MESH_FILTER_CALLS)
