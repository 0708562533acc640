// MorvoEngine.TerrainCollider: the terrain asset the collider is built from. Setting another asset
// rebuilds the collider at once; an argument that is not a terrain asset clears it.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsBindings.h"
#include "Runtime/Physics/TerrainCollider.h"

namespace
{
MonoObject* TerrainCollider_get_terrainData(MonoObject* self)
{
    const std::int32_t id = ResolveSelf<TerrainCollider>(self).GetTerrainData().GetInstanceID();
    return WrapperForObject(InstanceIDToObjectOfClass(id, ClassID::TerrainData));
}
void TerrainCollider_set_terrainData(MonoObject* self, MonoObject* terrainData)
{
    Object* data = ManagedToObjectOfClass(terrainData, ClassID::TerrainData);
    ResolveSelf<TerrainCollider>(self).SetTerrainData(PPtr<TerrainData>(InstanceIDOf(data)));
}
} // namespace

#define TERRAIN_COLLIDER_CALLS(CALL)                                                      \
    CALL("MorvoEngine.TerrainCollider::get_terrainData", TerrainCollider_get_terrainData) \
    CALL("MorvoEngine.TerrainCollider::set_terrainData", TerrainCollider_set_terrainData)

namespace Bindings::Physics
{
MORVO_DEFINE_BINDING_TABLE(g_TerrainColliderBindings, TERRAIN_COLLIDER_CALLS)
} // namespace Bindings::Physics
