#include "Runtime/Objects/Scene/SceneObjects.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/Scene/TagManager.h"

namespace SceneObjects
{
void SupplyClassImplementations()
{
    // NamedObject is abstract: a size, no factory.
    SetClassImplementation(ClassID::NamedObject,
                           {static_cast<int>(sizeof(NamedObject)), nullptr, nullptr, nullptr, nullptr});
    SupplyGameManagerImplementations();
    SetClassImplementation(ClassID::TagManager,
                           {static_cast<int>(sizeof(TagManager)), &ProduceTagManager, nullptr, nullptr, nullptr});
}

int ImplementedClassCount()
{
    return 5;
}
}
