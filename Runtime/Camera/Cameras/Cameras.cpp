#include "Runtime/Camera/Cameras/Cameras.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/GrabPass.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Shaders/Passes/GrabPassHook.h"

namespace
{
void CleanupCameraClass()
{
    CameraRegistry::Cleanup();
    ResetGrabTextures();
    SetGrabPassHooks(nullptr);
}
} // namespace

namespace Cameras
{
void SupplyClassImplementations()
{
    // The registry lives from class initialisation to clean-up with the camera class.
    SetClassImplementation(ClassID::Camera, {static_cast<int>(sizeof(Camera)), &ProduceCamera, &Camera::InitializeClass,
                                             nullptr, &CleanupCameraClass});
}
} // namespace Cameras
