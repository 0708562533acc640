// MorvoEngine.NavMesh, MorvoEngine.OffMeshLinkData and MorvoEngine.OffMeshLink: queries over the
// scene's nav mesh, the project's layer costs, and the off-mesh link component's settings. The
// nav mesh calls fail softly (false, a reset hit, empty arrays) in a scene without a nav mesh.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Navigation/NavigationBindings.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Navigation/Classes/NavMeshLayers.h"
#include "Runtime/Navigation/Classes/NavMeshSettings.h"
#include "Runtime/Navigation/Classes/OffMeshLink.h"

#include <cstring>

namespace
{
using Bindings::Navigation::PathRecordOf;

// The scene's nav mesh, or null both when there is no settings object and when the settings hold
// no asset, so callers need a single null test. Nothing is cached: each query looks the mesh up
// again and so sees the one the settings hold at that moment.
const NavMesh* SceneNavMesh()
{
    NavMeshSettings* settings = NavMeshSettings::Get();
    return settings != nullptr ? settings->GetNavMeshAsset() : nullptr;
}

// Builds the filter that the four mask-taking queries pass to the mesh. The mask is the only
// input; the costs that NavMesh_SetLayerCost stores are not read here.
nmLayerFilter MaskFilter(int mask)
{
    nmLayerFilter filter;
    // The loop variable has to be a reference: a copy would leave the filter's own costs unset.
    // With 1 everywhere, no layer is dearer than another for these queries.
    for (float& cost : filter.m_LayerCost)
        cost = 1.0f;
    // The cast keeps the bit pattern, so a script mask of -1 becomes 0xFFFFFFFF with all 32 bits
    // set, and 5 keeps just bits 0 and 2.
    filter.m_WalkableMask = std::uint32_t(mask);
    return filter;
}

// Makes a managed array and fills it with one raw block copy. The managed element must therefore
// have the same size and field order as the native one, and must hold no object references, since
// memcpy tells the garbage collector nothing. Six 32-bit indices, for example, copy as 6 * 4 = 24
// bytes.
MonoArray* NewArray(MonoClass* elementClass, const void* data, std::size_t count, std::size_t elementSize)
{
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), elementClass, count);
    // An empty array has no element 0 to take the address of, and the data pointer of an empty
    // container may be null, so the copy is skipped for a count of zero. A failed allocation is
    // passed back as null.
    if (array != nullptr && count > 0)
        std::memcpy(ManagedArrayElementAddress(array, 0, std::uint32_t(elementSize)), data, count * elementSize);
    return array;
}
// The element size comes from the native Vector3f, so the copy is right only while the managed
// Vector3 has that same layout.
MonoArray* NewVector3Array(const dynamic_array<Vector3f>& points)
{
    return NewArray(EngineAssemblyClass("Vector3"), points.data(), points.size(), sizeof(Vector3f));
}
// The fixed-width std::int32_t matches the managed Int32 on every platform, which makes the block
// copy in NewArray exact.
MonoArray* NewIntArray(const dynamic_array<std::int32_t>& values)
{
    return NewArray(MONO(mono_get_int32_class)(), values.data(), values.size(), sizeof(std::int32_t));
}
// An out argument may name a field of a heap object: the store goes through the write barrier.
void StoreOut(MonoArray** out, MonoArray* value)
{
    // A null out pointer is ignored, so a caller may leave out a result. A null value is still
    // stored and replaces what the argument held.
    if (out != nullptr)
        MONO(mono_gc_wbarrier_generic_store)(out, reinterpret_cast<MonoObject*>(value));
}

