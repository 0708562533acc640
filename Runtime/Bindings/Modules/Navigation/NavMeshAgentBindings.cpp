// MorvoEngine.NavMeshAgent: the agent component's settings, path state and operations. Each call
// resolves the agent and forwards; the operations report their own errors.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Navigation/NavigationBindings.h"
#include "Runtime/Navigation/Classes/NavMeshAgent.h"

namespace
{
using Bindings::Navigation::PathRecordOf;

// The one place where the managed object becomes a native agent. The macros and functions below
// all go through it, so a change to how agents are resolved belongs here.
NavMeshAgent& Agent(MonoObject* self)
{
    return ResolveSelf<NavMeshAgent>(self);
}

// Defines a getter and setter pair. With speed, GetSpeed and SetSpeed it makes
// NavMeshAgent_get_speed and NavMeshAgent_set_speed, the names that AGENT_PROPERTY pastes together
// again when the pair is listed.
#define AGENT_FLOAT_PROPERTY(name, getter, setter)                                                         \
    float NavMeshAgent_get_##name(MonoObject* self) { return Agent(self).getter(); }                       \
    void NavMeshAgent_set_##name(MonoObject* self, float value) { Agent(self).setter(value); }
// Booleans cross to managed code as ManagedBool, so the getter converts on the way out and the
// setter on the way in.
#define AGENT_BOOL_PROPERTY(name, getter, setter)                                                          \
    ManagedBool NavMeshAgent_get_##name(MonoObject* self) { return ToManagedBool(Agent(self).getter()); }  \
    void NavMeshAgent_set_##name(MonoObject* self, ManagedBool value) { Agent(self).setter(FromManagedBool(value)); }
// The cast lets a native getter return an enum or another integer type, while the setter is given
// the managed int as it is.
#define AGENT_INT_PROPERTY(name, getter, setter)                                                           \
    int NavMeshAgent_get_##name(MonoObject* self) { return int(Agent(self).getter()); }                    \
    void NavMeshAgent_set_##name(MonoObject* self, int value) { Agent(self).setter(value); }
// Defines a getter only. Such a property is listed through AGENT_CALL with its get_ prefix,
// because AGENT_PROPERTY would also name a setter that does not exist.
#define AGENT_BOOL_QUERY(name, query)                                                                      \
    ManagedBool NavMeshAgent_get_##name(MonoObject* self) { return ToManagedBool(Agent(self).query()); }
// Vectors are written through a pointer instead of being returned, and the function gets an
// INTERNAL_get_ prefix. The pointer is written without a test, so the caller has to supply
// storage.
#define AGENT_VECTOR_GETTER(name, getter)                                                                  \
    void NavMeshAgent_INTERNAL_get_##name(MonoObject* self, Vector3f* value) { *value = Agent(self).getter(); }

// The first argument is the managed property name and becomes part of the function's name, so it
// has to agree in spelling and case with the entry in NAV_MESH_AGENT_CALLS.
AGENT_FLOAT_PROPERTY(stoppingDistance, GetStoppingDistance, SetStoppingDistance)
AGENT_FLOAT_PROPERTY(baseOffset, GetBaseOffset, SetBaseOffset)
AGENT_FLOAT_PROPERTY(speed, GetSpeed, SetSpeed)
AGENT_FLOAT_PROPERTY(angularSpeed, GetAngularSpeed, SetAngularSpeed)
AGENT_FLOAT_PROPERTY(acceleration, GetAcceleration, SetAcceleration)
AGENT_FLOAT_PROPERTY(radius, GetRadius, SetRadius)
AGENT_FLOAT_PROPERTY(height, GetHeight, SetHeight)
AGENT_BOOL_PROPERTY(autoTraverseOffMeshLink, GetAutoTraverseOffMeshLink, SetAutoTraverseOffMeshLink)
AGENT_BOOL_PROPERTY(autoBraking, GetAutoBraking, SetAutoBraking)
AGENT_BOOL_PROPERTY(autoRepath, GetAutoRepath, SetAutoRepath)
AGENT_BOOL_PROPERTY(updatePosition, GetUpdatePosition, SetUpdatePosition)
AGENT_BOOL_PROPERTY(updateRotation, GetUpdateRotation, SetUpdateRotation)
AGENT_INT_PROPERTY(walkableMask, GetWalkableMask, SetWalkableMask)
AGENT_INT_PROPERTY(obstacleAvoidanceType, GetObstacleAvoidanceType, SetObstacleAvoidanceType)
AGENT_INT_PROPERTY(avoidancePriority, GetAvoidancePriority, SetAvoidancePriority)
AGENT_BOOL_QUERY(isOnOffMeshLink, IsOnOffMeshLink)
AGENT_BOOL_QUERY(hasPath, HasPath)
AGENT_BOOL_QUERY(pathPending, IsPathPending)
AGENT_BOOL_QUERY(isPathStale, IsPathStale)
AGENT_VECTOR_GETTER(destination, GetDestination)
AGENT_VECTOR_GETTER(velocity, GetVelocity)
AGENT_VECTOR_GETTER(nextPosition, GetNextPosition)
AGENT_VECTOR_GETTER(steeringTarget, GetSteeringTarget)
AGENT_VECTOR_GETTER(desiredVelocity, GetDesiredVelocity)
AGENT_VECTOR_GETTER(pathEndPosition, GetPathEndPosition)

ManagedBool NavMeshAgent_INTERNAL_CALL_SetDestination(MonoObject* self, const Vector3f* target)
{
    // The method form and the property setter below make the same native call; only this one tells
    // the script whether it succeeded.
    return ToManagedBool(Agent(self).SetDestination(*target));
}
void NavMeshAgent_INTERNAL_set_destination(MonoObject* self, const Vector3f* target)
{
    // A property setter has no return value, so the result of SetDestination is dropped here.
    Agent(self).SetDestination(*target);
}
void NavMeshAgent_INTERNAL_set_velocity(MonoObject* self, const Vector3f* velocity)
{
    // The vector setters are written out by hand because they read through a pointer, which the
    // property macros do not do. That pointer has to be valid.
    Agent(self).SetVelocity(*velocity);
}
void NavMeshAgent_INTERNAL_set_nextPosition(MonoObject* self, const Vector3f* position)
{
    Agent(self).SetNextPosition(*position);
}
float NavMeshAgent_get_remainingDistance(MonoObject* self)
{
    return Agent(self).GetRemainingDistance();
}
void NavMeshAgent_ActivateCurrentOffMeshLink(MonoObject* self, ManagedBool activated)
{
    Agent(self).ActivateCurrentOffMeshLink(FromManagedBool(activated));
}
OffMeshLinkData NavMeshAgent_GetCurrentOffMeshLinkDataInternal(MonoObject* self)
{
    NavMeshAgent& agent = Agent(self);
    // The agent fills a local record that is returned by value, so the script gets a copy that
    // does not follow later changes to the link. The native and managed structs have to share one
    // layout.
    OffMeshLinkData data;
    agent.GetCurrentOffMeshLinkData(data);
    return data;
}
OffMeshLinkData NavMeshAgent_GetNextOffMeshLinkDataInternal(MonoObject* self)
{
    NavMeshAgent& agent = Agent(self);
    // Works like the current-link call above, but the record describes the next link.
    OffMeshLinkData data;
    agent.GetNextOffMeshLinkData(data);
    return data;
}
void NavMeshAgent_CompleteOffMeshLink(MonoObject* self)
{
    Agent(self).CompleteOffMeshLink();
}
int NavMeshAgent_get_pathStatus(MonoObject* self)
{
    return Agent(self).GetPathStatus();
}
ManagedBool NavMeshAgent_INTERNAL_CALL_Warp(MonoObject* self, const Vector3f* position)
{
    // Warp reports success to the script, while Move below takes an offset, not a position, and
    // returns nothing.
    return ToManagedBool(Agent(self).Warp(*position));
}
void NavMeshAgent_INTERNAL_CALL_Move(MonoObject* self, const Vector3f* offset)
{
    Agent(self).Move(*offset);
}
void NavMeshAgent_Stop(MonoObject* self, ManagedBool stopUpdates)
{
    Agent(self).Stop(FromManagedBool(stopUpdates));
}
void NavMeshAgent_Resume(MonoObject* self)
{
    Agent(self).Resume();
}
void NavMeshAgent_ResetPath(MonoObject* self)
{
    Agent(self).ResetPath();
}
ManagedBool NavMeshAgent_SetPath(MonoObject* self, MonoObject* path)
{
    // Resolving the agent in its own statement fixes the order: the agent is checked before the
    // path. Folded into one expression, that order would depend on the language version.
    NavMeshAgent& agent = Agent(self);
    return ToManagedBool(agent.SetPath(PathRecordOf(path)));
}
void NavMeshAgent_CopyPathTo(MonoObject* self, MonoObject* path)
{
    NavMeshAgent& agent = Agent(self);
    // Here the path's native record is the destination: the agent writes its current path into the
    // record behind the caller's managed path object.
    agent.CopyPathTo(PathRecordOf(path));
}
ManagedBool NavMeshAgent_FindClosestEdge(MonoObject* self, NavMeshHitRecord* hit)
{
    // The managed name differs from the native one: FindClosestEdge is DistanceToEdge on the
    // agent. The details go into hit, and the return value only says whether the query succeeded.
    return ToManagedBool(Agent(self).DistanceToEdge(*hit));
}
ManagedBool NavMeshAgent_INTERNAL_CALL_Raycast(MonoObject* self, const Vector3f* target, NavMeshHitRecord* hit)
{
    // Target is read and hit is written, both through their pointers without a test, so both have
    // to be valid.
    return ToManagedBool(Agent(self).Raycast(*target, *hit));
}
// A null path raises like SetPath's rather than being written through.
ManagedBool NavMeshAgent_INTERNAL_CALL_CalculatePathInternal(MonoObject* self, const Vector3f* target, MonoObject* path)
{
    NavMeshAgent& agent = Agent(self);
    // The native call returns a number, and only a value above 0 counts as success, so 0 or a
    // negative result becomes false. The path itself goes into the caller's record.
    return ToManagedBool(agent.CalculatePolygonPath(*target, PathRecordOf(path)) > 0);
}
ManagedBool NavMeshAgent_SamplePathPosition(MonoObject* self, int passableMask, float maxDistance, NavMeshHitRecord* hit)
{
    return ToManagedBool(Agent(self).SamplePathPosition(passableMask, maxDistance, *hit));
}
void NavMeshAgent_SetLayerCost(MonoObject* self, int layer, float cost)
{
    // The layer turns unsigned on the way in, so -1 arrives as 4294967295. A negative layer
    // therefore looks like a very large one to the agent.
    Agent(self).SetLayerCost(unsigned(layer), cost);
}
float NavMeshAgent_GetLayerCost(MonoObject* self, int layer)
{
    // Uses the same unsigned conversion as SetLayerCost, so both calls address a layer in the same
    // way.
    return Agent(self).GetLayerCost(unsigned(layer));
}
} // namespace

