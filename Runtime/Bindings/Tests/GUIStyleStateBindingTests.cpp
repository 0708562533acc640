// GUI style states and rect offsets through scripts: defaults, offsets added to and removed from
// a rectangle, colours stored unclamped, and backgrounds that are destroyed.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <gtest/gtest.h>

TEST(GUIStyleStateBindings, OffsetsAndStates)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("GUIStyleStateChecks", "Offsets"), "0 0 0 0|3,7|9 7 103 57|11 13 97 43|-5,2147483647,-3");
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    Object* texture = ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault);
    void* arguments[] = {WrapperForObject(texture)};
    EXPECT_EQ(RunCheckWith("GUIStyleStateChecks", "States", arguments, 1), "True,0 0 0 1|2 -1 0.5 0|True,True,True");
    SetGfxDevice(nullptr);
}
