/*
 * Adds a class test to the instance ID lookups, so a caller gets an object of the wanted class or
 * null. The lookup may load the object from its file, and nothing here unloads one that fails the
 * test.
 */
#include "Runtime/Objects/ObjectReferences.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"

// InstanceIDToObject and InstanceIDToObjectVariant live beside the instance-ID map (BaseObject.cpp).

Object* InstanceIDToMonoBehaviour(std::int32_t instanceID)
{
    Object* object = InstanceIDToObject(instanceID);
    if (object == nullptr || !object->IsDerivedFromClass(ClassID::MonoBehaviour))
        return nullptr;
    return object;
}

Object* InstanceIDToObjectOfClass(std::int32_t instanceID, int classID)
{
    Object* object = InstanceIDToObject(instanceID);
    if (object == nullptr || !object->IsDerivedFromClass(classID))
        return nullptr;
    return object;
}

Object* InstanceIDToObjectVariantOfClass(std::int32_t instanceID, int classID)
{
    Object* object = InstanceIDToObjectVariant(instanceID);
    if (object == nullptr || !object->IsDerivedFromClass(classID))
        return nullptr;
    return object;
}

// Null gives 0, the ID that PPtr treats as its null reference.
std::int32_t InstanceIDOf(const Object* object)
{
    return object ? object->GetInstanceID() : 0;
}