// The bool tells what the mesh's Raycast answered, and the details go to the caller's hit record.
// The two vectors and the record arrive as pointers because the script side passes the structs by
// reference.
ManagedBool NavMesh_INTERNAL_CALL_Raycast(const Vector3f* source, const Vector3f* target, NavMeshHitRecord* hit,
                                          int passableMask)
{
    const NavMesh* mesh = SceneNavMesh();
    if (mesh == nullptr)
    {
        // The record belongs to the caller and may still hold an earlier query's result, so it is
        // reset before false is returned.
        hit->SetReset();
        return ToManagedBool(false);
    }
    return ToManagedBool(mesh->Raycast(*hit, *source, *target, MaskFilter(passableMask)));
}
// A null path raises like the agent's calls rather than being written through.
ManagedBool NavMesh_INTERNAL_CALL_CalculatePathInternal(const Vector3f* source, const Vector3f* target,
                                                        int passableMask, MonoObject* path)
{
    // The path is resolved before the mesh is looked up, so a null or released path raises even in
    // a scene without a nav mesh. In the other order such a call would quietly return false.
    NavMeshPathRecord& record = PathRecordOf(path);
    const NavMesh* mesh = SceneNavMesh();
    // A path kept from an earlier level must not answer for this query.
    if (mesh == nullptr)
    {
        record.Invalidate();
        return ToManagedBool(false);
    }
    // Only a result above zero counts as success: 3 gives true, while 0 or a negative result gives
    // false. The path itself is written into the record, which the script reads through its
    // NavMeshPath.
    return ToManagedBool(mesh->CalculatePolygonPath(record, *source, *target, MaskFilter(passableMask)) > 0);
}
// Takes the hit before the mask, as the script declares it, and follows the same pattern as the
// raycast: reset and false without a mesh, otherwise the mesh's own answer.
ManagedBool NavMesh_INTERNAL_CALL_FindClosestEdge(const Vector3f* source, NavMeshHitRecord* hit, int passableMask)
{
    const NavMesh* mesh = SceneNavMesh();
    if (mesh == nullptr)
    {
        hit->SetReset();
        return ToManagedBool(false);
    }
    return ToManagedBool(mesh->FindClosestEdge(*hit, *source, MaskFilter(passableMask)));
}
// The script passes the distance before the mask, while the mesh takes the filter before the
// distance. This parameter list has to keep the script's order, because the arguments arrive by
// position.
ManagedBool NavMesh_INTERNAL_CALL_SamplePosition(const Vector3f* source, NavMeshHitRecord* hit, float maxDistance,
                                                 int allowedMask)
{
    const NavMesh* mesh = SceneNavMesh();
    if (mesh == nullptr)
    {
        hit->SetReset();
        return ToManagedBool(false);
    }
    return ToManagedBool(mesh->SamplePosition(*hit, *source, MaskFilter(allowedMask), maxDistance));
}
// Changes the shared NavMeshLayers object, not a single query. Without that object the call does
// nothing.
void NavMesh_SetLayerCost(int layer, float cost)
{
    // The index is converted to unsigned on the way, so -1 arrives as 4294967295.
    if (NavMeshLayers* layers = NavMeshLayers::Get())
        layers->SetLayerCost(unsigned(layer), cost);
}
// Reads back what NavMesh_SetLayerCost stores. A result of 0 can also mean that there is no layers
// object.
float NavMesh_GetLayerCost(int layer)
{
    const NavMeshLayers* layers = NavMeshLayers::Get();
    return layers != nullptr ? layers->GetLayerCost(unsigned(layer)) : 0.0f;
}
// Gives -1 when there is no layers object, a value that cannot be mistaken for layer 0.
int NavMesh_GetNavMeshLayerFromName(MonoString* name)
{
    const NavMeshLayers* layers = NavMeshLayers::Get();
    // The converted string lives until the end of this return expression, which covers the lookup.
    // Splitting the line so that only the CStr pointer is kept would leave that pointer dangling.
    return layers != nullptr ? layers->GetLayerFromName(EngineStringFromManaged(name).CStr()) : -1;
}
// Fills three out arrays: the points, the triangle indices and the layer values. Unlike
// NavMesh_Triangulate, it writes them with or without a mesh.
void NavMesh_TriangulateInternal(MonoArray** vertices, MonoArray** indices, MonoArray** layers)
{
    dynamic_array<Vector3f> points;
    dynamic_array<std::int32_t> triangles, areas;
    // Without a mesh the three containers stay empty, and the stores below then hand out arrays of
    // length zero rather than null.
    if (const NavMesh* mesh = SceneNavMesh())
        mesh->Triangulate(points, triangles, areas);
    StoreOut(vertices, NewVector3Array(points));
    StoreOut(indices, NewIntArray(triangles));
    StoreOut(layers, NewIntArray(areas));
}
// The two-array form of the call. Without a mesh it returns before any store, so the caller's
// variables keep what they held.
void NavMesh_Triangulate(MonoArray** vertices, MonoArray** indices)
{
    const NavMesh* mesh = SceneNavMesh();
    if (mesh == nullptr)
        return;
    dynamic_array<Vector3f> points;
    dynamic_array<std::int32_t> triangles, areas;
    // The mesh fills all three containers in one go; the layer values are simply dropped here.
    mesh->Triangulate(points, triangles, areas);
    // StoreOut tests for null as well, but by then its argument has been evaluated. Testing here
    // avoids allocating a managed array that nobody receives.
    if (vertices != nullptr)
        StoreOut(vertices, NewVector3Array(points));
    if (indices != nullptr)
        StoreOut(indices, NewIntArray(triangles));
}

