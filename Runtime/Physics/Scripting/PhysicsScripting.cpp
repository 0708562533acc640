/*
 * Builds the managed objects that scripts receive for collisions and controller hits. Install
 * hands two factory functions to the physics module, which can then produce these objects through
 * plain function pointers. Each factory looks up its managed class, allocates an instance and
 * copies the native record into it field by field, turning instance ids into script wrappers on
 * the way. A null result means that a class or the object itself could not be obtained.
 */
#include "Runtime/Physics/Scripting/PhysicsScripting.h"

#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Physics/PhysicsReports.h"

#include <cstring>

namespace PhysicsScripting
{
namespace
{
// Records name objects by instance id, and 0 stands for no object, so it yields null without a
// lookup.
Object* ObjectOf(std::int32_t instanceID)
{
    return instanceID != 0 ? InstanceIDToObject(instanceID) : nullptr;
}

// Both classes are required before anything is allocated, since the contact array needs
// ContactPoint as its element type.
void* MakeCollision(const CollisionRecord& record)
{
    MonoClass* collisionClass = GetEngineClassOptional("Collision", true);
    MonoClass* contactClass = GetEngineClassOptional("ContactPoint", true);
    if (collisionClass == nullptr || contactClass == nullptr)
        return nullptr;
    MonoDomain* domain = MONO(mono_domain_get)();
    // The view is resolved for the side stored in the record, so "other" below means the opposite
    // party of the script that receives the object.
    const CollisionView view = ViewForSide(record, record.side);

    MonoObject* collision = MONO(mono_object_new)(domain, collisionClass);
    if (collision == nullptr)
        return nullptr;
    MonoObject* body = WrapperForObject(ObjectOf(view.otherBody));
    MonoObject* collider = WrapperForObject(ObjectOf(view.otherCollider));
    // Mono's field setter wants the address of a value but the object pointer itself for a
    // reference. Vectors and counts are therefore copied to locals and passed by address, while
    // the wrappers are passed directly.
    Vector3f relativeVelocity = view.relativeVelocity;
    std::int32_t contactCount = static_cast<std::int32_t>(view.contacts.size());
    MONO(mono_field_set_value)(collision, FindManagedField(collisionClass, "m_Rigidbody"), body);
    MONO(mono_field_set_value)(collision, FindManagedField(collisionClass, "m_Collider"), collider);
    MONO(mono_field_set_value)(collision, FindManagedField(collisionClass, "m_RelativeVelocity"), &relativeVelocity);
    MONO(mono_field_set_value)(collision, FindManagedField(collisionClass, "contactCount"), &contactCount);

    MonoArray* contacts = MONO(mono_array_new)(domain, contactClass, view.contacts.size());
    if (contacts != nullptr)
    {
        MonoClassField* point = FindManagedField(contactClass, "m_Point");
        MonoClassField* normal = FindManagedField(contactClass, "m_Normal");
        MonoClassField* thisCollider = FindManagedField(contactClass, "m_ThisCollider");
        MonoClassField* otherCollider = FindManagedField(contactClass, "m_OtherCollider");
        // The elements are structs laid out inline in the array, so their addresses are computed
        // from the element size and the fields are written in place, without boxing a ContactPoint
        // per contact.
        const int elementSize = MONO(mono_class_array_element_size)(contactClass);
        for (std::size_t i = 0; i < view.contacts.size(); ++i)
        {
            const CollisionView::Contact& contact = view.contacts[i];
            char* element = MONO(mono_array_addr_with_size)(contacts, elementSize, i);
            StoreManagedValue(element, point, &contact.point, sizeof(Vector3f));
            StoreManagedValue(element, normal, &contact.normal, sizeof(Vector3f));
            StoreManagedReference(element, thisCollider, WrapperForObject(ObjectOf(contact.thisCollider)));
            StoreManagedReference(element, otherCollider, WrapperForObject(ObjectOf(contact.otherCollider)));
        }
        // The array is attached after it has been filled. If it could not be allocated, this is
        // skipped and m_Contacts keeps the null of a new object.
        MONO(mono_field_set_value)(collision, FindManagedField(collisionClass, "m_Contacts"), contacts);
    }
    return collision;
}

// Follows the same pattern as MakeCollision, but takes its class from the manager's common
// classes, so a missing manager also gives null.
void* MakeControllerHit(const ControllerHitRecord& record)
{
    MonoManager* manager = FetchMonoManager();
    MonoClass* hitClass = manager != nullptr ? manager->GetCommonClasses().Class(kCommon_ControllerColliderHit) : nullptr;
    if (hitClass == nullptr)
        return nullptr;
    MonoObject* hit = MONO(mono_object_new)(MONO(mono_domain_get)(), hitClass);
    if (hit == nullptr)
        return nullptr;
    // Local copies are needed because the record is const and the setter takes a non-const
    // address.
    Vector3f point = record.point;
    Vector3f normal = record.normal;
    Vector3f direction = record.moveDirection;
    float length = record.moveLength;
    MONO(mono_field_set_value)(hit, FindManagedField(hitClass, "m_Controller"), WrapperForObject(ObjectOf(record.controller)));
    MONO(mono_field_set_value)(hit, FindManagedField(hitClass, "m_Collider"), WrapperForObject(ObjectOf(record.collider)));
    MONO(mono_field_set_value)(hit, FindManagedField(hitClass, "m_Point"), &point);
    MONO(mono_field_set_value)(hit, FindManagedField(hitClass, "m_Normal"), &normal);
    MONO(mono_field_set_value)(hit, FindManagedField(hitClass, "m_MoveDirection"), &direction);
    MONO(mono_field_set_value)(hit, FindManagedField(hitClass, "m_MoveLength"), &length);
    return hit;
}
} // namespace

// Until this has run, the physics module does not have these two factories from here.
void Install()
{
    PhysicsModule::SetManagedCollisionFactory(&MakeCollision);
    PhysicsModule::SetManagedControllerHitFactory(&MakeControllerHit);
}
} // namespace PhysicsScripting
