#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightEnvironment.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

#include <gtest/gtest.h>

// Lights on game objects with transforms, cookies made in the test, a recording device as the
// current device; every object is destroyed afterwards.
class LightTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&m_Device);
        StartSceneRuntime([] {
            PlayerClasses::SupplyClassImplementations();
            TextureClasses::SupplyClassImplementations();
            Lighting::SupplyClassImplementations();
        });
        RegisterBuiltinShaderKeywords();
        GetGlobalShaderKeywords().Reset();
    }

    void TearDown() override
    {
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        EXPECT_TRUE(GetLightManager().IsEmpty()) << "deleting every light empties the list";
        StopSceneRuntime();
        SetLightEnvironment(nullptr);
        SetGfxDevice(nullptr);
    }

    static Light* NewDetachedLight()
    {
        return static_cast<Light*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // A directional light on no object: a report handler makes one after destroying a light, so
    // that a read of the freed light finds a live light of another kind in its place.
    static Light* NewDetachedDirectionalLight()
    {
        Light* light = NewDetachedLight();
        light->Reset();
        light->SetType(kLightDirectional);
        return light;
    }

    // A light of the type on a new active game object at the position, turned by the rotation.
    static Light* NewLight(int type, const Vector3f& position = Vector3f::zero,
                           const Quaternionf& rotation = Quaternionf::Identity())
    {
        GameObject* gameObject = Morvo::CreateGameObject("Light");
        Transform* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        transform->SetPositionAndRotation(position, rotation);
        EngineString error;
        Light* light = static_cast<Light*>(AddComponent(*gameObject, ClassID::Light, nullptr, &error));
        light->SetType(type);
        return light;
    }

    static Transform* TransformOf(Light& light)
    {
        return static_cast<Transform*>(light.GetGameObject()->GetTransformComponent());
    }

    static Texture2D* NewTexture(int width, int height)
    {
        auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1, 0));
        return texture;
    }

    static Cubemap* NewCubemap(int size)
    {
        auto* cubemap = static_cast<Cubemap*>(ProduceObject(ClassID::Cubemap, 0, kMemBaseObject, kCreateObjectDefault));
        EXPECT_TRUE(cubemap->InitTexture(size, size, kTexFormatRGBA32, 0, 6, 0));
        return cubemap;
    }

    RecordingGfxDevice m_Device;
};
