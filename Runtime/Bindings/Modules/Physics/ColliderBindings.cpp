// MorvoEngine.Collider and its kinds (box, sphere, mesh, capsule, ray, wheel) and
// MorvoEngine.PhysicMaterial: stored values read back, setters through the components' operations,
// the collider's own material copy, its bounds and a ray cast against it alone, the wheel's contact.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/ComponentAccessors.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsBindings.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsQueryBindings.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/WheelCollider.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{
using namespace ComponentAccessors;

// An out argument may live inside a managed object or array: references go through the
// collector's write barrier.
void StoreReference(MonoObject** slot, MonoObject* value)
{
    // Mono's generational collector has to be told when a pointer is written into an older object.
    // A plain assignment could leave a young wrapper, reachable only through this slot, to be
    // collected or moved unnoticed. The barrier call performs the store itself, so no separate
    // write is needed.
    MONO(mono_gc_wbarrier_generic_store)(slot, value);
}

// A reference argument stored by instance ID: a live object of another class is never stored.
std::int32_t ReferenceID(MonoObject* managed, int classID)
{
    // The ID is read off the object that the class-checked lookup returns, not off the wrapper.
    // Joint_set_connectedBody works the other way round: it starts from the wrapper's own ID.
    return InstanceIDOf(ManagedToObjectOfClass(managed, classID));
}

// ----- Collider -----

MonoObject* Collider_get_attachedRigidbody(MonoObject* self)
{
    // The body is whatever the collider reports through GetRigidbody, handed to script as its
    // wrapper; there is no setter for it in the call list.
    return WrapperForObject(Self<Collider>(self).GetRigidbody());
}
// The stored reference is only an ID, so it is resolved on each read, and as a PhysicMaterial.
// This path never asks for an instance copy, which is what sets it apart from
// Collider_get_material.
MonoObject* Collider_get_sharedMaterial(MonoObject* self)
{
    const std::int32_t id = Self<Collider>(self).GetMaterialReference().GetInstanceID();
    return WrapperForObject(InstanceIDToObjectOfClass(id, ClassID::PhysicMaterial));
}
// The call list binds both set_material and set_sharedMaterial to this function. Assigning either
// property therefore stores a reference to the very material given; no copy is made here.
void Collider_set_sharedMaterial(MonoObject* self, MonoObject* material)
{
    Collider& collider = Self<Collider>(self);
    // The component receives an ID wrapped in a PPtr, not a raw pointer, so it does not depend on
    // the material's address.
    collider.SetMaterial(PPtr<PhysicMaterial>(ReferenceID(material, ClassID::PhysicMaterial)));
}
// Goes through GetMaterialInstance, not GetMaterialReference, so what script edits through this
// property is the collider's own copy and not the material shared with other colliders.
MonoObject* Collider_get_material(MonoObject* self)
{
    return WrapperForObject(Self<Collider>(self).GetMaterialInstance());
}

// Bounds as the managed value type lays them out: centre, then extents.
struct ScriptBounds
{
    Vector3f center;
    Vector3f extents;
};
// GetBounds writes straight through a pointer to the script's value, so the two vectors must be 12
// bytes each with no padding between them. The check catches a change of size, but not a swap of
// centre and extents.
static_assert(sizeof(ScriptBounds) == 24, "six floats");
// Both halves are written in place in the caller's struct, with no temporary between the collider
// and script memory.
void Collider_INTERNAL_get_bounds(MonoObject* self, ScriptBounds* bounds)
{
    Self<Collider>(self).GetBounds(bounds->center, bounds->extents);
}
void Collider_INTERNAL_CALL_ClosestPointOnBounds(MonoObject* self, const Vector3f* position, Vector3f* result)
{
    *result = Vector3f(0.0f, 0.0f, 0.0f);
    Collider& collider = Self<Collider>(self);
    // ClosestPointOnBounds also yields the squared distance and needs somewhere to put it. The
    // managed call returns only the point, so the number is dropped.
    float distanceSquared = 0.0f;
    collider.ClosestPointOnBounds(*position, *result, distanceSquared);
}

