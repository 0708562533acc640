#pragma once

#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

#include <gtest/gtest.h>

#include <functional>

// The object runtime with the scene, player, texture and lighting classes; every object left over
// is deleted and the manager slots emptied before the runtime stops.
class LightingClassesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SceneObjects::SupplyClassImplementations();
        PlayerClasses::SupplyClassImplementations();
        TextureClasses::SupplyClassImplementations();
        Lighting::SupplyClassImplementations();
        SupplyExtraClasses();
        StartObjectRuntime();
    }

    void TearDown() override
    {
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        ClearManagerContext();
        StopObjectRuntime();
    }

    // For fixtures that stand in for classes other subsystems own.
    virtual void SupplyExtraClasses() {}

    template <typename T>
    static T* Produce()
    {
        return static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    }
};

// Reads a stored object back through each reader kind (native, byte-swapped, the type-tree reader
// over both byte orders) into a fresh object from `produce`, and hands each to `check`.
template <typename T>
void ForEachReaderKind(T& source, const std::function<T*()>& produce, const std::function<void(T&)>& check)
{
    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    ByteArray bytes;
    WriteObjectToMemory(bytes, source, 0);
    ByteArray swapped = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    for (int kind = 0; kind < 4; ++kind)
    {
        SCOPED_TRACE(kind);
        T* target = produce();
        const ByteArray& data = kind == 1 || kind == 3 ? swapped : bytes;
        ASSERT_TRUE(ReadWithReaderKind(kind, data, tree, [&](auto& transfer) { target->VirtualRedirectTransfer(transfer); }));
        check(*target);
    }
}
