// MorvoEngine.Cursor through scripts: a software cursor takes the script's texture and hotspot; a
// destroyed texture is taken as null and brings the default cursor back.
#include "Platform/Windows/Input/CursorManager.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <gtest/gtest.h>

// Runs one script call twice with the same managed wrapper, before and after the texture behind it
// is destroyed, and reads the outcome from the cursor state. The first call must store the
// texture's instance ID and the hotspot 3, 5; the second must still answer ok and leave no
// texture.
TEST(CursorBindings, ASoftwareCursorTakesTheTextureAndADestroyedOneRestoresTheDefault)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(texture, nullptr);
    MonoObject* wrapper = WrapperForObject(texture);
    // Taken while the texture lives, since the pointer must not be used after
    // DestroyObjectImmediate.
    const std::int32_t id = texture->GetInstanceID();
    void* arguments[] = {wrapper};
    EXPECT_EQ(RunCheckWith("CursorChecks", "SetSoftware", arguments, 1), "ok");
    EXPECT_EQ(GetCurrentCursor().texture, id);
    EXPECT_EQ(GetCurrentCursor().hotspotX, 3.0f);
    EXPECT_EQ(GetCurrentCursor().hotspotY, 5.0f);

    DestroyObjectImmediate(texture);
    EXPECT_EQ(RunCheckWith("CursorChecks", "SetSoftware", arguments, 1), "ok");
    EXPECT_EQ(GetCurrentCursor().texture, 0);
    EXPECT_EQ(GetCurrentCursor().systemCursor, nullptr);
    // The device is a local, so the global pointer is cleared before it goes out of scope.
    SetGfxDevice(nullptr);
}
