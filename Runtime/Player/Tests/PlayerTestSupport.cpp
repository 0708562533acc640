/*
 * Brackets each player test with a started and a stopped object runtime. SetUp supplies the class
 * implementations before the start, and TearDown deletes the objects while the runtime is still
 * up.
 */
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <cstdio>

void PlayerClassesTest::SetUp()
{
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    StartObjectRuntime();
}

void PlayerClassesTest::TearDown()
{
    dynamic_array<Object*> objects(kMemBaseObject);
    // The pointers are gathered first and deleted afterwards, so the search is not walking the
    // live objects while they disappear.
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
    for (Object* object : objects)
        DeleteObject(object);
    StopObjectRuntime();
}
