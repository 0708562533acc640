#pragma once

#include "Runtime/Camera/Classes/CameraClasses.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// The object runtime with the scene and camera classes registered, for the camera classes' tests;
// every object left over is deleted before the classes are cleaned up. The classes' start-up
// (InitializeAllClasses) is left to the tests that want it.
class CameraClassesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SceneObjects::SupplyClassImplementations();
        CameraClasses::SupplyClassImplementations();
        CreateObjectRegistry();
        CreateEventManager();
        CommonStrings::Create();
        RegisterAllClassCallbacks();
        RegisterAllClasses();
        InitializeManagerContextClassIDs();
    }

    void TearDown() override
    {
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        ClearManagerContext();
        CleanupAllClasses();
        CommonStrings::Destroy();
        DestroyEventManager();
        DestroyObjectRegistry();
        ClearClassImplementations();
    }
};

// Adds 1000 to every reference it is shown and remembers the order.
class ShiftingFunctor : public GenerateIDFunctor
{
public:
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t) override
    {
        seen.push_back(instanceID);
        return instanceID + 1000;
    }
    std::vector<std::int32_t> seen;
};
