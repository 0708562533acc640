#include "Runtime/Objects/Scene/SceneObjects.h"

#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/TagManager.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

// The library's classes reach the registry with their own sizes and abstract flags, the concrete
// ones with a factory that makes objects of that class; the count it reports is the number it supplies.
TEST(SceneObjects, LibraryLinksAboveSerialization)
{
    struct Case
    {
        int classID;
        int size;
        bool concrete;
    };
    const Case cases[] = {
        {ClassID::NamedObject, int(sizeof(NamedObject)), false},
        {ClassID::GameManager, int(sizeof(GameManager)), false},
        {ClassID::GlobalGameManager, int(sizeof(GlobalGameManager)), false},
        {ClassID::LevelGameManager, int(sizeof(LevelGameManager)), false},
        {ClassID::DelayedCallManager, int(sizeof(DelayedCallManager)), true},
        {ClassID::TagManager, int(sizeof(TagManager)), true},
        {ClassID::GameObject, int(sizeof(GameObject)), true},
        {ClassID::Component, int(sizeof(Component)), true},
        {ClassID::Transform, int(sizeof(Transform)), true},
        {ClassID::Behaviour, int(sizeof(Behaviour)), false},
        {ClassID::Renderer, int(sizeof(Renderer)), false},
        {ClassID::Pipeline, int(sizeof(Pipeline)), true},
    };
    EXPECT_EQ(SceneObjects::ImplementedClassCount(), int(std::size(cases)));
    StartSceneRuntime();
    for (const Case& c : cases)
    {
        const ClassInfo* info = FindClassInfo(c.classID);
        ASSERT_NE(info, nullptr) << c.classID;
        EXPECT_EQ(info->size, c.size) << info->name.c_str();
        EXPECT_EQ(info->isAbstract, !c.concrete) << info->name.c_str();
        if (c.concrete)
            EXPECT_NE(info->factory, nullptr) << info->name.c_str();
    }
    // A concrete class makes objects of itself through the registry (StopSceneRuntime deletes it).
    Object* gameObject = ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(gameObject, nullptr);
    EXPECT_EQ(gameObject->GetClassID(), int(ClassID::GameObject));
    StopSceneRuntime();
}
