#include "Runtime/GfxDevice/GraphicsHelper.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"

namespace
{
bool IsOpenGLFamily(GfxDeviceRenderer renderer)
{
    return renderer == kGfxRendererOpenGL || renderer == kGfxRendererOpenGLES20 ||
           renderer == kGfxRendererOpenGLES20Desktop || renderer == kGfxRendererOpenGLES30;
}
} // namespace

void GraphicsHelper::SetShaders(ShaderSubProgram* const programs[kShaderTypeCount], const ShaderPropertySheet* props)
{
    GfxDevice& current = GetGfxDevice();
    if (!current.IsThreadable())
    {
        current.SetShadersMainThread(programs, props);
        return;
    }
    // Only the real back ends report themselves threadable, and they all derive from this base.
    GfxThreadableDevice& device = static_cast<GfxThreadableDevice&>(current);

    // Only the OpenGL family compiles fog into its programs, one parameter block per fog mode.
    int fogIndex = IsOpenGLFamily(device.GetRenderer()) ? device.GetCurrentFogMode() : 0;
    if (fogIndex < 0 || fogIndex >= ShaderSubProgram::kFogModeCount)
        fogIndex = 0;

    GpuProgram* gpuPrograms[kShaderTypeCount] = {};
    const GpuProgramParameters* params[kShaderTypeCount] = {};
    std::uint8_t* values[kShaderTypeCount] = {};
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        ShaderSubProgram* variant = programs[stage];
        if (variant == nullptr)
            continue;
        GpuProgramParameters& block = variant->GetParams(fogIndex);
        if (block.state != GpuProgramParameters::kStateReady)
            device.CreateShaderParameters(variant, fogIndex);
        if (block.valuesSize > 0)
        {
            values[stage] = static_cast<std::uint8_t*>(MORVO_MALLOC(kMemTempAlloc, std::size_t(block.valuesSize)));
            block.PrepareValues(props, values[stage]);
        }
        gpuPrograms[stage] = variant->program;
        params[stage] = &block;
    }
    device.SetShadersThreadable(gpuPrograms, params, values);
    for (std::uint8_t* buffer : values)
    {
        if (buffer != nullptr)
            MORVO_FREE(kMemTempAlloc, buffer);
    }
}
