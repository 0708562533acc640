// MorvoEngine.Collider2D and its kinds (circle, box, edge, polygon) and MorvoEngine.PhysicsMaterial2D:
// stored values read back, setters through the components' operations (which clamp and rebuild the
// fixtures), point lists crossing as Vector2 arrays, and materials made by scripts.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindingHelpers.h"
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindings.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

namespace
{
using namespace Bindings::Physics2D;

// ----- Collider2D -----

ManagedBool Collider2D_get_isTrigger(MonoObject* self)
{
    // Self is resolved as the base class Collider2D, so this one function serves the circle, box,
    // edge and polygon kinds alike. Booleans cross the boundary as ManagedBool and are converted
    // explicitly in both directions.
    return ToManagedBool(Self<Collider2D>(self).GetIsTrigger());
}
void Collider2D_set_isTrigger(MonoObject* self, ManagedBool value)
{
    Self<Collider2D>(self).SetTrigger(FromManagedBool(value));
}
// The body comes back directly as an object and only needs its wrapper, whereas the shared
// material is held as a reference and has to be looked up by instance ID first.
MonoObject* Collider2D_get_attachedRigidbody(MonoObject* self)
{
    return WrapperForObject(Self<Collider2D>(self).GetAttachedRigidbody());
}
int Collider2D_get_shapeCount(MonoObject* self)
{
    return Self<Collider2D>(self).GetShapeCount();
}
// The state crosses as a plain int, so the script side has to give the numbers the same meaning as
// the component does.
int Collider2D_get_errorState(MonoObject* self)
{
    return Self<Collider2D>(self).GetErrorState();
}
void Collider2D_INTERNAL_get_bounds(MonoObject* self, ScriptBounds* bounds)
{
    // Both fields of the caller's struct are filled in place; nothing is returned, so the script
    // must pass a ScriptBounds for the result.
    Self<Collider2D>(self).GetBounds(bounds->center, bounds->extents);
}
ManagedBool Collider2D_INTERNAL_CALL_OverlapPoint(MonoObject* self, const Vector2f* point)
{
    return ToManagedBool(Self<Collider2D>(self).OverlapPoint(*point));
}
MonoObject* Collider2D_get_sharedMaterial(MonoObject* self)
{
    // The counterpart of the setter, which stores nothing but an ID: the lookup is put off until
    // the material is read, and it names PhysicsMaterial2D as the class expected under that ID.
    const std::int32_t id = Self<Collider2D>(self).GetSharedMaterial().GetInstanceID();
    return WrapperForObject(InstanceIDToObjectOfClass(id, ClassID::PhysicsMaterial2D));
}
// Only referenced: the instance ID is stored without resolving the material (null gives 0).
void Collider2D_set_sharedMaterial(MonoObject* self, MonoObject* material)
{
    Collider2D& collider = Self<Collider2D>(self);
    collider.SetSharedMaterial(PPtr<PhysicsMaterial2D>(ManagedObjectToInstanceID(material)));
}

// ----- CircleCollider2D, BoxCollider2D -----

template <typename T>
void GetCenter(MonoObject* self, Vector2f* value)
{
    *value = Self<T>(self).GetCenter();
}
// Instantiated by the circle and box lists below. Another kind can reuse this pair if it offers
// GetCenter and SetCenter; without them the build fails where its list names the template.
template <typename T>
void SetCenter(MonoObject* self, const Vector2f* value)
{
    Self<T>(self).SetCenter(*value);
}
float CircleCollider2D_get_radius(MonoObject* self)
{
    return Self<CircleCollider2D>(self).GetRadius();
}
void CircleCollider2D_set_radius(MonoObject* self, float radius)
{
    // The radius is handed on exactly as the script gave it. Because clamping happens inside the
    // component, reading the radius back can give a different number from the one just set.
    Self<CircleCollider2D>(self).SetRadius(radius);
}
void BoxCollider2D_INTERNAL_get_size(MonoObject* self, Vector2f* value)
{
    *value = Self<BoxCollider2D>(self).GetSize();
}
void BoxCollider2D_INTERNAL_set_size(MonoObject* self, const Vector2f* value)
{
    // The size is read through the pointer during the call, so the caller's Vector2f only has to
    // live until this returns.
    Self<BoxCollider2D>(self).SetSize(*value);
}

// ----- EdgeCollider2D -----

void EdgeCollider2D_Reset(MonoObject* self)
{
    Self<EdgeCollider2D>(self).Reset();
}
int EdgeCollider2D_get_edgeCount(MonoObject* self)
{
    return Self<EdgeCollider2D>(self).GetEdgeCount();
}
int EdgeCollider2D_get_pointCount(MonoObject* self)
{
    return Self<EdgeCollider2D>(self).GetPointCount();
}
MonoArray* EdgeCollider2D_get_points(MonoObject* self)
{
    // The reference avoids copying the component's vector on the native side. The script receives
    // a newly made array on each call, so changing its elements does not move the edge; the array
    // has to be assigned back through set_points. Scripts reading points in a loop should keep the
    // array, as every read allocates.
    const std::vector<Vector2f>& points = Self<EdgeCollider2D>(self).GetPoints();
    return NewVector2Array(points.data(), int(points.size()));
}
// The array's elements are read in place: the component copies them before it rebuilds anything.
void EdgeCollider2D_set_points(MonoObject* self, MonoArray* points)
{
    EdgeCollider2D& collider = Self<EdgeCollider2D>(self);
    // A refusal by the component is logged and not raised, so the script carries on after the
    // assignment and has to look at the log, or read the points back, to notice it.
    if (!collider.SetPoints(Vector2ArrayData(points), Vector2ArrayCount(points)))
        ErrorString("Invalid points assigned to 2D edge collider.");
}

// ----- PolygonCollider2D -----

// More paths or sides than this are refused: a script's count would otherwise size one allocation.
constexpr int kMaximumPolygonPaths = 65536;
// Both limits are inclusive: 65536 is accepted and 65537 is refused. The error texts below spell
// the number out, so changing a constant means changing its message too.
constexpr int kMaximumPrimitiveSides = 65536;

// Shared by get_points and GetPath. It does no range check of its own, so the caller must already
// have shown that index names an existing path: get_points rules out a polygon without paths, and
// GetPath tests both ends. A path without points gives an array of length 0.
MonoArray* PathArray(const PolygonCollider2D& collider, int index)
{
    const Polygon2D::Path& path = collider.GetPolygon().GetPath(index);
    return NewVector2Array(path.data(), int(path.size()));
}
MonoArray* PolygonCollider2D_get_points(MonoObject* self)
{
    PolygonCollider2D& collider = Self<PolygonCollider2D>(self);
    // Path 0 does not exist in a polygon without paths, so it must not be asked for. The script
    // gets an empty array and not null, and can read its length without a test.
    if (collider.GetPathCount() == 0)
        return NewVector2Array(nullptr, 0);
    return PathArray(collider, 0);
}
void PolygonCollider2D_set_points(MonoObject* self, MonoArray* points)
{
    Self<PolygonCollider2D>(self).SetPoints(Vector2ArrayData(points), Vector2ArrayCount(points));
}
MonoArray* PolygonCollider2D_GetPath(MonoObject* self, int index)
{
    PolygonCollider2D& collider = Self<PolygonCollider2D>(self);
    // With two paths, index -1 raises here, 2 raises at the next test, and 0 and 1 go through. No
    // return follows either raise, so both rely on the exception leaving the function; otherwise
    // the bad index would go on to PathArray.
    if (index < 0)
        RaiseManagedArgumentException("Path %d does not exist; negative path index is invalid.", index);
    if (index >= collider.GetPathCount())
        RaiseManagedArgumentException("Path %d does not exist.", index);
    return PathArray(collider, index);
}
void PolygonCollider2D_SetPath(MonoObject* self, int index, MonoArray* points)
{
    // Tested before self is resolved, so a negative index raises without the component being
    // touched. GetPath resolves self first.
    if (index < 0)
        RaiseManagedArgumentException("Path %d does not exist; negative path index is invalid.", index);
    Self<PolygonCollider2D>(self).SetPath(index, Vector2ArrayData(points), Vector2ArrayCount(points));
}
int PolygonCollider2D_get_pathCount(MonoObject* self)
{
    return Self<PolygonCollider2D>(self).GetPathCount();
}
void PolygonCollider2D_set_pathCount(MonoObject* self, int count)
{
    PolygonCollider2D& collider = Self<PolygonCollider2D>(self);
    // The test comes before the component is changed, so a refused count leaves the present paths
    // as they were. This is logged and not raised, unlike a bad index in GetPath.
    if (count > kMaximumPolygonPaths)
    {
        ErrorString("Cannot give a 2D polygon collider more than 65536 paths.");
        return;
    }
    collider.SetPathCount(count);
}
int PolygonCollider2D_GetTotalPointCount(MonoObject* self)
{
    return Self<PolygonCollider2D>(self).GetTotalPointCount();
}
// The arguments are tested one after another and the first failure ends the call, so at most one
// message is logged. For example, 4 sides with scale (1, 0) passes the first test and stops at the
// scale test. A refused call leaves the existing polygon alone, because self is resolved only in
// the last line.
void PolygonCollider2D_INTERNAL_CALL_CreatePrimitive(MonoObject* self, int sides, const Vector2f* scale,
                                                     const Vector2f* offset)
{
    if (sides < 3)
    {
        ErrorString("Cannot create a 2D polygon primitive collider with less than two sides.");
        return;
    }
    // Written as a negated comparison so that NaN is refused as well: NaN > 0 is false, and the
    // negation makes it a failure, while a test for <= 0 would let it pass. One bad axis is
    // enough, so (2, -1) is refused.
    if (!(scale->x > 0.0f) || !(scale->y > 0.0f))
    {
        ErrorString("Cannot create a 2D polygon primitive collider with an axis scale less than or equal to zero.");
        return;
    }
    // This bounds the work asked of CreatePrimitive, which is reached only with 3 to 65536 sides
    // and both scale axes above zero.
    if (sides > kMaximumPrimitiveSides)
    {
        ErrorString("Cannot create a 2D polygon primitive collider with more than 65536 sides.");
        return;
    }
    Self<PolygonCollider2D>(self).CreatePrimitive(sides, *scale, *offset);
}

// ----- PhysicsMaterial2D -----

void PhysicsMaterial2D_Internal_Create(MonoObject* managed, MonoString* name)
{
    // Unlike the other calls here, this one gets a script object that has no native side yet, so
    // it takes the raw MonoObject and does not go through Self.
    Object* made = ProduceObject(ClassID::PhysicsMaterial2D, 0, kMemBaseObject, kCreateObjectDefault);
    auto* material = dynamic_cast<PhysicsMaterial2D*>(made);
    // A dynamic_cast of null gives null, so this single test covers both nothing having been
    // produced and an object of another class. Only in the second case is there something to
    // destroy, since no one else has been given the object.
    if (material == nullptr)
    {
        if (made != nullptr)
            DestroyObjectImmediate(made);
        return;
    }
    // Reset and AwakeAfterLoad are called by hand on the new material, in that order, before it
    // gets its name. The wrapper is tied last, so the script object is never bound to a material
    // that has not been through these steps.
    material->Reset();
    material->AwakeAfterLoad(0);
    // The converted string is a temporary that lives until the end of this statement, so the
    // pointer from c_str is good only for the duration of SetName.
    material->SetName(EngineStringFromManaged(name).c_str());
    if (managed != nullptr)
        CreateManagedWrapper(managed, material);
}
float PhysicsMaterial2D_get_bounciness(MonoObject* self)
{
    return Self<PhysicsMaterial2D>(self).GetBounciness();
}
void PhysicsMaterial2D_set_bounciness(MonoObject* self, float value)
{
    // No range is tested here; the number reaches the material as the script passed it, as with
    // friction below.
    Self<PhysicsMaterial2D>(self).SetBounciness(value);
}
float PhysicsMaterial2D_get_friction(MonoObject* self)
{
    return Self<PhysicsMaterial2D>(self).GetFriction();
}
void PhysicsMaterial2D_set_friction(MonoObject* self, float value)
{
    Self<PhysicsMaterial2D>(self).SetFriction(value);
}
} // namespace

