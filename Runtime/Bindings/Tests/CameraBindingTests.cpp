// The camera through scripts: the registry's lists and current camera, settings and their checks,
// matrices and conversions, rendering from scripts without a device, cube-map argument checks,
// CopyFrom with a destroyed source, and a destroyed camera.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Gives null both when the object can't be made and when it has no Camera, so callers assert on
// the result before wrapping it.
Camera* MakeScriptCamera(const char* name)
{
    // The trailing nullptr ends the variable list of component names.
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents(name, "Transform", "Camera", nullptr);
    return gameObject != nullptr ? dynamic_cast<Camera*>(gameObject->FindComponentByClassID(ClassID::Camera)) : nullptr;
}
} // namespace

TEST(CameraBindings, ListsSettingsMatricesAndRendering)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Has to run before the first MakeScriptCamera call, since it expects zero counts.
    EXPECT_EQ(RunCheckWith("CameraChecks", "NoCameras", nullptr, 0), "0,0,0,True");

    Camera* camera = MakeScriptCamera("Viewer");
    ASSERT_NE(camera, nullptr);
    void* one[] = {WrapperForObject(camera)};
    // The whole string is compared, so the exception text must match to the letter, "to small"
    // included.
    EXPECT_EQ(RunCheckWith("CameraChecks", "Lists", one, 1),
              "1,True,1,True,True|System.ArgumentException: Passed in array to fill with cameras is to small to hold the "
              "number of cameras. Use Camera.allCamerasCount to get the needed size.|System.NullReferenceException: "
              "(null)|True,True");
    // The 12 after "32," comes again at the end, after the two exceptions for arrays of the wrong
    // length. Their messages start with a space, hence the two after the colon.
    EXPECT_EQ(RunCheckWith("CameraChecks", "Settings", one, 1),
              "30,0.5,50,3,Depth,5,VertexLit,VertexLit,0.5,0.5|2,True|32,12|MorvoEngine.MorvoException:  Array needs to "
              "contain exactly 32 floats for layerCullDistances.|MorvoEngine.MorvoException:  Array needs to contain "
              "exactly 32 floats for layerCullDistances.|12");
    EXPECT_EQ(RunCheckWith("CameraChecks", "Matrices", one, 1), "0.5,0,-1,0|0.25,10");

    // Made only now because the Lists check expects a single camera.
    Camera* other = MakeScriptCamera("Source");
    ASSERT_NE(other, nullptr);
    void* two[] = {WrapperForObject(camera), WrapperForObject(other)};
    // Starts capturing after the earlier checks, so the counts below cover only the Rendering
    // call.
    LogEntryCapture log;
    // Type prefix shared by three results: the first two have an empty message, the last has
    // "(null)".
    const std::string gone = "System.NullReferenceException: ";
    EXPECT_EQ(RunCheckWith("CameraChecks", "Rendering", two, 2), "False,False,45,45|" + gone + "|" + gone + "|False|" + gone + "(null)");
    EXPECT_EQ(log.Containing("Cubemap must not be null").size(), 3u);
    EXPECT_EQ(log.Containing("Camera to copy from must not be null").size(), 1u);
}
