/*
 * Builds the managed Collision2D object that a script's collision callback receives from a native
 * contact record. Install hands the builder to the physics module, which can then call it without
 * depending on the managed runtime itself. Each call makes an object for one receiver, picked by
 * the record's sendToFirst flag. The builder fills the fields by name, so the names and value
 * layouts here must match those of the managed classes.
 */
#include "Runtime/Physics2D/Scripting/Physics2DScripting.h"

#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/ContactTracker2D.h"
#include "Runtime/Physics2D/Physics2DModule.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

#include <cstring>

namespace Physics2DScripting
{
namespace
{
// Side A (sendToFirst) sees side B as the other side, with the normal turned to point from B
// towards A; side B sees the record as stored.
void* MakeCollision2D(const Collision2DRecord& record)
{
    MonoClass* collisionClass = GetEngineClassOptional("Collision2D", true);
    MonoClass* contactClass = GetEngineClassOptional("ContactPoint2D", true);
    if (collisionClass == nullptr || contactClass == nullptr)
        return nullptr;
    MonoDomain* domain = MONO(mono_domain_get)();
    MonoObject* collision = MONO(mono_object_new)(domain, collisionClass);
    if (collision == nullptr)
        return nullptr;
    const bool sideA = record.sendToFirst != 0;
    Rigidbody2D* otherBody = sideA ? record.rigidbodyB : record.rigidbodyA;
    Collider2D* otherCollider = sideA ? record.colliderB : record.colliderA;
    Collider2D* ownCollider = sideA ? record.colliderA : record.colliderB;
    // One sign turns both the relative velocity and the normal, which keeps them consistent: for
    // side A, a stored velocity of (3, -1) becomes (-3, 1).
    const float sign = sideA ? -1.0f : 1.0f;
    Vector2f relativeVelocity(record.relativeVelocity.x * sign, record.relativeVelocity.y * sign);
    MONO(mono_field_set_value)(collision, FindManagedField(collisionClass, "m_Rigidbody"), WrapperForObject(otherBody));
    MONO(mono_field_set_value)(collision, FindManagedField(collisionClass, "m_Collider"), WrapperForObject(otherCollider));
    MONO(mono_field_set_value)(collision, FindManagedField(collisionClass, "m_RelativeVelocity"), &relativeVelocity);

    // Limited to 0 to 2 points: a count of -1 gives an empty array and 3 gives two contacts.
    const int count = record.pointCount < 0 ? 0 : (record.pointCount > 2 ? 2 : record.pointCount);
    MonoArray* contacts = MONO(mono_array_new)(domain, contactClass, static_cast<std::uintptr_t>(count));
    if (contacts != nullptr)
    {
        MonoClassField* point = FindManagedField(contactClass, "m_Point");
        MonoClassField* normal = FindManagedField(contactClass, "m_Normal");
        MonoClassField* colliderField = FindManagedField(contactClass, "m_Collider");
        MonoClassField* otherColliderField = FindManagedField(contactClass, "m_OtherCollider");
        // Contacts lie inline in the array, so the runtime's element size is the stride from one
        // to the next.
        const int elementSize = MONO(mono_class_array_element_size)(contactClass);
        const Vector2f seenNormal(record.normal.x * sign, record.normal.y * sign);
        for (int i = 0; i < count; ++i)
        {
            char* element = MONO(mono_array_addr_with_size)(contacts, elementSize, static_cast<std::uintptr_t>(i));
            StoreManagedValue(element, point, &record.points[i], sizeof(Vector2f));
            StoreManagedValue(element, normal, &seenNormal, sizeof(Vector2f));
            // In a contact, m_Collider is the other side's collider and m_OtherCollider the
            // receiver's own.
            StoreManagedReference(element, colliderField, WrapperForObject(otherCollider));
            StoreManagedReference(element, otherColliderField, WrapperForObject(ownCollider));
        }
        MONO(mono_field_set_value)(collision, FindManagedField(collisionClass, "m_Contacts"), contacts);
    }
    return collision;
}
} // namespace

void Install()
{
    Physics2DModule::SetManagedCollision2DFactory(&MakeCollision2D);
}
} // namespace Physics2DScripting
