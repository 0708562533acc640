/*
 * Brackets each video texture test: texture classes are supplied before the base set-up, and the
 * device is unset after the base tear-down.
 */
#include "Runtime/Audio/Tests/VideoTextureSupport.h"

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

void VideoTextureTest::SetUp()
{
    TextureClasses::SupplyClassImplementations();
    AudioClassesTest::SetUp();
    SetGfxDevice(&device);
}

void VideoTextureTest::TearDown()
{
    AudioClassesTest::TearDown();
    SetGfxDevice(nullptr);
}