// Each list takes a macro as its parameter and applies it to every pair of script name and
// function, so the table definition at the end decides what a row becomes. The names are plain
// strings: a misspelt one still compiles. A new binding needs a row here, as its function is
// otherwise out of reach in the unnamed namespace.
#define COLLIDER2D_CALLS(CALL)                                                                        \
    CALL("MorvoEngine.Collider2D::get_isTrigger", Collider2D_get_isTrigger)                          \
    CALL("MorvoEngine.Collider2D::set_isTrigger", Collider2D_set_isTrigger)                          \
    CALL("MorvoEngine.Collider2D::get_attachedRigidbody", Collider2D_get_attachedRigidbody)          \
    CALL("MorvoEngine.Collider2D::get_shapeCount", Collider2D_get_shapeCount)                        \
    CALL("MorvoEngine.Collider2D::INTERNAL_get_bounds", Collider2D_INTERNAL_get_bounds)              \
    CALL("MorvoEngine.Collider2D::get_errorState", Collider2D_get_errorState)                        \
    CALL("MorvoEngine.Collider2D::INTERNAL_CALL_OverlapPoint", Collider2D_INTERNAL_CALL_OverlapPoint) \
    CALL("MorvoEngine.Collider2D::get_sharedMaterial", Collider2D_get_sharedMaterial)                \
    CALL("MorvoEngine.Collider2D::set_sharedMaterial", Collider2D_set_sharedMaterial)