// Ray as script passes it: origin, then direction. The direction may have any length here; the ray
// cast below makes it a unit vector before use.
struct ScriptRay
{
    Vector3f origin;
    Vector3f direction;
};

// One infinite or NaN component is enough to fail: (1, 0, 2) passes, (1, infinity, 2) does not.
// The ray cast applies it to the origin.
bool FiniteVector(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The kit takes unit directions only: a direction that cannot be made one, or a ray or distance
// that is not a number, hits nothing. The hit names the collider by its wrapper, the very object
// the call was made on.
ManagedBool Collider_INTERNAL_CALL_Internal_Raycast(MonoObject* self, const ScriptRay* ray,
                                                    Bindings::Physics::ManagedRaycastHit* hit, float distance)
{
    // Runs before every check, so that a call returning false cannot leave a collider from an
    // earlier hit in a struct the script reuses.
    Bindings::Physics::ClearRaycastHitCollider(hit);
    Collider& collider = Self<Collider>(self);
    PhysicsRay kitRay;
    // The distance is tested only for NaN, so infinity is let through and means a ray without an
    // end. The normalisation comes last because it also fills kitRay.direction; the || chain skips
    // it once an earlier test has failed.
    if (!FiniteVector(ray->origin) || std::isnan(distance) ||
        !Bindings::Physics::NormalizeQueryDirection(ray->direction, kitRay.direction))
        return ToManagedBool(false);
    // Completes the kit ray: the direction was already written by the normalisation in the
    // condition above, and the origin is copied once it is known to be finite.
    kitRay.origin = ray->origin;
    // The result is gathered in a native struct first. On a miss nothing from it reaches the
    // script's hit, which was touched only by the clearing step.
    ColliderRaycastHit found;
    if (!collider.Raycast(kitRay, distance, found))
        return ToManagedBool(false);
    // Turns the native result into the managed layout. It must follow the clearing at the top,
    // which would otherwise wipe the collider stored here.
    Bindings::Physics::StoreRaycastHit(hit, found);
    return ToManagedBool(true);
}

// ----- MeshCollider -----

MonoObject* MeshCollider_get_sharedMesh(MonoObject* self)
{
    // As with the shared material, the collider keeps an ID, and the mesh is looked up again on
    // every read.
    const std::int32_t id = Self<MeshCollider>(self).GetSharedMesh().GetInstanceID();
    return WrapperForObject(InstanceIDToObjectOfClass(id, ClassID::Mesh));
}
void MeshCollider_set_sharedMesh(MonoObject* self, MonoObject* mesh)
{
    MeshCollider& collider = Self<MeshCollider>(self);
    // The argument passes the class check in ReferenceID before it becomes a PPtr, so an object
    // that is not a Mesh does not get its ID stored under that type.
    collider.SetSharedMesh(PPtr<Mesh>(ReferenceID(mesh, ClassID::Mesh)));
}

// ----- WheelCollider -----

static_assert(sizeof(JointSpring) == 12, "three floats");
// This struct and JointSpring cross between script and component as whole values in the wheel's
// call list, so their sizes must equal the managed ones: 3 floats of 4 bytes make 12, 5 make 20.
static_assert(sizeof(WheelFrictionCurve) == 20, "five floats");

// The managed WheelHit: fifteen numbers, then the touched collider's wrapper.
struct ScriptWheelHit
{
    // One flat array stands for all the numeric fields because they are copied as a single block.
    // Their order is therefore the order in WheelHit, and must match the managed struct's.
    float numbers[15];
    // A pointer here, where WheelHit holds an instance ID. With 8-byte pointers it sits at offset
    // 64, after 60 bytes of numbers and 4 of padding, while the ID sits at 60; that is why the two
    // structs cannot be copied whole.
    MonoObject* collider;
};
// Guards the memcpy below: a field added to WheelHit ahead of the collider stops the build here
// and does not silently shift the copied data. It cannot notice two numbers trading places.
static_assert(offsetof(WheelHit, collider) == 15 * sizeof(float), "fifteen numbers before the collider");

// The hit is filled in two parts, since the numbers can be copied as bytes while the collider has
// to be turned from an ID into a wrapper.
ManagedBool WheelCollider_GetGroundHit(MonoObject* self, ScriptWheelHit* hit)
{
    WheelHit found;
    // Without a contact the function leaves before touching the script's struct, which keeps its
    // earlier contents. The ray cast above differs in clearing the collider first, so callers here
    // must go by the returned flag.
    if (!Self<WheelCollider>(self).GetGroundHit(found))
        return ToManagedBool(false);
    // The length is that of the destination array, 15 * 4 = 60 bytes, so the copy stops just short
    // of the collider's ID.
    std::memcpy(hit->numbers, &found, sizeof(hit->numbers));
    // The ID is resolved as a Collider, then its wrapper is stored through the write barrier,
    // because the script's struct may be a field of a heap object.
    StoreReference(&hit->collider, WrapperForObject(InstanceIDToObjectOfClass(found.collider, ClassID::Collider)));
    return ToManagedBool(true);
}

// ----- PhysicMaterial -----

void PhysicMaterial_Internal_CreateDynamicsMaterial(MonoObject* managed, MonoString* name)
{
    // The factory returns a plain Object pointer, so the cast on the next line both recovers the
    // type and confirms that the right class was made.
    Object* made = ProduceObject(ClassID::PhysicMaterial, 0, kMemBaseObject, kCreateObjectDefault);
    auto* material = dynamic_cast<PhysicMaterial*>(made);
    if (material == nullptr)
    {
        // Reached with an object only if it was made but is not a PhysicMaterial. Nothing else
        // refers to it, so it is destroyed here; otherwise it would stay behind without an owner.
        if (made != nullptr)
            DestroyObjectImmediate(made);
        // The managed object is left without a native material in this case, as the wrapper link
        // is made only at the end.
        return;
    }
    // Order matters: the fields are reset before the material is woken, the name is set on the
    // woken material, and the managed object is linked last, once the material is complete.
    material->Reset();
    material->AwakeAfterLoad(0);
    // Conversion and use stay in one statement, because a string returned by value lives only
    // until its end and c_str() would dangle after that.
    material->SetName(EngineStringFromManaged(name).c_str());
    if (managed != nullptr)
        CreateManagedWrapper(managed, material);
}

// The field is chosen at compile time by a pointer to member, so each property gets a function of
// its own that takes only self, the shape the table needs. MaterialFloat<&Fields::bounciness>
// reads bounciness and nothing else.
template <float PhysicMaterialRules::Fields::*Field>
float MaterialFloat(MonoObject* self)
{
    return Self<PhysicMaterial>(self).GetFields().*Field;
}
// Written by hand because the vector is read from the material's field block, so there is no
// accessor of its own to give to GetValue.
void PhysicMaterial_INTERNAL_get_frictionDirection2(MonoObject* self, Vector3f* value)
{
    *value = Self<PhysicMaterial>(self).GetFields().frictionDirection2;
}
void PhysicMaterial_INTERNAL_set_frictionDirection2(MonoObject* self, const Vector3f* value)
{
    // Writes go through the material's setter and not into the fields, so that the component's own
    // operation sees the change.
    Self<PhysicMaterial>(self).SetFrictionDirection2(*value);
}
} // namespace