// The script side hands over an instance ID rather than an object, so the link is looked up again
// on each call and then turned into its managed wrapper.
MonoObject* OffMeshLinkData_GetOffMeshLinkInternal(int instanceID)
{
    return WrapperForObject(InstanceIDToOffMeshLink(instanceID));
}

// The link accessors below all go through this one function, so a bad self is dealt with in one
// place. It returns a reference, which is why none of them tests for null.
OffMeshLink& Link(MonoObject* self)
{
    return ResolveSelf<OffMeshLink>(self);
}
ManagedBool OffMeshLink_get_activated(MonoObject* self)
{
    return ToManagedBool(Link(self).GetActivated());
}
void OffMeshLink_set_activated(MonoObject* self, ManagedBool value)
{
    Link(self).SetActivated(FromManagedBool(value));
}
// Read-only for scripts: there is no setter, so the table lists it with a plain CALL instead of
// LINK_PROPERTY.
ManagedBool OffMeshLink_get_occupied(MonoObject* self)
{
    return ToManagedBool(Link(self).GetOccupied());
}
float OffMeshLink_get_costOverride(MonoObject* self)
{
    return Link(self).GetCostOverride();
}
void OffMeshLink_set_costOverride(MonoObject* self, float value)
{
    Link(self).SetCostOverride(value);
}
ManagedBool OffMeshLink_get_biDirectional(MonoObject* self)
{
    return ToManagedBool(Link(self).GetBiDirectional());
}
void OffMeshLink_set_biDirectional(MonoObject* self, ManagedBool value)
{
    Link(self).SetBiDirectional(FromManagedBool(value));
}
// The script's UpdatePositions is the native Rebuild; the names differ on purpose of the lookup,
// which goes by the string in the table.
void OffMeshLink_UpdatePositions(MonoObject* self)
{
    Link(self).Rebuild();
}
int OffMeshLink_get_navMeshLayer(MonoObject* self)
{
    return int(Link(self).GetNavMeshLayer());
}
// The layer is unsigned on the native side and int in scripts. The cast checks nothing, so -1 is
// handed on as 4294967295.
void OffMeshLink_set_navMeshLayer(MonoObject* self, int value)
{
    Link(self).SetNavMeshLayer(unsigned(value));
}
ManagedBool OffMeshLink_get_autoUpdatePositions(MonoObject* self)
{
    return ToManagedBool(Link(self).GetAutoUpdatePositions());
}
void OffMeshLink_set_autoUpdatePositions(MonoObject* self, ManagedBool value)
{
    Link(self).SetAutoUpdatePositions(FromManagedBool(value));
}
MonoObject* OffMeshLink_get_startTransform(MonoObject* self)
{
    return WrapperForObject(Link(self).GetStart());
}
MonoObject* OffMeshLink_get_endTransform(MonoObject* self)
{
    return WrapperForObject(Link(self).GetEnd());
}
// Assigns the start only when it differs from the stored one, so setting the same transform again
// does not reach SetStart.
void OffMeshLink_set_startTransform(MonoObject* self, MonoObject* value)
{
    OffMeshLink& link = Link(self);
    // Resolved as optional, unlike self: null is a valid value here and clears the start.
    Transform* start = ResolveOptional<Transform>(value);
    // Null counts as ID 0. With 42 stored, assigning null compares 0 with 42 and clears the start;
    // with 0 stored, assigning null changes nothing. Comparing IDs also spares looking up the
    // stored transform.
    if ((start != nullptr ? start->GetInstanceID() : 0) != link.GetStartInstanceID())
        link.SetStart(start);
}
// Works as the start setter does, with the end's own ID and setter.
void OffMeshLink_set_endTransform(MonoObject* self, MonoObject* value)
{
    OffMeshLink& link = Link(self);
    Transform* end = ResolveOptional<Transform>(value);
    if ((end != nullptr ? end->GetInstanceID() : 0) != link.GetEndInstanceID())
        link.SetEnd(end);
}
} // namespace

