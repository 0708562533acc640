/*
 * Builds cameras for tests and starts and stops the scene runtime around each test. SetUp starts
 * the runtime before a camera can be produced, and TearDown drops the camera environment and
 * render hooks before stopping it, so a test may install its own and leave them. Cameras come
 * either attached to an active game object with a Transform, or loose, with no game object.
 */
#pragma once

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

// A camera on its own active game object, its components Reset as every creation path does.
inline Camera* MakeCameraObject(const char* name = "Camera")
{
    GameObject* gameObject = MakeGameObject(name);
    // Both components join while the object is inactive, so the Activate below reaches a complete
    // object.
    gameObject->Deactivate(0);
    for (int classID : {ClassID::Transform, ClassID::Camera})
    {
        Component* component =
            static_cast<Component*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
        component->Reset();
        gameObject->AddComponentInternal(component);
    }
    gameObject->Activate();
    return static_cast<Camera*>(gameObject->FindComponentByClassID(ClassID::Camera));
}

// The scene runtime with the camera class; a window of 800 x 600.
class CameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&Cameras::SupplyClassImplementations);
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
    }
    void TearDown() override
    {
        SetCameraEnvironment(nullptr);
        CameraRegistry::SetRenderHooks(nullptr);
        StopSceneRuntime();
    }

    Camera* MakeCamera(const char* name = "Camera") { return MakeCameraObject(name); }
    Camera* NewLooseCamera()
    {
        Camera* camera =
            static_cast<Camera*>(ProduceObject(ClassID::Camera, 0, kMemBaseObject, kCreateObjectDefault));
        camera->Reset();
        return camera;
    }
    // Needs a camera from MakeCamera, since a loose one has no game object to ask.
    static Transform* TransformOf(Camera* camera)
    {
        return static_cast<Transform*>(camera->GetGameObject()->GetTransformComponent());
    }
};
