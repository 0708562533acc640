/*
 * Turns script directions into unit vectors and native query results into managed structs and
 * arrays. The casts call NormalizeQueryDirection first, then pass what they found to
 * StoreRaycastHit, directly for a single hit or through CreateRaycastHitArray for a list.
 * Colliders travel as instance IDs until ObjectOfInstance looks them up, just before their
 * wrappers are needed.
 */
#include "Runtime/Bindings/Modules/Physics/PhysicsQueryBindings.h"

#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/ScriptFieldTransfer.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cmath>
#include <cstddef>

namespace Bindings::Physics
{
namespace
{
constexpr float kMinimumDirectionLength = 1e-5f;

// ID 0 stands for no object and gives null without a lookup.
Object* ObjectOfInstance(std::int32_t instanceID)
{
    return instanceID != 0 ? InstanceIDToObject(instanceID) : nullptr;
}
} // namespace

bool NormalizeQueryDirection(const Vector3f& direction, Vector3f& unit)
{
    // The squares can overflow: a component of 1e20 makes the length infinite, and the check below
    // then rejects the direction.
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // NaN fails the comparison and so asks nothing either.
    if (!(length > kMinimumDirectionLength) || !std::isfinite(length))
        return false;
    // (3, 0, 4) has length 5 and gives (0.6, 0, 0.8). When the answer is false, unit is left
    // unwritten.
    unit = Vector3f(direction.x / length, direction.y / length, direction.z / length);
    return true;
}

void ClearRaycastHitCollider(ManagedRaycastHit* hit)
{
    StoreManagedReference(&hit->collider, nullptr);
}

void StoreRaycastHit(ManagedRaycastHit* target, const ColliderRaycastHit& hit)
{
    target->point = hit.point;
    target->normal = hit.normal;
    target->faceIndex = hit.faceIndex;
    target->distance = hit.distance;
    // The native textureCoordinate fills the field that is called barycentricCoordinate on the
    // managed side.
    target->barycentricCoordinate = hit.textureCoordinate;
    StoreManagedReference(&target->collider, WrapperForObject(ObjectOfInstance(hit.collider)));
}

MonoArray* CreateRaycastHitArray(const std::vector<ColliderRaycastHit>& hits)
{
    MonoClass* hitClass = EngineAssemblyClass("RaycastHit");
    if (hitClass == nullptr)
        return nullptr;
    const std::vector<ColliderRaycastHit> copied(hits);
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), hitClass, copied.size());
    if (array == nullptr)
        return nullptr;
    // The native layout is the managed one; an assembly that disagrees gets no values written.
    if (MONO(mono_class_array_element_size)(hitClass) != static_cast<std::int32_t>(sizeof(ManagedRaycastHit)))
        return array;
    for (std::size_t i = 0; i < copied.size(); ++i)
    {
        void* element = ManagedArrayElementAddress(array, static_cast<std::uint32_t>(i), sizeof(ManagedRaycastHit));
        StoreRaycastHit(static_cast<ManagedRaycastHit*>(element), copied[i]);
    }
    return array;
}

MonoArray* CreateColliderArray(const std::vector<std::int32_t>& colliderIDs)
{
    // A missing object stays in the list as null, so entry i still belongs to ID i.
    std::vector<Object*> colliders;
    colliders.reserve(colliderIDs.size());
    for (std::int32_t id : colliderIDs)
        colliders.push_back(ObjectOfInstance(id));
    return CreateManagedArrayOfObjects(colliders, ManagedClassForClassID(ClassID::Collider));
}
} // namespace Bindings::Physics