// Each list is a macro that takes another macro: CALL receives a managed method name and the
// native function for it. The names are matched as text, so a typo compiles. Template functions
// stand in parentheses because the preprocessor would otherwise split them at the commas between
// their arguments.
#define COLLIDER_CALLS(CALL)                                                                                         \
    CALL("MorvoEngine.Collider::get_enabled", (GetBool<Collider, &Collider::GetEnabled>))                           \
    CALL("MorvoEngine.Collider::set_enabled", (SetBool<Collider, &Collider::SetEnabled>))                           \
    CALL("MorvoEngine.Collider::get_attachedRigidbody", Collider_get_attachedRigidbody)                             \
    CALL("MorvoEngine.Collider::get_isTrigger", (GetBool<Collider, &Collider::GetIsTrigger>))                       \
    CALL("MorvoEngine.Collider::set_isTrigger", (SetBool<Collider, &Collider::SetIsTrigger>))                       \
    CALL("MorvoEngine.Collider::get_material", Collider_get_material)                                               \
    CALL("MorvoEngine.Collider::set_material", Collider_set_sharedMaterial)                                         \
    CALL("MorvoEngine.Collider::get_sharedMaterial", Collider_get_sharedMaterial)                                   \
    CALL("MorvoEngine.Collider::set_sharedMaterial", Collider_set_sharedMaterial)                                   \
    CALL("MorvoEngine.Collider::INTERNAL_get_bounds", Collider_INTERNAL_get_bounds)                                 \
    CALL("MorvoEngine.Collider::INTERNAL_CALL_ClosestPointOnBounds", Collider_INTERNAL_CALL_ClosestPointOnBounds)   \
    CALL("MorvoEngine.Collider::INTERNAL_CALL_Internal_Raycast", Collider_INTERNAL_CALL_Internal_Raycast)