// Lists the two functions of a property pair. The # turns the name into the managed string and the
// ## pastes it into the function name, so one spelling serves both sides.
#define AGENT_PROPERTY(CALL, name)                                                  \
    CALL("MorvoEngine.NavMeshAgent::get_" #name, NavMeshAgent_get_##name)          \
    CALL("MorvoEngine.NavMeshAgent::set_" #name, NavMeshAgent_set_##name)
// Lists a single function whose name after the NavMeshAgent_ prefix equals the managed method
// name, including prefixes such as INTERNAL_CALL_ or get_.
#define AGENT_CALL(CALL, name) CALL("MorvoEngine.NavMeshAgent::" #name, NavMeshAgent_##name)

// An entry without a matching function fails to compile, but a function without an entry is not
// caught that way and stays unbound. A new property therefore needs its macro line above and its
// entry here.
#define NAV_MESH_AGENT_CALLS(CALL)                                  \
    AGENT_CALL(CALL, INTERNAL_CALL_SetDestination)                  \
    AGENT_CALL(CALL, INTERNAL_get_destination)                      \
    AGENT_CALL(CALL, INTERNAL_set_destination)                      \
    AGENT_PROPERTY(CALL, stoppingDistance)                          \
    AGENT_CALL(CALL, INTERNAL_get_velocity)                         \
    AGENT_CALL(CALL, INTERNAL_set_velocity)                         \
    AGENT_CALL(CALL, INTERNAL_get_nextPosition)                     \
    AGENT_CALL(CALL, INTERNAL_set_nextPosition)                     \
    AGENT_CALL(CALL, INTERNAL_get_steeringTarget)                   \
    AGENT_CALL(CALL, INTERNAL_get_desiredVelocity)                  \
    AGENT_CALL(CALL, get_remainingDistance)                         \
    AGENT_PROPERTY(CALL, baseOffset)                                \
    AGENT_CALL(CALL, get_isOnOffMeshLink)                           \
    AGENT_CALL(CALL, ActivateCurrentOffMeshLink)                    \
    AGENT_CALL(CALL, GetCurrentOffMeshLinkDataInternal)             \
    AGENT_CALL(CALL, GetNextOffMeshLinkDataInternal)                \
    AGENT_CALL(CALL, CompleteOffMeshLink)                           \
    AGENT_PROPERTY(CALL, autoTraverseOffMeshLink)                   \
    AGENT_PROPERTY(CALL, autoBraking)                               \
    AGENT_PROPERTY(CALL, autoRepath)                                \
    AGENT_CALL(CALL, get_hasPath)                                   \
    AGENT_CALL(CALL, get_pathPending)                               \
    AGENT_CALL(CALL, get_isPathStale)                               \
    AGENT_CALL(CALL, get_pathStatus)                                \
    AGENT_CALL(CALL, INTERNAL_get_pathEndPosition)                  \
    AGENT_CALL(CALL, INTERNAL_CALL_Warp)                            \
    AGENT_CALL(CALL, INTERNAL_CALL_Move)                            \
    AGENT_CALL(CALL, Stop)                                          \
    AGENT_CALL(CALL, Resume)                                        \
    AGENT_CALL(CALL, ResetPath)                                     \
    AGENT_CALL(CALL, SetPath)                                       \
    AGENT_CALL(CALL, CopyPathTo)                                    \
    AGENT_CALL(CALL, FindClosestEdge)                               \
    AGENT_CALL(CALL, INTERNAL_CALL_Raycast)                         \
    AGENT_CALL(CALL, INTERNAL_CALL_CalculatePathInternal)           \
    AGENT_CALL(CALL, SamplePathPosition)                            \
    AGENT_CALL(CALL, SetLayerCost)                                  \
    AGENT_CALL(CALL, GetLayerCost)                                  \
    AGENT_PROPERTY(CALL, walkableMask)                              \
    AGENT_PROPERTY(CALL, speed)                                     \
    AGENT_PROPERTY(CALL, angularSpeed)                              \
    AGENT_PROPERTY(CALL, acceleration)                              \
    AGENT_PROPERTY(CALL, updatePosition)                            \
    AGENT_PROPERTY(CALL, updateRotation)                            \
    AGENT_PROPERTY(CALL, radius)                                    \
    AGENT_PROPERTY(CALL, height)                                    \
    AGENT_PROPERTY(CALL, obstacleAvoidanceType)                     \
    AGENT_PROPERTY(CALL, avoidancePriority)

namespace Bindings::Navigation
{
// The functions above sit in an unnamed namespace, so this table is how the rest of the program
// gets at them.
MORVO_DEFINE_BINDING_TABLE(g_NavMeshAgentBindings, NAV_MESH_AGENT_CALLS)
} // namespace Bindings::Navigation
