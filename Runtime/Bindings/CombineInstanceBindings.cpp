// MorvoEngine.CombineInstance: the mesh a combine record names by instance ID.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GraphicsLookups.h"
#include "Runtime/Mono/ManagedObjectBinding.h"

namespace
{
// Null for 0 and for an ID that names no mesh (loaded from its file when needed).
MonoObject* CombineInstance_InternalGetMesh(std::int32_t instanceID)
{
    Mesh* mesh = instanceID != 0 ? InstanceIDToMesh(instanceID) : nullptr;
    return mesh != nullptr ? WrapperForObject(mesh) : nullptr;
}
} // namespace

#define COMBINE_INSTANCE_CALLS(CALL) \
    CALL("MorvoEngine.CombineInstance::InternalGetMesh", CombineInstance_InternalGetMesh)

MORVO_DEFINE_BINDING_TABLE(g_CombineInstanceBindings, COMBINE_INSTANCE_CALLS)