// Vectors travel by pointer under INTERNAL_ names, while single numbers and flags in the other
// lists travel by value under plain get_ and set_ names.
#define BOX_COLLIDER_CALLS(CALL)                                                                                     \
    CALL("MorvoEngine.BoxCollider::INTERNAL_get_center", (GetValue<BoxCollider, Vector3f, &BoxCollider::GetCenter>)) \
    CALL("MorvoEngine.BoxCollider::INTERNAL_set_center", (SetValue<BoxCollider, Vector3f, &BoxCollider::SetCenter>)) \
    CALL("MorvoEngine.BoxCollider::INTERNAL_get_size", (GetValue<BoxCollider, Vector3f, &BoxCollider::GetSize>))     \
    CALL("MorvoEngine.BoxCollider::INTERNAL_set_size", (SetValue<BoxCollider, Vector3f, &BoxCollider::SetSize>))

// Mixes both forms: the centre goes by pointer through GetValue and SetValue, the radius by value
// through GetFloat and SetFloat.
#define SPHERE_COLLIDER_CALLS(CALL)                                                                                  \
    CALL("MorvoEngine.SphereCollider::INTERNAL_get_center",                                                         \
         (GetValue<SphereCollider, Vector3f, &SphereCollider::GetCenter>))                                          \
    CALL("MorvoEngine.SphereCollider::INTERNAL_set_center",                                                         \
         (SetValue<SphereCollider, Vector3f, &SphereCollider::SetCenter>))                                          \
    CALL("MorvoEngine.SphereCollider::get_radius", (GetFloat<SphereCollider, &SphereCollider::GetRadius>))          \
    CALL("MorvoEngine.SphereCollider::set_radius", (SetFloat<SphereCollider, &SphereCollider::SetRadius>))

// Only the mesh needs functions of its own, as a reference must be translated between wrapper and
// ID; the flags use the shared templates.
#define MESH_COLLIDER_CALLS(CALL)                                                                                    \
    CALL("MorvoEngine.MeshCollider::get_sharedMesh", MeshCollider_get_sharedMesh)                                   \
    CALL("MorvoEngine.MeshCollider::set_sharedMesh", MeshCollider_set_sharedMesh)                                   \
    CALL("MorvoEngine.MeshCollider::get_convex", (GetBool<MeshCollider, &MeshCollider::GetConvex>))                 \
    CALL("MorvoEngine.MeshCollider::set_convex", (SetBool<MeshCollider, &MeshCollider::SetConvex>))                 \
    CALL("MorvoEngine.MeshCollider::get_smoothSphereCollisions",                                                    \
         (GetBool<MeshCollider, &MeshCollider::GetSmoothSphereCollisions>))                                         \
    CALL("MorvoEngine.MeshCollider::set_smoothSphereCollisions",                                                    \
         (SetBool<MeshCollider, &MeshCollider::SetSmoothSphereCollisions>))

