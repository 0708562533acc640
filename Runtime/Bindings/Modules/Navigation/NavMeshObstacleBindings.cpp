// MorvoEngine.NavMeshObstacle: the obstacle component's size, velocity and carving settings.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Navigation/NavigationBindings.h"
#include "Runtime/Navigation/Classes/NavMeshObstacle.h"

namespace
{
// Turns the managed self into the native obstacle for the accessors below. It returns a reference,
// so they use the result without a null test.
NavMeshObstacle& Obstacle(MonoObject* self)
{
    return ResolveSelf<NavMeshObstacle>(self);
}

float NavMeshObstacle_get_height(MonoObject* self)
{
    return Obstacle(self).GetHeight();
}
void NavMeshObstacle_set_height(MonoObject* self, float value)
{
    Obstacle(self).SetHeight(value);
}
float NavMeshObstacle_get_radius(MonoObject* self)
{
    return Obstacle(self).GetRadius();
}
void NavMeshObstacle_set_radius(MonoObject* self, float value)
{
    Obstacle(self).SetRadius(value);
}
// The vector is written through a pointer supplied by the script side instead of being returned,
// so the entry has no return value.
void NavMeshObstacle_INTERNAL_get_velocity(MonoObject* self, Vector3f* value)
{
    *value = Obstacle(self).GetVelocity();
}
void NavMeshObstacle_INTERNAL_set_velocity(MonoObject* self, const Vector3f* value)
{
    Obstacle(self).SetVelocity(*value);
}
ManagedBool NavMeshObstacle_get_carving(MonoObject* self)
{
    return ToManagedBool(Obstacle(self).GetCarving());
}
void NavMeshObstacle_set_carving(MonoObject* self, ManagedBool value)
{
    Obstacle(self).SetCarving(FromManagedBool(value));
}
// Scripts say carvingMoveThreshold where the component says MoveThreshold; the longer name has to
// stay in the entry.
float NavMeshObstacle_get_carvingMoveThreshold(MonoObject* self)
{
    return Obstacle(self).GetMoveThreshold();
}
void NavMeshObstacle_set_carvingMoveThreshold(MonoObject* self, float value)
{
    Obstacle(self).SetMoveThreshold(value);
}
} // namespace

// Builds the string and the function name from one word: get_height gives
// "MorvoEngine.NavMeshObstacle::get_height" and NavMeshObstacle_get_height. Renaming a function
// here therefore also changes the script name it answers to.
#define OBSTACLE_CALL(CALL, name) CALL("MorvoEngine.NavMeshObstacle::" #name, NavMeshObstacle_##name)
// A new accessor needs a line here as well; a function that is not listed does not get into the
// table.
#define NAV_MESH_OBSTACLE_CALLS(CALL)                \
    OBSTACLE_CALL(CALL, get_height)                  \
    OBSTACLE_CALL(CALL, set_height)                  \
    OBSTACLE_CALL(CALL, get_radius)                  \
    OBSTACLE_CALL(CALL, set_radius)                  \
    OBSTACLE_CALL(CALL, INTERNAL_get_velocity)       \
    OBSTACLE_CALL(CALL, INTERNAL_set_velocity)       \
    OBSTACLE_CALL(CALL, get_carving)                 \
    OBSTACLE_CALL(CALL, set_carving)                 \
    OBSTACLE_CALL(CALL, get_carvingMoveThreshold)    \
    OBSTACLE_CALL(CALL, set_carvingMoveThreshold)

namespace Bindings::Navigation
{
MORVO_DEFINE_BINDING_TABLE(g_NavMeshObstacleBindings, NAV_MESH_OBSTACLE_CALLS)
} // namespace Bindings::Navigation