// Naming GetCenter<CircleCollider2D> is what instantiates the template. A single template argument
// can stand bare in a row because it brings no comma into the macro's arguments.
#define CIRCLE_COLLIDER2D_CALLS(CALL)                                                                 \
    CALL("MorvoEngine.CircleCollider2D::INTERNAL_get_center", GetCenter<CircleCollider2D>)           \
    CALL("MorvoEngine.CircleCollider2D::INTERNAL_set_center", SetCenter<CircleCollider2D>)           \
    CALL("MorvoEngine.CircleCollider2D::get_radius", CircleCollider2D_get_radius)                    \
    CALL("MorvoEngine.CircleCollider2D::set_radius", CircleCollider2D_set_radius)

#define BOX_COLLIDER2D_CALLS(CALL)                                                                    \
    CALL("MorvoEngine.BoxCollider2D::INTERNAL_get_center", GetCenter<BoxCollider2D>)                 \
    CALL("MorvoEngine.BoxCollider2D::INTERNAL_set_center", SetCenter<BoxCollider2D>)                 \
    CALL("MorvoEngine.BoxCollider2D::INTERNAL_get_size", BoxCollider2D_INTERNAL_get_size)            \
    CALL("MorvoEngine.BoxCollider2D::INTERNAL_set_size", BoxCollider2D_INTERNAL_set_size)