// The direction is a plain int handed on to SetDirection; this layer applies no range of its own.
#define CAPSULE_COLLIDER_CALLS(CALL)                                                                                 \
    CALL("MorvoEngine.CapsuleCollider::INTERNAL_get_center",                                                        \
         (GetValue<CapsuleCollider, Vector3f, &CapsuleCollider::GetCenter>))                                        \
    CALL("MorvoEngine.CapsuleCollider::INTERNAL_set_center",                                                        \
         (SetValue<CapsuleCollider, Vector3f, &CapsuleCollider::SetCenter>))                                        \
    CALL("MorvoEngine.CapsuleCollider::get_radius", (GetFloat<CapsuleCollider, &CapsuleCollider::GetRadius>))       \
    CALL("MorvoEngine.CapsuleCollider::set_radius", (SetFloat<CapsuleCollider, &CapsuleCollider::SetRadius>))       \
    CALL("MorvoEngine.CapsuleCollider::get_height", (GetFloat<CapsuleCollider, &CapsuleCollider::GetHeight>))       \
    CALL("MorvoEngine.CapsuleCollider::set_height", (SetFloat<CapsuleCollider, &CapsuleCollider::SetHeight>))       \
    CALL("MorvoEngine.CapsuleCollider::get_direction", (GetInt<CapsuleCollider, &CapsuleCollider::GetDirection>))   \
    CALL("MorvoEngine.CapsuleCollider::set_direction", (SetInt<CapsuleCollider, &CapsuleCollider::SetDirection>))

#define RAYCAST_COLLIDER_CALLS(CALL)                                                                                 \
    CALL("MorvoEngine.RaycastCollider::INTERNAL_get_center",                                                        \
         (GetValue<RaycastCollider, Vector3f, &RaycastCollider::GetCenter>))                                        \
    CALL("MorvoEngine.RaycastCollider::INTERNAL_set_center",                                                        \
         (SetValue<RaycastCollider, Vector3f, &RaycastCollider::SetCenter>))                                        \
    CALL("MorvoEngine.RaycastCollider::get_length", (GetFloat<RaycastCollider, &RaycastCollider::GetLength>))       \
    CALL("MorvoEngine.RaycastCollider::set_length", (SetFloat<RaycastCollider, &RaycastCollider::SetLength>))

