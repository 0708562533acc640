#include "Runtime/Objects/ObjectReferences.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Foundation/Containers/IntDenseHashMap.h"
#include "Runtime/Objects/ObjectHooks.h"

namespace
{
Object* ReadObjectByInstanceID(std::int32_t instanceID)
{
    // A runtime object that is gone stays gone; only file objects can come back.
    if (instanceID <= 0)
        return nullptr;
    const PersistentObjectManagerHooks* hooks = GetPersistentObjectManagerHooks();
    if (hooks == nullptr || hooks->readObject == nullptr)
        return nullptr;
    return hooks->readObject(instanceID);
}
} // namespace

Object* InstanceIDToObject(std::int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    return InstanceIDToObjectVariant(instanceID);
}

Object* InstanceIDToObjectVariant(std::int32_t instanceID)
{
    if (Object* object = GetInstanceIDMap()->Find(instanceID))
        return object;
    return ReadObjectByInstanceID(instanceID);
}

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

std::int32_t InstanceIDOf(const Object* object)
{
    return object ? object->GetInstanceID() : 0;
}