// Pairs each script method's full name with its native function. The string is what a call is
// matched by, so it must follow the script declaration exactly, while the C++ name is free. The
// last two entries go to a shared function that does nothing.
#define NAV_MESH_CALLS(CALL)                                                                              \
    CALL("MorvoEngine.NavMesh::INTERNAL_CALL_Raycast", NavMesh_INTERNAL_CALL_Raycast)                    \
    CALL("MorvoEngine.NavMesh::INTERNAL_CALL_CalculatePathInternal", NavMesh_INTERNAL_CALL_CalculatePathInternal) \
    CALL("MorvoEngine.NavMesh::INTERNAL_CALL_FindClosestEdge", NavMesh_INTERNAL_CALL_FindClosestEdge)    \
    CALL("MorvoEngine.NavMesh::INTERNAL_CALL_SamplePosition", NavMesh_INTERNAL_CALL_SamplePosition)      \
    CALL("MorvoEngine.NavMesh::SetLayerCost", NavMesh_SetLayerCost)                                      \
    CALL("MorvoEngine.NavMesh::GetLayerCost", NavMesh_GetLayerCost)                                      \
    CALL("MorvoEngine.NavMesh::GetNavMeshLayerFromName", NavMesh_GetNavMeshLayerFromName)                \
    CALL("MorvoEngine.NavMesh::TriangulateInternal", NavMesh_TriangulateInternal)                        \
    CALL("MorvoEngine.NavMesh::Triangulate", NavMesh_Triangulate)                                        \
    CALL("MorvoEngine.NavMesh::AddOffMeshLinks", NoOpBindings::DoesNothing)                              \
    CALL("MorvoEngine.NavMesh::RestoreNavMesh", NoOpBindings::DoesNothing)

#define OFF_MESH_LINK_DATA_CALLS(CALL) \
    CALL("MorvoEngine.OffMeshLinkData::GetOffMeshLinkInternal", OffMeshLinkData_GetOffMeshLinkInternal)

// One word makes both entries: activated gives the string "MorvoEngine.OffMeshLink::get_activated"
// and the function OffMeshLink_get_activated, and the same for set_. It therefore needs both
// functions to exist under exactly those names.
#define LINK_PROPERTY(CALL, name)                                             \
    CALL("MorvoEngine.OffMeshLink::get_" #name, OffMeshLink_get_##name)      \
    CALL("MorvoEngine.OffMeshLink::set_" #name, OffMeshLink_set_##name)

#define OFF_MESH_LINK_CALLS(CALL)                                                  \
    LINK_PROPERTY(CALL, activated)                                                 \
    CALL("MorvoEngine.OffMeshLink::get_occupied", OffMeshLink_get_occupied)        \
    LINK_PROPERTY(CALL, costOverride)                                              \
    LINK_PROPERTY(CALL, biDirectional)                                             \
    CALL("MorvoEngine.OffMeshLink::UpdatePositions", OffMeshLink_UpdatePositions)  \
    LINK_PROPERTY(CALL, navMeshLayer)                                              \
    LINK_PROPERTY(CALL, autoUpdatePositions)                                       \
    LINK_PROPERTY(CALL, startTransform)                                            \
    LINK_PROPERTY(CALL, endTransform)

namespace Bindings::Navigation
{
// The header declares a g_ table for each class listed in NavigationBindingClasses.inc, so these
// names must match that list letter for letter.
MORVO_DEFINE_BINDING_TABLE(g_NavMeshBindings, NAV_MESH_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_OffMeshLinkDataBindings, OFF_MESH_LINK_DATA_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_OffMeshLinkBindings, OFF_MESH_LINK_CALLS)
} // namespace Bindings::Navigation