// Takes the property name in both spellings because the preprocessor cannot change case: radius,
// Radius gives "get_radius" bound to GetRadius and "set_radius" bound to SetRadius.
#define WHEEL_CALL_FLOAT(CALL, name, Name)                                                                           \
    CALL("MorvoEngine.WheelCollider::get_" #name, (GetFloat<WheelCollider, &WheelCollider::Get##Name>))             \
    CALL("MorvoEngine.WheelCollider::set_" #name, (SetFloat<WheelCollider, &WheelCollider::Set##Name>))
// The same pairing for values passed by pointer. Type must be exactly what the getter and setter
// work with, since it is also the layout script sees.
#define WHEEL_CALL_VALUE(CALL, name, Name, Type)                                                                     \
    CALL("MorvoEngine.WheelCollider::INTERNAL_get_" #name, (GetValue<WheelCollider, Type, &WheelCollider::Get##Name>)) \
    CALL("MorvoEngine.WheelCollider::INTERNAL_set_" #name, (SetValue<WheelCollider, Type, &WheelCollider::Set##Name>))
// The last three calls have no setter: they report the wheel's contact and speed. The spring and
// friction rows copy whole structs and rely on the size checks above.
#define WHEEL_COLLIDER_CALLS(CALL)                                                                                   \
    WHEEL_CALL_VALUE(CALL, center, Center, Vector3f)                                                                 \
    WHEEL_CALL_FLOAT(CALL, radius, Radius)                                                                           \
    WHEEL_CALL_FLOAT(CALL, suspensionDistance, SuspensionDistance)                                                   \
    WHEEL_CALL_VALUE(CALL, suspensionSpring, SuspensionSpring, JointSpring)                                          \
    WHEEL_CALL_FLOAT(CALL, mass, Mass)                                                                               \
    WHEEL_CALL_VALUE(CALL, forwardFriction, ForwardFriction, WheelFrictionCurve)                                     \
    WHEEL_CALL_VALUE(CALL, sidewaysFriction, SidewaysFriction, WheelFrictionCurve)                                   \
    WHEEL_CALL_FLOAT(CALL, motorTorque, MotorTorque)                                                                 \
    WHEEL_CALL_FLOAT(CALL, brakeTorque, BrakeTorque)                                                                 \
    WHEEL_CALL_FLOAT(CALL, steerAngle, SteerAngle)                                                                   \
    CALL("MorvoEngine.WheelCollider::get_isGrounded", (GetBool<WheelCollider, &WheelCollider::IsGrounded>))         \
    CALL("MorvoEngine.WheelCollider::GetGroundHit", WheelCollider_GetGroundHit)                                     \
    CALL("MorvoEngine.WheelCollider::get_rpm", (GetFloat<WheelCollider, &WheelCollider::GetRpm>))

// The lower-case name does double duty, as the script property and as the member of Fields to
// read, so renaming either breaks the pair. The getter needs no parentheses, having a single
// template argument.
#define MATERIAL_CALL_FLOAT(CALL, name, Name)                                                                        \
    CALL("MorvoEngine.PhysicMaterial::get_" #name, MaterialFloat<&PhysicMaterialRules::Fields::name>)               \
    CALL("MorvoEngine.PhysicMaterial::set_" #name, (SetFloat<PhysicMaterial, &PhysicMaterial::Set##Name>))
// The two combine modes are read through their own getters as ints, unlike the floats, which come
// straight from the field block.
#define PHYSIC_MATERIAL_CALLS(CALL)                                                                                  \
    CALL("MorvoEngine.PhysicMaterial::Internal_CreateDynamicsMaterial", PhysicMaterial_Internal_CreateDynamicsMaterial) \
    MATERIAL_CALL_FLOAT(CALL, dynamicFriction, DynamicFriction)                                                      \
    MATERIAL_CALL_FLOAT(CALL, staticFriction, StaticFriction)                                                        \
    MATERIAL_CALL_FLOAT(CALL, bounciness, Bounciness)                                                                \
    MATERIAL_CALL_FLOAT(CALL, dynamicFriction2, DynamicFriction2)                                                    \
    MATERIAL_CALL_FLOAT(CALL, staticFriction2, StaticFriction2)                                                      \
    CALL("MorvoEngine.PhysicMaterial::INTERNAL_get_frictionDirection2", PhysicMaterial_INTERNAL_get_frictionDirection2) \
    CALL("MorvoEngine.PhysicMaterial::INTERNAL_set_frictionDirection2", PhysicMaterial_INTERNAL_set_frictionDirection2) \
    CALL("MorvoEngine.PhysicMaterial::get_frictionCombine",                                                         \
         (GetInt<PhysicMaterial, &PhysicMaterial::GetFrictionCombine>))                                             \
    CALL("MorvoEngine.PhysicMaterial::set_frictionCombine",                                                         \
         (SetInt<PhysicMaterial, &PhysicMaterial::SetFrictionCombine>))                                             \
    CALL("MorvoEngine.PhysicMaterial::get_bounceCombine", (GetInt<PhysicMaterial, &PhysicMaterial::GetBounceCombine>)) \
    CALL("MorvoEngine.PhysicMaterial::set_bounceCombine", (SetInt<PhysicMaterial, &PhysicMaterial::SetBounceCombine>))

namespace Bindings::Physics
{
// Each line expands one list into a table by supplying the CALL it expects. The functions
// themselves are local to this file, so the tables are the way to reach them from outside; a new
// list does nothing until it has a line here.
MORVO_DEFINE_BINDING_TABLE(g_ColliderBindings, COLLIDER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_BoxColliderBindings, BOX_COLLIDER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_SphereColliderBindings, SPHERE_COLLIDER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_MeshColliderBindings, MESH_COLLIDER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_CapsuleColliderBindings, CAPSULE_COLLIDER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_RaycastColliderBindings, RAYCAST_COLLIDER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_WheelColliderBindings, WHEEL_COLLIDER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_PhysicMaterialBindings, PHYSIC_MATERIAL_CALLS)
} // namespace Bindings::Physics
