/*
 * Marks the device as threadable on construction and answers SetShadersMainThread with an error
 * message, setting no shaders.
 */
#include "Runtime/GfxDevice/GfxThreadableDevice.h"

#include "Runtime/Foundation/Log/LogAssert.h"

GfxThreadableDevice::GfxThreadableDevice()
{
    m_IsThreadable = true;
}

void GfxThreadableDevice::SetShadersMainThread(ShaderSubProgram* const*, const ShaderPropertySheet*)
{
    ErrorString("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead");
}