#define EDGE_COLLIDER2D_CALLS(CALL)                                                                   \
    CALL("MorvoEngine.EdgeCollider2D::Reset", EdgeCollider2D_Reset)                                  \
    CALL("MorvoEngine.EdgeCollider2D::get_edgeCount", EdgeCollider2D_get_edgeCount)                  \
    CALL("MorvoEngine.EdgeCollider2D::get_pointCount", EdgeCollider2D_get_pointCount)                \
    CALL("MorvoEngine.EdgeCollider2D::get_points", EdgeCollider2D_get_points)                        \
    CALL("MorvoEngine.EdgeCollider2D::set_points", EdgeCollider2D_set_points)

#define POLYGON_COLLIDER2D_CALLS(CALL)                                                                \
    CALL("MorvoEngine.PolygonCollider2D::get_points", PolygonCollider2D_get_points)                  \
    CALL("MorvoEngine.PolygonCollider2D::set_points", PolygonCollider2D_set_points)                  \
    CALL("MorvoEngine.PolygonCollider2D::GetPath", PolygonCollider2D_GetPath)                        \
    CALL("MorvoEngine.PolygonCollider2D::SetPath", PolygonCollider2D_SetPath)                        \
    CALL("MorvoEngine.PolygonCollider2D::get_pathCount", PolygonCollider2D_get_pathCount)            \
    CALL("MorvoEngine.PolygonCollider2D::set_pathCount", PolygonCollider2D_set_pathCount)            \
    CALL("MorvoEngine.PolygonCollider2D::GetTotalPointCount", PolygonCollider2D_GetTotalPointCount)  \
    CALL("MorvoEngine.PolygonCollider2D::INTERNAL_CALL_CreatePrimitive", PolygonCollider2D_INTERNAL_CALL_CreatePrimitive)

#define PHYSICS_MATERIAL2D_CALLS(CALL)                                                                \
    CALL("MorvoEngine.PhysicsMaterial2D::Internal_Create", PhysicsMaterial2D_Internal_Create)        \
    CALL("MorvoEngine.PhysicsMaterial2D::get_bounciness", PhysicsMaterial2D_get_bounciness)          \
    CALL("MorvoEngine.PhysicsMaterial2D::set_bounciness", PhysicsMaterial2D_set_bounciness)          \
    CALL("MorvoEngine.PhysicsMaterial2D::get_friction", PhysicsMaterial2D_get_friction)              \
    CALL("MorvoEngine.PhysicsMaterial2D::set_friction", PhysicsMaterial2D_set_friction)

namespace Bindings::Physics2D
{
// One table per script class. The tables sit outside the unnamed namespace, so they are what other
// sources can refer to, while the functions stay private to this one.
MORVO_DEFINE_BINDING_TABLE(g_Collider2DBindings, COLLIDER2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_CircleCollider2DBindings, CIRCLE_COLLIDER2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_BoxCollider2DBindings, BOX_COLLIDER2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_EdgeCollider2DBindings, EDGE_COLLIDER2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_PolygonCollider2DBindings, POLYGON_COLLIDER2D_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_PhysicsMaterial2DBindings, PHYSICS_MATERIAL2D_CALLS)
} // namespace Bindings::Physics2D
